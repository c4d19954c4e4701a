#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/random.h"
#include "platform/read_loop.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {

const error errSystem = error::kind("system");

static error lastError() { return wrapCode(errSystem, GetLastError()); }

static error invalidName() { return wrapCode(errSystem, ERROR_INVALID_NAME); }

// The wide extended-length path handed to every file function.
static std::optional<std::wstring> widePath(const std::string& path) { return wide(longPath(path)); }

std::string longPath(const std::string& path) {
  auto w = wide(path);
  if (!w || w->empty()) return extendedLengthForm(path);
  if (path.rfind("\\\\?\\", 0) == 0) return path;
  DWORD need = GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
  if (need == 0) return extendedLengthForm(path);
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(w->c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return extendedLengthForm(path);
  full.resize(got);
  return extendedLengthForm(narrow(full.c_str()));
}

error statFile(const std::string& path, fileInfo& info) {
  auto w = widePath(path);
  if (!w) return invalidName();
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data)) return lastError();
  info.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return {};
}

error readFileUpTo(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out) {
  out.clear();
  auto w = widePath(path);
  if (!w) return invalidName();
  handleOwner file(CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return lastError();
  // A pipe or device put in the file's place is refused.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return wrapCode(errSystem, ERROR_INVALID_FUNCTION);
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
    out.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(size.QuadPart), maxBytes)));
  return readUpTo(maxBytes, out, [&file](uint8_t* target, size_t want, size_t& got) -> error {
    DWORD done = 0;
    if (!ReadFile(file.get(), target, static_cast<DWORD>(want), &done, nullptr)) return lastError();
    got = done;
    return {};
  });
}

outputFile::outputFile(outputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

outputFile& outputFile::operator=(outputFile&& other) noexcept {
  if (this != &other) {
    static_cast<void>(close());  // the file given up has no one left to tell
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

outputFile::~outputFile() { static_cast<void>(close()); }  // no one left to tell

bool outputFile::isOpen() const { return handle_ != nullptr; }

// Creates a file of a new name in folder, prefix, a random number, suffix:
// a name taken is passed over (100 tries).
static error createNewFile(const std::string& folder, const std::string& prefix, const std::string& suffix,
                           DWORD access, DWORD share, HANDLE& handle, std::string& path) {
  error last;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + std::to_string(secureRandom64() % 10000000000000000000ull) + suffix;
    const std::string candidate = joinPath(folder, name);
    auto w = widePath(candidate);
    if (!w) return invalidName();
    HANDLE h = CreateFileW(w->c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle = h;
      path = candidate;
      return {};
    }
    const DWORD code = GetLastError();
    last = wrapCode(errSystem, code);
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  return last;
}

error outputFile::createUnique(const std::string& folder, const std::string& prefix,
                               const std::string& suffix, outputFile& file, std::string& path) {
  HANDLE h = nullptr;
  if (error e = createNewFile(folder, prefix, suffix, GENERIC_WRITE, 0, h, path)) return e;
  file = outputFile();
  file.handle_ = h;
  return {};
}

error outputFile::write(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(handle_), bytes, chunk, &done, nullptr)) return lastError();
    bytes += done;
    size -= done;
  }
  return {};
}

error outputFile::flush() {
  if (!FlushFileBuffers(static_cast<HANDLE>(handle_))) return lastError();
  return {};
}

error outputFile::close() {
  if (!handle_) return {};
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (!CloseHandle(h)) return lastError();
  return {};
}

// Whether anything has the name, a dangling symbolic link included: Wine
// takes such a link for no file (and its move without replacing would
// replace it), but its exclusive creation refuses the name, as Windows'
// does. The probe made where the name is free goes when its handle closes.
static bool nameTaken(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  const DWORD code = GetLastError();
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

static error takenName(bool& exists) {
  exists = true;
  return wrapCode(errSystem, ERROR_ALREADY_EXISTS);
}

static bool nameFree(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
}

static error notFlushed(const error& cause) { return joinErrors({errFolderNotFlushed, cause}); }

// The move itself; the names are checked by the caller.
static error moveWritingThrough(const std::wstring& from, const std::wstring& to, bool& exists) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    reachSaveStep(saveStep::moved);
    if (error injected = atSaveStep(saveStep::folderFlush)) return notFlushed(injected);
    return {};
  }
  const DWORD code = GetLastError();
  exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
  const error failed = wrapCode(errSystem, code);
  // A failure after the file got its name is one of writing the move
  // through: the file stays where it went.
  if (!exists && nameFree(from) && !nameFree(to)) return notFlushed(failed);
  return failed;
}

