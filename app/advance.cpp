#include <memory>

#include "app/state.h"
#include "update/startup.h"

namespace kavrimot {
namespace {

using update::answerYes;
using update::noticeFlags;
using update::questionFlags;

std::string question(bool russian, const std::string& version) {
  return russian ? "Доступна версия " + version + ". Скачать её и перезапустить приложение?"
                 : "Version " + version + " is available. Download and restart now?";
}

const char* failureMessage(bool russian) {
  return russian ? "Подготовить обновление не удалось. Попробуйте при следующем запуске приложения."
                 : "Could not prepare the update. Please try again the next time you open the app.";
}

int ask(appState& app, const std::string& text, unsigned flags) {
  app.modal = true;
  const int answer = app.updates.ask ? app.updates.ask(text, flags) : 0;
  app.modal = false;
  return answer;
}

// The user agreed: the download runs on its own task, which reports ready
// or failed and then releases its cancellation context.
void startDownload(appState& app, const std::string& version) {
  auto token = std::make_shared<cancelToken>();
  app.cancelUpdate = [token] { token->cancel(); };
  app.setState([](batchState& s) { s.update.phase = updateDownloading; });
  // A previous download, if any, reported its end long ago.
  if (app.updateTask.joinable()) app.updateTask.join();
  app.updateTask = std::thread([&app, token, version] {
    std::string dir;
    const error e = app.updates.prepare ? app.updates.prepare(*token, version, dir) : error::kind("no update");
    app.setState([&](batchState& s) {
      s.update = e ? updateNotice{updateFailed, version, ""} : updateNotice{updateReady, version, dir};
    });
    token->cancel();
  });
}

// A download has ended: restart into the update, or tell the user it failed;
// when the window is closing, remove what was staged and close.
void finishDownload(appState& app, const updateNotice& ended) {
  app.cancelUpdate = nullptr;
  app.setState([](batchState& s) { s.update = updateNotice(); });
  if (app.closing) {
    if (!ended.dir.empty() && app.updates.clean) app.updates.clean(ended.dir);
    if (app.updates.destroyWindow) app.updates.destroyWindow();
    return;
  }
  if (ended.phase == updateReady) {
    const error started = app.updates.restart ? app.updates.restart(ended.dir, ended.version)
                                              : error::kind("no restart");
    if (!started) {
      app.closing = true;
      if (app.updates.destroyWindow) app.updates.destroyWindow();
      return;
    }
    if (app.updates.clean) app.updates.clean(ended.dir);
  }
  ask(app, failureMessage(app.russian), noticeFlags);
}

}  // namespace

// While a dialog is open nothing happens: the step missed is taken at the
// next call, which every state change and every closed dialog makes.
void advanceUpdate(appState& app) {
  if (app.modal) return;
  const batchState s = app.snapshot();
  switch (s.update.phase) {
    case updateAvailable: {
      // The question waits for the batch; its final state change comes back here.
      if (s.busy || app.closing) return;
      if (ask(app, question(app.russian, s.update.version), questionFlags) == answerYes) {
        startDownload(app, s.update.version);
      } else {
        app.setState([](batchState& b) { b.update = updateNotice(); });
      }
      return;
    }
    case updateReady:
      if (s.busy && !app.closing) return;  // restarts once the batch has ended
      finishDownload(app, s.update);
      return;
    case updateFailed:
      finishDownload(app, s.update);
      return;
    default:
      return;
  }
}

void startVersionCheck(appState& app, std::function<std::string()> latest) {
  app.versionCheck = std::thread([&app, latest = std::move(latest)] {
    const std::string version = latest();
    if (version.empty()) return;
    app.setState([&](batchState& s) { s.update = updateNotice{updateAvailable, version, ""}; });
  });
}

}  // namespace kavrimot
