// One paint of the feedback chat's client area (340 × 520 DIPs on a 680 × 1040 surface at
// scale 2) with 50 and 500 messages scrolled to the end, beside a bare painter that draws the
// same visible bubbles and status lines from layouts built beforehand.
// Needs a display: xvfb-run -a -s "-screen 0 1920x1200x24" build/bench/feedback/chat_paint_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "feedback/chat_conversation.hpp"
#include "feedback/chat_paint.hpp"
#include "foundation/settings.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wrenfeedback;

// Measures what a chat paint costs above the drawing it cannot avoid. fill_conversation puts the
// same messages into the shared state behind feedback_chat() for both benchmarks, and both draw
// onto a Surface of one size. The bare side first lets a ChatPainter draw once, then places its
// own prepared bubbles by that painter's layout and scroll position. main starts GTK and prepares
// the settings before the benchmarks run, and cleans up after the ratios.
constexpr int kWidth = 340, kHeight = 520, kScale = 2;

const char* const kTexts[] = {
    "The export lost my tables",
    "When I paste a picture from the browser into a note with a table above it, the table's "
    "last row disappears until I scroll.",
    "Thanks!",
    "Search does not find words with accents unless I type the accent too. Could it ignore "
    "them, as the sidebar's filter does?",
};

// Resets first, since the conversation outlives a benchmark and a run of 500 must not add to an
// earlier 50. The index keeps the texts distinct: message 5 is the second text followed by " #5".
void fill_conversation(int count) {
  chat_testing::reset();
  auto& chat = feedback_chat();
  for (int i = 0; i < count; ++i) {
    ChatEntry entry;
    entry.text = std::string(kTexts[i % 4]) + " #" + std::to_string(i);
    entry.ok = 1;
    entry.time_id = 1'800'000'000'000.0 + i * 60'000.0;
    chat.messages.push_back(entry);
  }
  chat.stick_to_bottom = true;
}

// Needs GTK started, as the settings belong to the default screen. g_object_get hands over a copy
// to free; the family belongs to the description, so it is copied before the description goes. A
// font name without a family gives an empty string.
std::string default_family() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  PangoFontDescription* d = pango_font_description_from_string(name ? name : "Sans 10");
  std::string family = pango_font_description_get_family(d) ? pango_font_description_get_family(d) : "";
  pango_font_description_free(d);
  g_free(name);
  return family;
}

struct Surface {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth * kScale, kHeight * kScale);
  cairo_t* cr = nullptr;
  // The member initialisers have already made the surface. With the device scale set, callers draw
  // in DIPs: x = 170 lands on pixel column 340.
  Surface() {
    cairo_surface_set_device_scale(surface, kScale, kScale);
    cr = cairo_create(surface);
  }
  ~Surface() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

