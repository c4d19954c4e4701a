#include "dsp/bursts.h"

namespace kavrimot {

// Placeholder until burst repair lands: nothing is repaired.
int64_t repairBursts(channelSet&, int, const stageCallback&) { return 0; }

}  // namespace kavrimot
