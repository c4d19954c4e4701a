// Gap restoration in its steps, for burst repair, which runs several side by
// side, and for the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dsp/gap.h"

namespace kavrimot {

// A training window's start and its residual score (G times its variance).
struct score {
  int64_t i = 0;
  double s = 0.0;
};

struct restorationKernels;
struct correlationLoops;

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
  bool chooseScale();
  void measureColumns();
  void sumSquares();
  void transformSegments();
  int64_t trainingStart(int64_t w) const;
  void predictOne(int64_t start, std::vector<double>& p) const;
  // Exact scores of count windows (indices below 2F + 2) into s.
  void exactScores(const int64_t* windows, int64_t count, double* s, std::vector<double>& scratch) const;
  void correlateColumns(int64_t group, std::vector<double>& scratch);
  void roughScores(int64_t side);
  void finishRough();
  int64_t medianWindow();
  std::optional<int64_t> medianByBounds(std::vector<double>& scratch);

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
  // For the rough scores: the scale that brings the training samples below 1,
  // running sums of the scaled samples' squares, and norms of B and of its
  // columns. The predictions come from correlations by transform, segment
  // by segment of segmentStarts_ window starts: the segments' spectra (both
  // sides of each segment) and norms, and per group of column pairs the
  // residuals' partial sums and the squared error bounds of its
  // correlations (per side and segment).
  std::vector<double> squares_[2];
  double squaresSlack_[2] = {0.0, 0.0};
  double scale_ = 1.0;
  double normB_ = 0.0;
  std::vector<double> columnSquares_, columnSums_;
  int bits_ = 0;  // the transforms' length, 2^bits_
  int64_t segments_ = 0, segmentStarts_ = 0;
  std::vector<double> spectra_, segmentNorms_;
  int64_t spectrumStart_ = 0;  // the first spectrum's index in spectra_, on a cache line's start
  std::vector<double> partialSumSq_, partialSum_, errorSquares_;
  const restorationKernels* kernels_;
  const correlationLoops* loops_;  // the rough scores' correlations
  // The size of the last selection's uncertain set (all windows when it fell
  // back to scoring every window exactly).
  int64_t uncertain_ = 0;
};

}  // namespace kavrimot
