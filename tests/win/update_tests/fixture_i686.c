/* A 32-bit GUI program with the program's version resource. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE a, HINSTANCE b, LPSTR c, int d) {
  (void)a, (void)b, (void)c, (void)d;
  return 0;
}
