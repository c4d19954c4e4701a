#include "dsp/chain.h"

#include "dsp/bursts.h"
#include "dsp/clean.h"
#include "dsp/compress.h"
#include "dsp/declick.h"
#include "dsp/limit.h"
#include "runtime/workers.h"
#include "runtime/working_memory.h"

namespace kavrimot {

channelSet master(const channelSet& channels, int rate, const progressCallback& progress, const cancelToken* stop,
                  int workers) {
  // One pool for the whole track: its threads start once, and its stop token
  // ends a stage between two of its blocks.
  workerPool pool(workers > 0 ? workers : stageWorkers(), stop);
  const size_t count = channels.size();
  channelSet working(count);
  {
    // The restorations take and free a few hundred kilobytes per block or
    // burst; what they leave goes back before the cleaning's large arrays.
    const workingMemoryScope restorations;
    for (size_t i = 0; i < count; ++i) {
      const double index = static_cast<double>(i);
      const double total = static_cast<double>(count);
      working[i] = declick(
          channels[i], rate,
          [&](double x) { progress(static_cast<int>(9.0 * (index + x) / total) + 4, stageClicks); }, &pool);
      if (stopped(stop)) return {};
    }

    repairBursts(
        working, rate, [&](double x) { progress(static_cast<int>(3.0 * x) + 13, stageClicks); }, &pool);
  }

  if (stopped(stop)) return {};
  cleanResult cleaned = cleanSpectrum(working, rate, progress, &pool);
  working = channelSet();  // the working arrays are no longer needed
  if (stopped(stop)) return {};

  const double makeUp = compress(cleaned.channels, cleaned.windowSum, rate, progress, &pool);
  if (stopped(stop)) return {};
  limitPeaks(cleaned.channels, rate, progress, makeUp, &pool);
  if (stopped(stop)) return {};
  return std::move(cleaned.channels);
}

}  // namespace kavrimot
