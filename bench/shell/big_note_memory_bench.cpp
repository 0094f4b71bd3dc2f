// Resident memory of the program with one big note open, and again after typing in it and its
// save, beside a GtkTextView holding the same file and typed into the same way (run it with
// xvfb-run): 10 MB (goal 3x) and 1 MB (goal 2.5x); the 1 MB note alone in a brief run. Both
// are separate processes fed the same X events; each figure is read from /proc once the
// process's resident size has stopped changing. And the peak that opening a 60 MB plain text
// file (6 MB in a brief run) adds to the program, against the file's size (goal 4x).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/brief.hpp"
#include "support/child_process.hpp"
#include "support/child_status.hpp"
#include "support/largest_window.hpp"
#include "support/ratio_reporter.hpp"
#include "support/one_note_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using wren::testing::ChildProcess;

// Paragraphs, headings and list items with inline styles: text a plain text view shows too.
std::string note_text(std::size_t size) {
  std::mt19937 rng(5);
  const char* words[] = {"note", "plan", "review", "caf\xC3\xA9", "draft", "idea", "today",
                         "market", "garden", "letter", "window", "river"};
  std::string s = "# Big note\n\n";
  while (s.size() < size) {
    switch (rng() % 6) {
      case 0: s += "## Section " + std::to_string(s.size()) + "\n\n"; break;
      case 1: s += "- item " + std::string(words[rng() % 12]) + "\n- another item\n\n"; break;
      default: {
        for (int i = 0, n = 20 + static_cast<int>(rng() % 40); i < n; ++i) {
          const std::string w = words[rng() % 12];
          s += (rng() % 9 == 0) ? "**" + w + "**" : w;
          s += ' ';
        }
        s += "\n\n";
      }
    }
  }
  return s;
}

using wren::bench::status_kb;

long rss_kb(pid_t pid) { return status_kb(pid, "VmRSS:"); }

// The resident size once it changed by less than 1 MB over 2 s; -1 past the deadline.
long settled_rss_kb(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  long last = rss_kb(pid);
  int calm = 0;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(250ms);
    const long now = rss_kb(pid);
    if (now < 0) return -1;
    calm = std::labs(now - last) < 1024 ? calm + 1 : 0;
    last = now;
    if (calm >= 8) return now;
  }
  return -1;
}

