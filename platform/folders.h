// Folders, and the file operations a queue of small files needs: exclusive
// creation of a named file, a rename that replaces, listing a folder, and
// the user's configuration directory. Paths are UTF-8; on Windows they go to
// the wide-character API through longPath. Failures are errSystem (see
// platform/files.h) wrapped with the system's code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kavrimot::platform {

// Creates the folder and every missing parent. Folders made here are
// readable by their owner only where the platform has permission bits (on
// Windows they inherit the parent's access list, which under the user's
// profile is the user's). A folder that already exists is success.
error makeFolders(const std::string& path);

// The names of the folder's entries, "." and ".." left out, in no
// particular order. The folder's path is taken literally, never as a
// pattern, so "[" or "]" in it (a user's name) is nothing special.
error listFolder(const std::string& folder, std::vector<std::string>& names);

// Creates path, which must not exist yet (exists is set when the name is
// taken), writes data, flushes it to stable storage and closes the file. A
// failure after the creation removes the file again; a name that was taken
// is never touched.
error writeNewFile(const std::string& path, std::string_view data, bool& exists);

// Renames from to to in the same folder, replacing a file of that name.
error replaceFile(const std::string& from, const std::string& to);

// The user's configuration directory: the AppData folder on Windows;
// XDG_CONFIG_HOME or ~/.config elsewhere. None when the environment does not
// name one.
std::optional<std::string> configDirectory();

}  // namespace kavrimot::platform
