#include "dsp/compress.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/sidehp.h"
#include "dsp/spectrum.h"

namespace kavrimot {
namespace {

constexpr double slopeAboveKnee = 0.33333333333333337;  // 1 − 1/1.5
constexpr double makeUpTarget = 0.19952623149688797;    // 10^(−0.7), −14 dBFS RMS
constexpr double makeUpCeiling = 8.0;
constexpr int64_t progressInterval = 16384;

// Samples handled together between the points where sample order matters; a
// multiple of the progress interval.
constexpr int64_t blockSamples = 4 * progressInterval;
constexpr int64_t grain = 4096;

// Below this envelope the level is under −21.01 dBFS: no reduction, and the
// logarithm and power need not be computed.
constexpr double quietEnvelope = 0.089;

double compressorGain(double envelope) {
  if (envelope < quietEnvelope) return 1.0;
  return std::pow(10.0, -compressorReduction(envelope) / 20.0);
}

}  // namespace

double compressorReduction(double envelope) {
  const double level = 20.0 * std::log10(std::max(envelope, 1e-12));
  const double over = level + 18.0;
  if (over >= 3.0) return over * slopeAboveKnee;
  if (over > -3.0) return (over + 3.0) * (over + 3.0) * slopeAboveKnee / 12.0;
  return 0.0;
}

double compress(channelSet& channels, const std::vector<float>& windowSum, int rate,
                const progressCallback& progress) {
  const int64_t n = static_cast<int64_t>(windowSum.size());
  const size_t channelCount = channels.size();
  sideHighpass first(rate);
  sideHighpass second(rate);
  const double attack = std::exp(-1.0 / (0.02 * rate));
  const double release = std::exp(-1.0 / (0.15 * rate));
  double envelope = 0.0;
  double sumSquares = 0.0;

  workerCrew crew;
  std::vector<float> peak(static_cast<size_t>(std::min(blockSamples, n)));
  std::vector<double> gain(peak.size());
  for (int64_t b = 0; b < n; b += blockSamples) {
    const int64_t count = std::min(blockSamples, n - b);

    // Undo the overlap-add's window sum.
    crew.run(count, grain, [&](int64_t begin, int64_t end, int) {
      for (auto& x : channels)
        for (int64_t i = b + begin; i < b + end; ++i)
          x[i] = static_cast<float>(static_cast<double>(x[i]) /
                                    std::max(static_cast<double>(windowSum[i]), 1e-9));
    });

    // Centre the bass: the side signal loses what lies below 150 Hz.
    if (channelCount == 2) {
      float* left = channels[0].data();
      float* right = channels[1].data();
      for (int64_t i = b; i < b + count; ++i) {
        const double l = left[i];
        const double r = right[i];
        const double mid = (l + r) * 0.5;
        const double side = second(first((l - r) * 0.5));
        left[i] = static_cast<float>(mid + side);
        right[i] = static_cast<float>(mid - side);
      }
    }

    // Saturate; the detector sees the loudest channel after it.
    crew.run(count, grain, [&](int64_t begin, int64_t end, int) {
      for (int64_t j = begin; j < end; ++j) peak[j] = 0.0f;
      for (auto& x : channels)
        for (int64_t j = begin; j < end; ++j) {
          const double v = x[b + j];
          const float y = static_cast<float>(0.94 * v + 0.06 * std::tanh(1.3 * v) / 1.3);
          x[b + j] = y;
          peak[j] = std::max(peak[j], std::fabs(y));
        }
    });

    for (int64_t j = 0; j < count; ++j) {
      const double p = peak[j];
      const double a = p > envelope ? attack : release;
      envelope = envelope * a + p * (1.0 - a);
      gain[j] = envelope;
    }

    // One gain for all channels of a sample (linked stereo).
    crew.run(count, grain, [&](int64_t begin, int64_t end, int) {
      for (int64_t j = begin; j < end; ++j) gain[j] = compressorGain(gain[j]);
      for (auto& x : channels)
        for (int64_t j = begin; j < end; ++j) x[b + j] = static_cast<float>(static_cast<double>(x[b + j]) * gain[j]);
    });

    for (int64_t i = b; i < b + count; ++i) {
      for (const auto& x : channels) {
        const double v = x[i];
        sumSquares += v * v;
      }
      if (i % progressInterval == 0) progress(static_cast<int>(70 + 9 * i / n), stageDynamics);
    }
  }

  if (n == 0) return 1.0;  // nothing to measure
  const double rms = std::sqrt(sumSquares / static_cast<double>(n) / static_cast<double>(channelCount));
  if (rms <= 1e-9) return 1.0;
  return std::min(makeUpTarget / rms, makeUpCeiling);
}

}  // namespace kavrimot
