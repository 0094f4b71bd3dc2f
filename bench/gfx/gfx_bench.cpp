// The software canvas and simple-text measuring beside the same work in bare cairo (and a
// Pango layout), in one run so the ratios can be read off.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <string>

#include "canvas/canvas_engine.hpp"
#include "gfx/canvas.hpp"
#include "gfx/font_internal.hpp"

namespace {

using namespace wren::gfx;

// Two groups of benchmarks share this title: three measure its width and two paint a whole frame
// with it. The frame pair draws the same cards, titles and colours, once through the canvas and
// once by direct cairo calls, so a change to one painter must be made in the other too. Fonts,
// surfaces and layouts are made before the timed loops, leaving only drawing or measuring on the
// clock.
constexpr char kTitle[] = "Quarterly planning notes: roadmap, budget and the team";
static_assert(sizeof kTitle - 1 == 54);
constexpr int kWidth = 2560, kHeight = 1440;

Font title_font() { return Font(FontManager::shared().default_typeface(400, false), 15); }

// Cards go down first, as the titles are drawn over them. They fill 8 columns by 5 rows: card 39
// starts at x 2120, y 1140 and ends at 2380, 1380, inside the 2560 by 1440 frame. Title 39 lands
// at x 1830, y 1366.
void paint_frame(Canvas* c, const Font& font) {
  c->clear(0xFFF7F7F5);
  for (int i = 0; i < 40; ++i)
    c->draw_round_rect(Rect::xywh(20.0f + (i % 8) * 300.0f, 20.0f + (i / 8) * 280.0f, 260, 240),
                       8, 8, Paint(0xFFE4E8F0));
  for (int i = 0; i < 40; ++i)
    c->draw_simple_text(kTitle, 30.0f + (i % 4) * 600.0f, 40.0f + i * 34.0f, font,
                        Paint(0xFF202020));
}

void BM_CpuCanvasFrame(benchmark::State& state) {
  Font font = title_font();
  auto canvas = wrenwin::make_cpu_canvas([](void* px, int, int, std::size_t) {
    benchmark::DoNotOptimize(px);
  }, "benchmark");
  for (auto _ : state) canvas->draw_frame(kWidth, kHeight, [&](Canvas* c) { paint_frame(c, font); });
}
BENCHMARK(BM_CpuCanvasFrame)->Unit(benchmark::kMillisecond);

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  // cairo_show_text leaves a current point behind. Without a new sub-path, the first arc of the
  // next frame would be joined by a line to the end of the last title.
  cairo_new_sub_path(cr);
  // Only the corners are given, clockwise from the top right; cairo_arc draws the straight edge
  // from the previous arc's end to its own start.
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

void BM_BareCairoFrame(benchmark::State& state) {
  // The instance is held for the whole function because sf is a bare pointer taken from it.
  FontInstancePtr inst = title_font().instance();
  cairo_scaled_font_t* sf = inst->scaled;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(s);
  for (auto _ : state) {
    // The context keeps its state between iterations, so the operator, colours and font are set
    // again in each frame.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 0xF7 / 255.0, 0xF7 / 255.0, 0xF5 / 255.0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 0xE4 / 255.0, 0xE8 / 255.0, 0xF0 / 255.0);
    for (int i = 0; i < 40; ++i) {
      rounded(cr, 20.0 + (i % 8) * 300.0, 20.0 + (i / 8) * 280.0, 260, 240, 8);
      cairo_fill(cr);
    }
    cairo_set_scaled_font(cr, sf);
    cairo_set_source_rgb(cr, 0x20 / 255.0, 0x20 / 255.0, 0x20 / 255.0);
    for (int i = 0; i < 40; ++i) {
      cairo_move_to(cr, 30.0 + (i % 4) * 600.0, 40.0 + i * 34.0);
      cairo_show_text(cr, kTitle);
    }
    // Cairo asks for a flush before a surface's pixels are read directly.
    cairo_surface_flush(s);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(s));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}
BENCHMARK(BM_BareCairoFrame)->Unit(benchmark::kMillisecond);

void BM_FontMeasureText(benchmark::State& state) {
  Font font = title_font();
  for (auto _ : state) benchmark::DoNotOptimize(font.measure_text(kTitle));
}
BENCHMARK(BM_FontMeasureText);

void BM_CairoTextExtents(benchmark::State& state) {
  FontInstancePtr inst = title_font().instance();
  cairo_scaled_font_t* sf = inst->scaled;
  cairo_text_extents_t te;
  for (auto _ : state) {
    cairo_scaled_font_text_extents(sf, kTitle, &te);
    benchmark::DoNotOptimize(te.x_advance);
  }
}
BENCHMARK(BM_CairoTextExtents);

void BM_PangoLayoutMeasure(benchmark::State& state) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  // The px suffix makes the size absolute, so the font map's resolution does not scale it.
  PangoFontDescription* desc = pango_font_description_from_string("sans-serif 15px");
  pango_layout_set_font_description(layout, desc);
  int width = 0;
  for (auto _ : state) {
    // Setting the text again discards the lines the layout has cached; otherwise later passes
    // would only read back a stored size.
    pango_layout_set_text(layout, kTitle, -1);
    pango_layout_get_size(layout, &width, nullptr);
    benchmark::DoNotOptimize(width);
  }
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(context);
}
BENCHMARK(BM_PangoLayoutMeasure);

}  // namespace

BENCHMARK_MAIN();
