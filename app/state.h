// The application record, the batch state it guards, and the batch driver.
//
// This part holds no Win32 types: window, cursor, font and brush handles are
// kept as plain pointers, and the two places where the batch driver reaches
// the system (the repaint request and the chime) are functions set by the
// window program. So the driver runs and is tested without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

// The message a state change posts to the window.
inline constexpr unsigned refreshMessage = 0x8001;  // WM_APP + 1

// The most failure details one batch keeps.
inline constexpr int maxDetails = 15;

// Masters one track; the window program uses processAudio.
using trackFunction = std::function<error(const std::string& path, const progressCallback& progress)>;

error masterTrack(const std::string& path, const progressCallback& progress);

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

  int focus = 0;        // keyboard focus target, 0 (none) to 8
  bool modal = false;   // a dialog of the window thread is open
  bool closing = false; // the window is on its way to destruction
  std::function<void()> cancelUpdate;  // cancels a running update download
  bool checkForUpdate = true;          // run the version check once the window exists
  updateEdges updates;

  void* hand = nullptr;   // cursors
  void* arrow = nullptr;
  std::map<std::pair<int, int>, void*> fonts;  // (size, weight) -> font
  std::map<uint32_t, void*> brushes;           // colour -> solid brush

  // Records a saved track's name in the event queue; none without a queue.
  std::function<void(const std::string& name)> events;

  // The edges to the system, set by the window program: ask the window for a
  // repaint (never waiting for it), and play the completion chime.
  std::function<void(void* hwnd)> postRefresh;
  std::function<void()> chime;
  trackFunction runTrack = masterTrack;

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
