// Inner loops of gap restoration and burst repair, in two vector widths.
//
// Every kernel computes each output with exactly the scalar operations and
// order of the plain loop it replaces (no fused multiply-add, no reordered
// sums); only independent outputs share vector registers. So the plain
// (SSE2) and the wide (AVX) set give identical results, and the stages pick
// the wide set once when the processor has it.
#pragma once

#include <cstdint>

namespace kavrimot {

// Windows whose predictions predict computes together.
inline constexpr int predictGroupSize = 4;
// Row strides handed to predict must be multiples of this.
inline constexpr int64_t kernelColumns = 16;

struct restorationKernels {
  // p[w * stride + m] = sum over j of B[j * stride + m] * v[starts[w] + o(j)]
  // for the predictGroupSize windows w and all m < G (and perhaps a few
  // columns more, below stride), j increasing from zero, where o(j) = j for
  // j < C and j + G otherwise.
  void (*predict)(const double* B, int64_t stride, int64_t C, int64_t G, const double* v, const int64_t* starts,
                  double* p);
  // row[m] = (row[m] - sum over l in [first, end) of coef[l * coefStride] *
  // B[l * stride + m], l increasing) / d, for all m < stride (a multiple of
  // four).
  void (*eliminate)(double* row, const double* B, int64_t stride, const double* coef, int64_t coefStride,
                    int64_t first, int64_t end, double d);
  // Four rows of a forward substitution at once: for r = 0 … 3 and m <
  // width (a multiple of four), with row l of X at X + l * xStride,
  //   y_r = X[count + r][m] - sum over l < count of a[l * aStride + r] * X[l][m],
  // l increasing; with solve, then in order of r,
  //   y_r = (y_r - sum over i < r of a[(count + i) * aStride + r] * y_i) / a[(count + r) * aStride + r],
  // i increasing; y_r is stored back into X[count + r][m].
  void (*eliminateFour)(double* X, int64_t xStride, int64_t width, const double* a, int64_t aStride, int64_t count,
                        bool solve);
  // The first sums of the covariance, for both sides of the gap: for k <
  // lags, sumLeft[k] = sum over i < count of left[i] * left[i + k] (i
  // increasing from 0.0), and sumRight likewise.
  void (*lagSums)(const double* left, const double* right, int64_t count, int64_t lags, double* sumLeft,
                  double* sumRight);
  // One step of the covariance's running sums, for lags k in [first, end):
  // q[k - first] = (0.0 + sumLeft[k]) + sumRight[k], then sumLeft[k] +=
  // left[span] * left[span + k] - left[0] * left[k], and sumRight likewise.
  void (*runningSums)(double* q, double* sumLeft, double* sumRight, const double* left, const double* right,
                      int64_t span, int64_t first, int64_t end);
  // low[i] and high[i] = |h[0] * mid[i] + sum over k = 1 … taps of h[k] *
  // (mid[i - k] + mid[i + k])| for i in [from, to), k increasing.
  void (*bands)(const double* hLow, const double* hHigh, int64_t taps, const double* mid, int64_t from, int64_t to,
                double* low, double* high);
  // The declicker's two predictions of samples q = 0 … len − 1 of a block:
  // f[q] = sum over l of a[l] * xd[order − 1 − l + q] and b[q] = sum over l of
  // a[l] * xd[order + 1 + l + q], each from 0.0 in increasing l.
  void (*predictions)(const double* a, int order, const double* xd, int64_t len, double* f, double* b);
};

const restorationKernels& plainKernels();
// Null when the processor lacks AVX.
const restorationKernels* wideKernels();
// The wide set when available, else the plain one.
const restorationKernels& bestKernels();

}  // namespace kavrimot
