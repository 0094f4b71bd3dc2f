// The sketch window's costs:
// - `sketch::paint` of a 756 × 844 window whose sheet holds 100 colour-pen strokes of 100
//   points, on a fresh surface per frame as the window paints, beside bare cairo drawing the
//   same bars and segments (one path each, round caps, one group per translucent stroke bounded
//   by it, and one for the sheet) on a same-size surface (goal: within 1.3×);
// - the same with 2,000 strokes: the window keeps no cache of committed strokes, so every
//   input event repaints them all;
// - with a display (run it with xvfb-run -a -s "-screen 0 1920x1080x24"): a pointer move
//   during a stroke until the window has drawn it, through the X server (XTest), 50 ms after
//   the one before, beside a drawing area of the same size repainting a prepared frame per move.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "gfx/image.hpp"
#include "mainview/sketch_window.hpp"
#include "support/brief.hpp"
#include "support/ratio_reporter.hpp"

// X11 last: its macros (Status, None) clash with names above.
#include "support/xtest_input.hpp"

namespace {

using namespace wren;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using core::drawing::State;
using core::drawing::Stroke;

constexpr int kW = 756, kH = 844;
constexpr std::uint32_t kColour = 0xE0312B;

// A new sheet of the window's size with `count` colour-pen strokes of 100 mouse points.
State drawing(int count) {
  const sketch::Opening size = sketch::opening_size(1920, 1080, 1);
  State s;
  s.width = s.height = 2 * size.side;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(0, static_cast<float>(s.width)), step(-14, 14);
  for (int i = 0; i < count; ++i) {
    Stroke st = sketch::preset(1, kColour);
    float x = pos(rng), y = pos(rng);
    for (int p = 0; p < 100; ++p) {
      st.points.push_back({x, y, 0.5f, p * 8});
      x += step(rng);
      y += step(rng);
    }
    s.strokes.push_back(std::move(st));
  }
  return s;
}

sketch::Sketch& sketch_of(int count) {
  static std::map<int, std::unique_ptr<sketch::Sketch>> made;
  auto& slot = made[count];
  if (!slot) {
    slot = std::make_unique<sketch::Sketch>(drawing(count), kColour, 1.0, kW);
    slot->layout(kW, kH);
  }
  return *slot;
}

int strokes(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void BM_SketchPaint(benchmark::State& state) {
  const sketch::Sketch& m = sketch_of(strokes(state));
  const sketch::Icons icons = sketch::load_icons();
  for (auto _ : state) {
    auto surface = gfx::Surface::make(kW, kH);
    sketch::paint(surface->canvas(), m, icons, kW, kH);
    benchmark::DoNotOptimize(surface->pixmap().pixels);
  }
}

// The segments draw_stroke draws for one stroke, each its own path, at `k` units per pixel.
void bare_stroke(cairo_t* cr, const Stroke& st, double k) {
  const auto& p = st.points;
  const double width = st.width * k;  // a mouse stroke: one width throughout
  double px = p[0].x * k, py = p[0].y * k;
  for (std::size_t i = 1; i < p.size(); ++i) {
    const double mx = (p[i - 1].x + p[i].x) / 2 * k, my = (p[i - 1].y + p[i].y) / 2 * k;
    cairo_move_to(cr, px, py);
    if (i == 1) {
      cairo_line_to(cr, mx, my);
    } else {
      const double cx = p[i - 1].x * k, cy = p[i - 1].y * k;
      cairo_curve_to(cr, px + 2.0 / 3 * (cx - px), py + 2.0 / 3 * (cy - py),
                     mx + 2.0 / 3 * (cx - mx), my + 2.0 / 3 * (cy - my), mx, my);
    }
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
    px = mx, py = my;
  }
  cairo_move_to(cr, px, py);
  cairo_line_to(cr, p.back().x * k, p.back().y * k);
  cairo_stroke(cr);
}

void BM_BareCairo(benchmark::State& state) {
  const sketch::Sketch& m = sketch_of(strokes(state));
  const double r = 6, x = m.sheet_x, y = m.sheet_y, w = m.sheet_w, h = m.sheet_h;
  const double red = ((kColour >> 16) & 0xFF) / 255.0, green = ((kColour >> 8) & 0xFF) / 255.0,
               blue = (kColour & 0xFF) / 255.0;
  for (auto _ : state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0xAA / 255.0, 0xAA / 255.0, 0xAA / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, kW, 44);
    cairo_rectangle(cr, 0, kH - 44, kW, 44);
    cairo_fill(cr);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    cairo_push_group(cr);  // the sheet's layer, which an eraser clears
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (const Stroke& st : m.state.strokes) {
      // The group spans the stroke only.
      double left = st.points[0].x, top = st.points[0].y, right = left, bottom = top;
      for (const auto& p : st.points) {
        left = std::min<double>(left, p.x);
        top = std::min<double>(top, p.y);
        right = std::max<double>(right, p.x);
        bottom = std::max<double>(bottom, p.y);
      }
      const double pad = st.width * m.scale / 2 + 2;
      cairo_save(cr);
      cairo_rectangle(cr, left * m.scale - pad, top * m.scale - pad,
                      (right - left) * m.scale + 2 * pad, (bottom - top) * m.scale + 2 * pad);
      cairo_clip(cr);
      cairo_push_group(cr);
      cairo_set_source_rgb(cr, red, green, blue);
      bare_stroke(cr, st, m.scale);
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, 0.9);
      cairo_restore(cr);
    }
    cairo_pop_group_to_source(cr);
    cairo_paint(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
}

// 2,000 strokes take seconds a frame: a brief run draws 150.
const int kMany = bench::full_or_brief(2000, 150);
BENCHMARK(BM_SketchPaint)->Arg(100)->Arg(kMany)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareCairo)->Arg(100)->Arg(kMany)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Motion to drawn, on a display ----

using bench::button;
using bench::events;
using bench::move_pointer;

// The loop spins here without blocking, as these motion timings have always been taken.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto deadline = Clock::now() + limit;
  while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

void pause_for(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  pump_until([end] { return Clock::now() >= end; }, span + 100ms);
}

bool have_display = false;

// Times moves of the pointer across (x0, y) to the next draw counted by `count`.
void move_to_drawn(benchmark::State& state, int x0, int y, const std::function<int()>& count) {
  int i = 0;
  for (auto _ : state) {
    pause_for(50ms);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    const int before = count();
    const auto start = Clock::now();
    ++i;
    move_pointer(x0 + (i % 200) * 2, y + (i / 200 % 2) * 3);
    if (!pump_until([&] { return count() > before; }, 2000ms)) {
      state.SkipWithError("no frame followed the move");
      break;
    }
    gdk_display_sync(gdk_display_get_default());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void BM_MotionToDrawn(benchmark::State& state) {
  if (!have_display) {
    state.SkipWithError("no display");
    return;
  }
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show_all(owner);
  pump_until([&] { return gtk_widget_get_mapped(owner); });
  int paints = 0;
  if (!sketch_window_open(GTK_WINDOW(owner), drawing(100), kColour, nullptr)) {
    state.SkipWithError("the sketch window did not open");
    gtk_widget_destroy(owner);
    return;
  }
  GtkWidget* window = mainview_testing::sketch_window();
  GtkWidget* area = gtk_bin_get_child(GTK_BIN(window));
  // The area's own handler ends the signal; the window's runs once its children have drawn.
  g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
    ++*static_cast<int*>(p);
    return FALSE;
  }), &paints);
  pump_until([&] { return paints > 0; });
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
  const int x0 = ox + 150, y = oy + 420;
  move_pointer(x0, y);
  pause_for(50ms);
  button(true);  // the stroke every move then grows
  const int shown = paints;
  if (!pump_until([&] { return paints > shown; }, 2000ms)) state.SkipWithError("no stroke began");
  move_to_drawn(state, x0, y, [&] { return paints; });
  button(false);
  pause_for(50ms);
  if (GtkWidget* still = mainview_testing::sketch_window()) gtk_widget_destroy(still);
  gtk_widget_destroy(owner);
  pause_for(50ms);
}

