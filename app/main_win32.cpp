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
#include "update/handover.h"
#include "update/startup.h"

namespace {

// After an update, the updater keeps the previous version until this start
// has shown its window and runs its message loop: a thread timer is
// dispatched only from there, and the report waits for the window to be
// visible.
kavrimot::appState* shownApp = nullptr;

void CALLBACK reportWhenShown(HWND, UINT, UINT_PTR timer, DWORD) {
  using namespace kavrimot;
  using visible = BOOL WINAPI(HWND);
  using stop = BOOL WINAPI(HWND, UINT_PTR);
  static auto* isVisible = platform::systemFunction<visible>(L"user32.dll", "IsWindowVisible");
  static auto* killTimer = platform::systemFunction<stop>(L"user32.dll", "KillTimer");
  if (!shownApp || !shownApp->hwnd || !isVisible || !isVisible(static_cast<HWND>(shownApp->hwnd))) return;
  if (killTimer) killTimer(nullptr, timer);
  update::reportStarted();
}

void reportStartOnceShown(kavrimot::appState& app) {
  using start = UINT_PTR WINAPI(HWND, UINT_PTR, UINT, TIMERPROC);
  static auto* setTimer = kavrimot::platform::systemFunction<start>(L"user32.dll", "SetTimer");
  shownApp = &app;
  if (setTimer) setTimer(nullptr, 0, 50, reportWhenShown);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace kavrimot;
  platform::restrictDllSearch();
  // The decode mode before anything else: a worker has no window.
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i) args.push_back(platform::narrow(__wargv[i]));
  if (decoding::isWorkerMode(args)) ExitProcess(static_cast<UINT>(decoding::runWorker(args)));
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
  reportStartOnceShown(app);

  runWindow(app);
  // Ends at once, with any batch, instead of tearing down the program's
  // globals under a worker that may still be using them.
  ExitProcess(0);
}
