// Cold start to the first painted frame, on the display the benchmark runs under (run it with
// xvfb-run): the program on a fresh data folder, and again on a folder of 10,000 notes (1,000 in
// a brief run) whose index and first screen an earlier start left, each round beside a bare GTK
// window with one label, each from exec to its "first frame" line (goal: within 1.5x), with the
// window's thread's processor time and the libraries mapped at that line. And resident memory after
// start: the program on a fresh data folder beside gnote on private folders and a private
// session bus, each read from /proc a fixed settling time after its window is on screen (goal:
// within 2x); the time of those runs is exec to the window's being found, coarse.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/store/note_store.hpp"
#include "notes/first_screen.hpp"
#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/child_status.hpp"
#include "support/interleaved.hpp"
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

// For the first frames, both sides without the toolkit's look for OpenGL, which the program
// skips by itself: on a display without a graphics card that look loads a software renderer
// taking longer than the whole start, and would measure it rather than the window.
ChildProcess::Options first_frame_options(const std::string& data, const std::string& runtime) {
  ChildProcess::Options options = program_options(data, runtime);
  options.env.emplace_back("GDK_GL", "disable");
  options.env.emplace_back("WREN_DEV_FIRST_FRAME_EXIT", "1");
  return options;
}

// What one start to its first frame took: the time from exec, and the window's thread's
// processor time and the libraries mapped when the frame was told.
struct FirstFrame {
  double ms = 0;
  double thread_cpu_ms = 0;
  double libraries = 0;
};

// The processor time of `pid`'s first thread, in ms (the clock's ticks).
double thread_cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  unsigned long long user = 0, system = 0;
  if (close == std::string::npos ||
      std::sscanf(line.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                  &user, &system) != 2)
    return 0;
  return 1000.0 * static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The shared libraries `pid` has mapped.
double libraries_mapped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(in, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.find(".so") != std::string::npos) files.insert(file);
  }
  return static_cast<double>(files.size());
}

// One start of `argv` to its "first frame" line, on `notes` (a fresh data folder when empty);
// nothing when it told none.
std::optional<FirstFrame> first_frame(const std::vector<std::string>& argv,
                                      const std::string& notes) {
  const std::string data = notes.empty() ? temp_folder() : notes, runtime = temp_folder();
  const ChildProcess::Options options = first_frame_options(data, runtime);
  ChildProcess child;
  std::string line;
  const auto start = Clock::now();
  std::optional<FirstFrame> out;
  if (child.start(argv, options) && child.read_line(line) && line == "first frame") {
    out = FirstFrame{std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                     thread_cpu_ms(child.pid()), libraries_mapped(child.pid())};
  }
  std::string rest, err;
  child.communicate("", rest, err);
  child.wait();
  std::error_code ec;
  if (notes.empty()) std::filesystem::remove_all(data, ec);
  std::filesystem::remove_all(runtime, ec);
  return out;
}

// Each side's first frames by case ("program, empty folder", "label window, empty folder"...),
// for the ratios of their medians at the end.
std::map<std::string, std::vector<FirstFrame>> frames;

// The program and the bare label window started in turn, round by round, so that the load of
// the moment falls on both alike. The iteration's time is the program's.
void side_by_side(benchmark::State& state, const std::string& folder_case,
                  const std::string& notes) {
  for (auto _ : state) {
    const std::optional<FirstFrame> ours = first_frame({WREN_PROGRAM}, notes);
    const std::optional<FirstFrame> label = first_frame({WREN_LABEL_PROBE}, notes);
    if (!ours || !label) return state.SkipWithError("no first frame");
    state.SetIterationTime(ours->ms / 1000);
    state.counters["thread_cpu_ms"] = ours->thread_cpu_ms;
    state.counters["libraries"] = ours->libraries;
    state.counters["label_ms"] = label->ms;
    frames["program, " + folder_case].push_back(*ours);
    frames["label window, " + folder_case].push_back(*label);
  }
}

void BM_FirstFrameBesideALabelWindow(benchmark::State& state) {
  side_by_side(state, "empty folder", "");
}
BENCHMARK(BM_FirstFrameBesideALabelWindow)->Apply(wren::bench::single_runs<10>);

void BM_FirstFrameOfManyNotesBesideALabelWindow(benchmark::State& state) {
  const wren::bench::Corpus& notes = wren::bench::corpus();
  // The index and the list's first screen as a start before this one left them.
  wren::core::NoteStore::Options options;
  options.data_folder = notes.data();
  auto store = wren::core::NoteStore::open(std::move(options));
  if (!store.ok() || !store.value()->reconcile().ok())
    return state.SkipWithError("the notes were not indexed");
  if (!wren::notes::keep_first_screen(notes.data(),
                                      wren::notes::first_screen_of(*store.value(), 0, false))
           .ok())
    return state.SkipWithError("the first screen was not kept");
  store.value().reset();
  side_by_side(state, "many notes", notes.data().string());
}
BENCHMARK(BM_FirstFrameOfManyNotesBesideALabelWindow)->Apply(wren::bench::single_runs<10>);

// The median of `key`'s first frames by `field`; 0 when it did not run.
double median_frame(const std::string& key, double FirstFrame::*field) {
  std::vector<double> values;
  if (auto it = frames.find(key); it != frames.end())
    for (const FirstFrame& f : it->second) values.push_back(f.*field);
  return wren::bench::median(std::move(values));
}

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
  return it == resident.end() ? 0 : wren::bench::median(it->second);
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter&) {
    for (const char* folder_case : {"empty folder", "many notes"}) {
      const std::string ours = std::string("program, ") + folder_case;
      const std::string label = std::string("label window, ") + folder_case;
      const double ours_ms = median_frame(ours, &FirstFrame::ms);
      const double label_ms = median_frame(label, &FirstFrame::ms);
      if (ours_ms <= 0 || label_ms <= 0) continue;
      char text[160];
      std::snprintf(text, sizeof text, "first frame, %s: program / bare GTK label window",
                    folder_case);
      wren::bench::print_ratio(text, ours_ms / label_ms, 1.5);
      std::printf("    %.0f / %.0f ms; window's thread %.0f / %.0f ms of processor time; "
                  "%.0f / %.0f libraries\n",
                  ours_ms, label_ms, median_frame(ours, &FirstFrame::thread_cpu_ms),
                  median_frame(label, &FirstFrame::thread_cpu_ms),
                  median_frame(ours, &FirstFrame::libraries),
                  median_frame(label, &FirstFrame::libraries));
    }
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
