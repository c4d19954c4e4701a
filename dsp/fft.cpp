#include "dsp/fft.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

namespace kavrimot {
namespace {

constexpr int length = transformLength;

// Twiddles of the radix-2 stages with half-length h = 4 … 1024 live at index
// h + j (j < h), so that each stage reads its factors contiguously and the
// butterfly loop vectorises. The two small stages (h = 1, 2) need none.
struct transformTables {
  alignas(64) double cosine[length];
  alignas(64) double forwardSine[length];  // −sin: the forward transform's e^(−iθ)
  alignas(64) double inverseSine[length];  // +sin
  uint16_t reversed[length / 4];  // the 11-bit reversal of 0 … 511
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
  for (int i = 0; i < length / 4; ++i) {
    int reversed = 0;
    for (int bit = 0; bit < 11; ++bit) reversed |= ((i >> bit) & 1) << (10 - bit);
    t.reversed[i] = static_cast<uint16_t>(reversed);
  }
  return t;
}

// Built during program initialisation, before any track is processed.
const transformTables tables = makeTables();

// The butterfly loops work on short vectors of doubles: two (SSE2, the x86-64
// baseline) or, where the processor has AVX, four. Each loop walks runs of at
// least four contiguous values. Loads and stores go through memcpy, so the
// arrays need no particular alignment. Without fused multiply-add both widths
// round every operation alike and give the same results.
typedef double pair __attribute__((vector_size(16)));
typedef double quad __attribute__((vector_size(32)));

// The bit-reversal permutation and the first two stages (block lengths 2 and
// 4, whose twiddles are 1 and ∓i) in one pass from x into y. After the
// permutation, the four values of the block at q (a multiple of 4) are x[r],
// x[r + 1024], x[r + 512] and x[r + 1536], r being the reversal of q; and
// for r, r + 1, … below 512 those blocks' values lie side by side in x, so
// each vector lane works on a block of its own. `turn` is the sign of i in
// the quarter turn.
template <class V>
[[gnu::always_inline]] inline void firstStages(const double* xr, const double* xi, double* yr, double* yi,
                                               double turn) {
  constexpr int width = sizeof(V) / sizeof(double);
  for (int r = 0; r < length / 4; r += width) {
    V a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
    std::memcpy(&a0r, xr + r, sizeof(V));
    std::memcpy(&a0i, xi + r, sizeof(V));
    std::memcpy(&a1r, xr + r + 1024, sizeof(V));
    std::memcpy(&a1i, xi + r + 1024, sizeof(V));
    std::memcpy(&a2r, xr + r + 512, sizeof(V));
    std::memcpy(&a2i, xi + r + 512, sizeof(V));
    std::memcpy(&a3r, xr + r + 1536, sizeof(V));
    std::memcpy(&a3i, xi + r + 1536, sizeof(V));
    const V s0r = a0r + a1r, s0i = a0i + a1i;
    const V d0r = a0r - a1r, d0i = a0i - a1i;
    const V s1r = a2r + a3r, s1i = a2i + a3i;
    const V d1r = a2r - a3r, d1i = a2i - a3i;
    const V vr = -turn * d1i, vi = turn * d1r;
    const V out[2][4] = {{s0r + s1r, d0r + vr, s0r - s1r, d0r - vr}, {s0i + s1i, d0i + vi, s0i - s1i, d0i - vi}};
    for (int lane = 0; lane < width; ++lane) {
      const int q = tables.reversed[r + lane];
      for (int m = 0; m < 4; ++m) {
        yr[q + m] = out[0][m][lane];
        yi[q + m] = out[1][m][lane];
      }
    }
  }
}

// Two radix-2 stages at once, half-lengths h and 2h, over blocks of 4h: the
// same butterflies and twiddles as stage by stage, with the middle values kept
// in registers instead of memory. Then the last stage (half-length 1024) alone.
// Vectors never cross a function boundary here, so the AVX width needs no
// calling convention of its own.
template <class V>
[[gnu::always_inline]] inline void stages(double* re, double* im, const double* sine, double* outRe,
                                          double* outIm) {
  constexpr int width = sizeof(V) / sizeof(double);
  for (int h = 4; h < length / 2; h *= 4) {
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
      for (int j = 0; j < h; j += width) {
        V w1r, w1i, x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
        std::memcpy(&w1r, c1 + j, sizeof(V));
        std::memcpy(&w1i, s1 + j, sizeof(V));
        std::memcpy(&x0r, r0 + j, sizeof(V));
        std::memcpy(&x0i, i0 + j, sizeof(V));
        std::memcpy(&x1r, r1 + j, sizeof(V));
        std::memcpy(&x1i, i1 + j, sizeof(V));
        std::memcpy(&x2r, r2 + j, sizeof(V));
        std::memcpy(&x2i, i2 + j, sizeof(V));
        std::memcpy(&x3r, r3 + j, sizeof(V));
        std::memcpy(&x3i, i3 + j, sizeof(V));
        // stage h: (0, 1) and (2, 3) with the same twiddle
        const V v1r = w1r * x1r - w1i * x1i;
        const V v1i = w1r * x1i + w1i * x1r;
        const V v3r = w1r * x3r - w1i * x3i;
        const V v3i = w1r * x3i + w1i * x3r;
        const V a0r = x0r + v1r, a0i = x0i + v1i;
        const V a1r = x0r - v1r, a1i = x0i - v1i;
        const V a2r = x2r + v3r, a2i = x2i + v3i;
        const V a3r = x2r - v3r, a3i = x2i - v3i;
        // stage 2h: (0, 2) with twiddle j and (1, 3) with twiddle j + h
        V w2r, w2i, w3r, w3i;
        std::memcpy(&w2r, c2 + j, sizeof(V));
        std::memcpy(&w2i, s2 + j, sizeof(V));
        std::memcpy(&w3r, c3 + j, sizeof(V));
        std::memcpy(&w3i, s3 + j, sizeof(V));
        const V u2r = w2r * a2r - w2i * a2i;
        const V u2i = w2r * a2i + w2i * a2r;
        const V u3r = w3r * a3r - w3i * a3i;
        const V u3i = w3r * a3i + w3i * a3r;
        const V y0r = a0r + u2r, y0i = a0i + u2i, y2r = a0r - u2r, y2i = a0i - u2i;
        const V y1r = a1r + u3r, y1i = a1i + u3i, y3r = a1r - u3r, y3i = a1i - u3i;
        std::memcpy(r0 + j, &y0r, sizeof(V));
        std::memcpy(i0 + j, &y0i, sizeof(V));
        std::memcpy(r1 + j, &y1r, sizeof(V));
        std::memcpy(i1 + j, &y1i, sizeof(V));
        std::memcpy(r2 + j, &y2r, sizeof(V));
        std::memcpy(i2 + j, &y2i, sizeof(V));
        std::memcpy(r3 + j, &y3r, sizeof(V));
        std::memcpy(i3 + j, &y3i, sizeof(V));
      }
    }
  }

