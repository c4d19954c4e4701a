#include "dsp/fft.h"

#include <cmath>
#include <cstdint>
#include <cstring>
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

// Two doubles at a time (SSE2, the x86-64 baseline): every butterfly loop
// below walks runs of an even number of contiguous values. Loads and stores
// go through memcpy, so the arrays need no particular alignment.
typedef double pair __attribute__((vector_size(16)));

inline pair load(const double* p) {
  pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, pair v) { std::memcpy(p, &v, sizeof v); }

// Two radix-2 stages at once, half-lengths h and 2h, over blocks of 4h: the
// same butterflies and twiddles as stage by stage, with the middle values kept
// in registers instead of memory.
inline void twoStages(double* re, double* im, const double* sine, int h) {
  const double* c1 = tables.cosine + h;
  const double* s1 = sine + h;
  const double* c2 = tables.cosine + 2 * h;
  const double* s2 = sine + 2 * h;
  const double* c3 = tables.cosine + 3 * h;
  const double* s3 = sine + 3 * h;
  for (int b = 0; b < length; b += 4 * h) {
    double* r0 = re + b;
    double* i0 = im + b;
    double* r1 = r0 + h;
    double* i1 = i0 + h;
    double* r2 = r0 + 2 * h;
    double* i2 = i0 + 2 * h;
    double* r3 = r0 + 3 * h;
    double* i3 = i0 + 3 * h;
    for (int j = 0; j < h; j += 2) {
      // stage h: (0, 1) and (2, 3) with the same twiddle
      const pair w1r = load(c1 + j), w1i = load(s1 + j);
      const pair x1r = load(r1 + j), x1i = load(i1 + j), x3r = load(r3 + j), x3i = load(i3 + j);
      const pair v1r = w1r * x1r - w1i * x1i;
      const pair v1i = w1r * x1i + w1i * x1r;
      const pair v3r = w1r * x3r - w1i * x3i;
      const pair v3i = w1r * x3i + w1i * x3r;
      const pair x0r = load(r0 + j), x0i = load(i0 + j), x2r = load(r2 + j), x2i = load(i2 + j);
      const pair a0r = x0r + v1r, a0i = x0i + v1i;
      const pair a1r = x0r - v1r, a1i = x0i - v1i;
      const pair a2r = x2r + v3r, a2i = x2i + v3i;
      const pair a3r = x2r - v3r, a3i = x2i - v3i;
      // stage 2h: (0, 2) with twiddle j and (1, 3) with twiddle j + h
      const pair w2r = load(c2 + j), w2i = load(s2 + j), w3r = load(c3 + j), w3i = load(s3 + j);
      const pair u2r = w2r * a2r - w2i * a2i;
      const pair u2i = w2r * a2i + w2i * a2r;
      const pair u3r = w3r * a3r - w3i * a3i;
      const pair u3i = w3r * a3i + w3i * a3r;
      store(r0 + j, a0r + u2r);
      store(i0 + j, a0i + u2i);
      store(r2 + j, a0r - u2r);
      store(i2 + j, a0i - u2i);
      store(r1 + j, a1r + u3r);
      store(i1 + j, a1i + u3i);
      store(r3 + j, a1r - u3r);
      store(i3 + j, a1i - u3i);
    }
  }
}

// The last stage (half-length 1024) alone.
inline void lastStage(double* re, double* im, const double* sine) {
  constexpr int h = length / 2;
  const double* c = tables.cosine + h;
  const double* s = sine + h;
  for (int j = 0; j < h; j += 2) {
    const pair wr = load(c + j), wi = load(s + j);
    const pair xr = load(re + h + j), xi = load(im + h + j);
    const pair vr = wr * xr - wi * xi;
    const pair vi = wr * xi + wi * xr;
    const pair ar = load(re + j), ai = load(im + j);
    store(re + h + j, ar - vr);
    store(im + h + j, ai - vi);
    store(re + j, ar + vr);
    store(im + j, ai + vi);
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
  for (int h = 4; h < length / 2; h *= 4) twoStages(real, imag, sine, h);
  lastStage(real, imag, sine);
}

}  // namespace kavrimot
