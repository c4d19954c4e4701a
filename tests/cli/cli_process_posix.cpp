// The command line as a process among others: killed while it saves,
// stopped by signals, writing into a full disk or a closed pipe, on a file
// system without O_TMPFILE, renameat2 or hard links, short of memory.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "audio/wav.h"
#include "support/fixtures.h"

namespace kavrimot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const masterSuffixText = " @kavrimot mastering.wav";

struct child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output, or -1
};

// Starts the command line with args; inChild runs in the child before the
// program starts. Standard output goes to a pipe unless stdoutFd is given.
child start(const std::vector<std::string>& args, const std::function<void()>& inChild = {}, int stdoutFd = -1) {
  int fds[2] = {-1, -1};
  if (stdoutFd < 0 && pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(stdoutFd >= 0 ? stdoutFd : fds[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
    setenv("LC_ALL", "C", 1);
    if (inChild) inChild();
    std::vector<char*> argv{const_cast<char*>(KAVRIMOT_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KAVRIMOT_CLI, argv.data());
    _exit(127);
  }
  if (fds[1] >= 0) close(fds[1]);
  return {pid, fds[0]};
}

// Reads its output to the end and waits for it; returns the raw wait status.
int finish(child& c, std::string& out) {
  out.clear();
  if (c.out >= 0) {
    char buf[4096];
    ssize_t got;
    while ((got = read(c.out, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
    close(c.out);
  }
  int status = 0;
  waitpid(c.pid, &status, 0);
  return status;
}

// True once the process holds a file of folder open for writing: the
// nameless master ("folder/#inode (deleted)") or a named temporary.
bool savingInto(pid_t pid, const std::string& folder) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const auto target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind(folder + "/", 0) == 0 &&
        (target.find("(deleted)") != std::string::npos || target.find("/.kavrimot-") != std::string::npos))
      return true;
  }
  return false;
}

// Waits until the process saves or ends; false when it ended first.
bool waitForSaving(pid_t pid, const std::string& folder) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < end) {
    if (savingInto(pid, folder)) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;  // reaped: the caller must not wait again
    std::this_thread::sleep_for(100us);
  }
  return false;
}

// Waits until the process catches the signal: its handlers are in place.
bool catches(pid_t pid, int signal) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Seconds of a stereo float tone: large enough that saving takes a while.
std::vector<uint8_t> longTone(int seconds) {
  const int rate = 44100;
  std::vector<float> x(static_cast<size_t>(rate) * seconds * 2);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i / 2)));
  return test::floatWav(2, rate, x);
}

std::vector<uint8_t> shortTone() {
  std::vector<int32_t> s;
  for (int i = 0; i < 4410; ++i) s.push_back(static_cast<int32_t>(6000 * std::sin(0.05 * i)));
  return test::pcmWav(1, 44100, 16, s);
}

bool completeMaster(const std::string& path, size_t frames) {
  const auto bytes = test::readBytes(path);
  wavData m;
  return !readWAV(bytes.data(), bytes.size(), m) && m.channels.size() == 2 && m.channels[0].size() == frames;
}

TEST(CliProcessTest, AKillAtAnyMomentOfSavingLeavesNoTemporary) {
  test::tempDir dir;
  const std::string folder = test::toUTF8(dir.path());
  const auto source = longTone(40);
  const size_t frames = 40 * 44100;
  test::writeBytes(dir.file("a.wav"), source);
  const std::vector<uint8_t> taken{'m', 'i', 'n', 'e'};
  test::writeBytes(dir.file(std::string("a") + masterSuffixText), taken);
  const std::string master = dir.file(std::string("a (2)") + masterSuffixText);

  int killedWhileSaving = 0;
  for (int k = 0; k < 10; ++k) {
    child c = start({"--quiet", dir.file("a.wav")});
    ASSERT_GT(c.pid, 0);
    const bool saving = waitForSaving(c.pid, folder);
    if (saving) {
      std::this_thread::sleep_for(std::chrono::milliseconds(k * k * 2));  // 0 … 162 ms into the save
      kill(c.pid, SIGKILL);
      std::string out;
      finish(c, out);
    } else {
      close(c.out);
    }
    const auto names = dir.names();
    for (const auto& n : names) EXPECT_EQ(n.find(".kavrimot-"), std::string::npos) << "kill " << k << " left " << n;
    EXPECT_EQ(test::readBytes(dir.file(std::string("a") + masterSuffixText)), taken) << "an existing file changed";
    if (fs::exists(test::fromUTF8(master))) {
      EXPECT_TRUE(completeMaster(master, frames)) << "a master appeared incomplete after kill " << k;
      EXPECT_EQ(names.size(), 3u);
      fs::remove(test::fromUTF8(master));
    } else {
      EXPECT_EQ(names.size(), 2u);
      if (saving) ++killedWhileSaving;
    }
  }
  RecordProperty("killedWhileSaving", killedWhileSaving);
  EXPECT_GE(killedWhileSaving, 1) << "no kill landed during a save";
  EXPECT_EQ(test::readBytes(dir.file("a.wav")), source);
}

