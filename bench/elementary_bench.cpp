// The chain's own elementary functions beside the C library's, each over a
// block of arguments like those the chain gives it: the saturation's 1.3·v
// for music-like samples v, the compressor's envelopes above its quiet
// threshold and its gain exponents, the constants' exponents.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernels/elementary.h"

namespace kavrimot {
namespace {

constexpr size_t count = 1 << 16;

enum class range { saturation, envelope, gainExponent, small };

std::vector<double> arguments(range r) {
  std::mt19937_64 random(5);
  std::normal_distribution<double> sample(0.0, 0.3);
  std::vector<double> x(count);
  for (double& v : x) {
    const double s = sample(random);
    switch (r) {
      case range::saturation: v = 1.3 * static_cast<float>(s); break;
      case range::envelope: v = 0.089 + std::fabs(s); break;
      case range::gainExponent: v = -0.5 * std::fabs(s); break;
      case range::small: v = -4.0 * std::fabs(s); break;
    }
  }
  return x;
}

template <double (*f)(double), range r>
void apply(benchmark::State& state) {
  const std::vector<double> x = arguments(r);
  std::vector<double> y(count);
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) y[i] = f(x[i]);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

double libraryTanh(double x) { return std::tanh(x); }
double libraryLog10(double x) { return std::log10(x); }
double libraryPow10(double y) { return std::pow(10.0, y); }
double libraryExp(double x) { return std::exp(x); }

BENCHMARK(apply<tanhOf, range::saturation>)->Name("tanhOf");
BENCHMARK(apply<libraryTanh, range::saturation>)->Name("std::tanh");
BENCHMARK(apply<log10Of, range::envelope>)->Name("log10Of");
BENCHMARK(apply<libraryLog10, range::envelope>)->Name("std::log10");
BENCHMARK(apply<exp10Of, range::gainExponent>)->Name("exp10Of");
BENCHMARK(apply<libraryPow10, range::gainExponent>)->Name("std::pow(10, y)");
BENCHMARK(apply<expOf, range::small>)->Name("expOf");
BENCHMARK(apply<libraryExp, range::small>)->Name("std::exp");

}  // namespace
}  // namespace kavrimot

BENCHMARK_MAIN();
