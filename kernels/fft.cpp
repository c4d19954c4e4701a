#include "kernels/fft.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#include "kernels/elementary.h"
#include "kernels/lanes.h"
#include "runtime/processor.h"

namespace kavrimot {
namespace {

constexpr int length = transformLength;

// The scratch copy between the passes leaves a gap of one cache line after
// every row of 256 values, and its imaginary parts start eight lines after
// the padded real parts, so that the sixteen rows the last pass reads fall
// into sixteen different sets of the level-1 cache. Unpadded, the rows would
// lie 2 KiB apart, real and imaginary 16 KiB apart: all sixteen would share
// two sets and keep evicting each other.
constexpr int rowValues = 256;
constexpr int rowGap = 8;
constexpr int scratchLength = length + (length / rowValues) * rowGap;
constexpr int imagOffset = scratchLength + 64;

constexpr int scratchPlace(int i) { return i + (i / rowValues) * rowGap; }

// Twiddles of the radix-2 stages with half-length h = 4 … 1024 live at index
// h + j (j < h), so that each stage reads its factors contiguously and the
// butterfly loop vectorises. The two small stages (h = 1, 2) need none.
struct transformTables {
  alignas(64) double cosine[length];
  alignas(64) double forwardSine[length];  // −sin: the forward transform's e^(−iθ)
  alignas(64) double inverseSine[length];  // +sin
  // Where the block of four reordered values that starts with x[r] lies in
  // the scratch copy: at the 11-bit reversal of r (r < 512), padded.
  uint16_t scratchBlock[length / 4];
};

transformTables makeTables() {
  transformTables t{};
  // One accurately computed quarter-resolution table; every stage samples it.
  double baseCos[length / 2];
  double baseSin[length / 2];
  for (int m = 0; m < length / 2; ++m) {
    const double angle = 2.0 * std::numbers::pi * m / length;
    baseCos[m] = cosOf(angle);
    baseSin[m] = sinOf(angle);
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
    t.scratchBlock[i] = static_cast<uint16_t>(scratchPlace(reversed));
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

// Value m of lane k of the four vectors goes to value m of the scratch block of r + k:
// each lane's four values, gathered by shuffles, are one block.
[[gnu::always_inline]] inline void storeBlocks(double* y, int r, const doubles2& v0, const doubles2& v1,
                                              const doubles2& v2, const doubles2& v3) {
  const doubles2 first[2] = {KAVRIMOT_SHUFFLE2(v0, v1, 0, 2), KAVRIMOT_SHUFFLE2(v0, v1, 1, 3)};
  const doubles2 second[2] = {KAVRIMOT_SHUFFLE2(v2, v3, 0, 2), KAVRIMOT_SHUFFLE2(v2, v3, 1, 3)};
  for (int k = 0; k < 2; ++k) {
    double* block = y + tables.scratchBlock[r + k];
    std::memcpy(block, &first[k], sizeof(doubles2));
    std::memcpy(block + 2, &second[k], sizeof(doubles2));
  }
}

[[gnu::always_inline]] inline void storeBlocks(double* y, int r, const doubles4& v0, const doubles4& v1,
                                              const doubles4& v2, const doubles4& v3) {
  const doubles4 t0 = KAVRIMOT_SHUFFLE4(v0, v1, 0, 4, 2, 6), t1 = KAVRIMOT_SHUFFLE4(v0, v1, 1, 5, 3, 7);
  const doubles4 t2 = KAVRIMOT_SHUFFLE4(v2, v3, 0, 4, 2, 6), t3 = KAVRIMOT_SHUFFLE4(v2, v3, 1, 5, 3, 7);
  const doubles4 lane0 = KAVRIMOT_SHUFFLE4(t0, t2, 0, 1, 4, 5);
  const doubles4 lane1 = KAVRIMOT_SHUFFLE4(t1, t3, 0, 1, 4, 5);
  const doubles4 lane2 = KAVRIMOT_SHUFFLE4(t0, t2, 2, 3, 6, 7);
  const doubles4 lane3 = KAVRIMOT_SHUFFLE4(t1, t3, 2, 3, 6, 7);
  std::memcpy(y + tables.scratchBlock[r], &lane0, sizeof(doubles4));
  std::memcpy(y + tables.scratchBlock[r + 1], &lane1, sizeof(doubles4));
  std::memcpy(y + tables.scratchBlock[r + 2], &lane2, sizeof(doubles4));
  std::memcpy(y + tables.scratchBlock[r + 3], &lane3, sizeof(doubles4));
}

// v becomes the vector at p with its lanes in reverse order.
[[gnu::always_inline]] inline void loadReversed(doubles2& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
  v = KAVRIMOT_SHUFFLE2(v, v, 1, 0);
}

[[gnu::always_inline]] inline void loadReversed(doubles4& v, const double* p) {
  std::memcpy(&v, p, sizeof v);
  v = KAVRIMOT_SHUFFLE4(v, v, 3, 2, 1, 0);
}

// Where the first pass reads its values: load(re, im, r, offset) gives
// values r + offset … r + offset + width − 1, offset one of 0, 512, 1024 and
// 1536.

// The arrays as they are.
struct plainInput {
  const double* real;
  const double* imag;
  template <class V>
  [[gnu::always_inline]] void load(V& re, V& im, int r, int offset) const {
    std::memcpy(&re, real + r + offset, sizeof(V));
    std::memcpy(&im, imag + r + offset, sizeof(V));
  }
};

// The arrays under bin gains: value i is multiplied by gains[min(i, 2048 −
// i)], so the upper half reads its gains downwards from the mirror bins.
struct gainedInput {
  plainInput values;
  const double* gains;
  template <class V>
  [[gnu::always_inline]] void load(V& re, V& im, int r, int offset) const {
    constexpr int width = sizeof(V) / sizeof(double);
    values.load(re, im, r, offset);
    V f;
    if (offset < length / 2)
      std::memcpy(&f, gains + r + offset, sizeof(V));
    else
      loadReversed(f, gains + length - offset - r - (width - 1));
    re *= f;
    im *= f;
  }
};

// Two arrays of float samples under a window: value i is (double(a[i]) ·
// window[i], double(b[i]) · window[i]).
struct windowedInput {
  const float* a;
  const float* b;
  const double* window;
  template <class V>
  [[gnu::always_inline]] void load(V& re, V& im, int r, int offset) const {
    typedef float floats __attribute__((vector_size(sizeof(V) / 2)));
    floats fa, fb;
    V w;
    std::memcpy(&fa, a + r + offset, sizeof fa);
    std::memcpy(&fb, b + r + offset, sizeof fb);
    std::memcpy(&w, window + r + offset, sizeof(V));
    re = __builtin_convertvector(fa, V) * w;
    im = __builtin_convertvector(fb, V) * w;
  }
};

// The bit-reversal permutation and the first two stages (block lengths 2 and
// 4, whose twiddles are 1 and ∓i) in one pass from the input into y. After
// the permutation, the four values of the block at q (a multiple of 4) are
// x[r], x[r + 1024], x[r + 512] and x[r + 1536], r being the reversal of q;
// and for r, r + 1, … below 512 those blocks' values lie side by side in x,
// so each vector lane works on a block of its own. `turn` is the sign of i in
// the quarter turn.
template <class V, class Input>
[[gnu::always_inline]] inline void firstStages(const Input& x, double* yr, double* yi, double turn) {
  constexpr int width = sizeof(V) / sizeof(double);
  for (int r = 0; r < length / 4; r += width) {
    V a0r, a0i, a1r, a1i, a2r, a2i, a3r, a3i;
    x.load(a0r, a0i, r, 0);
    x.load(a1r, a1i, r, 1024);
    x.load(a2r, a2i, r, 512);
    x.load(a3r, a3i, r, 1536);
    const V s0r = a0r + a1r, s0i = a0i + a1i;
    const V d0r = a0r - a1r, d0i = a0i - a1i;
    const V s1r = a2r + a3r, s1i = a2i + a3i;
    const V d1r = a2r - a3r, d1i = a2i - a3i;
    const V vr = -turn * d1i, vi = turn * d1r;
    storeBlocks(yr, r, s0r + s1r, d0r + vr, s0r - s1r, d0r - vr);
    storeBlocks(yi, r, s0i + s1i, d0i + vi, s0i - s1i, d0i - vi);
  }
}

// One butterfly of a radix-2 stage on vectors of adjacent butterflies: with
// v = w · high (w from the stage's twiddles c, s), high becomes low − v and
// low becomes low + v.
template <class V>
[[gnu::always_inline]] inline void butterfly(V& lowR, V& lowI, V& highR, V& highI, const double* c, const double* s) {
  V wr, wi;
  std::memcpy(&wr, c, sizeof(V));
  std::memcpy(&wi, s, sizeof(V));
  const V vr = wr * highR - wi * highI;
  const V vi = wr * highI + wi * highR;
  highR = lowR - vr;
  highI = lowI - vi;
  lowR = lowR + vr;
  lowI = lowI + vi;
}

// Three radix-2 stages at once, half-lengths h, 2h and 4h, over blocks of 8h
// from (re, im) into (outRe, outIm), which may be the same arrays: the same
// butterflies and twiddles as stage by stage, with the middle values kept in
// registers instead of memory. Value m of a block's column j sits at j + m·h;
// stage h pairs 0–1, 2–3, 4–5, 6–7 (twiddle j), stage 2h pairs 0–2 and 4–6
// (twiddle j) and 1–3 and 5–7 (j + h), stage 4h pairs m with m + 4 (j + m·h).
// A padded side is laid out as the scratch copy (scratchPlace), the other
// side plainly. Vectors never cross a function boundary here, so the AVX
// width needs no calling convention of its own.
template <class V, int h, bool paddedIn, bool paddedOut>
[[gnu::always_inline]] inline void threeStages(const double* re, const double* im, const double* sine,
                                               double* outRe, double* outIm) {
  static_assert(h < rowValues ? 8 * h <= rowValues : h == rowValues, "a block's rows each lie within a row");
  constexpr int width = sizeof(V) / sizeof(double);
  constexpr int inRow = paddedIn && h == rowValues ? h + rowGap : h;
  constexpr int outRow = paddedOut && h == rowValues ? h + rowGap : h;
  const double* c = tables.cosine;
  for (int b = 0; b < length; b += 8 * h) {
    const int inBase = paddedIn ? scratchPlace(b) : b;
    const int outBase = paddedOut ? scratchPlace(b) : b;
    for (int j = 0; j < h; j += width) {
      const double* inR = re + inBase + j;
      const double* inI = im + inBase + j;
      V r0, i0, r1, i1, r2, i2, r3, i3, r4, i4, r5, i5, r6, i6, r7, i7;
      std::memcpy(&r0, inR, sizeof(V));
      std::memcpy(&i0, inI, sizeof(V));
      std::memcpy(&r1, inR + inRow, sizeof(V));
      std::memcpy(&i1, inI + inRow, sizeof(V));
      std::memcpy(&r2, inR + 2 * inRow, sizeof(V));
      std::memcpy(&i2, inI + 2 * inRow, sizeof(V));
      std::memcpy(&r3, inR + 3 * inRow, sizeof(V));
      std::memcpy(&i3, inI + 3 * inRow, sizeof(V));
      std::memcpy(&r4, inR + 4 * inRow, sizeof(V));
      std::memcpy(&i4, inI + 4 * inRow, sizeof(V));
      std::memcpy(&r5, inR + 5 * inRow, sizeof(V));
      std::memcpy(&i5, inI + 5 * inRow, sizeof(V));
      std::memcpy(&r6, inR + 6 * inRow, sizeof(V));
      std::memcpy(&i6, inI + 6 * inRow, sizeof(V));
      std::memcpy(&r7, inR + 7 * inRow, sizeof(V));
      std::memcpy(&i7, inI + 7 * inRow, sizeof(V));
      const int t1 = h + j, t2 = 2 * h + j, t4 = 4 * h + j;
      butterfly(r0, i0, r1, i1, c + t1, sine + t1);
      butterfly(r2, i2, r3, i3, c + t1, sine + t1);
      butterfly(r4, i4, r5, i5, c + t1, sine + t1);
      butterfly(r6, i6, r7, i7, c + t1, sine + t1);
      butterfly(r0, i0, r2, i2, c + t2, sine + t2);
      butterfly(r1, i1, r3, i3, c + t2 + h, sine + t2 + h);
      butterfly(r4, i4, r6, i6, c + t2, sine + t2);
      butterfly(r5, i5, r7, i7, c + t2 + h, sine + t2 + h);
      butterfly(r0, i0, r4, i4, c + t4, sine + t4);
      butterfly(r1, i1, r5, i5, c + t4 + h, sine + t4 + h);
      butterfly(r2, i2, r6, i6, c + t4 + 2 * h, sine + t4 + 2 * h);
      butterfly(r3, i3, r7, i7, c + t4 + 3 * h, sine + t4 + 3 * h);
      double* outR = outRe + outBase + j;
      double* outI = outIm + outBase + j;
      std::memcpy(outR, &r0, sizeof(V));
      std::memcpy(outI, &i0, sizeof(V));
      std::memcpy(outR + outRow, &r1, sizeof(V));
      std::memcpy(outI + outRow, &i1, sizeof(V));
      std::memcpy(outR + 2 * outRow, &r2, sizeof(V));
      std::memcpy(outI + 2 * outRow, &i2, sizeof(V));
      std::memcpy(outR + 3 * outRow, &r3, sizeof(V));
      std::memcpy(outI + 3 * outRow, &i3, sizeof(V));
      std::memcpy(outR + 4 * outRow, &r4, sizeof(V));
      std::memcpy(outI + 4 * outRow, &i4, sizeof(V));
      std::memcpy(outR + 5 * outRow, &r5, sizeof(V));
      std::memcpy(outI + 5 * outRow, &i5, sizeof(V));
      std::memcpy(outR + 6 * outRow, &r6, sizeof(V));
      std::memcpy(outI + 6 * outRow, &i6, sizeof(V));
      std::memcpy(outR + 7 * outRow, &r7, sizeof(V));
      std::memcpy(outI + 7 * outRow, &i7, sizeof(V));
    }
  }
}

// The whole transform of the input into (real, imag), through a scratch
// copy: the first pass reads the input in bit-reversed order, the last
// writes (real, imag).
template <class V, class Input>
[[gnu::always_inline]] inline void transform(const Input& x, double* real, double* imag, bool inverse) {
  alignas(64) double scratch[imagOffset + scratchLength];
  double* re = scratch;
  double* im = scratch + imagOffset;
  const double* sine = inverse ? tables.inverseSine : tables.forwardSine;
  firstStages<V>(x, re, im, inverse ? 1.0 : -1.0);                // half-lengths 1 and 2
  threeStages<V, 4, true, true>(re, im, sine, re, im);            // 4, 8, 16
  threeStages<V, 32, true, true>(re, im, sine, re, im);           // 32, 64, 128
  threeStages<V, 256, true, false>(re, im, sine, real, imag);     // 256, 512, 1024, written back
}

// Each width in its three uses: in place, in place under bin gains, and
// forward from windowed samples.
template <class V>
struct transforms {
  [[gnu::always_inline]] static void run(double* real, double* imag, bool inverse, const double* gains) {
    const plainInput values{real, imag};
    if (gains) return transform<V>(gainedInput{values, gains}, real, imag, inverse);
    transform<V>(values, real, imag, inverse);
  }
  [[gnu::always_inline]] static void windowed(const float* a, const float* b, const double* window, double* real,
                                              double* imag) {
    transform<V>(windowedInput{a, b, window}, real, imag, false);
  }
};

void transformPairs(double* real, double* imag, bool inverse, const double* gains) {
  transforms<doubles2>::run(real, imag, inverse, gains);
}

void windowedPairs(const float* a, const float* b, const double* window, double* real, double* imag) {
  transforms<doubles2>::windowed(a, b, window, real, imag);
}

#if KAVRIMOT_X86_VECTORS
// On Windows the build has the assembler make every aligned vector move an
// unaligned one, since GCC there cannot align the stack for spilled AVX
// registers.
[[gnu::target("avx")]] void transformAvx(double* real, double* imag, bool inverse, const double* gains) {
  transforms<doubles4>::run(real, imag, inverse, gains);
}

[[gnu::target("avx")]] void windowedAvx(const float* a, const float* b, const double* window, double* real,
                                        double* imag) {
  transforms<doubles4>::windowed(a, b, window, real, imag);
}

const bool wide = processorHasAvx();
const auto transformForThisProcessor = wide ? transformAvx : transformPairs;
const auto windowedForThisProcessor = wide ? windowedAvx : windowedPairs;
#else
const auto transformForThisProcessor = transformPairs;
const auto windowedForThisProcessor = windowedPairs;
#endif

}  // namespace

void transform2048(double* real, double* imag, bool inverse, const double* binGains) {
  transformForThisProcessor(real, imag, inverse, binGains);
}

void transform2048Baseline(double* real, double* imag, bool inverse, const double* binGains) {
  transformPairs(real, imag, inverse, binGains);
}

void windowedTransform2048(const float* a, const float* b, const double* window, double* real, double* imag) {
  windowedForThisProcessor(a, b, window, real, imag);
}

void windowedTransform2048Baseline(const float* a, const float* b, const double* window, double* real,
                                   double* imag) {
  windowedPairs(a, b, window, real, imag);
}

}  // namespace kavrimot
