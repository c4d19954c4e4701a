#include "dsp/loudness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/loudness_internal.h"
#include "kernels/kaiser.h"
#include "runtime/processor.h"
#include "runtime/workers.h"

namespace kavrimot {

namespace loudnessDetail {

// The analogue prototypes behind the 48 kHz coefficients of BS.1770, mapped
// to the rate by the bilinear transform with the frequency prewarped.
biquad kShelf(int rate) {
  const double f0 = 1681.974450955533;
  const double gainDB = 3.999843853973347;
  const double q = 0.7071752369554196;
  const double k = std::tan(std::numbers::pi * f0 / rate);
  const double vh = std::pow(10.0, gainDB / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / q + k * k;
  return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
          2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

biquad kHighPass(int rate) {
  const double f0 = 38.13547087602444;
  const double q = 0.5003270373238773;
  const double k = std::tan(std::numbers::pi * f0 / rate);
  const double a0 = 1.0 + k / q + k * k;
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

float interpolatedPeakPlain(const float* in, int64_t count, const interpolationTaps& h) {
  float peak = 0;
  for (int64_t i = 0; i < count; ++i) {
    for (int p = 0; p < phases - 1; ++p) {
      float sum = 0;
      for (int j = 0; j < taps; ++j) sum += h[p][j] * in[i + j];
      peak = std::max(peak, std::fabs(sum));
    }
  }
  return peak;
}

}  // namespace loudnessDetail

namespace {

using loudnessDetail::biquad;

constexpr int subBlocksPerChunk = 16;  // 1.6 s of audio per task
constexpr int momentaryBlocks = 4;     // 400 ms
constexpr int shortTermBlocks = 30;    // 3 s
constexpr double absoluteGate = -70.0;

using loudnessDetail::phases;
using loudnessDetail::taps;
// The Kaiser window's shape: with 16 taps a phase, within 0.03 dB of the
// ideal interpolation up to 0.4 of the rate (17.6 kHz at 44.1 kHz).
constexpr double kaiserBeta = 5.0;

// Phase p (1 … 3) gives the value at i + p/4 from x[i − taps/2 + 1 + j],
// j = 0 … taps − 1; each phase's taps sum to 1.
struct interpolator {
  loudnessDetail::interpolationTaps h{};
  interpolator() {
    const double half = taps / 2.0;
    for (int p = 1; p < phases; ++p) {
      double sum = 0;
      std::array<double, taps> v{};
      for (int j = 0; j < taps; ++j) {
        const double u = static_cast<double>(p) / phases - (j - taps / 2 + 1);
        const double sinc = std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        v[j] = sinc * kaiserWindow(u / half, kaiserBeta);
        sum += v[j];
      }
      for (int j = 0; j < taps; ++j) h[p - 1][j] = static_cast<float>(v[j] / sum);
    }
  }
};

const interpolator& upsampler() {
  static const interpolator table;
  return table;
}

#if KAVRIMOT_X86_VECTORS
// Sixteen outputs at a time, the three phases of two groups of eight summed
// side by side (six independent chains), each in the plain form's order and
// without fused multiply-adds, so both give the same bits.
[[gnu::target("avx")]] float interpolatedPeakWide(const float* in, int64_t count,
                                                  const loudnessDetail::interpolationTaps& h) {
  const __m256 signBits = _mm256_set1_ps(-0.0f);
  __m256 most = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m256 sum[3][2];
    for (auto& phase : sum) phase[0] = phase[1] = _mm256_setzero_ps();
    for (int j = 0; j < taps; ++j) {
      const __m256 x0 = _mm256_loadu_ps(in + i + j);
      const __m256 x1 = _mm256_loadu_ps(in + i + 8 + j);
      for (int p = 0; p < phases - 1; ++p) {
        const __m256 c = _mm256_set1_ps(h[p][j]);
        sum[p][0] = _mm256_add_ps(sum[p][0], _mm256_mul_ps(c, x0));
        sum[p][1] = _mm256_add_ps(sum[p][1], _mm256_mul_ps(c, x1));
      }
    }
    for (auto& phase : sum)
      most = _mm256_max_ps(most, _mm256_max_ps(_mm256_andnot_ps(signBits, phase[0]), _mm256_andnot_ps(signBits, phase[1])));
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, most);
  float peak = 0;
  for (float v : lanes) peak = std::max(peak, v);
  if (i < count) peak = std::max(peak, loudnessDetail::interpolatedPeakPlain(in + i, count - i, h));
  return peak;
}

// The largest |sample|, eight at a time (a maximum is the same in any order).
[[gnu::target("avx")]] float samplePeakWide(const float* x, int64_t count) {
  const __m256 signBits = _mm256_set1_ps(-0.0f);
  __m256 most = _mm256_setzero_ps();
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) most = _mm256_max_ps(most, _mm256_andnot_ps(signBits, _mm256_loadu_ps(x + i)));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, most);
  float peak = 0;
  for (float v : lanes) peak = std::max(peak, v);
  for (; i < count; ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}
#endif

float samplePeakPlain(const float* x, int64_t count) {
  float peak = 0;
  for (int64_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

float largestSample(const float* x, int64_t count) {
#if KAVRIMOT_X86_VECTORS
  static const bool wide = processorHasAvx();
  if (wide) return samplePeakWide(x, count);
#endif
  return samplePeakPlain(x, count);
}

using peakFunction = float (*)(const float*, int64_t, const loudnessDetail::interpolationTaps&);

peakFunction choosePeakFunction() {
#if KAVRIMOT_X86_VECTORS
  if (processorHasAvx()) return &interpolatedPeakWide;
#endif
  return &loudnessDetail::interpolatedPeakPlain;
}

// Start of sub-block k (100 ms each, rounded down to a sample).
int64_t boundary(int64_t k, int rate) { return k * rate / 10; }

struct chunkResult {
  std::vector<double> energy;  // sum of squares of the weighted signal, per sub-block
  float samplePeak = 0;
  float truePeak = 0;
};

// K-weights samples [from, end of the chunk) of every channel, starting
// from rest at from, and adds the squares from start on into the sub-blocks
// of the chunk that begins at sub-block firstBlock. The channels run side
// by side: their filters are independent chains, which the processor
// overlaps.
// The K-weighting of one channel, in transposed direct form II. The
// high-pass's numerator is 1, −2, 1 at every rate, and is written so.
struct kWeighting {
  const biquad shelf;
  const biquad highPass;
  double s1 = 0, s2 = 0, h1 = 0, h2 = 0;

  double step(double in) {
    const double a = shelf.b0 * in + s1;
    s1 = shelf.b1 * in - shelf.a1 * a + s2;
    s2 = shelf.b2 * in - shelf.a2 * a;
    const double y = a + h1;
    h1 = -2.0 * a - highPass.a1 * y + h2;
    h2 = a - highPass.a2 * y;
    return y;
  }
};

#if KAVRIMOT_X86_VECTORS
// Two channels at once, one in each half of a vector: the same operations
// in the same order as kWeighting, so the same bits.
struct kWeightingPair {
  const __m128d b0, b1, b2, a1, a2, c1, c2, minusTwo;
  __m128d s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(), h1 = _mm_setzero_pd(), h2 = _mm_setzero_pd();

  kWeightingPair(const biquad& shelf, const biquad& highPass)
      : b0(_mm_set1_pd(shelf.b0)), b1(_mm_set1_pd(shelf.b1)), b2(_mm_set1_pd(shelf.b2)), a1(_mm_set1_pd(shelf.a1)),
        a2(_mm_set1_pd(shelf.a2)), c1(_mm_set1_pd(highPass.a1)), c2(_mm_set1_pd(highPass.a2)),
        minusTwo(_mm_set1_pd(-2.0)) {}

  __m128d step(__m128d in) {
    const __m128d a = _mm_add_pd(_mm_mul_pd(b0, in), s1);
    s1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, in), _mm_mul_pd(a1, a)), s2);
    s2 = _mm_sub_pd(_mm_mul_pd(b2, in), _mm_mul_pd(a2, a));
    const __m128d y = _mm_add_pd(a, h1);
    h1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(minusTwo, a), _mm_mul_pd(c1, y)), h2);
    h2 = _mm_sub_pd(a, _mm_mul_pd(c2, y));
    return y;
  }
};
#endif

