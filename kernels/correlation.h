// Many correlations of the same real signals at once, by transforms, with a
// rigorous bound on their error.
//
// For a real segment x of n = 2^bits samples and a kernel pair k = ka + i kb
// of n taps (zeros beyond the kernel), the cyclic correlation is z[t] = sum
// over j of x[(t + j) mod n] k[j]: its real part the correlation with ka, its
// imaginary part that with kb. For t up to n minus the kernel's length it is
// the plain correlation.
//
// - correlationBits(kernelLength, starts): the cheapest transform length for
//   that many starts of a kernel, in segments of n - kernelLength + 1
//   starts; 0 when the kernel is too long for every length offered.
// - correlationLoops: the loops, in three sets (plain SSE2, AVX, AVX with
//   fused multiply-add), all within the bound below:
//   transform(xr, xi, yr, yi, bits): the unscaled forward transform Y[f] =
//   sum over j of x[j] e^(-2 pi i f j / n), from x into y (no overlap):
//   radix-2 decimation in time, the twiddles from sinOf and cosOf;
//   correlate(sRe, sIm, kRe, kIm, zRe, zIm, bits): z from one segment's
//   scaled spectrum and the transform of the kernel pair: the transform of
//   conj(s) k (which runs the inverse transform backwards in frequency), the
//   product formed as the transform's first pass reads it;
//   residuals(yRe, yIm, scale, zRe, zIm, count, sumSq, sum): for both
//   parts of z, with d = yRe[t] scale - zRe[t] first and then d = yIm[t]
//   scale - zIm[t], sumSq[t] += d * d and sum[t] += d for t < count (scale
//   a power of two).
// - segmentSpectra(loops, a, b, bits, spectra): the spectra of two real
//   segments of n samples from one transform, each scaled by 1/n for
//   correlate: spectra (4n values) holds the real and imaginary parts of a's
//   spectrum, then of b's.
// - correlationError(bits, ...): a bound on the Euclidean norm of the
//   computed z minus its value in real numbers, over all n starts (so on
//   every single start, and on any set of kernel pairs' z[t] taken
//   together), from norms of the inputs. With eps = 2 bits eta / (1 - bits
//   eta), twice the classic bound for radix-2 transforms (eta = mu +
//   gamma4 (sqrt(2) + mu), twiddles within mu = 2^-48 of their value),
//   bounding each transform's error relative to the norm of its exact
//   result, plus the separation's rounding (u) and the products' (sqrt(2)
//   gamma2), and |S[f]| <= |x|_1, |K[f]| <= sum of |ka| + |kb|, it is
//   (dY + eps |Y^|) / sqrt(n) with dY the product spectrum's error (see
//   correlation.cpp). It holds while underflow adds less than 2^-700 in all,
//   which inputs of magnitude below 1 and kernels below about 2^50 ensure.
//
// These are values for ranking, not exact results: the sets may differ
// within the bound.
#pragma once

#include <cstdint>
#include <vector>

namespace kavrimot {

inline constexpr int correlationMinBits = 8, correlationMaxBits = 11;

int correlationBits(int64_t kernelLength, int64_t starts);

struct correlationLoops {
  void (*transform)(const double* xr, const double* xi, double* yr, double* yi, int bits);
  void (*correlate)(const double* sRe, const double* sIm, const double* kRe, const double* kIm, double* zRe,
                    double* zIm, int bits);
  void (*residuals)(const double* yRe, const double* yIm, double scale, const double* zRe, const double* zIm,
                    int64_t count, double* sumSq, double* sum);
  bool fused;  // the compiler may fuse a product and a sum into one rounding
};

// Every set this processor can run, the plain one first; the fastest.
std::vector<const correlationLoops*> correlationLoopSets();
const correlationLoops& bestCorrelationLoops();

void segmentSpectra(const correlationLoops& loops, const double* a, const double* b, int bits, double* spectra);

// pairNorm: the Euclidean norm of a + i b over the segments transformed
// together; norm, sum: the Euclidean norm and the sum of magnitudes of the
// segment x; kernelNorm: the Euclidean norm of k; kernelSum: the sum of
// |ka| + |kb|. Upper bounds will do for all of them.
double correlationError(int bits, double pairNorm, double norm, double sum, double kernelNorm, double kernelSum);

}  // namespace kavrimot
