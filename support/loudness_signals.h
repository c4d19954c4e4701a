// Signals for the loudness measurement, shared by its tests and benchmark:
// the sines of the EBU loudness test set and music-like tracks whose level
// moves between sections.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "support/signals.h"

namespace kavrimot::test {

// A sine of `freq` Hz whose amplitude is `dbfs` (its sample peak when the
// samples meet the crest), starting at `phaseDegrees`.
inline std::vector<float> sine(int rate, double freq, double dbfs, double seconds, double phaseDegrees = 0) {
  const int64_t n = static_cast<int64_t>(std::llround(seconds * rate));
  const double amplitude = std::pow(10.0, dbfs / 20.0);
  const double phase = phaseDegrees * std::numbers::pi / 180.0;
  std::vector<float> x(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    x[static_cast<size_t>(i)] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate + phase));
  return x;
}

// Segments of a 1 kHz sine, (seconds, dBFS) each, one after another, on
// `channels` equal channels.
inline std::vector<std::vector<float>> sineSteps(int rate, int channels, const std::vector<std::pair<double, double>>& steps) {
  std::vector<float> x;
  for (const auto& [seconds, dbfs] : steps) {
    const auto part = sine(rate, 1000.0, dbfs, seconds);
    x.insert(x.end(), part.begin(), part.end());
  }
  return std::vector<std::vector<float>>(static_cast<size_t>(channels), x);
}

// Music-like audio whose level moves between sections of about 4 s (from
// 0 to −18 dB, with 0.5 s ramps), the channels related but not equal.
inline std::vector<std::vector<float>> musicTrack(double seconds, int rate, int channels, uint64_t seed) {
  const int64_t n = static_cast<int64_t>(seconds * rate);
  std::vector<std::vector<float>> out;
  const auto left = musicLike(n, rate, seed);
  const auto right = musicLike(n, rate, seed + 1);
  noiseSource rnd(seed + 2);
  std::vector<double> gain(static_cast<size_t>(n));
  double level = 1.0;
  for (int64_t start = 0; start < n;) {
    const double target = std::pow(10.0, -rnd.between(0.0, 12.0) / 20.0);
    const int64_t length = static_cast<int64_t>(rnd.between(2.0, 4.0) * rate);
    const int64_t ramp = rate / 2;
    for (int64_t t = 0; t < length && start + t < n; ++t) {
      const double w = std::min(1.0, static_cast<double>(t) / ramp);
      gain[static_cast<size_t>(start + t)] = level + (target - level) * w;
    }
    level = target;
    start += length;
  }
  for (int c = 0; c < channels; ++c) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      const double mix = c == 0 ? 0.8 * left[i] + 0.3 * right[i] : 0.3 * left[i] + 0.8 * right[i];
      x[static_cast<size_t>(i)] = static_cast<float>(1.6 * gain[static_cast<size_t>(i)] * (channels == 1 ? left[i] : mix));
    }
    out.push_back(std::move(x));
  }
  return out;
}

}  // namespace kavrimot::test
