/*
 * Gives tests their surroundings: scratch folders, files on disk, WAV images in memory and child
 * programs whose output is captured. Paths travel as UTF-8 strings and are converted where the
 * filesystem library needs them. A WAV image grows from the inside out: fmtBody and the sample
 * bytes form chunk bodies, which riff wraps in headers and sizes, so a test can also hand riff
 * malformed chunks directly.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kavrimot::test {

namespace fs = std::filesystem;

// char8_t makes the path class read the bytes as UTF-8 on each platform; plain char would go
// through the system's code page on Windows.
fs::path fromUTF8(const std::string& path) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::string toUTF8(const fs::path& path) {
  const std::u8string u = path.u8string();
  return std::string(reinterpret_cast<const char*>(u.data()), u.size());
}

// create_directory returns false for a folder already there, so the loop draws another number and
// never shares one; other failures throw.
tempDir::tempDir() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
  for (;;) {
    fs::path candidate = fs::temp_directory_path() / ("kavrimot-test-" + std::to_string(gen()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

tempDir::~tempDir() {
  // The calls below report failure through this code rather than throw, which a destructor must
  // not do.
  std::error_code ec;
  // Give back write permission first, for tests that take it away.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string tempDir::file(const std::string& name) const { return toUTF8(path_ / fromUTF8(name)); }

std::vector<std::string> tempDir::names() const {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(path_)) out.push_back(toUTF8(entry.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(fromUTF8(path), std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream f(fromUTF8(path), std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Gives zero for no samples; a NaN never replaces the maximum, because comparisons with it are
// false.
float largest(const channelSet& x) {
  float m = 0;
  for (const auto& c : x)
    for (float v : c) m = std::max(m, std::fabs(v));
  return m;
}

// Low byte first, as RIFF stores numbers: 0x1234 becomes 34 12, and higher bits are dropped.
void append16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

void append32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A negative align is worked out: 2 channels of 16 bits give 4 bytes a frame and, at 44100 Hz,
// 176400 bytes a second. A given align is kept even when it contradicts the other fields, and the
// byte rate follows it.
std::vector<uint8_t> fmtBody(int code, int channels, int rate, int bits, int align) {
  if (align < 0) align = channels * bits / 8;
  std::vector<uint8_t> b;
  append16(b, static_cast<uint32_t>(code));
  append16(b, static_cast<uint32_t>(channels));
  append32(b, static_cast<uint32_t>(rate));
  append32(b, static_cast<uint32_t>(rate * align));
  append16(b, static_cast<uint32_t>(align));
  append16(b, static_cast<uint32_t>(bits));
  return b;
}

std::vector<uint8_t> riff(const std::vector<chunk>& chunks, bool pad) {
  std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) {
    v.insert(v.end(), c.id.begin(), c.id.end());
    append32(v, static_cast<uint32_t>(c.declaredSize >= 0 ? static_cast<uint64_t>(c.declaredSize) : c.body.size()));
    v.insert(v.end(), c.body.begin(), c.body.end());
    // The pad byte is left out of the chunk's own size but counts in the RIFF size below.
    if (pad && (c.body.size() & 1)) v.push_back(0);
  }
  // The size leaves out the first 8 bytes: a lone chunk with a 16-byte body makes 12 + 8 + 16 = 36
  // bytes, hence 28. The copy takes the host's byte order, so it relies on a little-endian
  // machine.
  const uint32_t size = static_cast<uint32_t>(v.size() - 8);
  std::memcpy(v.data() + 4, &size, 4);
  return v;
}

std::vector<uint8_t> pcmWav(int channels, int rate, int bits, const std::vector<int32_t>& interleaved) {
  std::vector<uint8_t> data;
  // Keeps the low bytes of each sample, lowest first: at 24 bits, -2 becomes FE FF FF.
  for (int32_t s : interleaved)
    for (int k = 0; k < bits / 8; ++k) data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) >> (8 * k)));
  return riff({{"fmt ", fmtBody(1, channels, rate, bits)}, {"data", data}});
}

std::vector<uint8_t> floatWav(int channels, int rate, const std::vector<float>& interleaved) {
  std::vector<uint8_t> data(interleaved.size() * 4);
  std::memcpy(data.data(), interleaved.data(), data.size());
  return riff({{"fmt ", fmtBody(3, channels, rate, 32)}, {"data", data}});
}

#ifdef _WIN32
static std::wstring widen(const std::string& s) {
  const fs::path p = fromUTF8(s);
  return p.wstring();
}

int runProgram(const std::string& program, const std::vector<std::string>& args, std::string& out,
               const std::vector<std::pair<std::string, std::string>>& env, bool) {
  out.clear();
  std::wstring cmd = widen(platform::commandLine(program, args));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  for (const auto& [name, value] : env) SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // While this process held a write end, ReadFile would never report the end of the output.
  CloseHandle(writeEnd);
  if (!ok) {
    CloseHandle(readEnd);
    return -1;
  }
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(readEnd);
  // The wait comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit.
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return static_cast<int>(code);
}
#else
// Returns the child's exit status, which is 127 if the program could not be started and 126 if
// dropping root failed, or -1 if a signal ended it or no pipe could be made.
int runProgram(const std::string& program, const std::vector<std::string>& args, std::string& out,
               const std::vector<std::pair<std::string, std::string>>& env, bool unprivileged) {
  out.clear();
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (unprivileged && geteuid() == 0) {
      // The program is opened while the path to it is still ours to walk:
      // a checkout in a folder that other users cannot enter (root's own
      // home, mode 0700) is out of nobody's reach by name, and the file's
      // own permission bits are what decide whether nobody may run it.
      const int programFile = open(program.c_str(), O_RDONLY | O_CLOEXEC);
      if (programFile < 0) _exit(127);
      constexpr uid_t nobody = 65534;
      // The order matters: the groups can be changed only while still root, so the user goes last.
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(126);
      fexecve(programFile, argv.data(), environ);
      _exit(127);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace kavrimot::test
