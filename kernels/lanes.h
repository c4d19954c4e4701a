// The short vectors of doubles the kernels' loops work on: two (SSE2, the
// x86-64 baseline) or, where the processor has AVX, four, with GCC's vector
// extensions. Each lane rounds every operation as the scalar loop would, so
// both widths give the same results where nothing is fused.
//
// Loads and stores go through memcpy, so arrays need no particular alignment.
// Each vector is its own variable, never an array of them: an array lands on
// the stack, and reading a 32-byte vector back from two 16-byte stores stalls
// every iteration. Vectors are passed by reference: by value they would need
// the wide calling convention.
#pragma once

#include <cstring>

namespace kavrimot {

typedef double doubles2 __attribute__((vector_size(16)));
typedef double doubles4 __attribute__((vector_size(32)));

template <typename V>
[[gnu::always_inline]] inline void load(V& v, const double* p) {
  std::memcpy(&v, p, sizeof(V));
}

template <typename V>
[[gnu::always_inline]] inline void store(double* p, const V& v) {
  std::memcpy(p, &v, sizeof(V));
}

}  // namespace kavrimot

// Lane selection across two vectors, as both compilers spell it: lane k of
// the result is lane i_k of the pair (a, b), b's lanes numbered after a's.
#if defined(__clang__)
#define KAVRIMOT_SHUFFLE2(a, b, i0, i1) __builtin_shufflevector(a, b, i0, i1)
#define KAVRIMOT_SHUFFLE4(a, b, i0, i1, i2, i3) __builtin_shufflevector(a, b, i0, i1, i2, i3)
#else
namespace kavrimot {
typedef long long shuffleIndices2 __attribute__((vector_size(16)));
typedef long long shuffleIndices4 __attribute__((vector_size(32)));
}  // namespace kavrimot
#define KAVRIMOT_SHUFFLE2(a, b, i0, i1) __builtin_shuffle(a, b, ::kavrimot::shuffleIndices2{i0, i1})
#define KAVRIMOT_SHUFFLE4(a, b, i0, i1, i2, i3) __builtin_shuffle(a, b, ::kavrimot::shuffleIndices4{i0, i1, i2, i3})
#endif
