#include <sys/random.h>

#include <chrono>
#include <cstring>

#include "platform/random.h"

namespace kavrimot::platform {

uint64_t secureRandom64() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  // getrandom cannot fail for 8 bytes once the pool is initialised; a clock
  // reading keeps names distinct should it ever do.
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
         0x9E3779B97F4A7C15ull;
}

}  // namespace kavrimot::platform
