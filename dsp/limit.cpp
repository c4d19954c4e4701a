#include "dsp/limit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/block_pipeline.h"
#include "dsp/elementary.h"
#include "dsp/spectrum.h"
#include "dsp/workers.h"

namespace kavrimot {
namespace {

constexpr int64_t progressInterval = 16384;
constexpr int64_t blockSamples = 16 * progressInterval;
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
// limiter has not yet changed, so targets are found on the crew in pieces
// (each restarting the queue at its first sample, which gives the same
// maxima). The blocks go through as a pipeline: while one thread releases the
// gain through block b − 1, the crew finds the targets of block b and applies
// the gains of block b − 2 (the block pipeline the compressor uses too).
void limitPeaks(channelSet& channels, int rate, const progressCallback& progress, double makeUp, workerPool* pool) {
  const int64_t lead = lookAhead(rate);
  const double release = expOf(-1.0 / (0.08 * rate));
  const double ceiling = exp10Of(-0.05);
  const int64_t n = channels.empty() ? 0 : static_cast<int64_t>(channels[0].size());

  const stageCrew ownCrew(pool);
  workerPool& crew = *ownCrew;
  std::vector<double> peaks(static_cast<size_t>(crew.size()), 0.0);
  // The targets of a block, turned into its gains in place; three blocks are
  // in flight at a time.
  std::vector<double> gains[3];
  for (auto& g : gains) g.resize(static_cast<size_t>(std::min(blockSamples, n)));

  auto targets = [&](const sampleBlock& k, int64_t begin, int64_t end) {
    const int64_t start = k.start;
    double* target = gains[k.index % 3].data();
    windowMaximum window(lead);  // each piece's own: shared, its ends would bounce between caches
    int64_t next = start + begin;
    for (int64_t i = start + begin; i < start + end; ++i) {
      window.leaveBefore(i);
      for (; next < n && next <= i + lead; ++next) {
        double p = 0.0;
        for (const auto& x : channels) p = std::max(p, static_cast<double>(std::fabs(x[next])) * makeUp);
        window.enter(next, p);
      }
      target[i - start] = std::min(1.0, ceiling / std::max(window.maximum(), 1e-12));
    }
  };

  double g = 1.0;
  auto releaseThrough = [&](const sampleBlock& k) {
    double* gain = gains[k.index % 3].data();
    double current = g;
    // Down at once (no attack ramp: the look-ahead already gave the time),
    // up with the release, never past the target.
    for (int64_t j = 0; j < k.count; ++j) {
      const double target = gain[j];
      const double released = std::min(target, current * release + (1.0 - release) * target);
      current = current > target ? target : released;
      gain[j] = current;
    }
    g = current;
  };

  auto apply = [&](const sampleBlock& k, int64_t begin, int64_t end, int worker) {
    const int64_t start = k.start;
    const double* gain = gains[k.index % 3].data();
    double peak = peaks[worker];
    for (auto& x : channels)
      for (int64_t j = begin; j < end; ++j) {
        float& v = x[start + j];
        v = static_cast<float>(gain[j] * makeUp * static_cast<double>(v));
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
      }
    peaks[worker] = peak;
  };

  using piece = const sampleBlock&;
  const std::vector<pipelineStep> steps = {
      {0, false, [&](piece k, int64_t begin, int64_t end, int) { targets(k, begin, end); }},
      {1, true, [&](piece k, int64_t, int64_t, int) { releaseThrough(k); }},
      {2, false, apply},
  };
  runPipeline(crew, n, blockSamples, grain, steps, [&](int64_t round) {
    const int64_t done = (round - 2) * blockSamples;
    if (done < 0) return;
    for (int64_t i = done; i < std::min(n, done + blockSamples) && !crew.stopped(); i += progressInterval)
      progress(static_cast<int>(79 + 17 * i / n), stagePeaks);
  });
  if (crew.stopped()) return;

  // Bring the highest peak to the ceiling exactly, up or down.
  const double outputPeak = *std::max_element(peaks.begin(), peaks.end());
  if (outputPeak <= 1e-9) return;
  const double scale = ceiling / outputPeak;
  for (auto& x : channels) {
    crew.runBlocks(static_cast<int64_t>(x.size()), 1 << 16, [&](int64_t begin, int64_t end, int) {
      for (int64_t j = begin; j < end; ++j) x[j] = static_cast<float>(static_cast<double>(x[j]) * scale);
    });
  }
}

}  // namespace kavrimot
