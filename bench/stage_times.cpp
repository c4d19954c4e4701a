// Times the chain stage by stage on one WAV file, and makes the signals the
// benchmark scripts run on. A plain program (no benchmark library) so that
// the Windows build has it too and the two builds can be compared under the
// same load.
//
//   kavrimot-stages --make KIND SECONDS PATH
//       writes a 16-bit stereo 44.1 kHz WAV: KIND is music (music-like
//       material), crackly (the same with a box-shaped click every 0.1 s on
//       average, 1–20 samples long, level 0.1–0.4) or harsh (a 64-sample
//       noise burst every 34 ms)
//   kavrimot-stages --stages PATH [WORKERS]
//       reads the WAV, masters it and saves the master beside it (then removes
//       it), printing one line of seconds per stage: declicking, burst repair,
//       quiet passages, noise profile, cleaning, dynamics, limiting, saving,
//       and the total; then a second line with the processor seconds (all
//       threads together) of the same stages, which show how well they use
//       the cores they have
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio/errors.h"
#include "audio/pipeline.h"
#include "audio/wav.h"
#include "dsp/chain.h"
#include "platform/memory.h"
#include "runtime/workers.h"
#include "support/signals.h"

namespace kavrimot {
namespace {

constexpr int benchRate = 44100;

class fileWriter : public byteWriter {
 public:
  explicit fileWriter(const std::string& path) : out_(path, std::ios::binary) {}
  error write(const uint8_t* data, size_t size) override {
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return out_ ? error{} : errSave;
  }

 private:
  std::ofstream out_;
};

channelSet musicTrack(int64_t n) {
  channelSet channels{test::musicLike(n, benchRate, 11), test::musicLike(n, benchRate, 12)};
  // Some of each channel in the other, as in a real stereo mix.
  for (int64_t t = 0; t < n; ++t) {
    const float l = channels[0][t], r = channels[1][t];
    channels[0][t] = 0.75f * l + 0.25f * r;
    channels[1][t] = 0.75f * r + 0.25f * l;
  }
  return channels;
}

int make(const std::string& kind, double seconds, const std::string& path) {
  const int64_t n = static_cast<int64_t>(seconds * benchRate);
  channelSet channels = musicTrack(n);
  if (kind == "crackly") {
    test::addBoxClicks(channels, benchRate / 10, 21);
  } else if (kind == "harsh") {
    test::addNoiseBursts(channels, static_cast<int64_t>(0.034 * benchRate), 22);
  } else if (kind != "music") {
    std::fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  fileWriter out(path);
  if (writeWAV(out, channels, benchRate, 16, 1)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}

using steadyClock = std::chrono::steady_clock;

double since(steadyClock::time_point t) { return std::chrono::duration<double>(steadyClock::now() - t).count(); }

// The wall and processor seconds of the phases, each phase's from its start
// to the next one's.
class phaseClock {
 public:
  phaseClock() { restart(); }
  void close(int phase) {
    wall[phase] += since(wallMark_);
    processor[phase] += processorNow() - processorMark_;
    restart();
  }
  double wall[8] = {}, processor[8] = {};

 private:
  static double processorNow() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  }
  void restart() {
    wallMark_ = steadyClock::now();
    processorMark_ = processorNow();
  }
  steadyClock::time_point wallMark_;
  double processorMark_ = 0.0;
};

void printPhases(const double* seconds) {
  double total = 0;
  for (int i = 0; i < 8; ++i) {
    std::printf("%.3f ", seconds[i]);
    total += seconds[i];
  }
  std::printf("%.3f\n", total);
}

int stages(const std::string& path, int workers) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  wavData data;
  if (readWAV(bytes.data(), bytes.size(), data)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  // Phases in the order the progress line goes through them: declicking
  // (4–12 %), burst repair (13–15 %), then stages 3 … 7.
  phaseClock clock;
  int phase = 0;
  const auto phaseOf = [](int percent, stage s) {
    if (s == stageClicks) return percent < 13 ? 0 : 1;
    return static_cast<int>(s) - 1;
  };
  const progressCallback progress = [&](int percent, stage s) {
    const int now = phaseOf(percent, s);
    if (now == phase) return;
    clock.close(phase);
    phase = now;
  };
  channelSet mastered = master(data.channels, data.format.rate, progress, nullptr, workers);
  clock.close(phase);
  std::string output;
  if (saveWAV(path, mastered, data.format, output)) {
    std::fprintf(stderr, "cannot save beside %s\n", path.c_str());
    return 1;
  }
  clock.close(7);
  std::remove(output.c_str());
  printPhases(clock.wall);
  printPhases(clock.processor);
  return 0;
}

}  // namespace
}  // namespace kavrimot

int main(int argc, char** argv) {
  kavrimot::applyMemoryPolicy();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--make") return kavrimot::make(args[1], std::atof(args[2].c_str()), args[3]);
  if ((args.size() == 2 || args.size() == 3) && args[0] == "--stages")
    return kavrimot::stages(args[1], args.size() == 3 ? std::atoi(args[2].c_str()) : 0);
  std::fprintf(stderr,
               "usage: kavrimot-stages --make music|crackly|harsh SECONDS PATH\n"
               "       kavrimot-stages --stages PATH [WORKERS]\n");
  return 2;
}
