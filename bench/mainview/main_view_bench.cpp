// The main view's costs beside the work it wraps, measured in one run:
// - a frame of a 1440 × 900-DIP window (sidebar and list as the list painters' benchmark builds
//   them, a 5 KB note open) drawn by MainView::draw at scales 1 and 2, beside the same painters,
//   pane fills and Editor::draw called directly on a surface of the same size;
// - selecting one 100 KB note until its editor has drawn once (the deferred open, the store
//   read on the notes worker, the reply, the slot, the first frame), beside NoteStore::load,
//   Editor::set_markdown and Editor::draw on one thread.
// The notes live in temporary data folders; Inter stands in for the font file beside the
// program.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/store/note_store.hpp"
#include "editor/editor.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "support/mixed_markdown.hpp"
#include "support/notes_world.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;
namespace tamble = wren::tamble;

constexpr int kW = 1440, kH = 900, kRows = 12;

float f(double v) { return static_cast<float>(v); }

using bench::pump_until;

// The notes service on a data folder of its own, with the two notes the runs open.
struct World : bench::NotesWorld {
  std::string thumb_path = (root / "thumb.png").string();

  World() {
    save({bench::note_package("five", bench::mixed_markdown(5'000, 7)),
          bench::note_package("hundred", bench::mixed_markdown(100'000, 11))});

    std::vector<std::uint8_t> pixels(200 * 98 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = static_cast<std::uint8_t>(i / 4 % 200);
      pixels[i + 1] = static_cast<std::uint8_t>(i / 800);
      pixels[i + 2] = 0x80;
      pixels[i + 3] = 0xFF;
    }
    std::string png;
    if (!encode_png(pixels, 200, 98, png)) std::abort();
    FILE* out = std::fopen(thumb_path.c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), out);
    std::fclose(out);
  }

  // Runs the view's animations to their end.
  void settle(MainView& view) {
    for (int i = 0; i < 4; ++i) {
      now += 1'000'000'000;
      view.advance_frame();
    }
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

// A window as the list painters' benchmark fills its panes, with the 5 KB note open.
struct Window {
  MainView view{1};

  Window() {
    World& w = world();
    std::vector<tamble::NoteItem> items;
    for (int i = 0; i < kRows; ++i) {
      tamble::NoteItem item;
      item.id = "n" + std::to_string(i);
      item.title = "A rather long title of note " + std::to_string(i) +
                   " that needs the ellipsis in the list";
      item.snippet =
          "The snippet of a note runs over two lines of the row: words enough to "
          "wrap and to be cut with an ellipsis at the end of the second line, and "
          "more";
      item.date_text = "12/13/26";
      item.thumbnail_path = to_utf16(w.thumb_path);
      item.thumbnail_stamp = 1;
      items.push_back(std::move(item));
    }
    view.list.set_items(std::move(items));
    std::vector<tamble::SidebarItem> rows;
    for (int i = 0; i < kRows; ++i) {
      tamble::SidebarItem it;
      it.key = "k" + std::to_string(i);
      it.title = "Label number " + std::to_string(i);
      it.counter = std::to_string(17 * i + 3);
      it.icon_name = "number";
      rows.push_back(std::move(it));
    }
    view.sidebar.set_upper_rows(std::move(rows));
    view.selected_key = "k2";
    view.set_size(kW, kH, 1);
    view.notes_selected({"five"});
    pump_until([&] { return view.shown_slot() != nullptr; });
    w.settle(view);
  }
};

Window& window() {
  static Window* w = new Window();
  return *w;
}

std::unique_ptr<gfx::Surface> surface_at(double scale) {
  return gfx::Surface::make(static_cast<int>(kW * scale), static_cast<int>(kH * scale));
}

void BM_MainViewDraw(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  MainView& view = window().view;
  auto surface = surface_at(scale);
  view.set_size(surface->width(), surface->height(), scale);
  world().settle(view);
  const auto frame = [&] {
    view.draw(&surface->canvas());
    benchmark::DoNotOptimize(surface->pixmap().pixels);
  };
  frame();  // glyphs of this scale rasterised once, as in a running window
  for (auto _ : state) frame();
}

void BM_PaintersAndEditor(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  MainView& view = window().view;
  auto surface = surface_at(scale);
  view.set_size(surface->width(), surface->height(), scale);
  world().settle(view);
  gfx::Canvas& c = surface->canvas();
  editor::Editor& ed = *view.shown_editor();
  const double sw = view.split.sidebar_width, left = sw + 1, lw = view.split.list_width;
  const double x0 = left + lw + 1;
  const auto thumb = view.note_thumbnail(to_utf16(world().thumb_path), 1);
  const tamble::ThumbnailFunction thumbnail = [&](const tamble::NoteItem&) { return thumb; };
  tamble::NotesHeaderInfo info;
  info.placeholder = u"Search";
  const auto frame = [&] {
    c.save();
    c.scale(f(scale), f(scale));
    tamble::paint_sidebar_row(c, view.sidebar, 0, 0, sw, kH, 0, view.palette);
    tamble::paint_notes_header(c, view.header, left, 0, lw, info);
    tamble::paint_note_row(c, view.list, left, 52, lw, kH - 52, false, thumbnail);
    c.draw_rect(gfx::Rect::ltrb(f(x0), 0, f(kW), f(kH)), gfx::Paint(0xFFFFFFFF));
    ed.draw(&c, x0, 0);
    c.restore();
    benchmark::DoNotOptimize(surface->pixmap().pixels);
  };
  frame();
  for (auto _ : state) frame();
}

void BM_SelectUntilDrawn(benchmark::State& state) {
  World& w = world();
  MainView view(2);
  view.set_size(kW, kH, 1);
  auto surface = surface_at(1);
  for (auto _ : state) {
    view.notes_selected({"hundred"});
    pump_until([&] { return view.shown_slot() != nullptr; });
    w.now += 1'000'000'000;  // the slide has ended on the next frame
    view.advance_frame();
    view.draw(&surface->canvas());
    benchmark::DoNotOptimize(surface->pixmap().pixels);
    state.PauseTiming();
    view.notes_selected({});
    w.settle(view);
    state.ResumeTiming();
  }
}

void BM_LoadSetDraw(benchmark::State& state) {
  // A store of its own in another folder, read on this thread.
  core::NoteStore::Options options;
  options.data_folder = bench::temp_folder();
  auto opened = core::NoteStore::open(std::move(options));
  if (!opened.ok()) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  std::unique_ptr<core::NoteStore> store = std::move(opened).value();
  if (!store->ensure_system_labels().ok()) std::abort();
  if (!store->save(bench::note_package("hundred", bench::mixed_markdown(100'000, 11)), 0).ok())
    std::abort();
  auto surface = surface_at(1);
  anim::Animator animator([] { return world().now; });
  const double x0 = 216 + 1 + 380 + 1;
  for (auto _ : state) {
    auto package = store->load("hundred");
    editor::Editor ed(&animator);
    ed.set_theme(note_theme("yellow", false));
    ed.set_markdown(to_utf16(*package.value().markdown), false);
    ed.set_view_size(kW - x0, kH);
    ed.draw(&surface->canvas(), x0, 0);
    benchmark::DoNotOptimize(surface->pixmap().pixels);
  }
}

BENCHMARK(BM_MainViewDraw)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintersAndEditor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectUntilDrawn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadSetDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  if (!tamble::ui_fonts().file_loaded)
    std::fprintf(stderr, "note: no font file beside the benchmark\n");
  world();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("MainView::draw / painters and editor, scale 1", "BM_MainViewDraw/1/real_time",
            "BM_PaintersAndEditor/1/real_time", 1.15);
    r.ratio("MainView::draw / painters and editor, scale 2", "BM_MainViewDraw/2/real_time",
            "BM_PaintersAndEditor/2/real_time", 1.15);
    r.ratio("select until drawn / load, set_markdown, draw", "BM_SelectUntilDrawn/real_time",
            "BM_LoadSetDraw/real_time", 1.2);
  });
}
