// Spectrum frames: the 2048-point Hann window, the complex frame record and its
// transform, the channel-averaged magnitude spectrum of one frame, and the
// cleaning strength by frequency.
//
// hannWindow is computed once during program initialisation and only read
// afterwards, by any thread, without locking. Everything else touches only its
// arguments.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dsp/types.h"
#include "kernels/fft.h"
#include "kernels/frame_kernels.h"

namespace kavrimot {

// The periodic Hann window w[i] = 0.5 − 0.5·cos(2π·i/2048): w[0] = 0,
// w[1024] = 1, w[i] = w[2048 − i]. It is both the analysis and the synthesis
// window.
extern const std::array<double, frameLength> hannWindow;

// One frame of complex data: index = sample position (time) or bin (frequency).
// 32 KiB; callers own their records and reuse them frame after frame.
struct spectrum {
  alignas(64) std::array<double, frameLength> real;
  alignas(64) std::array<double, frameLength> imag;
};

// In place. Forward: unscaled. Inverse: scaled by 1/2048, so a forward and an
// inverse transform give back the input.
void fft(spectrum& s, bool inverse);

// Takes the frame of 2048 samples from `start` (may be negative, may run past
// the end: missing samples count as 0) of every channel through the window and
// the forward transform, leaving channel c's full spectrum in spectra[c], and
// writes the mean over channels of the magnitude spectra, bins 0 … 1024.
void measureFrame(const channelSet& channels, int64_t start, std::span<spectrum> spectra,
                  std::array<double, frameBins>& magnitudes);

// How strongly the cleaning may act at a frequency in Hz: 0 up to 350 Hz, a
// smooth rise on a logarithmic axis to 0.3 at 1600 Hz and to 1 at 10 kHz, 1
// above.
double noiseStrength(double frequency);


}  // namespace kavrimot
