// What a pending file does the same way on every platform: it is moved, never
// copied, and discards what it still holds when it goes.
#include <atomic>
#include <utility>

#include "platform/files.h"

namespace kavrimot::platform {

const error errFolderNotFlushed = error::kind("folder not flushed");

// Atomic, so a hook may be set while another thread is saving; null means that no hook is set.
static std::atomic<saveHook> currentSaveHook{nullptr};

void setSaveHook(saveHook hook) { currentSaveHook.store(hook); }

error atSaveStep(saveStep step) {
  // One load serves both the test and the call, so a hook cleared in between cannot lead to a call
  // through null.
  const saveHook hook = currentSaveHook.load();
  return hook ? hook(step) : error{};
}

void reachSaveStep(saveStep step) {
  if (const saveHook hook = currentSaveHook.load()) static_cast<void>(hook(step));
}

bool isTemporaryName(const std::string& name, const std::string& prefix, const std::string& suffix) {
  // Demands at least one digit and keeps the subtractions below from wrapping: with "ab" and ".t",
  // "ab.t" (4 <= 4) fails while "ab7.t" goes on.
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

pendingFile::pendingFile(pendingFile&& other) noexcept
    : file_(std::move(other.file_)), temporary_(std::move(other.temporary_)), crashSafe_(other.crashSafe_) {
  // A moved-from string may keep its text, so it is cleared: the source must not go on naming a
  // file this object now owns.
  other.temporary_.clear();
}

pendingFile& pendingFile::operator=(pendingFile&& other) noexcept {
  // Without this test, self-assignment would discard the very file it should keep.
  if (this != &other) {
    // Must come before the members are overwritten, while they still describe the old file.
    discard();
    file_ = std::move(other.file_);
    temporary_ = std::move(other.temporary_);
    crashSafe_ = other.crashSafe_;
    other.temporary_.clear();
  }
  return *this;
}

pendingFile::~pendingFile() { discard(); }

bool pendingFile::isOpen() const { return file_.isOpen(); }

error pendingFile::write(const void* data, size_t size) {
  if (error e = file_.write(data, size)) return e;
  reachSaveStep(saveStep::blockWritten);
  return {};
}

error pendingFile::flush() {
  if (error e = file_.flush()) return e;
  reachSaveStep(saveStep::fileFlushed);
  return {};
}


}  // namespace kavrimot::platform