void BM_DrawFeedbackChat(benchmark::State& state) {
  fill_conversation(static_cast<int>(state.range(0)));
  Surface s;
  ChatPainter painter(96, default_family());
  painter.draw(s.cr, kWidth, kHeight);  // scrolls to the end
  // Saves the untimed first paint if the variable is set, so writing the picture does not count in
  // the timings.
  if (const char* png = std::getenv("WREN_CHAT_BENCH_PNG")) cairo_surface_write_to_png(s.surface, png);
  for (auto _ : state) {
    painter.draw(s.cr, kWidth, kHeight);
    cairo_surface_flush(s.surface);
  }
  state.counters["scroll"] = painter.scroll();
}
// The argument becomes part of the name, as in "BM_DrawFeedbackChat/50", by which main picks the
// runs to compare.
BENCHMARK(BM_DrawFeedbackChat)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// The same visible bubbles from layouts made once: the least a paint can do.
void BM_BarePainter(benchmark::State& state) {
  fill_conversation(static_cast<int>(state.range(0)));
  Surface s;
  ChatPainter painter(96, default_family());
  painter.draw(s.cr, kWidth, kHeight);
  const ChatLayout layout = painter.last_layout();
  const int scroll = painter.scroll();

  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  // Takes over the surface's transformation and font options before any layout exists, so that the
  // sizes measured below fit what is drawn at scale 2.
  pango_cairo_update_context(s.cr, context);
  auto font = [&](double points) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, default_family().c_str());
    pango_font_description_set_absolute_size(d, chat_style::font_pixels(points, 96) * double(PANGO_SCALE));
    return d;
  };
  PangoFontDescription* text_font = font(8.25);
  PangoFontDescription* tiny_font = font(6.75);
  struct Bubble {
    PangoLayout* text;
    PangoLayout* status;
    int top, width, height;
  };
  std::vector<Bubble> visible;
  const ChatRect& list = layout.list;
  // 85 % of the list less 9 of padding on each side: a list 320 wide gives 272 - 18 = 254. In a
  // narrow list the floor leaves 60 - 18 = 42.
  const int wrap = std::max(60, list.width() * 85 / 100) - 18;
  int y = list.top + 2 - scroll;
  for (const ChatEntry& entry : feedback_chat().messages) {
    PangoLayout* text = pango_layout_new(context);
    pango_layout_set_font_description(text, text_font);
    pango_layout_set_text(text, entry.text.c_str(), -1);
    pango_layout_set_width(text, wrap * PANGO_SCALE);
    pango_layout_set_wrap(text, PANGO_WRAP_WORD_CHAR);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(text, &w, &h);
    // With y = 100 and h = 30 the bubble ends at 142 (6 above and below the text), the status line
    // starts at 144 and the next bubble at 163.
    const int end = y + h + 12 + 2 + 13 + 2 + 4;
    // Off-screen messages are measured too, because their heights move those below; only bubbles
    // that touch the list keep their layouts.
    if (end > list.top && y < list.bottom) {
      PangoLayout* status = pango_layout_new(context);
      pango_layout_set_font_description(status, tiny_font);
      const std::string line = status_line(entry, message_time_text(entry.time_id));
      pango_layout_set_text(status, line.c_str(), -1);
      pango_layout_set_width(status, (list.width() - 2) * PANGO_SCALE);
      pango_layout_set_alignment(status, PANGO_ALIGN_RIGHT);
      visible.push_back({text, status, y, w, h});
    } else {
      g_object_unref(text);
    }
    y = end;
  }
  for (auto _ : state) {
    cairo_t* cr = s.cr;
    cairo_set_source_rgb(cr, 246 / 255.0, 246 / 255.0, 246 / 255.0);
    cairo_paint(cr);
    // Without the save and restore the clip would last into the next iteration and confine its
    // background to the list.
    cairo_save(cr);
    cairo_rectangle(cr, list.left, list.top, list.width(), list.height());
    cairo_clip(cr);
    for (const Bubble& b : visible) {
      const double right = list.right - 2, left = right - (b.width + 18), bottom = b.top + b.height + 12;
      const double r = 11;
      // Drops the current point left by the previous text, which the first arc would otherwise
      // join to the bubble with a line.
      cairo_new_sub_path(cr);
      cairo_arc(cr, right + 1 - r, b.top + r, r, -M_PI / 2, 0);
      cairo_arc(cr, right + 1 - r, bottom + 1 - r, r, 0, M_PI / 2);
      cairo_arc(cr, left + r, bottom + 1 - r, r, M_PI / 2, M_PI);
      cairo_arc(cr, left + r, b.top + r, r, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
      cairo_set_source_rgb(cr, 25 / 255.0, 134 / 255.0, 254 / 255.0);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_move_to(cr, left + 9, b.top + 6);
      pango_cairo_show_layout(cr, b.text);
      cairo_set_source_rgb(cr, 120 / 255.0, 120 / 255.0, 128 / 255.0);
      cairo_move_to(cr, list.left, bottom + 2);
      pango_cairo_show_layout(cr, b.status);
    }
    cairo_restore(cr);
    cairo_surface_flush(s.surface);
  }
  state.counters["bubbles"] = static_cast<double>(visible.size());
  for (const Bubble& b : visible) {
    g_object_unref(b.text);
    g_object_unref(b.status);
  }
  pango_font_description_free(text_font);
  pango_font_description_free(tiny_font);
  g_object_unref(context);
}
BENCHMARK(BM_BarePainter)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  // Fails without a display instead of ending the process inside GTK.
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // A data folder of its own, with the intro card dismissed: the list is what is measured.
  const auto folder = std::filesystem::temp_directory_path() / ("wren-chat-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("WREN_DEV_DATA_DIR", folder.c_str(), 1);
  wren::set_setting_bool(kIntroDismissedKey, true);
  const int rc = wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("draw_feedback_chat, 50 messages / bare painter", "BM_DrawFeedbackChat/50", "BM_BarePainter/50", 1.5);
    r.ratio("draw_feedback_chat, 500 messages / bare painter", "BM_DrawFeedbackChat/500", "BM_BarePainter/500", 1.5);
  });
  chat_testing::reset();
  // With an error code a failed removal does not throw, and the result of the runs is still
  // returned.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return rc;
}
