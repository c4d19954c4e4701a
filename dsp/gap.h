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
struct restorationKernels;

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
  friend class gapRestorationProbe;  // the tests' view of the texture step

  struct modelSpace;  // the model's workspace while it is learnt
  void covariance(modelSpace& space);
  void factorAndSolve(modelSpace& space);
  void prepareRough();
  int64_t trainingStart(int64_t w) const;
  void predictOne(int64_t start, std::vector<double>& p) const;
  // Exact scores of count windows (indices below 2F + 2) into s.
  void exactScores(const int64_t* windows, int64_t count, double* s, std::vector<double>& scratch) const;
  void roughScores(int64_t side, int64_t first, int64_t count);
  int64_t medianWindow();

  const std::vector<double>& v_;
  int64_t c_, X_, C_, G_, W_, F_, ctx_, stride_;
  int64_t firsts_[2];
  bool texture_;
  std::vector<double> B_, est_;
  // The texture step ranks windows by rough scores with error bounds
  // (rough_, bound_) and scores exactly only those it cannot place; without
  // usable rough scores (exactOnly_) it scores every window exactly (exact_).
  bool exactOnly_ = false;
  std::vector<double> exact_, rough_, bound_;
  // For the rough scores: B in float32, each side's training samples scaled
  // by a power of two and in float32 (padded with zeros), running sums of
  // their squares and counts of the nonzero ones, and B's norms on blocks of
  // context samples.
  std::vector<float> roughB_, roughX_[2];
  std::vector<double> squares_[2];
  std::vector<int64_t> nonzero_[2];
  double squaresSlack_[2] = {0.0, 0.0};
  double scale_ = 1.0;
  std::vector<int64_t> blockFirst_, blockLength_;
  std::vector<double> gram_;
  const restorationKernels* kernels_;
  // The size of the last selection's uncertain set (all windows when it fell
  // back to scoring every window exactly).
  int64_t uncertain_ = 0;
};

}  // namespace kavrimot
