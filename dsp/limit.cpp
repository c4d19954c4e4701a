#include "dsp/limit.h"

namespace kavrimot {

// Placeholder until the limiter lands: no change.
void limitPeaks(channelSet&, int, const progressCallback&, double) {}

}  // namespace kavrimot
