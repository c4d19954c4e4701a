#include <windows.h>

#include "platform/entries.h"
#include "platform/files.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {

error examineEntry(const std::string& path, entryInfo& info, bool follow) {
  info = entryInfo{};
  auto w = wide(longPath(path));
  if (!w) return wrapCode(errSystem, ERROR_INVALID_NAME);
  // The attributes of the entry itself: a link or junction is a reparse
  // point, followed only when asked.
  DWORD attributes = GetFileAttributesW(w->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return wrapCode(errSystem, GetLastError());
  info.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (link && !follow && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    info.kind = entryKind::folderLink;
    return {};
  }
  // What the path reaches (GetFileAttributesExW follows links), and for a
  // folder its identity, so that a walk can tell a folder it is already in.
  handleOwner handle(CreateFileW(w->c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION reached{};
  if (!handle || !GetFileInformationByHandle(handle.get(), &reached)) {
    // A dangling link is nothing; anything else that cannot be opened is
    // judged by its own attributes.
    if (link) return {};
    reached.dwFileAttributes = attributes;
  }
  attributes = reached.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = entryKind::folder;
    info.volume = reached.dwVolumeSerialNumber;
    info.id = (static_cast<uint64_t>(reached.nFileIndexHigh) << 32) | reached.nFileIndexLow;
  } else if (!(attributes & FILE_ATTRIBUTE_DEVICE)) {
    info.kind = entryKind::file;
  }
  return {};
}

}  // namespace kavrimot::platform
