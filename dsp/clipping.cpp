#include "dsp/clipping.h"

#include <algorithm>
#include <cmath>

#include "runtime/processor.h"
#include "runtime/workers.h"

namespace kavrimot {

// A plateau: at least shortestPlateau samples from one at no less than
// plateauLevel of the channel's peak, each within the tolerance of the first
// (flatRelative of the peak, at least flatAbsolute), at most longestPlateau
// seconds long.
constexpr double plateauLevel = 0.55;
constexpr double flatAbsolute = 2e-7;
constexpr double flatRelative = 2e-6;
constexpr int64_t shortestPlateau = 3;
constexpr double longestPlateau = 0.002;

// The scan for plateaus from position `from`, for start positions below `to`
// (and below n - 3): a plateau is measured against its first sample, so a
// slow drift ends it, and the scan goes on after it. Appends the stretch to
// protect of each plateau worth protecting.
void protectedStretches(const std::vector<float>& x, const plateauRules& rules, int64_t from, int64_t to,
                        std::vector<sampleSpan>& found) {
  const int64_t n = static_cast<int64_t>(x.size());
  const auto at = [&](int64_t i) { return static_cast<double>(x[i]); };
  const double tolerance = rules.tolerance;
  int64_t i = std::max<int64_t>(2, from);
  while (i < std::min(to, n - 3)) {
    if (std::fabs(at(i)) < plateauLevel * rules.peak || std::fabs(at(i) - at(i + 1)) > tolerance) {
      ++i;
      continue;
    }
    const int64_t s = i;
    int64_t e = s;
    while (e + 1 < n && std::fabs(at(e + 1) - at(s)) <= tolerance) ++e;
    const int64_t length = e - s + 1;
    if (length >= shortestPlateau && length <= rules.longest && e + 2 < n) {
      const double sign = at(s) > 0 ? 1.0 : -1.0;
      if ((at(s) - at(s - 1)) * sign > 8 * tolerance && (at(e) - at(e + 1)) * sign > 8 * tolerance)
        found.push_back({std::max<int64_t>(0, s - 24), std::min(n, e + 25)});
    }
    i = e + 1;
  }
}

namespace {

// Stretches of start positions scanned side by side.
constexpr int64_t scanChunk = int64_t{1} << 16;

// The scan over the whole channel in stretches side by side, each scanned as
// if the scan entered it at its first position, which finds what one scan
// from the start finds.
std::vector<sampleSpan> scanInStretches(const std::vector<float>& x, const plateauRules& rules, workerPool& crew) {
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t first = 2;
  const int64_t stretches = std::max<int64_t>(0, (n - 3 - first + scanChunk - 1) / scanChunk);
  std::vector<std::vector<sampleSpan>> found(static_cast<size_t>(stretches));
  crew.run(stretches, [&](int64_t c, int) {
    protectedStretches(x, rules, first + c * scanChunk, first + (c + 1) * scanChunk, found[c]);
  });
  std::vector<sampleSpan> all;
  for (const std::vector<sampleSpan>& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

// The peak in 32 bits, which widening to 64 does not change: a maximum does
// not depend on the order. max(p, |v|) keeps p when v is not a number.
double peakPlain(const float* x, int64_t from, int64_t to) {
  float peak = 0.0f;
  for (int64_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(x[i]));
  return static_cast<double>(peak);
}

#if KAVRIMOT_X86_VECTORS
// The same eight samples at a time: maxps(|v|, p) picks p, as std::max(p,
// |v|) does, unless |v| is larger.
[[gnu::target("avx")]] double peakWide(const float* x, int64_t from, int64_t to) {
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 peaks = _mm256_setzero_ps();
  int64_t i = from;
  for (; i + 8 <= to; i += 8) peaks = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(x + i)), peaks);
  float lanes[8];
  _mm256_storeu_ps(lanes, peaks);
  float peak = static_cast<float>(peakPlain(x, i, to));
  for (const float p : lanes) peak = std::max(peak, p);
  return static_cast<double>(peak);
}

const auto peakOfStretch = processorHasAvx() ? peakWide : peakPlain;
#else
const auto peakOfStretch = peakPlain;
#endif

}  // namespace

plateauRules::plateauRules(double channelPeak, int rate)
    : peak(channelPeak),
      tolerance(std::max(flatAbsolute, flatRelative * channelPeak)),
      longest(std::max<int64_t>(shortestPlateau, static_cast<int64_t>(std::round(longestPlateau * rate)))) {}

double peakOf(const float* x, int64_t from, int64_t to) { return peakOfStretch(x, from, to); }

std::vector<double (*)(const float* x, int64_t from, int64_t to)> peakLoops() {
#if KAVRIMOT_X86_VECTORS
  if (processorHasAvx()) return {peakPlain, peakWide};
#endif
  return {peakPlain};
}

std::vector<uint8_t> protectedClipping(const std::vector<float>& x, int rate, workerPool* pool) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<uint8_t> mask(x.size(), 0);
  const stageCrew crew(pool);

  const int64_t blocks = (n + scanChunk - 1) / scanChunk;
  std::vector<double> peaks(static_cast<size_t>(blocks), 0.0);
  crew->run(blocks, [&](int64_t b, int) { peaks[b] = peakOf(x.data(), b * scanChunk, std::min(n, (b + 1) * scanChunk)); });
  const plateauRules rules(peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end()), rate);
  if (!rules.protects()) return mask;

  std::vector<sampleSpan> found;
  if (crew->size() == 1) {
    protectedStretches(x, rules, 2, n, found);
  } else {
    found = scanInStretches(x, rules, *crew);
  }
  for (const sampleSpan& s : found) std::fill(mask.begin() + s.start, mask.begin() + s.end, 1);
  return mask;
}

}  // namespace kavrimot
