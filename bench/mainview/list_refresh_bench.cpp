// The list refresh and the keystroke path of the main view beside the work they wrap:
// - `refresh(reload)` over 10,000 notes (28 labels, 300 starred, every tenth note with a
//   thumbnail; 1,000 notes in a brief run) until its UI step has run, beside the store's label
//   list, note list and starred list read in one job on the same worker;
// - the same refresh with a word of 50 of those notes in the search field, against 0.3 s and
//   beside the listing filtered by a separate full-text query in C++;
// - that word cleared from the field, until every note is back, beside the reload refresh;
// - one note starred or unstarred in that list until its row shows it: the longest the window
//   went unanswered meanwhile ("worst_ms", goal 0.25 s);
// - a character typed into a focused 100 KB note until its frame is drawn, beside
//   Editor::insert_text and an unchanged frame.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/store/note_store.hpp"
#include "foundation/text.hpp"
#include "gfx/canvas.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "support/brief.hpp"
#include "support/main_loop_pings.hpp"
#include "support/mixed_markdown.hpp"
#include "support/note_corpus.hpp"
#include "support/notes_world.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;
using bench::pump_until;

constexpr int kStarred = 300, kFound = 50, kW = 1440, kH = 900;
// The note typed into: 100 KB, or 20 KB in a brief run.
const std::size_t kTypedBytes = bench::full_or_brief<std::size_t>(100'000, 20'000);

