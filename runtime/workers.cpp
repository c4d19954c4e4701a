#include "runtime/workers.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/threads.h"
#include "runtime/processor.h"

namespace kavrimot {

namespace {

// A few microseconds of watching, then a short while of offering the core to
// others, before a thread sleeps: enough to bridge the gap between two
// batches of a stage, without holding a core that another thread needs.
constexpr int pauseRounds = 256;
constexpr int yieldRounds = 32;

template <typename Ready>
bool watch(Ready ready) {
  for (int i = 0; i < pauseRounds; ++i) {
    if (ready()) return true;
    spinPause();
  }
  for (int i = 0; i < yieldRounds; ++i) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return ready();
}

// Under Wine, with the hand-offs kept inside the process, twelve threads do
// better than eight (on fifteen cores the cleaning of a four-minute track
// took 0.086 s instead of 0.104 s); beyond twelve the gain is gone, and on a
// busy machine more threads lose more than they bring, as Wine's own waits
// then contend (declicking a crackly track took several times as long with
// fifteen). Natively more threads keep paying off where the work is heavy,
// as in burst repair on a worn record.
#if defined(_WIN32)
constexpr unsigned mostWorkers = 12;
#else
constexpr unsigned mostWorkers = 16;
#endif

}  // namespace

// A helper sleeps on wake until a batch comes or the pool closes; the caller
// sleeps on finished until the last helper is done (the system's own lock and
// signals on Windows, platform/threads.h). The lock also guards the
// failure of a batch.
struct workerPool::handoffs {
  sleepLock lock;
  wakeSignal wake, finished;
};

int stageWorkers() {
  static const unsigned cores = usableCores();
  return static_cast<int>(std::clamp(cores, 1u, mostWorkers));
}

workerPool::workerPool(int threads, const cancelToken* stop) : stop_(stop), handoffs_(std::make_unique<handoffs>()) {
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
    std::lock_guard<sleepLock> held(handoffs_->lock);
    closing_.store(true, std::memory_order_release);
  }
  handoffs_->wake.notifyAll();
  for (std::thread& t : threads_) t.join();
}

// Takes indices of the current batch until none is left, or until the stop
// token is cancelled.
void workerPool::drain(int id, const std::function<void()>* afterEach) {
  const std::function<void(int64_t, int)>& task = *task_;
  for (;;) {
    if (stopped()) return;
    const int64_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    // A task that throws (std::bad_alloc) must not end the process from a
    // helper thread: the batch stops and run() throws it on the caller.
    try {
      task(i, id);
    } catch (...) {
      std::lock_guard<sleepLock> held(handoffs_->lock);
      if (!failure_) failure_ = std::current_exception();
      failing_.store(true, std::memory_order_release);
      next_.store(count_, std::memory_order_relaxed);
      continue;
    }
    if (afterEach && *afterEach) (*afterEach)();
  }
}

// True for a new batch, false when the pool closes.
bool workerPool::awaitBatch(uint64_t seen) {
  const auto ready = [&] {
    return closing_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
  };
  if (!watch(ready)) {
    std::unique_lock<sleepLock> held(handoffs_->lock);
    handoffs_->wake.wait(held, ready);
  }
  return !closing_.load(std::memory_order_acquire);
}

void workerPool::serve(int id) {
  uint64_t seen = 0;
  while (awaitBatch(seen)) {
    seen = generation_.load(std::memory_order_acquire);
    drain(id, nullptr);
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<sleepLock> held(handoffs_->lock);
      handoffs_->finished.notifyOne();
    }
  }
}

void workerPool::awaitHelpers() {
  const auto done = [&] { return busy_.load(std::memory_order_acquire) == 0; };
  if (watch(done)) return;
  std::unique_lock<sleepLock> held(handoffs_->lock);
  handoffs_->finished.wait(held, done);
}

void workerPool::run(int64_t count, const std::function<void(int64_t, int)>& task,
                     const std::function<void()>& afterEach) {
  task_ = &task;
  count_ = count;
  next_.store(0, std::memory_order_relaxed);
  if (threads_.empty() || count <= 1) {
    drain(0, &afterEach);
    task_ = nullptr;
    rethrowFailure();
    return;
  }
  busy_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
  {
    // Under the lock, so that a helper about to sleep sees the new batch.
    std::lock_guard<sleepLock> held(handoffs_->lock);
    generation_.fetch_add(1, std::memory_order_release);
  }
  handoffs_->wake.notifyAll();
  drain(0, &afterEach);
  awaitHelpers();
  task_ = nullptr;
  rethrowFailure();
}

void workerPool::rethrowFailure() {
  failing_.store(false, std::memory_order_relaxed);
  if (std::exception_ptr failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
}

void workerPool::runBlocks(int64_t count, int64_t grain,
                           const std::function<void(int64_t, int64_t, int)>& body) {
  if (count <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  if (threads_.empty() || count <= grain) {
    for (int64_t begin = 0; begin < count && !stopped(); begin += grain)
      body(begin, std::min(begin + grain, count), 0);
    return;
  }
  run((count + grain - 1) / grain,
      [&](int64_t block, int worker) { body(block * grain, std::min((block + 1) * grain, count), worker); });
}

}  // namespace kavrimot
