// Drawing a long note: scrolling a 1 MB note frame by frame through Editor::draw, and printing it
// through PrintLayout into a PDF, each beside a bare renderer doing the same with Pango and
// cairo alone; the ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "anim/animator.hpp"
#include "editor/editor.hpp"
#include "editor/print_layout.hpp"
#include "foundation/text.hpp"
#include "gfx/image.hpp"
#include "gfx/pdf.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren::editor;
using wren::core::dialect::Block;
using wren::core::dialect::InlineText;

// Two pairs of benchmarks time the same work done by the editor's classes and by plain Pango and
// cairo calls. All four draw the text of paragraphs(), so a pair differs in the renderer and not
// in what it draws. The scrolling pair moves a view down by one step per iteration and starts
// again at the top past the end; the printing pair makes a whole PDF per iteration. The results
// meet in print_ratios, which finds them by the names the BENCHMARK lines register.
constexpr int kParagraphs = 10'000;  // of 100 characters: a 1 MB note
constexpr int kViewWidth = 1920, kViewHeight = 1080;
constexpr double kScrollStep = 40;
constexpr double kGap = 9;           // paragraph spacing
constexpr double kScreenText = 610;  // the text width in a wide view
constexpr double kPrintText = 341;   // the text width on A4 with margins of 72
constexpr PageSetup kA4{595, 842, 72, 72, 72, 72};

// Steps of 7 modulo 10 visit all ten words before repeating: seed 0 takes words 0, 7, 4, 1 and so
// on. Seeds ten apart give the same text, so the note holds ten distinct paragraphs, repeated. The
// cut to 100 may fall inside a word.
std::u16string paragraph(std::size_t seed) {
  static const char16_t* words[] = {u"notes ", u"layout ",   u"a ",  u"quarterly ", u"budget ",
                                    u"the ",   u"markdown ", u"of ", u"wrapping ",  u"editor "};
  std::u16string s;
  for (std::size_t i = seed; s.size() < 100; ++i) s += words[(i * 7) % 10];
  s.resize(100);
  return s;
}

const std::vector<std::u16string>& paragraphs() {
  static const std::vector<std::u16string> all = [] {
    std::vector<std::u16string> p;
    for (int i = 0; i < kParagraphs; ++i) p.push_back(paragraph(static_cast<std::size_t>(i)));
    return p;
  }();
  return all;
}

// Each paragraph takes 101 code units with its line break, 1,010,000 in all.
std::u16string note_markdown() {
  std::u16string md;
  for (const auto& p : paragraphs()) md += p + u"\n";
  return md;
}

// The bare renderer's layout of one paragraph in the editor's font, at a text width.
PangoLayout* bare_layout(const std::u16string& text, double width) {
  // The caller owns the returned reference and must drop it with g_object_unref.
  PangoLayout* layout = pango_layout_new(font_context().context());
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, wren::to_utf8(default_family()).c_str());
  pango_font_description_set_weight(d, static_cast<PangoWeight>(450));
  // An absolute size counts device units rather than points, in Pango's fixed-point scale: 17 *
  // 1024 = 17,408.
  pango_font_description_set_absolute_size(d, 17 * PANGO_SCALE);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  const std::string utf8 = wren::to_utf8(text);
  pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
  return layout;
}

// Asking for the size makes Pango break the lines, so the layout is complete after this call and
// drawing it later does not pay for that.
double layout_height(PangoLayout* layout) {
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  return h;
}

// ---- Scrolling ---------------------------------------------------------------------------

void BM_ScrollEditorDraw(benchmark::State& state) {
  // Declared before the animator, whose lambda reads it by reference, and so destroyed after it.
  wren::anim::Nanos clock = 0;
  wren::anim::Animator animator([&clock] { return clock; });
  Editor editor(&animator);
  editor.set_markdown(note_markdown(), false);
  editor.set_view_size(kViewWidth, kViewHeight);
  auto surface = wren::gfx::Surface::make(kViewWidth, kViewHeight);
  double y = 0;
  for (auto _ : state) {
    y += kScrollStep;
    if (y > editor.layout().content_height() - kViewHeight) y = 0;
    // 16 ms in nanoseconds: the animator sees the same step each frame, however long the drawing
    // took.
    clock += 16'000'000;
    editor.scroll_to(y);
    editor.draw(&surface->canvas(), 0, 0);
    benchmark::DoNotOptimize(surface->pixmap().pixels);
  }
}
BENCHMARK(BM_ScrollEditorDraw)->Unit(benchmark::kMicrosecond);

