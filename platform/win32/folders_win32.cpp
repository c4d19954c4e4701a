/*
 * Creates, tests and lists folders, reads environment variables, and writes or replaces whole
 * files through the wide Win32 calls. Paths become wide extended-length ones first, and a path
 * that cannot be converted fails before the system is asked. Failures come back as errSystem with
 * the Windows code, except in the two lookups, which answer false or nothing.
 */
#include <windows.h>
#include <algorithm>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/folders_os.h"
#include "platform/win32/owner.h"
#include "platform/win32/wide.h"

namespace kavrimot::platform {

static error lastError() { return wrapCode(errSystem, GetLastError()); }

static error invalidName() { return wrapCode(errSystem, ERROR_INVALID_NAME); }

static std::optional<std::wstring> widePath(const std::string& path) { return wide(longPath(path)); }

namespace {

// Search handles need FindClose rather than CloseHandle, and their failure value is
// INVALID_HANDLE_VALUE, not null.
struct findHandle {
  using type = HANDLE;
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE h) { return h != INVALID_HANDLE_VALUE; }
  static void release(HANDLE h) { FindClose(h); }
};

}  // namespace

error makeOneFolder(const std::string& path) {
  auto w = widePath(path);
  if (!w) return invalidName();
  if (!CreateDirectoryW(w->c_str(), nullptr)) return lastError();
  return {};
}

bool isFolder(const std::string& path) {
  auto w = widePath(path);
  if (!w) return false;
  const DWORD attributes = GetFileAttributesW(w->c_str());
  // These are the entry's own attributes, so a link to a folder counts as one even when its target
  // is gone.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> environmentValue(const char* name) {
  auto wideName = wide(name);
  if (!wideName) return std::nullopt;
  const DWORD need = GetEnvironmentVariableW(wideName->c_str(), nullptr, 0);
  // The size asked for counts the closing NUL, while the second call's result does not: "abc"
  // gives need 4, then got 3. A result of need or more means the value grew between the calls.
  if (need <= 1) return std::nullopt;  // unset, or set and empty
  std::wstring value(need, L'\0');
  const DWORD got = GetEnvironmentVariableW(wideName->c_str(), value.data(), need);
  if (got == 0 || got >= need) return std::nullopt;
  value.resize(got);
  return narrow(value.c_str());
}

error listFolder(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  // The folder goes in as a literal path; only the final "*" is a pattern.
  auto w = wide(joinPath(longPath(folder), "*"));
  if (!w) return invalidName();
  WIN32_FIND_DATAW found{};
  scoped<findHandle> search(FindFirstFileExW(w->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!search) return lastError();
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back(narrow(name.c_str()));
  } while (FindNextFileW(search.get(), &found));
  // The loop ends the same way at the last entry and on a failure; only the error code tells them
  // apart. A partial list is dropped.
  if (GetLastError() != ERROR_NO_MORE_FILES) {
    names.clear();
    return lastError();
  }
  return {};
}

static error writeAll(HANDLE file, std::string_view data) {
  const char* next = data.data();
  size_t left = data.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three writes if each is complete.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, next, chunk, &done, nullptr)) return lastError();
    next += done;
    left -= done;
  }
  if (!FlushFileBuffers(file)) return lastError();
  return {};
}

error writeNewFile(const std::string& path, std::string_view data, bool& exists) {
  exists = false;
  auto w = widePath(path);
  if (!w) return invalidName();
  handleOwner file(CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    // Only a name already taken sets exists, so the caller can tell it from other failures.
    exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    return wrapCode(errSystem, code);
  }
  error result = writeAll(file.get(), data);
  // An error from closing counts only if the write succeeded; otherwise the first error is kept.
  if (!CloseHandle(file.release()) && !result) result = lastError();
  // The handle shared nothing, so deletion by name has to wait until it is closed.
  if (result) DeleteFileW(w->c_str());
  return result;
}

error replaceFile(const std::string& from, const std::string& to) {
  auto wf = widePath(from);
  auto wt = widePath(to);
  if (!wf || !wt) return invalidName();
  if (!MoveFileExW(wf->c_str(), wt->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return lastError();
  return {};
}

}  // namespace kavrimot::platform
