// Cold start to the first painted frame, on the display the benchmark runs under (run it with
// xvfb-run): the program on a fresh data folder beside a bare GTK window with a drawing area,
// each from exec to its "first frame" line (goal: within 1.5x).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using wren::testing::ChildProcess;

std::string temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

void time_first_frame(benchmark::State& state, const std::vector<std::string>& argv) {
  for (auto _ : state) {
    const std::string data = temp_folder(), runtime = temp_folder();
    ChildProcess::Options options;
    options.env = {{"WREN_DEV_DATA_DIR", data},       {"XDG_RUNTIME_DIR", runtime},
                   {"WREN_DEV_SEPARATE_INSTANCE", "1"}, {"WREN_DEV_FIRST_FRAME_EXIT", "1"},
                   {"NO_AT_BRIDGE", "1"}};
    ChildProcess child;
    std::string line;
    const auto start = Clock::now();
    if (!child.start(argv, options) || !child.read_line(line) || line != "first frame") {
      return state.SkipWithError("no first frame");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    std::string out, err;
    child.communicate("", out, err);
    child.wait();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    std::filesystem::remove_all(runtime, ec);
  }
}

void BM_ProgramFirstFrame(benchmark::State& state) { time_first_frame(state, {WREN_PROGRAM}); }
BENCHMARK(BM_ProgramFirstFrame)->Apply(wren::bench::single_runs<10>);

void BM_BareWindowFirstFrame(benchmark::State& state) {
  time_first_frame(state, {WREN_DRAW_PROBE});
}
BENCHMARK(BM_BareWindowFirstFrame)->Apply(wren::bench::single_runs<10>);

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    const std::string tail = "/iterations:1/repeats:10/manual_time";
    r.ratio("program first frame / bare GTK window first frame", "BM_ProgramFirstFrame" + tail,
            "BM_BareWindowFirstFrame" + tail, 1.5);
  });
}
