// What a folder entry is, without following a link to a folder: what a walk
// through a folder tree needs to take files, descend into real folders only,
// and leave hidden entries alone. Paths are UTF-8; on Windows they go to the
// wide-character API through longPath.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace kavrimot::platform {

enum class entryKind {
  file,        // a regular file, or a link to one
  folder,      // a folder itself, not a link or junction to one
  folderLink,  // a symbolic link or junction (any reparse point) to a folder
  other,       // a device, a pipe, a socket, a dangling link
};

struct entryInfo {
  entryKind kind = entryKind::other;
  // Windows: the hidden or system attribute. Elsewhere never set: a leading
  // dot is a matter of the name.
  bool hidden = false;
  // Which folder this is, for folders: equal pairs name the same folder
  // (device and inode; volume serial and file index on Windows).
  uint64_t volume = 0;
  uint64_t id = 0;
};

// Fails with errSystem when the entry cannot be examined (gone, no access).
// With follow set, a link is followed first and what it reaches is examined
// (for a folder the user named himself, which may well be a link).
error examineEntry(const std::string& path, entryInfo& info, bool follow = false);

}  // namespace kavrimot::platform
