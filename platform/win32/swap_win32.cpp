/*
 * Wraps the Win32 calls that create, check, copy and swap files by path, and those that read,
 * write, flush and close an open handle. Paths go through widePath first; one that cannot be
 * converted ends the operation before Windows is called. Most failures come back as an error
 * holding the Windows code, which has to be read before any further call can replace it. Open
 * files live in a handleOwner, while the read, write and flush functions borrow the raw handle and
 * leave closing to its owner.
 */
#include "platform/win32/swap.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/win32/dll.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {
namespace {

error lastError() { return wrapCode(errSystem, GetLastError()); }
error invalidName() { return wrapCode(errSystem, ERROR_INVALID_NAME); }
std::optional<std::wstring> widePath(const std::string& path) { return wide(longPath(path)); }

// A security descriptor giving the folder's owner, and nobody else, full
// access, inherited by what is created inside.
struct localMemory {
  using type = PSECURITY_DESCRIPTOR;
  static type none() { return nullptr; }
  static bool valid(type p) { return p != nullptr; }
  static void release(type p) { LocalFree(p); }
};

// The rule names the process token's own user: a rule for "OWNER RIGHTS"
// alone is one that Wine, for a user who is not root, turns into a folder
// nobody may enter.
scoped<localMemory> ownerOnlyDescriptor() {
  using convert = BOOL WINAPI(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  using openToken = BOOL WINAPI(HANDLE, DWORD, PHANDLE);
  using tokenInformation = BOOL WINAPI(HANDLE, TOKEN_INFORMATION_CLASS, LPVOID, DWORD, PDWORD);
  using sidText = BOOL WINAPI(PSID, LPWSTR*);
  static auto* toDescriptor =
      systemFunction<convert>(L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
  static auto* open = systemFunction<openToken>(L"advapi32.dll", "OpenProcessToken");
  static auto* query = systemFunction<tokenInformation>(L"advapi32.dll", "GetTokenInformation");
  static auto* toText = systemFunction<sidText>(L"advapi32.dll", "ConvertSidToStringSidW");
  // Every failure below returns an empty owner, which createNewFolder takes as a sign to go
  // without a descriptor.
  scoped<localMemory> descriptor;
  if (!toDescriptor || !open || !query || !toText) return descriptor;

  handleOwner token;
  if (!open(GetCurrentProcess(), TOKEN_QUERY, token.put())) return descriptor;
  DWORD size = 0;
  // This call is expected to fail for want of a buffer; only the size it reports matters.
  query(token.get(), TokenUser, nullptr, 0, &size);
  if (size < sizeof(TOKEN_USER)) return descriptor;
  std::vector<unsigned char> buffer(size);
  if (!query(token.get(), TokenUser, buffer.data(), size, &size)) return descriptor;
  wchar_t* text = nullptr;
  // The SID lies inside buffer, so it has to be turned into text while buffer lives.
  if (!toText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return descriptor;
  // D:P blocks rules inherited from the parent, OICI passes this rule on to files and folders
  // created inside, and FA is full access.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(text) + L")";
  // The text was allocated by the conversion and is the caller's to free; sddl already has its own
  // copy.
  LocalFree(text);
  toDescriptor(sddl.c_str(), SDDL_REVISION_1, descriptor.put(), nullptr);
  return descriptor;
}

// The path of an open file or folder as the system resolved it.
std::optional<std::wstring> resolvedPath(HANDLE file) {
  std::wstring buffer(1024, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    // A result smaller than the buffer is the path's length. Otherwise it is the size needed: 1500
    // makes the buffer 1501 for the second and last attempt, and a path that has outgrown even
    // that gives nothing.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
  return std::nullopt;
}

// Opens a folder, or a file, for its attributes only. Without FILE_FLAG_BACKUP_SEMANTICS
// CreateFileW refuses folders, and sharing everything keeps the open from getting in the way of
// other users of the entry.
HANDLE openFolder(const std::wstring& path, DWORD flags) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Lowers A to Z only. Names that differ in the case of other letters stay different, so
// plainEntryIn then answers false.
std::wstring lowered(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

}  // namespace

error createNewFolder(const std::string& path, bool& exists) {
  exists = false;
  const auto w = widePath(path);
  if (!w) return invalidName();
  // Without the descriptor (a system that cannot make one) the folder takes
  // its parent's permissions.
  const auto descriptor = ownerOnlyDescriptor();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
  if (CreateDirectoryW(w->c_str(), descriptor ? &attributes : nullptr)) return {};
  const DWORD code = GetLastError();
  // The taken name is still returned as an error; exists lets the caller tell it from other
  // failures and try another name.
  exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
  return wrapCode(errSystem, code);
}

bool plainEntryIn(const std::string& path, const std::string& parent, bool folder) {
  const auto f = widePath(path);
  const auto p = widePath(parent);
  if (!f || !p) return false;
  // The entry itself is opened, not what a link or junction of its name
  // points at; the parent may lie under links of its own.
  handleOwner inner(openFolder(*f, FILE_FLAG_OPEN_REPARSE_POINT));
  handleOwner outer(openFolder(*p, 0));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!inner || !outer || !GetFileInformationByHandle(inner.get(), &info)) return false;
  // The entry's kind has to match folder in both directions: a file fails when a folder is wanted,
  // and a folder when a file is.
  if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  // Where links are not reported as such (Wine's view of a Unix symbolic
  // link), the resolved paths still tell: a link's target lies elsewhere.
  const auto innerPath = resolvedPath(inner.get());
  const auto outerPath = resolvedPath(outer.get());
  if (!innerPath || !outerPath) return false;
  const std::string name = baseName(path);
  const auto wideName = wide(name);
  if (!wideName || name.empty()) return false;
  std::wstring expected = *outerPath;
  if (expected.empty() || expected.back() != L'\\') expected += L'\\';
  return lowered(*innerPath) == lowered(expected + *wideName);
}

void removeFolder(const std::string& path) {
  if (const auto w = widePath(path)) RemoveDirectoryW(w->c_str());
}

error createNewFile(const std::string& path, handleOwner& file) {
  const auto w = widePath(path);
  if (!w) return invalidName();
  // CREATE_NEW makes the check for the name and the creation one step, and a share mode of 0 keeps
  // others from opening the file until it is closed.
  file.reset(CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file ? error() : lastError();
}

error openForReading(const std::string& path, handleOwner& file) {
  const auto w = widePath(path);
  if (!w) return invalidName();
  // Sharing for reading only means nobody can write, rename or delete the file while it is being
  // read.
  file.reset(CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  return file ? error() : lastError();
}

error writeAll(void* file, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // WriteFile counts in a DWORD, so a larger size goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(file), bytes, chunk, &done, nullptr)) return lastError();
    // Advances by what was really written, so a short write is continued from where it stopped.
    bytes += done;
    size -= done;
  }
  return {};
}

error readSome(void* file, void* data, size_t size, size_t& got) {
  DWORD done = 0;
  // One call reads at most 1 GiB and may return less than asked, so a caller wanting the whole
  // file repeats until got is 0. On failure got is left as it was.
  if (!ReadFile(static_cast<HANDLE>(file), data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &done,
                nullptr))
    return lastError();
  got = done;
  return {};
}

error flushFile(void* file) { return FlushFileBuffers(static_cast<HANDLE>(file)) ? error() : lastError(); }

error closeFile(handleOwner& file) {
  if (!file) return {};
  // The owner gives the handle up before the close, so its destructor cannot close the same handle
  // a second time, even when this close fails.
  return CloseHandle(file.release()) ? error() : lastError();
}

error replaceWithBackup(const std::string& replaced, const std::string& replacement, const std::string& backup) {
  const auto a = widePath(replaced);
  const auto b = widePath(replacement);
  const auto c = widePath(backup);
  if (!a || !b || !c) return invalidName();
  if (ReplaceFileW(a->c_str(), b->c_str(), c->c_str(), 0, nullptr, nullptr)) return {};
  return lastError();
}

error makeBackup(const std::string& original, const std::string& backup) {
  const auto a = widePath(original);
  const auto b = widePath(backup);
  if (!a || !b) return invalidName();
  if (!CopyFileExW(a->c_str(), b->c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) return lastError();
  // The copy is opened again because FlushFileBuffers needs a handle with write access.
  handleOwner copy(CreateFileW(b->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (copy && FlushFileBuffers(copy.get())) return {};
  // The code is saved first, since the cleanup calls may overwrite it. The handle then has to be
  // closed before the delete, because it was opened without FILE_SHARE_DELETE.
  const error e = lastError();
  copy.reset();
  DeleteFileW(b->c_str());
  return e;
}

error copyAccessRules(const std::string& from, const std::string& to) {
  using getSecurity = BOOL WINAPI(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, LPDWORD);
  using setSecurity = BOOL WINAPI(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
  static auto* get = systemFunction<getSecurity>(L"advapi32.dll", "GetFileSecurityW");
  static auto* set = systemFunction<setSecurity>(L"advapi32.dll", "SetFileSecurityW");
  const auto a = widePath(from);
  const auto b = widePath(to);
  if (!a || !b) return invalidName();
  if (!get || !set) return wrapCode(errSystem, ERROR_PROC_NOT_FOUND);
  DWORD size = 0;
  get(a->c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  // The sizing call fails by design; a size still at 0 means it failed for another reason, such as
  // a missing file.
  if (size == 0) return lastError();
  std::vector<unsigned char> descriptor(size);
  if (!get(a->c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)) return lastError();
  if (!set(b->c_str(), DACL_SECURITY_INFORMATION, descriptor.data())) return lastError();
  return {};
}

error moveReplacing(const std::string& from, const std::string& to) {
  const auto a = widePath(from);
  const auto b = widePath(to);
  if (!a || !b) return invalidName();
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into a
  // copy and a delete.
  if (MoveFileExW(a->c_str(), b->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return lastError();
}

}  // namespace kavrimot::platform
