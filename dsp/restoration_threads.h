// Worker threads for the restoration stages.
//
// runParallel(count, workers, task) runs task(i, w) for i = 0 … count - 1 on
// up to workers threads including the caller, each index exactly once, and
// returns when all have run; w < workers names the thread (the caller is 0),
// so a task can use per-thread buffers. Tasks must not depend on one another's order; the
// stages use it only where every index writes its own results, so the output
// is the same as a loop would give. If no thread can be started, the caller
// runs everything itself. afterEach, when given, runs on the calling thread
// only, between its own tasks, so the caller can report progress.
#pragma once

#include <cstdint>
#include <functional>

namespace kavrimot {

// Threads a stage may use: the machine's cores, at most 8.
int restorationWorkers();

void runParallel(int64_t count, int workers, const std::function<void(int64_t, int)>& task,
                 const std::function<void()>& afterEach = {});

}  // namespace kavrimot