TEST(CliProcessTest, StopSignalsEndTheBatchCleanlyWithTheShellsStatus) {
  test::tempDir dir;
  const std::string folder = test::toUTF8(dir.path());
  test::writeBytes(dir.file("long.wav"), longTone(40));
  test::writeBytes(dir.file("next.wav"), shortTone());
  struct testCase {
    int signal;
    bool whileSaving;  // else early, during the chain
  };
  const testCase cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGINT, false}, {SIGTERM, false}};
  for (const auto& c : cases) {
    child p = start({"--quiet", dir.file("long.wav"), dir.file("next.wav")});
    if (c.whileSaving) {
      ASSERT_TRUE(waitForSaving(p.pid, folder)) << c.signal;
    } else {
      ASSERT_TRUE(catches(p.pid, c.signal));
      std::this_thread::sleep_for(20ms);
    }
    kill(p.pid, c.signal);
    std::string out;
    const int status = finish(p, out);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << c.signal << " ended the process itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    const std::string longMaster = dir.file(std::string("long") + masterSuffixText);
    // A stop that came after the name was given leaves a complete master
    // and its line; one that came before leaves nothing. The next file never starts.
    if (fs::exists(test::fromUTF8(longMaster))) {
      EXPECT_TRUE(c.whileSaving);
      EXPECT_EQ(out, longMaster + "\n");
      fs::remove(test::fromUTF8(longMaster));
    } else {
      EXPECT_EQ(out, "") << c.signal;
    }
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"long.wav", "next.wav"})) << c.signal;
  }
}

// The processes that pid started and that are still there, from each of its
// threads' list of children.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream list(task.path() / "children");
    for (pid_t c; list >> c;) found.push_back(c);
  }
  return found;
}

// Gone, or a zombie that no longer runs.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST(CliProcessTest, CtrlCInATerminalStopsTheDecodingAndLeavesNoWorker) {
  // A terminal's Ctrl+C is a SIGINT to the whole foreground group: the
  // program and its decode worker alike. The worker may be stalled (stopped
  // here, so that it can neither answer nor die of the signal) or decoding
  // (it dies of the signal at once): either way the batch stops as a stop
  // does, with no line, the shell's status for SIGINT, no worker left and
  // nothing new in the folder; the next file never starts.
  test::tempDir dir;
  fs::copy_file(std::string(KAVRIMOT_DECODE_FIXTURES) + "/long.mp3", dir.path() / "long.mp3");
  test::writeBytes(dir.file("next.wav"), shortTone());
  for (const bool stalled : {true, false}) {
    SCOPED_TRACE(stalled ? "stalled worker" : "decoding worker");
    child p = start({dir.file("long.mp3"), dir.file("next.wav")}, [] { setpgid(0, 0); });
    ASSERT_GT(p.pid, 0);
    std::vector<pid_t> workers;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (workers.empty() && std::chrono::steady_clock::now() < end) {
      workers = childrenOf(p.pid);
      if (workers.empty()) std::this_thread::sleep_for(200us);
    }
    ASSERT_EQ(workers.size(), 1u) << "no worker started";
    if (stalled) kill(workers[0], SIGSTOP);
    ASSERT_EQ(kill(-p.pid, SIGINT), 0);
    std::string out;
    const int status = finish(p, out);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(out, "");
    bool workerEnded = false;
    for (int i = 0; i < 250 && !workerEnded; ++i) {
      workerEnded = ended(workers[0]);
      if (!workerEnded) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(workerEnded) << "the worker outlived the stop";
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"long.mp3", "next.wav"}));
  }
}

TEST(CliProcessTest, AFailedOutputIsReportedAndAClosedPipeDoesNotEndTheBatch) {
  test::tempDir dir;
  test::writeBytes(dir.file("a.wav"), shortTone());
  test::writeBytes(dir.file("b.wav"), shortTone());
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  child c = start({"--quiet", dir.file("a.wav")}, {}, full);
  close(full);
  std::string out;
  int status = finish(c, out);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a write to a full disk failed";
  EXPECT_TRUE(fs::exists(test::fromUTF8(dir.file(std::string("a") + masterSuffixText))));

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads
  c = start({"--quiet", dir.file("a.wav"), dir.file("b.wav")}, {}, fds[1]);
  close(fds[1]);
  status = finish(c, out);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(fs::exists(test::fromUTF8(dir.file(std::string("a (2)") + masterSuffixText))));
  EXPECT_TRUE(fs::exists(test::fromUTF8(dir.file(std::string("b") + masterSuffixText)))) << "the batch went on";
}

