// Random sources: an unpredictable 64-bit value from the operating system, and
// a fast uniform generator seeded from it (one per thread, so no lock).
#pragma once

#include <cstdint>

namespace kavrimot::platform {

// From the operating system's cryptographic source.
uint64_t secureRandom64();

// A uniform number in [0, 1): a random 53-bit integer divided by 2^53.
double uniform53();

}  // namespace kavrimot::platform
