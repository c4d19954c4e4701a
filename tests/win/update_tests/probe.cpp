// A console program for the process tests:
//   probe sleep MS              ends after MS milliseconds
//   probe handles FILE H...     writes to FILE its working folder, then for
//                               each handle value 1 when it is open here, else 0
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"sleep") {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (argc >= 3 && std::wstring(argv[1]) == L"handles") {
    FILE* out = _wfopen(argv[2], L"w");
    if (!out) return 2;
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    std::fwprintf(out, L"%ls\n", folder);
    for (int i = 3; i < argc; ++i) {
      DWORD flags = 0;
      const HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wcstoui64(argv[i], nullptr, 10)));
      std::fwprintf(out, L"%d", GetHandleInformation(h, &flags) ? 1 : 0);
    }
    std::fwprintf(out, L"\n");
    std::fclose(out);
    return 0;
  }
  return 1;
}
