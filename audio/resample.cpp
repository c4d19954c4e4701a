#include "audio/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "audio/errors.h"
#include "kernels/kaiser.h"

namespace kavrimot::decoding {
namespace {

constexpr int zeroCrossings = 64;
constexpr double passband = 0.975;
constexpr double kaiserBeta = 10.0;
constexpr uint32_t mostPhases = 2048;
constexpr size_t blockFrames = 4096;

}  // namespace

rateConverter::rateConverter(uint32_t inRate, uint32_t outRate, uint32_t channels)
    : channels_(channels), input_(channels) {
  const uint64_t g = std::gcd(uint64_t{inRate}, uint64_t{outRate});
  up_ = outRate / g;
  down_ = inRate / g;
  // The filter works at the input's rate; downwards its band ends below the
  // output's Nyquist frequency.
  cutoff_ = passband * std::min(1.0, static_cast<double>(outRate) / inRate);
  half_ = static_cast<int>(std::ceil(zeroCrossings / cutoff_));
  exact_ = up_ <= mostPhases;
  phases_ = exact_ ? static_cast<uint32_t>(up_) : mostPhases;
  const int taps = 2 * half_;
  table_.resize(static_cast<size_t>(phases_ + 1) * taps);
  for (uint32_t p = 0; p <= phases_; ++p) {
    // Row p holds the taps for an output between input frames q and q + 1 at
    // the fraction p / phases_: tap j weighs input frame q - half_ + 1 + j.
    const double fraction = static_cast<double>(p) / phases_;
    double sum = 0;
    float* row = table_.data() + static_cast<size_t>(p) * taps;
    for (int j = 0; j < taps; ++j) {
      const double c = coefficient(fraction + half_ - 1 - j);
      row[j] = static_cast<float>(c);
      sum += c;
    }
    // Every phase passes a constant unchanged.
    for (int j = 0; j < taps; ++j) row[j] = static_cast<float>(row[j] / sum);
  }
}

float rateConverter::coefficient(double u) const {
  const double edge = half_;
  if (std::fabs(u) >= edge) return 0;
  const double x = std::numbers::pi * cutoff_ * u;
  const double sinc = u == 0 ? 1.0 : std::sin(x) / x;
  return static_cast<float>(cutoff_ * sinc * kaiserWindow(u / edge, kaiserBeta));
}

uint64_t rateConverter::outputFrames(uint64_t inputFrames) const {
  return (inputFrames * up_ + down_ / 2) / down_;
}

error rateConverter::push(const float* interleaved, size_t frames, const output& out) {
  for (uint32_t c = 0; c < channels_; ++c) {
    std::vector<float>& x = input_[c];
    const size_t at = x.size();
    x.resize(at + frames);
    for (size_t f = 0; f < frames; ++f) x[at + f] = interleaved[f * channels_ + c];
  }
  received_ += frames;
  return produce(false, out);
}

error rateConverter::finish(const output& out) { return produce(true, out); }

error rateConverter::produce(bool final, const output& out) {
  const int taps = 2 * half_;
  const uint64_t total = outputFrames(received_);
  block_.clear();
  for (;;) {
    if (final && made_ >= total) break;
    // Output frame made_ lies at input time made_ × down / up.
    const uint64_t position = made_ * down_;
    const uint64_t q = position / up_;
    const uint64_t remainder = position % up_;
    // It needs input up to frame q + half_, which only the end stands in for.
    if (!final && q + half_ >= received_) break;
    const float* row;
    std::vector<float> mixed;
    if (exact_) {
      row = table_.data() + static_cast<size_t>(remainder) * taps;
    } else {
      const double at = static_cast<double>(remainder) * phases_ / up_;
      const auto p = static_cast<size_t>(at);
      const float w = static_cast<float>(at - p);
      mixed.resize(taps);
      const float* a = table_.data() + p * taps;
      const float* b = a + taps;
      for (int j = 0; j < taps; ++j) mixed[j] = a[j] + w * (b[j] - a[j]);
      row = mixed.data();
    }
    // Before the first and after the last input frame the input is silence.
    const int64_t first = static_cast<int64_t>(q) - half_ + 1;
    const int64_t lo = std::max<int64_t>(first, static_cast<int64_t>(base_));
    const int64_t hi = std::min<int64_t>(first + taps, static_cast<int64_t>(received_));
    const float* h = row + (lo - first);
    const ptrdiff_t n = hi > lo ? hi - lo : 0;
    for (uint32_t c = 0; c < channels_; ++c) {
      const float* x = input_[c].data() + (lo - static_cast<int64_t>(base_));
      // Four partial sums: the compiler may then use vector lanes.
      float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      ptrdiff_t k = 0;
      for (; k + 4 <= n; k += 4) {
        s0 += h[k] * x[k];
        s1 += h[k + 1] * x[k + 1];
        s2 += h[k + 2] * x[k + 2];
        s3 += h[k + 3] * x[k + 3];
      }
      for (; k < n; ++k) s0 += h[k] * x[k];
      block_.push_back((s0 + s1) + (s2 + s3));
    }
    ++made_;
    if (block_.size() >= blockFrames * channels_) {
      if (error e = out(block_.data(), block_.size() / channels_)) return e;
      block_.clear();
    }
  }
  if (!block_.empty())
    if (error e = out(block_.data(), block_.size() / channels_)) return e;
  block_.clear();
  // Input no later output reaches is let go.
  const uint64_t next = made_ * down_ / up_;
  const uint64_t keep = next >= static_cast<uint64_t>(half_) ? next - half_ + 1 : 0;
  if (keep > base_) {
    const size_t drop = static_cast<size_t>(std::min<uint64_t>(keep - base_, received_ - base_));
    for (auto& x : input_) x.erase(x.begin(), x.begin() + static_cast<ptrdiff_t>(drop));
    base_ += drop;
  }
  return {};
}

}  // namespace kavrimot::decoding
