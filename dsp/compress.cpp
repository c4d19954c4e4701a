#include "dsp/compress.h"

#include <algorithm>
#include <bit>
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

// Samples handled together; a multiple of the progress interval.
constexpr int64_t blockSamples = 4 * progressInterval;
constexpr int64_t grain = 4096;

// Below this envelope the level is under −21.01 dBFS: no reduction, and the
// logarithm and power need not be computed.
constexpr double quietEnvelope = 0.089;

// a when the condition holds, else b, by bit masks rather than a jump.
inline double choose(bool condition, double a, double b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(condition);
  return std::bit_cast<double>((std::bit_cast<uint64_t>(a) & mask) | (std::bit_cast<uint64_t>(b) & ~mask));
}

double compressorGain(double envelope) {
  if (envelope < quietEnvelope) return 1.0;
  return std::pow(10.0, -compressorReduction(envelope) / 20.0);
}

// The per-sample work in sample order is three recurrences: the side filters,
// the envelope and the loudness sum. Between them lie the saturation and the
// gain computer, which depend on nothing but their own sample and run on the
// crew. To keep the three recurrences from waiting for each other, block b is
// filtered while block b − 1 drives the envelope and block b − 2 is summed, in
// one loop, so that the processor overlaps the three chains.
class compressor {
 public:
  compressor(channelSet& channels, const std::vector<float>& windowSum, int rate, const progressCallback& progress)
      : x_(channels),
        windowSum_(windowSum),
        progress_(progress),
        n_(static_cast<int64_t>(windowSum.size())),
        first_(rate),
        second_(rate),
        attack_(std::exp(-1.0 / (0.02 * rate))),
        release_(std::exp(-1.0 / (0.15 * rate))) {
    const size_t size = static_cast<size_t>(std::min(blockSamples, n_));
    peak_[0].resize(size);
    peak_[1].resize(size);
    gain_.resize(size);
  }

  // Returns the sum of squares of the output.
  double run() {
    const int64_t blocks = (n_ + blockSamples - 1) / blockSamples;
    for (int64_t b = 0; b < blocks + 2; ++b) {
      const block filtered = span(b), enveloped = span(b - 1), summed = span(b - 2);
      normalise(filtered);
      ordered(filtered, enveloped, summed);
      // Saturation of block b and the gains of block b − 1 in one crew run.
      crew_.run(filtered.count + enveloped.count, grain, [&](int64_t begin, int64_t end, int) {
        const int64_t split = std::clamp<int64_t>(filtered.count, begin, end);
        saturate(filtered, begin, split, peak_[filtered.index % 2]);
        applyGains(enveloped, split - filtered.count, end - filtered.count);
      });
    }
    return sumSquares_;
  }

 private:
  struct block {
    int64_t index;
    int64_t start;
    int64_t count;  // 0 before the first and after the last block
  };

  block span(int64_t b) const {
    if (b < 0 || b * blockSamples >= n_) return {b < 0 ? 0 : b, 0, 0};
    return {b, b * blockSamples, std::min(blockSamples, n_ - b * blockSamples)};
  }

  // Undoes the overlap-add's window sum.
  void normalise(const block& k) {
    crew_.run(k.count, grain, [&](int64_t begin, int64_t end, int) {
      for (auto& x : x_)
        for (int64_t i = k.start + begin; i < k.start + end; ++i)
          x[i] = static_cast<float>(static_cast<double>(x[i]) / std::max(static_cast<double>(windowSum_[i]), 1e-9));
    });
  }

