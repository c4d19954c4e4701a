// kavrimot-mastering: the window program.
#include <windows.h>

#include <stdlib.h>

#include "app/input.h"
#include "app/shell.h"
#include "app/state.h"
#include "audio/decode_worker.h"
#include "platform/memory.h"
#include "platform/win32/dll.h"
#include "platform/win32/wide.h"
#include "update/startup.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace kavrimot;
  platform::restrictDllSearch();
  // The decode mode before anything else: a worker has no window.
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i) args.push_back(platform::narrow(__wargv[i]));
  if (decoding::isWorkerMode(args)) ExitProcess(static_cast<UINT>(decoding::runWorker()));
  applyMemoryPolicy();

  // Per-monitor awareness where the system offers it; older systems scale.
  using setAwareness = BOOL WINAPI(DPI_AWARENESS_CONTEXT);
  if (auto* aware = platform::systemFunction<setAwareness>(L"user32.dll", "SetProcessDpiAwarenessContext"))
    aware(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

  // Never destroyed: returning ends the process with any running batch, which
  // must not find its state gone first.
  appState& app = *new appState;
  app.russian = (GetUserDefaultUILanguage() & 0x3FF) == 25;  // Russian, any sub-language

  // The updater and clean-up modes look at the command line before any window.
  const update::startupPlan plan = update::startupUpdate(
      args, app.russian, [](const std::string& text, unsigned flags) { return messageBox(nullptr, text, flags); });
  if (plan.handled) ExitProcess(0);
  app.checkForUpdate = !plan.skipCheck;

  runWindow(app);
  // Ends at once, with any batch, instead of tearing down the program's
  // globals under a worker that may still be using them.
  ExitProcess(0);
}
