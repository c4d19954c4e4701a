// What threads need from the system: the cores a process may use, and a lock
// with a wake-up signal to sleep on.
//
// On Windows the lock and the signal are the system's slim lock and
// condition variable rather than the C++ library's: those come from
// winpthreads, which sleeps on event and semaphore objects, and under Wine
// every wait and wake-up on such an object is a round trip to the Wine
// server; Wine keeps these inside the process (measured there: waking 14
// sleeping threads and hearing back from them took 0.30 ms instead of
// 0.66 ms, waking one 31 µs instead of 62 µs). Elsewhere they are the C++
// library's own.
#pragma once

#include <mutex>

#if !defined(_WIN32)
#include <condition_variable>
#endif

namespace kavrimot {

// The cores this process may run on (taskset, start /affinity), which may be
// fewer than the machine has; at least 1.
unsigned usableCores();

#if defined(_WIN32)
class wakeSignal;

// A lock for std::lock_guard and std::unique_lock. Not recursive.
class sleepLock {
 public:
  sleepLock() = default;
  sleepLock(const sleepLock&) = delete;
  sleepLock& operator=(const sleepLock&) = delete;
  void lock();
  void unlock();

 private:
  friend class wakeSignal;
  void* state_ = nullptr;  // the system's lock, whose initial state is all zero
};

class wakeSignal {
 public:
  wakeSignal() = default;
  wakeSignal(const wakeSignal&) = delete;
  wakeSignal& operator=(const wakeSignal&) = delete;
  // Sleeps, with `held` released, until ready() is true; ready() is asked
  // with the lock held.
  template <typename Ready>
  void wait(std::unique_lock<sleepLock>& held, Ready ready) {
    while (!ready()) sleep(*held.mutex());
  }
  void notifyOne();
  void notifyAll();

 private:
  void sleep(sleepLock& held);
  void* state_ = nullptr;  // the system's condition variable, initially all zero
};
#else
using sleepLock = std::mutex;

class wakeSignal {
 public:
  template <typename Ready>
  void wait(std::unique_lock<sleepLock>& held, Ready ready) {
    condition_.wait(held, ready);
  }
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};
#endif

}  // namespace kavrimot
