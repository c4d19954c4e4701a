// The event queue's wake-up signal, with room for one pending signal: notify
// never waits, and a signal sent while one is pending is dropped. (The
// worker pool's wakeSignal in platform/threads.h is another thing.)
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kavrimot {

class queueSignal {
 public:
  // Leaves a signal pending, or drops this one when one already is. The
  // lock is only ever held for a flag's change, so this does not wait.
  void notify() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_ = true;
    }
    changed_.notify_one();
  }

  // Waits until a signal is pending or the time comes; takes the signal.
  // True when a signal was taken.
  bool waitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_until(lock, until, [this] { return pending_; });
    const bool taken = pending_;
    pending_ = false;
    return taken;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool pending_ = false;
};

}  // namespace kavrimot
