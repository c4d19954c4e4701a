// The elementary functions over arrays, four arguments to a vector (tanh:
// eight at a time, two independent fours) where the processor has AVX: every
// value is exactly the one the scalar routine of kernels/elementary.h gives for
// that argument (the same operations in the same order, lane by lane, and no
// fused multiply-add), so a stage may use either.
//
// Arguments the four-wide code does not cover (tanh: |x| ≥ 2 and NaN; log10:
// all but positive normal numbers; 10^y: |y| > 300 and NaN) fall back to the
// scalar routine, one lane at a time.
#pragma once

#include <cstdint>

namespace kavrimot {

// y[i] = tanhOf(x[i]) for i in [0, count); x and y may be the same array.
void tanhOfEach(const double* x, double* y, int64_t count);
// y[i] = log10Of(x[i]).
void log10OfEach(const double* x, double* y, int64_t count);
// y[i] = exp10Of(x[i]).
void exp10OfEach(const double* x, double* y, int64_t count);

}  // namespace kavrimot
