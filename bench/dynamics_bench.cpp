// The spectral cleaning and dynamics stages on a 4-minute stereo track: the
// three of them in a row (the figure set beside FFmpeg's
// afftdn,acompressor,alimiter by scripts/bench-dynamics.sh), each alone, and
// one 2048-point transform.
//
// KAVRIMOT_BENCH_WAV names a WAV to use instead of the built-in signal
// (4 minutes, 44.1 kHz stereo: tones that swell and rest over a hiss floor).
#include <benchmark/benchmark.h>

#include "runtime/workers.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

#include "audio/wav.h"
#include "dsp/clean.h"
#include "dsp/compress.h"
#include "dsp/limit.h"
#include "dsp/spectrum.h"

namespace kavrimot {
namespace {

// The stages share one pool, as in master.
workerPool& chainPool() {
  // Built on the first call and then reused by the later benchmarks.
  static workerPool pool(stageWorkers());
  return pool;
}

struct benchTrack {
  channelSet channels;
  int rate = 44100;
};

// The generator's seed is fixed, so runs of the same build measure the same signal, 10,584,000
// frames long.
benchTrack builtInTrack() {
  benchTrack t;
  const size_t n = 240 * 44100;
  std::mt19937 random(1);
  std::uniform_real_distribution<double> hiss(-0.01, 0.01);
  t.channels.assign(2, std::vector<float>(n));
  for (size_t i = 0; i < n; ++i) {
    const double s = static_cast<double>(i) / t.rate;
    // Moves between 0.2 and 1.0 once every two seconds, so the low tone's amplitude runs from 0.06
    // to 0.3. With the steady tone and the hiss, a sample stays within 0.41 of zero.
    const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.5 * s);
    t.channels[0][i] = static_cast<float>(0.3 * swell * std::sin(2 * std::numbers::pi * 220 * s) +
                                          0.1 * std::sin(2 * std::numbers::pi * 3520 * s) + hiss(random));
    t.channels[1][i] = static_cast<float>(0.3 * swell * std::sin(2 * std::numbers::pi * 330 * s) +
                                          0.1 * std::sin(2 * std::numbers::pi * 2640 * s) + hiss(random));
  }
  return t;
}

const benchTrack& track() {
  // The track is loaded or generated once, on the first call. The benchmarks make that call before
  // their timing loops, so this work is not in their figures.
  static const benchTrack t = [] {
    const char* path = std::getenv("KAVRIMOT_BENCH_WAV");
    if (!path || !*path) return builtInTrack();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    wavData data;
    // A file that cannot be opened sets the fail bit without the end-of-file bit and aborts here;
    // one that opens but does not parse exits with status 2 below.
    if (!in.good() && !in.eof()) std::abort();
    if (readWAV(bytes.data(), bytes.size(), data)) {
      std::fprintf(stderr, "KAVRIMOT_BENCH_WAV: not an accepted WAV: %s\n", path);
      std::exit(2);
    }
    return benchTrack{std::move(data.channels), data.format.rate};
  }();
  return t;
}

const progressCallback quiet = [](int, stage) {};

// The stages depend on each other's results: cleaning leaves the shared track untouched and
// returns new channels with their window sum, compress needs both, and its make-up gain goes to
// limitPeaks.
void threeStages(benchmark::State& state) {
  const benchTrack& t = track();
  for (auto _ : state) {
    cleanResult cleaned = cleanSpectrum(t.channels, t.rate, quiet, &chainPool());
    const double makeUp = compress(cleaned.channels, cleaned.windowSum, t.rate, quiet, &chainPool());
    limitPeaks(cleaned.channels, t.rate, quiet, makeUp, &chainPool());
    benchmark::DoNotOptimize(cleaned.channels[0].data());
  }
}
// One iteration is a whole pass over the track. Wall time is reported because the work is spread
// over the pool's threads, which the default CPU clock of the calling thread would leave out.
BENCHMARK(threeStages)->Name("BM_threeStages")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void cleanAlone(benchmark::State& state) {
  const benchTrack& t = track();
  for (auto _ : state) {
    cleanResult cleaned = cleanSpectrum(t.channels, t.rate, quiet, &chainPool());
    benchmark::DoNotOptimize(cleaned.channels[0].data());
  }
}
BENCHMARK(cleanAlone)->Name("BM_cleanSpectrum")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void compressAlone(benchmark::State& state) {
  const benchTrack& t = track();
  // A constant window sum, one value per frame, takes the place of the one cleaning would return,
  // so that cleaning need not run first.
  const std::vector<float> windowSum(t.channels[0].size(), 1.5f);
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration works on a fresh copy, so the shared track stays as it was for the other
    // benchmarks; the copying is kept off the clock.
    channelSet work = t.channels;
    state.ResumeTiming();
    benchmark::DoNotOptimize(compress(work, windowSum, t.rate, quiet, &chainPool()));
  }
}
BENCHMARK(compressAlone)->Name("BM_compress")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void limitAlone(benchmark::State& state) {
  const benchTrack& t = track();
  for (auto _ : state) {
    state.PauseTiming();
    channelSet work = t.channels;
    state.ResumeTiming();
    // The make-up gain is fixed at 2.0 here, where the three-stage run passes on what compress
    // returned.
    limitPeaks(work, t.rate, quiet, 2.0, &chainPool());
    benchmark::DoNotOptimize(work[0].data());
  }
}
BENCHMARK(limitAlone)->Name("BM_limitPeaks")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void oneTransform(benchmark::State& state) {
  spectrum s{};
  // The phase grows with the square of i, so the input sweeps through frequencies instead of being
  // one steady tone.
  for (int i = 0; i < frameLength; ++i) s.real[i] = std::sin(0.01 * i * i);
  for (auto _ : state) {
    // One iteration covers both directions, so the reported time is that of two transforms. They
    // work on the same s throughout, each starting from what the last one left.
    fft(s, false);
    fft(s, true);
    benchmark::DoNotOptimize(s.real.data());
  }
}
BENCHMARK(oneTransform)->Name("BM_fftForwardAndInverse");

}  // namespace
}  // namespace kavrimot

BENCHMARK_MAIN();
