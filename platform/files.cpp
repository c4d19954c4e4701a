// What a pending file does the same way on every platform: it is moved, never
// copied, and discards what it still holds when it goes.
#include <utility>

#include "platform/files.h"

namespace kavrimot::platform {

pendingFile::pendingFile(pendingFile&& other) noexcept
    : file_(std::move(other.file_)), temporary_(std::move(other.temporary_)), crashSafe_(other.crashSafe_) {
  other.temporary_.clear();
}

pendingFile& pendingFile::operator=(pendingFile&& other) noexcept {
  if (this != &other) {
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

}  // namespace kavrimot::platform
