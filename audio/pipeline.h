// The track pipeline: one source file in, one master WAV beside it out.
#pragma once

#include <string>

#include "audio/wav.h"
#include "base/error.h"
#include "dsp/types.h"

namespace kavrimot {

// The master's name after the stem, for the first choice.
inline constexpr const char* masterSuffix = " @kavrimot mastering.wav";

// Examines, reads or decodes, masters and saves one track. Returns the
// master's path; on failure an error of one of the track's kinds.
error processAudio(const std::string& source, const progressCallback& progress, std::string& output);

// Writes the channel set through a temporary file in the source's folder and
// moves it to the first free master name.
error saveWAV(const std::string& source, const channelSet& channels, const outputFormat& format,
              std::string& output);

// Moves the temporary file to "stem @kavrimot mastering.wav", or the first
// free "stem (N) @kavrimot mastering.wav" for N = 2 … 9999, never replacing.
error moveMaster(const std::string& temporary, const std::string& folder, const std::string& stem,
                 std::string& output);

// The stem cut so that stem + suffix fits in 255 UTF-16 units; characters are
// never split.
std::string fitStem(const std::string& stem, const std::string& suffix);

// The lower-case extension of a path ("" when its name has no dot), and the
// file name without it.
std::string extensionOf(const std::string& path);
std::string stemOf(const std::string& path);

}  // namespace kavrimot
