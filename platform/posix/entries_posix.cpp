/*
 * Tells what a path names by its mode bits, looking through a link only when asked or to learn
 * what it leads to. With follow set, stat has already resolved links, so a dangling one is an
 * error; otherwise it succeeds with the default kind.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/entries.h"
#include "platform/files.h"

namespace kavrimot::platform {

error examineEntry(const std::string& path, entryInfo& info, bool follow) {
  info = entryInfo{};
  struct stat own {};
  if ((follow ? stat(path.c_str(), &own) : lstat(path.c_str(), &own)) != 0) return wrapCode(errSystem, static_cast<uint32_t>(errno));
  if (S_ISDIR(own.st_mode)) {
    info.kind = entryKind::folder;
    // Device and inode together identify a folder, whatever path led to it.
    info.volume = static_cast<uint64_t>(own.st_dev);
    info.id = static_cast<uint64_t>(own.st_ino);
    return {};
  }
  if (S_ISREG(own.st_mode)) {
    info.kind = entryKind::file;
    return {};
  }
  if (!S_ISLNK(own.st_mode)) return {};  // a device, pipe or socket
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return {};  // dangling, or a loop of links
  if (S_ISDIR(target.st_mode)) {
    info.kind = entryKind::folderLink;
  } else if (S_ISREG(target.st_mode)) {
    info.kind = entryKind::file;
  }
  return {};
}

}  // namespace kavrimot::platform
