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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/store/note_json.hpp"
#include "core/store/note_record.hpp"
#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/child_status.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using wren::testing::ChildProcess;

// Wake-ups and processor nanoseconds summed over a process's threads.
struct Cost {
  long wakes = 0;
  long long cpu_ns = 0;
  bool read = false;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Cost cost_of(pid_t pid) {
  Cost cost;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return cost;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const fs::path task = fs::path(tasks) / entry->d_name;
    const std::string status = read_text(task / "status");
    const std::string key = "\nvoluntary_ctxt_switches:";
    if (const std::size_t at = status.find(key); at != std::string::npos)
      cost.wakes += std::stol(status.substr(at + key.size()));
    // schedstat: nanoseconds on a processor first; finer than the ticks of stat.
    cost.cpu_ns += std::atoll(read_text(task / "schedstat").c_str());
    cost.read = true;
  }
  ::closedir(dir);
  return cost;
}

// Once the processor time has not grown for 1.5 s running; false past `limit`.
bool settled(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  long long last = cost_of(pid).cpu_ns;
  auto calm_since = Clock::now();
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    const Cost now = cost_of(pid);
    if (!now.read) return false;
    if (now.cpu_ns - last > 1'000'000) calm_since = Clock::now();  // more than 1 ms
    last = now.cpu_ns;
    if (Clock::now() - calm_since >= 1500ms) return true;
  }
  return false;
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Clicks into the largest mapped window (there is no window manager under xvfb-run), where the
// program shows its note and the probe its text, and gives it the keyboard focus.
bool click_into_child(Display* d) {
  XSync(d, False);
  const auto previous = XSetErrorHandler(ignore_x_error);
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned n = 0;
  long best = 0;
  int x = 0, y = 0, w = 0, h = 0;
  if (XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
      if (long(a.width) * a.height > best) {
        best = long(a.width) * a.height;
        x = a.x, y = a.y, w = a.width, h = a.height;
      }
    }
    if (children) XFree(children);
  }
  if (best > 0) {
    XTestFakeMotionEvent(d, -1, x + w * 3 / 4, y + h / 3, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    Window child;
    int rx, ry, wx, wy;
    unsigned mask;
    if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) && child)
      XSetInputFocus(d, child, RevertToParent, CurrentTime);
  }
  XSync(d, False);
  XSetErrorHandler(previous);
  return best > 0;
}

// Whether a window of `pid` is on screen within `limit` (the program says nothing when it has
// drawn; the probe does, but both are seen the same way).
bool window_shown(pid_t pid, std::chrono::seconds limit) {
  ChildProcess search;
  std::string id;
  return search.start({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--pid",
                       std::to_string(pid)}) &&
         search.read_line(id, limit);
}

const std::string kId = "3C1F7A52-8E4D-4B6A-9F20-6D5E4C3B2A19";
const std::string kText =
    "# Shopping\n\nBread, **milk** and eggs for the week.\n\n- apples\n- coffee\n\nCall the "
    "garden centre about the hedge.\n";

fs::path temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "wren-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// A data folder with the one note, and the same text as a plain file.
fs::path make_data() {
  const fs::path root = temp_folder();
  wren::core::NoteMeta meta;
  meta.id = kId;
  meta.created = meta.modified = meta.date = 1'700'000'000'000;
  const fs::path folder = root / "data" / "notes" / meta.id;
  fs::create_directories(folder);
  std::ofstream(folder / "note.md", std::ios::binary) << kText;
  std::ofstream(folder / "note.json", std::ios::binary) << wren::core::write_note_json(meta);
  std::ofstream(root / "note.md", std::ios::binary) << kText;
  fs::create_directories(root / "runtime");
  fs::permissions(root / "runtime", fs::perms::owner_all);
  return root;
}

// Each case's watches, for the ratios at the end.
std::map<std::string, std::vector<Cost>> watched;

void watch_idle(benchmark::State& state, const std::string& key, bool program) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return state.SkipWithError("no display");
  const auto window = wren::bench::full_or_brief(10s, 2s);
  for (auto _ : state) {
    const fs::path root = make_data();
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
    if (!window_shown(child.pid(), 60s))
      failed = "no window on screen";
    else if (!settled(child.pid(), 60s) || !click_into_child(d) || !settled(child.pid(), 60s))
      failed = "the processor time did not settle";
    Cost before = cost_of(child.pid()), after;
    if (!failed) {
      std::this_thread::sleep_for(window);
      after = cost_of(child.pid());
      if (!before.read || !after.read) failed = "the process went away";
    }
    wren::bench::end_child(child);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (failed) {
      state.SkipWithError(failed);
      break;
    }
    const Cost spent{after.wakes - before.wakes, after.cpu_ns - before.cpu_ns, true};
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
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
