/*
 * Turns the sample rate into coefficients already divided by a0, so filtering needs no division.
 */
#include "dsp/sidehp.h"

#include <cmath>

#include "kernels/elementary.h"

namespace kavrimot {

sideHighpass::sideHighpass(int rate) {
  const double omega = 942.4777960769379 / rate;  // 2π·150 / rate
  // The divisor is 2Q = √2, from Q = 1/√2.
  const double alpha = sinOf(omega) / 1.4142135623730951;
  const double cosine = cosOf(omega);
  const double a0 = 1.0 + alpha;
  b0_ = 0.5 * (1.0 + cosine) / a0;
  b1_ = -(1.0 + cosine) / a0;
  b2_ = b0_;
  a1_ = -2.0 * cosine / a0;
  a2_ = (1.0 - alpha) / a0;
}

}  // namespace kavrimot
