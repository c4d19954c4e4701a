// Bounds on rounding errors, shared by the error analyses of the kernels and
// the stages.
#pragma once

namespace kavrimot {

// γ(k, u) = k·u / (1 − k·u): the classic bound on the relative error of k
// floating-point operations in a row with unit roundoff u (k·u < 1).
inline constexpr double roundingGamma(double k, double u) { return k * u / (1.0 - k * u); }

}  // namespace kavrimot
