// Guaranteed bounds on a frame's energy above 350 Hz from a single-precision
// transform, for ranking the frames of the quiet-passage analysis cheaply.
//
// The cleaning stage ranks frames by their energy: the sum over bins lowBin
// … 1024 of the squared magnitudes that its double-precision measurement
// gives (one packed transform per stereo frame, or per pair of mono frames).
// roughEnergies brackets that very number, every rounding of the exact
// measurement included: lower ≤ energy ≤ upper, always. Where it cannot
// vouch for a bracket it says [0, +∞], so the caller measures exactly.
//
// The transform runs eight values at a time with AVX where the processor has
// it (chosen once at start; roughEnergiesWide() tells), one at a time
// otherwise. The tables are computed at program start and only read
// afterwards.
#pragma once

namespace kavrimot {

struct energyBounds {
  double lower = 0;
  double upper = 0;
};

bool roughEnergiesWide();

// a, b: 2048 track samples each (not yet windowed), the frame lying wholly
// inside the track; b may be null (zeros). stereo: a and b are the channels
// of one frame and out[0] bounds the energy of their averaged magnitudes.
// Otherwise a and b are two frames of a mono track, paired as the exact
// measurement pairs them (b null where it pairs a with nothing), and out[0]
// and out[1] bound their energies. lowBin ≥ 1.
void roughEnergies(const float* a, const float* b, bool stereo, int lowBin, energyBounds* out);

// The same from the plain transform, whatever the processor.
void roughEnergiesPlain(const float* a, const float* b, bool stereo, int lowBin, energyBounds* out);

}  // namespace kavrimot
