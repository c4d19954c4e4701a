#include "dsp/fft.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace kavrimot {
namespace {

constexpr int length = transformLength;
constexpr int pairCount = (length - 64) / 2;  // 64 of the 2048 11-bit indices are palindromes

// Twiddles of the radix-2 stages with half-length h = 4 … 1024 live at index
// h + j (j < h), so that each stage reads its factors contiguously and the
// butterfly loop vectorises. The two small stages (h = 1, 2) need none.
struct transformTables {
  alignas(64) double cosine[length];
  alignas(64) double forwardSine[length];  // −sin: the forward transform's e^(−iθ)
  alignas(64) double inverseSine[length];  // +sin
  uint16_t swapFrom[pairCount];
  uint16_t swapTo[pairCount];
};

transformTables makeTables() {
  transformTables t{};
  // One accurately computed quarter-resolution table; every stage samples it.
  double baseCos[length / 2];
  double baseSin[length / 2];
  for (int m = 0; m < length / 2; ++m) {
    const double angle = 2.0 * std::numbers::pi * m / length;
    baseCos[m] = std::cos(angle);
    baseSin[m] = std::sin(angle);
  }
  for (int h = 4; h < length; h *= 2) {
    const int step = (length / 2) / h;
    for (int j = 0; j < h; ++j) {
      t.cosine[h + j] = baseCos[j * step];
      t.forwardSine[h + j] = -baseSin[j * step];
      t.inverseSine[h + j] = baseSin[j * step];
    }
  }
  int pair = 0;
  for (int i = 0; i < length; ++i) {
    int reversed = 0;
    for (int bit = 0; bit < 11; ++bit) reversed |= ((i >> bit) & 1) << (10 - bit);
    if (i < reversed) {
      t.swapFrom[pair] = static_cast<uint16_t>(i);
      t.swapTo[pair] = static_cast<uint16_t>(reversed);
      ++pair;
    }
  }
  return t;
}

// Built during program initialisation, before any track is processed.
const transformTables tables = makeTables();

inline void butterflies(double* __restrict ar, double* __restrict ai, double* __restrict br,
                        double* __restrict bi, const double* __restrict wr, const double* __restrict wi,
                        int h) {
  for (int j = 0; j < h; ++j) {
    const double vr = wr[j] * br[j] - wi[j] * bi[j];
    const double vi = wr[j] * bi[j] + wi[j] * br[j];
    br[j] = ar[j] - vr;
    bi[j] = ai[j] - vi;
    ar[j] = ar[j] + vr;
    ai[j] = ai[j] + vi;
  }
}

}  // namespace

void transform2048(double* real, double* imag, bool inverse) {
  for (int p = 0; p < pairCount; ++p) {
    std::swap(real[tables.swapFrom[p]], real[tables.swapTo[p]]);
    std::swap(imag[tables.swapFrom[p]], imag[tables.swapTo[p]]);
  }

  // Block lengths 2 and 4 together: their twiddles are 1 and ∓i.
  const double turn = inverse ? 1.0 : -1.0;  // the sign of i in the quarter turn
  for (int q = 0; q < length; q += 4) {
    const double s0r = real[q] + real[q + 1], s0i = imag[q] + imag[q + 1];
    const double d0r = real[q] - real[q + 1], d0i = imag[q] - imag[q + 1];
    const double s1r = real[q + 2] + real[q + 3], s1i = imag[q + 2] + imag[q + 3];
    const double d1r = real[q + 2] - real[q + 3], d1i = imag[q + 2] - imag[q + 3];
    const double vr = -turn * d1i, vi = turn * d1r;
    real[q] = s0r + s1r;
    imag[q] = s0i + s1i;
    real[q + 2] = s0r - s1r;
    imag[q + 2] = s0i - s1i;
    real[q + 1] = d0r + vr;
    imag[q + 1] = d0i + vi;
    real[q + 3] = d0r - vr;
    imag[q + 3] = d0i - vi;
  }

  const double* sine = inverse ? tables.inverseSine : tables.forwardSine;
  for (int h = 4; h < length; h *= 2) {
    for (int b = 0; b < length; b += 2 * h)
      butterflies(real + b, imag + b, real + b + h, imag + b + h, tables.cosine + h, sine + h, h);
  }
}

}  // namespace kavrimot
