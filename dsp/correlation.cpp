#include "dsp/correlation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "dsp/elementary.h"
#include "dsp/processor.h"

namespace kavrimot {

namespace {

constexpr int minBits = correlationMinBits, maxBits = correlationMaxBits;
constexpr int64_t maxLength = int64_t{1} << maxBits;

typedef double pair __attribute__((vector_size(16)));
typedef double quad __attribute__((vector_size(32)));

// Forward radix-2 transforms of every length 2^bits up to maxLength: the
// twiddle e^(-2 pi i j / 2h) of the stage of half-length h at index h + j,
// and the bit reversal of each length. Built during program initialisation
// and only read afterwards.
struct transformTables {
  double cosine[maxBits - minBits + 1][maxLength];
  double sine[maxBits - minBits + 1][maxLength];
  uint16_t reversed[maxBits - minBits + 1][maxLength];
};

const transformTables& makeTables() {
  static transformTables t{};
  for (int bits = minBits; bits <= maxBits; ++bits) {
    const int64_t n = int64_t{1} << bits;
    for (int64_t h = 1; h < n; h *= 2)
      for (int64_t j = 0; j < h; ++j) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(2 * h);
        t.cosine[bits - minBits][h + j] = cosOf(angle);
        t.sine[bits - minBits][h + j] = -sinOf(angle);
      }
    for (int64_t i = 0; i < n; ++i) {
      int64_t r = 0;
      for (int bit = 0; bit < bits; ++bit) r |= ((i >> bit) & 1) << (bits - 1 - bit);
      t.reversed[bits - minBits][i] = static_cast<uint16_t>(r);
    }
  }
  return t;
}

const transformTables& tables = makeTables();

// The stages of half-length h from `from` on, in place, butterflies on
// vectors of V (h a multiple of its width): with v = w high, high becomes
// low - v and low becomes low + v.
template <class V>
[[gnu::always_inline]] inline void stages(double* re, double* im, int bits, int64_t from) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  const int64_t n = int64_t{1} << bits;
  const double* c = tables.cosine[bits - minBits];
  const double* s = tables.sine[bits - minBits];
  for (int64_t h = from; h < n; h *= 2)
    for (int64_t b = 0; b < n; b += 2 * h)
      for (int64_t j = 0; j < h; j += width) {
        V wr, wi, lr, li, hr, hi;
        std::memcpy(&wr, c + h + j, sizeof(V));
        std::memcpy(&wi, s + h + j, sizeof(V));
        std::memcpy(&lr, re + b + j, sizeof(V));
        std::memcpy(&li, im + b + j, sizeof(V));
        std::memcpy(&hr, re + b + j + h, sizeof(V));
        std::memcpy(&hi, im + b + j + h, sizeof(V));
        const V vr = wr * hr - wi * hi, vi = wr * hi + wi * hr;
        const V nr = lr - vr, ni = li - vi, mr = lr + vr, mi = li + vi;
        std::memcpy(re + b + j + h, &nr, sizeof(V));
        std::memcpy(im + b + j + h, &ni, sizeof(V));
        std::memcpy(re + b + j, &mr, sizeof(V));
        std::memcpy(im + b + j, &mi, sizeof(V));
      }
}

// The whole forward transform in place: the bit reversal, the stages too
// short for a vector one by one, then the others.
template <class V>
[[gnu::always_inline]] inline void transform(double* re, double* im, int bits) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  const int64_t n = int64_t{1} << bits;
  const uint16_t* reversed = tables.reversed[bits - minBits];
  for (int64_t i = 0; i < n; ++i) {
    const int64_t r = reversed[i];
    if (r > i) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  const double* c = tables.cosine[bits - minBits];
  const double* s = tables.sine[bits - minBits];
  for (int64_t h = 1; h < width && h < n; h *= 2)
    for (int64_t b = 0; b < n; b += 2 * h)
      for (int64_t j = 0; j < h; ++j) {
        const double wr = c[h + j], wi = s[h + j], hr = re[b + j + h], hi = im[b + j + h];
        const double vr = wr * hr - wi * hi, vi = wr * hi + wi * hr;
        const double lr = re[b + j], li = im[b + j];
        re[b + j + h] = lr - vr;
        im[b + j + h] = li - vi;
        re[b + j] = lr + vr;
        im[b + j] = li + vi;
      }
  stages<V>(re, im, bits, width);
}