// The store benchmark's corpus (20 tags and 4 colours beside the system labels), 300 starred,
// every tenth note with a thumbnail, and the 100 KB note the typing runs use.
struct World : bench::NotesWorld {
  World() : NotesWorld(corpus().data()) {
    std::vector<core::NotePackage> found;
    found.push_back(bench::note_package("hundred", bench::mixed_markdown(kTypedBytes, 11)));
    // A word no other note holds, in 50 notes spread over the list's dates.
    for (int i = 0; i < kFound; ++i) {
      core::NotePackage p = bench::note_package(
          "found-" + std::to_string(i), "Found " + std::to_string(i) + "\nthe quintessa word\n");
      p.meta.created = p.meta.modified = p.meta.date = 1'600'000'000'000 + i * 2'000'000;
      found.push_back(std::move(p));
    }
    save(std::move(found));
  }
  static const bench::Corpus& corpus() {
    static const bench::Corpus made(kStarred, true);
    return made;
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

void BM_RefreshReload(benchmark::State& state) {
  world();
  MainView view(1);
  view.set_size(kW, kH, 1);
  pump_until([&] { return view.list_loaded; });
  for (auto _ : state) {
    view.last_rows.clear();
    view.refresh(MainView::RefreshMode::reload);
    pump_until([&] { return !view.last_rows.empty(); });
  }
  state.counters["rows"] = static_cast<double>(view.last_rows.size());
}

// A star is a change of one row: the window applies it, the rest of the list's work is done
// elsewhere.
void BM_StarOne(benchmark::State& state) {
  world();
  MainView view(5);
  view.set_size(kW, kH, 1);
  pump_until([&] { return view.list_loaded; });
  double worst = 0;
  for (auto _ : state) {
    const tamble::NoteItem row = view.last_rows.at(3);
    bench::MainLoopPings pings;
    view.star_notes({row.id}, !row.starred);
    pump_until([&] {
      const auto it = std::find_if(view.last_rows.begin(), view.last_rows.end(),
                                   [&](const tamble::NoteItem& item) { return item.id == row.id; });
      return it != view.last_rows.end() && it->starred != row.starred;
    });
    worst = std::max(worst, pings.worst_ms());
  }
  state.counters["worst_ms"] = worst;
  state.counters["rows"] = static_cast<double>(view.last_rows.size());
}

void BM_StoreReads(benchmark::State& state) {
  world();
  for (auto _ : state) {
    bool done = false;
    notes::with_store([&](core::NoteStore* store) {
      auto labels = store->labels();
      std::string star;
      if (labels.ok())
        for (const auto& l : labels.value())
          if (l.type == core::label_star) star = l.id;
      benchmark::DoNotOptimize(store->list(core::NoteListQuery{}));
      core::NoteListQuery starred;
      starred.label = star;
      benchmark::DoNotOptimize(store->list(starred));
      notes::post_to_ui([&] { done = true; });
    });
    pump_until([&] { return done; });
  }
}

void BM_SearchRefresh(benchmark::State& state) {
  world();
  MainView view(3);
  view.set_size(kW, kH, 1);
  pump_until([&] { return view.list_loaded; });
  view.search_text = u"quintessa";
  for (auto _ : state) {
    view.last_rows.clear();
    view.refresh(MainView::RefreshMode::reload);
    pump_until([&] { return !view.last_rows.empty(); });
  }
  if (view.last_rows.size() != kFound) state.SkipWithError("wrong rows");
}

// The search field cleared back to empty after a word of 50 notes: the list goes back to every
// note, as it shows at start.
void BM_ClearSearch(benchmark::State& state) {
  world();
  MainView view(4);
  view.set_size(kW, kH, 1);
  pump_until([&] { return view.list_loaded; });
  const std::size_t every = view.last_rows.size();
  view.toggle_list_search();
  for (auto _ : state) {
    state.PauseTiming();
    view.header.set_search_text(u"quintessa", true);
    pump_until([&] { return view.last_rows.size() == kFound; });
    state.ResumeTiming();
    view.header.set_search_text(u"", true);
    pump_until([&] { return view.last_rows.size() == every; });
  }
}

// The listing read whole and filtered by the ids of a separate full-text query.
void BM_ListThenFilter(benchmark::State& state) {
  world();
  for (auto _ : state) {
    bool done = false;
    notes::with_store([&](core::NoteStore* store) {
      auto listed = store->list(core::NoteListQuery{});
      const std::vector<std::string> hits = store->search("quintessa", false);
      const std::set<std::string> ids(hits.begin(), hits.end());
      if (listed.ok())
        std::erase_if(listed.value(), [&](const core::NoteListItem& n) { return !ids.count(n.id); });
      benchmark::DoNotOptimize(listed);
      notes::post_to_ui([&] { done = true; });
    });
    pump_until([&] { return done; });
  }
}

// A view with the 100 KB note open and its editor focused at the end of the first line.
struct Typing {
  MainView view{2};
  std::unique_ptr<gfx::Surface> surface = gfx::Surface::make(kW, kH);

  Typing() {
    view.set_size(kW, kH, 1);
    pump_until([&] { return view.list_loaded; });
    view.notes_selected({"hundred"});
    pump_until([&] { return view.shown_slot() != nullptr; });
    for (int i = 0; i < 4; ++i) {
      world().now += 1'000'000'000;
      view.advance_frame();
    }
    view.set_focus(MainView::focus_editor);
    view.shown_editor()->select(20, 20);
    view.draw(&surface->canvas());
  }
};

void BM_Keystroke(benchmark::State& state) {
  Typing t;
  for (auto _ : state) {
    t.view.char_received(u'x', KeyState{});
    t.view.advance_frame();
    t.view.draw(&t.surface->canvas());
    benchmark::DoNotOptimize(t.surface->pixmap().pixels);
  }
}

void BM_InsertAndUnchangedFrame(benchmark::State& state) {
  Typing t;
  editor::Editor& ed = *t.view.shown_editor();
  for (auto _ : state) {
    ed.insert_text(u"x");
    state.PauseTiming();
    t.view.advance_frame();  // the layout the insert asked for, outside the reference
    state.ResumeTiming();
    t.view.draw(&t.surface->canvas());
    benchmark::DoNotOptimize(t.surface->pixmap().pixels);
  }
}

BENCHMARK(BM_RefreshReload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::min_seconds<2>);
BENCHMARK(BM_StarOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::min_seconds<2>);
BENCHMARK(BM_StoreReads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::min_seconds<2>);
BENCHMARK(BM_SearchRefresh)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::min_seconds<2>);
BENCHMARK(BM_ClearSearch)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::min_seconds<2>);
BENCHMARK(BM_ListThenFilter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(bench::min_seconds<2>);
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InsertAndUnchangedFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  world();
  const int result =
      wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
        r.ratio("refresh(reload) of 10,000 notes / the store's reads",
                "BM_RefreshReload/min_time:2.000/real_time",
                "BM_StoreReads/min_time:2.000/real_time", 2.0);
        const double search = r.time("BM_SearchRefresh/min_time:2.000/real_time");
        if (search > 0)
          std::printf("  %-60s %8.1f ms%s\n", "refresh with a word of 50 notes in the search field",
                      search, search <= 300 ? "  (within goal)" : "  (over goal)");
        r.ratio("search cleared back to every note / refresh(reload)",
                "BM_ClearSearch/min_time:2.000/real_time",
                "BM_RefreshReload/min_time:2.000/real_time", 1.5);
        r.ratio("search refresh / listing filtered by full-text ids in C++",
                "BM_SearchRefresh/min_time:2.000/real_time",
                "BM_ListThenFilter/min_time:2.000/real_time");
        r.ratio("keystroke to frame / insert_text and an unchanged frame", "BM_Keystroke/real_time",
                "BM_InsertAndUnchangedFrame/real_time", 1.1);
      });
  // The views' last saves are still queued on the worker: it must finish them before exit
  // destroys the store under it.
  wren::notes::stop();
  return result;
}
