#include "dsp/workers.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

namespace kavrimot {

int stageWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

workerPool::workerPool(int threads) {
  for (int id = 1; id < threads; ++id) {
    try {
      threads_.emplace_back(&workerPool::serve, this, id);
    } catch (const std::system_error&) {
      break;  // fewer helpers; the caller takes over their share
    }
  }
}

workerPool::~workerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

// Takes indices of the current batch until none is left. Indices are handed
// out under the mutex: tasks are coarse, so this costs little.
void workerPool::drain(int id, const std::function<void()>* afterEach) {
  for (;;) {
    int64_t i;
    const std::function<void(int64_t, int)>* task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_) return;
      i = next_++;
      task = task_;
    }
    // A task that throws (std::bad_alloc) must not end the process from a
    // helper thread: the batch stops and run() throws it on the caller.
    try {
      (*task)(i, id);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_ = count_;
      continue;
    }
    if (afterEach && *afterEach) (*afterEach)();
  }
}

void workerPool::serve(int id) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    drain(id, nullptr);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--busy_ == 0) finished_.notify_one();
    }
  }
}

void workerPool::run(int64_t count, const std::function<void(int64_t, int)>& task,
                     const std::function<void()>& afterEach) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    busy_ = static_cast<int>(threads_.size());
    ++generation_;
  }
  if (!threads_.empty()) wake_.notify_all();
  drain(0, &afterEach);
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return busy_ == 0; });
  task_ = nullptr;
  if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

void workerPool::runBlocks(int64_t count, int64_t grain,
                           const std::function<void(int64_t, int64_t, int)>& body) {
  if (count <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  if (threads_.empty() || count <= grain) {
    for (int64_t begin = 0; begin < count; begin += grain) body(begin, std::min(begin + grain, count), 0);
    return;
  }
  run((count + grain - 1) / grain,
      [&](int64_t block, int worker) { body(block * grain, std::min((block + 1) * grain, count), worker); });
}

}  // namespace kavrimot
