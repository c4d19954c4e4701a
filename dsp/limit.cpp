#include "dsp/limit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/spectrum.h"

namespace kavrimot {
namespace {

constexpr int64_t progressInterval = 16384;
constexpr int64_t blockSamples = 4 * progressInterval;
constexpr int64_t grain = 4096;

// The sliding-maximum queue: two rings of lead + 2 entries, positions
// ascending and peaks strictly descending, so the oldest entry is the maximum
// of the window. An equal peak replaces the older entry.
class windowMaximum {
 public:
  explicit windowMaximum(int64_t lead)
      : slots_(lead + 2), position_(static_cast<size_t>(slots_)), value_(static_cast<size_t>(slots_)) {}

  void leaveBefore(int64_t i) {
    while (head_ != tail_ && position_[head_] < i) head_ = advance(head_);
  }

  void enter(int64_t at, double p) {
    while (head_ != tail_ && p >= value_[retreat(tail_)]) tail_ = retreat(tail_);
    position_[tail_] = at;
    value_[tail_] = p;
    tail_ = advance(tail_);
  }

  double maximum() const { return value_[head_]; }

 private:
  int64_t advance(int64_t k) const { return k + 1 == slots_ ? 0 : k + 1; }
  int64_t retreat(int64_t k) const { return k == 0 ? slots_ - 1 : k - 1; }

  int64_t slots_;
  std::vector<int64_t> position_;
  std::vector<double> value_;
  int64_t head_ = 0;
  int64_t tail_ = 0;
};

}  // namespace

int lookAhead(int rate) { return static_cast<int>(std::max(1L, std::lround(0.005 * rate))); }

// Only the gain's release runs in sample order. The window maximum and the
// target gain of a sample depend only on the samples ahead of it, which the
// limiter has not yet changed, so blocks of targets are found on the crew
// (each worker restarting the queue at its first sample, which gives the same
// maxima), then the gains follow in order, then the crew applies them.
void limitPeaks(channelSet& channels, int rate, const progressCallback& progress, double makeUp) {
  const int64_t lead = lookAhead(rate);
  const double release = std::exp(-1.0 / (0.08 * rate));
  const double ceiling = std::pow(10.0, -0.05);
  const int64_t n = channels.empty() ? 0 : static_cast<int64_t>(channels[0].size());

  workerCrew crew;
  std::vector<double> peaks(static_cast<size_t>(crew.size()), 0.0);
  std::vector<double> gain(static_cast<size_t>(std::min(blockSamples, n)));
  double g = 1.0;
  for (int64_t b = 0; b < n; b += blockSamples) {
    const int64_t count = std::min(blockSamples, n - b);

    crew.run(count, grain, [&](int64_t begin, int64_t end, int) {
      windowMaximum window(lead);  // each worker's own: shared, its ends would bounce between caches
      int64_t next = b + begin;
      for (int64_t i = b + begin; i < b + end; ++i) {
        window.leaveBefore(i);
        for (; next < n && next <= i + lead; ++next) {
          double p = 0.0;
          for (const auto& x : channels) p = std::max(p, static_cast<double>(std::fabs(x[next])) * makeUp);
          window.enter(next, p);
        }
        gain[i - b] = std::min(1.0, ceiling / std::max(window.maximum(), 1e-12));
      }
    });

    // Down at once (no attack ramp: the look-ahead already gave the time),
    // up with the release, never past the target.
    for (int64_t j = 0; j < count; ++j) {
      const double target = gain[j];
      const double released = std::min(target, g * release + (1.0 - release) * target);
      g = g > target ? target : released;
      gain[j] = g;
    }

    crew.run(count, grain, [&](int64_t begin, int64_t end, int worker) {
      double peak = peaks[worker];
      for (auto& x : channels)
        for (int64_t j = begin; j < end; ++j) {
          float& v = x[b + j];
          v = static_cast<float>(gain[j] * makeUp * static_cast<double>(v));
          peak = std::max(peak, static_cast<double>(std::fabs(v)));
        }
      peaks[worker] = peak;
    });
    for (int64_t i = b; i < b + count; i += progressInterval) progress(static_cast<int>(79 + 17 * i / n), stagePeaks);
  }

  // Bring the highest peak to the ceiling exactly, up or down.
  const double outputPeak = *std::max_element(peaks.begin(), peaks.end());
  if (outputPeak <= 1e-9) return;
  const double scale = ceiling / outputPeak;
  for (auto& x : channels) {
    crew.run(static_cast<int64_t>(x.size()), 1 << 16, [&](int64_t begin, int64_t end, int) {
      for (int64_t j = begin; j < end; ++j) x[j] = static_cast<float>(static_cast<double>(x[j]) * scale);
    });
  }
}

}  // namespace kavrimot
