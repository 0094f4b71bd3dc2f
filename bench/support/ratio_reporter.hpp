// A console reporter that keeps each run's time per iteration by name, so a benchmark's main
// can print ratios between runs once every run is done. Names are matched without the counts a
// full run fixes (iterations, repeats, min_time), which a brief run leaves out or sets to one.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/heap.hpp"

namespace wren::bench {

// `name` without its "/iterations:N", "/repeats:N" and "/min_time:T" parts.
inline std::string without_counts(const std::string& name) {
  std::string kept;
  std::size_t from = 0;
  while (from < name.size()) {
    std::size_t to = name.find('/', from + 1);
    if (to == std::string::npos) to = name.size();
    const std::string part = name.substr(from, to - from);
    if (part.rfind("/iterations:", 0) != 0 && part.rfind("/repeats:", 0) != 0 &&
        part.rfind("/min_time:", 0) != 0)
      kept += part;
    from = to;
  }
  return kept;
}

// One line of a benchmark's ratios, and whether it meets `goal` when one is given.
inline void print_ratio(const char* label, double r, double goal = 0) {
  std::printf("  %-60s %8.*f%s\n", label, r < 0.1 ? 4 : 2, r,
              goal > 0 ? (r <= goal ? "  (within goal)" : "  (over goal)") : "");
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = without_counts(r.run_name.str());
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians_[name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration)
        times_[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The median when repetitions gave one, else the last run; 0 when it did not run.
  double time(const std::string& full_name) const {
    const std::string name = without_counts(full_name);
    if (auto m = medians_.find(name); m != medians_.end()) return m->second;
    auto it = times_.find(name);
    return it == times_.end() ? 0.0 : it->second;
  }

  // Prints time(a) / time(b) when both ran, and whether it meets `goal` when one is given.
  void ratio(const char* label, const std::string& a, const std::string& b,
             double goal = 0) const {
    const double ta = time(a), tb = time(b);
    if (ta <= 0 || tb <= 0) return;
    print_ratio(label, ta / tb, goal);
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

// Every benchmark runs under the allocator settings the program itself sets at start-up, so
// its figures are the program's; WREN_BENCH_SYSTEM_MALLOC keeps glibc's defaults, to report
// both.
inline void warm_heap() {
  if (std::getenv("WREN_BENCH_SYSTEM_MALLOC")) return;
  wren::core::set_heap_thresholds();
}

// A benchmark's main: runs what the command line selects, then `print(reporter)`.
template <class Print>
int run_with_ratios(int argc, char** argv, Print print) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (time / time):\n");
  print(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace wren::bench
