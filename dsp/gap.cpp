#include "dsp/gap.h"
#include "dsp/gap_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "kernels/correlation.h"
#include "kernels/error_bounds.h"
#include "kernels/restoration_kernels.h"
#include "kernels/select.h"
#include "runtime/workers.h"

namespace kavrimot {

namespace {

constexpr int windowGroup = predictGroupSize;
// Texture tasks: groups of column pairs (or shares of the windows when every
// window is scored exactly).
constexpr int64_t textureGroups = 2;
// The solution's rows are padded with zero columns to a multiple of this.
constexpr int64_t columnBlock = kernelColumns;
// Columns of the Cholesky factor computed together.
constexpr int64_t factorBlock = 4;
// The solution is worked on in bands of at most this many columns.
constexpr int64_t widestBand = 20;

// n doubles of v from a 64-byte boundary, so that the transforms' vectors
// never straddle a cache line.
double* alignedStart(std::vector<double>& v, int64_t n) {
  constexpr size_t line = 64;
  v.resize(n + line / sizeof(double));
  const auto address = reinterpret_cast<uintptr_t>(v.data());
  return v.data() + (line - address % line) % line / sizeof(double);
}

// Upper bounds on the Euclidean norm (underflow included) and on the sum of
// magnitudes of x[0 … n), n a multiple of 4, below 2^20: four running sums,
// so the additions overlap (any order is within the same bound).
double normOf(const double* x, int64_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int64_t i = 0; i < n; i += 4) {
    s0 += x[i] * x[i];
    s1 += x[i + 1] * x[i + 1];
    s2 += x[i + 2] * x[i + 2];
    s3 += x[i + 3] * x[i + 3];
  }
  return std::sqrt(((s0 + s1) + (s2 + s3)) * (1.0 + 1e-9)) * (1.0 + 1e-12) + 0x1p-500;
}

double sumOf(const double* x, int64_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int64_t i = 0; i < n; i += 4) {
    s0 += std::fabs(x[i]);
    s1 += std::fabs(x[i + 1]);
    s2 += std::fabs(x[i + 2]);
    s3 += std::fabs(x[i + 3]);
  }
  return ((s0 + s1) + (s2 + s3)) * (1.0 + 1e-9);
}

}  // namespace

gapRestoration::gapRestoration(const std::vector<double>& v, int64_t c, int halfLength, int context, int reach,
                               int exclusion, bool texture)
    : v_(v),
      c_(c),
      X_(halfLength),
      C_(context),
      G_(2 * X_),
      W_(2 * C_ + G_),
      F_(reach - exclusion - W_),
      ctx_(2 * C_),
      stride_((G_ + columnBlock - 1) / columnBlock * columnBlock),
      firsts_{c - reach, c + exclusion},
      texture_(texture),
      kernels_(&bestKernels()),
      loops_(&bestCorrelationLoops()) {}

// The model's workspace, only needed while it is learnt:
// - the Cholesky factor, kept transposed (row k of lt holds column k of L,
//   lt[k * n + j] = L[j][k] for j >= k) over n rows and columns, the
//   context rounded up to whole blocks of columns of L (the padding rows
//   and columns start as zeros and never reach the context's entries);
// - the context–gap block, then the solution, in bands of `band` columns
//   (band b's row j at b * n * band + j * band): one band of every row fits
//   in the first-level cache, where whole rows do not.
struct gapRestoration::modelSpace {
  int64_t n = 0, bands = 0, band = 0;
  std::unique_ptr<double[]> lt;
  std::vector<double> solution;

  double* bandAt(int64_t b) { return &solution[b * n * band]; }
};

void gapRestoration::learn() {
  modelSpace space;
  space.n = (ctx_ + factorBlock - 1) / factorBlock * factorBlock;
  space.bands = (G_ + widestBand - 1) / widestBand;
  space.band = ((G_ + space.bands - 1) / space.bands + 3) / 4 * 4;
  space.lt = std::make_unique_for_overwrite<double[]>(space.n * space.n);  // every entry read is written first
  space.solution.assign(space.bands * space.n * space.band, 0.0);
  covariance(space);
  factorAndSolve(space);
  B_.assign(ctx_ * stride_, 0.0);
  for (int64_t b = 0; b < space.bands; ++b) {
    const int64_t m0 = b * space.band, width = std::min(space.band, G_ - m0);
    const double* from = space.bandAt(b);
    for (int64_t j = 0; j < ctx_; ++j) std::copy_n(from + j * space.band, width, &B_[j * stride_ + m0]);
  }
  std::vector<double> p;
  predictOne(c_ - X_ - C_, p);
  est_.assign(p.begin(), p.begin() + G_);
  if (!texture_) return;
  prepareRough();
  if (exactOnly_) exact_.assign(2 * (F_ + 1), 0.0);  // each task fills its own entries
}

