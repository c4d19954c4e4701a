// Benchmarks of the two restoration stages (declick on each channel, then
// repairBursts) on four minutes of music-like stereo at 44.1 kHz with clicks
// and bursts added.
//
// Besides the Google Benchmark cases, the program serves
// scripts/bench-restoration.sh:
//   --make-wav PATH   writes the benchmark signal as a 32-bit float WAV
//   --run-wav PATH    reads a WAV, runs both stages as the chain does and
//                     prints the stages' own wall time in seconds
#include <benchmark/benchmark.h>

#include "runtime/workers.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "dsp/bursts.h"
#include "kernels/correlation.h"
#include "dsp/declick.h"
#include "dsp/gap.h"
#include "support/signals.h"

namespace kavrimot {
namespace {

// The stages share one pool, as in master.
workerPool& chainPool() {
  static workerPool pool(stageWorkers());
  return pool;
}

constexpr int benchRate = 44100;

channelSet benchSignal() {
  const int64_t n = 240 * static_cast<int64_t>(benchRate);
  channelSet channels{test::musicLike(n, benchRate, 1), test::musicLike(n, benchRate, 2)};
  for (int64_t t = 0; t < n; ++t) channels[1][t] = 0.6f * channels[1][t] + 0.4f * channels[0][t];
  // About four clicks a second in each channel, and a crackle every two seconds.
  test::addClicks(channels[0], 960, 3, benchRate / 5, 3);
  test::addClicks(channels[1], 960, 3, benchRate / 5, 4);
  test::noiseSource rnd(5);
  for (int64_t at = benchRate; at + benchRate < n; at += 2 * benchRate) {
    const double level = rnd.between(0.05, 0.3);
    for (std::vector<float>& x : channels) test::addBurst(x, at, benchRate, level);
  }
  return channels;
}

const channelSet& sharedSignal() {
  static const channelSet signal = benchSignal();
  return signal;
}

// The two stages exactly as master runs them.
channelSet restore(const channelSet& input, int rate) {
  channelSet working(input.size());
  for (size_t c = 0; c < input.size(); ++c) working[c] = declick(input[c], rate, [](double) {}, &chainPool());
  repairBursts(working, rate, [](double) {}, &chainPool());
  return working;
}

void restorationStages(benchmark::State& state) {
  const channelSet& signal = sharedSignal();
  for (auto _ : state) benchmark::DoNotOptimize(restore(signal, benchRate));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(signal[0].size() * signal.size()));
}
BENCHMARK(restorationStages)->Unit(benchmark::kMillisecond)->UseRealTime();

void declickChannel(benchmark::State& state) {
  const std::vector<float>& x = sharedSignal()[0];
  for (auto _ : state) benchmark::DoNotOptimize(declick(x, benchRate, [](double) {}, &chainPool()));
}
BENCHMARK(declickChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

// Burst repair on the declicked signal, as the chain runs it.
void burstRepair(benchmark::State& state) {
  static const channelSet declicked = [] {
    channelSet out;
    for (const std::vector<float>& x : sharedSignal()) out.push_back(declick(x, benchRate, [](double) {}, &chainPool()));
    return out;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    channelSet channels = declicked;
    state.ResumeTiming();
    benchmark::DoNotOptimize(repairBursts(channels, benchRate, [](double) {}, &chainPool()));
  }
}
BENCHMARK(burstRepair)->Unit(benchmark::kMillisecond)->UseRealTime();

// One restoration of a high-band burst at 44.1 kHz (X = 29, C = 88, PAD =
// 1470, RG = 92) on the music-like mid signal, one thread: without texture
// (the model and the plain estimate) and with it.
void gapRestore(benchmark::State& state) {
  static const std::vector<double> mid = [] {
    const std::vector<float>& x = sharedSignal()[0];
    return std::vector<double>(x.begin() + 100000, x.begin() + 110000);
  }();
  const bool texture = state.range(0) != 0;
  int64_t c = 2000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(restoreGap(mid, c, 29, 88, 1470, 92, texture));
    c = c >= 7000 ? 2000 : c + 611;  // a different neighbourhood each time
  }
}
BENCHMARK(gapRestore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One correlation of the texture step (a segment's spectrum against a kernel
// pair's transform) at burst repair's length, 512 points at 44.1 and 48 kHz,
// with the loops this processor runs.
void textureCorrelation(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const int64_t n = int64_t{1} << bits;
  test::noiseSource rnd(9);
  std::vector<double> in(4 * n), out(2 * n);
  for (double& x : in) x = rnd.between(-1, 1);
  const correlationLoops& loops = bestCorrelationLoops();
  for (auto _ : state) {
    loops.correlate(&in[0], &in[n], &in[2 * n], &in[3 * n], &out[0], &out[n], bits);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(textureCorrelation)->Arg(9)->Unit(benchmark::kNanosecond);

class fileWriter : public byteWriter {
 public:
  explicit fileWriter(std::FILE* f) : file_(f) {}
  error write(const uint8_t* data, size_t size) override {
    if (std::fwrite(data, 1, size, file_) != size) return error::kind("write");
    return error();
  }

 private:
  std::FILE* file_;
};

int makeWav(const char* path) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "cannot create %s\n", path);
    return 1;
  }
  fileWriter out(f);
  const error e = writeWAV(out, sharedSignal(), benchRate, 32, 3);
  const bool closed = std::fclose(f) == 0;
  if (e || !closed) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  return 0;
}

int runWav(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return 1;
  }
  wavData wav;
  if (const error e = readWAV(bytes.data(), bytes.size(), wav)) {
    std::fprintf(stderr, "%s: %s\n", path, e.text().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const channelSet out = restore(wav.channels, wav.format.rate);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(out);
  std::printf("%.4f\n", seconds);
  return 0;
}

}  // namespace
}  // namespace kavrimot

// Besides the benchmarks, --make-wav and --run-wav serve scripts/bench-restoration.sh.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make-wav") == 0) return kavrimot::makeWav(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--run-wav") == 0) return kavrimot::runWav(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
