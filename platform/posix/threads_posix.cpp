/*
 * Counts the processors the calling thread may be scheduled on.
 */
#include "platform/threads.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <thread>

namespace kavrimot {

unsigned usableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  // The library may answer 0 when it cannot tell.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

}  // namespace kavrimot
