// File operations with the semantics the program relies on: exclusive
// creation, flush to stable storage, a move that never replaces, and plain
// reads bounded in size. Paths are UTF-8; on Windows they are passed to the
// wide-character API through longPath.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrimot::platform {

// The kind of every failed operating-system call here, wrapped with its code
// (GetLastError on Windows, errno elsewhere).
extern const error errSystem;

// A file that got its name, but the folder holding the name could not be
// flushed to stable storage: the file stays, though a power cut may still
// take its name. Joined with the errSystem of the failed flush.
extern const error errFolderNotFlushed;

struct fileInfo {
  bool regular = false;  // a plain file: not a folder, device or pipe
  uint64_t size = 0;
  uint32_t permissions = 0644;  // the POSIX permission bits; 0644 on Windows
};

error statFile(const std::string& path, fileInfo& info);

// Reads the whole file, but never more than maxBytes bytes. Only a regular
// file is read: the file opened is checked itself, and opening never waits
// (a pipe or device put in the file's place fails at once).
error readFileUpTo(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out);

// A file opened for writing; closed on destruction if still open.
class outputFile {
 public:
  outputFile() = default;
  outputFile(const outputFile&) = delete;
  outputFile& operator=(const outputFile&) = delete;
  outputFile(outputFile&& other) noexcept;
  outputFile& operator=(outputFile&& other) noexcept;
  ~outputFile();

  // Creates a new file with a random name prefix + digits + suffix in folder,
  // never opening an existing one. path receives the full name.
  static error createUnique(const std::string& folder, const std::string& prefix,
                            const std::string& suffix, outputFile& file, std::string& path);

  error write(const void* data, size_t size);
  error flush();  // to stable storage
  error close();
  bool isOpen() const;

 private:
  friend class pendingFile;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  void startWriteBack();
  int fd_ = -1;
  uint64_t written_ = 0;  // bytes written so far
  uint64_t started_ = 0;  // of which the system was asked to start writing back
#endif
};

// A file written in full before it gets its name: a master, an event, an
// update. Where the system allows it, the file has no name until publish
// (Linux: O_TMPFILE) or is marked for deletion while it is written (Windows:
// the delete-on-close disposition), so that the system removes it when the
// process dies first; elsewhere it is a named temporary prefix + digits +
// suffix in the folder, which every way out of this program removes and
// which is held under an exclusive lock (flock) while it is written, so that
// a later run can tell a killed run's leftover from a live one's file (see
// removeLeftovers).
class pendingFile {
 public:
  pendingFile() = default;
  pendingFile(const pendingFile&) = delete;
  pendingFile& operator=(const pendingFile&) = delete;
  pendingFile(pendingFile&& other) noexcept;
  pendingFile& operator=(pendingFile&& other) noexcept;
  // Discards the file unless it was published.
  ~pendingFile();

  // Creates the file in folder with the given POSIX permission bits less the
  // process's umask, as open and cp apply it (ignored on Windows, where the
  // file gets the access rules the folder gives new files).
  static error create(const std::string& folder, const std::string& prefix, const std::string& suffix,
                      uint32_t permissions, pendingFile& file);

  error write(const void* data, size_t size);
  error flush();  // to stable storage
  // Gives the complete, flushed file the name target and closes it, never
  // replacing an existing file. When the name is taken, exists is set and the
  // file stays pending for another name. errFolderNotFlushed: the file has
  // the name and is closed, but the name is not known to be durable.
  error publish(const std::string& target, bool& exists);
  // Closes and removes the file, unless it was published.
  void discard();

  bool isOpen() const;
  // True when the system removes the file by itself if the process dies.
  bool crashSafe() const { return crashSafe_; }
  // The file's name while it is pending ("" when it has none).
  const std::string& temporaryPath() const { return temporary_; }

 private:
  outputFile file_;
  std::string temporary_;
  bool crashSafe_ = false;
};

// Moves from to to, writing through, never replacing an existing file and
// never copying across volumes. exists is set when the target name is taken.
// errFolderNotFlushed: moved, but the folder could not be flushed.
//
// On file systems with neither a no-replace rename nor hard links (exFAT
// through FUSE) the name is first taken by an empty placeholder, created
// exclusively and locked, which the rename then replaces: a process killed
// between the two leaves that empty file beside its temporary, both
// unlocked, and removeLeftovers takes both away.
error moveNoReplace(const std::string& from, const std::string& to, bool& exists);

// Removes from folder what killed runs of this program left there: named
// temporaries prefix + decimal digits + suffix that no live process holds
// (see pendingFile), and, when there are such leftovers, the empty
// placeholders beside them that a killed move left (names for which
// isTarget is true, empty, locked by nobody, and made no earlier than a
// leftover temporary was last written). A file a live process holds is never
// touched; on POSIX systems only the user's own files are, and nothing that
// is not a regular file. Whatever cannot be claimed or removed is left
// as it is: this never fails.
void removeLeftovers(const std::string& folder, const std::string& prefix, const std::string& suffix,
                     const std::function<bool(const std::string& name)>& isTarget);

// True when name is prefix + one or more decimal digits + suffix: the form
// of the named temporaries made here.
bool isTemporaryName(const std::string& name, const std::string& prefix, const std::string& suffix);

// The steps of saving a file at which a test can step in, to end the process
// there or to make the folder's flush fail. The program itself sets no hook.
enum class saveStep {
  temporaryCreated,    // a named temporary exists, not yet locked
  temporaryLocked,     // ... and locked, nothing written yet
  blockWritten,        // after each write into a pending file
  fileFlushed,         // the pending file is complete on stable storage
  placeholderCreated,  // the target's name is held by an empty file, not yet locked
  placeholderLocked,   // ... and locked, not yet replaced by the file
  moved,               // the file has its name; the folder is not flushed yet
  folderFlush,         // the hook's error stands for a failed flush of the folder
  leftoverClaimed,     // a killed run's leftover is locked by this process, not yet removed
  leftoverRemoved,     // one leftover is gone, others may follow
};
// The hook's error counts only at folderFlush; at the other steps it is
// ignored.
using saveHook = error (*)(saveStep step);
void setSaveHook(saveHook hook);
// Calls the hook set, if any (for the platform's implementations).
error atSaveStep(saveStep step);
// The same at a step whose course the hook cannot change.
void reachSaveStep(saveStep step);

// The longest file name the platform's file systems take, in the units of
// nameUnits: 255 bytes of UTF-8 on Linux, 255 UTF-16 units on Windows.
inline constexpr size_t maxNameUnits = 255;
// The units a character takes in a file name: its UTF-8 bytes on Linux, its
// UTF-16 units on Windows (an undecodable byte counts as one).
size_t nameUnits(char32_t codePoint, size_t utf8Bytes);

// Removes a file, ignoring failure.
void removeFile(const std::string& path);

// The folder part of path (without a trailing separator; empty when there is
// none) and the last element.
std::string folderOf(const std::string& path);
std::string baseName(const std::string& path);
std::string joinPath(const std::string& folder, const std::string& name);

// The separators of this platform's paths: "/" and, on Windows, "\".
bool isSeparator(char c);

// Windows' extended-length form of a path: absolute, with "\\?\" (or
// "\\?\UNC\" for a network path) in front. Never fails: a path that cannot be
// made absolute is prefixed as it is.
std::string longPath(const std::string& path);

// The prefixing step of longPath on an already absolute path.
std::string extendedLengthForm(const std::string& absolutePath);

}  // namespace kavrimot::platform
