// Burst repair's detector, read from outside: what it measures around a peak,
// for tests that put signals just above and just below its limits.
#pragma once

#include <cstdint>

#include "dsp/types.h"

namespace kavrimot {

struct burstReading {
  int64_t peak = 0;   // the track sample of the band's largest magnitude
  double U = 0.0;     // that magnitude
  double V = 0.0;     // U over the band's background
  double otherU = 0.0;  // the other band's magnitude at the peak
  double otherV = 0.0;  // and over its own background
  double A = 0.0;     // the local level of the mid signal
};

// What the attempt holding the largest magnitude of one band near track
// sample `near` reads (the high band, or the low one), from the channels as
// they are; every test but the distance to the last repair. Needs `near` at
// least PAD + OUTER from either end.
burstReading readBurst(channelSet channels, int rate, int64_t near, bool highBand);

}  // namespace kavrimot
