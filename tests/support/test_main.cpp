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

#include "audio/decode.h"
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
}

}  // namespace
}  // namespace kavrimot::test

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (kavrimot::decoding::isWorkerMode(args)) return kavrimot::decoding::runWorker(kavrimot::test::faults);
  // A program that decodes one file and ends: a test kills it while its
  // worker runs.
  if (args.size() == 2 && args[0] == kavrimot::test::decodeOneArgument) {
    kavrimot::wavData out;
    return kavrimot::decodeAudio(args[1], out) ? 1 : 0;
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
