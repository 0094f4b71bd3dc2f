// What a window left alone costs (run it with xvfb-run): the program with one note open and the
// text clicked into, beside a bare GtkTextView holding the same text and clicked into the same
// way. Each is left until its processor time stops growing (a caret stops blinking after a
// while in both), then watched for 10 s (2 s in a brief run): the wake-ups of all its threads
// (voluntary context switches) and the processor time they took. Goal: no more than the text
// view (1x). The iteration time is the watch itself; the figures are counters.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/child_status.hpp"
#include "support/interleaved.hpp"
#include "support/one_note_folder.hpp"
#include "support/largest_window.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using wren::testing::ChildProcess;

// Wake-ups and processor nanoseconds, of one thread or summed over a process's threads.
struct Cost {
  long wakes = 0;
  long long cpu_ns = 0;
  bool read = false;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each thread's own figures, by thread id.
std::map<std::string, Cost> costs_of(pid_t pid) {
  std::map<std::string, Cost> threads;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return threads;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const fs::path task = fs::path(tasks) / entry->d_name;
    const std::string status = read_text(task / "status");
    const std::string key = "\nvoluntary_ctxt_switches:";
    const std::size_t at = status.find(key);
    if (at == std::string::npos) continue;  // gone meanwhile
    Cost& cost = threads[entry->d_name];
    cost.wakes = std::stol(status.substr(at + key.size()));
    // schedstat: nanoseconds on a processor first; finer than the ticks of stat.
    cost.cpu_ns = std::atoll(read_text(task / "schedstat").c_str());
    cost.read = true;
  }
  ::closedir(dir);
  return threads;
}

// What the threads did between two readings: a thread that came counts whole, one that ended
// counts one wake-up (its last figures are gone with it).
Cost spent_between(const std::map<std::string, Cost>& before,
                   const std::map<std::string, Cost>& after) {
  Cost spent;
  spent.read = !before.empty() && !after.empty();
  for (const auto& [tid, now] : after) {
    const auto then = before.find(tid);
    spent.wakes += now.wakes - (then == before.end() ? 0 : then->second.wakes);
    spent.cpu_ns += now.cpu_ns - (then == before.end() ? 0 : then->second.cpu_ns);
  }
  for (const auto& [tid, then] : before)
    if (!after.count(tid)) ++spent.wakes;
  return spent;
}

// Once the processor time has not grown for 1.5 s running; false past `limit`.
bool settled(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  auto last = costs_of(pid);
  auto calm_since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    auto now = costs_of(pid);
    const Cost spent = spent_between(last, now);
    if (!spent.read) return false;
    // More than 1 ms, or a thread that came or went: not settled yet.
    if (spent.cpu_ns > 1'000'000 || now.size() != last.size()) calm_since = Clock::now();
    last = std::move(now);
    if (Clock::now() - calm_since >= 1500ms) return true;
  }
  return false;
}

const std::string kId = "3C1F7A52-8E4D-4B6A-9F20-6D5E4C3B2A19";
const std::string kText =
    "# Shopping\n\nBread, **milk** and eggs for the week.\n\n- apples\n- coffee\n\nCall the "
    "garden centre about the hedge.\n";

// Each case's watches, for the ratios at the end.
std::map<std::string, std::vector<Cost>> watched;

void watch_idle(benchmark::State& state, const std::string& key, bool program) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return state.SkipWithError("no display");
  const auto window = wren::bench::full_or_brief(10s, 2s);
  for (auto _ : state) {
    const fs::path root = wren::testing::make_one_note_folder(kId, kText);
    ChildProcess::Options options;
    options.env = {{"WREN_DEV_DATA_DIR", (root / "data").string()},
                   {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                   {"WREN_DEV_SEPARATE_INSTANCE", "1"},
                   {"NO_AT_BRIDGE", "1"}};
    std::vector<std::string> argv = {program ? WREN_PROGRAM : WREN_TEXT_VIEW_PROBE};
    if (!program) argv.push_back((root / "note.md").string());
    ChildProcess child;
    if (!child.start(argv, options)) {
      state.SkipWithError("cannot start");
      break;
    }
    const char* failed = nullptr;
    if (!wren::bench::window_shown(child.pid(), 60s))
      failed = "no window on screen";
    else if (!settled(child.pid(), 60s) || !wren::bench::click_into_largest_window(d) || !settled(child.pid(), 60s))
      failed = "the processor time did not settle";
    const auto before = costs_of(child.pid());
    Cost spent;
    if (!failed) {
      std::this_thread::sleep_for(window);
      spent = spent_between(before, costs_of(child.pid()));
      if (!spent.read) failed = "the process went away";
    }
    wren::bench::end_child(child);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (failed) {
      state.SkipWithError(failed);
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(window).count());
    state.counters["wakes"] = static_cast<double>(spent.wakes);
    state.counters["cpu_ms"] = static_cast<double>(spent.cpu_ns) / 1e6;
    watched[key].push_back(spent);
  }
  XCloseDisplay(d);
}

void BM_ProgramIdle(benchmark::State& state) { watch_idle(state, "program", true); }
BENCHMARK(BM_ProgramIdle)->Apply(wren::bench::single_runs<3>);

void BM_TextViewIdle(benchmark::State& state) { watch_idle(state, "text view", false); }
BENCHMARK(BM_TextViewIdle)->Apply(wren::bench::single_runs<3>);

// The median of a case's watches, of `field`; -1 when it did not run.
template <class Field>
double median_of(const std::string& key, Field field) {
  auto it = watched.find(key);
  if (it == watched.end() || it->second.empty()) return -1;
  std::vector<double> v;
  for (const Cost& c : it->second) v.push_back(field(c));
  return wren::bench::median(std::move(v));
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter&) {
    const auto wakes = [](const Cost& c) { return static_cast<double>(c.wakes); };
    const auto cpu_ms = [](const Cost& c) { return static_cast<double>(c.cpu_ns) / 1e6; };
    const double ours_w = median_of("program", wakes), ref_w = median_of("text view", wakes);
    const double ours_c = median_of("program", cpu_ms), ref_c = median_of("text view", cpu_ms);
    if (ours_w < 0 || ref_w < 0) return;
    std::printf("  idle wake-ups: program %.0f, GtkTextView %.0f; processor time: program %.2f ms, "
                "GtkTextView %.2f ms\n",
                ours_w, ref_w, ours_c, ref_c);
    // One wake-up and 1 ms added to both: a window that never wakes gives 1, not a division by 0.
    wren::bench::print_ratio("idle wake-ups, program / bare GtkTextView (+1 each)",
                             (ours_w + 1) / (ref_w + 1), 1.0);
    wren::bench::print_ratio("idle processor time, program / bare GtkTextView (+1 ms each)",
                             (ours_c + 1) / (ref_c + 1), 1.0);
  });
}
