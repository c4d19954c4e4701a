// The tracks of a batch, from the paths a user named or dropped.
//
// A file stands for itself, whatever it is (the pipeline judges it). A
// folder stands for every WAV, MP3, M4A and FLAC file in it and its
// subfolders, extensions in any case, walked depth-first with each folder's
// entries in byte order of their names. The walk leaves out masters (names
// ending in " @kavrimot mastering.wav", numbered ones too), hidden entries
// (a leading dot; on Windows the hidden or system attribute) and links or
// junctions to folders, so it never loops. A folder that gives no track
// becomes one item that fails with errNoAudio; a subfolder that cannot be
// listed, one that fails with errRead.
#pragma once

#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"

namespace kavrimot {

struct batchItem {
  std::string path;  // the track, or the folder an item's failure is about
  error failure;     // set: the item fails with it and nothing is read
};

// Stops early, with the items found so far, once stop is cancelled.
std::vector<batchItem> listBatch(const std::vector<std::string>& paths, const cancelToken* stop = nullptr);

// Whether a name has one of the extensions a folder's tracks are taken by.
bool isAudioName(const std::string& name);

// Whether a name is a master's (this program's output).
bool isMasterName(const std::string& name);

}  // namespace kavrimot