// w = conj(s) k: the transform of the conjugated product runs the
// correlation's inverse transform backwards in frequency, so one direction
// serves for everything.
template <class V>
[[gnu::always_inline]] inline void conjugateProduct(const double* sRe, const double* sIm, const double* kRe,
                                                    const double* kIm, double* wRe, double* wIm, int64_t n) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  for (int64_t f = 0; f < n; f += width) {
    V sr, si, kr, ki;
    std::memcpy(&sr, sRe + f, sizeof(V));
    std::memcpy(&si, sIm + f, sizeof(V));
    std::memcpy(&kr, kRe + f, sizeof(V));
    std::memcpy(&ki, kIm + f, sizeof(V));
    const V re = sr * kr + si * ki, im = sr * ki - si * kr;
    std::memcpy(wRe + f, &re, sizeof(V));
    std::memcpy(wIm + f, &im, sizeof(V));
  }
}

template <class V>
[[gnu::always_inline]] inline void addResiduals(const double* y, const double* z, int64_t count, double* sumSq,
                                                double* sum) {
  constexpr int64_t width = sizeof(V) / sizeof(double);
  int64_t t = 0;
  for (; t + width <= count; t += width) {
    V a, b, q, s;
    std::memcpy(&a, y + t, sizeof(V));
    std::memcpy(&b, z + t, sizeof(V));
    std::memcpy(&q, sumSq + t, sizeof(V));
    std::memcpy(&s, sum + t, sizeof(V));
    const V d = a - b;
    q += d * d;
    s += d;
    std::memcpy(sumSq + t, &q, sizeof(V));
    std::memcpy(sum + t, &s, sizeof(V));
  }
  for (; t < count; ++t) {
    const double d = y[t] - z[t];
    sumSq[t] += d * d;
    sum[t] += d;
  }
}

struct loops {
  void (*transform)(double* re, double* im, int bits);
  void (*product)(const double* sRe, const double* sIm, const double* kRe, const double* kIm, double* wRe,
                  double* wIm, int64_t n);
  void (*residuals)(const double* y, const double* z, int64_t count, double* sumSq, double* sum);
};

void transformPlain(double* re, double* im, int bits) { transform<pair>(re, im, bits); }
void productPlain(const double* sRe, const double* sIm, const double* kRe, const double* kIm, double* wRe,
                  double* wIm, int64_t n) {
  conjugateProduct<pair>(sRe, sIm, kRe, kIm, wRe, wIm, n);
}
void residualsPlain(const double* y, const double* z, int64_t count, double* sumSq, double* sum) {
  addResiduals<pair>(y, z, count, sumSq, sum);
}

#if defined(__x86_64__)
[[gnu::target("avx")]] void transformWide(double* re, double* im, int bits) { transform<quad>(re, im, bits); }
[[gnu::target("avx")]] void productWide(const double* sRe, const double* sIm, const double* kRe, const double* kIm,
                                        double* wRe, double* wIm, int64_t n) {
  conjugateProduct<quad>(sRe, sIm, kRe, kIm, wRe, wIm, n);
}
[[gnu::target("avx")]] void residualsWide(const double* y, const double* z, int64_t count, double* sumSq,
                                          double* sum) {
  addResiduals<quad>(y, z, count, sumSq, sum);
}

const loops chosen = processorHasAvx() ? loops{transformWide, productWide, residualsWide}
                                       : loops{transformPlain, productPlain, residualsPlain};
#else
const loops chosen = {transformPlain, productPlain, residualsPlain};
#endif

double gamma(double k, double u) { return k * u / (1.0 - k * u); }

}  // namespace

