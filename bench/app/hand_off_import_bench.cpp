// How long the window goes unanswered while files come in: 10,000 small Markdown files handed
// in at once (the question answered Import at once) until the list shows every one, and one
// 50 MB file (web page, Markdown) opened until the list shows its note and the window shows it.
// A ping each millisecond on the main loop, at the priority of the desktop's events, stands for
// the window's answers; "worst_ms" is the longest gap between two answered pings, beside the
// whole time; for the hand-off also the time until the list first grew ("first_ms") and how
// many times it grew on the way ("list_steps": it shows the files as they land), for the
// big file the worst gap until the list showed its note ("listed_worst_ms"), before the editor
// takes it over, and the worst from then until the window shows it ("shown_worst_ms"). The core
// runs on a stand-in shell without a display; a brief run hands in 300 files and opens 2 MB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "support/brief.hpp"
#include "support/fake_shell.hpp"
#include "support/light_desktop.hpp"
#include "support/main_loop_pings.hpp"
#include "support/notes_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wren;
using Clock = std::chrono::steady_clock;

// The core with its main window on the stand-in shell, its notes open and listed.
struct World {
  testing::FakeShellOps shell;
  std::string data = bench::light_desktop_on_private_data();
  std::string files = bench::temp_folder();
  World() {
    shell.next_window = 0;
    app_init(&shell);
    bench::pump_until([] { return notes::status() != notes::status_opening; });
    app_window_created(1, "");
    bench::pump_until([] { return window_view(1)->notes_ready(); });
  }
  MainView& view() { return *window_view(1); }
  std::size_t listed() { return view().list.items().size(); }
};

World& world() {
  static World* w = new World();
  return *w;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_HandOffFiles(benchmark::State& state) {
  World& w = world();
  const std::size_t count = bench::full_or_brief<std::size_t>(10'000, 300);
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path folder = fs::path(w.files) / std::to_string(w.listed());
    fs::create_directories(folder);
    std::vector<std::u16string> paths;
    for (std::size_t i = 0; i < count; ++i) {
      const fs::path file = folder / ("file " + std::to_string(i) + ".md");
      std::ofstream(file, std::ios::binary)
          << "# File " << i << "\n\nA few words of a small file, and a [link](https://e.example).\n";
      paths.push_back(to_utf16(file.string()));
    }
    const std::size_t before = w.listed();
    w.shell.confirm_done.clear();
    state.ResumeTiming();
    bench::MainLoopPings pings;
    const Clock::time_point start = Clock::now();
    open_arguments(paths);
    if (w.shell.confirm_done.size() != 1) std::abort();
    w.shell.confirm_done.back()(true);
    double first_ms = -1;
    std::size_t shown = before, steps = 0;
    bench::pump_until([&] {
      if (first_ms < 0 && w.listed() > before) first_ms = ms_since(start);
      if (w.listed() != shown) shown = w.listed(), ++steps;
      return w.listed() >= before + count;
    });
    state.SetIterationTime(ms_since(start) / 1000);
    state.counters["worst_ms"] = pings.worst_ms();
    state.counters["first_ms"] = first_ms;
    state.counters["list_steps"] = static_cast<double>(steps);
    state.counters["files"] = static_cast<double>(count);
  }
}

std::string html_of(std::size_t bytes) {
  const std::string words = "The quick brown fox jumps over the lazy dog by the old mill. ";
  std::string html = "<html><body>\n";
  for (int i = 0; html.size() < bytes; ++i)
    html += "<p>Paragraph " + std::to_string(i) + ": <b>" + words + "</b><a href=\"https://" +
            "example.org/" + std::to_string(i) + "\">" + words + "</a></p>\n";
  return html + "</body></html>\n";
}

std::string markdown_of(std::size_t bytes) {
  const std::string words = "The quick brown fox jumps over the *lazy* dog by the old mill.";
  std::string text;
  for (int i = 0; text.size() < bytes; ++i)
    text += (i % 20 == 0 ? "## Part " + std::to_string(i) + "\n\n" : std::string()) + "Line " +
            std::to_string(i) + " " + words + "\n\n";
  return text;
}

void BM_OpenBigFile(benchmark::State& state, const char* extension) {
  World& w = world();
  const std::size_t bytes = bench::full_or_brief<std::size_t>(50'000'000, 2'000'000);
  const fs::path file = fs::path(w.files) / (std::string("big") + extension);
  std::ofstream(file, std::ios::binary)
      << (std::string(extension) == ".html" ? html_of(bytes) : markdown_of(bytes));
  for (auto _ : state) {
    const std::size_t before = w.listed();
    bench::MainLoopPings pings;
    const Clock::time_point start = Clock::now();
    open_file(1, to_utf16(file.string()), false);
    // Listed, selected and shown with its text in the window.
    double listed_worst_ms = -1;
    std::optional<bench::MainLoopPings> shown_pings;
    bench::pump_until([&] {
      if (listed_worst_ms < 0 && w.listed() > before) {
        listed_worst_ms = pings.worst_ms();
        shown_pings.emplace();
      }
      const MainView::EditorSlot* slot = w.view().shown_slot();
      const std::vector<std::string> selected = w.view().list.selected_ids();
      return w.listed() > before && selected.size() == 1 && slot &&
             slot->note_id == selected.front() && slot->editor &&
             slot->editor->text_length() > 1000;
    });
    state.SetIterationTime(ms_since(start) / 1000);
    state.counters["worst_ms"] = pings.worst_ms();
    // Up to the list showing the note: reading, converting and storing the file.
    state.counters["listed_worst_ms"] = listed_worst_ms;
    // From then on until the window shows it: the editor taking the note over.
    state.counters["shown_worst_ms"] = shown_pings ? shown_pings->worst_ms() : -1;
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  }
  fs::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_HandOffFiles", BM_HandOffFiles)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_OpenBigFile/html_50MB", BM_OpenBigFile, ".html")
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_OpenBigFile/markdown_50MB", BM_OpenBigFile, ".md")
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