// Clicks into the text (the note pane of the program, anywhere in the text view) and types.
bool type_into_child(Display* d, int characters) {
  if (!wren::bench::click_into_largest_window(d)) return false;
  std::this_thread::sleep_for(300ms);
  const KeyCode code = XKeysymToKeycode(d, XK_a);
  for (int i = 0; i < characters; ++i) {
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct Figures {
  long open_kb = -1, typed_kb = -1;
};
std::map<std::string, Figures> figures;

const std::string kId = "6A1E0C4B-2F3D-4E5A-9B8C-7D6E5F4A3B2C";

void measure(benchmark::State& state, const std::string& key, std::size_t size, bool program) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return state.SkipWithError("no display");
  const fs::path root = wren::testing::make_one_note_folder(kId, note_text(size));
  for (auto _ : state) {
    ChildProcess::Options options;
    options.env = {{"WREN_DEV_DATA_DIR", (root / "data").string()},
                   {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                   {"WREN_DEV_SEPARATE_INSTANCE", "1"},
                   {"NO_AT_BRIDGE", "1"}};
    ChildProcess child;
    std::vector<std::string> argv = {program ? WREN_PROGRAM : WREN_TEXT_VIEW_PROBE};
    if (!program) argv.push_back((root / "note.md").string());
    const auto start = Clock::now();
    if (!child.start(argv, options)) {
      state.SkipWithError("cannot start");
      break;
    }
    if (!program) {
      std::string line;
      if (!child.read_line(line, 60s) || line != "ready") state.SkipWithError("no probe window");
    }
    Figures f;
    f.open_kb = settled_rss_kb(child.pid(), 90s);
    if (f.open_kb > 0 && type_into_child(d, 20))
      f.typed_kb = settled_rss_kb(child.pid(), 90s);  // the save comes a second after typing
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    wren::bench::end_child(child);
    if (f.open_kb < 0 || f.typed_kb < 0) state.SkipWithError("the resident size did not settle");
    // The typing reached the note only when its save made note.md longer.
    std::error_code ec;
    if (program && fs::file_size(root / "data" / "notes" / kId / "note.md", ec) <=
                       fs::file_size(root / "note.md", ec))
      state.SkipWithError("the typing did not reach the note");
    state.counters["open_MB"] = f.open_kb / 1024.0;
    state.counters["typed_MB"] = f.typed_kb / 1024.0;
    figures[key] = f;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  XCloseDisplay(d);
}

// The program started on an empty data folder, with `file` to open when one is named: its
// settled resident size and its peak, in kB (-1 for what did not settle).
std::pair<long, long> start_and_settle(const fs::path& root, const fs::path& file) {
  ChildProcess::Options options;
  options.env = {{"WREN_DEV_DATA_DIR", (root / "data").string()},
                 {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                 {"WREN_DEV_SEPARATE_INSTANCE", "1"},
                 {"NO_AT_BRIDGE", "1"}};
  std::vector<std::string> argv = {WREN_PROGRAM};
  if (!file.empty()) argv.push_back(file.string());
  ChildProcess child;
  if (!child.start(argv, options)) return {-1, -1};
  const long settled = settled_rss_kb(child.pid(), 180s);
  const long peak = status_kb(child.pid(), "VmHWM:");
  wren::bench::end_child(child);
  std::error_code ec;
  fs::remove_all(root / "data", ec);
  return {settled, settled > 0 ? peak : -1};
}

// The peak the opening of a big plain text file adds to the program: its peak with the file
// less its settled size without it, against the file's size (goal 4x).
double text_peak_ratio = 0;
void BM_ProgramOpensBigText(benchmark::State& state) {
  const std::size_t size = wren::bench::full_or_brief<std::size_t>(60'000'000, 6'000'000);
  const fs::path root = wren::testing::make_bench_folder();
  fs::create_directories(root / "runtime");
  {
    std::mt19937 rng(3);
    const char* words[] = {"alpha", "river", "stone", "light", "winter", "garden", "market"};
    std::ofstream out(root / "big.txt", std::ios::binary);
    for (std::size_t written = 0; written < size;) {
      std::string line;
      if (rng() % 10 != 0)
        while (line.size() < 80) line += std::string(words[rng() % 7]) + ' ';
      line += '\n';
      out << line;
      written += line.size();
    }
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    const long without = start_and_settle(root, {}).first;
    const auto [with, peak] = start_and_settle(root, root / "big.txt");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (without < 0 || peak < 0) {
      state.SkipWithError("the resident size did not settle");
      break;
    }
    state.counters["peak_MB"] = peak / 1024.0;
    state.counters["settled_MB"] = with / 1024.0;
    text_peak_ratio = (peak - without) * 1024.0 / static_cast<double>(fs::file_size(root / "big.txt"));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

const std::size_t kBig = 10'000'000, kSmall = 1'000'000;

void BM_Program10MB(benchmark::State& s) { measure(s, "program10", kBig, true); }
void BM_TextView10MB(benchmark::State& s) { measure(s, "view10", kBig, false); }
void BM_Program1MB(benchmark::State& s) { measure(s, "program1", kSmall, true); }
void BM_TextView1MB(benchmark::State& s) { measure(s, "view1", kSmall, false); }

void once(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

void print(const char* label, const std::string& ours, const std::string& theirs, double goal) {
  auto a = figures.find(ours), b = figures.find(theirs);
  if (a == figures.end() || b == figures.end()) return;
  for (auto [what, x, y] : {std::tuple{"open", a->second.open_kb, b->second.open_kb},
                            std::tuple{"after typing", a->second.typed_kb, b->second.typed_kb}}) {
    if (x <= 0 || y <= 0) continue;
    const double r = double(x) / double(y);
    std::printf("  %s, %-12s %7.1f MB / %7.1f MB = %5.2f%s\n", label, what, x / 1024.0,
                y / 1024.0, r, r <= goal ? "  (within goal)" : "  (over goal)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!wren::bench::brief()) {
    benchmark::RegisterBenchmark("BM_Program10MB", BM_Program10MB)->Apply(once);
    benchmark::RegisterBenchmark("BM_TextView10MB", BM_TextView10MB)->Apply(once);
  }
  benchmark::RegisterBenchmark("BM_Program1MB", BM_Program1MB)->Apply(once);
  benchmark::RegisterBenchmark("BM_TextView1MB", BM_TextView1MB)->Apply(once);
  benchmark::RegisterBenchmark("BM_ProgramOpensBigText", BM_ProgramOpensBigText)->Apply(once);
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter&) {
    std::printf("Resident memory, program / GtkTextView:\n");
    print("10 MB note", "program10", "view10", 3.0);
    print("1 MB note", "program1", "view1", 2.5);
    if (text_peak_ratio > 0)
      std::printf("Peak memory opening a big plain text file, added / file size: %.2f%s\n",
                  text_peak_ratio, text_peak_ratio <= 4 ? "  (within goal)" : "  (over goal)");
  });
}
