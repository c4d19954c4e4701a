#include "dsp/clipping.h"

#include <algorithm>
#include <cmath>

#include "dsp/workers.h"

namespace kavrimot {

namespace {

// Stretches of start positions scanned side by side.
constexpr int64_t scanChunk = int64_t{1} << 16;

struct plateauRules {
  double peak = 0.0;
  double tolerance = 0.0;
  int64_t longest = 0;
};

// A plateau to protect: samples [s, e].
struct plateau {
  int64_t s = 0;
  int64_t e = 0;
};

// The scan for plateaus from position `from`, for start positions below `to`
// (and below n - 3): a plateau is measured against its first sample, so a
// slow drift ends it, and the scan goes on after it. Appends the plateaus to
// protect.
void scanPlateaus(const std::vector<float>& x, const plateauRules& rules, int64_t from, int64_t to,
                     std::vector<plateau>& found) {
  const int64_t n = static_cast<int64_t>(x.size());
  const auto at = [&](int64_t i) { return static_cast<double>(x[i]); };
  const double tolerance = rules.tolerance;
  int64_t i = from;
  while (i < std::min(to, n - 3)) {
    if (std::fabs(at(i)) < 0.55 * rules.peak || std::fabs(at(i) - at(i + 1)) > tolerance) {
      ++i;
      continue;
    }
    const int64_t s = i;
    int64_t e = s;
    while (e + 1 < n && std::fabs(at(e + 1) - at(s)) <= tolerance) ++e;
    const int64_t length = e - s + 1;
    if (length >= 3 && length <= rules.longest && e + 2 < n) {
      const double sign = at(s) > 0 ? 1.0 : -1.0;
      if ((at(s) - at(s - 1)) * sign > 8 * tolerance && (at(e) - at(e + 1)) * sign > 8 * tolerance)
        found.push_back({s, e});
    }
    i = e + 1;
  }
}

// The scan over the whole channel in stretches side by side, each scanned as
// if the scan entered it at its first position. That finds what one scan
// from the start finds: a plateau worth protecting begins with a step of more
// than 8 tolerances, which no plateau can reach across (its samples all lie
// within one tolerance of its first), so every scan, wherever it entered,
// arrives at that first sample and measures the plateau alike; and the
// plateaus that are not protected leave no trace.
std::vector<plateau> scanInStretches(const std::vector<float>& x, const plateauRules& rules, workerPool& crew) {
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t first = 2;
  const int64_t stretches = std::max<int64_t>(0, (n - 3 - first + scanChunk - 1) / scanChunk);
  std::vector<std::vector<plateau>> found(static_cast<size_t>(stretches));
  crew.run(stretches, [&](int64_t c, int) {
    scanPlateaus(x, rules, first + c * scanChunk, first + (c + 1) * scanChunk, found[c]);
  });
  std::vector<plateau> all;
  for (const std::vector<plateau>& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

}  // namespace

std::vector<uint8_t> protectedClipping(const std::vector<float>& x, int rate, workerPool* pool) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<uint8_t> mask(x.size(), 0);
  const stageCrew crew(pool);

  // The peak, block by block: a maximum does not depend on the order.
  const int64_t blocks = (n + scanChunk - 1) / scanChunk;
  std::vector<double> peaks(static_cast<size_t>(blocks), 0.0);
  crew->run(blocks, [&](int64_t b, int) {
    double peak = 0.0;
    for (int64_t i = b * scanChunk; i < std::min(n, (b + 1) * scanChunk); ++i)
      peak = std::max(peak, std::fabs(static_cast<double>(x[i])));
    peaks[b] = peak;
  });
  const double peak = peaks.empty() ? 0.0 : *std::max_element(peaks.begin(), peaks.end());
  if (peak < 1e-4) return mask;

  const plateauRules rules{peak, std::max(2e-7, 2e-6 * peak),
                           std::max<int64_t>(3, static_cast<int64_t>(std::round(0.002 * rate)))};
  std::vector<plateau> found;
  if (crew->size() == 1) {
    scanPlateaus(x, rules, 2, n, found);
  } else {
    found = scanInStretches(x, rules, *crew);
  }
  for (const plateau& p : found)
    std::fill(mask.begin() + std::max<int64_t>(0, p.s - 24), mask.begin() + std::min(n, p.e + 25), 1);
  return mask;
}

}  // namespace kavrimot
