// How long the window goes unanswered while a big paste lands: 50 MB of HTML, 50 MB of plain
// text and 20 MB of HTML put on the desktop's clipboard by another program (xclip), pasted into
// an empty note through the paste order. A ping each millisecond on the main loop, at the
// priority of the desktop's events, stands for the window's answers; the figure is the longest
// gap between two answered pings from the paste command to the last slice in ("worst_ms"),
// with the whole paste's time beside it. Needs a display; a brief run pastes 2 MB.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "anim/animator.hpp"
#include "editor/clipboard.hpp"
#include "editor/clipboard_html.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "mainview/edit_commands.hpp"
#include "mainview/main_view.hpp"
#include "support/brief.hpp"
#include "support/main_loop_pings.hpp"
#include "support/notes_world.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;
using Clock = std::chrono::steady_clock;

std::string html_of(std::size_t bytes) {
  const std::string words = "The quick brown fox jumps over the lazy dog by the old mill. ";
  std::string html;
  html.reserve(bytes + 256);
  for (int i = 0; html.size() < bytes; ++i)
    html += "<p>Paragraph " + std::to_string(i) + ": <b>" + words + "</b><a href=\"https://" +
            "example.org/" + std::to_string(i) + "\">" + words + "</a></p>\n";
  return html;
}

std::string text_of(std::size_t bytes) {
  const std::string words = "The quick brown fox jumps over the lazy dog by the old mill.";
  std::string text;
  text.reserve(bytes + 128);
  for (int i = 0; text.size() < bytes; ++i) text += "Line " + std::to_string(i) + " " + words + "\n";
  return text;
}

struct World {
  bench::NotesWorld notes;
  std::unique_ptr<MainView> view;
  World() {
    notes.save({bench::note_package("paste", "\n")});
    view = std::make_unique<MainView>(1);
    view->set_size(1280, 800, 1);
    view->notes_selected({"paste"});
    bench::pump_until([&] { return view->shown_slot() != nullptr; });
    view->set_focus(MainView::focus_editor);
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

// xclip takes the clipboard with `bytes` under `target`. We own it first, so that the targets
// waited for are xclip's, not the last owner's.
void offer(const std::string& bytes, const char* target) {
  static const GtkTargetEntry placeholder = {const_cast<gchar*>("x-wren-bench-placeholder"), 0, 0};
  if (!gtk_clipboard_set_with_data(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &placeholder, 1,
          [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {}, nullptr, nullptr))
    std::abort();
  bench::pump_until([] { return clipboard_offers("x-wren-bench-placeholder"); });
  const std::string file = (std::filesystem::temp_directory_path() / "wren-big-paste").string();
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string command =
      std::string("xclip -selection clipboard -t ") + target + " -i '" + file + "'";
  if (std::system(command.c_str()) != 0) std::abort();
  bench::pump_until([&] { return clipboard_offers(target); });
  std::filesystem::remove(file);
}

void BM_BigPaste(benchmark::State& state, const char* target, std::size_t full_bytes) {
  const std::size_t bytes = bench::full_or_brief<std::size_t>(full_bytes, 2'000'000);
  const std::string payload =
      std::string(target) == "text/html" ? html_of(bytes) : text_of(bytes);
  // What the note holds once the paste is in: the same paste made at once, off the clock.
  anim::Nanos clock = 0;
  anim::Animator animator{[&] { return clock; }};
  editor::Editor at_once{&animator};
  at_once.set_markdown(u"\n", false);
  PastePlan plan = plan_paste(clipboard_lf(to_utf16(payload)),
                              std::string(target) == "text/html" ? std::optional(payload)
                                                                  : std::nullopt);
  if (!plan.blocks.empty())
    at_once.paste_blocks(std::move(plan.blocks), u"Paste");
  else
    at_once.paste_text(plan.text, u"Paste");
  const std::int32_t expected = at_once.text_length();
  MainView& view = *world().view;
  offer(payload, target);
  double worst_ms = 0;
  for (auto _ : state) {
    editor::Editor& note = *view.shown_slot()->editor;
    note.set_markdown(u"\n", false);
    note.select(0, 0);
    bench::MainLoopPings pings;
    const Clock::time_point start = Clock::now();
    if (!paste_into_view(view, clipboard_paste_source())) std::abort();
    bench::pump_until([&] { return note.text_length() >= expected; });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    worst_ms = std::max(worst_ms, pings.worst_ms());
  }
  state.counters["worst_ms"] = worst_ms;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  wren::bench::warm_heap();
  benchmark::RegisterBenchmark("BM_BigPaste/html_50MB", BM_BigPaste, "text/html", 50'000'000)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_BigPaste/text_50MB", BM_BigPaste, "UTF8_STRING", 50'000'000)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_BigPaste/html_20MB", BM_BigPaste, "text/html", 20'000'000)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  return 0;
}
