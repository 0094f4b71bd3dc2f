// A frame of both list panes (sidebar 216 and list 380 DIPs wide, 1,200 high: 12 note rows with
// titles that need the ellipsis, two-line snippets and 200 × 98 thumbnails; 12 sidebar rows
// with counters) at scales 1 and 2, painted by the list painters, beside the same frame with
// every text laid out and drawn by a PangoLayout of the same font file (one per text, reused;
// text, width and end ellipsis set each frame; snippets wrapped at words and characters in two
// lines) and the rest drawn alike. The font file beside the benchmark is Inter.
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "anim/animator.hpp"
#include "support/ratio_reporter.hpp"
#include "tamble/list_painting.hpp"

namespace {

using namespace wren::tamble;
namespace gfx = wren::gfx;

constexpr double kSidebarWidth = 216, kListWidth = 380, kHeight = 1200;
constexpr int kRows = 12;

float f(double v) { return static_cast<float>(v); }

// One settled state of both panes, read by both benchmarks. The order of the members matters: the
// animator's clock reads now, the list and the sidebar are given the animator, and the sidebar the
// address of metrics. The clock captures this, so a Panes must stay where it was built.
struct Panes {
  wren::anim::Nanos now = 1'000'000'000;
  wren::anim::Animator animator{[this] { return now; }};
  NoteListController list{animator};
  SkiaSidebarMetrics metrics;
  SidebarPalette palette = sidebar_palette(false);
  Sidebar sidebar{animator, &metrics};
  std::shared_ptr<const gfx::Image> thumb;

  Panes() {
    std::vector<NoteItem> items;
    for (int i = 0; i < kRows; ++i) {
      NoteItem item;
      item.id = "n" + std::to_string(i);
      item.title = "A rather long title of note " + std::to_string(i) +
                   " that needs the ellipsis in the list";
      item.snippet =
          "The snippet of a note runs over two lines of the row: words enough to "
          "wrap and to be cut with an ellipsis at the end of the second line, and "
          "more";
      item.date_text = "12/13/26";
      item.thumbnail_path = u"thumb.png";
      items.push_back(std::move(item));
    }
    list.table().set_viewport_size(kListWidth, kHeight);
    list.set_items(std::move(items));
    std::vector<std::uint8_t> pixels(200 * 98 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      // A gradient: i / 4 is the pixel's index, so its remainder by 200 is the column, and i / 800
      // is the row, at 800 bytes a row. Byte 1,608 is pixel 402, in column 2 of row 2. Both stay
      // below 256, and the alpha of 0xFF keeps the colours valid as premultiplied ones.
      pixels[i] = static_cast<std::uint8_t>(i / 4 % 200);
      pixels[i + 1] = static_cast<std::uint8_t>(i / 800);
      pixels[i + 2] = 0x80;
      pixels[i + 3] = 0xFF;
    }
    thumb = gfx::Image::adopt_bgra(std::move(pixels), 200, 98, gfx::AlphaType::premul);

    std::vector<SidebarItem> rows;
    for (int i = 0; i < kRows; ++i) {
      SidebarItem it;
      it.key = "k" + std::to_string(i);
      it.title = "Label number " + std::to_string(i);
      it.counter = std::to_string(17 * i + 3);
      it.icon_name = "number";
      rows.push_back(std::move(it));
    }
    sidebar.set_palette(&palette);
    sidebar.set_upper_rows(std::move(rows));
    sidebar.set_geometry(kSidebarWidth, kHeight);
    sidebar.update_rows("k2", {}, false);
    // Moves the clock from 1 s to 5 s in four steps, running due timers and then a frame at each,
    // so that the changes made above have time to play out before anything is painted. Nothing
    // advances the clock later, so each measured frame shows the same state.
    for (int i = 0; i < 4; ++i) {
      now += 1'000'000'000;
      animator.run_timers();
      animator.run_frame_callbacks(now);
    }
  }
};

// Built on the first call and never deleted, so both benchmarks draw the same rows at both scales,
// and the set-up stays outside the timed loops.
Panes& panes() {
  static Panes* p = new Panes();
  return *p;
}

std::unique_ptr<gfx::Surface> surface_at(double scale) {
  return gfx::Surface::make(static_cast<int>((kSidebarWidth + 1 + kListWidth) * scale),
                            static_cast<int>(kHeight * scale));
}

void BM_Painters(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  Panes& p = panes();
  auto surface = surface_at(scale);
  gfx::Canvas& c = surface->canvas();
  const ThumbnailFunction thumbnail = [&](const NoteItem&) { return p.thumb; };
  const auto frame = [&] {
    // Without the save and restore the scale would multiply from frame to frame: at scale 2 the
    // second frame would be drawn at 4.
    c.save();
    c.scale(f(scale), f(scale));
    paint_sidebar_row(c, p.sidebar, 0, 0, kSidebarWidth, kHeight, 0, p.palette);
    paint_note_row(c, p.list, kSidebarWidth + 1, 0, kListWidth, kHeight, false, thumbnail);
    c.restore();
    benchmark::DoNotOptimize(surface->pixmap().pixels);
  };
  frame();  // glyphs of this scale rasterised once, as in a running window
  for (auto _ : state) frame();
}

// One reused layout per text.
struct PangoText {
  PangoLayout* layout = nullptr;
  PangoText(PangoContext* context, const char* variations, double size) {
    layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_from_string("Inter");
    // Pango counts in units of 1 / PANGO_SCALE, 1,024 to one, so 17 becomes 17,408. An absolute
    // size is not converted from points by the resolution.
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    pango_font_description_set_variations(desc, variations);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
  }
  ~PangoText() { g_object_unref(layout); }
  PangoText(const PangoText&) = delete;
  PangoText& operator=(const PangoText&) = delete;

