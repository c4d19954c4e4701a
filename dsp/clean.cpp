#include "dsp/clean.h"

namespace kavrimot {

// Placeholder until spectral cleaning lands: a copy, with a window sum of 1.
cleanResult cleanSpectrum(const channelSet& channels, int, const progressCallback&) {
  cleanResult result;
  result.channels = channels;
  result.windowSum.assign(channels.empty() ? 0 : channels[0].size(), 1.0f);
  return result;
}

}  // namespace kavrimot
