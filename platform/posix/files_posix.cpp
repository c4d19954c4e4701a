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
  info.permissions = st.st_mode & 0777;
  return {};
}

error readFileUpTo(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  // Without O_NONBLOCK, a FIFO put in the file's place would block the open
  // until some writer came; the opened file itself is then checked.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fromErrno(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return fromErrno(code);
  }
  if (!S_ISREG(st.st_mode)) {  // a pipe, a device or a folder is no file to read
    ::close(fd);
    return fromErrno(EINVAL);
  }
  if (st.st_size > 0)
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

outputFile::outputFile(outputFile&& other) noexcept
    : fd_(other.fd_), written_(other.written_), started_(other.started_) {
  other.fd_ = -1;
}

outputFile& outputFile::operator=(outputFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    written_ = other.written_;
    started_ = other.started_;
    other.fd_ = -1;
  }
  return *this;
}

outputFile::~outputFile() { close(); }

bool outputFile::isOpen() const { return fd_ >= 0; }

// A new file prefix + random digits + suffix in folder, never an existing one.
static error createNamed(const std::string& folder, const std::string& prefix, const std::string& suffix,
                         uint32_t permissions, int& fd, std::string& path) {
  error last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(secureRandom64() % 10000000000000000000ull) + suffix;
    const std::string candidate = joinPath(folder, name);
    fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
    if (fd >= 0) {
      path = candidate;
      return {};
    }
    last = fromErrno(errno);
    if (errno != EEXIST) break;
  }
  return last;
}

error outputFile::createUnique(const std::string& folder, const std::string& prefix,
                               const std::string& suffix, outputFile& file, std::string& path) {
  int fd = -1;
  if (error e = createNamed(folder, prefix, suffix, 0644, fd, path)) return e;
  file = outputFile();
  file.fd_ = fd;
  return {};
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
    written_ += static_cast<uint64_t>(done);
  }
  startWriteBack();
  return {};
}

// A large file is flushed at the end; asking the system to start writing
// back each few megabytes as they come lets the disk work while the rest is
// still being made, so the flush waits for little more than the last piece.
// Only a hint: the flush still waits for every byte and reports any failure.
void outputFile::startWriteBack() {
  constexpr uint64_t piece = 4 << 20;
  if (written_ - started_ < piece) return;
  sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(written_ - started_),
                  SYNC_FILE_RANGE_WRITE);
  started_ = written_;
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

static std::string folderOrDot(const std::string& path) {
  const std::string folder = folderOf(path);
  return folder.empty() ? "." : folder;
}

// Makes a new name in path's folder durable, like MOVEFILE_WRITE_THROUGH.
static void syncFolderOf(const std::string& path) {
  const int dir = open(folderOrDot(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
}

// The last way to a name that nobody else's file can lose, for file systems
// with neither RENAME_NOREPLACE nor hard links (exFAT through FUSE): the
// name is taken exclusively by an empty placeholder of ours, which the
// replacing rename then puts the file over.
static error moveOntoPlaceholder(const std::string& from, const std::string& to, bool& exists) {
  const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    exists = errno == EEXIST;
    return fromErrno(errno);
  }
  ::close(fd);
  if (rename(from.c_str(), to.c_str()) != 0) {
    const int code = errno;
    unlink(to.c_str());
    return fromErrno(code);
  }
  return {};
}

static bool noHardLinks(int code) { return code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EMLINK; }

error moveNoReplace(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    syncFolderOf(to);
    return {};
  }
  if (errno == EEXIST) {
    exists = true;
    return fromErrno(EEXIST);
  }
  if (errno != EINVAL && errno != ENOSYS) return fromErrno(errno);
  // File systems without renameat2: link never replaces, then drop the old name.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    syncFolderOf(to);
    return {};
  }
  if (errno == EEXIST) {
    exists = true;
    return fromErrno(EEXIST);
  }
  if (!noHardLinks(errno)) return fromErrno(errno);
  if (error e = moveOntoPlaceholder(from, to, exists)) return e;
  syncFolderOf(to);
  return {};
}

error pendingFile::create(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          uint32_t permissions, pendingFile& file) {
  file.discard();
  // A file without a name: if the process dies, the system reclaims it.
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                      static_cast<mode_t>(permissions & 0777));
  if (fd >= 0) {
    file.file_.fd_ = fd;
    file.crashSafe_ = true;
    return {};
  }
  // No O_TMPFILE on this file system (or kernel): a named temporary.
  int named = -1;
  if (error e = createNamed(folder, prefix, suffix, permissions & 0777, named, file.temporary_)) return e;
  file.file_.fd_ = named;
  file.crashSafe_ = false;
  return {};
}

error pendingFile::write(const void* data, size_t size) { return file_.write(data, size); }

error pendingFile::flush() { return file_.flush(); }

// Names a file that has none; linkat never replaces an existing name.
static error linkNameless(int fd, const std::string& target, bool& exists) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  // Without /proc, AT_EMPTY_PATH does the same where the process may use it.
  if (errno == ENOENT && linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return {};
  exists = errno == EEXIST;
  return fromErrno(errno);
}

error pendingFile::publish(const std::string& target, bool& exists) {
  exists = false;
  if (!file_.isOpen()) return fromErrno(EBADF);
  if (crashSafe_) {
    if (error e = linkNameless(file_.fd_, target, exists)) return e;
    syncFolderOf(target);
  } else {
    if (error e = moveNoReplace(temporary_, target, exists)) return e;
    temporary_.clear();
  }
  if (error e = file_.close()) {
    unlink(target.c_str());  // ours: it was made just now
    return e;
  }
  return {};
}

void pendingFile::discard() {
  file_.close();
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

std::string longPath(const std::string& path) {
  // The extended-length form is a Windows notion; a POSIX path is already as
  // long as the filesystem allows.
  return path;
}

}  // namespace kavrimot::platform
