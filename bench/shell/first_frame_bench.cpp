// Cold start to the first painted frame, on the display the benchmark runs under (run it with
// xvfb-run): the program on a fresh data folder, and again on a folder of 10,000 notes (1,000 in
// a brief run) whose index an earlier start built, beside a bare GTK window with a drawing area,
// each from exec to its "first frame" line (goal: within 1.5x). And resident memory after start:
// the program on a fresh data folder beside gnote on private folders and a private session bus,
// each read from /proc a fixed settling time after its window is on screen (goal: within 2x);
// the time of those runs is exec to the window's being found, coarse.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/store/note_store.hpp"
#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/child_status.hpp"
#include "support/note_corpus.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using wren::testing::ChildProcess;

std::string temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// The program (or the bare window, which ignores these) on its own data and runtime folders,
// apart from any running copy.
ChildProcess::Options program_options(const std::string& data, const std::string& runtime) {
  ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", data},
                 {"XDG_RUNTIME_DIR", runtime},
                 {"WREN_DEV_SEPARATE_INSTANCE", "1"},
                 {"NO_AT_BRIDGE", "1"}};
  return options;
}

// `notes`: the data folder to start on; a fresh one for each start when empty.
void time_first_frame(benchmark::State& state, const std::vector<std::string>& argv,
                      const std::string& notes = {}) {
  for (auto _ : state) {
    const std::string data = notes.empty() ? temp_folder() : notes, runtime = temp_folder();
    ChildProcess::Options options = program_options(data, runtime);
    options.env.emplace_back("WREN_DEV_FIRST_FRAME_EXIT", "1");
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

// The same for both: long enough for the first frames and what a start does right after them.
constexpr auto kSettle = 1500ms;
constexpr const char* kGnote = "/usr/bin/gnote";

// Each case's resident sizes in MB, one a run, for the ratio at the end.
std::map<std::string, std::vector<double>> resident;

// One run of `argv`: its resident size kSettle after its window shows, kept under `key`; the
// child ends with SIGTERM (SIGKILL past 10 s) either way.
void resident_after_start(benchmark::State& state, const std::string& key,
                          const std::vector<std::string>& argv,
                          const ChildProcess::Options& options) {
  ChildProcess child;
  const auto start = Clock::now();
  if (!child.start(argv, options)) return state.SkipWithError("cannot start");
  const bool shown = wren::bench::window_shown(child.pid(), 30s);
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  if (shown) std::this_thread::sleep_for(kSettle);
  const double mb = shown ? wren::bench::status_kb(child.pid(), "VmRSS:") / 1024.0 : 0;
  wren::bench::end_child(child);
  if (mb <= 0) return state.SkipWithError(shown ? "no resident size" : "no window on screen");
  state.counters["rss_mb"] = mb;
  resident[key].push_back(mb);
}

void BM_ProgramResidentAfterStart(benchmark::State& state) {
  for (auto _ : state) {
    const std::string data = temp_folder(), runtime = temp_folder();
    resident_after_start(state, "program", {WREN_PROGRAM}, program_options(data, runtime));
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
    std::filesystem::remove_all(runtime, ec);
  }
}
BENCHMARK(BM_ProgramResidentAfterStart)->Apply(wren::bench::single_runs<3>);

// gnote as a first start: its own home and XDG folders, and its own session bus, since as a
// GApplication it would otherwise hand off to a running copy.
void BM_GnoteResidentAfterStart(benchmark::State& state) {
  if (::access(kGnote, X_OK) != 0)
    return state.SkipWithError("no /usr/bin/gnote: scripts/deps.sh installs the gnote package");
  for (auto _ : state) {
    const std::filesystem::path root = temp_folder();
    ChildProcess bus;
    std::string address;
    std::error_code ec;
    if (root.empty() ||
        !bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}) ||
        !bus.read_line(address)) {
      std::filesystem::remove_all(root, ec);
      state.SkipWithError("no private session bus");
      break;
    }
    ChildProcess::Options options;
    // Settings in memory: the user's stay untouched and no settings service starts on the bus.
    options.env = {{"XDG_RUNTIME_DIR", root.string()},
                   {"DBUS_SESSION_BUS_ADDRESS", address},
                   {"GSETTINGS_BACKEND", "memory"},
                   {"NO_AT_BRIDGE", "1"}};
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const std::filesystem::path folder = root / name;
      std::filesystem::create_directory(folder, ec);
      options.env.emplace_back(name, folder.string());
    }
    resident_after_start(state, "gnote", {kGnote}, options);
    ::kill(bus.pid(), SIGTERM);
    bus.wait();
    std::filesystem::remove_all(root, ec);
  }
}
BENCHMARK(BM_GnoteResidentAfterStart)->Apply(wren::bench::single_runs<3>);

// The median of `key`'s resident sizes in MB; 0 when it did not run.
double median_mb(const std::string& key) {
  auto it = resident.find(key);
  if (it == resident.end() || it->second.empty()) return 0;
  std::vector<double> v = it->second;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    const std::string tail = "/iterations:1/repeats:10/manual_time";
    r.ratio("program first frame / bare GTK window first frame", "BM_ProgramFirstFrame" + tail,
            "BM_BareWindowFirstFrame" + tail, 1.5);
    r.ratio("program first frame, many notes / bare GTK window first frame",
            "BM_ProgramFirstFrameManyNotes" + tail, "BM_BareWindowFirstFrame" + tail, 1.5);
    const double ours = median_mb("program"), gnote = median_mb("gnote");
    if (ours <= 0 || gnote <= 0) return;
    const double ratio = ours / gnote;
    char label[96];
    std::snprintf(label, sizeof label,
                  "resident memory after start: program / gnote (%.1f / %.1f MB)", ours, gnote);
    std::printf("\nRatios (memory / memory):\n  %-60s %8.2f%s\n", label, ratio,
                ratio <= 2 ? "  (within goal)" : "  (over goal)");
  });
}