  // The three recurrences. Their state lives in locals for the loop: as
  // members, every store to a sample array might change them, and each step
  // would wait for its own state to come back from memory.
  void ordered(const block& filtered, const block& enveloped, const block& summed) {
    const bool stereo = x_.size() == 2;
    sideHighpass first = first_;
    sideHighpass second = second_;
    double envelope = envelope_;
    double sumSquares = sumSquares_;
    float* const left = x_[0].data();
    float* const right = stereo ? x_[1].data() : nullptr;
    const float* const peak = peak_[enveloped.index % 2].data();
    double* const gain = gain_.data();
    const double attack = attack_;
    const double release = release_;

    // Centres the bass: the side signal loses what lies below 150 Hz.
    auto centre = [&](int64_t i) {
      const double l = left[i];
      const double r = right[i];
      const double mid = (l + r) * 0.5;
      const double side = second(first((l - r) * 0.5));
      left[i] = static_cast<float>(mid + side);
      right[i] = static_cast<float>(mid - side);
    };
    auto follow = [&](int64_t j) {
      const double p = peak[j];
      // Both candidates, then a choice without a branch: rising or falling
      // follows the music and would defeat branch prediction.
      const double rising = envelope * attack + p * (1.0 - attack);
      const double falling = envelope * release + p * (1.0 - release);
      envelope = choose(p > envelope, rising, falling);
      gain[j] = envelope;
    };
    auto sum = [&](int64_t j) {
      const int64_t i = summed.start + j;
      const double l = left[i];
      sumSquares += l * l;
      if (stereo) {
        const double r = right[i];
        sumSquares += r * r;
      }
      if (i % progressInterval == 0) progress_(static_cast<int>(70 + 9 * i / n_), stageDynamics);
    };

    const int64_t common = std::min({stereo ? filtered.count : enveloped.count, enveloped.count, summed.count});
    for (int64_t j = 0; j < common; ++j) {
      if (stereo) centre(filtered.start + j);
      follow(j);
      sum(j);
    }
    if (stereo)
      for (int64_t j = common; j < filtered.count; ++j) centre(filtered.start + j);
    for (int64_t j = common; j < enveloped.count; ++j) follow(j);
    for (int64_t j = common; j < summed.count; ++j) sum(j);

    first_ = first;
    second_ = second;
    envelope_ = envelope;
    sumSquares_ = sumSquares;
  }

  // Saturates samples [begin, end) of the block; the detector sees the loudest
  // channel after it.
  void saturate(const block& k, int64_t begin, int64_t end, std::vector<float>& peak) {
    for (int64_t j = begin; j < end; ++j) peak[j] = 0.0f;
    for (auto& x : x_)
      for (int64_t j = begin; j < end; ++j) {
        const double v = x[k.start + j];
        const float y = static_cast<float>(0.94 * v + 0.06 * std::tanh(1.3 * v) / 1.3);
        x[k.start + j] = y;
        peak[j] = std::max(peak[j], std::fabs(y));
      }
  }

  // One gain for all channels of a sample (linked stereo).
  void applyGains(const block& k, int64_t begin, int64_t end) {
    for (int64_t j = begin; j < end; ++j) gain_[j] = compressorGain(gain_[j]);
    for (auto& x : x_)
      for (int64_t j = begin; j < end; ++j)
        x[k.start + j] = static_cast<float>(static_cast<double>(x[k.start + j]) * gain_[j]);
  }

  channelSet& x_;
  const std::vector<float>& windowSum_;
  const progressCallback& progress_;
  const int64_t n_;
  sideHighpass first_;
  sideHighpass second_;
  const double attack_;
  const double release_;
  double envelope_ = 0.0;
  double sumSquares_ = 0.0;
  std::vector<float> peak_[2];  // blocks alternate between the two
  std::vector<double> gain_;    // the envelope, then the gain, of one block
  workerCrew crew_;
};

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
  const double sumSquares = compressor(channels, windowSum, rate, progress).run();
  if (n == 0) return 1.0;  // nothing to measure
  const double rms = std::sqrt(sumSquares / static_cast<double>(n) / static_cast<double>(channels.size()));
  if (rms <= 1e-9) return 1.0;
  return std::min(makeUpTarget / rms, makeUpCeiling);
}

}  // namespace kavrimot
