#include "dsp/ar.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "kernels/elementary.h"
#include "runtime/processor.h"

namespace kavrimot {

namespace {

constexpr int lags = arOrder + 1;

// The products of the span's first 24 samples, which have fewer than 25
// samples at or before them inside the span.
void headProducts(const double* w, int64_t count, std::array<double, lags>& r) {
  for (int64_t i = 0; i < std::min<int64_t>(count, arOrder); ++i)
    for (int64_t l = 0; l <= i; ++l) r[l] += w[i] * w[i - l];
}

// Adds one span's products to r; w[i] is the span's sample start + i, widened.
// Each lag sums over the samples in increasing order, as a loop per lag
// would, so the lags can share one pass over the samples.
void accumulatePlain(const double* w, int64_t count, std::array<double, lags>& r) {
  headProducts(w, count, r);
  for (int64_t i = arOrder; i < count; ++i) {
    const double wi = w[i];
    for (int l = 0; l < lags; ++l) r[l] += wi * w[i - l];
  }
}

#if KAVRIMOT_X86_VECTORS
// The same with lags 0 … 23 four at a time. A vector loaded from w + i - 4k - 3
// holds the samples of lags 4k + 3, 4k + 2, 4k + 1, 4k in that order, so each
// accumulator keeps its four lags in reverse.
[[gnu::target("avx")]] void accumulateWide(const double* w, int64_t count, std::array<double, lags>& r) {
  headProducts(w, count, r);
  if (count <= arOrder) return;
  double reversed[arOrder];
  for (int l = 0; l < arOrder; ++l) reversed[l] = r[(l & ~3) + 3 - (l & 3)];
  __m256d r0 = _mm256_loadu_pd(reversed), r1 = _mm256_loadu_pd(reversed + 4), r2 = _mm256_loadu_pd(reversed + 8);
  __m256d r3 = _mm256_loadu_pd(reversed + 12), r4 = _mm256_loadu_pd(reversed + 16),
          r5 = _mm256_loadu_pd(reversed + 20);
  double r24 = r[24];
  for (int64_t i = arOrder; i < count; ++i) {
    const double* back = w + i - 3;
    const double wi = w[i];
    const __m256d v = _mm256_set1_pd(wi);
    r0 = _mm256_add_pd(r0, _mm256_mul_pd(v, _mm256_loadu_pd(back)));
    r1 = _mm256_add_pd(r1, _mm256_mul_pd(v, _mm256_loadu_pd(back - 4)));
    r2 = _mm256_add_pd(r2, _mm256_mul_pd(v, _mm256_loadu_pd(back - 8)));
    r3 = _mm256_add_pd(r3, _mm256_mul_pd(v, _mm256_loadu_pd(back - 12)));
    r4 = _mm256_add_pd(r4, _mm256_mul_pd(v, _mm256_loadu_pd(back - 16)));
    r5 = _mm256_add_pd(r5, _mm256_mul_pd(v, _mm256_loadu_pd(back - 20)));
    r24 += wi * w[i - 24];
  }
  _mm256_storeu_pd(reversed, r0);
  _mm256_storeu_pd(reversed + 4, r1);
  _mm256_storeu_pd(reversed + 8, r2);
  _mm256_storeu_pd(reversed + 12, r3);
  _mm256_storeu_pd(reversed + 16, r4);
  _mm256_storeu_pd(reversed + 20, r5);
  for (int l = 0; l < arOrder; ++l) r[(l & ~3) + 3 - (l & 3)] = reversed[l];
  r[24] = r24;
}

const auto accumulate = processorHasAvx() ? accumulateWide : accumulatePlain;
#else
const auto accumulate = accumulatePlain;
#endif

// Levinson–Durbin on the lag sums of `usable` samples.
arModel solve(std::array<double, lags>& r, int64_t usable) {
  arModel model;
  if (usable < 2 * arOrder) return model;
  if (r[0] < 1e-16) return model;

  r[0] = 1.0001 * r[0];
  double power = r[0];
  std::array<double, arOrder>& a = model.a;
  std::array<double, arOrder> prev{};
  for (int i = 0; i < arOrder; ++i) {
    double acc = r[i + 1];
    for (int j = 0; j < i; ++j) acc -= a[j] * r[i - j];
    double k = acc / std::max(power, 1e-20);
    k = std::clamp(k, -0.98, 0.98);
    prev = a;
    a[i] = k;
    for (int j = 0; j < i; ++j) a[j] = prev[j] - k * prev[i - 1 - j];
    power = power * (1.0 - k * k);
  }
  model.ok = true;
  return model;
}

}  // namespace

std::vector<lagSumLoop> lagSumLoops() {
#if KAVRIMOT_X86_VECTORS
  if (processorHasAvx()) return {accumulatePlain, accumulateWide};
#endif
  return {accumulatePlain};
}

arModel fitAR(const std::vector<float>& x, std::span<const sampleSpan> spans) {
  std::array<double, lags> r{};
  int64_t usable = 0;
  constexpr int64_t onStack = 4096;  // the declicker's and the interpolation's spans fit
  double small[onStack];
  std::vector<double> large;
  for (const sampleSpan& s : spans) {
    const int64_t count = s.end - s.start;
    usable += std::max<int64_t>(0, count - arOrder);
    if (count <= 0) continue;
    double* w = small;
    if (count > onStack) {
      large.resize(static_cast<size_t>(count));
      w = large.data();
    }
    widenSamples(x.data() + s.start, count, w);
    accumulate(w, count, r);
  }
  return solve(r, usable);
}

arModel fitWidened(const double* w, int64_t count) {
  std::array<double, lags> r{};
  if (count > 0) accumulate(w, count, r);
  return solve(r, std::max<int64_t>(0, count - arOrder));
}

void interpolateClick(const std::vector<float>& x, std::vector<float>& y, int64_t start, int64_t end) {
  const int64_t n = static_cast<int64_t>(x.size());
  if (start < arOrder || end + arOrder > n) return;
  const sampleSpan context[2] = {{std::max<int64_t>(0, start - 256), start},
                                 {end, std::min(n, end + 256)}};
  const arModel model = fitAR(x, context);
  if (!model.ok) return;
  const std::array<double, arOrder>& a = model.a;

  const int64_t g = end - start;
  double peak = 1e-4;
  for (const sampleSpan& s : context)
    for (int64_t t = s.start; t < s.end; ++t) peak = std::max(peak, std::fabs(static_cast<double>(x[t])));

  // f continues the past forwards; b continues the future backwards, its
  // last entry being the prediction of the click's first sample. A click of
  // the declicker's lengths (below a millisecond) is worked on the stack:
  // taking and freeing heap memory for every click makes the declicker's
  // threads wait for one another on the heap's lock, which under Wine costs
  // more than the clicks themselves.
  constexpr int64_t onStack = 512;
  double fSmall[onStack], bSmall[onStack];
  float zSmall[onStack];
  std::vector<double> fLarge, bLarge;
  std::vector<float> zLarge;
  double* f = fSmall;
  double* b = bSmall;
  float* z = zSmall;
  if (g + arOrder > onStack) {
    fLarge.resize(static_cast<size_t>(g + arOrder));
    bLarge.resize(static_cast<size_t>(g + arOrder));
    zLarge.resize(static_cast<size_t>(g));
    f = fLarge.data();
    b = bLarge.data();
    z = zLarge.data();
  }
  for (int k = 0; k < arOrder; ++k) {
    f[k] = x[start - arOrder + k];
    b[k] = x[end + arOrder - 1 - k];
  }
  for (int64_t l = 0; l < g; ++l) {
    double pf = 0.0, pb = 0.0;
    for (int m = 0; m < arOrder; ++m) {
      pf += a[m] * f[arOrder - 1 + l - m];
      pb += a[m] * b[arOrder - 1 + l - m];
    }
    f[arOrder + l] = pf;
    b[arOrder + l] = pb;
    if (std::isnan(pf + pb)) return;
    if (std::max(std::fabs(pf), std::fabs(pb)) > 2.0 * peak) return;
  }

  bool changed = false;
  for (int64_t m = 0; m < g; ++m) {
    const double w = (1.0 - cosOf(std::numbers::pi * static_cast<double>(m + 1) / static_cast<double>(g + 1))) / 2.0;
    z[m] = static_cast<float>((1.0 - w) * f[arOrder + m] + w * b[arOrder + g - 1 - m]);
    if (std::fabs(static_cast<double>(z[m]) - static_cast<double>(x[start + m])) > 1e-7) changed = true;
  }
  if (!changed) return;
  std::copy(z, z + g, y.begin() + start);
}

}  // namespace kavrimot
