// Least-squares restoration of a short gap from the samples on both sides.
//
// restoreGap(v, c, X, C, PAD, RG, texture) estimates v[c - X … c + X - 1] (G =
// 2X samples) linearly from the C samples before and the C samples after the
// gap. The map is learnt from the covariance of every window of the gap's
// shape (W = 2C + G samples) that starts in v[c - PAD … c - PAD + F] or
// v[c + RG … c + RG + F], F = PAD - RG - W, so nothing in v[c - RG … c + RG - 1]
// is used. With texture, the prediction residual of the window whose residual
// variance is the median (upper middle, equal scores in window order) is added.
// Needs c - PAD >= 0, c + PAD < v.size() and F >= 0; no side effects.
#pragma once

#include <cstdint>
#include <vector>

namespace kavrimot {

// A training window's start and its residual score (G times its variance).
struct score {
  int64_t i = 0;
  double s = 0.0;
};

class workerPool;

// pool, when given, shares the texture step among its threads; the result is
// the same with or without it.
std::vector<double> restoreGap(const std::vector<double>& v, int64_t c, int halfLength, int context, int reach,
                               int exclusion, bool texture, workerPool* pool = nullptr);

// restoreGap in its steps, for callers that run several restorations side by
// side: learn() (the covariance, its factor and the solution, then the plain
// estimate), then with texture scoreWindows(task) for every task below
// textureTasks() in any order and on any thread, then result().
class gapRestoration {
 public:
  gapRestoration(const std::vector<double>& v, int64_t c, int halfLength, int context, int reach, int exclusion,
                 bool texture);

  void learn();
  int64_t textureTasks() const;
  // scratch: a per-thread buffer, grown as needed.
  void scoreWindows(int64_t task, std::vector<double>& scratch);
  std::vector<double> result();

 private:
  void covariance();
  void factorAndSolve();
  int64_t trainingStart(int64_t w) const;
  void predictOne(int64_t start, std::vector<double>& p) const;

  const std::vector<double>& v_;
  int64_t c_, X_, C_, G_, W_, F_, ctx_, stride_;
  int64_t firsts_[2];
  bool texture_;
  std::vector<double> Q_, L_, B_, est_;
  std::vector<score> scores_;
};

}  // namespace kavrimot
