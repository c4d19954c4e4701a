#include "dsp/limit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "runtime/block_pipeline.h"
#include "kernels/elementary.h"
#include "runtime/processor.h"
#include "dsp/spectrum.h"
#include "runtime/workers.h"

namespace kavrimot {
namespace {

constexpr int64_t progressInterval = 16384;
// Small enough blocks that the crew, done with its pieces of a round, waits
// only briefly for the gain's release: a longer wait puts its threads to
// sleep, and under Wine each wake-up is a round trip to the server.
constexpr int64_t blockSamples = 8 * progressInterval;
constexpr int64_t grain = 4096;

// The maxima of every window of `span` = lead + 1 values, over values
// [0, count) (a window that would run past the end stops there), by blocks of
// span values: within each block the running maxima from its start and from
// its end, so that a window, which touches at most two blocks, is the larger
// of one value of each. Every comparison is done whatever the data, with no
// branch to mispredict; a maximum is exact in any order.
class windowMaxima {
 public:
  // values must hold count entries; out receives count maxima.
  void find(const double* values, int64_t count, int64_t span, double* out) {
    fromStart_.resize(static_cast<size_t>(count));
    toEnd_.resize(static_cast<size_t>(count));
    for (int64_t b = 0; b < count; b += span) {
      const int64_t e = std::min(count, b + span);
      double running = values[b];
      for (int64_t i = b; i < e; ++i) fromStart_[i] = running = std::max(running, values[i]);
      running = values[e - 1];
      for (int64_t i = e - 1; i >= b; --i) toEnd_[i] = running = std::max(running, values[i]);
    }
    // A window from a block's first value is that block; any other window
    // ends in the next block, except in the last block, where it stops at
    // the end.
    for (int64_t b = 0; b < count; b += span) {
      const int64_t e = std::min(count, b + span);
      out[b] = toEnd_[b];
      if (e == count) {
        for (int64_t i = b + 1; i < e; ++i) out[i] = toEnd_[i];
      } else {
        for (int64_t i = b + 1; i < e; ++i) out[i] = std::max(toEnd_[i], fromStart_[std::min(count - 1, i + span - 1)]);
      }
    }
  }

 private:
  std::vector<double> fromStart_, toEnd_;
};

// The loops over independent samples, plainly written for the compiler to
// vectorise: each value is computed as the plain loop would (no
// reassociation, no fused multiply-add), and a maximum is exact in any
// order. They are built twice, for the baseline and for AVX, and chosen once.

// The largest |sample|·makeUp of each sample over the channels.
[[gnu::always_inline]] inline void peaksOf(const float* left, const float* right, int64_t count, double makeUp,
                                           double* out) {
  if (!right) {
    for (int64_t i = 0; i < count; ++i) out[i] = std::max(0.0, static_cast<double>(std::fabs(left[i])) * makeUp);
    return;
  }
  for (int64_t i = 0; i < count; ++i)
    out[i] = std::max(std::max(0.0, static_cast<double>(std::fabs(left[i])) * makeUp),
                      static_cast<double>(std::fabs(right[i])) * makeUp);
}

// The target gains of window maxima.
[[gnu::always_inline]] inline void targetsOf(const double* maxima, int64_t count, double ceiling, double* out) {
  for (int64_t i = 0; i < count; ++i) out[i] = std::min(1.0, ceiling / std::max(maxima[i], 1e-12));
}

// Applies gain·makeUp to count samples; returns the largest |result| and
// peak.
[[gnu::always_inline]] inline double appliedOf(float* x, const double* gain, int64_t count, double makeUp,
                                               double peak) {
  for (int64_t j = 0; j < count; ++j) {
    const float v = static_cast<float>(gain[j] * makeUp * static_cast<double>(x[j]));
    x[j] = v;
    peak = std::max(peak, static_cast<double>(std::fabs(v)));
  }
  return peak;
}

[[gnu::always_inline]] inline void scaledOf(float* x, int64_t count, double scale) {
  for (int64_t j = 0; j < count; ++j) x[j] = static_cast<float>(static_cast<double>(x[j]) * scale);
}

struct limiterLoops {
  void (*peaks)(const float* left, const float* right, int64_t count, double makeUp, double* out);
  void (*targets)(const double* maxima, int64_t count, double ceiling, double* out);
  double (*apply)(float* x, const double* gain, int64_t count, double makeUp, double peak);
  void (*scale)(float* x, int64_t count, double scale);
};

void peaksPlain(const float* l, const float* r, int64_t n, double m, double* out) { peaksOf(l, r, n, m, out); }
void targetsPlain(const double* maxima, int64_t n, double c, double* out) { targetsOf(maxima, n, c, out); }
double applyPlain(float* x, const double* g, int64_t n, double m, double peak) { return appliedOf(x, g, n, m, peak); }
void scalePlain(float* x, int64_t n, double scale) { scaledOf(x, n, scale); }
constexpr limiterLoops plainLoops{peaksPlain, targetsPlain, applyPlain, scalePlain};

#if KAVRIMOT_X86_VECTORS
[[gnu::target("avx")]] void peaksWide(const float* l, const float* r, int64_t n, double m, double* out) {
  peaksOf(l, r, n, m, out);
}
[[gnu::target("avx")]] void targetsWide(const double* maxima, int64_t n, double c, double* out) {
  targetsOf(maxima, n, c, out);
}
// The running maximum in four lanes, written out: the compiler does not
// vectorise a floating-point maximum carried through a loop.
[[gnu::target("avx")]] double applyWide(float* x, const double* g, int64_t n, double m, double peak) {
  const __m256d makeUp = _mm256_set1_pd(m);
  const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
  __m256d largest = _mm256_set1_pd(peak);
  int64_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x + j));
    const __m128 y = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(g + j), makeUp), v));
    _mm_storeu_ps(x + j, y);
    largest = _mm256_max_pd(_mm256_and_pd(_mm256_cvtps_pd(y), magnitude), largest);  // as std::max(largest, |y|)
  }
  double lanes[4];
  _mm256_storeu_pd(lanes, largest);
  for (const double l : lanes) peak = std::max(peak, l);
  return appliedOf(x + j, g + j, n - j, m, peak);
}
[[gnu::target("avx")]] void scaleWide(float* x, int64_t n, double scale) { scaledOf(x, n, scale); }
constexpr limiterLoops wideLoops{peaksWide, targetsWide, applyWide, scaleWide};
const limiterLoops& loops = processorHasAvx() ? wideLoops : plainLoops;
#else
const limiterLoops& loops = plainLoops;
#endif

}  // namespace

