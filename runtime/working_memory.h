// A stretch of work that takes and frees many mid-size working blocks.
//
// While a workingMemoryScope lives, the process's memory policy may keep the
// blocks freed for the next ones (on Windows, blocks of 64 KB to 32 MB); when
// it ends, what was kept and what was freed go back to the system, so that
// the stretch's blocks never add to the peak of the work after it.
#pragma once

#include <memory>

namespace kavrimot {

class workingMemoryScope {
 public:
  workingMemoryScope();
  ~workingMemoryScope();
  workingMemoryScope(const workingMemoryScope&) = delete;
  workingMemoryScope& operator=(const workingMemoryScope&) = delete;

 private:
  struct held;
  std::unique_ptr<held> held_;
};

}  // namespace kavrimot
