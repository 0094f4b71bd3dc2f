// A screen reader reading a 1 MB note (10,000 paragraphs, 800 × 600) by line and by word at
// 200 random offsets through the note's AtkText, beside GTK's own text view answering the
// older call for the same text and size, in one process without the accessibility bridge.
// Needs a display: xvfb-run -a -s "-screen 0 1280x1024x24"
// build/bench/shell/accessibility_text_bench
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "app/core_hooks.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "shell/accessibility_atk.hpp"
#include "shell/accessibility_model.hpp"
#include "support/notes_world.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;
namespace fs = std::filesystem;

constexpr int kW = 800, kH = 600, kOffsets = 200;

using bench::pump_until;

// 10,000 paragraphs of about 100 characters each.
std::string megabyte_note() {
  // The fixed seed makes the note the same on each run. The raw generator is used with no
  // distribution on top, and the standard fixes its sequence, so another standard library builds
  // the same text too.
  std::mt19937 rng(5);
  const char* words[] = {"alpha", "brook", "cedar", "delta", "ember", "fjord", "grove", "harbor"};
  std::string text;
  for (int p = 0; p < 10'000; ++p) {
    std::string line;
    while (line.size() < 100) line += std::string(words[rng() % 8]) + " ";
    // Each word adds 6 or 7 bytes with its space, so the loop above stops at 100 to 106. The last
    // space becomes a newline here and the next line adds a second, leaving the blank line that
    // parts two Markdown paragraphs.
    line.back() = '\n';
    text += line + "\n";
  }
  return text;
}

// Both sides of the comparison, built from the same text. The global core hooks point into this
// object and its lambda captures this, so a World must stay at one address for as long as the
// hooks are in use.
struct World : bench::NotesWorld {
  std::string text = megabyte_note();
  std::unique_ptr<MainView> view;
  CoreHooks hooks;
  wrenshell::CanvasAccessibles* peers = nullptr;
  AtkText* ours = nullptr;
  AtkText* reference = nullptr;
  std::vector<gint> offsets;

  World() {
    save({bench::note_package("mega", text)});

    view = std::make_unique<MainView>(1);
    // The id 1 has to match the one given to MainView above and to set_origin and
    // canvas_accessibles_new below; a different id gets null here.
    hooks.window_view = [this](int id) { return id == 1 ? view.get() : nullptr; };
    app_internal::set_core_hooks(&hooks);
    view->set_size(kW, kH, 1);
    pump_until([&] { return view->list_loaded; });
    view->notes_selected({"mega"});
    // The selection may take a while to produce an editor, and the next statement dereferences it,
    // so the loop is pumped until there is one.
    pump_until([&] { return view->shown_editor() != nullptr; });
    // The note's own pane at 800 × 600, as a frame would size it.
    view->shown_editor()->set_view_size(kW, kH);
    uia::set_origin(1, [](double& x, double& y, double& s) {
      x = y = 0, s = 1;
      return true;
    });
    peers = wrenshell::canvas_accessibles_new(1, nullptr);
    ours = ATK_TEXT(wrenshell::canvas_editor_object(*peers));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), kW, kH);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* text_view = gtk_text_view_new();
    // A text view does not wrap by default; without this each paragraph would be a single line,
    // however narrow the window.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text_view), GTK_WRAP_WORD_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_view)), text.c_str(),
                             static_cast<gint>(text.size()));
    gtk_container_add(GTK_CONTAINER(scroller), text_view);
    gtk_container_add(GTK_CONTAINER(window), scroller);
    // Showing the window only queues work. The loop below drains it, idle handlers included, so
    // that the text view has its size and line layout before it is measured.
    gtk_widget_show_all(window);
    while (gtk_events_pending()) gtk_main_iteration();
    reference = ATK_TEXT(gtk_widget_get_accessible(text_view));

    const gint count = atk_text_get_character_count(ours);
    std::mt19937 rng(17);
    // The remainder keeps each offset within 0 to count - 1, so count must not be zero. The seed
    // is fixed, and the four benchmarks share this one list.
    for (int i = 0; i < kOffsets; ++i) offsets.push_back(static_cast<gint>(rng() % count));
  }
};

World& world() {
  static World* w = [] {
    // Never deleted, so world() still returns a live object when the exit handler asks it for
    // root.
    auto* made = new World();
    // The world lives to the end; only its folder is taken away then.
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(world().root, ec);
    });
    return made;
  }();
  return *w;
}

void BM_AtkTextLine(benchmark::State& state) {
  World& w = world();
  std::size_t read = 0;
  for (auto _ : state) {
    for (gint offset : w.offsets) {
      gint start = 0, end = 0;
      gchar* line =
          atk_text_get_string_at_offset(w.ours, offset, ATK_TEXT_GRANULARITY_LINE, &start, &end);
      read += std::strlen(line);
      g_free(line);
    }
  }
  state.SetItemsProcessed(state.iterations() * kOffsets);
  state.counters["chars"] = atk_text_get_character_count(w.ours);
  state.counters["width"] = w.view->shown_editor()->view_width();
  // The mean length of a returned line: two iterations reading 36,000 bytes give 36,000 / 400 =
  // 90.
  state.counters["line_bytes"] =
      static_cast<double>(read) / static_cast<double>(state.iterations() * kOffsets);
}

void BM_AtkTextWord(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (gint offset : w.offsets) {
      gint start = 0, end = 0;
      g_free(
          atk_text_get_string_at_offset(w.ours, offset, ATK_TEXT_GRANULARITY_WORD, &start, &end));
    }
  }
  state.SetItemsProcessed(state.iterations() * kOffsets);
}

// atk_text_get_text_at_offset is deprecated in ATK, so its warnings are silenced for these two
// benchmarks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void BM_TextViewLine(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (gint offset : w.offsets) {
      gint start = 0, end = 0;
      g_free(atk_text_get_text_at_offset(w.reference, offset, ATK_TEXT_BOUNDARY_LINE_START, &start,
                                         &end));
    }
  }
  state.SetItemsProcessed(state.iterations() * kOffsets);
}

void BM_TextViewWord(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (gint offset : w.offsets) {
      gint start = 0, end = 0;
      g_free(atk_text_get_text_at_offset(w.reference, offset, ATK_TEXT_BOUNDARY_WORD_START, &start,
                                         &end));
    }
  }
  state.SetItemsProcessed(state.iterations() * kOffsets);
}
G_GNUC_END_IGNORE_DEPRECATIONS

BENCHMARK(BM_AtkTextLine)->UseRealTime();
BENCHMARK(BM_TextViewLine)->UseRealTime();
BENCHMARK(BM_AtkTextWord)->UseRealTime();
BENCHMARK(BM_TextViewWord)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // GTK reads the environment while initialising, so the variable is set first. GTK also takes its
  // own options out of argv before the benchmark library parses the rest.
  if (!gtk_init_check(&argc, &argv)) return 1;
  wren::bench::warm_heap();
  world();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    // UseRealTime adds the "/real_time" suffix to a benchmark's name, so the names here must carry
    // it.
    r.ratio("note by line / GTK text view by line", "BM_AtkTextLine/real_time",
            "BM_TextViewLine/real_time", 1.0);
    r.ratio("note by word / GTK text view by word", "BM_AtkTextWord/real_time",
            "BM_TextViewWord/real_time", 2.0);
  });
}