// Covariance, upper triangle, by a running sum per side and lag, written
// straight where the factorisation wants it: the context block into lt (Q
// at context offsets o(k) <= o(j) goes to row k, column j), the context–gap
// block into the solution's bands; the gap–gap block is never used. Both
// sides run together, lags side by side; each lag's running sum still goes
// through a = 0, 1, … in order, and each entry is 0 plus the left side's
// sum plus the right side's, as when Q is summed side after side from zero.
void gapRestoration::covariance(modelSpace& space) {
  const int64_t W = W_, C = C_, G = G_, span = F_ + 1, n = space.n, band = space.band;
  double* lt = space.lt.get();
  const double* left = &v_[firsts_[0]];
  const double* right = &v_[firsts_[1]];
  std::vector<double> sums(2 * W), gapRow(W);
  double* sumLeft = sums.data();
  double* sumRight = sumLeft + W;
  kernels_->lagSums(left, right, span, W, sumLeft, sumRight);
  for (int64_t a = 0; a < W; ++a) {
    // Q[a][a + k] for k in [first, end) into q.
    const auto run = [&](double* q, int64_t first, int64_t end) {
      kernels_->runningSums(q, sumLeft, sumRight, left + a, right + a, span, first, end);
    };
    if (a < C) {  // columns before the gap, in the gap (band by band), after it
      run(&lt[a * n + a], 0, C - a);
      for (int64_t b = 0; b < space.bands; ++b) {
        const int64_t m0 = b * band, m1 = std::min(G, m0 + band);
        run(space.bandAt(b) + a * band, C - a + m0, C - a + m1);
      }
      run(&lt[a * n + C], C + G - a, W - a);
    } else if (a < C + G) {  // a gap row: only its entries with the context after the gap are used
      run(gapRow.data(), 0, W - a);
      const int64_t m = a - C;
      double* column = space.bandAt(m / band) + m % band;
      for (int64_t b = C + G; b < W; ++b) column[(b - G) * band] = gapRow[b - a];
    } else {
      run(&lt[(a - G) * n + a - G], 0, W - a);
    }
  }
}

// Cholesky factor of the context block (with a ridge of 1e-5), forward
// substitution of the context–gap block, then back substitution. Every
// entry is its Q value minus its products in increasing l, then one
// division (or a square root), exactly as row by row. The factor is
// computed a block of factorBlock columns of L (rows of lt) at a time: first
// their terms from the earlier blocks (shared loads, in the kernels), then
// the few terms within the block, in order. Then each band of the solution
// is solved forwards and backwards while it is in the cache.
void gapRestoration::factorAndSolve(modelSpace& space) {
  static_assert(factorBlock == 4, "eliminateFour solves four rows");
  const int64_t ctx = ctx_, n = space.n, band = space.band;
  double* lt = space.lt.get();
  // The entries the blocks read beyond the covariance: below the diagonal
  // within a block, and the padding columns and rows.
  for (int64_t j = 0; j < n; ++j) {
    double* row = &lt[j * n];
    std::fill(row + j / factorBlock * factorBlock, row + j, 0.0);
    std::fill(row + std::max(j, ctx), row + n, 0.0);
  }
  const auto eliminateFour = kernels_->eliminateFour;
  for (int64_t k0 = 0; k0 < n; k0 += factorBlock) {
    double* diagonal = &lt[k0 * n + k0];
    eliminateFour(lt + k0, n, factorBlock, lt + k0, n, k0, false);
    for (int64_t r = 0; r < factorBlock; ++r)
      for (int64_t c = r; c < factorBlock; ++c) {
        double s = diagonal[r * n + c];
        for (int64_t i = 0; i < r; ++i) s -= diagonal[i * n + c] * diagonal[i * n + r];
        diagonal[r * n + c] = c == r ? std::sqrt(s + 1e-5) : s / diagonal[r * n + r];
      }
    eliminateFour(lt + k0 + factorBlock, n, n - k0 - factorBlock, lt + k0, n, k0, true);
  }
  for (int64_t b = 0; b < space.bands; ++b) {
    double* x = space.bandAt(b);
    for (int64_t k0 = 0; k0 < n; k0 += factorBlock) eliminateFour(x, band, band, lt + k0, n, k0, true);
    for (int64_t j = ctx - 1; j >= 0; --j)
      kernels_->eliminate(&x[j * band], x, band, &lt[j * n], 1, j + 1, ctx, lt[j * n + j]);
  }
}

