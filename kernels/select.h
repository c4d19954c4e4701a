// The k-th smallest of n numbers (counting from 0), as a full sort would
// place it, found in place by partitioning; the order of a[0 … n) is lost.
//
// Each partition moves every value without a branch on its comparison (the
// comparisons of noisy data are unpredictable), and a pivot that nothing is
// smaller than splits off its equals, so runs of equal values cannot stall
// it. NaNs are not expected.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kavrimot {

inline double kthSmallest(double* a, int64_t n, int64_t k) {
  int64_t lo = 0, hi = n;  // the k-th smallest of all lies in a[lo … hi)
  for (int rounds = 0; hi - lo > 16; ++rounds) {
    if (rounds == 64) break;  // a pathological order: let the library finish
    const double x = a[lo], y = a[lo + (hi - lo) / 2], z = a[hi - 1];
    const double pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
    int64_t below = lo;  // a[lo … below) < pivot <= a[below … i)
    for (int64_t i = lo; i < hi; ++i) {
      const double v = a[i];
      a[i] = a[below];
      a[below] = v;
      below += v < pivot;
    }
    if (k < below) {
      hi = below;
      continue;
    }
    if (below > lo) {
      lo = below;
      continue;
    }
    // Nothing is below the pivot: its equals come first, then the rest.
    int64_t equal = lo;
    for (int64_t i = lo; i < hi; ++i) {
      const double v = a[i];
      a[i] = a[equal];
      a[equal] = v;
      equal += v == pivot;
    }
    if (k < equal) return pivot;
    lo = equal;
  }
  std::nth_element(a + lo, a + k, a + hi);
  return a[k];
}

}  // namespace kavrimot
