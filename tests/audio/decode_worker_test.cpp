// The decode worker: what the program accepts from it, and that a worker
// that crashes, stalls, stops short or is stopped costs its track alone and
// never outlives it, its batch or its program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#endif

#include "audio/decode.h"
#include "audio/decode_contract.h"
#include "audio/decode_protocol.h"
#include "audio/errors.h"
#include "audio/pipeline.h"
#include "platform/process.h"
#include "support/fixtures.h"
#include "support/worker_faults.h"

namespace kavrimot {
namespace {

using namespace std::chrono_literals;

// The messages a worker would send, as bytes.
std::vector<uint8_t> messages(const std::function<void(decoding::messageWriter&)>& write) {
  std::vector<uint8_t> bytes;
  decoding::messageWriter w([&](const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
    return true;
  });
  write(w);
  return bytes;
}

std::vector<uint8_t> raw(char tag, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m{static_cast<uint8_t>(tag)};
  test::append32(m, static_cast<uint32_t>(payload.size()));
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The outcome of reading bytes in pieces of the given size.
error readInPieces(const std::vector<uint8_t>& bytes, size_t piece, wavData& out, bool& finished) {
  decoding::resultReader reader;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (error e = reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at))) {
      finished = reader.finished();
      return e;
    }
  }
  finished = reader.finished();
  return reader.result(out);
}

TEST(DecodeProtocol, AStreamReadsBackInPiecesOfAnySize) {
  std::vector<float> stereo(2 * 3000);
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = static_cast<float>(std::sin(0.01 * i)) * (i % 2 ? -1 : 1);
  const auto bytes = messages([&](decoding::messageWriter& w) {
    w.channels(2);
    w.samples(stereo.data(), 1000, 2);
    w.samples(stereo.data() + 2000, 2000, 2);
    w.end();
  });
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, bytes.size()}) {
    SCOPED_TRACE(piece);
    wavData out;
    bool finished = false;
    ASSERT_FALSE(readInPieces(bytes, piece, out, finished));
    ASSERT_EQ(out.channels.size(), 2u);
    ASSERT_EQ(out.channels[0].size(), 3000u);
    for (size_t f = 0; f < 3000; ++f) {
      ASSERT_EQ(out.channels[0][f], stereo[2 * f]);
      ASSERT_EQ(out.channels[1][f], stereo[2 * f + 1]);
    }
    EXPECT_EQ(out.format.rate, 44100);
    EXPECT_EQ(out.format.bits, 16);
    EXPECT_EQ(out.format.format, 1);
  }
}

