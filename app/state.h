// The application record, the batch state it guards, and the batch driver.
//
// This part holds no Win32 types: the window is kept as a plain pointer, the
// drawing objects in a cache that only the window program's drawing code
// knows, and the places where the driver and the update flow reach the
// system (the repaint request, the chime, dialogs, the update's tasks) are
// functions set by the window program. So the driver runs and is tested
// without a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "dsp/types.h"

namespace kavrimot {

// Phases of the self-update as the window shows them.
enum updatePhase : uint8_t {
  updateIdle = 0,
  updateAvailable = 1,
  updateDownloading = 2,
  updateReady = 3,
  updateFailed = 4,
};

struct updateNotice {
  uint8_t phase = updateIdle;
  std::string version;
  std::string dir;  // the staging folder once the update is ready
};

// What the window shows about the running or the last batch.
struct batchState {
  bool busy = false;
  int total = 0;    // paths of the running batch; 0 when idle
  int index = 0;    // zero-based position of the current track
  int percent = 0;  // progress of the current track
  int succeeded = 0;
  int failed = 0;
  std::string file;  // base name of the current track
  stage step = stageReading;
  // At most 15 entries of the last batch: "name\r\nmessage". Only ever
  // replaced whole, so a snapshot may share its storage.
  std::vector<std::string> details;
  updateNotice update;  // owned by the update flow; the batch driver carries it over
};

// The window's eight hit targets, in the order Tab visits them.
enum hitTarget {
  hitNone = 0,
  hitLogo = 1,
  hitDropArea = 2,
  hitDonation = 3,
  hitService = 4,
  hitChannel = 5,
  hitSite = 6,
  hitClose = 7,
  hitFailures = 8,
};

// The window's drawing objects (fonts, brushes, cursors), owned by the
// drawing code of the window program (app/draw.h).
struct drawingCache;
// The window's accessible object and what its events last announced, owned
// by the window program (app/access.h).
struct accessibleWindow;

// The message a state change posts to the window.
inline constexpr unsigned refreshMessage = 0x8001;  // WM_APP + 1

// The most failure details one batch keeps.
inline constexpr int maxDetails = 15;

// Masters one track; the window program uses processAudio.
using trackFunction = std::function<error(const std::string& path, const progressCallback& progress)>;

error masterTrack(const std::string& path, const progressCallback& progress);
error processTrack(const std::string& path, const progressCallback& progress, const cancelToken* stop);

// Where the update flow reaches the window and the system; set by the window
// program (app/update_win32.cpp), by fakes in the tests.
struct updateEdges {
  // A message box owned by the window: text and flags, the button pressed.
  std::function<int(const std::string& text, unsigned flags)> ask;
  std::function<void()> destroyWindow;
  // Downloads and stages the version; the staging folder on success.
  std::function<error(const cancelToken& cancel, const std::string& version, std::string& dir)> prepare;
  // Starts the staged updater for the version and this executable.
  std::function<error(const std::string& dir, const std::string& version)> restart;
  std::function<void(const std::string& dir)> clean;
};

struct appState {
  appState() = default;
  appState(const appState&) = delete;
  appState& operator=(const appState&) = delete;
  // Waits for a running batch and the update's tasks. The window program
  // never destroys its state: the process ends with them still running.
  ~appState();

  void* hwnd = nullptr;  // the main window, set once before any background task
  bool russian = false;
  int32_t dpi = 96;
  bool restartFonts = false;  // the DPI changed: the next paint drops the fonts

  std::mutex mu;     // guards state and nothing else
  batchState state;  // read with snapshot, changed with setState only

  hitTarget focus = hitNone;  // the keyboard focus
  bool modal = false;   // a dialog of the window thread is open
  bool closing = false; // the window is on its way to destruction
  std::function<void()> cancelUpdate;  // cancels a running update download
  bool checkForUpdate = true;          // run the version check once the window exists
  updateEdges updates;

  // Made on first use by the drawing code, which alone sees its type; shared
  // only so that this record may hold it without knowing it.
  std::shared_ptr<drawingCache> drawing;
  std::shared_ptr<accessibleWindow> accessible;

  // Records a saved track's name in the event queue; none without a queue.
  std::function<void(const std::string& name)> events;

  // The edges to the system, set by the window program: ask the window for a
  // repaint (never waiting for it), and play the completion chime.
  std::function<void(void* hwnd)> postRefresh;
  std::function<void()> chime;
  // Cancelled when the user stops the batch; a stopped track leaves no master.
  cancelToken stop;
  trackFunction runTrack = [this](const std::string& path, const progressCallback& progress) {
    return processTrack(path, progress, &stop);
  };

  // The worker of the running or last batch, and the update's tasks: the
  // version check and the download.
  std::thread worker;
  std::thread versionCheck;
  std::thread updateTask;

  batchState snapshot();
  // Applies a small change under the lock, then posts one repaint request.
  // The change must not call anything that takes mu.
  void setState(const std::function<void(batchState&)>& change);
  // Starts a batch, or silently does nothing (empty list, a batch running, a
  // dialog open, the window closing). Window thread only.
  void process(const std::vector<std::string>& paths);
  // Waits for the worker of the last batch to end.
  void waitForBatch();
  // Tells a running batch to stop and waits for it to end, at most limit:
  // the track in progress ends without a master and no later one starts.
  // True when no batch runs any more.
  bool stopBatch(std::chrono::milliseconds limit);

  // The user message for a track's failure in the interface language.
  std::string explanation(const error& e) const;

 private:
  void runBatch(std::vector<std::string> paths);
};

// The update flow's step, taken on the window thread after every state
// change and after every dialog.
void advanceUpdate(appState& app);

// Starts the version check on its own task: latest gives the newer version
// advertised, or the empty text; a newer one becomes the pending question.
void startVersionCheck(appState& app, std::function<std::string()> latest);

}  // namespace kavrimot
