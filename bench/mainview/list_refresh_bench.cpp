// The list refresh and the keystroke path of the main view beside the work they wrap:
// - `refresh(reload)` over 10,000 notes (28 labels, 300 starred, every tenth note with a
//   thumbnail) until its UI step has run, beside the store's label list, note list and starred
//   list read in one job on the same worker;
// - a character typed into a focused 100 KB note until its frame is drawn, beside
//   Editor::insert_text and an unchanged frame.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/store/index_text.hpp"
#include "core/store/note_json.hpp"
#include "core/store/note_store.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "gfx/canvas.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "support/mixed_markdown.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;
namespace fs = std::filesystem;

constexpr int kNotes = 10'000, kStarred = 300, kW = 1440, kH = 900;

class LightDesktop final : public SystemTheme {
 public:
  SystemThemeState read() override { return {}; }
  void watch(std::function<void()>) override {}
};

void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// The store benchmark's corpus: 20 tags and 4 colours beside the system labels.
void write_corpus(const fs::path& notes) {
  std::mt19937 rng(11);
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "qu", "de"};
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int n = 2 + static_cast<int>(rng() % 3); n > 0; --n) w += syllables[rng() % 12];
    vocabulary.push_back(std::move(w));
  }
  const char* colors[] = {"yellow", "blue", "red", "green"};
  for (int i = 0; i < kNotes; ++i) {
    core::NotePackage p;
    p.meta.id = core::new_uuid();
    p.meta.created = 1'600'000'000'000 + static_cast<std::int64_t>(rng() % 100'000'000);
    p.meta.modified = p.meta.date = p.meta.created + 1000;
    p.meta.color = colors[rng() % 4];
    p.meta.starred = i < kStarred;
    std::string body = vocabulary[rng() % 3000] + " " + vocabulary[rng() % 3000] + "\n";
    for (int w = 0; w < 300; ++w) body += vocabulary[rng() % 3000] + ((w % 15 == 14) ? "\n" : " ");
    for (int t = 0; t < 3; ++t) body += " #tag" + std::to_string(rng() % 20);
    p.markdown = body;
    p = core::derive_index_fields(std::move(p));
    const fs::path folder = notes / p.meta.id;
    fs::create_directories(folder);
    std::ofstream(folder / "note.md", std::ios::binary) << *p.markdown;
    std::ofstream(folder / "note.json", std::ios::binary) << core::write_note_json(p.meta);
    if (i % 10 == 0) std::ofstream(folder / "thumb.png", std::ios::binary) << "\x89PNG";
  }
}

struct World {
  anim::Nanos now = 1'000'000'000;
  fs::path root;

  World() {
    char pattern[] = "/tmp/wren-refresh-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    write_corpus(root / "notes");
    ::setenv("WREN_DEV_DATA_DIR", root.c_str(), 1);
    theme_testing::reset(std::make_unique<LightDesktop>());
    mainview_testing::set_clock([this] { return now; });
    notes::start();
    pump_until([] { return notes::status() != notes::status_opening; });
    if (notes::status() != notes::status_open) std::abort();
    bool done = false;
    notes::with_store([&](core::NoteStore* store) {
      core::NotePackage p;
      p.meta.id = "hundred";
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = bench::mixed_markdown(100'000, 11);
      if (!store->save(std::move(p), 0).ok()) std::abort();
      notes::post_to_ui([&] { done = true; });
    });
    pump_until([&] { return done; });
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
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

BENCHMARK(BM_RefreshReload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StoreReads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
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
        r.ratio("keystroke to frame / insert_text and an unchanged frame", "BM_Keystroke/real_time",
                "BM_InsertAndUnchangedFrame/real_time", 1.1);
      });
  // The views' last saves are still queued on the worker: it must finish them before exit
  // destroys the store under it.
  wren::notes::stop();
  return result;
}
