// What the processor offers the wide loops, asked once by each set of them.
#pragma once

namespace kavrimot {

// Whether the processor has AVX. May be called during program
// initialisation, before the compiler's own processor check has run.
inline bool processorHasAvx() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

}  // namespace kavrimot
