// Functions of system libraries, looked up by name at first use.
//
// Libraries are loaded from the system folder only, never from the program's
// own folder or the current directory, so that a planted DLL beside the
// program is never picked up. Loaded libraries stay loaded for the life of the
// process; a missing library or function gives null.
//
//   static auto* postMessage = systemFunction<decltype(PostMessageW)>(L"user32.dll", "PostMessageW");
//   if (postMessage) postMessage(hwnd, msg, 0, 0);
#pragma once

#include <windows.h>

namespace kavrimot::platform {

// The library, loaded once from the system folder; null when it is missing.
HMODULE systemLibrary(const wchar_t* name);

// The address of an exported function, or null.
FARPROC systemProc(const wchar_t* library, const char* name);

template <typename F>
F* systemFunction(const wchar_t* library, const char* name) {
  return reinterpret_cast<F*>(reinterpret_cast<void*>(systemProc(library, name)));
}

// Restricts the process's DLL search to the system folder (and folders added
// explicitly); called once at start by each program.
void restrictDllSearch();

}  // namespace kavrimot::platform
