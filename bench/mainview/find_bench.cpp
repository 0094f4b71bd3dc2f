// A keystroke in the find bar to its frame on a 1 MB note, beside the work it wraps, in one run:
// - MainView::find_type_char of "e" into an empty field (the search, the editor's matches and
//   the scroll to the current one) and the detail pane drawn into a 1920 × 1080 surface;
// - core::find_matches of "e" over the editor's plain text, Editor::set_find_matches and
//   Editor::draw of the same frame.
// The difference is the bar's state and drawing. Emptying the field between iterations is not
// timed. The note lives in a temporary data folder.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/edit/find.hpp"
#include "core/store/note_store.hpp"
#include "editor/editor.hpp"
#include "foundation/theme.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "support/light_desktop.hpp"
#include "support/mixed_markdown.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;

constexpr int kW = 1920, kH = 1080;

void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// The notes service on a folder of its own, a view of 1920 × 1080 showing the 1 MB note with
// the find bar open.
struct World {
  anim::Nanos now = 1'000'000'000;
  std::string folder;
  std::unique_ptr<MainView> view;
  std::unique_ptr<gfx::Surface> surface = gfx::Surface::make(kW, kH);

  World() {
    folder = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    ::setenv("WREN_DEV_DATA_DIR", folder.c_str(), 1);
    theme_testing::reset(std::make_unique<bench::LightDesktop>());
    mainview_testing::set_clock([this] { return now; });
    notes::start();
    pump_until([] { return notes::status() != notes::status_opening; });
    if (notes::status() != notes::status_open) std::abort();
    bool done = false;
    notes::with_store([&](core::NoteStore* store) {
      core::NotePackage p;
      p.meta.id = "big";
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = bench::mixed_markdown(1'000'000, 35);
      if (!store->save(std::move(p), 0).ok()) std::abort();
      notes::post_to_ui([&] { done = true; });
    });
    pump_until([&] { return done; });
    view = std::make_unique<MainView>(1);
    view->set_size(kW, kH, 1);
    view->notes_selected({"big"});
    pump_until([&] { return view->shown_slot() != nullptr; });
    settle();
    view->set_focus(MainView::focus_editor);
    view->find_action(1);
    settle();
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      now += 1'000'000'000;
      view->advance_frame();
    }
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

void BM_FindKeystrokeToFrame(benchmark::State& state) {
  MainView& view = *world().view;
  gfx::Surface& surface = *world().surface;
  for (auto _ : state) {
    state.PauseTiming();
    view.find_text.clear();
    view.find_caret = 0;
    view.find_all_selected = false;
    state.ResumeTiming();
    view.find_type_char(u'e');
    view.draw_detail(surface.canvas(), false);
    benchmark::DoNotOptimize(surface.pixmap().pixels);
  }
  state.counters["matches"] = static_cast<double>(view.find_matches.size());
}

void BM_FindMatchesAndEditorDraw(benchmark::State& state) {
  MainView& view = *world().view;
  gfx::Surface& surface = *world().surface;
  editor::Editor& ed = *view.shown_editor();
  const double x0 = view.detail_left();
  for (auto _ : state) {
    std::vector<core::TextMatch> matches = core::find_matches(ed.plain_text(), u"e", {});
    ed.set_find_matches(std::move(matches), 0);
    ed.draw(&surface.canvas(), x0, 44);
    benchmark::DoNotOptimize(surface.pixmap().pixels);
  }
}

BENCHMARK(BM_FindKeystrokeToFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindMatchesAndEditorDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  world();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("find keystroke to frame / find_matches, set_find_matches, Editor::draw",
            "BM_FindKeystrokeToFrame/real_time", "BM_FindMatchesAndEditorDraw/real_time", 1.3);
  });
}
