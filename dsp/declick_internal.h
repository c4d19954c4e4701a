// The declicker's inner loops and its error floor, for the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/declick.h"

namespace kavrimot {

// The loops that flag a block's misses: bit q % 64 of bits[q / 64] for each
// q < len (at most 2048) where |v[q] − f[q]| and |v[q] − b[q]| both exceed
// half the threshold and one of them the threshold. Every set the processor
// can run, the plain one first: for the tests.
using missLoop = void (*)(const double* v, const double* f, const double* b, int64_t len, double threshold,
                          uint64_t* bits);
std::vector<missLoop> missLoops();

// The loops that count how many of e[0 … count) lie below c (-1 when one of
// them is not a number), every set the processor can run, the plain one
// first: for the tests.
using belowLoop = int64_t (*)(const double* e, int64_t count, double c);
std::vector<belowLoop> belowLoops();

// The floor under a block's upper middle error (the (count / 2)-th smallest
// of its error samples) from which the declicker first flags: never above
// that middle, 0 when none is found cheaply. For the tests.
double middleErrorFloor(const double* errors, int64_t count);

}  // namespace kavrimot
