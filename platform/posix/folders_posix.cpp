/*
 * Makes, tests and lists folders, reads environment variables, and writes or replaces files
 * through POSIX calls, turning errno into an error under errSystem. Names from listFolder come in
 * the order the system gives them, unsorted. With writeNewFile and then replaceFile, content can
 * be completed under one name and moved over another in one step.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/folders_os.h"

namespace kavrimot::platform {

static error fromErrno(int code) { return wrapCode(errSystem, static_cast<uint32_t>(code)); }

error makeOneFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) return fromErrno(errno);
  return {};
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to empty text counts as unset.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

error listFolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return fromErrno(errno);
  for (;;) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // Kept now because closedir may change errno.
  const int failure = errno;
  closedir(dir);
  if (failure != 0) {
    names.clear();
    return fromErrno(failure);
  }
  return {};
}

static error writeAll(int fd, std::string_view data) {
  const char* next = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = write(fd, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fromErrno(n < 0 ? errno : EIO);
    next += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fromErrno(errno);
  return {};
}

error writeNewFile(const std::string& path, std::string_view data, bool& exists) {
  exists = false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    exists = errno == EEXIST;
    return fromErrno(errno);
  }
  error result = writeAll(fd, data);
  if (::close(fd) != 0 && !result) result = fromErrno(errno);
  // O_EXCL means the file was made here, so removing a half-written one cannot harm an older file.
  if (result) unlink(path.c_str());
  return result;
}

error replaceFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fromErrno(errno);
  return {};
}

}  // namespace kavrimot::platform
