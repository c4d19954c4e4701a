// Order-24 autoregressive model: fitting and click interpolation.
//
// fitAR fits the model to one or more spans of a channel (autocorrelation
// method, Levinson–Durbin, 1.0001 white-noise correction, reflection
// coefficients held to ±0.98). interpolateClick replaces one click in the
// declicker's output by a raised-cosine cross-fade of forward and backward
// extrapolations from a model fitted to the click's own surroundings. Both
// work in 64-bit floating point on widened 32-bit samples and read the
// channel only through x.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace kavrimot {

inline constexpr int arOrder = 24;

// Samples [start, end) of one channel.
struct sampleSpan {
  int64_t start = 0;
  int64_t end = 0;
};

struct arModel {
  std::array<double, arOrder> a{};  // prediction of t: sum of a[l] * x[t - 1 - l]
  bool ok = false;
};

// out[i] = x[i] as a 64-bit float, for i < count.
inline void widenSamples(const float* x, int64_t count, double* out) {
  for (int64_t i = 0; i < count; ++i) out[i] = static_cast<double>(x[i]);
}

// Fails (24 zeros, ok false) when the spans hold fewer than 48 usable samples
// (each span's length minus 24) or are digitally silent. Pairs of samples
// never straddle two spans.
arModel fitAR(const std::vector<float>& x, std::span<const sampleSpan> spans);

// fitAR of one span whose samples the caller has widened already: w[0 …
// count) are the span's samples as 64-bit floats. The same model, bit for bit.
arModel fitWidened(const double* w, int64_t count);

// The loops that add one widened span's products to the lag sums r[0 … 24]
// (as fitWidened does), every set the processor can run, the plain one
// first: for the tests, which hold them to each other.
using lagSumLoop = void (*)(const double* w, int64_t count, std::array<double, arOrder + 1>& r);
std::vector<lagSumLoop> lagSumLoops();

// Writes y[start, end) with the interpolation, or nothing at all: near the
// track's ends, when the context cannot be fitted, when an extrapolation runs
// away (not a number, or above twice the context's peak) or when the result
// differs from x by no more than 1e-7 anywhere. Never reads y.
void interpolateClick(const std::vector<float>& x, std::vector<float>& y, int64_t start, int64_t end);

}  // namespace kavrimot