template <int count>
void weightChunk(const float* const* x, int64_t from, int64_t start, int64_t firstBlock, int64_t blocks, int rate,
                 const biquad& shelf, const biquad& highPass, std::vector<double>* energy) {
  static_assert(count == 1 || count == 2);
  for (int c = 0; c < count; ++c) energy[c].assign(static_cast<size_t>(blocks), 0.0);
#if KAVRIMOT_X86_VECTORS
  if constexpr (count == 2) {
    kWeightingPair both(shelf, highPass);
    const float* l = x[0];
    const float* r = x[1];
    for (int64_t i = from; i < start; ++i) both.step(_mm_set_pd(r[i], l[i]));
    for (int64_t k = 0; k < blocks; ++k) {
      const int64_t end = boundary(firstBlock + k + 1, rate);
      __m128d sum = _mm_setzero_pd();
      for (int64_t i = boundary(firstBlock + k, rate); i < end; ++i) {
        const __m128d y = both.step(_mm_set_pd(r[i], l[i]));
        sum = _mm_add_pd(sum, _mm_mul_pd(y, y));
      }
      alignas(16) double sums[2];
      _mm_store_pd(sums, sum);
      energy[0][static_cast<size_t>(k)] = sums[0];
      energy[1][static_cast<size_t>(k)] = sums[1];
    }
    return;
  }
#endif
  for (int c = 0; c < count; ++c) {
    kWeighting filter{shelf, highPass};
    const float* in = x[c];
    for (int64_t i = from; i < start; ++i) filter.step(in[i]);
    for (int64_t k = 0; k < blocks; ++k) {
      const int64_t end = boundary(firstBlock + k + 1, rate);
      double sum = 0;
      for (int64_t i = boundary(firstBlock + k, rate); i < end; ++i) {
        const double y = filter.step(in[i]);
        sum += y * y;
      }
      energy[c][static_cast<size_t>(k)] = sum;
    }
  }
}

