// The error kinds of a track, their user messages, and the stage labels.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "dsp/types.h"

namespace kavrimot {

extern const error errFormat;           // "format": not .wav, .mp3, .m4a or .flac
extern const error errSize;             // "size": file or decoded audio over audioSizeLimit
extern const error errWav;              // "wav": malformed or unaccepted WAV
extern const error errChannels;         // "channels": none, or more than two
extern const error errMediaFoundation;  // "media foundation": decoding platform missing
extern const error errRead;             // "read": cannot examine, open or read; not a file
extern const error errSave;             // "save": the master cannot be written or placed
extern const error errDecode;           // "decode": decoding failed
// Beyond the eight: a track stopped through its cancellation token before its
// master was published (nothing saved), and one that needed more memory than
// the system gave.
extern const error errStopped;          // "stopped"
extern const error errMemory;           // "memory"
// A folder named or dropped that holds no audio file, in it or below it.
extern const error errNoAudio;          // "no audio"

// Bounds a source file, the bytes read from a WAV and the decoded audio
// counted as 32-bit floats over all channels: 250 MiB.
inline constexpr uint64_t audioSizeLimit = 262144000;

// The user message for a track's error, by the first matching kind.
std::string explanation(const error& e, bool russian);

// The label of a processing stage as the interface shows it.
std::string stageLabel(stage s, bool russian);

}  // namespace kavrimot
