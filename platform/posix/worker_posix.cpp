/*
 * Runs a worker program in a restricted child process and carries its output back through a pipe.
 * The starting side opens a regular file as an inputFile, hands it to workerProcess::start, then
 * calls read until ended is set; end, also run by the destructor, kills and reaps the child. In
 * the worker, workerStart comes first and takes the file from descriptor 0, after which
 * workerReadAt reads it at any offset and workerWrite sends bytes to descriptor 1.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"
#include "platform/worker.h"

namespace kavrimot::platform {

namespace {

error lastError() { return wrapCode(errSystem, static_cast<uint32_t>(errno)); }

// The descriptors a worker may hold at once: its three standard ones and
// what its libraries open while they load.
constexpr rlim_t workerDescriptors = 64;

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeWorker(pid_t parent, int input, int output, int null, const char* program,
                               char* const* argv) {
  // Ended with the thread that started it, whatever way that ends.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  // From here on no exec can gain rights, such as through a set-user-ID program.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(127);
  // Moved above the standard descriptors first: any of them may be 0, 1 or 2.
  const int in = fcntl(input, F_DUPFD, 3), out = fcntl(output, F_DUPFD, 3), err = fcntl(null, F_DUPFD, 3);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  // The copies dup2 makes lack close-on-exec, so these three survive execv.
  if (dup2(in, 0) != 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2) _exit(127);
  // Closes everything above 2, the temporary copies included; where the kernel lacks close_range,
  // one by one.
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    for (int fd = 3; fd < 65536; ++fd) close(fd);
  }
  // A limit of 0 on file size does not touch pipes, so output still flows.
  const rlimit none{0, 0};
  const rlimit descriptors{workerDescriptors, workerDescriptors};
  if (setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_NOFILE, &descriptors) != 0) _exit(127);
#if !defined(__SANITIZE_THREAD__)
  // The thread sanitizer's runtime writes a scratch file as it starts.
  if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(127);
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer reserves terabytes of address space for itself.
  rlimit memory{};
  // Only lowers the soft limit: one already at or below workerMemoryLimit stays.
  if (getrlimit(RLIMIT_AS, &memory) == 0 && (memory.rlim_cur == RLIM_INFINITY || memory.rlim_cur > workerMemoryLimit)) {
    memory.rlim_cur = workerMemoryLimit;
    if (memory.rlim_max != RLIM_INFINITY && memory.rlim_max < memory.rlim_cur) memory.rlim_cur = memory.rlim_max;
    setrlimit(RLIMIT_AS, &memory);
  }
#endif
  execv(program, argv);
  _exit(127);
}

}  // namespace

inputFile::~inputFile() { close(); }

void inputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

error inputFile::open(const std::string& path, inputFile& out) {
  out.close();
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the flag is removed once the
  // file proves regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return lastError();
  out.handle_ = fd;
  struct stat st;
  // From here a failure leaves the descriptor in out, which closes it later.
  if (fstat(fd, &st) != 0) return lastError();
  if (!S_ISREG(st.st_mode)) return wrapCode(errSystem, EINVAL);
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return lastError();
  out.size_ = static_cast<uint64_t>(st.st_size);
  return {};
}

workerProcess::~workerProcess() { end(); }

error workerProcess::start(const std::string& program, const std::vector<std::string>& args, const inputFile& input,
                           workerProcess& out) {
  out.end();
  if (input.handle_ < 0) return wrapCode(errSystem, EBADF);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return lastError();
  // Room for a whole message or more: fewer switches between the two.
  fcntl(pipe[0], F_SETPIPE_SZ, 1 << 20);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    const error e = lastError();
    ::close(pipe[0]);
    ::close(pipe[1]);
    return e;
  }
  // Read before the fork, so the child can notice a parent that died before prctl took effect.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) becomeWorker(parent, static_cast<int>(input.handle_), pipe[1], null, program.c_str(), argv.data());
  // Made before the closes can change errno. The parent must drop its write end, or read would
  // never see the pipe's end.
  const error forked = pid < 0 ? lastError() : error();
  ::close(pipe[1]);
  ::close(null);
  if (forked) {
    ::close(pipe[0]);
    return forked;
  }
  out.pid_ = pid;
  out.output_ = pipe[0];
  return {};
}

error workerProcess::read(uint8_t* to, size_t size, uint32_t waitMs, size_t& got, bool& ended) {
  got = 0;
  ended = false;
  if (output_ < 0) {
    ended = true;
    return {};
  }
  pollfd p{output_, POLLIN, 0};
  // A timeout or a signal returns success with got 0 and ended false, so the caller can simply ask
  // again.
  const int ready = poll(&p, 1, static_cast<int>(waitMs));
  if (ready < 0) return errno == EINTR ? error() : lastError();
  if (ready == 0) return {};
  // size must be above 0: a read of 0 bytes would pass for the end.
  const ssize_t n = ::read(output_, to, size);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? error() : lastError();
  if (n == 0) ended = true;
  got = static_cast<size_t>(n);
  return {};
}

void workerProcess::end() {
  if (pid_ > 0) {
    // Until waitpid reaps it, an ended child keeps its pid, so the signal cannot hit another
    // process.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

// WNOWAIT leaves an ended child unreaped, so end can still wait for it.
bool workerProcess::running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG | WNOWAIT) == 0; }

error workerStart(const std::vector<std::string>& args, workerInput& input) {
  if (!args.empty()) return wrapCode(errSystem, EINVAL);
  // The program gone, a write fails instead of ending the worker unseen.
  signal(SIGPIPE, SIG_IGN);
  struct stat st;
  if (fstat(0, &st) != 0) return lastError();
  if (!S_ISREG(st.st_mode)) return wrapCode(errSystem, EINVAL);
  input.handle = 0;
  input.size = static_cast<uint64_t>(st.st_size);
  input.inWorker = true;
  return {};
}

size_t workerReadAt(const workerInput& input, uint64_t offset, uint8_t* to, size_t size) {
  size_t done = 0;
  while (done < size) {
    // pread leaves the file offset alone, which the worker shares with the starting process.
    const ssize_t n = pread(static_cast<int>(input.handle), to + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool workerWrite(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(1, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace kavrimot::platform