void BM_DrawingAreaPerMotion(benchmark::State& state) {
  if (!have_display) {
    state.SkipWithError("no display");
    return;
  }
  struct Floor {
    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    int paints = 0;
  } floor;
  cairo_t* cr = cairo_create(floor.frame);
  cairo_set_source_rgb(cr, 0.67, 0.67, 0.67);
  cairo_paint(cr);
  cairo_destroy(cr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, kW, kH);
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* c, gpointer p) -> gboolean {
    auto* f = static_cast<Floor*>(p);
    cairo_set_source_surface(c, f->frame, 0, 0);
    cairo_paint(c);
    ++f->paints;
    return TRUE;
  }), &floor);
  g_signal_connect(area, "motion-notify-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_queue_draw(w);
                     return TRUE;
                   }), nullptr);
  gtk_widget_show_all(window);
  pump_until([&] { return floor.paints > 0; });
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(area), &ox, &oy);
  move_to_drawn(state, ox + 150, oy + 420, [&] { return floor.paints; });
  gtk_widget_destroy(window);
  cairo_surface_destroy(floor.frame);
}

BENCHMARK(BM_MotionToDrawn)->Iterations(events())->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawingAreaPerMotion)
    ->Iterations(events())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::string manual(const char* name) {
  return std::string(name) + "/iterations:" + std::to_string(events()) + "/manual_time";
}

}  // namespace

int main(int argc, char** argv) {
  bench::warm_heap();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  have_display = gtk_init_check(nullptr, nullptr);
  return bench::run_with_ratios(argc, argv, [](const bench::RatioReporter& r) {
    r.ratio("sketch paint, 100 strokes / bare cairo", "BM_SketchPaint/100/real_time",
            "BM_BareCairo/100/real_time", 1.3);
    const std::string many = std::to_string(kMany);
    r.ratio(("sketch paint, " + many + " strokes / bare cairo (no goal)").c_str(),
            "BM_SketchPaint/" + many + "/real_time", "BM_BareCairo/" + many + "/real_time");
    r.ratio(("sketch paint, " + many + " strokes / 100 strokes (no goal)").c_str(),
            "BM_SketchPaint/" + many + "/real_time", "BM_SketchPaint/100/real_time");
    r.ratio("motion to drawn / drawing area per motion (no goal)", manual("BM_MotionToDrawn"),
            manual("BM_DrawingAreaPerMotion"));
  });
}
