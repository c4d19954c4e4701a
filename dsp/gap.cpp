#include "dsp/gap.h"

#include <algorithm>
#include <cmath>

#include "dsp/restoration_threads.h"

namespace kavrimot {

namespace {

// Windows whose prediction one task computes together, so that each row of
// the solution is read once for all of them.
constexpr int64_t windowGroup = 4;
// Windows per parallel task.
constexpr int64_t windowsPerTask = 64;

}  // namespace

std::vector<double> restoreGap(const std::vector<double>& v, int64_t c, int halfLength, int context, int reach,
                               int exclusion, bool texture) {
  const int64_t X = halfLength;
  const int64_t C = context;
  const int64_t G = 2 * X;
  const int64_t W = 2 * C + G;
  const int64_t F = reach - exclusion - W;
  const int64_t ctx = 2 * C;
  const auto offset = [&](int64_t j) { return j < C ? j : j + G; };

  // Covariance, upper triangle, by a running sum per side and lag.
  std::vector<double> Q(W * W, 0.0);
  const int64_t firsts[2] = {c - reach, c + exclusion};
  for (const int64_t t0 : firsts) {
    for (int64_t k = 0; k < W; ++k) {
      double sigma = 0.0;
      for (int64_t t = t0; t <= t0 + F; ++t) sigma += v[t] * v[t + k];
      for (int64_t a = 0; a < W - k; ++a) {
        Q[a * W + a + k] += sigma;
        sigma += v[t0 + F + 1 + a] * v[t0 + F + 1 + a + k] - v[t0 + a] * v[t0 + a + k];
      }
    }
  }
  const auto q = [&](int64_t a, int64_t b) { return a <= b ? Q[a * W + b] : Q[b * W + a]; };

  // Cholesky factor of the context block (with a ridge of 1e-5) and, in the
  // same pass, forward substitution of the context–gap block. Every sum runs
  // in increasing l; the B loops only move m innermost.
  std::vector<double> L(ctx * ctx, 0.0);
  std::vector<double> B(ctx * G, 0.0);
  for (int64_t j = 0; j < ctx; ++j) {
    double* Lj = &L[j * ctx];
    for (int64_t k = 0; k <= j; ++k) {
      const double* Lk = &L[k * ctx];
      double acc = q(offset(j), offset(k));
      for (int64_t l = 0; l < k; ++l) acc -= Lj[l] * Lk[l];
      if (k == j) {
        Lj[j] = std::sqrt(acc + 1e-5);
      } else {
        Lj[k] = acc / Lk[k];
      }
    }
    double* Bj = &B[j * G];
    for (int64_t m = 0; m < G; ++m) Bj[m] = q(offset(j), C + m);
    for (int64_t l = 0; l < j; ++l) {
      const double f = Lj[l];
      const double* Bl = &B[l * G];
      for (int64_t m = 0; m < G; ++m) Bj[m] -= f * Bl[m];
    }
    const double d = Lj[j];
    for (int64_t m = 0; m < G; ++m) Bj[m] /= d;
  }
  for (int64_t j = ctx - 1; j >= 0; --j) {
    double* Bj = &B[j * G];
    for (int64_t l = j + 1; l < ctx; ++l) {
      const double f = L[l * ctx + j];
      const double* Bl = &B[l * G];
      for (int64_t m = 0; m < G; ++m) Bj[m] -= f * Bl[m];
    }
    const double d = L[j * ctx + j];
    for (int64_t m = 0; m < G; ++m) Bj[m] /= d;
  }

  // The prediction of the window starting at t, for `count` windows at once.
  const auto predict = [&](const int64_t* starts, int64_t count, double* p) {
    std::fill(p, p + count * G, 0.0);
    for (int64_t j = 0; j < ctx; ++j) {
      const double* Bj = &B[j * G];
      for (int64_t w = 0; w < count; ++w) {
        const double s = v[starts[w] + offset(j)];
        double* pw = p + w * G;
        for (int64_t m = 0; m < G; ++m) pw[m] += Bj[m] * s;
      }
    }
  };

  std::vector<double> est(G);
  const int64_t gapWindow = c - X - C;
  predict(&gapWindow, 1, est.data());
  if (!texture) return est;

  // Scores of every training window, left starts then right starts.
  const int64_t perSide = F + 1;
  const int64_t total = 2 * perSide;
  const auto startOf = [&](int64_t w) { return w < perSide ? firsts[0] + w : firsts[1] + (w - perSide); };
  std::vector<score> scores(total);
  const int64_t tasks = (total + windowsPerTask - 1) / windowsPerTask;
  const int workers = static_cast<int>(std::min<int64_t>(restorationWorkers(), tasks));
  std::vector<std::vector<double>> predictions(workers, std::vector<double>(windowGroup * G));
  runParallel(tasks, workers, [&](int64_t task, int worker) {
    double* p = predictions[worker].data();
    const int64_t end = std::min(total, (task + 1) * windowsPerTask);
    for (int64_t first = task * windowsPerTask; first < end; first += windowGroup) {
      const int64_t count = std::min(windowGroup, end - first);
      int64_t starts[windowGroup];
      for (int64_t w = 0; w < count; ++w) starts[w] = startOf(first + w);
      predict(starts, count, p);
      for (int64_t w = 0; w < count; ++w) {
        double sumSq = 0.0, sum = 0.0;
        for (int64_t m = 0; m < G; ++m) {
          const double d = v[starts[w] + C + m] - p[w * G + m];
          sumSq += d * d;
          sum += d;
        }
        scores[first + w] = {starts[w], sumSq - sum * sum / static_cast<double>(G)};
      }
    }
  });
  std::stable_sort(scores.begin(), scores.end(), [](const score& a, const score& b) { return a.s < b.s; });

  const int64_t chosen = scores[perSide].i;
  std::vector<double> p(G);
  predict(&chosen, 1, p.data());
  for (int64_t m = 0; m < G; ++m) est[m] += v[chosen + C + m] - p[m];
  return est;
}

}  // namespace kavrimot