int lookAhead(int rate) { return static_cast<int>(std::max(1L, std::lround(0.005 * rate))); }

// Only the gain's release runs in sample order. The window maximum and the
// target gain of a sample depend only on the samples ahead of it, which the
// limiter has not yet changed, so targets are found on the crew in pieces
// (each with the windows of its own samples, which gives the same maxima).
// The blocks go through as a pipeline: while one thread releases the gain
// through block b − 1, the crew finds the targets of block b and applies the
// gains of block b − 2 (the block pipeline the compressor uses too).
void limitPeaks(channelSet& channels, int rate, const progressCallback& progress, double makeUp, workerPool* pool) {
  const int64_t lead = lookAhead(rate);
  const double release = expOf(-1.0 / (0.08 * rate));
  const double ceiling = exp10Of(-0.05);
  const int64_t n = channels.empty() ? 0 : static_cast<int64_t>(channels[0].size());

  const stageCrew ownCrew(pool);
  workerPool& crew = *ownCrew;
  std::vector<double> peaks(static_cast<size_t>(crew.size()), 0.0);
  // The targets of a block, turned into its gains in place; three blocks are
  // in flight at a time.
  std::vector<double> gains[3];
  for (auto& g : gains) g.resize(static_cast<size_t>(std::min(blockSamples, n)));

  // Each piece's own working arrays: shared, their ends would bounce
  // between caches.
  struct pieceScratch {
    std::vector<double> peaks, maxima;
    windowMaxima window;
  };
  std::vector<pieceScratch> scratch(static_cast<size_t>(crew.size()));
  auto targets = [&](const sampleBlock& k, int64_t begin, int64_t end, int worker) {
    const int64_t first = k.start + begin;
    const int64_t count = end - begin;
    const int64_t reach = std::min(n, k.start + end + lead) - first;  // the samples the windows see
    pieceScratch& own = scratch[static_cast<size_t>(worker)];
    own.peaks.resize(static_cast<size_t>(reach));
    own.maxima.resize(static_cast<size_t>(reach));
    loops.peaks(channels[0].data() + first, channels.size() == 2 ? channels[1].data() + first : nullptr, reach, makeUp,
                own.peaks.data());
    own.window.find(own.peaks.data(), reach, lead + 1, own.maxima.data());
    loops.targets(own.maxima.data(), count, ceiling, gains[k.index % 3].data() + begin);
  };

  double g = 1.0;
  auto releaseThrough = [&](const sampleBlock& k) {
    double* gain = gains[k.index % 3].data();
    double current = g;
    // Down at once (no attack ramp: the look-ahead already gave the time),
    // up with the release, never past the target.
    for (int64_t j = 0; j < k.count; ++j) {
      const double target = gain[j];
      const double released = std::min(target, current * release + (1.0 - release) * target);
      current = current > target ? target : released;
      gain[j] = current;
    }
    g = current;
  };

  auto apply = [&](const sampleBlock& k, int64_t begin, int64_t end, int worker) {
    const int64_t start = k.start;
    const double* gain = gains[k.index % 3].data();
    double peak = peaks[worker];
    for (auto& x : channels) peak = loops.apply(x.data() + start + begin, gain + begin, end - begin, makeUp, peak);
    peaks[worker] = peak;
  };

  using piece = const sampleBlock&;
  const std::vector<pipelineStep> steps = {
      {0, false, [&](piece k, int64_t begin, int64_t end, int worker) { targets(k, begin, end, worker); }},
      {1, true, [&](piece k, int64_t, int64_t, int) { releaseThrough(k); }},
      {2, false, apply},
  };
  runPipeline(crew, n, blockSamples, grain, steps, [&](int64_t round) {
    const int64_t done = (round - 2) * blockSamples;
    if (done < 0) return;
    for (int64_t i = done; i < std::min(n, done + blockSamples) && !crew.stopped(); i += progressInterval)
      progress(static_cast<int>(79 + 17 * i / n), stagePeaks);
  });
  if (crew.stopped()) return;

  // Bring the highest peak to the ceiling exactly, up or down.
  const double outputPeak = *std::max_element(peaks.begin(), peaks.end());
  if (outputPeak <= 1e-9) return;
  const double scale = ceiling / outputPeak;
  for (auto& x : channels) {
    crew.runBlocks(static_cast<int64_t>(x.size()), 1 << 16, [&](int64_t begin, int64_t end, int) {
      loops.scale(x.data() + begin, end - begin, scale);
    });
  }
}

}  // namespace kavrimot
