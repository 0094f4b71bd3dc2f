// What one screen-reader question about a note-list row costs on the window's thread, with
// 10,000 notes (1,000 in a brief run) in the list: a row's name through its accessible, beside
// the same name read from a copy of the whole list as the rows once were (the reference), and
// naming every row once. Goals: one row's name at most 1 ms, every row at most 5 s. In one
// process without the accessibility bridge; list_rows_atspi_bench asks the same over the bus.
// Needs a display: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/shell/list_rows_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <string>

#include "app/core_hooks.hpp"
#include "mainview/main_view.hpp"
#include "shell/accessibility_atk.hpp"
#include "shell/accessibility_model.hpp"
#include "support/note_corpus.hpp"
#include "support/notes_world.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;

struct World : bench::NotesWorld {
  std::unique_ptr<MainView> view;
  CoreHooks hooks;
  wrenshell::CanvasAccessibles* peers = nullptr;
  AtkObject* list = nullptr;
  gint rows = 0;

  World() : bench::NotesWorld(bench::corpus().data()) {
    view = std::make_unique<MainView>(1);
    hooks.window_view = [this](int id) { return id == 1 ? view.get() : nullptr; };
    app_internal::set_core_hooks(&hooks);
    view->set_size(1100, 800, 1);
    bench::pump_until([&] { return view->list_loaded && !view->list.items().empty(); });
    uia::set_origin(1, [](double& x, double& y, double& s) {
      x = y = 0, s = 1;
      return true;
    });
    peers = wrenshell::canvas_accessibles_new(1, nullptr);
    list = wrenshell::canvas_list_object(*peers, uia::kNotesList);
    rows = atk_object_get_n_accessible_children(list);
  }
};

World& world() {
  static World* w = new World();  // lives to the end; the corpus takes its folder away
  return *w;
}

// The middle row's accessible, as a reader asks it after an arrow key.
void BM_OneRowName(benchmark::State& state) {
  World& w = world();
  AtkObject* row = atk_object_ref_accessible_child(w.list, w.rows / 2);
  for (auto _ : state) benchmark::DoNotOptimize(atk_object_get_name(row));
  g_object_unref(row);
  state.counters["rows"] = w.rows;
}
BENCHMARK(BM_OneRowName)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The reference: the same row's name out of a copy of every row.
void BM_OneRowNameFromTheWholeList(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    const std::vector<uia::Element> all = uia::list_rows(1, uia::kNotesList);
    benchmark::DoNotOptimize(all[static_cast<std::size_t>(w.rows / 2)].name);
  }
  state.counters["rows"] = w.rows;
}
BENCHMARK(BM_OneRowNameFromTheWholeList)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_EveryRowName(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    for (gint i = 0; i < w.rows; ++i) {
      AtkObject* row = atk_object_ref_accessible_child(w.list, i);
      benchmark::DoNotOptimize(atk_object_get_name(row));
      g_object_unref(row);
    }
  }
  state.counters["rows"] = w.rows;
}
BENCHMARK(BM_EveryRowName)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(&argc, &argv)) return 1;
  wren::bench::warm_heap();
  world();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("one row's name / the same out of the whole list", "BM_OneRowName/real_time",
            "BM_OneRowNameFromTheWholeList/real_time", 1.0);
  });
}
