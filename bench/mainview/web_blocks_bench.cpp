// Which web blocks get a live page, decided on every frame: `MainView::sync_web_blocks` on a
// note of 200 tables in a 1920 × 1080 window (about 20 of them on screen, every one with a
// snapshot, one active and live), over the scripted web engine, beside the editor's draw of
// the same frame (goal: at most 0.05×). The note lives in a temporary data folder; Inter
// stands in for the font file beside the program.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <cmath>
#include <vector>

#include "core/dialect/plain_text.hpp"
#include "editor/editor.hpp"
#include "gfx/image.hpp"
#include "mainview/main_view.hpp"
#include "support/fake_shell.hpp"
#include "support/open_notes.hpp"
#include "support/ratio_reporter.hpp"
#include "web/fake_backend.hpp"
#include "web/host.hpp"

namespace {

using namespace wren;

constexpr int kW = 1920, kH = 1080, kTables = 200;

void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// A shell with the window on screen and no sheet open, which keeps no record of the calls a
// frame makes.
class Shell final : public testing::FakeShellOps {
 public:
  bool canvas_origin(int, NativeWindow* handle, double* x, double* y) override {
    *handle = reinterpret_cast<NativeWindow>(0x1000);
    *x = 0;
    *y = 40;
    return true;
  }
  bool modal_ui_open(int) override { return false; }
};

std::string tables_note() {
  std::string body = "# Two hundred tables\n\n";
  for (int i = 0; i < kTables; ++i) {
    body += "| Item " + std::to_string(i) + " | Count |\n| --- | --- |\n| pears | " +
            std::to_string(i * 7) + " |\n\n";
  }
  return body;
}

// The view with the note shown, its visible tables' snapshots stored and the first visible one
// active, its page live.
struct Frame {
  anim::Nanos now = 1'000'000'000;
  testing::FakeBackend* engine = nullptr;
  Shell shell;
  std::unique_ptr<MainView> view;
  std::size_t visible = 0;

  Frame() {
    bench::open_notes();
    auto backend = std::make_unique<testing::FakeBackend>();
    engine = backend.get();
    web::set_backend(std::move(backend));
    web::ensure_runtime({});
    engine->finish_start();
    app_internal::set_shell(&shell);
    mainview_testing::set_clock([this] { return now; });

    bool saved = false;
    notes::with_store([&](core::NoteStore* store) {
      core::NotePackage p;
      p.meta.id = "tables";
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = tables_note();
      if (!store->ensure_system_labels().ok()) std::abort();
      auto result = store->save(std::move(p), 0);
      if (!result.ok()) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        std::abort();
      }
      notes::post_to_ui([&] { saved = true; });
    });
    pump_until([&] { return saved; });

    view = std::make_unique<MainView>(1);
    view->set_size(kW, kH, 1);
    view->notes_selected({"tables"});
    pump_until([&] { return view->shown_slot() != nullptr; });
    settle();
    auto surface = gfx::Surface::make(kW, kH);
    view->draw(&surface->canvas());  // lays the note out at the window's size
    MainView::EditorSlot& slot = *view->shown_slot();
    slot.editor->scroll_to(2000);
    // Heights as the pages report them for a header and one row in a small font.
    for (const auto& block : slot.editor->blocks())
      if (auto key = core::dialect::embed_key(block)) slot.attachments->set_web_height(*key, 24);
    slot.editor->refresh_layout();
    // Snapshots at the blocks' width, as their pages would have taken them.
    for (const auto& f : slot.editor->web_block_frames(1e9)) {
      const int width = static_cast<int>(std::lround(f.width * view->scale));
      const std::vector<std::uint32_t> white(static_cast<std::size_t>(width) * 24, 0xFFFFFFFF);
      slot.attachments->set_web_snapshot(
          f.key, gfx::Image::from_bgra(white.data(), width, 24, width * 4, gfx::AlphaType::premul));
    }
    view->draw(&surface->canvas());
    const auto frames = slot.editor->web_block_frames(0);
    visible = frames.size();
    if (frames.empty()) {
      std::fprintf(stderr, "no table on screen\n");
      std::abort();
    }
    view->web_focus_key = frames[0].key;
    view->sync_web_blocks();
    for (testing::FakeView* page : engine->views) page->post("msg", "{\"doc_ready\":1}");
    view->sync_web_blocks();
    if (slot.attachments->live_blocks.size() != 1) std::abort();
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      now += 1'000'000'000;
      view->advance_frame();
    }
  }
};

Frame& frame() {
  static Frame* f = new Frame();
  return *f;
}

void BM_SyncWebBlocks(benchmark::State& state) {
  MainView& view = *frame().view;
  for (auto _ : state) view.sync_web_blocks();
  state.counters["visible"] = static_cast<double>(frame().visible);
}

void BM_EditorDraw(benchmark::State& state) {
  MainView& view = *frame().view;
  auto surface = gfx::Surface::make(kW, kH);
  editor::Editor& ed = *view.shown_editor();
  const auto draw = [&] {
    ed.draw(&surface->canvas(), view.detail_left(), view.detail_top());
    benchmark::DoNotOptimize(surface->pixmap().pixels);
  };
  draw();  // glyphs rasterised once, as in a running window
  for (auto _ : state) draw();
}

BENCHMARK(BM_SyncWebBlocks)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EditorDraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::warm_heap();
  frame();
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& r) {
    r.ratio("sync_web_blocks / editor draw, 200 tables", "BM_SyncWebBlocks/real_time",
            "BM_EditorDraw/real_time", 0.05);
  });
}