// Fills the background and draws the visible paragraphs from layouts made beforehand (made
// outside the timing as the view reaches them).
void BM_ScrollBarePango(benchmark::State& state) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kViewWidth, kViewHeight);
  cairo_t* cr = cairo_create(surface);
  std::vector<PangoLayout*> layouts;
  // Runs parallel to layouts and ascends, which the binary search below relies on.
  std::vector<double> tops;  // of the layouts made so far
  double next_top = 20;
  const auto& text = paragraphs();
  double y = 0;
  for (auto _ : state) {
    y += kScrollStep;
    // The end of the note is known only once every layout is made, so the view cannot wrap before
    // then.
    if (layouts.size() == text.size() && y > next_top + 20 - kViewHeight) y = 0;
    // Tested outside the loop too, so that the timer is stopped only in frames that need new
    // layouts.
    if (layouts.size() < text.size() && next_top < y + kViewHeight) {
      state.PauseTiming();
      while (layouts.size() < text.size() && next_top < y + kViewHeight) {
        layouts.push_back(bare_layout(text[layouts.size()], kScreenText));
        tops.push_back(next_top);
        next_top += layout_height(layouts.back()) + kGap;
      }
      state.ResumeTiming();
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    // The first top below y is one paragraph too far, since the one before it may still reach into
    // the view. With tops 20, 95 and 170 and y = 100 this finds 170, and drawing starts at 95. At
    // y = 0 no top lies above, so it starts at index 0.
    auto first = std::upper_bound(tops.begin(), tops.end(), y);
    std::size_t i = first == tops.begin() ? 0 : static_cast<std::size_t>(first - tops.begin()) - 1;
    for (; i < layouts.size() && tops[i] < y + kViewHeight; ++i) {
      cairo_move_to(cr, 95, tops[i] - y);
      pango_cairo_show_layout(cr, layouts[i]);
    }
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  for (PangoLayout* l : layouts) g_object_unref(l);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}
BENCHMARK(BM_ScrollBarePango)->Unit(benchmark::kMicrosecond);

// ---- Printing ----------------------------------------------------------------------------

void BM_PrintLayoutToPdf(benchmark::State& state) {
  std::vector<Block> blocks;
  for (const auto& p : paragraphs()) blocks.push_back(Block::paragraph(InlineText(p)));
  for (auto _ : state) {
    // The layout is made inside the timing because the bare benchmark also lays out every
    // paragraph in each iteration.
    PrintLayout layout(blocks, Theme{}, nullptr, kA4);
    wren::gfx::PdfDocument pdf({"Bench", "Wrenfolio", "Wrenfolio", 0});
    for (std::int32_t i = 0; i < layout.page_count(); ++i) {
      layout.draw_page(
          pdf.begin_page(static_cast<float>(kA4.width), static_cast<float>(kA4.height)), i);
      pdf.end_page();
    }
    benchmark::DoNotOptimize(pdf.close());
  }
}
BENCHMARK(BM_PrintLayoutToPdf)->Unit(benchmark::kMillisecond);

// Cairo hands over the PDF in pieces, in order; closure is the string that gathers them.
cairo_status_t collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Lays out every paragraph and draws it on a cairo PDF surface, starting a page when the next
// paragraph does not fit.
void BM_PrintBarePdf(benchmark::State& state) {
  // 842 - 72 - 72 = 698 units of height for text.
  const double page = kA4.height - kA4.margin_top - kA4.margin_bottom;
  for (auto _ : state) {
    std::string bytes;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(collect, &bytes, kA4.width, kA4.height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    double y = 20;
    for (const auto& p : paragraphs()) {
      PangoLayout* layout = bare_layout(p, kPrintText);
      const double h = layout_height(layout);
      // Paragraphs are never split: at y = 650 one of height 60 would end at 710, past 698, so it
      // opens the next page.
      if (y + h > page) {
        cairo_show_page(cr);
        y = 0;
      }
      cairo_move_to(cr, kA4.margin_left + 55, kA4.margin_top + y);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
      y += h + kGap;
    }
    // Emits the last page, which no later paragraph pushes out.
    cairo_show_page(cr);
    cairo_destroy(cr);
    // Finishing writes what is left of the PDF through collect, so it must come before bytes is
    // used and while it still exists.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PrintBarePdf)->Unit(benchmark::kMillisecond);

// The strings must match the registered function names; renaming a benchmark means changing them
// here as well.
void print_ratios(const wren::bench::RatioReporter& r) {
  r.ratio("scrolling a 1 MB note, per frame (goal 1.5x)", "BM_ScrollEditorDraw",
          "BM_ScrollBarePango", 1.5);
  r.ratio("printing a 1 MB note to PDF (goal 1.5x)", "BM_PrintLayoutToPdf", "BM_PrintBarePdf", 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, print_ratios);
}