  // Sets the text each frame as a view that owns no layout state would; returns its width.
  double set(const std::string& text, double width, bool wrap) {
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (wrap) {
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      // A negative height is a number of lines for each paragraph; with the end ellipsis on, text
      // beyond the second line is cut there. Without this call the default of −1 leaves one line.
      pango_layout_set_height(layout, -2);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return static_cast<double>(logical.width) / PANGO_SCALE;
  }
  void show(cairo_t* cr, double x, double y, gfx::Color color) {
    cairo_set_source_rgba(cr, gfx::color_red(color) / 255.0, gfx::color_green(color) / 255.0,
                          gfx::color_blue(color) / 255.0, gfx::color_alpha(color) / 255.0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
  }
};

void BM_Pango(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  Panes& p = panes();
  auto surface = surface_at(scale);
  gfx::Canvas& c = surface->canvas();
  // Shapes are drawn through c and text through cr, and the frame relies on both sharing one
  // transform: the scale is set on c only.
  cairo_t* cr = c.cairo();
  PangoContext* context = pango_cairo_create_context(cr);
  std::vector<std::unique_ptr<PangoText>> titles, dates, snippets, labels, counters;
  // All 60 layouts, five for each of 12 rows, are made before the loop, so the figure holds
  // setting and drawing text but not creating layouts.
  for (int i = 0; i < kRows; ++i) {
    titles.push_back(std::make_unique<PangoText>(context, "wght=600", 17));
    dates.push_back(std::make_unique<PangoText>(context, "wght=500", 15));
    snippets.push_back(std::make_unique<PangoText>(context, "wght=400", 13));
    labels.push_back(std::make_unique<PangoText>(context, "wght=500", 14));
    counters.push_back(std::make_unique<PangoText>(context, "wght=500", 12));
  }
  TableView& table = p.list.table();
  const double R = table.row_height();
  const gfx::Color T = 0xFF404040;

  const auto frame = [&] {
    c.save();
    c.scale(f(scale), f(scale));
    // The sidebar: background, bubbles and icons as the painter draws them, Pango text.
    c.draw_rect(gfx::Rect::xywh(0, 0, f(kSidebarWidth), f(kHeight)),
                gfx::Paint(to_argb(p.palette[0], 1)));
    int index = 0;
    for (const SidebarRowLayer* row : p.sidebar.visible_rows()) {
      const double fy = row->frame.y.presented[0];
      c.save();
      c.translate(0, f(fy));
      if (row->bubble_opacity.presented[0] > 0)
        c.draw_round_rect(
            gfx::Rect::xywh(f(row->bubble.x.presented[0]), 0, f(row->bubble.w.presented[0]),
                            f(row->bubble.h.presented[0])),
            6, 6, gfx::Paint(to_argb(row->bubble_color.presented, 1)));
      draw_symbol(c, row->item.icon_name, row->icon.x.presented[0], row->icon.y.presented[0],
                  row->icon.w.presented[0], 14, to_argb(row->icon_color.presented, 1));
      // The row's shift ends here, so the text below adds fy to its y itself.
      c.restore();
      PangoText& label = *labels[static_cast<std::size_t>(index)];
      label.set(row->item.title, row->label.w.presented[0], false);
      label.show(cr, row->label.x.presented[0], fy + row->label.y.presented[0],
                 to_argb(row->label_color.presented, 1));
      PangoText& counter = *counters[static_cast<std::size_t>(index)];
      const double cw = counter.set(row->item.counter, row->counter_box.w.presented[0], false);
      counter.show(cr, row->counter_box.x.presented[0] + row->counter_box.w.presented[0] - cw,
                   fy + row->counter_box.y.presented[0], to_argb(row->counter_color.presented, 1));
      ++index;
    }

    // The list: fills, colour bar, thumbnail, star and separator alike, Pango text.
    const double x = kSidebarWidth + 1, width = kListWidth;
    c.draw_rect(gfx::Rect::xywh(f(x), 0, f(width), f(kHeight)), gfx::Paint(0xFFFAFAFA));
    index = 0;
    for (const RowViewPtr& view : table.paint_order()) {
      auto* cell = dynamic_cast<NoteCell*>(view->cell.get());
      // index counts the rows drawn, not positions in the paint order, since a skipped view leaves
      // it unchanged. The bound keeps it inside the 12 layouts of each kind.
      if (!cell || !cell->has_item || index >= kRows) continue;
      // position_y is the row's centre: with a height of 100, a centre of 150 gives a top of 100.
      // Rows wholly above or below the pane are skipped next.
      const double top = view->position_y.presented[0] - R / 2;
      if (top >= kHeight || top + R <= 0) continue;
      c.save();
      c.translate(f(x), f(top));
      c.draw_rect(gfx::Rect::xywh(0, 0, f(width), f(R)),
                  gfx::Paint(to_argb(cell->selection.presented, 1)));
      c.draw_rect(gfx::Rect::xywh(0, 0, 4, f(R)), gfx::Paint(to_argb(cell->tag.presented, 1)));
      const gfx::Rect frame = gfx::Rect::ltrb(f(width - 120), 43, f(width - 20), f(R - 8));
      c.save();
      c.clip_round_rect(frame, 6, true);
      // The larger ratio makes the image cover the frame, and the source rectangle is its centred
      // part. A frame of 100 × 70 gives max(70 / 98, 100 / 200) = 0.714, so 140 × 98 of the image
      // is used, from x = 30.
      const double s = std::max(frame.height() / 98.0, frame.width() / 200.0);
      c.draw_image_rect(
          *p.thumb,
          gfx::Rect::xywh(f((200 - frame.width() / s) / 2), f((98 - frame.height() / s) / 2),
                          f(frame.width() / s), f(frame.height() / s)),
          frame, gfx::Sampling::linear_mipmap);
      // Ends the rounded clip but keeps the row's shift, so that the border below is not trimmed
      // by the clip.
      c.restore();
      c.draw_round_rect(frame, 6, 6, gfx::Paint::stroked(0x1A000000, 1));
      c.draw_rect(gfx::Rect::ltrb(0, f(R - 1), f(width), f(R)), gfx::Paint(0x33AAAAAA));
      c.restore();
      const auto i = static_cast<std::size_t>(index);
      const NoteItem& item = cell->shown_item;
      // The date is set first, because its width limits the title. A date 60 wide starts at 380 −
      // 20 − 60 = 300, which leaves the title 300 − 5 − 27 = 268 from x = 27, ending 5 before the
      // date.
      const double dw = dates[i]->set(item.date_text, width / 2, false);
      const double date_x = width - 20 - dw;
      dates[i]->show(cr, x + date_x, top + 20, T);
      titles[i]->set(item.title, date_x - 5 - 27, false);
      titles[i]->show(cr, x + 27, top + 18, T);
      snippets[i]->set(item.snippet, width - 27 - cell->detail_right.presented[0], true);
      snippets[i]->show(cr, x + 27, top + 45, 0x80404040);
      ++index;
    }
    c.restore();
    benchmark::DoNotOptimize(surface->pixmap().pixels);
  };
  // One frame outside the timing, as in BM_Painters, so that first-use costs such as loading the
  // font stay out of the figure.
  frame();
  for (auto _ : state) frame();
  titles.clear(), dates.clear(), snippets.clear(), labels.clear(), counters.clear();
  g_object_unref(context);
}

// Arg supplies the scale, and UseRealTime ends the run's name in /real_time. main looks the runs
// up by these full names, and a name that does not match prints no ratio.
BENCHMARK(BM_Painters)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pango)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  wren::bench::warm_heap();
  if (!ui_fonts().file_loaded) std::fprintf(stderr, "note: no font file beside the benchmark\n");
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("painters / Pango, a frame at scale 1", "BM_Painters/1/real_time",
            "BM_Pango/1/real_time", 1.0);
    r.ratio("painters / Pango, a frame at scale 2", "BM_Painters/2/real_time",
            "BM_Pango/2/real_time", 1.0);
  });
}
