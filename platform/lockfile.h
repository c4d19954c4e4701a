// Lock files: a small file whose holders mark something as in use by a live
// process. The system lets go of a lock when its holder ends, however it
// ends, so a lock that can be taken alone means that nobody is using it.
#pragma once

#include <string>

#include "base/error.h"

namespace kavrimot::platform {

class lockFile {
 public:
  lockFile() = default;
  lockFile(const lockFile&) = delete;
  lockFile& operator=(const lockFile&) = delete;
  lockFile(lockFile&& other) noexcept;
  lockFile& operator=(lockFile&& other) noexcept;
  ~lockFile();

  // Holds the lock at path beside any other shared holders, creating the
  // file when create is set. busy: someone holds it alone.
  static error takeShared(const std::string& path, bool create, lockFile& lock, bool& busy);

  // Holds the lock at path alone, creating the file when create is set.
  // busy: someone else holds it, shared or alone. On Windows the exclusive
  // holder may delete the file (removeOnRelease).
  static error takeExclusive(const std::string& path, bool create, lockFile& lock, bool& busy);

  // Deletes the file when the lock is let go (only an exclusive holder).
  void removeOnRelease();

  void release();
  bool held() const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace kavrimot::platform
