// The update fixture: a GUI program whose start-up is the window program's
// (startupUpdate on the command line), built with a chosen version resource.
// In place of message boxes and a window it writes lines to the log file
// named by KAVRIMOT_FIXTURE_LOG, which every process of one update shares:
//   start ARG|ARG|...            at every start
//   box FLAGS installed=V TEXT   a message box (V: the installed file's version then)
//   updater end                  the updater mode has ended
//   window skip=0|1 staging=gone|kept   the window mode, after any clean-up
//   pause STEP PID               stopped at STEP for good, to be ended there
//   prepared DIR|installed|failed  the download mode's result
// KAVRIMOT_FIXTURE_RUSSIAN=1 chooses the Russian interface;
// KAVRIMOT_FIXTURE_PAUSE=STEP stops at that step of an update (one of the
// update's own steps, or before-report and after-report in the window mode);
// KAVRIMOT_FIXTURE_HOLD=STEP waits there for the file KAVRIMOT_FIXTURE_GO.
// Two modes of its own: "--fixture-sleep MS" lives that long and ends (the
// old version that hands over), "--fixture-download VERSION ORIGIN" stages
// an update from ORIGIN as the window program does.
// Built with KAVRIMOT_FIXTURE_BROKEN it is a release that cannot run: 1
// crashes at once in the window mode, 2 never shows a window.
#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/process.h"
#include "platform/win32/dll.h"
#include "platform/win32/wide.h"
#include "update/handover.h"
#include "update/install.h"
#include "update/paths.h"
#include "update/startup.h"

namespace {

using namespace kavrimot;

void logLine(std::string line) {
  wchar_t path[1024];
  const DWORD n = GetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_LOG", path, 1024);
  if (n == 0 || n >= 1024) return;
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  line += "\n";
  DWORD done = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
  CloseHandle(file);
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

bool folderExists(const std::string& path) {
  const auto w = platform::wide(path);
  const DWORD attributes = w ? GetFileAttributesW(w->c_str()) : INVALID_FILE_ATTRIBUTES;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string environmentText(const wchar_t* name) {
  wchar_t value[256];
  const DWORD n = GetEnvironmentVariableW(name, value, 256);
  return n == 0 || n >= 256 ? std::string() : platform::narrow(value);
}

// Once per log: the programs an update starts after the pause inherit the
// same environment.
bool pausedBefore(const std::string& step) {
  wchar_t path[1024];
  const DWORD n = GetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_LOG", path, 1024);
  if (n == 0 || n >= 1024) return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text.find("pause " + step + " ") != std::string::npos;
}

void pauseAt(const char* step) {
  // KAVRIMOT_FIXTURE_HOLD=STEP: wait there until the file named by
  // KAVRIMOT_FIXTURE_GO exists, then go on.
  if (environmentText(L"KAVRIMOT_FIXTURE_HOLD") == step) {
    logLine(std::string("hold ") + step);
    const auto go = platform::wide(environmentText(L"KAVRIMOT_FIXTURE_GO"));
    for (int i = 0; go && i < 600 && GetFileAttributesW(go->c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  }
  if (environmentText(L"KAVRIMOT_FIXTURE_PAUSE") != step || pausedBefore(step)) return;
  logLine(std::string("pause ") + step + " " + std::to_string(GetCurrentProcessId()));
  Sleep(INFINITE);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  platform::restrictDllSearch();
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i) args.push_back(platform::narrow(__wargv[i]));
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : "|") + a;
  logLine("start " + joined);
  update::setStepHook(pauseAt);

  if (args.size() == 2 && args[0] == "--fixture-sleep") {
    Sleep(static_cast<DWORD>(std::stoul(args[1])));
    return 0;
  }
  if (args.size() == 3 && args[0] == "--fixture-download") {
    const auto client = makeHttpClient(downloadDeadline);
    cancelToken cancel;
    std::string staging;
    const error e = update::prepareUpdate(cancel, args[1], staging, {*client, args[2]});
    logLine(e ? "prepared failed" : staging.empty() ? "prepared installed" : "prepared " + staging);
    return 0;
  }

  const bool apply = !args.empty() && args[0] == update::applyFlag && args.size() == 4;
  const std::string installed = apply ? args[1] : "";
  const auto box = [&](const std::string& text, unsigned flags) {
    update::versionNumber v;
    const std::string version = apply && !update::fileVersion(installed, v) ? update::formatVersion(v) : "none";
    logLine("box " + std::to_string(flags) + " installed=" + version + " " + escaped(text));
    return 1;
  };
  const bool russian = GetEnvironmentVariableW(L"KAVRIMOT_FIXTURE_RUSSIAN", nullptr, 0) != 0;
  const update::startupPlan plan = update::startupUpdate(args, russian, box);
  if (plan.handled) {
    logLine("updater end");
    return 0;
  }
#if KAVRIMOT_FIXTURE_BROKEN == 1
  // A real fault, ended by the system without a debugger being started.
  SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
  *static_cast<volatile int*>(nullptr) = 1;
#elif KAVRIMOT_FIXTURE_BROKEN == 2
  Sleep(INFINITE);
#endif
  // In place of the window's first turn of its message loop.
  pauseAt("before-report");
  update::reportStarted();
  pauseAt("after-report");

  std::string staging = "kept";
  if (plan.action == update::startupAction::clean) {
    // The clean-up runs beside the window; the fixture gives it its time.
    // A folder that is no staging folder beside this program is left alone;
    // the fixture then does not wait the whole time for it.
    const std::string folder = update::cleanWindowsPath(args[1]);
    std::string self;
    const bool sibling = !platform::executablePath(self) && update::updateSibling(self, folder);
    for (int i = 0; i < 400 && folderExists(folder) && (sibling || i < 20); ++i) Sleep(100);
    if (!folderExists(folder)) staging = "gone";
  }
  logLine(std::string("window skip=") + (plan.skipCheck ? "1" : "0") + " staging=" + staging);
  return 0;
}
