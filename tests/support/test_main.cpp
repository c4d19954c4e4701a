// The test programs' entry: a test program is also its own decode worker, in
// which files made by tests can make the worker fail as a decoder can.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "audio/decode.h"
#include "audio/errors.h"
#include "audio/pipeline.h"
#include "dsp/chain.h"
#include "audio/decode_protocol.h"
#include "audio/decode_worker.h"
#include "platform/worker.h"
#include "support/worker_faults.h"

namespace kavrimot::test {
namespace {

bool startsWith(const uint8_t* head, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  return size >= n && std::memcmp(head, text, n) == 0;
}

#ifndef _WIN32
// The errno of a call that returns -1 on failure; 0 when it succeeded.
int errnoOf(long result) { return result == -1 ? errno : 0; }

[[noreturn]] void attemptWhatIsRefused() {
  // The decoder itself confines the worker: started on this file, it fails
  // on its first bytes, after the confinement.
  platform::workerInput input;
  decoding::channelSink ignored;
  if (platform::workerStart({}, input) || !decoding::decodeInput(input, decoding::container::mp3, ignored)) std::_Exit(3);

  std::vector<int> got;
  const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  got.push_back(errnoOf(file));
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  got.push_back(errnoOf(socket));
  const pid_t child = fork();
  if (child == 0) _exit(0);
  got.push_back(errnoOf(child));
  if (child > 0) waitpid(child, nullptr, 0);
  char program[] = "/bin/true";
  char* const argv[] = {program, nullptr};
  pid_t spawned = -1;
  const int spawnError = posix_spawn(&spawned, program, nullptr, nullptr, argv, environ);
  got.push_back(spawnError);
  if (spawnError == 0) waitpid(spawned, nullptr, 0);
  execv(program, argv);  // returns only when refused
  got.push_back(errno);
  got.push_back(errnoOf(kill(1, 0)));

  decoding::messageWriter out([](const void* data, size_t n) { return platform::workerWrite(data, n); });
  std::vector<float> frames;
  for (int e : got) frames.push_back(static_cast<float>(e) / 256);
  out.channels(1);
  out.samples(frames.data(), frames.size(), 1);
  out.end();
  std::_Exit(0);
}
#endif

void faults(const uint8_t* head, size_t size) {
  if (startsWith(head, size, workerCrash)) {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    std::abort();
  }
  if (startsWith(head, size, workerStall)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (startsWith(head, size, workerPartial)) {
    // Some of a stream, then an exit as if it were done.
    decoding::messageWriter out([](const void* data, size_t n) { return platform::workerWrite(data, n); });
    const std::vector<float> frames(2 * 4410, 0.25f);
    out.channels(2);
    out.samples(frames.data(), 4410, 2);
    std::exit(0);
  }
  if (startsWith(head, size, workerTrickle)) {
    // Output at intervals shorter than the stall limit, forever: only a stop
    // ends it.
    decoding::messageWriter out([](const void* data, size_t n) { return platform::workerWrite(data, n); });
    const std::vector<float> frames(441, 0.25f);
    out.channels(1);
    for (;;) {
      if (!out.samples(frames.data(), frames.size(), 1)) std::exit(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
#ifndef _WIN32
  if (startsWith(head, size, workerAttempt)) attemptWhatIsRefused();
#endif
}

}  // namespace

error masterWithWorker(const std::string& path) {
  std::string output;
  const error e = processAudio(path, [](int, stage) {}, output);
  if (!output.empty()) std::remove(output.c_str());
  return e;
}

error decodeHere(const std::string& path, wavData& track) {
#ifdef _WIN32
  auto name = platform::wide(path);
  HANDLE h = CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  LARGE_INTEGER size{};
  GetFileSizeEx(h, &size);
  platform::workerInput input{reinterpret_cast<intptr_t>(h), static_cast<uint64_t>(size.QuadPart)};
#else
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  fstat(fd, &st);
  platform::workerInput input{fd, static_cast<uint64_t>(st.st_size)};
#endif
  decoding::channelSink sink;
  error e = decoding::decodeWorkerInput(input, sink);
  if (!e) e = decoding::finishDecoding(sink.channels, track);
#ifdef _WIN32
  CloseHandle(h);
#else
  close(fd);
#endif
  return e;
}

error masterHere(const std::string& path) {
  wavData track;
  if (error e = decodeHere(path, track)) return e;
  error e;
  channelSet mastered = master(track.channels, track.format.rate, [](int, stage) {});
  std::string output;
  e = saveWAV(path, mastered, track.format, output);
  if (!output.empty()) std::remove(output.c_str());
  return e;
}

}  // namespace kavrimot::test

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (kavrimot::decoding::isWorkerMode(args)) return kavrimot::decoding::runWorker(args, kavrimot::test::faults);
  // A program that decodes one file and ends: a test kills it while its
  // worker runs.
  if (args.size() == 2 && args[0] == kavrimot::test::decodeOneArgument) {
    kavrimot::wavData out;
    return kavrimot::decodeAudio(args[1], out) ? 1 : 0;
  }
  // For the cost measurement (scripts/bench-decode.sh): one track mastered
  // end to end, decoded in a worker as the programs do, or in this process
  // as before the worker existed; prints the seconds it took.
  if (args.size() == 2 && (args[0] == "--kavrimot-test-master" || args[0] == "--kavrimot-test-master-here")) {
    const auto begun = std::chrono::steady_clock::now();
    const kavrimot::error e = args[0] == "--kavrimot-test-master" ? kavrimot::test::masterWithWorker(args[1])
                                                                   : kavrimot::test::masterHere(args[1]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun;
    std::printf("%.4f\n", took.count());
    return e ? 1 : 0;
  }
  // The decoding alone, in a worker and here, in seconds.
  if (args.size() == 2 && args[0] == "--kavrimot-test-decode-times") {
    const auto time = [](auto&& f) {
      const auto begun = std::chrono::steady_clock::now();
      f();
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    };
    kavrimot::wavData a;
    kavrimot::error failed;
    const double worker = time([&] { failed = kavrimot::decodeAudio(args[1], a); });
    const double here = time([&] {
      if (!failed) failed = kavrimot::test::decodeHere(args[1], a);
    });
    if (failed) {
      std::fprintf(stderr, "%s: the decoding failed, so there is nothing to time\n", args[1].c_str());
      return 1;
    }
    std::printf("%.4f %.4f\n", worker, here);
    return 0;
  }
  // For measurements beside the tests: the first channel as raw floats.
  if (args.size() == 3 && args[0] == "--kavrimot-test-decode-dump") {
    kavrimot::wavData out;
    if (kavrimot::decodeAudio(args[1], out)) return 1;
    std::FILE* f = std::fopen(args[2].c_str(), "wb");
    if (!f) return 1;
    std::fwrite(out.channels[0].data(), sizeof(float), out.channels[0].size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
