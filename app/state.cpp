#include "app/state.h"

#include "audio/batch.h"
#include "audio/errors.h"
#include "audio/pipeline.h"
#include "platform/files.h"

namespace kavrimot {

error masterTrack(const std::string& path, const progressCallback& progress) {
  return processTrack(path, progress, nullptr);
}

error processTrack(const std::string& path, const progressCallback& progress, const cancelToken* stop) {
  std::string output;
  return processAudio(path, progress, output, stop);
}

appState::~appState() {
  waitForBatch();
  for (std::thread* task : {&versionCheck, &updateTask})
    if (task->joinable()) task->join();
}

batchState appState::snapshot() {
  std::lock_guard<std::mutex> lock(mu);
  return state;
}

void appState::setState(const std::function<void(batchState&)>& change) {
  {
    std::lock_guard<std::mutex> lock(mu);
    change(state);
  }
  if (postRefresh) postRefresh(hwnd);
}

std::string appState::explanation(const error& e) const { return kavrimot::explanation(e, russian); }

void appState::waitForBatch() {
  if (worker.joinable()) worker.join();
}

bool appState::stopBatch(std::chrono::milliseconds limit) {
  stop.cancel();
  // The worker's last change publishes busy = false; after it the worker
  // touches no file. A short poll keeps the state free of more locks.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (snapshot().busy) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void appState::process(const std::vector<std::string>& paths) {
  if (paths.empty() || closing || modal || snapshot().busy) return;
  const int total = static_cast<int>(paths.size());
  const std::string first = platform::baseName(paths.front());
  setState([&](batchState& s) {
    s.busy = true;
    s.total = total;
    s.index = 0;
    s.percent = 0;
    s.succeeded = 0;
    s.failed = 0;
    s.file = first;
    s.step = stageReading;
    s.details = {};
  });
  // The previous worker has published its end already; it is at most leaving.
  waitForBatch();
  worker = std::thread(&appState::runBatch, this, paths);
}

void appState::runBatch(std::vector<std::string> paths) {
  // Folders become their tracks here, off the window thread: a large tree
  // takes a while to walk.
  const std::vector<batchItem> items = listBatch(paths, &stop);
  const int total = static_cast<int>(items.size());
  if (total != static_cast<int>(paths.size())) setState([&](batchState& s) { s.total = total; });
  int saved = 0;
  int failedCount = 0;
  std::vector<std::string> details;
  for (size_t i = 0; i < items.size(); ++i) {
    if (stopped(&stop)) {
      // The stopped and the unstarted tracks count as failed, without details.
      failedCount += static_cast<int>(items.size() - i);
      break;
    }
    const std::string base = platform::baseName(items[i].path);
    const int index = static_cast<int>(i);
    setState([&](batchState& s) {
      s.index = index;
      s.file = base;
      s.percent = 0;
      s.step = stageReading;
    });
    // The chain reports far more often than the pair changes; only changes
    // reach the lock and the window's queue.
    int lastPercent = -1;
    stage lastStage = stageReading;
    const progressCallback progress = [&](int p, stage st) {
      if (p == lastPercent && st == lastStage) return;
      lastPercent = p;
      lastStage = st;
      setState([&](batchState& s) {
        s.percent = p;
        s.step = st;
      });
    };
    const error e = items[i].failure ? items[i].failure : runTrack(items[i].path, progress);
    if (e && stopped(&stop)) {
      ++failedCount;
    } else if (e) {
      if (static_cast<int>(details.size()) < maxDetails) details.push_back(base + "\r\n" + explanation(e));
      ++failedCount;
    } else {
      if (events) events(base);
      ++saved;
    }
  }
  // The sound starts before the results are published, so both appear together.
  if (saved > 0 && chime) chime();
  setState([&](batchState& s) {
    s.busy = false;
    s.total = 0;
    s.index = 0;
    s.percent = 0;
    s.succeeded = saved;
    s.failed = failedCount;
    s.file.clear();
    s.step = stageReading;
    s.details = std::move(details);
  });
}

}  // namespace kavrimot
