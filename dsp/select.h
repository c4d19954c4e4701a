// The k-th smallest of n numbers (counting from 0), as a full sort would
// place it, found by partitioning; the order of a[0 … n) is lost.
//
// Each partition moves every value from one buffer into the other without a
// branch on its comparison (the comparisons of noisy data are unpredictable)
// and without reading back what it has just written, and a pivot that nothing
// is smaller than splits off its equals, so runs of equal values cannot stall
// it. NaNs are not expected.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kavrimot {

// Moves src[lo … hi) into dst[lo … hi): the values for which ahead(v) holds
// to the front, the others to the back. Returns where the back begins. Both
// writes of a value land in the part not yet filled, which shrinks by one a
// value, so each slot ends with the last value written to it.
template <typename Ahead>
inline int64_t splitInto(const double* src, int64_t lo, int64_t hi, double* dst, Ahead ahead) {
  int64_t front = lo, back = hi;
  for (int64_t i = lo; i < hi; ++i) {
    const double v = src[i];
    const bool first = ahead(v);
    dst[front] = v;
    dst[back - 1] = v;
    front += first;
    back -= !first;
  }
  return front;
}

// scratch: room for n values; the partitions move them between a and it.
inline double kthSmallest(double* a, double* scratch, int64_t n, int64_t k) {
  double* in = a;  // holds the values; the k-th smallest of all lies in in[lo … hi)
  double* out = scratch;
  int64_t lo = 0, hi = n;
  for (int rounds = 0; hi - lo > 16; ++rounds) {
    if (rounds == 64) break;  // a pathological order: let the library finish
    const double x = in[lo], y = in[lo + (hi - lo) / 2], z = in[hi - 1];
    const double pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
    const int64_t below = splitInto(in, lo, hi, out, [pivot](double v) { return v < pivot; });
    std::swap(in, out);
    if (k < below) {
      hi = below;
      continue;
    }
    if (below > lo) {
      lo = below;
      continue;
    }
    // Nothing is below the pivot: its equals come first, then the rest.
    const int64_t equal = splitInto(in, lo, hi, out, [pivot](double v) { return v == pivot; });
    std::swap(in, out);
    if (k < equal) return pivot;
    lo = equal;
  }
  std::nth_element(in + lo, in + k, in + hi);
  return in[k];
}

}  // namespace kavrimot
