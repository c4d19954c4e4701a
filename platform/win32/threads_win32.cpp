#include "platform/threads.h"

#include <windows.h>

#include <thread>

namespace kavrimot {

// The system's lock and condition variable are one pointer each, all zero
// when new (SRWLOCK_INIT, CONDITION_VARIABLE_INIT), and live in the owner's
// pointer-sized state.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
SRWLOCK* systemLock(void*& state) { return reinterpret_cast<SRWLOCK*>(&state); }
CONDITION_VARIABLE* systemCondition(void*& state) { return reinterpret_cast<CONDITION_VARIABLE*>(&state); }
}  // namespace

unsigned usableCores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return static_cast<unsigned>(__builtin_popcountll(static_cast<unsigned long long>(process)));
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void sleepLock::lock() { AcquireSRWLockExclusive(systemLock(state_)); }
void sleepLock::unlock() { ReleaseSRWLockExclusive(systemLock(state_)); }

void wakeSignal::sleep(sleepLock& held) {
  SleepConditionVariableSRW(systemCondition(state_), systemLock(held.state_), INFINITE, 0);
}
void wakeSignal::notifyOne() { WakeConditionVariable(systemCondition(state_)); }
void wakeSignal::notifyAll() { WakeAllConditionVariable(systemCondition(state_)); }

}  // namespace kavrimot
