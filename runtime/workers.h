// The worker threads of the chain.
//
// master creates one workerPool per track and hands it to every stage, so the
// threads start once per track. run(count, task) runs task(i, w) for i = 0 …
// count - 1, each index at most once, on the pool's threads and the caller,
// and returns when all have run; w < size() names the thread (the caller is 0)
// so a task can use per-thread buffers. The stages use it only where every
// index writes its own results, so the output is the same as a plain loop
// would give, whatever the number of threads. afterEach, when given, runs on
// the calling thread only, between its own tasks (for progress reports). If no
// thread can be started, the caller runs everything itself.
//
// A pool may carry a stop token: once it is cancelled, the tasks not yet begun
// are skipped, run returns as soon as the running ones end, and stopped() tells
// the stage to return early; its results are then incomplete and are dropped.
//
// Hand-offs are few and cheap: indices come from an atomic counter, and a
// thread that has just finished a batch watches for the next one for a short
// while before it sleeps. On Windows the threads sleep on the system's slim
// lock and condition variables, which Wine serves inside the process, not on
// the C++ library's (winpthreads), whose every sleep and wake-up is a round
// trip to the Wine server.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/cancel.h"

namespace kavrimot {

// Threads a stage may use: the cores this process may run on, at most 16 (12
// on Windows, where hand-offs between threads cost more under Wine).
int stageWorkers();

class workerPool {
 public:
  explicit workerPool(int threads, const cancelToken* stop = nullptr);
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }
  bool stopped() const { return kavrimot::stopped(stop_); }
  // Stopped, or a task of the current batch has thrown: the rest of the
  // batch will not run, so a task waiting for another must give up.
  bool abandoned() const { return stopped() || failing_.load(std::memory_order_acquire); }

  void run(int64_t count, const std::function<void(int64_t, int)>& task, const std::function<void()>& afterEach = {});

  // Splits [0, count) into blocks of `grain` items and runs body(begin, end,
  // w) for each; a single block runs on the caller alone.
  void runBlocks(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t, int)>& body);

 private:
  void serve(int id);
  void drain(int id, const std::function<void()>* afterEach);
  bool awaitBatch(uint64_t seen);
  void awaitHelpers();
  void rethrowFailure();

  struct handoffs;  // the lock and the two wake-up signals, per platform

  const cancelToken* const stop_;
  const std::unique_ptr<handoffs> handoffs_;
  const std::function<void(int64_t, int)>* task_ = nullptr;
  int64_t count_ = 0;
  std::atomic<int64_t> next_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<int> busy_{0};
  std::atomic<bool> closing_{false};
  std::exception_ptr failure_;  // the first exception a task threw
  std::atomic<bool> failing_{false};
  std::vector<std::thread> threads_;
};

// The pool a stage works on: the one it was handed, or else one of the
// calling thread alone.
class stageCrew {
 public:
  explicit stageCrew(workerPool* given) : pool_(given ? *given : own_) {}
  workerPool& operator*() const { return pool_; }
  workerPool* operator->() const { return &pool_; }

 private:
  workerPool own_{1};
  workerPool& pool_;
};

}  // namespace kavrimot
