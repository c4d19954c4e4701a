#include "dsp/declick.h"

namespace kavrimot {

// Placeholder until click detection lands: the channel passes unchanged.
std::vector<float> declick(const std::vector<float>& x, int, const stageCallback&) { return x; }

}  // namespace kavrimot
