/*
 * Windows and transforms each channel's frame, averages the magnitudes, and maps frequency to a
 * cleaning strength. measureFrame reads hannWindow, so it must not run from another file's static
 * initialiser. The spectra it leaves are windowed and unscaled; an inverse fft undoes the
 * transform, not the window.
 */
#include "dsp/spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kernels/elementary.h"

namespace kavrimot {
namespace {

std::array<double, frameLength> makeHannWindow() {
  std::array<double, frameLength> w{};
  const double step = 2.0 * std::numbers::pi * (1.0 / frameLength);
  for (int i = 0; i < frameLength; ++i) w[i] = 0.5 - 0.5 * cosOf(i * step);
  return w;
}

// The smooth step t²·(3 − 2t).
double smoothStep(double t) { return t * t * (3.0 - 2.0 * t); }

}  // namespace

// Built during program initialisation, before any track is processed.
const std::array<double, frameLength> hannWindow = makeHannWindow();

void fft(spectrum& s, bool inverse) {
  transform2048(s.real.data(), s.imag.data(), inverse);
  if (!inverse) return;
  for (int i = 0; i < frameLength; ++i) {
    s.real[i] *= 1.0 / frameLength;
    s.imag[i] *= 1.0 / frameLength;
  }
}

void measureFrame(const channelSet& channels, int64_t start, std::span<spectrum> spectra,
                  std::array<double, frameBins>& magnitudes) {
  magnitudes.fill(0.0);
  const double count = static_cast<double>(channels.size());
  for (size_t c = 0; c < channels.size(); ++c) {
    spectrum& s = spectra[c];
    s.real.fill(0.0);
    s.imag.fill(0.0);
    const int64_t n = static_cast<int64_t>(channels[c].size());
    // With start = -100, t begins at 100 and slots 0 to 99 stay zero; a frame wholly outside the
    // track gives last <= first and stays silent.
    const int64_t first = std::max<int64_t>(0, -start);
    const int64_t last = std::min<int64_t>(n - start, frameLength);
    for (int64_t t = first; t < last; ++t) s.real[t] = static_cast<double>(channels[c][start + t]) * hannWindow[t];
    fft(s, false);
    // Real input makes the bins above 1024 mirror images, so they are left out.
    for (int k = 0; k < frameBins; ++k)
      magnitudes[k] += std::sqrt(s.real[k] * s.real[k] + s.imag[k] * s.imag[k]) / count;
  }
}

double noiseStrength(double frequency) {
  if (frequency <= 350.0) return 0.0;
  if (frequency < 1600.0) {
    const double t = logOf(frequency / 350.0) / logOf(4.571428571428571);
    return 0.3 * smoothStep(t);
  }
  // At 4000 Hz t = ln 2.5 / ln 6.25 = 0.5, giving 0.3 + 0.7 · 0.5 = 0.65; the cap holds t at 1
  // above 10 kHz.
  const double t = std::min(logOf(frequency / 1600.0) / logOf(6.25), 1.0);
  return 0.3 + 0.7 * smoothStep(t);
}

}  // namespace kavrimot
