// The completion chime: a short two-partial tone as a complete WAV image.
#pragma once

#include <cstdint>
#include <vector>

namespace kavrimot {

inline constexpr int chimeSamples = 5402;  // about 0.245 s at 22050 Hz
inline constexpr int chimeDataBytes = 10804;

// The 10,848-byte image (44-byte header, 16-bit mono PCM at 22050 Hz), built
// on first use and kept for the life of the process, since the system plays
// it from memory after the call that started it has returned.
const std::vector<uint8_t>& chimeImage();

}  // namespace kavrimot
