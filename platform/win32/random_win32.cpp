/*
 * Joins two 32-bit draws of rand_s into one 64-bit number. The macro must be defined before
 * stdlib.h is included, or rand_s is not declared.
 */
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include "platform/random.h"

namespace kavrimot::platform {

uint64_t secureRandom64() {
  // rand_s draws from the system's cryptographic generator (RtlGenRandom).
  unsigned int high = 0, low = 0;
  if (rand_s(&high) != 0 || rand_s(&low) != 0) {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ull ^ GetCurrentProcessId();
  }
  return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace kavrimot::platform
