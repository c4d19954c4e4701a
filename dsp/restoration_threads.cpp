/*
 * Threads draw loop indices from one shared atomic counter, so uneven tasks balance themselves.
 */
#include "dsp/restoration_threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kavrimot {

int restorationWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  // A core count of 0, meaning unknown, becomes 1.
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

void runParallel(int64_t count, int workers, const std::function<void(int64_t, int)>& task,
                 const std::function<void()>& afterEach) {
  std::atomic<int64_t> next{0};
  const auto drain = [&](int w) {
    for (int64_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) task(i, w);
  };
  std::vector<std::thread> helpers;
  // The caller counts as a worker: 8 workers and 3 indices start 2 helpers.
  const int64_t extra = std::min<int64_t>(workers, count) - 1;
  for (int64_t t = 0; t < extra; ++t) {
    try {
      helpers.emplace_back(drain, static_cast<int>(t + 1));
    } catch (const std::system_error&) {
      break;  // fewer helpers; the caller takes over their share
    }
  }
  for (int64_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
    task(i, 0);
    if (afterEach) afterEach();
  }
  // Helpers use next and task by reference, so they must end before this call returns.
  for (std::thread& h : helpers) h.join();
}

}  // namespace kavrimot