// The prediction of one window, the first row of a group of copies.
void gapRestoration::predictOne(int64_t start, std::vector<double>& p) const {
  p.resize(windowGroup * stride_);
  const int64_t starts[windowGroup] = {start, start, start, start};
  kernels_->predict(B_.data(), stride_, C_, G_, v_.data(), starts, p.data());
}

int64_t gapRestoration::trainingStart(int64_t w) const {
  const int64_t perSide = F_ + 1;
  return w < perSide ? firsts_[0] + w : firsts_[1] + (w - perSide);
}

int64_t gapRestoration::textureTasks() const { return texture_ ? textureGroups : 0; }

// The exact score of a window: G times the variance of its own prediction
// residual, summed in order of m.
void gapRestoration::exactScores(const int64_t* windows, int64_t count, double* s,
                                 std::vector<double>& scratch) const {
  scratch.resize(windowGroup * stride_);
  double* p = scratch.data();
  for (int64_t first = 0; first < count; first += windowGroup) {
    const int64_t n = std::min<int64_t>(windowGroup, count - first);
    int64_t starts[windowGroup];
    for (int64_t w = 0; w < windowGroup; ++w) starts[w] = trainingStart(windows[first + std::min(w, n - 1)]);
    kernels_->predict(B_.data(), stride_, C_, G_, v_.data(), starts, p);
    for (int64_t w = 0; w < n; ++w) {
      double sumSq = 0.0, sum = 0.0;
      for (int64_t m = 0; m < G_; ++m) {
        const double d = v_[starts[w] + C_ + m] - p[w * stride_ + m];
        sumSq += d * d;
        sum += d;
      }
      s[first + w] = sumSq - sum * sum / static_cast<double>(G_);
    }
  }
}

// What the rough scores need: a power of two that scales the training
// samples so that the largest has magnitude in [1/2, 1) (exact in float64);
// the spectra and norms of both sides' scaled samples, segment by segment;
// running sums of the squared scaled samples (for the windows' norms); the
// norms of B and of its columns. Samples or coefficients that are not
// finite, or out of the range where nothing can overflow or underflow much,
// leave every window to be scored exactly, as does a window too long for
// the transforms.
// The rough scores' limits: a solution B with entries from largestRoughB on,
// or training samples whose scale to below 1 needs a power of two beyond
// 2^±widestScaleExponent, could overflow or underflow the correlations'
// bounds, and such gaps are scored exactly.
constexpr double largestRoughB = 0x1p40;
constexpr int widestScaleExponent = 200;

void gapRestoration::prepareRough() {
  if (exactOnly_ || !chooseScale()) {
    exactOnly_ = true;
    return;
  }
  measureColumns();
  sumSquares();
  // Segment k holds the window starts [kV, (k + 1)V), V = N - W + 1: the
  // cyclic correlation of its N samples is the plain one for those starts.
  const int64_t N = int64_t{1} << bits_;
  segmentStarts_ = N - W_ + 1;
  segments_ = (F_ + 1 + segmentStarts_ - 1) / segmentStarts_;
  transformSegments();
  partialSumSq_.assign(textureGroups * 2 * (F_ + 1), 0.0);
  partialSum_.assign(textureGroups * 2 * (F_ + 1), 0.0);
  errorSquares_.assign(textureGroups * 2 * segments_, 0.0);
}

