/*
 * Keeps one handle per library name in a table behind a lock, and export lookups go through that
 * table.
 */
#include "platform/win32/dll.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace kavrimot::platform {

HMODULE systemLibrary(const wchar_t* name) {
  static std::mutex mu;
  static std::unordered_map<std::wstring, HMODULE> loaded;
  std::lock_guard<std::mutex> lock(mu);
  auto it = loaded.find(name);
  if (it != loaded.end()) return it->second;
  HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A failed load is stored as null too, so a missing library is not tried again in this process.
  loaded.emplace(name, module);
  return module;
}

FARPROC systemProc(const wchar_t* library, const char* name) {
  HMODULE module = systemLibrary(library);
  return module ? GetProcAddress(module, name) : nullptr;
}

void restrictDllSearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32); }

}  // namespace kavrimot::platform
