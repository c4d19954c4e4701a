/*
 * Turns the paths a user gave into one flat list of items, each a track to read or a path that
 * already carries its failure. listBatch takes a path that is no folder as it stands and gives a
 * folder to a folderWalk, which appends to the same list while it recurses. A cancelled stop ends
 * both loops early and keeps what was found.
 */
#include "audio/batch.h"

#include <algorithm>
#include <utility>

#include "audio/errors.h"
#include "audio/pipeline.h"
#include "base/text.h"
#include "platform/entries.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace kavrimot {

bool isAudioName(const std::string& name) {
  const std::string extension = extensionOf(name);
  return extension == ".wav" || extension == ".mp3" || extension == ".m4a" || extension == ".flac";
}

bool isMasterName(const std::string& name) {
  const std::string suffix = masterSuffix;
  return name.size() >= suffix.size() &&
         lowerASCII(name.substr(name.size() - suffix.size())) == lowerASCII(suffix);
}

namespace {

using identity = std::pair<uint64_t, uint64_t>;

class folderWalk {
 public:
  folderWalk(std::vector<batchItem>& items, const cancelToken* stop) : items_(items), stop_(stop) {}

  // Lists the folder's tracks into the items; false when it could not be listed.
  bool walk(const std::string& folder, const platform::entryInfo& info) {
    std::vector<std::string> names;
    if (platform::listFolder(folder, names)) return false;
    std::sort(names.begin(), names.end());
    // Volume and id both 0 mean the folder has no usable identity, so it is not recorded and the
    // check against re-entry cannot recognise it.
    const bool known = info.volume != 0 || info.id != 0;
    if (known) inside_.emplace_back(info.volume, info.id);
    for (const std::string& name : names) {
      if (stopped(stop_)) break;
      if (name.empty() || name[0] == '.') continue;
      const std::string path = platform::joinPath(folder, name);
      platform::entryInfo entry;
      if (platform::examineEntry(path, entry)) {
        // Gone or out of reach since the listing: an audio name still
        // becomes a track, which then fails to be read.
        if (isAudioName(name) && !isMasterName(name)) items_.push_back({path, {}});
        continue;
      }
      if (entry.hidden) continue;
      switch (entry.kind) {
        case platform::entryKind::folder:
          if (entry.volume != 0 || entry.id != 0) {
            const identity id{entry.volume, entry.id};
            // This break leaves the switch, not the loop: a folder met again inside itself is
            // passed over without an item, and its siblings still follow.
            if (std::find(inside_.begin(), inside_.end(), id) != inside_.end()) break;
          }
          if (!walk(path, entry)) items_.push_back({path, errRead});
          break;
        case platform::entryKind::folderLink:
          break;
        case platform::entryKind::file:
        case platform::entryKind::other:
          if (isAudioName(name) && !isMasterName(name)) items_.push_back({path, {}});
          break;
      }
    }
    // Popped only when pushed, so inside_ stays the chain from the starting folder to the current
    // one.
    if (known) inside_.pop_back();
    return true;
  }

 private:
  std::vector<batchItem>& items_;
  const cancelToken* stop_;
  std::vector<identity> inside_;  // the folders the walk is in now
};

}  // namespace

std::vector<batchItem> listBatch(const std::vector<std::string>& paths, const cancelToken* stop) {
  std::vector<batchItem> items;
  for (const std::string& path : paths) {
    if (stopped(stop)) break;
    platform::entryInfo info;
    if (platform::examineEntry(path, info, true) || info.kind != platform::entryKind::folder) {
      items.push_back({path, {}});
      continue;
    }
    const size_t before = items.size();
    folderWalk walk(items, stop);
    if (!walk.walk(path, info)) {
      items.push_back({path, errRead});
    } else if (items.size() == before && !stopped(stop)) {
      items.push_back({path, errNoAudio});
    }
  }
  return items;
}

}  // namespace kavrimot
