/*
 * Draws uniform doubles in [0, 1) from a generator each thread seeds for itself on its first call,
 * so no lock is needed.
 */
#include "platform/random.h"

namespace kavrimot::platform {

namespace {

// xoshiro256**: 64 good bits per step, period 2^256 - 1.
struct xoshiro {
  // Never all zero, a state next could not leave: the mix is one-to-one and its four inputs
  // differ.
  uint64_t s[4];

  explicit xoshiro(uint64_t seed) {
    for (auto& word : s) {  // splitmix64 spreads the seed over the state
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }

  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  uint64_t next() {
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
};

}  // namespace

double uniform53() {
  thread_local xoshiro generator(secureRandom64());
  // Keeps the top 53 bits, which a double holds exactly; the largest result is 1 - 2^-53.
  return static_cast<double>(generator.next() >> 11) * 0x1.0p-53;
}

}  // namespace kavrimot::platform