int correlationBits(int64_t kernelLength, int64_t starts) {
  double best = 0.0;
  int bestBits = 0;
  for (int bits = minBits; bits <= maxBits; ++bits) {
    const int64_t n = int64_t{1} << bits, perSegment = n - kernelLength + 1;
    if (kernelLength > n / 2) continue;
    const int64_t segments = (starts + perSegment - 1) / perSegment;
    // per kernel pair: its own transform and one per segment and side
    const double cost = static_cast<double>(1 + 2 * segments) * static_cast<double>(n * bits);
    if (bestBits == 0 || cost < best) {
      best = cost;
      bestBits = bits;
    }
  }
  return bestBits;
}

void transformForward(double* re, double* im, int bits) { chosen.transform(re, im, bits); }

// One transform of a + i b; then with S that spectrum, a's is
// (S[f] + conj S[-f]) / 2 and b's (S[f] - conj S[-f]) / 2i, each part one
// rounded sum and a scaling by a power of two.
void segmentSpectra(const double* a, const double* b, int bits, double* spectra) {
  const int64_t n = int64_t{1} << bits;
  double *aRe = spectra, *aIm = spectra + n, *re = spectra + 2 * n, *im = spectra + 3 * n;
  std::copy(a, a + n, re);
  std::copy(b, b + n, im);
  chosen.transform(re, im, bits);
  const double half = 0.5 / static_cast<double>(n);  // with the correlation's 1/n
  for (int64_t f = 0; f <= n / 2; ++f) {
    const int64_t g = (n - f) % n;
    const double fr = re[f], fi = im[f], gr = re[g], gi = im[g];
    aRe[f] = (fr + gr) * half;
    aIm[f] = (fi - gi) * half;
    aRe[g] = (gr + fr) * half;
    aIm[g] = (gi - fi) * half;
    re[f] = (fi + gi) * half;
    im[f] = (gr - fr) * half;
    re[g] = (gi + fi) * half;
    im[g] = (fr - gr) * half;
  }
}

void correlate(const double* sRe, const double* sIm, const double* kRe, const double* kIm, int bits, double* zRe,
               double* zIm) {
  chosen.product(sRe, sIm, kRe, kIm, zRe, zIm, int64_t{1} << bits);
  chosen.transform(zRe, zIm, bits);
}

// In units where the scalings by powers of two are left out (they change no
// rounding), with S, K, Y = conj(S) K the exact spectra and ^ the computed
// ones, and each transform within eps times the norm of its exact result
// (sqrt(n) times its input's):
//   |S^ - S|  <= eS = (eps + u (1 + eps)) sqrt(n) pairNorm   (transform, then the separation's sum)
//   |K^ - K|  <= eps sqrt(n) kernelNorm, and |K^|inf <= kernelSum + that
//   |Y^ - Y|  <= eS |K^|inf + |S|inf |K^ - K| + sqrt(2) gamma2 |S^| |K^|inf = dY
//   |Y^|      <= sqrt(n) norm kernelSum + dY
//   |z^ - z|  <= (dY + eps |Y^|) / sqrt(n)   (the last transform, divided by n)
// (|S|inf <= sum, |S^| <= sqrt(n) norm + eS). The tail covers underflow.
double correlationError(int bits, double pairNorm, double norm, double sum, double kernelNorm, double kernelSum) {
  constexpr double u = 0x1p-53, mu = 0x1p-48;
  const double stages = bits, root = std::sqrt(static_cast<double>(int64_t{1} << bits));
  const double rootAbove = root * (1.0 + 1e-15), rootBelow = root * (1.0 - 1e-15);
  const double eta = mu + gamma(4.0, u) * (std::sqrt(2.0) + mu);
  const double eps = 2.0 * stages * eta / (1.0 - stages * eta);
  const double eS = (eps + u * (1.0 + eps)) * rootAbove * pairNorm;
  const double kernelError = eps * rootAbove * kernelNorm;
  const double kInf = kernelSum + kernelError;
  const double dY = eS * kInf + sum * kernelError + 1.5 * gamma(2.0, u) * (rootAbove * norm + eS) * kInf;
  const double y = rootAbove * norm * kernelSum + dY;
  return 1.01 * (dY + eps * y) / rootBelow + 0x1p-700;
}

void residualSums(const double* y, const double* z, int64_t count, double* sumSq, double* sum) {
  chosen.residuals(y, z, count, sumSq, sum);
}

}  // namespace kavrimot
