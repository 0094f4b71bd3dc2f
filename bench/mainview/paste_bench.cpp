// A paste of a copied web page (230,000 characters of HTML with 200 web images, and its plain
// text) into an empty note through the paste order, beside the work it wraps called directly:
// reading the plain text, converting the HTML to Markdown and pasting that Markdown.
#include <benchmark/benchmark.h>

#include <string>

#include "core/html/writer.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "mainview/edit_commands.hpp"
#include "mainview/main_view.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren;

// One copied page in the two forms a clipboard offers, both built from the same paragraphs.
struct Page {
  std::string html;
  std::u16string text;
};

// Built on the first call and kept until exit, so both benchmarks read identical data.
const Page& page() {
  static const Page p = [] {
    Page out;
    const std::string words =
        "The quick brown fox jumps over the lazy dog while the river runs past the old mill. ";
    for (int i = 0; i < 200; ++i) {
      // The sentence is 84 characters long, so the loop stops after 12 copies, at 1,008
      // characters.
      std::string paragraph;
      while (paragraph.size() < 1000) paragraph += words;
      // The index goes into each address and alt text, so the 200 images are all distinct.
      out.html += "<p>" + paragraph + "<img src=\"http://img.example/picture" + std::to_string(i) +
                  ".png\" alt=\"picture " + std::to_string(i) + "\"></p>\n";
      out.text += to_utf16(paragraph) + u"\n\n";
    }
    return out;
  }();
  return p;
}

// A clipboard holding only plain text and HTML: the files, image and Markdown queries all answer
// no.
class PageSource final : public PasteSource {
 public:
  std::optional<std::string> markdown() override { return std::nullopt; }
  bool has_files() override { return false; }
  std::vector<std::u16string> files() override { return {}; }
  bool has_image() override { return false; }
  bool has_markdown() override { return false; }
  bool has_text() override { return true; }
  std::optional<ClipboardImage> png() override { return std::nullopt; }
  // Returns by value, so each read copies about 202,000 UTF-16 units.
  std::u16string text() override { return page().text; }
  std::optional<std::string> html() override { return page().html; }
  std::string html_origin() override { return {}; }
};

// The animator's callback captures this and the editor holds the animator's address, so a Note
// must stay where it was built, and the members must keep this order.
struct Note {
  anim::Nanos clock = 0;
  anim::Animator animator{[this] { return clock; }};
  editor::Editor editor{&animator};
  Note() {
    editor.set_view_size(900, 700);
    editor.set_markdown(u"\n", false);
    editor.select(0, 0);
  }
};

MainView& view() {
  static MainView v(1);
  return v;
}

void BM_PasteCommand(benchmark::State& state) {
  PageSource source;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh note per iteration, since the last paste filled the previous one; building and
    // destroying it happen with the timer paused.
    auto note = std::make_unique<Note>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(paste_into_editor(view(), note->editor, source));
    state.PauseTiming();
    note.reset();
    state.ResumeTiming();
  }
}

void BM_ReadConvertPaste(benchmark::State& state) {
  PageSource source;
  core::html::Imported imported = core::html::to_markdown(to_utf16(page().html));
  // Done once, untimed: each placeholder becomes an image link of the form ![alt](src). Every
  // placeholder must occur in the Markdown, as replace throws when find returns npos.
  for (const auto& image : imported.images) {
    const std::size_t at = imported.markdown.find(image.placeholder);
    imported.markdown.replace(at, image.placeholder.size(),
                              u"![" + image.alt + u"](" + image.src + u")");
  }
  const std::u16string markdown = imported.markdown;
  for (auto _ : state) {
    state.PauseTiming();
    auto note = std::make_unique<Note>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(source.text());
    // The result is discarded; the paste below uses the Markdown prepared above.
    benchmark::DoNotOptimize(core::html::to_markdown(to_utf16(page().html)));
    note->editor.paste_markdown(markdown, u"Paste");
    state.PauseTiming();
    note.reset();
    state.ResumeTiming();
  }
}

// UseRealTime adds the /real_time suffix that the names in main must carry.
BENCHMARK(BM_PasteCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadConvertPaste)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("paste command / text read, to_markdown, paste_markdown",
            "BM_PasteCommand/real_time", "BM_ReadConvertPaste/real_time", 1.15);
  });
}