// The power of two that brings the training samples below 1, and the
// transforms' length; false where the rough scores cannot be vouched for
// (a sample or an entry of B not finite, or beyond the limits above).
bool gapRestoration::chooseScale() {
  const int64_t span = F_ + W_;  // the samples of one side's windows
  double peak = 0.0, peakB = 0.0;
  for (const int64_t t0 : firsts_)
    for (int64_t i = 0; i < span; ++i) {
      if (!std::isfinite(v_[t0 + i])) return false;
      peak = std::max(peak, std::fabs(v_[t0 + i]));
    }
  for (int64_t j = 0; j < ctx_; ++j)
    for (int64_t m = 0; m < G_; ++m) {
      const double b = B_[j * stride_ + m];
      if (!std::isfinite(b)) return false;
      peakB = std::max(peakB, std::fabs(b));
    }
  const int exponent = peak > 0.0 ? -(std::ilogb(peak) + 1) : 0;
  bits_ = correlationBits(W_, F_ + 1);
  if (peakB >= largestRoughB || exponent < -widestScaleExponent || exponent > widestScaleExponent || bits_ == 0)
    return false;
  scale_ = std::ldexp(1.0, exponent);
  return true;
}

// B's columns' sums of squares and of magnitudes (for the kernels' norms),
// and its Frobenius norm (for the exact path's error).
void gapRestoration::measureColumns() {
  columnSquares_.assign(stride_, 0.0);
  columnSums_.assign(stride_, 0.0);
  for (int64_t j = 0; j < ctx_; ++j)
    for (int64_t m = 0; m < stride_; ++m) {
      const double b = B_[j * stride_ + m];
      columnSquares_[m] += b * b;
      columnSums_[m] += std::fabs(b);
    }
  double sum = 0.0;
  for (int64_t m = 0; m < G_; ++m) sum += columnSquares_[m];
  normB_ = std::sqrt(sum * (1.0 + 1e-9)) * (1.0 + 1e-12) + 0x1p-500;
}

// Running sums of each side's scaled squares, and how far they may be off.
void gapRestoration::sumSquares() {
  const int64_t span = F_ + W_;
  for (int side = 0; side < 2; ++side) {
    std::vector<double>& squares = squares_[side];
    squares.assign(span + 1, 0.0);
    for (int64_t i = 0; i < span; ++i) {
      const double scaled = v_[firsts_[side] + i] * scale_;
      squares[i + 1] = squares[i] + scaled * scaled;
    }
    // Each running sum is within (i + 1) u64 of its real value times the
    // last one; a difference of four of them is within this.
    squaresSlack_[side] = 8.0 * static_cast<double>(span + 1) * 0x1p-53 * squares[span] + 0x1p-600;
  }
}

// Every segment's spectra (both sides, scaled, zeros past the last sample)
// and norms.
void gapRestoration::transformSegments() {
  const int64_t span = F_ + W_;
  const int64_t N = int64_t{1} << bits_;
  double* spectra = alignedStart(spectra_, segments_ * 4 * N);
  spectrumStart_ = spectra - spectra_.data();
  segmentNorms_.resize(segments_ * 5);
  std::vector<double> samples(2 * N);
  double *a = samples.data(), *b = a + N;
  for (int64_t k = 0; k < segments_; ++k) {
    const int64_t first = k * segmentStarts_, count = std::min(N, span - first);
    for (int64_t i = 0; i < count; ++i) {
      a[i] = v_[firsts_[0] + first + i] * scale_;
      b[i] = v_[firsts_[1] + first + i] * scale_;
    }
    std::fill(a + count, a + N, 0.0);
    std::fill(b + count, b + N, 0.0);
    segmentSpectra(*loops_, a, b, bits_, spectra + k * 4 * N);
    double* norms = &segmentNorms_[k * 5];
    const double normA = normOf(a, N), normB = normOf(b, N);
    norms[0] = std::sqrt(normA * normA + normB * normB) * (1.0 + 1e-12);
    norms[1] = normA;
    norms[2] = sumOf(a, N);
    norms[3] = normB;
    norms[4] = sumOf(b, N);
  }
}