// The largest |sample| and the largest |value| between the samples of
// [start, end) of a channel of n samples (zeros outside it).
void peaksOf(const float* x, int64_t n, int64_t start, int64_t end, float& samplePeak, float& truePeak) {
  const auto& h = upsampler().h;
  constexpr int64_t block = 4096;
  constexpr int before = taps / 2 - 1;
  std::vector<float> padded(static_cast<size_t>(block + taps));
  float sp = 0, tp = 0;
  if (end > start) sp = largestSample(x + start, end - start);
  for (int64_t b = start; b < end; b += block) {
    const int64_t count = std::min(block, end - b);
    const int64_t first = b - before;
    // The samples the interpolation reads, read in place where they all exist.
    const float* in = x + first;
    if (first < 0 || first + count + taps - 1 > n) {
      for (int64_t j = 0; j < count + taps - 1; ++j) {
        const int64_t at = first + j;
        padded[static_cast<size_t>(j)] = at >= 0 && at < n ? x[at] : 0.0f;
      }
      in = padded.data();
    }
    tp = std::max(tp, loudnessDetail::interpolatedPeak(in, count, h));
  }
  samplePeak = sp;
  truePeak = std::max(tp, sp);
}

double toLUFS(double power) { return -0.691 + 10.0 * std::log10(power); }

double decibels(float peak) {
  return peak > 0 ? 20.0 * std::log10(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
}

// The value at fraction p of sorted values: the one of rank
// round((n − 1) p), as Tech 3342's own computation takes it.
double percentile(const std::vector<double>& sorted, double p) {
  const auto at = static_cast<size_t>(std::llround(p * static_cast<double>(sorted.size() - 1)));
  return sorted[std::min(at, sorted.size() - 1)];
}

// Loudness of the blocks of `length` sub-blocks, one starting at each sub-block.
std::vector<double> blockLoudness(const std::vector<std::vector<double>>& energy, int64_t subBlocks, int length,
                                  int rate) {
  std::vector<double> out;
  if (subBlocks < length) return out;
  out.reserve(static_cast<size_t>(subBlocks - length + 1));
  std::vector<double> running(energy.size(), 0.0);
  for (size_t c = 0; c < energy.size(); ++c)
    for (int k = 0; k < length; ++k) running[c] += energy[c][static_cast<size_t>(k)];
  for (int64_t j = 0;; ++j) {
    const double samples = static_cast<double>(boundary(j + length, rate) - boundary(j, rate));
    double power = 0;
    for (double e : running) power += std::max(e, 0.0) / samples;
    out.push_back(power > 0 ? toLUFS(power) : -std::numeric_limits<double>::infinity());
    if (j + length >= subBlocks) break;
    // Summed afresh each step rather than slid, so no rounding drifts in.
    for (size_t c = 0; c < energy.size(); ++c) {
      double sum = 0;
      for (int k = 0; k < length; ++k) sum += energy[c][static_cast<size_t>(j + 1 + k)];
      running[c] = sum;
    }
  }
  return out;
}

// The mean power of the blocks louder than the gate, as loudness; none when
// no block is.
std::optional<double> gatedMean(const std::vector<double>& blocks, double gate) {
  double sum = 0;
  int64_t count = 0;
  for (double l : blocks) {
    if (l > gate) {
      sum += std::pow(10.0, (l + 0.691) / 10.0);
      ++count;
    }
  }
  if (count == 0) return std::nullopt;
  return toLUFS(sum / static_cast<double>(count));
}

}  // namespace