TEST(CliProcessTest, NamesThatWouldBreakTheOutputAreQuotedLikeLs) {
  test::tempDir dir;
  test::writeBytes(dir.file("a\nb.wav"), {'R', 'I', 'F', 'F'});
  test::writeBytes(dir.file("c\x1b[31m.wav"), shortTone());
  test::writeBytes(dir.file("it's.wav"), shortTone());
  test::writeBytes(dir.file("x.wav"), shortTone());
  child c = start({"--quiet", dir.file("a\nb.wav"), dir.file("c\x1b[31m.wav"), dir.file("it's.wav"),
                   dir.file("x.wav") + "/"});
  std::string out;
  finish(c, out);
  EXPECT_EQ(out, "'a'$'\\n''b.wav': Expected WAV PCM 16/24/32-bit or 32-bit float, 8–192 kHz.\n'" +
                     test::toUTF8(dir.path()) + "/c'$'\\033''[31m @kavrimot mastering.wav'\n" +
                     dir.file(std::string("it's") + masterSuffixText) + "\n" +  // printable: as it is
                     dir.file("x.wav") + "/: Could not read this file.\n");
}

#if defined(__x86_64__)
// Makes this process and the program it starts see a file system without
// O_TMPFILE (EOPNOTSUPP), renameat2 (EINVAL) or hard links (EPERM), as an
// exFAT stick through FUSE answers.
void withoutTmpfileRenameOrLinks() {
  constexpr uint32_t tmpfile = 020000000;  // __O_TMPFILE
  const auto answer = [](int code) { return SECCOMP_RET_ERRNO | static_cast<uint32_t>(code); };
  const uint32_t low = offsetof(seccomp_data, args);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, answer(EINVAL)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, answer(EPERM)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low + 2 * 8),  // flags, low word
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, tmpfile),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, tmpfile, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, answer(EOPNOTSUPP)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(126);
}

TEST(CliProcessTest, SavesWithoutTmpfileRenameOrLinksAndStillNeverReplaces) {
  test::tempDir dir;
  test::writeBytes(dir.file("a.wav"), shortTone());
  const std::vector<uint8_t> taken{'m', 'i', 'n', 'e'};
  test::writeBytes(dir.file(std::string("a") + masterSuffixText), taken);
  child c = start({"--quiet", dir.file("a.wav")}, withoutTmpfileRenameOrLinks);
  std::string out;
  const int status = finish(c, out);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 126) << "no seccomp filter here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  const std::string master = dir.file(std::string("a (2)") + masterSuffixText);
  EXPECT_EQ(out, master + "\n");
  EXPECT_EQ(test::readBytes(dir.file(std::string("a") + masterSuffixText)), taken);
  const auto bytes = test::readBytes(master);
  wavData m;
  EXPECT_FALSE(readWAV(bytes.data(), bytes.size(), m));
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a (2) @kavrimot mastering.wav", "a @kavrimot mastering.wav",
                                                   "a.wav"}));
}
#endif

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // a sanitizer's own reservations need the address space
TEST(CliProcessTest, RunningOutOfMemoryFailsThatTrackAndTheBatchGoesOn) {
  test::tempDir dir;
  // 236 MiB of 16-bit stereo silence (a sparse file): its bytes and its
  // samples do not fit together in the room given.
  const uint32_t dataSize = 236u << 20;
  auto header = test::pcmWav(2, 44100, 16, {0, 0});
  header.resize(44);
  for (int i = 0; i < 4; ++i) header[40 + i] = static_cast<uint8_t>(dataSize >> (8 * i));
  test::writeBytes(dir.file("big.wav"), header);
  fs::resize_file(test::fromUTF8(dir.file("big.wav")), 44 + dataSize);
  // A long track whose chain may or may not fit, depending on the workers.
  test::writeBytes(dir.file("long.wav"), longTone(200));
  test::writeBytes(dir.file("small.wav"), shortTone());
  child c = start({"--quiet", dir.file("big.wav"), dir.file("long.wav"), dir.file("small.wav")}, [] {
    const rlim_t bytes = 600ull << 20;
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
  });
  std::string out;
  const int status = finish(c, out);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(out.rfind("big.wav: Not enough memory to master this track.\n", 0), 0u) << out;
  EXPECT_NE(out.find("\n" + dir.file(std::string("small") + masterSuffixText) + "\n"), std::string::npos) << out;
  for (const auto& n : dir.names()) EXPECT_EQ(n.find(".kavrimot-"), std::string::npos) << n;
}
#endif

}  // namespace
}  // namespace kavrimot
