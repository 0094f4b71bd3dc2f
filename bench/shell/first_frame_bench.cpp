// Cold start to the first painted frame, on the display the benchmark runs under (run it with
// xvfb-run): the program on a fresh data folder, and again on a folder of 10,000 notes (1,000 in
// a brief run) whose index an earlier start built, beside a bare GTK window with a drawing area,
// each from exec to its "first frame" line (goal: within 1.5x).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/store/note_store.hpp"
#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/note_corpus.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using wren::testing::ChildProcess;

std::string temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// `notes`: the data folder to start on; a fresh one for each start when empty.
void time_first_frame(benchmark::State& state, const std::vector<std::string>& argv,
                      const std::string& notes = {}) {
  for (auto _ : state) {
    const std::string data = notes.empty() ? temp_folder() : notes, runtime = temp_folder();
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
    if (notes.empty()) std::filesystem::remove_all(data, ec);
    std::filesystem::remove_all(runtime, ec);
  }
}

void BM_ProgramFirstFrame(benchmark::State& state) { time_first_frame(state, {WREN_PROGRAM}); }
BENCHMARK(BM_ProgramFirstFrame)->Apply(wren::bench::single_runs<10>);

void BM_ProgramFirstFrameManyNotes(benchmark::State& state) {
  const wren::bench::Corpus& notes = wren::bench::corpus();
  // The index as a start before this one left it.
  wren::core::NoteStore::Options options;
  options.data_folder = notes.data();
  auto store = wren::core::NoteStore::open(std::move(options));
  if (!store.ok() || !store.value()->reconcile().ok())
    return state.SkipWithError("the notes were not indexed");
  store.value().reset();
  time_first_frame(state, {WREN_PROGRAM}, notes.data().string());
}
BENCHMARK(BM_ProgramFirstFrameManyNotes)->Apply(wren::bench::single_runs<10>);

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
    r.ratio("program first frame, many notes / bare GTK window first frame",
            "BM_ProgramFirstFrameManyNotes" + tail, "BM_BareWindowFirstFrame" + tail, 1.5);
  });
}
