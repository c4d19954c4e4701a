/*
 * Holds an advisory flock lock on a file for as long as a lockFile keeps its descriptor open. Both
 * take calls first drop what the object holds, then open the path and try the lock without
 * waiting. Moving hands the descriptor over, so the old object no longer closes it.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/files.h"
#include "platform/lockfile.h"

namespace kavrimot::platform {
namespace {

error take(const std::string& path, bool create, int operation, int& fd, bool& busy) {
  busy = false;
  const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  const int opened = ::open(path.c_str(), flags, 0600);
  if (opened < 0) return wrapCode(errSystem, static_cast<uint32_t>(errno));
  if (::flock(opened, operation | LOCK_NB) != 0) {
    // Saved before close can change it; EWOULDBLOCK means a conflicting lock is held elsewhere.
    const int code = errno;
    ::close(opened);
    busy = code == EWOULDBLOCK;
    return wrapCode(errSystem, static_cast<uint32_t>(code));
  }
  // Set only on success, so after a failure held() is false.
  fd = opened;
  return {};
}

}  // namespace

lockFile::lockFile(lockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

lockFile& lockFile::operator=(lockFile&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

lockFile::~lockFile() { release(); }

error lockFile::takeShared(const std::string& path, bool create, lockFile& lock, bool& busy) {
  lock.release();
  return take(path, create, LOCK_SH, lock.fd_, busy);
}

error lockFile::takeExclusive(const std::string& path, bool create, lockFile& lock, bool& busy) {
  lock.release();
  return take(path, create, LOCK_EX, lock.fd_, busy);
}

// Only the Windows update removes its lock files.
void lockFile::removeOnRelease() {}

void lockFile::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool lockFile::held() const { return fd_ >= 0; }

}  // namespace kavrimot::platform
