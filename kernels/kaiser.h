// The Kaiser window, which the interpolation filters' tables are built with
// (the loudness report's true peak, the decoder's rate converter).
#pragma once

#include <cmath>

namespace kavrimot {

// The zeroth-order modified Bessel function of the first kind, by its series.
inline double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 64; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The window of shape beta at r, its position from −1 to 1; 0 outside.
inline double kaiserWindow(double r, double beta) {
  return std::fabs(r) < 1 ? besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta) : 0;
}

}  // namespace kavrimot
