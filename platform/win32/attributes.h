// The extended start-up attributes a child process is created with: the
// handles it inherits, and no others, and the job it is created in.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "base/error.h"

namespace kavrimot::platform {

class startAttributes {
 public:
  // Inherits exactly inherited; starts in job where the system can create a
  // process inside a job (Windows 10 and later; startsInJob says).
  explicit startAttributes(std::vector<HANDLE> inherited, HANDLE job = nullptr)
      : inherited_(std::move(inherited)), job_(job) {}
  ~startAttributes() {
    if (ready_) DeleteProcThreadAttributeList(list());
  }
  startAttributes(const startAttributes&) = delete;
  startAttributes& operator=(const startAttributes&) = delete;

  // errSystem when the system refuses the handle list; a job it cannot start
  // a process in is left out.
  error build() {
    const DWORD count = job_ ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_ = std::make_unique<unsigned char[]>(size);
    if (!InitializeProcThreadAttributeList(list(), count, 0, &size)) return wrapCode(errSystem, GetLastError());
    ready_ = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited_.data(),
                                   inherited_.size() * sizeof(HANDLE), nullptr, nullptr))
      return wrapCode(errSystem, GetLastError());
    inJob_ = job_ && UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr,
                                               nullptr);
    return {};
  }

  bool startsInJob() const { return inJob_; }
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

 private:
  std::vector<HANDLE> inherited_;
  HANDLE job_;
  std::unique_ptr<unsigned char[]> storage_;
  bool ready_ = false;
  bool inJob_ = false;
};

}  // namespace kavrimot::platform
