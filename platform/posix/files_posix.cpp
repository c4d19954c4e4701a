#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/read_loop.h"

namespace kavrimot::platform {

const error errSystem = error::kind("system");

static error fromErrno(int code) { return wrapCode(errSystem, static_cast<uint32_t>(code)); }

error statFile(const std::string& path, fileInfo& info) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fromErrno(errno);
  info.regular = S_ISREG(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  return {};
}

error readFileUpTo(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fromErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), maxBytes)));
  const error result = readUpTo(maxBytes, out, [fd](uint8_t* target, size_t want, size_t& got) -> error {
    for (;;) {
      const ssize_t n = read(fd, target, want);
      if (n >= 0) {
        got = static_cast<size_t>(n);
        return {};
      }
      if (errno != EINTR) return fromErrno(errno);
    }
  });
  ::close(fd);
  return result;
}

outputFile::outputFile(outputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

outputFile& outputFile::operator=(outputFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

outputFile::~outputFile() { close(); }

bool outputFile::isOpen() const { return fd_ >= 0; }

error outputFile::createUnique(const std::string& folder, const std::string& prefix,
                               const std::string& suffix, outputFile& file, std::string& path) {
  error last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(secureRandom64() % 10000000000000000000ull) + suffix;
    const std::string candidate = joinPath(folder, name);
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      file = outputFile();
      file.fd_ = fd;
      path = candidate;
      return {};
    }
    last = fromErrno(errno);
    if (errno != EEXIST) break;
  }
  return last;
}

error outputFile::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd_, bytes, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return fromErrno(errno);
    }
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return {};
}

error outputFile::flush() {
  if (fsync(fd_) != 0) return fromErrno(errno);
  return {};
}

error outputFile::close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fromErrno(errno);
  return {};
}

error moveNoReplace(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    const int dir = open(folderOf(to).empty() ? "." : folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {  // make the new name durable, like MOVEFILE_WRITE_THROUGH
      fsync(dir);
      ::close(dir);
    }
    return {};
  }
  if (errno == EEXIST) {
    exists = true;
    return fromErrno(EEXIST);
  }
  if (errno != EINVAL && errno != ENOSYS) return fromErrno(errno);
#endif
  // Filesystems without renameat2: link never replaces, then drop the old name.
  if (link(from.c_str(), to.c_str()) != 0) {
    exists = errno == EEXIST;
    return fromErrno(errno);
  }
  unlink(from.c_str());
  return {};
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

std::string longPath(const std::string& path) {
  // The extended-length form is a Windows notion; a POSIX path is already as
  // long as the filesystem allows.
  return path;
}

}  // namespace kavrimot::platform
