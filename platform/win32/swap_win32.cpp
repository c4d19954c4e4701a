#include "platform/win32/swap.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>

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

scoped<localMemory> ownerOnlyDescriptor() {
  using convert = BOOL WINAPI(LPCWSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);
  static auto* toDescriptor =
      systemFunction<convert>(L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
  scoped<localMemory> descriptor;
  if (toDescriptor) toDescriptor(L"D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1, descriptor.put(), nullptr);
  return descriptor;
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
  exists = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
  return wrapCode(errSystem, code);
}

void removeFolder(const std::string& path) {
  if (const auto w = widePath(path)) RemoveDirectoryW(w->c_str());
}

error createNewFile(const std::string& path, handleOwner& file) {
  const auto w = widePath(path);
  if (!w) return invalidName();
  file.reset(CreateFileW(w->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file ? error() : lastError();
}

error openForReading(const std::string& path, handleOwner& file) {
  const auto w = widePath(path);
  if (!w) return invalidName();
  file.reset(CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  return file ? error() : lastError();
}

error writeAll(void* file, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(static_cast<HANDLE>(file), bytes, chunk, &done, nullptr)) return lastError();
    bytes += done;
    size -= done;
  }
  return {};
}

error readSome(void* file, void* data, size_t size, size_t& got) {
  DWORD done = 0;
  if (!ReadFile(static_cast<HANDLE>(file), data, static_cast<DWORD>(std::min<size_t>(size, 1u << 30)), &done,
                nullptr))
    return lastError();
  got = done;
  return {};
}

error flushFile(void* file) { return FlushFileBuffers(static_cast<HANDLE>(file)) ? error() : lastError(); }

error closeFile(handleOwner& file) {
  if (!file) return {};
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

error moveReplacing(const std::string& from, const std::string& to) {
  const auto a = widePath(from);
  const auto b = widePath(to);
  if (!a || !b) return invalidName();
  if (MoveFileExW(a->c_str(), b->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return lastError();
}

}  // namespace kavrimot::platform
