// A plain transcription of the spectral and dynamics stages, one operation
// after another as the stages are defined: the textbook radix-2 transform with
// its twiddle recurrence, one frame and one channel at a time, one thread.
// The tests hold the fast stages against it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/clean.h"
#include "dsp/spectrum.h"
#include "dsp/types.h"

namespace kavrimot::oracle {

// The transform's first step: each value moves to its bit-reversed index.
void bitReverse(spectrum& s);
void fft(spectrum& s, bool inverse);
void measureFrame(const channelSet& channels, int64_t start, std::vector<spectrum>& spectra,
                  std::array<double, frameBins>& magnitudes);
cleanResult cleanSpectrum(const channelSet& channels, int rate);
double compress(channelSet& channels, const std::vector<float>& windowSum, int rate);
void limitPeaks(channelSet& channels, int rate, double makeUp);

// A reproducible stand-in for music: a hiss floor throughout, and tones that
// swell and fade with silences between them, so that a track has quiet frames
// to learn from, loud passages to compress and peaks to limit. Peak near
// `level`.
std::vector<float> musicLike(size_t n, int rate, uint32_t seed, double level = 0.6);

}  // namespace kavrimot::oracle
