// Music-like test material for the restoration stages, shared by the tests
// and the benchmarks: notes with harmonics and envelopes, a soft noise floor
// and drum-like transients, plus known clicks and bursts that can be added on
// top. Deterministic for a given seed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kavrimot::test {

// A small deterministic generator (splitmix64).
class noiseSource {
 public:
  explicit noiseSource(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int64_t below(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

// One channel of music-like sound, peak around 0.5.
inline std::vector<float> musicLike(int64_t n, int rate, uint64_t seed) {
  noiseSource rnd(seed);
  std::vector<double> out(n, 0.0);
  const double pi = std::numbers::pi;
  // Notes: a fundamental from a pentatonic set with three harmonics, a short
  // attack and an exponential decay.
  const double scale[] = {110.0, 130.8, 146.8, 164.8, 196.0, 220.0, 261.6, 293.7, 329.6, 392.0, 440.0, 523.3, 587.3, 659.3};
  for (int64_t start = 0; start < n;) {
    const double f0 = scale[rnd.below(14)];
    const int64_t length = static_cast<int64_t>(rnd.between(0.25, 1.2) * rate);
    const double amp = rnd.between(0.05, 0.12);
    const double decay = rnd.between(1.5, 5.0);
    const double attack = 0.01 * rate;
    const double phase = rnd.between(0, 2 * pi);
    for (int64_t t = 0; t < length && start + t < n; ++t) {
      const double time = static_cast<double>(t) / rate;
      const double env = std::min(1.0, t / attack) * std::exp(-decay * time) *
                         std::min(1.0, static_cast<double>(length - t) / attack);
      double v = 0;
      for (int h = 1; h <= 4; ++h) v += std::sin(2 * pi * f0 * h * time + h * phase) / (h * h);
      out[start + t] += amp * env * v;
    }
    start += static_cast<int64_t>(rnd.between(0.12, 0.4) * rate);
  }
  // Kick-like transients: a falling sine with a 2 ms attack, every half second.
  for (int64_t start = rate / 4; start + rate / 5 < n; start += rate / 2) {
    double phase = 0;
    for (int64_t t = 0; t < rate / 5; ++t) {
      const double time = static_cast<double>(t) / rate;
      const double freq = 50.0 + 70.0 * std::exp(-time * 30.0);
      phase += 2 * pi * freq / rate;
      const double env = std::min(1.0, time / 0.002) * std::exp(-time * 18.0);
      out[start + t] += 0.2 * env * std::sin(phase);
    }
  }
  // Noise floor: white noise through a one-pole low-pass, around -60 dBFS.
  double lp = 0;
  for (int64_t t = 0; t < n; ++t) {
    lp += 0.2 * (rnd.between(-1, 1) - lp);
    out[t] += 0.003 * lp;
  }
  std::vector<float> result(n);
  for (int64_t t = 0; t < n; ++t) result[t] = static_cast<float>(out[t]);
  return result;
}

// Positions of the clicks added by addClicks: [start, start + length).
struct addedClick {
  int64_t start;
  int64_t length;
};

// Adds `count` clicks of 1 to maxLength samples (each sample offset by 50 to
// 100 % of a level of ±0.1 to 0.5) at least `spacing` samples apart, away from the
// ends. Returns where they are.
inline std::vector<addedClick> addClicks(std::vector<float>& x, int64_t count, int64_t maxLength, int64_t spacing,
                                         uint64_t seed) {
  noiseSource rnd(seed);
  std::vector<addedClick> where;
  const int64_t n = static_cast<int64_t>(x.size());
  const int64_t slots = (n - 2000) / spacing;
  for (int64_t i = 0; i < count && i < slots; ++i) {
    const int64_t start = 1000 + i * (slots / std::min(count, slots)) * spacing + rnd.below(spacing / 2);
    const int64_t length = 1 + rnd.below(maxLength);
    // Impulsive and of one sign, like a scratch on a record.
    const double level = rnd.between(0.1, 0.5) * (rnd.uniform() < 0.5 ? -1 : 1);
    for (int64_t t = 0; t < length && start + t < n; ++t)
      x[start + t] = static_cast<float>(x[start + t] + level * rnd.between(0.5, 1.0));
    where.push_back({start, length});
  }
  return where;
}

// A crackle-like burst: a decaying 6.5 kHz oscillation with a little
// 2.5 kHz content, about a millisecond long, centred on `at`.
inline void addBurst(std::vector<float>& x, int64_t at, int rate, double level) {
  const double pi = std::numbers::pi;
  const int64_t half = rate / 1000;
  for (int64_t t = -half; t < half; ++t) {
    const double time = static_cast<double>(t) / rate;
    const double env = std::exp(-std::fabs(time) * 6000.0);
    const double v = std::sin(2 * pi * 6500 * time) + 0.6 * std::cos(2 * pi * 2500 * time);
    x[at + t] = static_cast<float>(x[at + t] + level * env * v);
  }
}

// Box-shaped clicks on every channel alike, one every `meanSpacing` samples
// on average, 1 to 20 samples long, level ±0.1 to 0.4: a worn record.
inline void addBoxClicks(std::vector<std::vector<float>>& channels, int64_t meanSpacing, uint64_t seed) {
  noiseSource rnd(seed);
  const int64_t n = static_cast<int64_t>(channels[0].size());
  for (int64_t at = 100 + rnd.below(2 * meanSpacing); at + 100 < n; at += 1 + rnd.below(2 * meanSpacing)) {
    const int64_t length = 1 + rnd.below(20);
    const double level = rnd.between(0.1, 0.4) * (rnd.uniform() < 0.5 ? -1 : 1);
    for (auto& x : channels)
      for (int64_t t = at; t < at + length; ++t) x[t] = static_cast<float>(x[t] + level);
  }
}

// A 64-sample burst of white noise every `spacing` samples on every channel
// alike: the harshest case for burst repair, a candidate at nearly every
// distance the repairs allow.
inline void addNoiseBursts(std::vector<std::vector<float>>& channels, int64_t spacing, uint64_t seed) {
  noiseSource rnd(seed);
  const int64_t n = static_cast<int64_t>(channels[0].size());
  for (int64_t at = spacing; at + 64 + 100 < n; at += spacing) {
    const double level = rnd.between(0.1, 0.4);
    for (int64_t t = at; t < at + 64; ++t) {
      const double v = level * rnd.between(-1, 1);
      for (auto& x : channels) x[t] = static_cast<float>(x[t] + v);
    }
  }
}

// Signal-to-noise ratio of y against the clean signal, in dB.
inline double snr(const std::vector<float>& clean, const std::vector<float>& y) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    const double d = static_cast<double>(y[i]) - clean[i];
    signal += static_cast<double>(clean[i]) * clean[i];
    noise += d * d;
  }
  return 10 * std::log10(signal / std::max(noise, 1e-300));
}

}  // namespace kavrimot::test