TEST(DecodeProtocol, TheProgramTrustsNothingItReads) {
  const auto channels = [](uint32_t n) {
    std::vector<uint8_t> p;
    test::append32(p, n);
    return raw('C', p);
  };
  const auto floats = [](std::vector<float> v) {
    std::vector<uint8_t> p(v.size() * 4);
    std::memcpy(p.data(), v.data(), p.size());
    return raw('S', p);
  };
  const auto failure = [](uint32_t code) {
    std::vector<uint8_t> p;
    test::append32(p, code);
    return raw('X', p);
  };
  const std::vector<uint8_t> end = raw('E', {});
  struct bad {
    const char* what;
    std::vector<uint8_t> bytes;
    const error& kind;
  };
  const bad cases[] = {
      {"samples before the channel count", floats({0.1f}) + end, errDecode},
      {"two channel counts", channels(1) + channels(1) + end, errDecode},
      {"six channels", channels(6) + end, errChannels},
      {"no channels", channels(0) + end, errChannels},
      {"half a frame", channels(2) + floats({0.1f}) + end, errDecode},
      {"NaN", channels(1) + floats({std::nanf("")}) + end, errDecode},
      {"above 32", channels(1) + floats({32.5f}) + end, errDecode},
      {"an unknown message", channels(1) + raw('Q', {}) + end, errDecode},
      {"a message longer than allowed", channels(1) + raw('C', {0, 0, 0, 0, 0}) + end, errDecode},
      {"an end without a frame", channels(1) + end, errDecode},
      {"the size failure", channels(1) + failure(3), errSize},
      {"the channel failure", failure(2), errChannels},
      {"the platform missing", failure(4), errMediaFoundation},
      {"no memory", failure(5), errMemory},
      {"an unknown failure", failure(77), errDecode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wavData out;
    bool finished = false;
    const error e = readInPieces(c.bytes, 2, out, finished);
    EXPECT_TRUE(e.is(c.kind)) << e.text();
    EXPECT_TRUE(out.channels.empty());
  }

  // A stream cut short is never a result.
  const auto cut = channels(1) + floats({0.5f, 0.25f});
  wavData out;
  bool finished = true;
  EXPECT_TRUE(readInPieces(cut, 5, out, finished).is(errDecode));
  EXPECT_FALSE(finished);

  // A stream over the size bound is refused before the delivery is stored.
  decoding::resultReader reader;
  const auto head = channels(1);
  ASSERT_FALSE(reader.feed(head.data(), head.size()));
  const std::vector<float> block(decoding::maxPayload / 4, 0.0f);
  const auto message = floats(block);
  error e;
  size_t fed = 0;
  while (!e && fed * block.size() * 4 <= audioSizeLimit) {
    e = reader.feed(message.data(), message.size());
    ++fed;
  }
  EXPECT_TRUE(e.is(errSize)) << e.text();
  EXPECT_EQ(fed, audioSizeLimit / decoding::maxPayload + 1);
}

// The processes this process started that still exist.
std::vector<unsigned long> childrenOfThisProcess();

#ifdef _WIN32
// When a process was created; 0 when it cannot be asked.
uint64_t createdAt(unsigned long pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool asked = GetProcessTimes(h, &created, &exited, &kernel, &user);
  CloseHandle(h);
  return asked ? (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime : 0;
}
std::vector<unsigned long> childrenOf(unsigned long parent) {
  // A process keeps the id of the one that created it, which may since have
  // ended and left its id to another: to parent, a child is one created
  // after it.
  const uint64_t parentCreated = createdAt(parent);
  std::vector<unsigned long> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != parent || entry.th32ProcessID == parent) continue;
    const uint64_t created = createdAt(entry.th32ProcessID);
    if (parentCreated != 0 && created != 0 && created < parentCreated) continue;
    found.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return found;
}
std::vector<unsigned long> childrenOfThisProcess() { return childrenOf(GetCurrentProcessId()); }
bool gone(unsigned long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}
#else
std::vector<unsigned long> childrenOf(unsigned long parent) {
  std::vector<unsigned long> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    const unsigned long pid = std::strtoul(e->d_name, nullptr, 10);
    if (pid == 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    unsigned long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %lu", &state, &ppid) == 2 && ppid == parent && state != 'Z')
      found.push_back(pid);
  }
  closedir(proc);
  return found;
}
std::vector<unsigned long> childrenOfThisProcess() { return childrenOf(static_cast<unsigned long>(getpid())); }
bool gone(unsigned long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}
#endif

void writeText(const std::string& path, const std::string& text) {
  test::writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(DecodeWorker, AFailingWorkerCostsItsTrackAndTheNextOneMasters) {
  // A worker that crashes, one that ends before its stream does, and one
  // that hangs without a word (ended after the stall limit): each track
  // fails with the decoding message, the next one masters, and no worker is
  // left behind.
  test::tempDir dir;
  writeText(dir.file("crash.mp3"), std::string(test::workerCrash) + std::string(4000, 'x'));
  writeText(dir.file("partial.m4a"), std::string(test::workerPartial) + std::string(4000, 'x'));
  writeText(dir.file("stall.mp3"), std::string(test::workerStall) + std::string(4000, 'x'));
  std::filesystem::copy_file(test::fromUTF8(test::decodeFixture("mono.mp3")), test::fromUTF8(dir.file("good.mp3")));
  for (const char* name : {"crash.mp3", "partial.m4a", "stall.mp3", "good.mp3"}) {
    SCOPED_TRACE(name);
    std::string output;
    const error e = processAudio(dir.file(name), [](int, stage) {}, output);
    if (std::string(name) == "good.mp3") {
      EXPECT_FALSE(e) << e.text();
      EXPECT_TRUE(std::filesystem::exists(test::fromUTF8(output)));
    } else {
      EXPECT_TRUE(e.is(errDecode)) << e.text();
      EXPECT_TRUE(output.empty());
    }
    EXPECT_TRUE(childrenOfThisProcess().empty());
  }
  // Nothing but the sources and the one master.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"crash.mp3", "good @kavrimot mastering.wav", "good.mp3",
                                                   "partial.m4a", "stall.mp3"}));
}

