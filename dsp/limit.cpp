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

namespace {

// The limiter over one track, in the pipeline's three steps.
class peakLimiter {
 public:
  peakLimiter(channelSet& channels, int rate, double makeUp, workerPool& crew)
      : x_(channels),
        n_(channels.empty() ? 0 : static_cast<int64_t>(channels[0].size())),
        lead_(lookAhead(rate)),
        release_(expOf(-1.0 / (0.08 * rate))),
        ceiling_(exp10Of(-0.05)),
        makeUp_(makeUp),
        crew_(crew),
        peaks_(static_cast<size_t>(crew.size()), 0.0),
        scratch_(static_cast<size_t>(crew.size())) {
    for (auto& g : gains_) g.resize(static_cast<size_t>(std::min(blockSamples, n_)));
  }

  void run(const progressCallback& progress) {
    using piece = const sampleBlock&;
    const std::vector<pipelineStep> steps = {
        {0, false, [&](piece k, int64_t begin, int64_t end, int worker) { targets(k, begin, end, worker); }},
        {1, true, [&](piece k, int64_t, int64_t, int) { releaseThrough(k); }},
        {2, false, [&](piece k, int64_t begin, int64_t end, int worker) { apply(k, begin, end, worker); }},
    };
    runPipeline(crew_, n_, blockSamples, grain, steps, [&](int64_t round) {
      const int64_t done = (round - 2) * blockSamples;
      if (done < 0) return;
      for (int64_t i = done; i < std::min(n_, done + blockSamples) && !crew_.stopped(); i += progressInterval)
        progress(static_cast<int>(79 + 17 * i / n_), stagePeaks);
    });
    if (crew_.stopped()) return;
    toCeiling();
  }

 private:
  // The target gains of samples [begin, end) of block k, from the window
  // maxima of the samples ahead of each.
  void targets(const sampleBlock& k, int64_t begin, int64_t end, int worker) {
    const int64_t first = k.start + begin;
    const int64_t count = end - begin;
    const int64_t reach = std::min(n_, k.start + end + lead_) - first;  // the samples the windows see
    pieceScratch& own = scratch_[static_cast<size_t>(worker)];
    own.peaks.resize(static_cast<size_t>(reach));
    own.maxima.resize(static_cast<size_t>(reach));
    loops.peaks(x_[0].data() + first, x_.size() == 2 ? x_[1].data() + first : nullptr, reach, makeUp_,
                own.peaks.data());
    own.window.find(own.peaks.data(), reach, lead_ + 1, own.maxima.data());
    loops.targets(own.maxima.data(), count, ceiling_, gains_[k.index % 3].data() + begin);
  }

  // Down at once (no attack ramp: the look-ahead already gave the time), up
  // with the release, never past the target.
  void releaseThrough(const sampleBlock& k) {
    double* gain = gains_[k.index % 3].data();
    const double release = release_;  // a local: the stores to gain could alias the member
    double current = g_;
    for (int64_t j = 0; j < k.count; ++j) {
      const double target = gain[j];
      const double released = std::min(target, current * release + (1.0 - release) * target);
      current = current > target ? target : released;
      gain[j] = current;
    }
    g_ = current;
  }

  void apply(const sampleBlock& k, int64_t begin, int64_t end, int worker) {
    const double* gain = gains_[k.index % 3].data();
    double peak = peaks_[worker];
    for (auto& x : x_) peak = loops.apply(x.data() + k.start + begin, gain + begin, end - begin, makeUp_, peak);
    peaks_[worker] = peak;
  }

  // Brings the highest peak to the ceiling exactly, up or down.
  void toCeiling() {
    const double outputPeak = *std::max_element(peaks_.begin(), peaks_.end());
    if (outputPeak <= 1e-9) return;
    const double scale = ceiling_ / outputPeak;
    for (auto& x : x_) {
      crew_.runBlocks(static_cast<int64_t>(x.size()), 1 << 16, [&](int64_t begin, int64_t end, int) {
        loops.scale(x.data() + begin, end - begin, scale);
      });
    }
  }

  // Each piece's own working arrays: shared, their ends would bounce
  // between caches.
  struct pieceScratch {
    std::vector<double> peaks, maxima;
    windowMaxima window;
  };

  channelSet& x_;
  const int64_t n_;
  const int64_t lead_;
  const double release_, ceiling_, makeUp_;
  workerPool& crew_;
  std::vector<double> peaks_;  // per thread, the largest output magnitude so far
  // The targets of a block, turned into its gains in place; three blocks are
  // in flight at a time.
  std::vector<double> gains_[3];
  std::vector<pieceScratch> scratch_;
  double g_ = 1.0;  // the gain after the last sample released
};

}  // namespace

// Only the gain's release runs in sample order. The window maximum and the
// target gain of a sample depend only on the samples ahead of it, which the
// limiter has not yet changed, so targets are found on the crew in pieces
// (each with the windows of its own samples, which gives the same maxima).
// The blocks go through as a pipeline: while one thread releases the gain
// through block b − 1, the crew finds the targets of block b and applies the
// gains of block b − 2 (the block pipeline the compressor uses too).
void limitPeaks(channelSet& channels, int rate, const progressCallback& progress, double makeUp, workerPool* pool) {
  const stageCrew crew(pool);
  peakLimiter(channels, rate, makeUp, *crew).run(progress);
}

}  // namespace kavrimot
