// Worker threads for the chain's stages.
//
// A workerPool lives for one stage call: it starts its threads once and
// hands them one batch of tasks after another, so that a stage with many
// small parallel steps pays for thread start-up only once. run(count, task)
// runs task(i, w) for i = 0 … count - 1, each index exactly once, on the
// pool's threads and the caller, and returns when all have run; w < size()
// names the thread (the caller is 0) so a task can use per-thread buffers.
// The stages use it only where every index writes its own results, so the
// output is the same as a plain loop would give. afterEach, when given, runs
// on the calling thread only, between its own tasks (for progress reports).
// If no thread can be started, the caller runs everything itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavrimot {

// Threads a stage may use: the machine's cores, at most 8.
int stageWorkers();

class workerPool {
 public:
  explicit workerPool(int threads);
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }
  void run(int64_t count, const std::function<void(int64_t, int)>& task, const std::function<void()>& afterEach = {});

  // Splits [0, count) into blocks of `grain` items and runs body(begin, end,
  // w) for each; a single block runs on the caller alone.
  void runBlocks(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t, int)>& body);

 private:
  void serve(int id);
  void drain(int id, const std::function<void()>* afterEach);

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void(int64_t, int)>* task_ = nullptr;
  int64_t count_ = 0;
  int64_t next_ = 0;
  uint64_t generation_ = 0;
  int busy_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;  // the first exception a task threw
  std::vector<std::thread> threads_;
};

}  // namespace kavrimot
