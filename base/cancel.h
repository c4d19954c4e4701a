// A cancellation token: one thread asks, others look.
//
// cancel() may be called from any thread, any number of times; cancelled()
// is a cheap read that long-running work checks between its blocks. Work
// that waits on the system (a network transfer) polls it at short intervals,
// so that cancelling ends it promptly.
#pragma once

#include <atomic>

namespace kavrimot {

class cancelToken {
 public:
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

// True when a token was given and has been cancelled.
inline bool stopped(const cancelToken* token) { return token != nullptr && token->cancelled(); }

}  // namespace kavrimot
