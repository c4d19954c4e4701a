#include "dsp/gap.h"

#include <algorithm>
#include <cmath>

#include "dsp/restoration_kernels.h"
#include "dsp/workers.h"

namespace kavrimot {

namespace {

constexpr int windowGroup = predictGroupSize;
// Windows per parallel task.
constexpr int64_t windowsPerTask = 32;
// The solution's rows are padded with zero columns to a multiple of this.
constexpr int64_t columnBlock = kernelColumns;

}  // namespace

std::vector<double> restoreGap(const std::vector<double>& v, int64_t c, int halfLength, int context, int reach,
                               int exclusion, bool texture, workerPool* pool) {
  const int64_t X = halfLength;
  const int64_t C = context;
  const int64_t G = 2 * X;
  const int64_t W = 2 * C + G;
  const int64_t F = reach - exclusion - W;
  const int64_t ctx = 2 * C;
  const auto offset = [&](int64_t j) { return j < C ? j : j + G; };

  // Covariance, upper triangle, by a running sum per side and lag. The loops
  // over the lag are innermost so that they run over contiguous samples; each
  // lag's running sum still goes through a = 0, 1, … in order.
  std::vector<double> Q(W * W, 0.0);
  const int64_t firsts[2] = {c - reach, c + exclusion};
  std::vector<double> sigma(W);
  for (const int64_t t0 : firsts) {
    std::fill(sigma.begin(), sigma.end(), 0.0);
    for (int64_t t = t0; t <= t0 + F; ++t) {
      const double vt = v[t];
      const double* vk = &v[t];
      for (int64_t k = 0; k < W; ++k) sigma[k] += vt * vk[k];
    }
    for (int64_t a = 0; a < W; ++a) {
      double* row = &Q[a * W + a];  // row[k] is Q[a][a + k]
      const double* entering = &v[t0 + F + 1 + a];
      const double* leaving = &v[t0 + a];
      const double e0 = entering[0], l0 = leaving[0];
      for (int64_t k = 0; k < W - a; ++k) {
        row[k] += sigma[k];
        sigma[k] += e0 * entering[k] - l0 * leaving[k];
      }
    }
  }
  const auto q = [&](int64_t a, int64_t b) { return a <= b ? Q[a * W + b] : Q[b * W + a]; };

  // Cholesky factor of the context block (with a ridge of 1e-5) and, in the
  // same pass, forward substitution of the context–gap block. Every entry is
  // its Q value minus its products in increasing l, then one division (or a
  // square root), exactly as row by row; rows are only taken four at a time
  // so that their independent sums overlap, and the B loops move m innermost.
  const restorationKernels& kernels = bestKernels();
  const auto predict = kernels.predict;
  const auto eliminate = kernels.eliminate;
  const int64_t stride = (G + columnBlock - 1) / columnBlock * columnBlock;
  std::vector<double> L(ctx * ctx, 0.0);
  std::vector<double> B(ctx * stride, 0.0);  // row j at j * stride, columns G … stride - 1 stay zero
  constexpr int64_t rowBlock = 4;
  for (int64_t j0 = 0; j0 < ctx; j0 += rowBlock) {
    const int64_t rows = std::min(rowBlock, ctx - j0);
    double* Lr[rowBlock];
    for (int64_t r = 0; r < rowBlock; ++r) Lr[r] = &L[std::min(j0 + r, ctx - 1) * ctx];
    for (int64_t k = 0; k < j0; ++k) {
      const double* Lk = &L[k * ctx];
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
      const double* Lk = &L[k * ctx];
      for (int64_t j = k; j < j0 + rows; ++j) {
        double* Lj = &L[j * ctx];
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
      double* Bj = &B[j * stride];
      for (int64_t m = 0; m < G; ++m) Bj[m] = q(offset(j), C + m);
      eliminate(Bj, B.data(), stride, &L[j * ctx], 1, 0, j, L[j * ctx + j]);
    }
  }
  for (int64_t j = ctx - 1; j >= 0; --j)
    eliminate(&B[j * stride], B.data(), stride, &L[j], ctx, j + 1, ctx, L[j * ctx + j]);

  // The prediction of one window, the first row of a group of copies.
  std::vector<double> one(windowGroup * stride);
  const auto predictOne = [&](int64_t start) {
    const int64_t starts[windowGroup] = {start, start, start, start};
    predict(B.data(), stride, C, G, v.data(), starts, one.data());
  };

  const int64_t gapWindow = c - X - C;
  predictOne(gapWindow);
  std::vector<double> est(one.begin(), one.begin() + G);
  if (!texture) return est;

  // Scores of every training window, left starts then right starts.
  const int64_t perSide = F + 1;
  const int64_t total = 2 * perSide;
  const auto startOf = [&](int64_t w) { return w < perSide ? firsts[0] + w : firsts[1] + (w - perSide); };
  std::vector<score> scores(total);
  const int64_t tasks = (total + windowsPerTask - 1) / windowsPerTask;
  const int threads = pool ? pool->size() : 1;
  std::vector<std::vector<double>> predictions(threads, std::vector<double>(windowGroup * stride));
  const auto scoreTask = [&](int64_t task, int worker) {
    double* p = predictions[worker].data();
    const int64_t end = std::min(total, (task + 1) * windowsPerTask);
    for (int64_t first = task * windowsPerTask; first < end; first += windowGroup) {
      const int64_t count = std::min<int64_t>(windowGroup, end - first);
      int64_t starts[windowGroup];
      for (int64_t w = 0; w < windowGroup; ++w) starts[w] = startOf(first + std::min(w, count - 1));
      predict(B.data(), stride, C, G, v.data(), starts, p);
      for (int64_t w = 0; w < count; ++w) {
        double sumSq = 0.0, sum = 0.0;
        for (int64_t m = 0; m < G; ++m) {
          const double d = v[starts[w] + C + m] - p[w * stride + m];
          sumSq += d * d;
          sum += d;
        }
        scores[first + w] = {starts[w], sumSq - sum * sum / static_cast<double>(G)};
      }
    }
  };
  if (pool) {
    pool->run(tasks, scoreTask);
  } else {
    for (int64_t task = 0; task < tasks; ++task) scoreTask(task, 0);
  }
  std::stable_sort(scores.begin(), scores.end(), [](const score& a, const score& b) { return a.s < b.s; });

  const int64_t chosen = scores[perSide].i;
  predictOne(chosen);
  for (int64_t m = 0; m < G; ++m) est[m] += v[chosen + C + m] - one[m];
  return est;
}

}  // namespace kavrimot