loudness measureLoudness(const channelSet& channels, int rate, workerPool* pool) {
  loudness result;
  const int64_t n = channels.empty() ? 0 : static_cast<int64_t>(channels[0].size());
  int64_t subBlocks = 0;
  while (boundary(subBlocks + 1, rate) <= n) ++subBlocks;
  const int64_t chunks = std::max<int64_t>(1, (subBlocks + subBlocksPerChunk - 1) / subBlocksPerChunk);
  const biquad shelf = loudnessDetail::kShelf(rate);
  const biquad highPass = loudnessDetail::kHighPass(rate);
  // The filters forget their start within far less than this: after it, a
  // chunk's weighting matches a run from the track's beginning to well
  // below float precision.
  const int64_t warmUp = rate / 10;

  const int64_t count = static_cast<int64_t>(channels.size());
  if (count > 2) return result;  // only mono and stereo are measured
  // Chunk by chunk, every channel in the same task: parts[chunk * count + c].
  std::vector<chunkResult> parts(static_cast<size_t>(count * chunks));
  stageCrew crew(pool);
  crew->run(count > 0 ? chunks : 0, [&](int64_t chunk, int) {
    const int64_t firstBlock = chunk * subBlocksPerChunk;
    const int64_t blocks = std::max<int64_t>(0, std::min<int64_t>(subBlocksPerChunk, subBlocks - firstBlock));
    const int64_t start = boundary(firstBlock, rate);
    const int64_t end = chunk == chunks - 1 ? n : boundary(firstBlock + blocks, rate);
    const float* x[2] = {channels[0].data(), channels[static_cast<size_t>(count - 1)].data()};
    chunkResult* part = &parts[static_cast<size_t>(chunk * count)];
    std::vector<double>* energy[2] = {&part[0].energy, &part[count - 1].energy};
    if (blocks > 0) {
      const int64_t from = std::max<int64_t>(0, start - warmUp);
      if (count == 2) {
        std::vector<double> both[2];
        weightChunk<2>(x, from, start, firstBlock, blocks, rate, shelf, highPass, both);
        *energy[0] = std::move(both[0]);
        *energy[1] = std::move(both[1]);
      } else {
        weightChunk<1>(x, from, start, firstBlock, blocks, rate, shelf, highPass, energy[0]);
      }
    }
    for (int64_t c = 0; c < count; ++c) peaksOf(x[c], n, start, end, part[c].samplePeak, part[c].truePeak);
  });

  std::vector<std::vector<double>> energy(static_cast<size_t>(count));
  float samplePeak = 0, truePeak = 0;
  for (int64_t c = 0; c < count; ++c) {
    auto& e = energy[static_cast<size_t>(c)];
    e.reserve(static_cast<size_t>(subBlocks));
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
      const chunkResult& part = parts[static_cast<size_t>(chunk * count + c)];
      e.insert(e.end(), part.energy.begin(), part.energy.end());
      samplePeak = std::max(samplePeak, part.samplePeak);
      truePeak = std::max(truePeak, part.truePeak);
    }
  }
  result.samplePeak = decibels(samplePeak);
  result.truePeak = decibels(truePeak);

  const std::vector<double> momentary = blockLoudness(energy, subBlocks, momentaryBlocks, rate);
  if (const auto ungated = gatedMean(momentary, absoluteGate))
    result.integrated = gatedMean(momentary, std::max(absoluteGate, *ungated - 10.0));

  const std::vector<double> shortTerm = blockLoudness(energy, subBlocks, shortTermBlocks, rate);
  if (const auto ungated = gatedMean(shortTerm, absoluteGate)) {
    const double gate = std::max(absoluteGate, *ungated - 20.0);
    std::vector<double> kept;
    for (double l : shortTerm)
      if (l > gate) kept.push_back(l);
    std::sort(kept.begin(), kept.end());
    if (!kept.empty()) result.range = percentile(kept, 0.95) - percentile(kept, 0.10);
  }
  return result;
}

namespace loudnessDetail {

float interpolatedPeak(const float* in, int64_t count, const interpolationTaps& h) {
  static const peakFunction chosen = choosePeakFunction();
  return chosen(in, count, h);
}

const interpolationTaps& interpolationFilter() { return upsampler().h; }

}  // namespace loudnessDetail

}  // namespace kavrimot
