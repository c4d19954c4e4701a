// Plain transcriptions of the restoration stages: one loop per formula, in
// the order the formulas are written, no threads and no interchanged loops.
// The tests compare the optimised stages against these bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/ar.h"
#include "dsp/gap_internal.h"
#include "dsp/types.h"

namespace kavrimot::oracle {

arModel fitAR(const std::vector<float>& x, const std::vector<sampleSpan>& spans);
void interpolateClick(const std::vector<float>& x, std::vector<float>& y, int64_t start, int64_t end);
std::vector<float> declick(const std::vector<float>& x, int rate, const stageCallback& progress);
std::vector<double> restoreGap(const std::vector<double>& v, int64_t c, int64_t X, int64_t C, int64_t PAD,
                               int64_t RG, bool texture);
int64_t repairBursts(channelSet& channels, int rate, const stageCallback& progress);

}  // namespace kavrimot::oracle