// The predictions of every window for the column pairs of one group, by
// correlation (the pair's columns of B, at the context offsets, as one
// complex kernel), added into the group's partial sums of the residuals'
// squares and values; and each correlation's error bound, squared, into the
// group's sum for its side and segment.
void gapRestoration::correlateColumns(int64_t group, std::vector<double>& scratch) {
  const int64_t N = int64_t{1} << bits_;
  // the kernel pair, its transform, and a correlation
  double *xRe = alignedStart(scratch, 6 * N), *xIm = xRe + N;
  double *kRe = xIm + N, *kIm = kRe + N, *zRe = kIm + N, *zIm = zRe + N;
  const int64_t pairs = G_ / 2, perSide = F_ + 1;
  for (int64_t q = group * pairs / textureGroups; q < (group + 1) * pairs / textureGroups; ++q) {
    const int64_t a = 2 * q, b = a + 1;
    for (int64_t j = 0; j < ctx_; ++j) {
      const int64_t o = j < C_ ? j : j + G_;
      xRe[o] = B_[j * stride_ + a];
      xIm[o] = B_[j * stride_ + b];
    }
    std::fill(xRe + C_, xRe + C_ + G_, 0.0);
    std::fill(xIm + C_, xIm + C_ + G_, 0.0);
    std::fill(xRe + W_, xRe + N, 0.0);
    std::fill(xIm + W_, xIm + N, 0.0);
    const double kernelSquares = (columnSquares_[a] + columnSquares_[b]) * (1.0 + 1e-9);
    const double kernelNorm = std::sqrt(kernelSquares) * (1.0 + 1e-12) + 0x1p-500;
    const double kernelSum = (columnSums_[a] + columnSums_[b]) * (1.0 + 1e-12);
    loops_->transform(xRe, xIm, kRe, kIm, bits_);
    for (int64_t k = 0; k < segments_; ++k) {
      const int64_t first = k * segmentStarts_, count = std::min(segmentStarts_, perSide - first);
      const double* spectrum = &spectra_[spectrumStart_ + k * 4 * N];
      const double* norms = &segmentNorms_[k * 5];
      for (int64_t side = 0; side < 2; ++side) {
        loops_->correlate(spectrum + 2 * side * N, spectrum + (2 * side + 1) * N, kRe, kIm, zRe, zIm, bits_);
        const int64_t at = (group * 2 + side) * perSide + first;
        const double* y = &v_[firsts_[side] + first + C_];
        loops_->residuals(y + a, y + b, scale_, zRe, zIm, count, &partialSumSq_[at], &partialSum_[at]);
        const double e =
            correlationError(bits_, norms[0], norms[1 + 2 * side], norms[2 + 2 * side], kernelNorm, kernelSum);
        errorSquares_[(group * 2 + side) * segments_ + k] += e * e;
      }
    }
  }
}

