// Click removal for one channel.
//
// declick(x, rate, progress) returns a new array: x with detected clicks
// replaced by autoregressive interpolation. x is not changed. progress gets the
// fraction of the channel done after each block whose model fit succeeded.
#pragma once

#include "dsp/types.h"

namespace kavrimot {

std::vector<float> declick(const std::vector<float>& x, int rate, const stageCallback& progress);

}  // namespace kavrimot