TEST(DecodeWorker, AStopEndsTheWorker) {
  // This worker sends a little, often enough never to stall, and never ends:
  // only the stop can end its track.
  test::tempDir dir;
  writeText(dir.file("endless.mp3"), std::string(test::workerTrickle) + std::string(4000, 'x'));
  cancelToken stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    stop.cancel();
  });
  wavData out;
  const error e = decodeAudio(dir.file("endless.mp3"), out, &stop);
  stopper.join();
  EXPECT_TRUE(e.is(errStopped)) << e.text();
  EXPECT_TRUE(out.channels.empty());
  EXPECT_TRUE(childrenOfThisProcess().empty());
}

#ifdef _WIN32
struct started {
  HANDLE process = nullptr;
  unsigned long pid = 0;
};
started startDecodeOne(const std::string& path) {
  std::string self;
  if (platform::executablePath(self)) return {};
  auto cmd = test::fromUTF8(platform::commandLine(self, {test::decodeOneArgument, path})).wstring();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return {};
  CloseHandle(pi.hThread);
  return {pi.hProcess, pi.dwProcessId};
}
void kill(started& p) {
  TerminateProcess(p.process, 9);
  WaitForSingleObject(p.process, INFINITE);
  CloseHandle(p.process);
}
#else
struct started {
  pid_t pid = -1;
};
started startDecodeOne(const std::string& path) {
  std::string self;
  if (platform::executablePath(self)) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    execl(self.c_str(), self.c_str(), test::decodeOneArgument, path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return {pid};
}
void kill(started& p) {
  ::kill(p.pid, SIGKILL);
  waitpid(p.pid, nullptr, 0);
}
#endif

TEST(DecodeWorker, AKilledProgramTakesItsWorkerAlong) {
  test::tempDir dir;
  writeText(dir.file("stall.mp3"), std::string(test::workerStall) + std::string(4000, 'x'));
  started program = startDecodeOne(dir.file("stall.mp3"));
  ASSERT_NE(program.pid, 0ul + 0);
  std::vector<unsigned long> workers;
  for (int i = 0; i < 500 && workers.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    workers = childrenOf(static_cast<unsigned long>(program.pid));
  }
  ASSERT_EQ(workers.size(), 1u) << "the program started no worker";
  kill(program);
  bool ended = false;
  for (int i = 0; i < 250 && !ended; ++i) {
    std::this_thread::sleep_for(20ms);
    ended = gone(workers[0]);
  }
  EXPECT_TRUE(ended) << "the worker outlived its program";
}

#if defined(__linux__) && defined(__x86_64__)
TEST(DecodeWorker, TheDecoderConfinesItsWorkerBeforeItReadsTheFile) {
  // The worker's decoder fails on this file's first bytes, which it gets to
  // only after its confinement; then the worker tries what a file that took
  // it over would, and reports the errno of each: all refused, none fatal.
  test::tempDir dir;
  writeText(dir.file("attempt.mp3"), std::string(test::workerAttempt) + std::string(4000, 'x'));
  wavData out;
  const error e = decodeAudio(dir.file("attempt.mp3"), out);
  ASSERT_FALSE(e) << e.text();
  ASSERT_EQ(out.channels.size(), 1u);
  ASSERT_EQ(out.channels[0].size(), std::size(test::workerAttempts));
  for (size_t i = 0; i < out.channels[0].size(); ++i)
    EXPECT_EQ(out.channels[0][i] * 256, EPERM) << test::workerAttempts[i];
  EXPECT_TRUE(childrenOfThisProcess().empty());
}
#endif

TEST(DecodeWorker, DamagedBoxesAndAShortALACInABatch) {
  // The command line on damaged MP4 boxes, the one-packet ALAC and other
  // formats named .mp3 and .m4a, then a good WAV: one line per file, well
  // within a minute, and the WAV's master saved.
  test::tempDir dir;
  const char* const damaged[] = {"zero-sample-count.m4a", "zero-duration.m4a", "offset-past-end.m4a"};
  std::vector<std::string> files;
  for (const char* name : damaged) {
    files.push_back(dir.file(name));
    std::filesystem::copy_file(test::fromUTF8(test::decodeFixture(name)), test::fromUTF8(files.back()));
  }
  const std::pair<const char*, const char*> misnamed[] = {
      {"tone.wav", "wav.mp3"}, {"tone.ogg", "ogg.m4a"}, {"tone.ogg", "ogg.mp3"}};
  for (const auto& [from, name] : misnamed) {
    files.push_back(dir.file(name));
    std::filesystem::copy_file(test::fromUTF8(test::decodeFixture(from)), test::fromUTF8(files.back()));
  }
  files.push_back(dir.file("one-packet.m4a"));
  std::filesystem::copy_file(test::fromUTF8(test::decodeFixture("one-packet.m4a")), test::fromUTF8(files.back()));
  files.push_back(dir.file("good.wav"));
  std::filesystem::copy_file(test::fromUTF8(test::decodeFixture("tone.wav")), test::fromUTF8(files.back()));

  std::vector<std::string> args{"--quiet"};
  args.insert(args.end(), files.begin(), files.end());
  std::string out;
  const auto begun = std::chrono::steady_clock::now();
  test::runProgram(KAVRIMOT_CLI, args, out);
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 60s);
  std::vector<std::string> lines;
  for (size_t at = 0, next; at < out.size(); at = next + 1) {
    next = out.find('\n', at);
    if (next == std::string::npos) next = out.size();
    lines.push_back(out.substr(at, next - at));
  }
  ASSERT_EQ(lines.size(), files.size()) << out;
  for (size_t i = 3; i < 6; ++i) EXPECT_NE(lines[i].find("decode this audio."), std::string::npos) << lines[i];
  EXPECT_EQ(lines[6], dir.file("one-packet @kavrimot mastering.wav"));
  EXPECT_EQ(lines[7], dir.file("good @kavrimot mastering.wav"));
  const std::vector<uint8_t> bytes = test::readBytes(dir.file("one-packet @kavrimot mastering.wav"));
  wavData master;
  ASSERT_FALSE(readWAV(bytes.data(), bytes.size(), master));
  EXPECT_EQ(master.channels.size(), 2u);
  EXPECT_NEAR(static_cast<double>(master.channels[0].size()), 0.05 * 44100, 2);
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)  // the sanitizer needs the address space
TEST(DecodeWorker, ShortOfMemoryAnMP3GetsTheMemoryMessage) {
  // In 150 MB of address space the worker cannot load its libraries and
  // decode; the track gets the memory message (not the decoding one), the
  // next MP3 is tried afresh and fails alike, and a WAV still masters.
  test::tempDir dir;
  for (const char* name : {"a.mp3", "b.mp3"})
    std::filesystem::copy_file(test::decodeFixture("mono.mp3"), test::fromUTF8(dir.file(name)));
  std::filesystem::copy_file(test::decodeFixture("tone.wav"), test::fromUTF8(dir.file("c.wav")));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    rlimit limit{150ull << 20, 150ull << 20};
    setrlimit(RLIMIT_AS, &limit);
    execl(KAVRIMOT_CLI, KAVRIMOT_CLI, "--quiet", dir.file("a.mp3").c_str(), dir.file("b.mp3").c_str(),
          dir.file("c.wav").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(out, "a.mp3: Not enough memory to master this track.\n"
                 "b.mp3: Not enough memory to master this track.\n" +
                     dir.file("c @kavrimot mastering.wav") + "\n");
}
#endif

}  // namespace
}  // namespace kavrimot
