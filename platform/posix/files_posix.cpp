#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/folders.h"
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
    static_cast<void>(close());  // the file given up has no one left to tell
    fd_ = other.fd_;
    written_ = other.written_;
    started_ = other.started_;
    other.fd_ = -1;
  }
  return *this;
}

outputFile::~outputFile() { static_cast<void>(close()); }  // no one left to tell

bool outputFile::isOpen() const { return fd_ >= 0; }

namespace {

// A file descriptor of this file's own making, closed on every way out.
class fdOwner {
 public:
  explicit fdOwner(int fd = -1) : fd_(fd) {}
  fdOwner(const fdOwner&) = delete;
  fdOwner& operator=(const fdOwner&) = delete;
  fdOwner(fdOwner&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  fdOwner& operator=(fdOwner&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~fdOwner() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

enum class lockOutcome { held, lost, unsupported };

}  // namespace

// Whether path still names the file open as fd.
static bool stillNamed(int fd, const std::string& path) {
  struct stat mine {}, named {};
  return fstat(fd, &mine) == 0 && lstat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
         mine.st_ino == named.st_ino;
}

// Locks a file this process has just created exclusively at path. No open
// creates and locks in one step, so until the lock is held a sweep in
// another process (removeLeftovers) may take the file for a killed run's
// leftover and remove it: once locked, the name is checked to be still this
// file's. lost: it is gone or going, and the caller makes another. Only a
// sweep locks another process's file, and only while it removes it, so a
// held lock is waited for briefly. Where the file system has no locks,
// the file stays unlocked, and no sweep can claim it either.
static lockOutcome lockCreated(int fd, const std::string& path) {
  for (int waited = 0;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return lockOutcome::unsupported;
    if (++waited > 200) return lockOutcome::lost;
    usleep(1000);
  }
  return stillNamed(fd, path) ? lockOutcome::held : lockOutcome::lost;
}

// A new file prefix + random digits + suffix in folder, never an existing
// one; with locked set, it is held under an exclusive lock until closed.
static error createNamed(const std::string& folder, const std::string& prefix, const std::string& suffix,
                         uint32_t permissions, bool locked, int& fd, std::string& path) {
  error last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(secureRandom64() % 10000000000000000000ull) + suffix;
    const std::string candidate = joinPath(folder, name);
    fdOwner created(open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions)));
    if (created.get() < 0) {
      last = fromErrno(errno);
      if (errno != EEXIST) break;
      continue;
    }
    if (locked) {
      reachSaveStep(saveStep::temporaryCreated);
      if (lockCreated(created.get(), candidate) == lockOutcome::lost) {
        last = fromErrno(EEXIST);
        continue;
      }
      reachSaveStep(saveStep::temporaryLocked);
    }
    fd = created.release();
    path = candidate;
    return {};
  }
  return last;
}

