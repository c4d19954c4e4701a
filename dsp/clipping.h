// Clipped plateaus of one channel, which the declicker must not touch.
//
// protectedClipping(x, rate) marks every plateau (3 to about 2 ms of samples
// within max(2e-7, 2e-6 * peak) of its first sample, at 55 % of the channel's
// peak or more, entered and left by a step of more than 8 tolerances) together
// with 24 samples on either side. It only marks; a channel whose peak is below
// 1e-4 gets no marks. One byte per sample, nonzero for protected. With a
// pool, stretches of the channel are scanned side by side, with the same
// result.
#pragma once

#include <cstdint>
#include <vector>

namespace kavrimot {

class workerPool;

std::vector<uint8_t> protectedClipping(const std::vector<float>& x, int rate, workerPool* pool = nullptr);

}  // namespace kavrimot
