// The test command runs every benchmark once to keep it working, with WREN_BENCH_BRIEF set;
// there a benchmark whose input takes seconds to make or to run at full size takes a smaller
// one through the same code. Figures are read from full-size runs only.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace wren::bench {

inline bool brief() {
  static const bool set = std::getenv("WREN_BENCH_BRIEF") != nullptr;
  return set;
}

// `full`, or `small` in a brief run.
template <typename T>
T full_or_brief(T full, T small) {
  return brief() ? small : full;
}

// For `->Apply`: at least `Seconds` of runs in a full run; a brief run keeps the command line's.
template <int Seconds>
void min_seconds(benchmark::internal::Benchmark* b) {
  if (!brief()) b->MinTime(Seconds);
}

// For `->Apply`: one iteration timed by hand, `N` times over with only the aggregates reported
// (once in a brief run), in milliseconds: for runs that each start a program.
template <int N>
void single_runs(benchmark::internal::Benchmark* b) {
  b->Iterations(1)
      ->Repetitions(full_or_brief(N, 1))
      ->ReportAggregatesOnly()
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

}  // namespace wren::bench
