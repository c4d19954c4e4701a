#include <windows.h>

#include <utility>

#include "platform/files.h"
#include "platform/lockfile.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {
namespace {

// Shared holders open the file for reading and let others read, write and
// delete; an exclusive holder lets nobody else in. So an exclusive open
// fails while any holder lives, and a shared one while an exclusive lives.
error take(const std::string& path, bool create, bool exclusive, void*& handle, bool& busy) {
  busy = false;
  const auto w = wide(longPath(path));
  if (!w) return wrapCode(errSystem, ERROR_INVALID_NAME);
  const DWORD access = exclusive ? GENERIC_READ | DELETE : GENERIC_READ;
  const DWORD share = exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE h = CreateFileW(w->c_str(), access, share, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    busy = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
    return wrapCode(errSystem, code);
  }
  handle = h;
  return {};
}

}  // namespace

lockFile::lockFile(lockFile&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

lockFile& lockFile::operator=(lockFile&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

lockFile::~lockFile() { release(); }

error lockFile::takeShared(const std::string& path, bool create, lockFile& lock, bool& busy) {
  lock.release();
  return take(path, create, false, lock.handle_, busy);
}

error lockFile::takeExclusive(const std::string& path, bool create, lockFile& lock, bool& busy) {
  lock.release();
  return take(path, create, true, lock.handle_, busy);
}

void lockFile::removeOnRelease() {
  if (!handle_) return;
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileDispositionInfo, &disposition, sizeof disposition);
}

void lockFile::release() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool lockFile::held() const { return handle_ != nullptr; }

}  // namespace kavrimot::platform