error outputFile::createUnique(const std::string& folder, const std::string& prefix,
                               const std::string& suffix, outputFile& file, std::string& path) {
  int fd = -1;
  if (error e = createNamed(folder, prefix, suffix, 0644, false, fd, path)) return e;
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
// A folder this process may not open, or a file system that has no flush
// for folders, leaves nothing to ask for; a flush that fails is a failure.
static error syncFolderOf(const std::string& path) {
  error failed;
  const fdOwner dir(open(folderOrDot(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0 && fsync(dir.get()) != 0 && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS)
    failed = fromErrno(errno);
  if (error injected = atSaveStep(saveStep::folderFlush)) failed = injected;
  if (failed) return joinErrors({errFolderNotFlushed, failed});
  return {};
}

// The last way to a name that nobody else's file can lose, for file systems
// with neither RENAME_NOREPLACE nor hard links (exFAT through FUSE): the
// name is taken exclusively by an empty placeholder of ours, locked like a
// temporary so that a sweep leaves it alone, which the replacing rename then
// puts the file over. A sweep may take the placeholder before it is locked;
// the name is then taken afresh.
static error moveOntoPlaceholder(const std::string& from, const std::string& to, bool& exists) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fdOwner placeholder(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (placeholder.get() < 0) {
      exists = errno == EEXIST;
      return fromErrno(errno);
    }
    reachSaveStep(saveStep::placeholderCreated);
    if (lockCreated(placeholder.get(), to) == lockOutcome::lost) continue;
    reachSaveStep(saveStep::placeholderLocked);
    if (rename(from.c_str(), to.c_str()) != 0) {
      const int code = errno;
      unlink(to.c_str());  // still the locked placeholder: nobody else can have replaced it
      return fromErrno(code);
    }
    return {};
  }
  return fromErrno(EAGAIN);
}

static bool noHardLinks(int code) { return code == EPERM || code == EOPNOTSUPP || code == ENOSYS || code == EMLINK; }

error moveNoReplace(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    reachSaveStep(saveStep::moved);
    return syncFolderOf(to);
  }
  if (errno == EEXIST) {
    exists = true;
    return fromErrno(EEXIST);
  }
  if (errno != EINVAL && errno != ENOSYS) return fromErrno(errno);
  // File systems without renameat2: link never replaces, then drop the old name.
  if (link(from.c_str(), to.c_str()) == 0) {
    // Killed before the unlink, the old name is a leftover like any other:
    // removing it leaves the new one.
    unlink(from.c_str());
    reachSaveStep(saveStep::moved);
    return syncFolderOf(to);
  }
  if (errno == EEXIST) {
    exists = true;
    return fromErrno(EEXIST);
  }
  if (!noHardLinks(errno)) return fromErrno(errno);
  if (error e = moveOntoPlaceholder(from, to, exists)) return e;
  reachSaveStep(saveStep::moved);
  return syncFolderOf(to);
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
  // No O_TMPFILE on this file system (or kernel): a named temporary, locked
  // while it is written.
  int named = -1;
  if (error e = createNamed(folder, prefix, suffix, permissions & 0777, true, named, file.temporary_)) return e;
  file.file_.fd_ = named;
  file.crashSafe_ = false;
  return {};
}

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
  error flushed;
  if (crashSafe_) {
    if (error e = linkNameless(file_.fd_, target, exists)) return e;
    reachSaveStep(saveStep::moved);
    flushed = syncFolderOf(target);
  } else {
    flushed = moveNoReplace(temporary_, target, exists);
    if (flushed && !flushed.is(errFolderNotFlushed)) return flushed;
    temporary_.clear();
  }
  if (error e = file_.close()) {
    unlink(target.c_str());  // ours: it was made just now
    return e;
  }
  return flushed;
}

void pendingFile::discard() {
  // The name goes while the lock still holds it, so that it is never
  // anybody else's file that goes.
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  static_cast<void>(file_.close());  // the file is given up either way
}

namespace {

// A killed run's leftover, locked by this process until it is removed.
struct claimedFile {
  std::string path;
  fdOwner fd;
  struct stat info {};
};

}  // namespace

// Claims the file at path when it is a leftover: a regular file of this
// user that no process holds locked, still at that name once locked.
static bool claimLeftover(const std::string& path, claimedFile& claim) {
  constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  fdOwner fd(open(path.c_str(), O_RDONLY | flags));
  if (fd.get() < 0 && errno == EACCES) fd = fdOwner(open(path.c_str(), O_WRONLY | flags));
  if (fd.get() < 0) return false;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return false;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(fd.get(), path)) return false;
  claim.path = path;
  claim.fd = std::move(fd);
  claim.info = info;
  return true;
}

static int64_t nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

void removeLeftovers(const std::string& folder, const std::string& prefix, const std::string& suffix,
                     const std::function<bool(const std::string& name)>& isTarget) {
  std::vector<std::string> names;
  if (listFolder(folder.empty() ? "." : folder, names)) return;
  std::vector<claimedFile> temporaries;
  for (const std::string& name : names) {
    if (!isTemporaryName(name, prefix, suffix)) continue;
    claimedFile claim;
    if (claimLeftover(joinPath(folder, name), claim)) temporaries.push_back(std::move(claim));
  }
  if (temporaries.empty()) return;
  reachSaveStep(saveStep::leftoverClaimed);

  // A killed move's placeholder was made after its temporary was last
  // written; the slack covers file systems that keep times in 2 s steps.
  int64_t oldest = INT64_MAX;
  for (const claimedFile& t : temporaries) oldest = std::min(oldest, nanoseconds(t.info.st_mtim));
  constexpr int64_t slack = int64_t{2} * 1000000000;
  // Placeholders go first: a sweep killed half-way leaves their temporaries,
  // by which the next one still knows them.
  for (const std::string& name : names) {
    if (!isTarget(name)) continue;
    claimedFile claim;
    if (!claimLeftover(joinPath(folder, name), claim) || claim.info.st_size != 0 ||
        nanoseconds(claim.info.st_mtim) < oldest - slack)
      continue;
    unlink(claim.path.c_str());
    reachSaveStep(saveStep::leftoverRemoved);
  }
  for (const claimedFile& t : temporaries) {
    unlink(t.path.c_str());
    reachSaveStep(saveStep::leftoverRemoved);
  }
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

std::string longPath(const std::string& path) {
  // The extended-length form is a Windows notion; a POSIX path is already as
  // long as the filesystem allows.
  return path;
}

}  // namespace kavrimot::platform