  constexpr int h = length / 2;
  const double* c = tables.cosine + h;
  const double* s = sine + h;
  for (int j = 0; j < h; j += width) {
    V wr, wi, xr, xi, ar, ai;
    std::memcpy(&wr, c + j, sizeof(V));
    std::memcpy(&wi, s + j, sizeof(V));
    std::memcpy(&xr, re + h + j, sizeof(V));
    std::memcpy(&xi, im + h + j, sizeof(V));
    std::memcpy(&ar, re + j, sizeof(V));
    std::memcpy(&ai, im + j, sizeof(V));
    const V vr = wr * xr - wi * xi;
    const V vi = wr * xi + wi * xr;
    const V lr = ar - vr, li = ai - vi, hr = ar + vr, hi = ai + vi;
    std::memcpy(outRe + h + j, &lr, sizeof(V));
    std::memcpy(outIm + h + j, &li, sizeof(V));
    std::memcpy(outRe + j, &hr, sizeof(V));
    std::memcpy(outIm + j, &hi, sizeof(V));
  }
}

// The whole transform of (real, imag) in place, through a scratch copy: the
// first pass reads the input in bit-reversed order, the last writes it back.
template <class V>
[[gnu::always_inline]] inline void transform(double* real, double* imag, bool inverse) {
  double re[length];
  double im[length];
  firstStages<V>(real, imag, re, im, inverse ? 1.0 : -1.0);
  stages<V>(re, im, inverse ? tables.inverseSine : tables.forwardSine, real, imag);
}

void transformBaseline(double* real, double* imag, bool inverse) { transform<pair>(real, imag, inverse); }

#if defined(__x86_64__)
// On Windows the build has the assembler make every aligned vector move an
// unaligned one, since GCC there cannot align the stack for spilled AVX
// registers.
[[gnu::target("avx")]] void transformAvx(double* real, double* imag, bool inverse) {
  transform<quad>(real, imag, inverse);
}

bool processorHasAvx() {
  __builtin_cpu_init();  // this runs during initialisation, perhaps before the library's own
  return __builtin_cpu_supports("avx");
}

const auto transformForThisProcessor = processorHasAvx() ? transformAvx : transformBaseline;
#else
const auto transformForThisProcessor = transformBaseline;
#endif

}  // namespace

void transform2048(double* real, double* imag, bool inverse) { transformForThisProcessor(real, imag, inverse); }

}  // namespace kavrimot
