#include "runtime/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

namespace kavrimot {
namespace {

TEST(WorkersTest, EveryIndexRunsOnceOnAThreadOfThePool) {
  for (int threads : {1, 3, 8}) {
    workerPool pool(threads);
    for (int64_t count : {0, 1, 7, 1000}) {
      std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
      std::atomic<bool> badWorker{false};
      pool.run(count, [&](int64_t i, int w) {
        runs[static_cast<size_t>(i)].fetch_add(1);
        if (w < 0 || w >= pool.size()) badWorker = true;
      });
      for (int64_t i = 0; i < count; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << threads << "/" << i;
      EXPECT_FALSE(badWorker);
    }
    std::vector<int> covered(1001, 0);
    pool.runBlocks(1001, 64, [&](int64_t begin, int64_t end, int) {
      for (int64_t i = begin; i < end; ++i) ++covered[static_cast<size_t>(i)];
    });
    EXPECT_EQ(covered, std::vector<int>(1001, 1)) << threads;
  }
}

TEST(WorkersTest, AStopSkipsTheTasksNotYetBegun) {
  for (int threads : {1, 3, 8}) {
    cancelToken token;
    workerPool pool(threads, &token);
    EXPECT_FALSE(pool.stopped());
    std::atomic<int64_t> ran{0};
    pool.run(100000, [&](int64_t i, int) {
      ran.fetch_add(1);
      if (i == 10) token.cancel();
    });
    EXPECT_TRUE(pool.stopped());
    // Only the tasks already taken when the token was cancelled ran.
    EXPECT_LT(ran.load(), 11 + 8 * 2) << threads;
    int blocks = 0;
    pool.runBlocks(1000, 10, [&](int64_t, int64_t, int) { ++blocks; });
    EXPECT_EQ(blocks, 0) << threads;
  }
}

// A task that waits for another gives up once that one has thrown: the batch
// ends and the exception reaches the caller instead of a thread spinning on.
TEST(WorkersTest, AThrowingTaskAbandonsTheBatch) {
  for (int threads : {1, 3, 8}) {
    workerPool pool(threads);
    std::atomic<bool> waited{false};
    EXPECT_THROW(pool.run(100,
                          [&](int64_t i, int) {
                            if (i == 0) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                              throw std::bad_alloc();
                            }
                            while (!pool.abandoned()) std::this_thread::yield();
                            waited = true;
                          }),
                 std::bad_alloc);
    EXPECT_FALSE(pool.abandoned()) << threads;
    if (threads == 1) {
      EXPECT_FALSE(waited);  // nothing ran after the failing task
    }
    std::atomic<int> ran{0};
    pool.run(5, [&](int64_t, int) { ran.fetch_add(1); });  // the pool goes on serving
    EXPECT_EQ(ran.load(), 5) << threads;
  }
}

// Between batches the helpers fall asleep; each batch must wake them (a
// helper takes part in it) and the caller must be woken when the last one
// is done, also when it has fallen asleep itself. A lost wake-up hangs here.
TEST(WorkersTest, SleepingThreadsWakeForEveryBatch) {
  for (int threads : {2, 8}) {
    workerPool pool(threads);
    for (int round = 0; round < 20; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      std::atomic<bool> helped{false};
      std::atomic<int> ran{0};
      pool.run(threads * 4, [&](int64_t i, int w) {
        if (w != 0) helped = true;
        // The first task waits for a helper, long past the caller's watch.
        if (i == 0) {
          const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!helped && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ran.fetch_add(1);
      });
      EXPECT_TRUE(helped) << threads << "/" << round;
      EXPECT_EQ(ran.load(), threads * 4) << threads << "/" << round;
    }
  }
}

}  // namespace
}  // namespace kavrimot
