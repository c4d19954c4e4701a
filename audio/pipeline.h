// The track pipeline: one source file in, one master WAV beside it out.
#pragma once

#include <string>

#include <functional>

#include "audio/wav.h"
#include "base/cancel.h"
#include "base/error.h"
#include "dsp/loudness.h"
#include "dsp/types.h"

namespace kavrimot {

// The master's name after the stem, for the first choice.
inline constexpr const char* masterSuffix = " @kavrimot mastering.wav";

// Examines, reads or decodes, masters and saves one track. Returns the
// master's path; on failure an error of one of the track's kinds. When stop
// is given and cancelled from another thread, the track ends without a
// master (errStopped) at the next check: between the chain's steps, during
// the write, and right before the master gets its name. measured, when
// given, receives the loudness of the source and of the master (set only
// for a saved master).
error processAudio(const std::string& source, const progressCallback& progress, std::string& output,
                   const cancelToken* stop = nullptr, loudnessPair* measured = nullptr);

// Writes the channel set into a pending file in the source's folder (one the
// system removes if the process dies first, where it can), with the
// source's permission bits less the umask, and publishes it under the first
// free master name. Where the pending file is a named temporary, it first
// removes what killed saves left in the folder (platform::removeLeftovers). A folder that cannot be flushed once
// the master has its name fails the save (platform::errFolderNotFlushed);
// the master stays.
error saveWAV(const std::string& source, const channelSet& channels, const outputFormat& format,
              std::string& output, const cancelToken* stop = nullptr);

// Tries the master names in order: "stem @kavrimot mastering.wav", then
// "stem (N) @kavrimot mastering.wav" for N = 2 … 9999. place(target, exists)
// puts the file there without replacing and sets exists when the name is
// taken.
using placeFunction = std::function<error(const std::string& target, bool& exists)>;
error publishMaster(const std::string& folder, const std::string& stem, const placeFunction& place,
                    std::string& output);

// publishMaster with a move of the named temporary file.
error moveMaster(const std::string& temporary, const std::string& folder, const std::string& stem,
                 std::string& output);

// The stem cut so that stem + suffix fits the platform's name limit (255
// bytes on Linux, 255 UTF-16 units on Windows); characters are never split.
std::string fitStem(const std::string& stem, const std::string& suffix);

// The lower-case extension of a path ("" when its name has no dot), and the
// file name without it.
std::string extensionOf(const std::string& path);
std::string stemOf(const std::string& path);

}  // namespace kavrimot