error moveNoReplace(const std::string& from, const std::string& to, bool& exists) {
  exists = false;
  auto wf = widePath(from);
  auto wt = widePath(to);
  if (!wf || !wt) return invalidName();
  if (nameTaken(*wt)) return takenName(exists);
  return moveWritingThrough(*wf, *wt, exists);
}

// Marks an open file for deletion when its last handle closes, or clears
// the mark. The file needs DELETE access.
static bool markForDeletion(HANDLE h, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

error pendingFile::create(const std::string& folder, const std::string& prefix, const std::string& suffix,
                          uint32_t, pendingFile& file) {
  file.discard();
  HANDLE h = nullptr;
  std::string path;
  // Delete sharing lets the move take the name while the file is open.
  if (error e = createNewFile(folder, prefix, suffix, GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, h, path)) return e;
  file.file_.handle_ = h;
  file.temporary_ = path;
  // While it is written the system deletes it when its handle closes, also
  // when the process is terminated; where that mark cannot be set, every way
  // out of this program removes it by name.
  file.crashSafe_ = markForDeletion(h, true);
  return {};
}

error pendingFile::publish(const std::string& target, bool& exists) {
  exists = false;
  if (!file_.isOpen() || temporary_.empty()) return wrapCode(errSystem, ERROR_INVALID_HANDLE);
  HANDLE h = static_cast<HANDLE>(file_.handle_);
  auto from = widePath(temporary_);
  auto to = widePath(target);
  if (!from || !to) return invalidName();
  // The mark has to go for the move: a name seen taken is passed over with
  // the mark in place, so that the file is unmarked only for the move that
  // should succeed. The move itself still never replaces.
  if (nameTaken(*to)) return takenName(exists);
  if (crashSafe_ && !markForDeletion(h, false)) return lastError();
  const error moved = moveWritingThrough(*from, *to, exists);
  if (moved && !moved.is(errFolderNotFlushed)) {
    if (crashSafe_ && !markForDeletion(h, true)) crashSafe_ = false;
    return moved;
  }
  temporary_.clear();
  if (error e = file_.close()) {
    removeFile(target);  // ours: it was made just now
    return e;
  }
  return moved;
}

void pendingFile::discard() {
  // A marked file goes with its handle; an unmarked one is removed by name
  // while its handle still keeps the name its own.
  if (!temporary_.empty() && !crashSafe_) removeFile(temporary_);
  temporary_.clear();
  static_cast<void>(file_.close());  // the file is given up either way
}

void removeLeftovers(const std::string& folder, const std::string& prefix, const std::string& suffix,
                     const std::function<bool(const std::string& name)>&) {
  // Placeholders are never made here: a move that never replaces needs none.
  std::vector<std::string> names;
  if (listFolder(folder.empty() ? "." : folder, names)) return;
  for (const std::string& name : names) {
    if (!isTemporaryName(name, prefix, suffix)) continue;
    auto w = widePath(joinPath(folder, name));
    if (!w) continue;
    // A live writer shares its temporary for deletion only, so opening it
    // to read fails while the writer lives (and a marked one is gone with
    // it anyway): what opens is a dead process's.
    handleOwner file(CreateFileW(w->c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
      continue;
    reachSaveStep(saveStep::leftoverClaimed);
    if (!markForDeletion(file.get(), true)) continue;
    file.reset();
    reachSaveStep(saveStep::leftoverRemoved);
  }
}

void removeFile(const std::string& path) {
  if (auto w = widePath(path)) DeleteFileW(w->c_str());
}

}  // namespace kavrimot::platform
