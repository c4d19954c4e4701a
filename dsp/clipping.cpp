#include "dsp/clipping.h"

#include <algorithm>
#include <cmath>

namespace kavrimot {

std::vector<uint8_t> protectedClipping(const std::vector<float>& x, int rate) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<uint8_t> mask(x.size(), 0);
  double peak = 0.0;
  for (float v : x) peak = std::max(peak, std::fabs(static_cast<double>(v)));
  if (peak < 1e-4) return mask;

  const double tolerance = std::max(2e-7, 2e-6 * peak);
  const int64_t longest = std::max<int64_t>(3, static_cast<int64_t>(std::round(0.002 * rate)));
  const auto at = [&](int64_t i) { return static_cast<double>(x[i]); };

  int64_t i = 2;
  while (i < n - 3) {
    if (std::fabs(at(i)) < 0.55 * peak || std::fabs(at(i) - at(i + 1)) > tolerance) {
      ++i;
      continue;
    }
    // The plateau is measured against its first sample, so a slow drift ends it.
    const int64_t s = i;
    int64_t e = s;
    while (e + 1 < n && std::fabs(at(e + 1) - at(s)) <= tolerance) ++e;
    const int64_t length = e - s + 1;
    if (length >= 3 && length <= longest && e + 2 < n) {
      const double sign = at(s) > 0 ? 1.0 : -1.0;
      if ((at(s) - at(s - 1)) * sign > 8 * tolerance && (at(e) - at(e + 1)) * sign > 8 * tolerance)
        std::fill(mask.begin() + std::max<int64_t>(0, s - 24), mask.begin() + std::min(n, e + 25), 1);
    }
    i = e + 1;
  }
  return mask;
}

}  // namespace kavrimot