// Rough scores of one side's windows from the groups' partial sums, each
// with a rigorous bound on its distance from the exact score (both in scaled
// units: the exact score times scale^2). With d* the residual in real
// numbers, d~ the rough one and d^ the one of the exact path, and P the
// projection that removes the mean (score = |P d|^2):
//   | |P d^|^2 - |P d~|^2 | <= |d^ - d~| (|d^| + |d~|), and |d^ - d~| is at
//   most |d~ - d*| + |d^ - d*|;
//   the rough predictions of a window are within e of the real ones (in
//   Euclidean norm over m): e^2 is the sum over column pairs of their
//   correlations' error bounds squared, each bound holding for all starts of
//   its segment at once; the subtraction from the gap's samples adds u |d~|;
//   each exact prediction is within gamma(2C + 1) of the real one times the
//   sum over j of |B[j][m]| |x_j|, and by Cauchy-Schwarz the norm of those
//   sums over m is at most |B| |x| (Frobenius norm, the context samples'
//   norm); its subtraction from the gap's samples adds u |d^|;
//   each formula sum - sum^2 / G, in whatever order its sums ran, is within
//   4 gamma(G + 2) |d|^2 of |P d|^2.
// Underflow adds far less than 2^-600 anywhere. The whole bound is then
// doubled. A window whose samples are all zero has exact score 0: its bound
// is 0.
void gapRestoration::roughScores(int64_t side) {
  constexpr double u64 = 0x1p-53, tiny64 = 0x1p-600;
  const int64_t perSide = F_ + 1;
  const double n = static_cast<double>(ctx_), g = static_cast<double>(G_);
  const double predict64 = 1.01 * roundingGamma(n + 1, u64);
  const double formula64 = 4.0 * roundingGamma(g + 2, u64), sumSq64 = roundingGamma(g + 2, u64);
  const double* squares = squares_[side].data();
  const double* x = &v_[firsts_[side]];
  int64_t nonzero = 0;  // in the window at t
  for (int64_t i = 0; i < W_; ++i) nonzero += x[i] != 0.0;
  const double slack = squaresSlack_[side];
  const auto norm = [&](double squared) {
    return std::sqrt(std::max(squared, 0.0) * (1.0 + 1e-12) + slack) * (1.0 + 1e-12);
  };
  std::vector<double> errors(segments_);
  for (int64_t k = 0; k < segments_; ++k) {
    double sum = 0.0;
    for (int64_t group = 0; group < textureGroups; ++group) sum += errorSquares_[(group * 2 + side) * segments_ + k];
    errors[k] = std::sqrt(sum * (1.0 + 1e-12)) * (1.0 + 1e-12);
  }
  int64_t segment = 0;  // the segment of the window at t
  for (int64_t t = 0; t < perSide; ++t) {
    const int64_t w = side * perSide + t;
    if (t > 0) nonzero += (x[t + W_ - 1] != 0.0) - (x[t - 1] != 0.0);
    segment += t == (segment + 1) * segmentStarts_;
    if (nonzero == 0) {
      rough_[w] = 0.0;
      bound_[w] = 0.0;
      continue;
    }
    double sq = 0.0, sm = 0.0;
    for (int64_t group = 0; group < textureGroups; ++group) {
      sq += partialSumSq_[(group * 2 + side) * perSide + t];
      sm += partialSum_[(group * 2 + side) * perSide + t];
    }
    // of the sums of |B[j][m]| |x_j|, over m
    const double magnitudes = normB_ * norm(squares[t + C_] - squares[t] + squares[t + W_] - squares[t + C_ + G_]);
    const double score = sq - sm * sm / g;
    const double dn = std::sqrt(std::max(sq, 0.0) * (1.0 + sumSq64)) * (1.0 + 1e-12) + tiny64;
    const double rough = errors[segment] + u64 * (1.0 + 2.0 * u64) * dn + tiny64;  // |d~ - d*|
    const double e64 = predict64 * magnitudes;
    const double exact = 1.01 * (e64 + u64 * (dn + rough + e64)) + tiny64;  // |d^ - d*|
    const double delta = rough + exact;
    const double formulas = formula64 * dn * dn + formula64 * (dn + delta) * (dn + delta) + 2.0 * tiny64;
    rough_[w] = score;
    bound_[w] = 2.0 * (formulas + delta * (2.0 * dn + delta)) + 1e-15 * std::fabs(score);
  }
}

// The rough scores and bounds of every window from the tasks' sums; then the
// spectra and sums go, before the selection needs its own memory. Once only.
void gapRestoration::finishRough() {
  if (!rough_.empty()) return;
  rough_.assign(2 * (F_ + 1), 0.0);
  bound_.assign(2 * (F_ + 1), 0.0);
  roughScores(0);
  roughScores(1);
  for (std::vector<double>* done : {&spectra_, &partialSumSq_, &partialSum_}) std::vector<double>().swap(*done);
}

// Each task is one group of column pairs for every window, or with exact
// scores only a share of the windows.
void gapRestoration::scoreWindows(int64_t task, std::vector<double>& scratch) {
  if (!exactOnly_) {
    correlateColumns(task, scratch);
    return;
  }
  const int64_t total = 2 * (F_ + 1), first = task * total / textureGroups, end = (task + 1) * total / textureGroups;
  std::vector<int64_t> windows(end - first);
  for (int64_t k = first; k < end; ++k) windows[k - first] = k;
  exactScores(windows.data(), end - first, &exact_[first], scratch);
}

namespace {

// The window at position k of the stable sort of `list` by score.
int64_t stableNth(std::vector<score>& list, int64_t k) {
  std::stable_sort(list.begin(), list.end(), [](const score& a, const score& b) { return a.s < b.s; });
  return list[k].i;
}

}  // namespace

