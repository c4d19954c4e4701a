// Decoding of MP3 and M4A sources into a channel set at 44100 Hz.
//
// decodeAudio(path) returns the first audio stream with its native channel
// count (1 or 2) as 32-bit floats at 44100 Hz, and the master's format: 44100
// Hz, 16 bits, integer PCM. Errors: errMediaFoundation, errChannels, errSize,
// errDecode (possibly wrapped or joined). Reports no progress.
#pragma once

#include <string>

#include "audio/wav.h"
#include "base/error.h"

namespace kavrimot {

error decodeAudio(const std::string& path, wavData& out);

}  // namespace kavrimot
