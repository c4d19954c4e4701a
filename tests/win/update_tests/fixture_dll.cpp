// An x64 DLL with the program's version resource: a valid image of the
// wrong kind for an update.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
