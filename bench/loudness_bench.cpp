// The loudness report's cost beside the chain's: the whole chain on a
// minute of music-like stereo at 44.1 kHz, and the two measurements a
// track takes (its source and its master) on a pool of the chain's size.
// Compare the medians of one run: the measurements should stay within 5 %
// of the chain. Wall time is on a machine of its own; the CPU column is the
// whole process's processor time, which others' load disturbs less.
#include <benchmark/benchmark.h>

#include "dsp/chain.h"
#include "dsp/loudness.h"
#include "runtime/workers.h"
#include "support/loudness_signals.h"

namespace kavrimot {
namespace {

constexpr int rate = 44100;

const channelSet& track() {
  static const channelSet x = test::musicTrack(60.0, rate, 2, 3);
  return x;
}

const channelSet& mastered() {
  static const channelSet x = master(track(), rate, [](int, stage) {});
  return x;
}

void BM_Chain(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(master(track(), rate, [](int, stage) {}));
}

void BM_ChainMeasured(benchmark::State& state) {
  for (auto _ : state) {
    loudnessPair figures;
    benchmark::DoNotOptimize(master(track(), rate, [](int, stage) {}, nullptr, 0, &figures));
    benchmark::DoNotOptimize(figures);
  }
}

void BM_SourceAndMasterLoudness(benchmark::State& state) {
  const channelSet& after = mastered();
  workerPool pool(stageWorkers());
  for (auto _ : state) {
    benchmark::DoNotOptimize(measureLoudness(track(), rate, &pool));
    benchmark::DoNotOptimize(measureLoudness(after, rate, &pool));
  }
}

BENCHMARK(BM_Chain)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ChainMeasured)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SourceAndMasterLoudness)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace kavrimot

BENCHMARK_MAIN();
