// The update flow in the window, driven step by step with fake edges: the
// message boxes, the download, the restart and the window's destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/state.h"

namespace kavrimot {
namespace {

// Wires fakes into the hooks of `app` and records what each was called with, so a test can call
// `advanceUpdate` by hand and read the outcome between steps. The lambdas capture `this`, so a
// harness must stay where it was constructed.
struct flowHarness {
  appState app;
  std::vector<std::pair<std::string, unsigned>> boxes;  // text, flags
  // Declining is the default, so a download starts only in tests that set 6 (IDYES).
  int answer = 7;                                      // IDNO
  std::vector<std::string> prepared;                   // versions
  error prepareResult;
  // Makes the fake download poll its cancel token every 2 ms. A test that sets this must call
  // `app.cancelUpdate` before `waitForDownload`, or the join never returns.
  bool blockUntilCancelled = false;
  std::vector<std::pair<std::string, std::string>> restarts;  // dir, version
  error restartResult;
  std::vector<std::string> cleaned;
  int destroyed = 0;

  flowHarness() {
    // A real message box pumps window messages while it is open, so `modal` must already be set
    // when the question is asked; otherwise another step could start inside it.
    app.updates.ask = [this](const std::string& text, unsigned flags) {
      EXPECT_TRUE(app.modal);
      boxes.emplace_back(text, flags);
      return answer;
    };
    // Runs on the `updateTask` thread. The tests therefore read `prepared` only after
    // `waitForDownload` has joined it.
    app.updates.prepare = [this](const cancelToken& cancel, const std::string& version, std::string& dir) {
      prepared.push_back(version);
      if (blockUntilCancelled)
        while (!cancel.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // A preset error wins over cancellation. On either failure `dir` is left as it was, so there
      // is no staging folder for the flow to clean.
      if (prepareResult || cancel.cancelled()) return prepareResult ? prepareResult : error::kind("cancelled");
      dir = "C:\\Apps\\.kavrimot-update-42";
      return error();
    };
    app.updates.restart = [this](const std::string& dir, const std::string& version) {
      restarts.emplace_back(dir, version);
      return restartResult;
    };
    app.updates.clean = [this](const std::string& dir) { cleaned.push_back(dir); };
    app.updates.destroyWindow = [this] { ++destroyed; };
  }

  // Puts the state where a successful version check would leave it, without starting the check's
  // thread.
  void offer(const std::string& version) {
    app.setState([&](batchState& s) { s.update = {updateAvailable, version, ""}; });
  }
  void busy(bool on) {
    app.setState([&](batchState& s) { s.busy = on; });
  }
  // Joining a thread that never started or was already joined throws, hence the `joinable` test.
  void waitForDownload() {
    if (app.updateTask.joinable()) app.updateTask.join();
  }
  uint8_t phase() { return app.snapshot().update.phase; }
};

// Also the English counterpart of the Russian text that the failed restart test expects: a failed
// download and a failed restart share one message.
const std::string failure = "Could not prepare the update. Please try again the next time you open the app.";

// The two blocks are lifted one at a time, so each is shown to hold the question back on its own.
// The offer itself must survive the blocked steps, since it is made only once.
TEST(UpdateFlow, TheQuestionWaitsForTheBatchAndForOpenDialogs) {
  flowHarness h;
  h.busy(true);
  h.offer("1.0.4");
  advanceUpdate(h.app);
  EXPECT_TRUE(h.boxes.empty());
  h.busy(false);
  h.app.modal = true;  // the file picker is open
  advanceUpdate(h.app);
  EXPECT_TRUE(h.boxes.empty());
  h.app.modal = false;
  advanceUpdate(h.app);
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].first, "Version 1.0.4 is available. Download and restart now?");
  // 292 is 4 + 32 + 256: MB_YESNO, MB_ICONQUESTION and MB_DEFBUTTON2, so pressing Enter by reflex
  // declines.
  EXPECT_EQ(h.boxes[0].second, 292u);
  EXPECT_FALSE(h.app.modal);
}

TEST(UpdateFlow, NoClearsTheOfferForGood) {
  flowHarness h;
  h.app.russian = true;
  h.offer("1.0.4");
  advanceUpdate(h.app);
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].first, "Доступна версия 1.0.4. Скачать её и перезапустить приложение?");
  EXPECT_EQ(h.phase(), updateIdle);
  EXPECT_EQ(h.app.snapshot().update.version, "");
  // Further steps must find nothing to do: the refusal reset both the phase and the version.
  advanceUpdate(h.app);
  advanceUpdate(h.app);
  EXPECT_EQ(h.boxes.size(), 1u);
  EXPECT_TRUE(h.prepared.empty());
  EXPECT_FALSE(h.app.cancelUpdate);
}

