// Decoding of MP3 and M4A sources into a channel set at 44100 Hz.
//
// decodeAudio(path) returns the first audio stream with its native channel
// count (1 or 2) as 32-bit floats at 44100 Hz, and the master's format: 44100
// Hz, 16 bits, integer PCM. Errors: errMediaFoundation, errChannels, errSize,
// errDecode (possibly wrapped or joined), errMemory; errStopped when stop was
// cancelled. Reports no progress.
//
// The decoding itself runs in a worker process (audio/decode_worker.h): a
// decoder that hangs, crashes or runs wild costs this one track, never the
// program. The worker gets the open file, never its name.
#pragma once

#include <cstdint>
#include <string>

#include "audio/wav.h"
#include "base/cancel.h"
#include "base/error.h"

namespace kavrimot {

// How long a worker may go without sending anything before it is ended and
// its track fails.
inline constexpr uint32_t decodeStallLimitMs = 10000;

error decodeAudio(const std::string& path, wavData& out, const cancelToken* stop = nullptr);

}  // namespace kavrimot
