// The processor level the vector kernels run at, chosen in this one place.
//
// At build time: KAVRIMOT_X86_VECTORS is 1 where the build targets x86-64
// with GCC's vector attributes and intrinsics, and 0 elsewhere or where the
// build asks for the plain kernels alone (KAVRIMOT_PLAIN_KERNELS, which a
// preset sets so that the plain forms are what runs and is tested, as on a
// processor without vector units). Code that names an x86 intrinsic or a
// target attribute stands under `#if KAVRIMOT_X86_VECTORS`; its plain form
// is compiled on every build.
//
// At run time: vectorLevel() says once which of the compiled levels this
// processor takes; every set of wide loops follows it.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(KAVRIMOT_PLAIN_KERNELS)
#define KAVRIMOT_X86_VECTORS 1
#else
#define KAVRIMOT_X86_VECTORS 0
#endif

#if KAVRIMOT_X86_VECTORS
#include <immintrin.h>
#endif

namespace kavrimot {

enum class vectorUnits {
  plain,   // scalar loops only
  avx,     // 256-bit AVX
  avxFma,  // AVX with fused multiply-add
};

namespace detail {
inline vectorUnits probeVectorUnits() {
#if KAVRIMOT_X86_VECTORS
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx")) return vectorUnits::plain;
  return __builtin_cpu_supports("fma") ? vectorUnits::avxFma : vectorUnits::avx;
#else
  return vectorUnits::plain;
#endif
}
}  // namespace detail

// What this processor offers the wide loops, probed once per process. May be
// called during program initialisation, before the compiler's own processor
// check has run.
inline vectorUnits vectorLevel() {
  static const vectorUnits level = detail::probeVectorUnits();
  return level;
}

// A hint to the processor that this thread is spinning on a flag.
inline void spinPause() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_ia32_pause();
#endif
}

inline bool processorHasAvx() { return vectorLevel() != vectorUnits::plain; }
inline bool processorHasFma() { return vectorLevel() == vectorUnits::avxFma; }

}  // namespace kavrimot
