#include "dsp/limit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp/spectrum.h"

namespace kavrimot {
namespace {

constexpr int64_t progressInterval = 16384;

}  // namespace

int lookAhead(int rate) { return static_cast<int>(std::max(1L, std::lround(0.005 * rate))); }

void limitPeaks(channelSet& channels, int rate, const progressCallback& progress, double makeUp) {
  const int64_t lead = lookAhead(rate);
  const double release = std::exp(-1.0 / (0.08 * rate));
  const double ceiling = std::pow(10.0, -0.05);
  const int64_t n = channels.empty() ? 0 : static_cast<int64_t>(channels[0].size());

  // The sliding maximum over samples i … i + lead: positions ascending, peaks
  // strictly descending, so the oldest entry is the window's maximum.
  const int64_t slots = lead + 2;
  std::vector<int64_t> position(static_cast<size_t>(slots));
  std::vector<double> value(static_cast<size_t>(slots));
  int64_t head = 0;
  int64_t tail = 0;
  auto advance = [slots](int64_t k) { return k + 1 == slots ? 0 : k + 1; };
  auto retreat = [slots](int64_t k) { return k == 0 ? slots - 1 : k - 1; };

  int64_t next = 0;
  double gain = 1.0;
  double outputPeak = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    while (head != tail && position[head] < i) head = advance(head);
    while (next < n && next <= i + lead) {
      double p = 0.0;
      for (const auto& x : channels) p = std::max(p, static_cast<double>(std::fabs(x[next])) * makeUp);
      while (head != tail && p >= value[retreat(tail)]) tail = retreat(tail);
      position[tail] = next;
      value[tail] = p;
      tail = advance(tail);
      ++next;
    }

    const double target = std::min(1.0, ceiling / std::max(value[head], 1e-12));
    if (gain > target)
      gain = target;  // no attack ramp: the look-ahead already gives the time
    else
      gain = std::min(target, gain * release + (1.0 - release) * target);

    for (auto& x : channels) {
      x[i] = static_cast<float>(gain * makeUp * static_cast<double>(x[i]));
      outputPeak = std::max(outputPeak, static_cast<double>(std::fabs(x[i])));
    }
    if (i % progressInterval == 0) progress(static_cast<int>(79 + 17 * i / n), stagePeaks);
  }

  // Bring the highest peak to the ceiling exactly, up or down.
  if (outputPeak <= 1e-9) return;
  const double scale = ceiling / outputPeak;
  workerCrew crew;
  for (auto& x : channels) {
    crew.run(static_cast<int64_t>(x.size()), 1 << 16, [&](int64_t begin, int64_t end, int) {
      for (int64_t j = begin; j < end; ++j) x[j] = static_cast<float>(static_cast<double>(x[j]) * scale);
    });
  }
}

}  // namespace kavrimot
