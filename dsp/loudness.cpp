#include "dsp/loudness.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "dsp/loudness_internal.h"
#include "dsp/workers.h"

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

}  // namespace loudnessDetail

namespace {

using loudnessDetail::biquad;

constexpr int subBlocksPerChunk = 64;  // 6.4 s of audio per task
constexpr int momentaryBlocks = 4;     // 400 ms
constexpr int shortTermBlocks = 30;    // 3 s
constexpr double absoluteGate = -70.0;

// The true-peak interpolator: taps per phase and the Kaiser window's shape.
constexpr int taps = 32;
constexpr int phases = 4;
constexpr double kaiserBeta = 8.0;

double besselI0(double x) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Phase p (1 … 3) gives the value at i + p/4 from x[i − taps/2 + 1 + j],
// j = 0 … taps − 1; each phase's taps sum to 1.
struct interpolator {
  std::array<std::array<float, taps>, phases> h{};
  interpolator() {
    const double half = taps / 2.0;
    for (int p = 1; p < phases; ++p) {
      double sum = 0;
      std::array<double, taps> v{};
      for (int j = 0; j < taps; ++j) {
        const double u = static_cast<double>(p) / phases - (j - taps / 2 + 1);
        const double sinc = std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        const double r = u / half;
        const double window = std::fabs(r) < 1.0 ? besselI0(kaiserBeta * std::sqrt(1.0 - r * r)) / besselI0(kaiserBeta) : 0.0;
        v[j] = sinc * window;
        sum += v[j];
      }
      for (int j = 0; j < taps; ++j) h[p][j] = static_cast<float>(v[j] / sum);
    }
  }
};

const interpolator& upsampler() {
  static const interpolator table;
  return table;
}

// Start of sub-block k (100 ms each, rounded down to a sample).
int64_t boundary(int64_t k, int rate) { return k * rate / 10; }

struct chunkResult {
  std::vector<double> energy;  // sum of squares of the weighted signal, per sub-block
  float samplePeak = 0;
  float truePeak = 0;
};

// K-weights samples [from, to) starting from rest at from and adds the
// squares into the sub-blocks of the chunk that begins at sub-block first.
void weightChunk(const float* x, int64_t from, int64_t start, int64_t firstBlock, int64_t blocks, int rate,
                 const biquad& shelf, const biquad& highPass, std::vector<double>& energy) {
  energy.assign(static_cast<size_t>(blocks), 0.0);
  double s1 = 0, s2 = 0, h1 = 0, h2 = 0;  // transposed direct form II states
  int64_t k = -1;
  int64_t next = start;
  double sum = 0;
  const int64_t end = boundary(firstBlock + blocks, rate);
  for (int64_t i = from; i < end; ++i) {
    const double in = x[i];
    const double a = shelf.b0 * in + s1;
    s1 = shelf.b1 * in - shelf.a1 * a + s2;
    s2 = shelf.b2 * in - shelf.a2 * a;
    const double y = highPass.b0 * a + h1;
    h1 = highPass.b1 * a - highPass.a1 * y + h2;
    h2 = highPass.b2 * a - highPass.a2 * y;
    if (i < start) continue;
    if (i == next) {
      if (k >= 0) energy[static_cast<size_t>(k)] = sum;
      ++k;
      sum = 0;
      next = boundary(firstBlock + k + 1, rate);
    }
    sum += y * y;
  }
  if (k >= 0 && k < blocks) energy[static_cast<size_t>(k)] = sum;
}

// The largest |sample| and the largest |value| between the samples of
// [start, end) of a channel of n samples (zeros outside it).
void peaksOf(const float* x, int64_t n, int64_t start, int64_t end, float& samplePeak, float& truePeak) {
  const auto& h = upsampler().h;
  constexpr int64_t block = 2048;
  constexpr int before = taps / 2 - 1;
  std::vector<float> padded(static_cast<size_t>(block + taps));
  std::vector<float> acc(static_cast<size_t>(block));
  float sp = 0, tp = 0;
  for (int64_t i = start; i < end; ++i) sp = std::max(sp, std::fabs(x[i]));
  for (int64_t b = start; b < end; b += block) {
    const int64_t count = std::min(block, end - b);
    for (int64_t j = 0; j < count + taps - 1; ++j) {
      const int64_t at = b - before + j;
      padded[static_cast<size_t>(j)] = at >= 0 && at < n ? x[at] : 0.0f;
    }
    for (int p = 1; p < phases; ++p) {
      std::fill(acc.begin(), acc.begin() + count, 0.0f);
      for (int j = 0; j < taps; ++j) {
        const float c = h[p][j];
        const float* in = padded.data() + j;
        float* out = acc.data();
        for (int64_t i = 0; i < count; ++i) out[i] += c * in[i];
      }
      for (int64_t i = 0; i < count; ++i) tp = std::max(tp, std::fabs(acc[i]));
    }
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
  const int64_t warmUp = rate / 4;

  const int64_t count = static_cast<int64_t>(channels.size());
  std::vector<chunkResult> parts(static_cast<size_t>(count * chunks));
  stageCrew crew(pool);
  crew->run(count * chunks, [&](int64_t task, int) {
    const int64_t c = task / chunks;
    const int64_t chunk = task % chunks;
    const float* x = channels[static_cast<size_t>(c)].data();
    chunkResult& part = parts[static_cast<size_t>(task)];
    const int64_t firstBlock = chunk * subBlocksPerChunk;
    const int64_t blocks = std::max<int64_t>(0, std::min<int64_t>(subBlocksPerChunk, subBlocks - firstBlock));
    const int64_t start = boundary(firstBlock, rate);
    const int64_t end = chunk == chunks - 1 ? n : boundary(firstBlock + blocks, rate);
    if (blocks > 0) weightChunk(x, std::max<int64_t>(0, start - warmUp), start, firstBlock, blocks, rate, shelf, highPass, part.energy);
    peaksOf(x, n, start, end, part.samplePeak, part.truePeak);
  });

  std::vector<std::vector<double>> energy(static_cast<size_t>(count));
  float samplePeak = 0, truePeak = 0;
  for (int64_t c = 0; c < count; ++c) {
    auto& e = energy[static_cast<size_t>(c)];
    e.reserve(static_cast<size_t>(subBlocks));
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
      const chunkResult& part = parts[static_cast<size_t>(c * chunks + chunk)];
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

}  // namespace kavrimot
