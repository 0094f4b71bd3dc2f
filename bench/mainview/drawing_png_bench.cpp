// A sketch's PNG: render_drawing_png of a 1464² sheet with 2,000 strokes of 150 points (200 in a
// brief run), beside the same segments stroked with bare cairo calls and encoded with the app's
// PNG encoder.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/image_codec.hpp"
#include "mainview/drawing_render.hpp"
#include "support/brief.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using wren::core::drawing::State;
using wren::core::drawing::Stroke;

constexpr int kSide = 1464;
const int kStrokes = wren::bench::full_or_brief(2000, 200);

// Built once, on the first call, which each benchmark makes before its timed loop. The fixed seed
// gives both the same strokes in every run.
const State& sheet() {
  static const State state = [] {
    State s;
    s.width = s.height = kSide;
    std::mt19937 rng(42);
    // A stroke starts on the sheet, but its steps of up to 12 per axis are not clamped, so later
    // points may fall outside.
    std::uniform_real_distribution<float> pos(0, kSide), step(-12, 12);
    for (int i = 0; i < kStrokes; ++i) {
      Stroke st;
      // All three widths are 3 to match the one line width the cairo run sets.
      st.min_width = st.max_width = st.width = 3;
      float x = pos(rng), y = pos(rng);
      for (int p = 0; p < 150; ++p) {
        st.points.push_back({x, y, 0.5f, p * 8});
        x += step(rng);
        y += step(rng);
      }
      s.strokes.push_back(std::move(st));
    }
    return s;
  }();
  return state;
}

void BM_RenderDrawingPng(benchmark::State& state) {
  const State& s = sheet();
  for (auto _ : state) benchmark::DoNotOptimize(wren::render_drawing_png(s));
}
BENCHMARK(BM_RenderDrawingPng)->Unit(benchmark::kMillisecond);

void BM_BareCairoPng(benchmark::State& state) {
  const State& s = sheet();
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 3);
    for (const Stroke& st : s.strokes) {
      const auto& p = st.points;
      double px = p[0].x, py = p[0].y;
      for (std::size_t i = 1; i < p.size(); ++i) {
        const double mx = (p[i - 1].x + p[i].x) / 2, my = (p[i - 1].y + p[i].y) / 2;
        cairo_move_to(cr, px, py);
        if (i == 1) {
          cairo_line_to(cr, mx, my);
        } else {
          // The quadratic through p[i-1] as the cubic cairo draws.
          const double cx = p[i - 1].x, cy = p[i - 1].y;
          // Each control point lies two thirds of the way from an end to p[i-1]: from 6 to 15
          // around 12, they are 10 and 13.
          cairo_curve_to(cr, px + 2.0 / 3 * (cx - px), py + 2.0 / 3 * (cy - py),
                         mx + 2.0 / 3 * (cx - mx), my + 2.0 / 3 * (cy - my), mx, my);
        }
        // Stroking clears the path, so each piece needs its own move_to; 150 points make 150
        // strokes.
        cairo_stroke(cr);
        px = mx, py = my;
      }
      cairo_move_to(cr, px, py);
      cairo_line_to(cr, p.back().x, p.back().y);
      cairo_stroke(cr);
    }
    // Pending drawing must reach the pixels before they are read directly.
    cairo_surface_flush(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows are packed to kSide * 4 bytes, since cairo's stride may be wider.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
      std::memcpy(&px[static_cast<std::size_t>(y) * kSide * 4], data + y * stride, kSide * 4);
    std::string png;
    wren::encode_png(px, kSide, kSide, png);
    benchmark::DoNotOptimize(png);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
}
BENCHMARK(BM_BareCairoPng)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    // These names must equal the registered ones, which carry no suffix without UseRealTime.
    r.ratio("render_drawing_png 1464², 2,000 strokes, against bare cairo", "BM_RenderDrawingPng",
            "BM_BareCairoPng");
  });
}
