// Export, share and print from a main view, each beside the work it wraps:
// - the Markdown export of the 1 MB note through MainView::export_to_path, beside export_note
//   of the same Source and write_file_atomic of its bytes;
// - a second PDF export (every web block already has its snapshot) of a note with six tables
//   through the save dialog's path to its file, beside note_pdf of the same slot;
// - print to the toolkit's file printer of a 100-page note through print_pages (its dialog
//   answered), beside render_pdf of the same layout made beforehand, and beside making that
//   layout and rendering it, since a print must lay the note out;
// - sharing 100 selected notes as Markdown, beside a loop of load_package, export_note and a
//   write of each.
// The file manager and the sharing dialog are stood in for by no-ops. Run under a display: the
// print benchmark needs the toolkit's print backends, and is skipped without one. Without a
// session bus the run starts one of its own, as a desktop session has: the print path looks the
// bus up, and with none each print forks the bus's autolauncher (about 0.2 s here).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/shell_ops.hpp"
#include "core/exp/export_note.hpp"
#include "core/exp/package_source.hpp"
#include "core/store/package.hpp"
#include "export/desktop.hpp"
#include "export/page_setup.hpp"
#include "foundation/files.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "gfx/image.hpp"
#include "support/child_process.hpp"
#include "support/file_printer.hpp"
#include "support/session_bus.hpp"
#include "support/mixed_markdown.hpp"
#include "support/notes_world.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;
namespace fs = std::filesystem;
using core::exp::Format;

// Shares go nowhere; every other operation is a no-op.
class QuietShell final : public ShellOps {
 public:
  const char16_t* toolkit_name() override { return u"Bench"; }
  void close_window(int) override {}
  void request_render(int) override {}
  void set_title(int, const std::u16string&) override {}
  void message(int, const std::u16string&, const std::u16string& text, bool) override {
    std::fprintf(stderr, "message: %s\n", to_utf8(text).c_str());
  }
  void about(int, const std::u16string&, const std::u16string&) override {}
  NativeWindow hwnd(int) override { return nullptr; }
  void activate(int) override {}
  void refresh_menus() override {}
  void quit() override {}
  void rebuild_menus() override {}
  void set_full_screen(int, bool) override {}
  bool is_full_screen(int) override { return false; }
  void focus(int) override {}
  bool canvas_origin(int, NativeWindow* handle, double*, double*) override {
    if (handle) *handle = nullptr;
    return false;
  }
  bool modal_ui_open(int) override { return false; }
  int new_window(const std::string&) override { return 0; }
  bool share_files(int, const std::vector<std::u16string>& paths, const std::u16string&,
                   std::function<void(bool)>) override {
    shared += paths.size();
    return true;
  }
  void release_pointer(int) override {}
  void show_form(int, const DialogSpec&, std::function<void(DialogResult, const DialogValues&)>)
      override {}
  void show_bar(int, const std::u16string&, const std::u16string&, std::function<void()>) override {}
  void hide_bar(int) override {}
  // Goes on: without a window no block is drawn for paper, and the screen's pictures stand in.
  void confirm(int, const std::u16string&, const std::u16string&, const std::u16string&,
               const std::u16string&, const std::u16string&, std::function<void(bool)> done,
               bool) override {
    if (done) done(true);
  }
  std::size_t shared = 0;
};

std::string six_tables() {
  std::string md = "Tables\n\n";
  for (int t = 0; t < 6; ++t) {
    md += "Table " + std::to_string(t) + "\n\n| Year | Sales | Cost |\n| --- | --- | --- |\n";
    for (int r = 0; r < 8; ++r)
      md += "| " + std::to_string(2000 + r) + " | " + std::to_string(r * 7 + t) + " | " +
            std::to_string(r * 3) + " |\n";
    md += "\n";
  }
  return md;
}

std::string hundred_pages() {
  std::string md;
  for (int i = 0; i < 1470; ++i) md += "Line " + std::to_string(i) + " of the long note\n\n";
  return md;
}

struct World {
  bench::NotesWorld notes;
  QuietShell shell;
  std::unique_ptr<MainView> view;
  std::string out = bench::temp_folder();
  std::vector<std::string> hundred;

