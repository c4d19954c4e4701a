// The file operations of the staged update: a new folder and new files that
// are never an existing one, the swap of the installed executable with a
// backup, and the move back.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/win32/owner.h"

namespace kavrimot::platform {

// Creates a folder that did not exist, readable and writable by its owner
// only where the file system keeps permissions. exists is set when the name
// was taken.
error createNewFolder(const std::string& path, bool& exists);
// True when path names a folder (folder set) or a file itself, not a
// symbolic link or junction nor anything that resolves elsewhere, whose
// resolved place is directly inside the resolved parent folder.
bool plainEntryIn(const std::string& path, const std::string& parent, bool folder);
// Removes an empty folder, ignoring failure.
void removeFolder(const std::string& path);

// Creates a new file for writing, failing when the name exists.
error createNewFile(const std::string& path, handleOwner& file);
// Opens an existing file for reading.
error openForReading(const std::string& path, handleOwner& file);
error writeAll(void* file, const void* data, size_t size);
// Reads up to size bytes; got is 0 at the end of the file.
error readSome(void* file, void* data, size_t size, size_t& got);
error flushFile(void* file);
// Closes the file held, reporting a failure to close.
error closeFile(handleOwner& file);

// ReplaceFileW: the replacement takes the replaced file's name, and the
// replaced file becomes backup.
error replaceWithBackup(const std::string& replaced, const std::string& replacement, const std::string& backup);
// A copy of original at backup, which must not exist, flushed to stable
// storage.
error makeBackup(const std::string& original, const std::string& backup);
// Gives to the access rules (DACL) of from.
error copyAccessRules(const std::string& from, const std::string& to);
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: the
// name to changes from one file to the other at once, never naming none.
error moveReplacing(const std::string& from, const std::string& to);

}  // namespace kavrimot::platform
