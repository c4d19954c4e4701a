// The 2048-point complex transform behind the spectrum frames.
//
// transform2048(real, imag, inverse) transforms 2048 complex values held as two
// separate arrays in place: forward X[k] = sum x[n]·e^(−2πi·k·n/2048), inverse
// the same sum with e^(+2πi·k·n/2048). Both are UNSCALED; the caller divides
// the inverse by 2048 where it wants it (a power of two, so folding that scale
// into another factor changes no rounding). The arrays must not overlap.
//
// Radix-2 decimation in time with precomputed twiddles: the bit-reversal and
// the first two stages in one pass into a scratch copy (padded against
// cache-set conflicts), then three stages per pass, the last one writing
// back; on vectors of two doubles, or four where the processor has AVX
// (chosen once at start). Both widths give bit-identical results. The
// twiddle factors, the bit-reversal order and that choice are computed once
// at program start and only read afterwards, like the Hann window.
#pragma once

namespace kavrimot {

inline constexpr int transformLength = 2048;

// Given binGains, the values are scaled by per-bin gains as they are read:
// value i of both arrays is multiplied by binGains[min(i, 2048 − i)] (1025
// factors, a bin and its mirror alike), the product rounded as a separate
// multiplication would round it. Saves the caller a pass over the arrays.
void transform2048(double* real, double* imag, bool inverse, const double* binGains = nullptr);

// The forward transform of the 2048 values (double(a[i]) · window[i],
// double(b[i]) · window[i]) into (real, imag), the products rounded as
// separate multiplications would round them: the same result as filling the
// arrays so and transforming them, without the pass that fills them.
void windowedTransform2048(const float* a, const float* b, const double* window, double* real, double* imag);

// The loops on two doubles whatever the processor has (binGains may be null),
// so that the tests can hold both widths to one result.
void transform2048Baseline(double* real, double* imag, bool inverse, const double* binGains);
void windowedTransform2048Baseline(const float* a, const float* b, const double* window, double* real,
                                   double* imag);

}  // namespace kavrimot
