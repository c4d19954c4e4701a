// The update fixture: a GUI program whose start-up is the window program's
// (startupUpdate on the command line), built with a chosen version resource.
// In place of message boxes and a window it writes lines to the log file
// named by KAVRIMOT_FIXTURE_LOG, which every process of one update shares:
//   start ARG|ARG|...            at every start
//   box FLAGS installed=V TEXT   a message box (V: the installed file's version then)
//   updater end                  the updater mode has ended
//   window skip=0|1 staging=gone|kept   the window mode, after any clean-up
// KAVRIMOT_FIXTURE_RUSSIAN=1 chooses the Russian interface.
#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win32/dll.h"
#include "platform/win32/wide.h"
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  platform::restrictDllSearch();
  std::vector<std::string> args;
  for (int i = 1; i < __argc; ++i) args.push_back(platform::narrow(__wargv[i]));
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : "|") + a;
  logLine("start " + joined);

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
