// File operations with the semantics the program relies on: exclusive
// creation, flush to stable storage, a move that never replaces, and plain
// reads bounded in size. Paths are UTF-8; on Windows they are passed to the
// wide-character API through longPath.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace kavrimot::platform {

// The kind of every failed operating-system call here, wrapped with its code
// (GetLastError on Windows, errno elsewhere).
extern const error errSystem;

struct fileInfo {
  bool regular = false;  // a plain file: not a folder, device or pipe
  uint64_t size = 0;
};

error statFile(const std::string& path, fileInfo& info);

// Reads the whole file, but never more than maxBytes bytes.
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
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Moves from to to, writing through, never replacing an existing file and
// never copying across volumes. exists is set when the target name is taken.
error moveNoReplace(const std::string& from, const std::string& to, bool& exists);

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
