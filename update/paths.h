// The staging folder's names and the checks on the paths the update
// processes hand each other on their command lines.
//
// These are Windows paths whatever platform compiles them: "\" and "/" both
// separate, a path is absolute when it starts with a drive ("C:\") or is a
// network or extended-length path ("\\server\share", "\\?\C:\").
#pragma once

#include <string>

namespace kavrimot::update {

inline constexpr const char* stagingPrefix = ".kavrimot-update-";
inline constexpr const char* downloadName = "download.exe";
inline constexpr const char* updaterName = "updater.exe";
inline constexpr const char* previousName = "previous.exe";
// Held (shared) by every process that works from the folder: the download,
// the updater, the new version until it has removed the folder. A folder
// whose lock file anyone can take alone is left over from a killed update.
inline constexpr const char* lockName = "update.lock";

bool isAbsoluteWindowsPath(const std::string& path);

// The path with redundant separators and "." elements removed and ".."
// resolved against the element before it (never above the root); "\" as the
// separator.
std::string cleanWindowsPath(const std::string& path);

// The folder holding path (without a trailing separator) and the last element.
std::string parentOf(const std::string& path);
std::string lastElement(const std::string& path);

// The folder and a name in it, joined with "\".
std::string inFolder(const std::string& folder, const std::string& name);

// True when folder is a staging folder beside the executable: both paths
// absolute, the executable ends in ".exe" (any case), both have the same
// parent folder (any case), and the folder's name starts with the staging
// prefix (exact case).
bool updateSibling(const std::string& executable, const std::string& folder);

}  // namespace kavrimot::update
