#include "dsp/gap.h"

#include <algorithm>
#include <cmath>

#include "dsp/restoration_kernels.h"
#include "dsp/workers.h"

namespace kavrimot {

namespace {

constexpr int windowGroup = predictGroupSize;
// Windows per texture task.
constexpr int64_t windowsPerTask = 32;
// The solution's rows are padded with zero columns to a multiple of this.
constexpr int64_t columnBlock = kernelColumns;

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
      texture_(texture) {}

void gapRestoration::learn() {
  covariance();
  factorAndSolve();
  std::vector<double> p;
  predictOne(c_ - X_ - C_, p);
  est_.assign(p.begin(), p.begin() + G_);
  if (texture_) scores_.resize(static_cast<size_t>(2 * (F_ + 1)));  // each task fills its own entries
}

// Covariance, upper triangle, by a running sum per side and lag. The loops
// over the lag are innermost so that they run over contiguous samples; each
// lag's running sum still goes through a = 0, 1, … in order.
void gapRestoration::covariance() {
  const int64_t W = W_, F = F_;
  Q_.assign(W * W, 0.0);
  std::vector<double> sigma(W);
  for (const int64_t t0 : firsts_) {
    std::fill(sigma.begin(), sigma.end(), 0.0);
    for (int64_t t = t0; t <= t0 + F; ++t) {
      const double vt = v_[t];
      const double* vk = &v_[t];
      for (int64_t k = 0; k < W; ++k) sigma[k] += vt * vk[k];
    }
    for (int64_t a = 0; a < W; ++a) {
      double* row = &Q_[a * W + a];  // row[k] is Q[a][a + k]
      const double* entering = &v_[t0 + F + 1 + a];
      const double* leaving = &v_[t0 + a];
      const double e0 = entering[0], l0 = leaving[0];
      for (int64_t k = 0; k < W - a; ++k) {
        row[k] += sigma[k];
        sigma[k] += e0 * entering[k] - l0 * leaving[k];
      }
    }
  }
}

// Cholesky factor of the context block (with a ridge of 1e-5) and, in the
// same pass, forward substitution of the context–gap block; then back
// substitution. Every entry is its Q value minus its products in increasing
// l, then one division (or a square root), exactly as row by row; rows are
// only taken four at a time so that their independent sums overlap, and the
// B loops move m innermost.
void gapRestoration::factorAndSolve() {
  const int64_t C = C_, G = G_, W = W_, ctx = ctx_, stride = stride_;
  const auto offset = [&](int64_t j) { return j < C ? j : j + G; };
  const auto q = [&](int64_t a, int64_t b) { return a <= b ? Q_[a * W + b] : Q_[b * W + a]; };
  const auto eliminate = bestKernels().eliminate;
  L_.assign(ctx * ctx, 0.0);
  B_.assign(ctx * stride, 0.0);  // row j at j * stride, columns G … stride - 1 stay zero
  constexpr int64_t rowBlock = 4;
  for (int64_t j0 = 0; j0 < ctx; j0 += rowBlock) {
    const int64_t rows = std::min(rowBlock, ctx - j0);
    double* Lr[rowBlock];
    for (int64_t r = 0; r < rowBlock; ++r) Lr[r] = &L_[std::min(j0 + r, ctx - 1) * ctx];
    for (int64_t k = 0; k < j0; ++k) {
      const double* Lk = &L_[k * ctx];
      double acc[rowBlock] = {};
      for (int64_t r = 0; r < rows; ++r) acc[r] = q(offset(j0 + r), offset(k));
      if (rows == rowBlock) {
        for (int64_t l = 0; l < k; ++l) {
          const double lk = Lk[l];
          for (int64_t r = 0; r < rowBlock; ++r) acc[r] -= Lr[r][l] * lk;
        }
      } else {
        for (int64_t l = 0; l < k; ++l)
          for (int64_t r = 0; r < rows; ++r) acc[r] -= Lr[r][l] * Lk[l];
      }
      for (int64_t r = 0; r < rows; ++r) Lr[r][k] = acc[r] / Lk[k];
    }
    for (int64_t k = j0; k < j0 + rows; ++k) {
      const double* Lk = &L_[k * ctx];
      for (int64_t j = k; j < j0 + rows; ++j) {
        double* Lj = &L_[j * ctx];
        double acc = q(offset(j), offset(k));
        for (int64_t l = 0; l < k; ++l) acc -= Lj[l] * Lk[l];
        if (k == j) {
          Lj[j] = std::sqrt(acc + 1e-5);
        } else {
          Lj[k] = acc / Lk[k];
        }
      }
    }
    for (int64_t j = j0; j < j0 + rows; ++j) {
      double* Bj = &B_[j * stride];
      for (int64_t m = 0; m < G; ++m) Bj[m] = q(offset(j), C + m);
      eliminate(Bj, B_.data(), stride, &L_[j * ctx], 1, 0, j, L_[j * ctx + j]);
    }
  }
  for (int64_t j = ctx - 1; j >= 0; --j)
    eliminate(&B_[j * stride], B_.data(), stride, &L_[j], ctx, j + 1, ctx, L_[j * ctx + j]);
}

// The prediction of one window, the first row of a group of copies.
void gapRestoration::predictOne(int64_t start, std::vector<double>& p) const {
  p.resize(windowGroup * stride_);
  const int64_t starts[windowGroup] = {start, start, start, start};
  bestKernels().predict(B_.data(), stride_, C_, G_, v_.data(), starts, p.data());
}

int64_t gapRestoration::trainingStart(int64_t w) const {
  const int64_t perSide = F_ + 1;
  return w < perSide ? firsts_[0] + w : firsts_[1] + (w - perSide);
}

int64_t gapRestoration::textureTasks() const {
  if (!texture_) return 0;
  return (2 * (F_ + 1) + windowsPerTask - 1) / windowsPerTask;
}

// The scores of one task's training windows (left starts, then right starts):
// G times the variance of each window's own prediction residual.
void gapRestoration::scoreWindows(int64_t task, std::vector<double>& scratch) {
  const int64_t total = 2 * (F_ + 1);
  scratch.resize(windowGroup * stride_);
  double* p = scratch.data();
  const auto predict = bestKernels().predict;
  const int64_t end = std::min(total, (task + 1) * windowsPerTask);
  for (int64_t first = task * windowsPerTask; first < end; first += windowGroup) {
    const int64_t count = std::min<int64_t>(windowGroup, end - first);
    int64_t starts[windowGroup];
    for (int64_t w = 0; w < windowGroup; ++w) starts[w] = trainingStart(first + std::min(w, count - 1));
    predict(B_.data(), stride_, C_, G_, v_.data(), starts, p);
    for (int64_t w = 0; w < count; ++w) {
      double sumSq = 0.0, sum = 0.0;
      for (int64_t m = 0; m < G_; ++m) {
        const double d = v_[starts[w] + C_ + m] - p[w * stride_ + m];
        sumSq += d * d;
        sum += d;
      }
      scores_[first + w] = {starts[w], sumSq - sum * sum / static_cast<double>(G_)};
    }
  }
}

// Without texture the plain estimate; with it, the estimate plus the
// residual of the window whose score is the upper median (equal scores in
// window order).
std::vector<double> gapRestoration::result() {
  if (!texture_) return est_;
  std::stable_sort(scores_.begin(), scores_.end(), [](const score& a, const score& b) { return a.s < b.s; });
  const int64_t chosen = scores_[F_ + 1].i;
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
