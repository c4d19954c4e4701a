// kavrimot-mastering: the window program.
#include <windows.h>

#include "app/shell.h"
#include "app/state.h"
#include "platform/win32/dll.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace kavrimot;
  platform::restrictDllSearch();

  // Per-monitor awareness where the system offers it; older systems scale.
  using setAwareness = BOOL WINAPI(DPI_AWARENESS_CONTEXT);
  if (auto* aware = platform::systemFunction<setAwareness>(L"user32.dll", "SetProcessDpiAwarenessContext"))
    aware(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  // Never destroyed: returning ends the process with any running batch, which
  // must not find its state gone first.
  appState& app = *new appState;
  app.russian = (GetUserDefaultUILanguage() & 0x3FF) == 25;  // Russian, any sub-language

  runWindow(app);
  // Ends at once, with any batch, instead of tearing down the program's
  // globals under a worker that may still be using them.
  ExitProcess(0);
}