// The window at position F + 1 of the stable sort of the exact scores.
//
// Every exact score s_w lies in [lower_w, upper_w] (rough score -+ bound).
// Order statistics are monotone, so with lo and hi the (F + 1)-th smallest
// lower and upper bounds, the target's score s_T (the (F + 1)-th smallest
// exact score) lies in [lo, hi]. A window with upper_w < lo has s_w < s_T:
// it precedes the target; one with lower_w > hi follows it. Every other
// window is uncertain, and the target is one of them. Exactly F + 1 windows
// precede the target in the stable sort: the nb certain ones and those
// uncertain ones that precede it by (score, window order). So the target is
// the uncertain window at position F + 1 - nb of their own stable sort by
// exact score. Only the uncertain windows are scored exactly (a window whose
// bound is 0 is already exact); when they are many, all windows are.
int64_t gapRestoration::medianWindow() {
  const int64_t total = 2 * (F_ + 1), target = F_ + 1;
  std::vector<double> scratch;
  if (!exactOnly_) {
    finishRough();
    if (const std::optional<int64_t> w = medianByBounds(scratch)) return trainingStart(*w);
    exact_.resize(total);
    std::vector<int64_t> all(total);
    for (int64_t w = 0; w < total; ++w) all[w] = w;
    exactScores(all.data(), total, exact_.data(), scratch);
  }
  uncertain_ = total;
  std::vector<score> list(total);
  for (int64_t w = 0; w < total; ++w) list[w] = {w, exact_[w]};
  return trainingStart(stableNth(list, target));
}

// The target from the rough scores' bounds, as above; none when a bound is
// not finite or more than a quarter of the windows would need an exact score.
std::optional<int64_t> gapRestoration::medianByBounds(std::vector<double>& scratch) {
  const int64_t total = 2 * (F_ + 1), target = F_ + 1;
  const auto lower = [&](int64_t w) { return rough_[w] - bound_[w]; };
  const auto upper = [&](int64_t w) { return rough_[w] + bound_[w]; };
  std::vector<double> values(total);
  bool finite = true;
  for (int64_t w = 0; w < total; ++w) {
    values[w] = lower(w);
    finite = finite && std::isfinite(values[w]) && std::isfinite(upper(w));
  }
  if (!finite) return std::nullopt;
  const double lo = kthSmallest(values.data(), total, target);
  // At most target lower bounds lie below lo, so no more upper ones do: with
  // before of them there, hi is the (target - before)-th smallest of the
  // upper bounds from lo on.
  int64_t kept = 0;
  for (int64_t w = 0; w < total; ++w) {
    const double u = upper(w);
    values[kept] = u;
    kept += u >= lo;
  }
  const int64_t before = total - kept;
  const double hi = kthSmallest(values.data(), kept, target - before);
  std::vector<int64_t> open, unknown;
  for (int64_t w = 0; w < total; ++w) {
    // Both comparisons counted, not branched on: the first is a coin toss,
    // and both hold only for the few uncertain windows.
    if ((upper(w) >= lo) + (lower(w) <= hi) == 2) {
      open.push_back(w);
      if (bound_[w] != 0.0) unknown.push_back(w);
    }
  }
  if (static_cast<int64_t>(unknown.size()) * 4 > total) return std::nullopt;
  uncertain_ = static_cast<int64_t>(open.size());
  std::vector<double> exact(unknown.size());
  exactScores(unknown.data(), static_cast<int64_t>(unknown.size()), exact.data(), scratch);
  std::vector<score> list;
  list.reserve(open.size());
  size_t next = 0;
  for (const int64_t w : open) list.push_back({w, bound_[w] == 0.0 ? rough_[w] : exact[next++]});
  return stableNth(list, target - before);
}

// Without texture the plain estimate; with it, the estimate plus the
// residual of the window whose score is the upper median (equal scores in
// window order).
std::vector<double> gapRestoration::result() {
  if (!texture_) return est_;
  const int64_t chosen = medianWindow();
  std::vector<double> p;
  predictOne(chosen, p);
  std::vector<double> est = est_;
  for (int64_t m = 0; m < G_; ++m) est[m] += v_[chosen + C_ + m] - p[m];
  return est;
}

std::vector<double> restoreGap(const std::vector<double>& v, int64_t c, int halfLength, int context, int reach,
                               int exclusion, bool texture, workerPool* pool) {
  gapRestoration gap(v, c, halfLength, context, reach, exclusion, texture);
  gap.learn();
  const stageCrew crew(pool);
  std::vector<std::vector<double>> scratch(crew->size());
  crew->run(gap.textureTasks(), [&](int64_t task, int worker) { gap.scoreWindows(task, scratch[worker]); });
  return gap.result();
}

}  // namespace kavrimot
