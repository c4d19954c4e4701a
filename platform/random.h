// Random sources: an unpredictable 64-bit value from the operating system, and
// a fast uniform generator seeded from it.
#pragma once

#include <cstdint>

namespace kavrimot::platform {

// From the operating system's cryptographic source.
uint64_t secureRandom64();

// xoshiro256**: 64 good bits per step, period 2^256 - 1. One object belongs
// to one thread at a time; it is a plain value, so a loop keeps its state in
// registers (per-thread storage costs a library call per access on Windows).
class uniformSource {
 public:
  // Seeds of different values give unrelated sequences: splitmix64 spreads
  // the seed over the state.
  explicit uniformSource(uint64_t seed) {
    for (auto& word : s_) {
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }

  uint64_t next64() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // A uniform number in [0, 1): a random 53-bit integer divided by 2^53.
  double uniform53() { return static_cast<double>(next64() >> 11) * 0x1.0p-53; }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

}  // namespace kavrimot::platform