  World() {
    app_internal::set_shell(&shell);
    export_testing::script_reveal([](const fs::path&) {});
    std::vector<core::NotePackage> packages;
    packages.push_back(bench::note_package("big", bench::mixed_markdown(1'000'000, 35)));
    packages.push_back(bench::note_package("tables", six_tables()));
    packages.push_back(bench::note_package("long", hundred_pages()));
    for (int i = 0; i < 100; ++i) {
      hundred.push_back("share-" + std::to_string(i));
      packages.push_back(
          bench::note_package(hundred.back(), bench::mixed_markdown(4'000, 100 + i)));
    }
    notes.save(std::move(packages));
    view = std::make_unique<MainView>(1);
    view->set_size(1920, 1080, 1);
  }
  void show(const std::string& id) {
    view->notes_selected({id});
    bench::pump_until([&] {
      const auto* slot = view->shown_slot();
      return slot && slot->note_id == id;
    });
    for (int i = 0; i < 4; ++i) {
      notes.now += 1'000'000'000;
      view->advance_frame();
    }
  }
  PrintSlot print_slot() const {
    const auto* slot = view->shown_slot();
    PrintSlot p;
    p.editor = slot->editor.get();
    p.color_name = slot->color;
    p.attachments = slot->attachments.get();
    return p;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ExportToPathMarkdown(benchmark::State& state) {
  World& w = world();
  w.show("big");
  const fs::path path = fs::path(w.out) / "big.md";
  int written = 0;
  export_testing::script_reveal([&](const fs::path&) { ++written; });
  // Written on the export worker: to its file, as the person waits for it.
  for (auto _ : state) {
    const int before = written;
    w.view->export_to_path(Format::markdown, path);
    bench::pump_until([&] { return written > before; });
  }
  export_testing::script_reveal([](const fs::path&) {});
}
BENCHMARK(BM_ExportToPathMarkdown)->Unit(benchmark::kMillisecond);

void BM_ExportNoteAndWrite(benchmark::State& state) {
  World& w = world();
  w.show("big");
  core::exp::Source source;
  if (!w.view->export_source(source, nullptr)) std::abort();
  const fs::path path = fs::path(w.out) / "big-direct.md";
  for (auto _ : state) {
    auto files = core::exp::export_note(Format::markdown, source);
    if (!core::write_file_atomic(path, files.value()[0].second).ok()) std::abort();
  }
}
BENCHMARK(BM_ExportNoteAndWrite)->Unit(benchmark::kMillisecond);

// What export_to_path adds before the export: the Source of the shown note, a copy of its blocks.
void BM_ExportSourceOfTheNote(benchmark::State& state) {
  World& w = world();
  w.show("big");
  for (auto _ : state) {
    core::exp::Source source;
    benchmark::DoNotOptimize(w.view->export_source(source, nullptr));
  }
}
BENCHMARK(BM_ExportSourceOfTheNote)->Unit(benchmark::kMillisecond);

// The tables' snapshots as a first export would have left them.
void keep_snapshots(World& w) {
  auto* slot = w.view->shown_slot();
  for (const auto& frame : slot->editor->web_block_frames(1e9)) {
    auto surface = gfx::Surface::make(static_cast<int>(frame.width),
                                      std::max(1, static_cast<int>(frame.height)));
    surface->canvas().clear(0xFFE0E8F0);
    slot->attachments->set_web_snapshot(frame.key, surface->snapshot());
  }
}

void BM_SecondPdfExport(benchmark::State& state) {
  World& w = world();
  w.show("tables");
  keep_snapshots(w);
  const fs::path path = fs::path(w.out) / "tables.pdf";
  export_testing::script_save_dialog(
      [&](const std::vector<Format>&, Format, const std::u16string&, fs::path& p, Format& f) {
        p = path;
        f = Format::pdf;
        return true;
      });
  int written = 0;
  export_testing::script_reveal([&](const fs::path&) { ++written; });
  // The PDF is drawn and written on a worker: to its file, as the person waits for it.
  for (auto _ : state) {
    const int before = written;
    w.view->export_dialog(false);
    bench::pump_until([&] { return written > before; });
  }
  export_testing::script_reveal([](const fs::path&) {});
  export_testing::script_save_dialog(nullptr);
}
BENCHMARK(BM_SecondPdfExport)->Unit(benchmark::kMillisecond);

void BM_NotePdf(benchmark::State& state) {
  World& w = world();
  w.show("tables");
  keep_snapshots(w);
  const PrintSlot slot = w.print_slot();
  for (auto _ : state) benchmark::DoNotOptimize(note_pdf(slot, u"Tables"));
}
BENCHMARK(BM_NotePdf)->Unit(benchmark::kMillisecond);

bool have_display = false;

void BM_PrintToFile(benchmark::State& state) {
  if (!have_display) {
    state.SkipWithError("no display");
    return;
  }
  World& w = world();
  w.show("long");
  install_printer_hooks();
  const fs::path target = fs::path(w.out) / "printed.pdf";
  export_testing::script_print_dialog(
      [&](std::int32_t) { return testing::print_to_file(target); });
  std::int32_t pages = 0;
  // The pages are drawn on the export worker and the job sent from this thread's loop: to its
  // end, as the person waits for it.
  for (auto _ : state) {
    bool printed = false;
    print_pages(
        1, u"Long",
        [&](const editor::PageSetup& setup) {
          auto layout = w.view->print_layout(setup, false);
          pages = layout ? layout->page_count() : 0;
          return layout;
        },
        [&] { printed = true; });
    bench::pump_until([&] { return printed; });
  }
  state.counters["pages"] = pages;
  export_testing::script_print_dialog(nullptr);
  set_printer_hooks({});
}
BENCHMARK(BM_PrintToFile)->Unit(benchmark::kMillisecond);

void BM_RenderPdfOfTheLayout(benchmark::State& state) {
  World& w = world();
  w.show("long");
  editor::PageSetup setup;
  paper_size(setup.width, setup.height);
  setup.margin_left = setup.margin_top = setup.margin_right = setup.margin_bottom = 10;
  auto layout = w.view->print_layout(setup, false);
  state.counters["pages"] = layout->page_count();
  for (auto _ : state) benchmark::DoNotOptimize(render_pdf(*layout, u"Long"));
}
BENCHMARK(BM_RenderPdfOfTheLayout)->Unit(benchmark::kMillisecond);

// The same with the layout made in each run, as a print must make it.
void BM_LayoutAndRenderPdf(benchmark::State& state) {
  World& w = world();
  w.show("long");
  editor::PageSetup setup;
  paper_size(setup.width, setup.height);
  setup.margin_left = setup.margin_top = setup.margin_right = setup.margin_bottom = 10;
  for (auto _ : state) {
    auto layout = w.view->print_layout(setup, false);
    benchmark::DoNotOptimize(render_pdf(*layout, u"Long"));
  }
}
BENCHMARK(BM_LayoutAndRenderPdf)->Unit(benchmark::kMillisecond);

void BM_ShareHundredNotes(benchmark::State& state) {
  World& w = world();
  w.view->notes_selected(w.hundred);
  bench::pump_until([&] { return w.view->shown_slot() == nullptr; });
  w.view->selected_ids = w.hundred;
  for (auto _ : state) w.view->share_selected_notes(1);
  if (w.shell.shared == 0) state.SkipWithError("nothing shared");
}
BENCHMARK(BM_ShareHundredNotes)->Unit(benchmark::kMillisecond);

void BM_LoadExportWriteHundred(benchmark::State& state) {
  World& w = world();
  const fs::path notes = w.notes.root / "notes";
  const std::string folder = bench::temp_folder();
  for (auto _ : state) {
    for (const std::string& id : w.hundred) {
      auto package = core::load_package(notes / id);
      auto record = noteexp::package_source(std::move(package).value());
      auto files = core::exp::export_note(Format::markdown, record->source);
      if (!core::write_file_atomic(fs::path(folder) / (id + ".md"), files.value()[0].second).ok())
        std::abort();
    }
  }
}
BENCHMARK(BM_LoadExportWriteHundred)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  wren::testing::ChildProcess bus;
  wren::testing::ensure_session_bus(bus);
  have_display = gtk_init_check(nullptr, nullptr);
  bench::warm_heap();
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& r) {
    r.ratio("Markdown export of the 1 MB note against export_note + write (goal 1.2x)",
            "BM_ExportToPathMarkdown", "BM_ExportNoteAndWrite", 1.2);
    r.ratio("second PDF export, six tables, against note_pdf (goal 1.2x)", "BM_SecondPdfExport",
            "BM_NotePdf", 1.2);
    r.ratio("print to file of 100 pages against render_pdf (goal 1.5x)", "BM_PrintToFile",
            "BM_RenderPdfOfTheLayout", 1.5);
    r.ratio("print to file of 100 pages against its layout + render_pdf", "BM_PrintToFile",
            "BM_LayoutAndRenderPdf");
    r.ratio("sharing 100 notes as Markdown against load/export/write (goal 1.2x)",
            "BM_ShareHundredNotes", "BM_LoadExportWriteHundred", 1.2);
  });
}
