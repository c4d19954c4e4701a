#include "kernels/restoration_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/lanes.h"
#include "runtime/processor.h"

namespace kavrimot {

namespace {


// Predictions of predictGroupSize windows: p[w * stride + m] = sum over j of
// B[j][m] * v[starts[w] + o(j)], j increasing, each sum starting from zero.
// Two vectors of columns per window are held in registers across the whole
// j loop; every lane still multiplies and adds its terms in the same order
// as a scalar loop, so the result does not depend on the vector width.
template <typename V>
[[gnu::always_inline]] inline void predictGroup(const double* B, int64_t stride, int64_t C, int64_t G,
                                                const double* v, const int64_t* starts, double* p) {
  constexpr int64_t lanes = sizeof(V) / sizeof(double);
  for (int64_t m0 = 0; m0 < G; m0 += 2 * lanes) {  // columns from G on are padding: not needed
    V acc[predictGroupSize][2] = {};
    for (int half = 0; half < 2; ++half) {
      const int64_t jFirst = half * C, shift = half * G;
      for (int64_t j = jFirst; j < jFirst + C; ++j) {
        const double* b = B + j * stride + m0;
        V b0, b1;
        std::memcpy(&b0, b, sizeof(V));
        std::memcpy(&b1, b + lanes, sizeof(V));
        for (int w = 0; w < predictGroupSize; ++w) {
          const double s = v[starts[w] + j + shift];
          acc[w][0] += b0 * s;
          acc[w][1] += b1 * s;
        }
      }
    }
    for (int w = 0; w < predictGroupSize; ++w) {
      std::memcpy(p + w * stride + m0, &acc[w][0], sizeof(V));
      std::memcpy(p + w * stride + m0 + lanes, &acc[w][1], sizeof(V));
    }
  }
}

// Column vector i of a chunk of `vectors`, when the chunk has it: load,
// subtract one term, divide and store.
template <int i, int vectors, typename V>
[[gnu::always_inline]] inline void loadIf(V& a, const double* p) {
  if constexpr (i < vectors) load(a, p + i * static_cast<int64_t>(sizeof(V) / sizeof(double)));
}

template <int i, int vectors, typename V>
[[gnu::always_inline]] inline void subtractIf(V& a, const double* b, double f) {
  if constexpr (i < vectors) {
    V x;
    load(x, b + i * static_cast<int64_t>(sizeof(V) / sizeof(double)));
    a -= x * f;
  }
}

template <int i, int vectors, typename V>
[[gnu::always_inline]] inline void divideAndStore(double* p, V& a, double d) {
  if constexpr (i < vectors) {
    a /= d;
    store(p + i * static_cast<int64_t>(sizeof(V) / sizeof(double)), a);
  }
}

// A chunk of `vectors` (at most eight) vectors of columns of one row of a
// triangular solve, from m0 on, in registers across the l loop.
template <typename V, int vectors>
[[gnu::always_inline]] inline void eliminateColumns(double* row, const double* B, int64_t stride, int64_t m0,
                                                    const double* coef, int64_t coefStride, int64_t first,
                                                    int64_t end, double d) {
  static_assert(vectors >= 1 && vectors <= 8);
  V a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
  double* r = row + m0;
  loadIf<0, vectors>(a0, r);
  loadIf<1, vectors>(a1, r);
  loadIf<2, vectors>(a2, r);
  loadIf<3, vectors>(a3, r);
  loadIf<4, vectors>(a4, r);
  loadIf<5, vectors>(a5, r);
  loadIf<6, vectors>(a6, r);
  loadIf<7, vectors>(a7, r);
  for (int64_t l = first; l < end; ++l) {
    const double f = coef[l * coefStride];
    const double* b = B + l * stride + m0;
    subtractIf<0, vectors>(a0, b, f);
    subtractIf<1, vectors>(a1, b, f);
    subtractIf<2, vectors>(a2, b, f);
    subtractIf<3, vectors>(a3, b, f);
    subtractIf<4, vectors>(a4, b, f);
    subtractIf<5, vectors>(a5, b, f);
    subtractIf<6, vectors>(a6, b, f);
    subtractIf<7, vectors>(a7, b, f);
  }
  divideAndStore<0, vectors>(r, a0, d);
  divideAndStore<1, vectors>(r, a1, d);
  divideAndStore<2, vectors>(r, a2, d);
  divideAndStore<3, vectors>(r, a3, d);
  divideAndStore<4, vectors>(r, a4, d);
  divideAndStore<5, vectors>(r, a5, d);
  divideAndStore<6, vectors>(r, a6, d);
  divideAndStore<7, vectors>(r, a7, d);
}

// One row of a triangular solve: row[m] = (row[m] - sum over l in [first,
// end) of coef[l * coefStride] * B[l][m], l increasing) / d for m < stride.
// Eight vectors of columns at a time stay in registers across the l loop,
// then the rest of the row in one chunk, so that as many sums as possible
// are in flight; each lane subtracts and divides exactly as the scalar loop
// does.
template <typename V>
[[gnu::always_inline]] inline void eliminateRow(double* row, const double* B, int64_t stride, const double* coef,
                                                int64_t coefStride, int64_t first, int64_t end, double d) {
  constexpr int64_t lanes = sizeof(V) / sizeof(double);
  int64_t m0 = 0;
  for (; m0 + 8 * lanes <= stride; m0 += 8 * lanes)
    eliminateColumns<V, 8>(row, B, stride, m0, coef, coefStride, first, end, d);
  switch ((stride - m0) / lanes) {
    case 7: eliminateColumns<V, 7>(row, B, stride, m0, coef, coefStride, first, end, d); break;
    case 6: eliminateColumns<V, 6>(row, B, stride, m0, coef, coefStride, first, end, d); break;
    case 5: eliminateColumns<V, 5>(row, B, stride, m0, coef, coefStride, first, end, d); break;
    case 4: eliminateColumns<V, 4>(row, B, stride, m0, coef, coefStride, first, end, d); break;
    case 3: eliminateColumns<V, 3>(row, B, stride, m0, coef, coefStride, first, end, d); break;
    case 2: eliminateColumns<V, 2>(row, B, stride, m0, coef, coefStride, first, end, d); break;
    case 1: eliminateColumns<V, 1>(row, B, stride, m0, coef, coefStride, first, end, d); break;
    default: break;
  }
}

// The last terms of four rows solved together, in registers, for two
// vectors of columns (p and q) side by side: row r takes the finished rows
// before it, in order, then its division. d is the coefficients' row of the
// first of the four rows (rows dStride apart). Each coefficient serves both
// vectors at once, so that few are live at a time and nothing is spilled.
template <typename V>
[[gnu::always_inline]] inline void subtractBoth(V& p, V& q, const V& pi, const V& qi, double f) {
  p -= pi * f;
  q -= qi * f;
}

template <typename V>
[[gnu::always_inline]] inline void divideBoth(V& p, V& q, double d) {
  p /= d;
  q /= d;
}

template <typename V>
[[gnu::always_inline]] inline void finishFour(const double* d, int64_t dStride, V& p0, V& p1, V& p2, V& p3, V& q0,
                                              V& q1, V& q2, V& q3) {
  const double* d1 = d + dStride;
  const double* d2 = d1 + dStride;
  const double* d3 = d2 + dStride;
  divideBoth(p0, q0, d[0]);
  subtractBoth(p1, q1, p0, q0, d[1]);
  divideBoth(p1, q1, d1[1]);
  subtractBoth(p2, q2, p0, q0, d[2]);
  subtractBoth(p2, q2, p1, q1, d1[2]);
  divideBoth(p2, q2, d2[2]);
  subtractBoth(p3, q3, p0, q0, d[3]);
  subtractBoth(p3, q3, p1, q1, d1[3]);
  subtractBoth(p3, q3, p2, q2, d2[3]);
  divideBoth(p3, q3, d3[3]);
}

// Four rows of a forward substitution (see eliminateFour in the header).
// The four rows' terms from the rows before them share each load of a row
// l: two vectors of columns of all four rows (one at the end of a row) stay
// in registers across the l loop, then take their last terms in order of r.
// Every lane subtracts and divides exactly as the scalar loop does.
template <typename V>
[[gnu::always_inline]] inline void eliminateFourRows(double* X, int64_t xStride, int64_t width, const double* a,
                                                     int64_t aStride, int64_t count, bool solve) {
  constexpr int64_t lanes = sizeof(V) / sizeof(double);
  double* t0 = X + count * xStride;
  double* t1 = t0 + xStride;
  double* t2 = t1 + xStride;
  double* t3 = t2 + xStride;
  const double* d = a + count * aStride;
  int64_t m = 0;
  for (; m + 2 * lanes <= width; m += 2 * lanes) {
    V p0, p1, p2, p3, q0, q1, q2, q3;
    load(p0, t0 + m);
    load(p1, t1 + m);
    load(p2, t2 + m);
    load(p3, t3 + m);
    load(q0, t0 + m + lanes);
    load(q1, t1 + m + lanes);
    load(q2, t2 + m + lanes);
    load(q3, t3 + m + lanes);
    for (int64_t l = 0; l < count; ++l) {
      const double* c = a + l * aStride;
      const double f0 = c[0], f1 = c[1], f2 = c[2], f3 = c[3];
      V x0, x1;
      load(x0, X + l * xStride + m);
      load(x1, X + l * xStride + m + lanes);
      p0 -= x0 * f0;
      q0 -= x1 * f0;
      p1 -= x0 * f1;
      q1 -= x1 * f1;
      p2 -= x0 * f2;
      q2 -= x1 * f2;
      p3 -= x0 * f3;
      q3 -= x1 * f3;
    }
    if (solve) finishFour(d, aStride, p0, p1, p2, p3, q0, q1, q2, q3);
    store(t0 + m, p0);
    store(t1 + m, p1);
    store(t2 + m, p2);
    store(t3 + m, p3);
    store(t0 + m + lanes, q0);
    store(t1 + m + lanes, q1);
    store(t2 + m + lanes, q2);
    store(t3 + m + lanes, q3);
  }
  for (; m < width; m += lanes) {
    V p0, p1, p2, p3;
    load(p0, t0 + m);
    load(p1, t1 + m);
    load(p2, t2 + m);
    load(p3, t3 + m);
    for (int64_t l = 0; l < count; ++l) {
      const double* c = a + l * aStride;
      V x0;
      load(x0, X + l * xStride + m);
      p0 -= x0 * c[0];
      p1 -= x0 * c[1];
      p2 -= x0 * c[2];
      p3 -= x0 * c[3];
    }
    if (solve) {
      V unused0 = {}, unused1 = {}, unused2 = {}, unused3 = {};  // one vector of columns: the second set is dropped
      finishFour(d, aStride, p0, p1, p2, p3, unused0, unused1, unused2, unused3);
    }
    store(t0 + m, p0);
    store(t1 + m, p1);
    store(t2 + m, p2);
    store(t3 + m, p3);
  }
}

// The covariance's first sums: four vectors of lags of both sides stay in
// registers through all i, so eight independent sums are in flight; each
// lane adds its products in increasing i from 0.0 as the plain loop does.
template <typename V>
[[gnu::always_inline]] inline void lagSumsOf(const double* left, const double* right, int64_t count, int64_t lags,
                                             double* sumLeft, double* sumRight) {
  constexpr int64_t lanes = sizeof(V) / sizeof(double);
  int64_t k = 0;
  for (; k + 4 * lanes <= lags; k += 4 * lanes) {
    V a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
    for (int64_t i = 0; i < count; ++i) {
      const double x = left[i], y = right[i];
      const double* p = left + i + k;
      const double* q = right + i + k;
      V p0, p1, p2, p3, q0, q1, q2, q3;
      load(p0, p);
      load(p1, p + lanes);
      load(p2, p + 2 * lanes);
      load(p3, p + 3 * lanes);
      load(q0, q);
      load(q1, q + lanes);
      load(q2, q + 2 * lanes);
      load(q3, q + 3 * lanes);
      a0 += p0 * x;
      a1 += p1 * x;
      a2 += p2 * x;
      a3 += p3 * x;
      b0 += q0 * y;
      b1 += q1 * y;
      b2 += q2 * y;
      b3 += q3 * y;
    }
    store(sumLeft + k, a0);
    store(sumLeft + k + lanes, a1);
    store(sumLeft + k + 2 * lanes, a2);
    store(sumLeft + k + 3 * lanes, a3);
    store(sumRight + k, b0);
    store(sumRight + k + lanes, b1);
    store(sumRight + k + 2 * lanes, b2);
    store(sumRight + k + 3 * lanes, b3);
  }
  for (; k + lanes <= lags; k += lanes) {
    V a0 = {}, b0 = {};
    for (int64_t i = 0; i < count; ++i) {
      V p0, q0;
      load(p0, left + i + k);
      load(q0, right + i + k);
      a0 += p0 * left[i];
      b0 += q0 * right[i];
    }
    store(sumLeft + k, a0);
    store(sumRight + k, b0);
  }
  for (; k < lags; ++k) {
    double a0 = 0.0, b0 = 0.0;
    for (int64_t i = 0; i < count; ++i) {
      a0 += left[i] * left[i + k];
      b0 += right[i] * right[i + k];
    }
    sumLeft[k] = a0;
    sumRight[k] = b0;
  }
}

// One step of the running sums, lags side by side in the lanes.
template <typename V>
[[gnu::always_inline]] inline void runningSumsOf(double* q, double* sumLeft, double* sumRight, const double* left,
                                                 const double* right, int64_t span, int64_t first, int64_t end) {
  constexpr int64_t lanes = sizeof(V) / sizeof(double);
  const double enterLeft = left[span], leaveLeft = left[0], enterRight = right[span], leaveRight = right[0];
  const V zero = {};
  int64_t k = first;
  for (; k + lanes <= end; k += lanes) {
    V sl, sr, el, ll, er, lr;
    load(sl, sumLeft + k);
    load(sr, sumRight + k);
    load(el, left + span + k);
    load(ll, left + k);
    load(er, right + span + k);
    load(lr, right + k);
    store(q + k - first, (zero + sl) + sr);
    sl += el * enterLeft - ll * leaveLeft;
    sr += er * enterRight - lr * leaveRight;
    store(sumLeft + k, sl);
    store(sumRight + k, sr);
  }
  for (; k < end; ++k) {
    q[k - first] = (0.0 + sumLeft[k]) + sumRight[k];
    sumLeft[k] += enterLeft * left[span + k] - leaveLeft * left[k];
    sumRight[k] += enterRight * right[span + k] - leaveRight * right[k];
  }
}

// |filtered mid| of both bands over [from, to). Each output sums its taps in
// order of k, starting from the centre tap, as a loop per output would; two
// vectors of outputs of each band are held in registers across the taps, and
// the two bands share the pair sums mid[i - k] + mid[i + k]. Every lane
// multiplies and adds exactly as the scalar loop does.
template <typename V>
[[gnu::always_inline]] inline void bandsBlocked(const double* hLow, const double* hHigh, int64_t taps,
                                                const double* mid, int64_t from, int64_t to, double* low,
                                                double* high) {
  constexpr int64_t lanes = sizeof(V) / sizeof(double);
  int64_t i0 = from;
  for (; i0 + 2 * lanes <= to; i0 += 2 * lanes) {
    V m0, m1;
    std::memcpy(&m0, mid + i0, sizeof(V));
    std::memcpy(&m1, mid + i0 + lanes, sizeof(V));
    V acc[4] = {m0 * hLow[0], m1 * hLow[0], m0 * hHigh[0], m1 * hHigh[0]};
    for (int64_t k = 1; k <= taps; ++k) {
      V a0, b0, a1, b1;
      std::memcpy(&a0, mid + i0 - k, sizeof(V));
      std::memcpy(&b0, mid + i0 + k, sizeof(V));
      std::memcpy(&a1, mid + i0 + lanes - k, sizeof(V));
      std::memcpy(&b1, mid + i0 + lanes + k, sizeof(V));
      const V pair0 = a0 + b0, pair1 = a1 + b1;
      acc[0] += pair0 * hLow[k];
      acc[1] += pair1 * hLow[k];
      acc[2] += pair0 * hHigh[k];
      acc[3] += pair1 * hHigh[k];
    }
    double out[4 * lanes];
    std::memcpy(out, acc, sizeof(out));
    for (int64_t l = 0; l < 2 * lanes; ++l) {
      low[i0 + l] = std::fabs(out[l]);
      high[i0 + l] = std::fabs(out[2 * lanes + l]);
    }
  }
  for (int64_t i = i0; i < to; ++i) {
    double l = hLow[0] * mid[i], h = hHigh[0] * mid[i];
    for (int64_t k = 1; k <= taps; ++k) {
      const double pair = mid[i - k] + mid[i + k];
      l += hLow[k] * pair;
      h += hHigh[k] * pair;
    }
    low[i] = std::fabs(l);
    high[i] = std::fabs(h);
  }
}

// Four vectors of samples of each prediction stay in registers across the
// model's taps; each lane adds its terms in increasing l from 0.0, as the
// plain loop per sample does.
template <typename V>
[[gnu::always_inline]] inline void twoPredictions(const double* a, int order, const double* xd, int64_t len,
                                                  double* f, double* b) {
  constexpr int64_t lanes = sizeof(V) / sizeof(double);
  int64_t q0 = 0;
  for (; q0 + 4 * lanes <= len; q0 += 4 * lanes) {
    V f0 = {}, f1 = {}, f2 = {}, f3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
    for (int l = 0; l < order; ++l) {
      const double c = a[l];
      const double* past = xd + order - 1 - l + q0;
      const double* future = xd + order + 1 + l + q0;
      V p0, p1, p2, p3, u0, u1, u2, u3;
      load(p0, past);
      load(p1, past + lanes);
      load(p2, past + 2 * lanes);
      load(p3, past + 3 * lanes);
      load(u0, future);
      load(u1, future + lanes);
      load(u2, future + 2 * lanes);
      load(u3, future + 3 * lanes);
      f0 += p0 * c;
      f1 += p1 * c;
      f2 += p2 * c;
      f3 += p3 * c;
      b0 += u0 * c;
      b1 += u1 * c;
      b2 += u2 * c;
      b3 += u3 * c;
    }
    store(f + q0, f0);
    store(f + q0 + lanes, f1);
    store(f + q0 + 2 * lanes, f2);
    store(f + q0 + 3 * lanes, f3);
    store(b + q0, b0);
    store(b + q0 + lanes, b1);
    store(b + q0 + 2 * lanes, b2);
    store(b + q0 + 3 * lanes, b3);
  }
  for (int64_t q = q0; q < len; ++q) {
    double fq = 0.0, bq = 0.0;
    for (int l = 0; l < order; ++l) {
      fq += a[l] * xd[order - 1 - l + q];
      bq += a[l] * xd[order + 1 + l + q];
    }
    f[q] = fq;
    b[q] = bq;
  }
}

const restorationKernels plain = {
    [](const double* B, int64_t stride, int64_t C, int64_t G, const double* v, const int64_t* starts, double* p) {
      predictGroup<doubles2>(B, stride, C, G, v, starts, p);
    },
    [](double* row, const double* B, int64_t stride, const double* coef, int64_t coefStride, int64_t first,
       int64_t end, double d) { eliminateRow<doubles2>(row, B, stride, coef, coefStride, first, end, d); },
    [](double* X, int64_t xStride, int64_t width, const double* a, int64_t aStride, int64_t count, bool solve) {
      eliminateFourRows<doubles2>(X, xStride, width, a, aStride, count, solve);
    },
    [](const double* left, const double* right, int64_t count, int64_t lags, double* sumLeft, double* sumRight) {
      lagSumsOf<doubles2>(left, right, count, lags, sumLeft, sumRight);
    },
    [](double* q, double* sumLeft, double* sumRight, const double* left, const double* right, int64_t span,
       int64_t first, int64_t end) { runningSumsOf<doubles2>(q, sumLeft, sumRight, left, right, span, first, end); },
    [](const double* hLow, const double* hHigh, int64_t taps, const double* mid, int64_t from, int64_t to,
       double* low, double* high) { bandsBlocked<doubles2>(hLow, hHigh, taps, mid, from, to, low, high); },
    [](const double* a, int order, const double* xd, int64_t len, double* f, double* b) {
      twoPredictions<doubles2>(a, order, xd, len, f, b);
    },
};

#if KAVRIMOT_X86_VECTORS
// AVX only, never FMA: a fused multiply-add would round differently.
[[gnu::target("avx")]] void predictWide(const double* B, int64_t stride, int64_t C, int64_t G, const double* v,
                                        const int64_t* starts, double* p) {
  predictGroup<doubles4>(B, stride, C, G, v, starts, p);
}
[[gnu::target("avx")]] void eliminateWide(double* row, const double* B, int64_t stride, const double* coef,
                                          int64_t coefStride, int64_t first, int64_t end, double d) {
  eliminateRow<doubles4>(row, B, stride, coef, coefStride, first, end, d);
}
[[gnu::target("avx")]] void eliminateFourWide(double* X, int64_t xStride, int64_t width, const double* a,
                                              int64_t aStride, int64_t count, bool solve) {
  eliminateFourRows<doubles4>(X, xStride, width, a, aStride, count, solve);
}
[[gnu::target("avx")]] void lagSumsWide(const double* left, const double* right, int64_t count, int64_t lags,
                                        double* sumLeft, double* sumRight) {
  lagSumsOf<doubles4>(left, right, count, lags, sumLeft, sumRight);
}
[[gnu::target("avx")]] void runningSumsWide(double* q, double* sumLeft, double* sumRight, const double* left,
                                            const double* right, int64_t span, int64_t first, int64_t end) {
  runningSumsOf<doubles4>(q, sumLeft, sumRight, left, right, span, first, end);
}
[[gnu::target("avx")]] void bandsWide(const double* hLow, const double* hHigh, int64_t taps, const double* mid,
                                      int64_t from, int64_t to, double* low, double* high) {
  bandsBlocked<doubles4>(hLow, hHigh, taps, mid, from, to, low, high);
}
[[gnu::target("avx")]] void predictionsWide(const double* a, int order, const double* xd, int64_t len, double* f,
                                            double* b) {
  twoPredictions<doubles4>(a, order, xd, len, f, b);
}
const restorationKernels wide = {predictWide,     eliminateWide, eliminateFourWide, lagSumsWide,
                                 runningSumsWide, bandsWide,     predictionsWide};
#endif

}  // namespace

const restorationKernels& plainKernels() { return plain; }

const restorationKernels* wideKernels() {
#if KAVRIMOT_X86_VECTORS
  if (processorHasAvx()) return &wide;
#endif
  return nullptr;
}

const restorationKernels& bestKernels() {
  const restorationKernels* w = wideKernels();
  return w ? *w : plain;
}

}  // namespace kavrimot
