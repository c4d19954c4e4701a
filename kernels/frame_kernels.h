// Inner loops of the spectrum frames, in two vector widths.
//
// Each output is computed with exactly the operations and order of the plain
// loop it stands for (square roots are correctly rounded at every width, and
// nothing is fused), so the plain (SSE2) and the wide (AVX) loops give
// identical results; the wide ones are chosen once when the processor has AVX.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernels/fft.h"

namespace kavrimot {

// A spectrum frame: the 2048-point transform's samples, bins 0 … 1024 (1024 =
// Nyquist).
inline constexpr int frameLength = transformLength;
inline constexpr int frameBins = frameLength / 2 + 1;

// Of a frame's cleaning gains, the previous frame's carry gainCarry; the
// frame's own smoothed raw gains make up the rest, gainShare (0.65 exactly as
// a double).
inline constexpr double gainCarry = 0.35;
inline constexpr double gainShare = 1.0 - gainCarry;
static_assert(gainShare == 0.65);

// The spectral-subtraction gain of one bin, max(floor, 1 − 1.2·noise/M),
// blended towards 1 by the bin's strength.
inline double rawGainOf(double magnitude, double noise, double strength, double floor) {
  const double r = 1.2 * noise / std::max(magnitude, 1e-12);
  return 1.0 - (1.0 - std::max(floor, 1.0 - r)) * strength;
}

// Bin k of the two real frames a (real part) and b (imaginary part) that
// travel in one packed transform z of 2048 points: A[k] = (Z[k] + conj Z[m]) / 2
// and B[k] = (Z[k] − conj Z[m]) / 2i, with mirror m = (2048 − k) mod 2048.
struct splitBin {
  double ar, ai, br, bi;
};

inline splitBin split(const double* zr, const double* zi, int k) {
  const int mirror = (frameLength - k) & (frameLength - 1);
  const double pr = zr[k], pi = zi[k], qr = zr[mirror], qi = zi[mirror];
  return {(pr + qr) * 0.5, (pi - qi) * 0.5, (pi + qi) * 0.5, (qr - pr) * 0.5};
}

// The packed transform z of two real frames a (real part) and b (imaginary
// part) split per bin k = 0 … 1024, with mirror m = (2048 − k) mod 2048:
// A = ((zr[k] + zr[m]) · 0.5, (zi[k] − zi[m]) · 0.5), B = ((zi[k] + zi[m]) · 0.5,
// (zr[m] − zr[k]) · 0.5).
struct frameKernels {
  // mean[k] = (0 + |A| / 2) + |B| / 2: the magnitudes of a stereo frame,
  // averaged over its two channels.
  void (*meanMagnitudes)(const double* zr, const double* zi, double* mean);
  // a[k] = |A| and b[k] = |B| (b may be null): two frames of a mono track.
  void (*magnitudePair)(const double* zr, const double* zi, double* a, double* b);
  // dst[t] = double(x[t]) · window[t] for t < count.
  void (*windowed)(const float* x, const double* window, int64_t count, double* dst);
  // The part of a frame's cleaning gains that does not depend on the frame
  // before: the raw gains 1 − (1 − max(floor, 1 − 1.2 · noise / max(M, 1e-12)))
  // · strength per bin, then out[k] = gainShare · s / sum, s summing g[m] · raw[k + m
  // − 4] over m = 0 … 8 from 0, the end bins' raw gains repeated beyond
  // either end.
  void (*smoothedRawGains)(const double* magnitudes, const double* noise, const double* strength, double floor,
                           const double* g, double sum, double* out);
  // The frame-to-frame step of the gains: gains[k] = carry · previous[k] +
  // smoothed[k] where strength[k] ≠ 0, exactly 1 where it is 0. Each bin
  // reads its own entries only, so previous or smoothed may be gains.
  void (*carryGains)(const double* previous, const double* smoothed, const double* strength, double carry,
                     double* gains);
  // For p < count and each of the `terms` pairs of arrays y, w in order:
  // out[p] = float(double(out[p]) + y[p] · w[p]), the product rounded, the sum
  // narrowed after every term.
  void (*addInto)(float* out, const double* const* y, const double* const* w, int terms, int64_t count);
};

const frameKernels& plainFrameKernels();
// Null when the processor lacks AVX.
const frameKernels* wideFrameKernels();
// The wide set when available, else the plain one.
const frameKernels& bestFrameKernels();

}  // namespace kavrimot
