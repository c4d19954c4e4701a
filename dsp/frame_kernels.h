// Inner loops of the spectrum frames, in two vector widths.
//
// Each output is computed with exactly the operations and order of the plain
// loop it stands for (square roots are correctly rounded at every width, and
// nothing is fused), so the plain (SSE2) and the wide (AVX) loops give
// identical results; the wide ones are chosen once when the processor has AVX.
#pragma once

#include <cstdint>

namespace kavrimot {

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
};

const frameKernels& plainFrameKernels();
// Null when the processor lacks AVX.
const frameKernels* wideFrameKernels();
// The wide set when available, else the plain one.
const frameKernels& bestFrameKernels();

}  // namespace kavrimot
