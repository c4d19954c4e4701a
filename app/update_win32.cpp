// The update flow's edges in the window program: its message boxes, the
// window, the download and staging, the restart into the updater.
#include "app/update.h"

#include "app/api_win32.h"
#include "app/input.h"
#include "platform/files.h"
#include "platform/process.h"
#include "update/check.h"
#include "update/handover.h"
#include "update/install.h"
#include "update/paths.h"
#include "update/startup.h"

namespace kavrimot {

void connectUpdate(appState& app) {
  app.updates.ask = [&app](const std::string& text, unsigned flags) {
    return messageBox(static_cast<HWND>(app.hwnd), text, flags);
  };
  app.updates.destroyWindow = [&app] { win::DestroyWindow(static_cast<HWND>(app.hwnd)); };
  app.updates.prepare = [](const cancelToken& cancel, const std::string& version, std::string& dir) {
    return update::prepareUpdate(cancel, version, dir);
  };
  app.updates.restart = [](const std::string& dir, const std::string& version) -> error {
    std::string running;
    if (error e = platform::executablePath(running)) return e;
    // Nothing was staged: another window has installed the version already,
    // and the user asked to restart into it.
    if (dir.empty())
      return platform::startProcess(running, {update::skipFlag}, platform::folderOf(running), nullptr);
    return update::startWithHandOver(platform::joinPath(dir, update::updaterName),
                                     {update::applyFlag, running, version});
  };
  app.updates.clean = [](const std::string& dir) {
    if (!dir.empty()) update::cleanUpdateDir(dir);
  };
}

void startUpdateCheck(appState& app) {
  if (app.checkForUpdate) startVersionCheck(app, [] { return update::latestVersion(); });
}

}  // namespace kavrimot
