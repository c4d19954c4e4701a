// The decode worker's system-call filter: once its libraries are loaded, a
// worker needs little more than to read its input, map memory, write its
// output and end. Every other call fails with EPERM, so that a file that takes
// over the decoder can neither open a file, reach the network, start a
// program nor signal another process. A call that is refused is never fatal:
// a library that makes one this list did not foresee (another C library,
// another FFmpeg) sees an ordinary failure, and the track fails with the
// decoding message instead of a dead worker.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "platform/files.h"
#include "platform/worker.h"

namespace kavrimot::platform {

namespace {

// Written from what the worker's decodings call on x86-64; another
// architecture's C library may call others, so it runs without the filter
// until its own list is drawn up there.
#if defined(__x86_64__)
#define KAVRIMOT_WORKER_FILTER 1
constexpr uint32_t thisArchitecture = AUDIT_ARCH_X86_64;

// What a decoding calls once the libraries are in: the input is read through
// its descriptor (read, pread64, lseek, fstat in its forms), samples go out by
// write, the allocator maps and returns memory, locks wait on futexes, and
// the process ends. getrandom gives a library a seed without opening
// /dev/urandom; restart_syscall resumes a call that a signal interrupted.
const int allowed[] = {
    __NR_read,          __NR_pread64,        __NR_write,          __NR_lseek,
    __NR_fstat,         __NR_newfstatat,     __NR_mmap,           __NR_munmap,
    __NR_mremap,        __NR_mprotect,       __NR_brk,            __NR_madvise,
    __NR_futex,         __NR_clock_gettime,  __NR_gettimeofday,   __NR_exit,
    __NR_exit_group,    __NR_rt_sigreturn,   __NR_rt_sigprocmask, __NR_sched_yield,
    __NR_getpid,        __NR_gettid,         __NR_close,          __NR_getrandom,
    __NR_restart_syscall,
#if defined(__SANITIZE_ADDRESS__)
    // The undefined-behaviour sanitizer (built with the address sanitizer)
    // tells whether memory can be read by writing it into a pipe; refused,
    // every virtual call looks like one on a broken object. (Its leak check
    // at exit stops the process's threads with ptrace from a
    // clone, both refused: a worker's leaks go unreported in these builds.)
    __NR_pipe2,
#endif
};

// Signals only to this process: abort() raises SIGABRT on itself, so that a
// failed assertion in a library still ends the worker at once.
const int toSelfOnly[] = {__NR_kill, __NR_tgkill};

constexpr uint32_t refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

sock_filter statement(uint16_t code, uint32_t k) { return BPF_STMT(code, k); }
sock_filter jumpIfEqual(uint32_t k, uint8_t yes, uint8_t no) { return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, yes, no); }

constexpr uint32_t argumentLow = offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
constexpr uint32_t argumentHigh = offsetof(seccomp_data, args[0]) + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 4 : 0);

std::vector<sock_filter> workerFilter(pid_t self) {
  std::vector<sock_filter> f;
  // Another architecture's calls (a 32-bit call from a 64-bit process) have
  // other numbers: all of them are refused.
  f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  f.push_back(jumpIfEqual(thisArchitecture, 1, 0));
  f.push_back(statement(BPF_RET | BPF_K, refuse));
  f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  // The x32 calls share the architecture, with this bit set in the number.
  f.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, 0, 1));
  f.push_back(statement(BPF_RET | BPF_K, refuse));
  for (int call : allowed) {
    f.push_back(jumpIfEqual(static_cast<uint32_t>(call), 0, 1));
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  // The first argument is the process: this one's number, never a group
  // (negative, so its high word is set) or every process (-1).
  for (int call : toSelfOnly) {
    f.push_back(jumpIfEqual(static_cast<uint32_t>(call), 0, 6));
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argumentLow));
    f.push_back(jumpIfEqual(static_cast<uint32_t>(self), 0, 3));
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argumentHigh));
    f.push_back(jumpIfEqual(0, 0, 1));
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    f.push_back(statement(BPF_RET | BPF_K, refuse));
  }
  f.push_back(statement(BPF_RET | BPF_K, refuse));
  return f;
}
#endif

}  // namespace

error confineWorker(const workerInput& input) {
  static bool confined = false;
  if (!input.inWorker || confined) return {};
#if !defined(KAVRIMOT_WORKER_FILTER)
  // No filter written for this architecture: the other limits stand.
  confined = true;
  return {};
#else
  std::vector<sock_filter> filter = workerFilter(getpid());
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  // Set again here: a filter needs it (the worker has had it since its start).
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return wrapCode(errSystem, static_cast<uint32_t>(errno));
  // Every thread at once, should a library have started one.
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
    const int why = errno;
    // A kernel built without filters (it knows no SECCOMP_SET_MODE_FILTER, or
    // no seccomp call at all) leaves the worker with its other limits; any
    // other failure is one.
    if (why != EINVAL && why != ENOSYS) return wrapCode(errSystem, static_cast<uint32_t>(why));
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0 && errno != EINVAL)
      return wrapCode(errSystem, static_cast<uint32_t>(errno));
  }
  confined = true;
  return {};
#endif
}

}  // namespace kavrimot::platform
