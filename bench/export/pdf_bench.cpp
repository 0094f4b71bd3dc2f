// A note as PDF: render_pdf of the print layout (built outside the timing) of the text of the
// shared fixed-seed 1 MB note as plain paragraphs, beside the same paragraphs as Pango layouts made
// beforehand in the editor's font, column width and page height, drawn with pango_cairo_show_layout
// onto a cairo PDF surface in memory with its metadata set. The ratio is printed after the runs.
// A brief run takes 200 KB of the note.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "editor/print_layout.hpp"
#include "editor/text_layout.hpp"
#include "export/page_setup.hpp"
#include "foundation/text.hpp"
#include "support/brief.hpp"
#include "support/mixed_markdown.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren::editor;

constexpr PageSetup kA4{595, 842, 0, 0, 0, 0};
constexpr double kColumn = 495;  // the layout's text column on A4 without margins
constexpr double kGap = 9;
const std::size_t kNoteBytes = wren::bench::full_or_brief<std::size_t>(1'000'000, 200'000);

// The note's text as plain paragraphs, so that both sides draw the same text in one font.
const std::vector<wren::core::dialect::Block>& blocks() {
  static const auto all = [] {
    std::vector<wren::core::dialect::Block> out;
    for (const auto& b :
         wren::core::dialect::parse(wren::core::widen(wren::bench::mixed_markdown(kNoteBytes, 35))))
      if (!b.inline_text.text.empty())
        out.push_back(wren::core::dialect::Block::paragraph(
            wren::core::dialect::InlineText(b.inline_text.text)));
    return out;
  }();
  return all;
}

void BM_RenderPdf(benchmark::State& state) {
  PrintLayout layout(blocks(), Theme{}, nullptr, kA4);
  state.counters["pages"] = layout.page_count();
  for (auto _ : state) benchmark::DoNotOptimize(wren::render_pdf(layout, u"Bench"));
}
BENCHMARK(BM_RenderPdf)->Unit(benchmark::kMillisecond);

// The same note as it is, with its styles, lists, tables and pictures: for scale only, since
// the bare side has no such drawing.
void BM_RenderPdfMixedNote(benchmark::State& state) {
  static const auto blocks =
      wren::core::dialect::parse(wren::core::widen(wren::bench::mixed_markdown(kNoteBytes, 35)));
  PrintLayout layout(blocks, Theme{}, nullptr, kA4);
  state.counters["pages"] = layout.page_count();
  for (auto _ : state) benchmark::DoNotOptimize(wren::render_pdf(layout, u"Bench"));
}
BENCHMARK(BM_RenderPdfMixedNote)->Unit(benchmark::kMillisecond);

cairo_status_t collect(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void BM_BarePangoPdf(benchmark::State& state) {
  struct Placed {
    PangoLayout* layout;
    int page;
    double y;
  };
  std::vector<Placed> placed;
  int page = 0;
  double y = 20;
  for (const auto& b : blocks()) {
    if (b.inline_text.text.empty()) continue;
    PangoLayout* layout = pango_layout_new(font_context().context());
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, wren::to_utf8(font_context().default_family()).c_str());
    pango_font_description_set_absolute_size(d, 17 * PANGO_SCALE);
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_width(layout, static_cast<int>(kColumn * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    const std::string utf8 = wren::to_utf8(b.inline_text.text);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    if (y + h > kA4.height) ++page, y = 0;
    placed.push_back({layout, page, y});
    y += h + kGap;
  }
  state.counters["pages"] = page + 1;
  for (auto _ : state) {
    std::string bytes;
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(collect, &bytes, kA4.width, kA4.height);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Bench");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Wrenfolio");
    cairo_t* cr = cairo_create(surface);
    int current = 0;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    for (const Placed& p : placed) {
      if (p.page != current) {
        cairo_show_page(cr);
        current = p.page;
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
      }
      cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
      cairo_move_to(cr, 55, p.y);
      pango_cairo_show_layout(cr, p.layout);
    }
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    benchmark::DoNotOptimize(bytes);
  }
  for (const Placed& p : placed) g_object_unref(p.layout);
}
BENCHMARK(BM_BarePangoPdf)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("render_pdf of a 1 MB note against bare Pango on cairo (goal 1.3x)", "BM_RenderPdf",
            "BM_BarePangoPdf", 1.3);
    r.ratio("render_pdf of the styled note (more pages) against bare Pango",
            "BM_RenderPdfMixedNote", "BM_BarePangoPdf");
  });
}