TEST(UpdateFlow, AReadyUpdateRestartsOnceTheBatchHasEnded) {
  flowHarness h;
  h.answer = 6;
  h.offer("1.0.4");
  advanceUpdate(h.app);
  EXPECT_TRUE(h.app.cancelUpdate);
  h.busy(true);  // a batch started while downloading
  h.waitForDownload();
  EXPECT_EQ(h.prepared, std::vector<std::string>{"1.0.4"});
  EXPECT_EQ(h.phase(), updateReady);
  EXPECT_EQ(h.app.snapshot().update.dir, "C:\\Apps\\.kavrimot-update-42");
  // The folder is ready but a batch is running, so this step must leave the phase alone for a
  // later one.
  advanceUpdate(h.app);
  EXPECT_TRUE(h.restarts.empty());
  h.busy(false);
  advanceUpdate(h.app);
  ASSERT_EQ(h.restarts.size(), 1u);
  EXPECT_EQ(h.restarts[0].first, "C:\\Apps\\.kavrimot-update-42");
  EXPECT_EQ(h.restarts[0].second, "1.0.4");
  EXPECT_TRUE(h.app.closing);
  EXPECT_EQ(h.destroyed, 1);
  // The folder now belongs to the restarted update, so cleaning it here would delete what that
  // update needs.
  EXPECT_TRUE(h.cleaned.empty());
  EXPECT_EQ(h.boxes.size(), 1u);  // no further question
  EXPECT_EQ(h.phase(), updateIdle);
  EXPECT_FALSE(h.app.cancelUpdate);
}

TEST(UpdateFlow, AFailedDownloadIsReportedAtOnceEvenDuringABatch) {
  flowHarness h;
  h.answer = 6;
  h.prepareResult = error::kind("invalid update size");
  h.offer("1.0.4");
  advanceUpdate(h.app);
  h.busy(true);
  h.waitForDownload();
  EXPECT_EQ(h.phase(), updateFailed);
  advanceUpdate(h.app);
  ASSERT_EQ(h.boxes.size(), 2u);
  EXPECT_EQ(h.boxes[1].first, failure);
  // 48 is MB_ICONWARNING with the default OK button, so the harness's answer has no effect on this
  // box.
  EXPECT_EQ(h.boxes[1].second, 48u);
  EXPECT_TRUE(h.app.snapshot().busy);
  EXPECT_EQ(h.destroyed, 0);
  EXPECT_EQ(h.phase(), updateIdle);
}

TEST(UpdateFlow, ClosingDuringTheDownloadWaitsForItAndInstallsNothing) {
  flowHarness h;
  h.answer = 6;
  h.blockUntilCancelled = true;
  h.offer("1.0.4");
  advanceUpdate(h.app);
  EXPECT_EQ(h.phase(), updateDownloading);
  // The close procedure: closing, cancel, one step.
  h.app.closing = true;
  // Releases the blocked fake, which then returns the "cancelled" error; that is why the phase
  // below is `updateFailed`.
  h.app.cancelUpdate();
  advanceUpdate(h.app);
  EXPECT_EQ(h.destroyed, 0);  // the window stays until the task has ended
  h.waitForDownload();
  EXPECT_EQ(h.phase(), updateFailed);
  advanceUpdate(h.app);
  EXPECT_EQ(h.destroyed, 1);
  EXPECT_TRUE(h.restarts.empty());
  EXPECT_TRUE(h.cleaned.empty());  // prepare removed its own folder
  EXPECT_EQ(h.boxes.size(), 1u);   // no failure message on the way out
}

TEST(UpdateFlow, ClosingWithAnUpdateReadyRemovesTheStagingFolder) {
  flowHarness h;
  h.answer = 6;
  h.offer("1.0.4");
  advanceUpdate(h.app);
  h.busy(true);
  h.waitForDownload();
  advanceUpdate(h.app);  // ready, batch running: waits
  h.app.closing = true;  // the stop of the batch was confirmed
  h.app.cancelUpdate();
  // Closing outranks waiting for the batch: `busy` is still true here, yet the folder is cleaned
  // and the window destroyed in this one step.
  advanceUpdate(h.app);
  EXPECT_EQ(h.cleaned, std::vector<std::string>{"C:\\Apps\\.kavrimot-update-42"});
  EXPECT_EQ(h.destroyed, 1);
  EXPECT_TRUE(h.restarts.empty());
}

TEST(UpdateFlow, AFailedRestartRemovesTheFolderAndKeepsTheWindow) {
  flowHarness h;
  h.answer = 6;
  h.restartResult = error::kind("cannot start");
  h.offer("1.0.4");
  advanceUpdate(h.app);
  h.waitForDownload();
  // Switched after the question was shown, so the failure message must choose its language when it
  // appears.
  h.app.russian = true;
  advanceUpdate(h.app);
  EXPECT_EQ(h.restarts.size(), 1u);
  EXPECT_EQ(h.cleaned, std::vector<std::string>{"C:\\Apps\\.kavrimot-update-42"});
  ASSERT_EQ(h.boxes.size(), 2u);
  EXPECT_EQ(h.boxes[1].first, "Подготовить обновление не удалось. Попробуйте при следующем запуске приложения.");
  EXPECT_EQ(h.destroyed, 0);
  EXPECT_FALSE(h.app.closing);
  EXPECT_EQ(h.phase(), updateIdle);
}

TEST(UpdateFlow, TheVersionCheckOffersOnlyANewerVersion) {
  flowHarness h;
  startVersionCheck(h.app, [] { return std::string(); });
  // Joined before the next start, because assigning to a `std::thread` that is still joinable
  // terminates the program. An empty result means nothing newer, so the phase stays idle.
  h.app.versionCheck.join();
  EXPECT_EQ(h.phase(), updateIdle);
  startVersionCheck(h.app, [] { return std::string("1.1.0"); });
  h.app.versionCheck.join();
  EXPECT_EQ(h.phase(), updateAvailable);
  EXPECT_EQ(h.app.snapshot().update.version, "1.1.0");
  // Closing: the question is never shown.
  h.app.closing = true;
  advanceUpdate(h.app);
  EXPECT_TRUE(h.boxes.empty());
}

}  // namespace
}  // namespace kavrimot
