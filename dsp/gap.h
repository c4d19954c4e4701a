// Least-squares restoration of a short gap from the samples on both sides.
//
// restoreGap(v, c, X, C, PAD, RG, texture) estimates v[c - X … c + X - 1] (G =
// 2X samples) linearly from the C samples before and the C samples after the
// gap. The map is learnt from the covariance of every window of the gap's
// shape (W = 2C + G samples) that starts in v[c - PAD … c - PAD + F] or
// v[c + RG … c + RG + F], F = PAD - RG - W, so nothing in v[c - RG … c + RG - 1]
// is used. With texture, the prediction residual of the window whose residual
// variance is the median (upper middle, equal scores in window order) is added.
// Needs c - PAD >= 0, c + PAD < v.size() and F >= 0; no side effects.
#pragma once

#include <cstdint>
#include <vector>

namespace kavrimot {

class workerPool;

// pool, when given, shares the texture step among its threads; the result is
// the same with or without it.
std::vector<double> restoreGap(const std::vector<double>& v, int64_t c, int halfLength, int context, int reach,
                               int exclusion, bool texture, workerPool* pool = nullptr);

}  // namespace kavrimot
