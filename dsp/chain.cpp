#include "dsp/chain.h"

#include "dsp/bursts.h"
#include "dsp/clean.h"
#include "dsp/compress.h"
#include "dsp/declick.h"
#include "dsp/limit.h"

namespace kavrimot {

channelSet master(const channelSet& channels, int rate, const progressCallback& progress) {
  const size_t count = channels.size();
  channelSet working(count);
  for (size_t i = 0; i < count; ++i) {
    const double index = static_cast<double>(i);
    const double total = static_cast<double>(count);
    working[i] = declick(channels[i], rate, [&](double x) {
      progress(static_cast<int>(9.0 * (index + x) / total) + 4, stageClicks);
    });
  }

  repairBursts(working, rate,
               [&](double x) { progress(static_cast<int>(3.0 * x) + 13, stageClicks); });

  cleanResult cleaned = cleanSpectrum(working, rate, progress);
  working = channelSet();  // the working arrays are no longer needed

  const double makeUp = compress(cleaned.channels, cleaned.windowSum, rate, progress);
  limitPeaks(cleaned.channels, rate, progress, makeUp);
  return std::move(cleaned.channels);
}

}  // namespace kavrimot
