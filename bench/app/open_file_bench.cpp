// Opening a large Markdown file as a note, side by side with a plain GTK editor opening it on
// its user-interface thread: `read_note_file` of 10 MB with 200 local picture links (read,
// widen, scan, move the pictures into the package, narrow) beside `g_file_get_contents` and
// `gtk_text_buffer_set_text` of the same file (goal: within 1.0x).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/open_files.hpp"
#include "foundation/text.hpp"
#include "support/brief.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;

// A folder with "big.md" (about 10 MB) that links 200 pictures beside it.
struct Fixture {
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "wren-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    fs::create_directories(folder / "pics");
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'p');
    for (int i = 0; i < 200; ++i) {
      std::ofstream(folder / "pics" / ("pic " + std::to_string(i) + ".png"), std::ios::binary) << png;
    }
    std::string text;
    const std::string paragraph =
        "Some *Markdown* text with a [link](https://example.com) and `code`, long enough to "
        "stand for prose: the quick brown fox jumps over the lazy dog. Ünïcödé too.\n\n";
    int picture = 0;
    while (text.size() < 10u << 20) {
      text += paragraph;
      if (picture < 200 && text.size() > static_cast<std::size_t>(picture) * (50u << 10)) {
        text += "![Picture " + std::to_string(picture) + "](pics/pic%20" +
                std::to_string(picture) + ".png)\n\n";
        ++picture;
      }
    }
    path = folder / "big.md";
    std::ofstream(path, std::ios::binary) << text;
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path folder, path;
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_ReadNoteFile(benchmark::State& state) {
  const std::u16string path = wren::to_utf16(fixture().path.string());
  for (auto _ : state) {
    std::u16string error;
    bool note_file = false;
    auto package = wren::read_note_file(path, &error, &note_file);
    if (!package || package->files.size() != 200) state.SkipWithError("pictures not imported");
    benchmark::DoNotOptimize(package);
  }
}
BENCHMARK(BM_ReadNoteFile)->Unit(benchmark::kMillisecond)->Apply(wren::bench::min_seconds<2>);

void BM_GtkTextBufferOpen(benchmark::State& state) {
  const std::string path = fixture().path.string();
  for (auto _ : state) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) state.SkipWithError("read");
    GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
    gtk_text_buffer_set_text(buffer, contents, static_cast<gint>(length));
    g_free(contents);
    state.PauseTiming();
    g_object_unref(buffer);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GtkTextBufferOpen)->Unit(benchmark::kMillisecond)->Apply(wren::bench::min_seconds<2>);

}  // namespace

int main(int argc, char** argv) {
  gtk_init_check(nullptr, nullptr);
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("read_note_file / GTK text buffer open", "BM_ReadNoteFile/min_time:2.000",
            "BM_GtkTextBufferOpen/min_time:2.000", 1.0);
  });
}
