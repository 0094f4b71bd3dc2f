// A console reporter that keeps each run's time per iteration by name, so a benchmark's main
// can print ratios between runs once every run is done.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace wren::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints time(a) / time(b) when both ran.
  void ratio(const char* label, const std::string& a, const std::string& b) const {
    const auto ta = times_.find(a), tb = times_.find(b);
    if (ta == times_.end() || tb == times_.end() || tb->second <= 0) return;
    std::printf("  %-60s %8.2f\n", label, ta->second / tb->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace wren::bench
