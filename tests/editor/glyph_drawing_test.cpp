/*
 * Checks the drawing of laid-out text by reading pixels back from small white surfaces. Most tests
 * lay text out with TextLayout::create, draw it with draw_text_layout, and then compare the pixels
 * with positions that the layout itself reports, or with a second drawing of the same text: one
 * made by Pango and Cairo, or one made from an undivided layout. The typeface tests check font
 * lookup, variation axes and the entry kept for a Pango font. The pixel numbers hold for the fonts
 * that the environment header configures before main runs.
 */
#include "editor/glyph_drawing.hpp"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstring>

#include "font_environment.hpp"
#include "gfx/pixels.hpp"
#include "layout_items.hpp"

namespace wren::editor {
namespace {

using core::dialect::InlineKind;
using core::dialect::InlineRun;
using wren::testing::pixel;

constexpr gfx::Color kWhite = 0xFFFFFFFF;
constexpr gfx::Color kRed = 0xFFFF0000;

using wren::testing::item_of;

// Link runs carry an address, as parsed links do.
InlineRun drawn_run(InlineKind kind, std::int32_t start, std::int32_t end) {
  InlineRun r;
  r.kind = kind;
  r.start = start;
  r.end = end;
  if (kind == InlineKind::link) r.url = u"https://example.com";
  return r;
}

// The text colours are all one black, so a test that needs to tell links apart overrides just that
// colour. The code background is a pure green that black glyphs on white cannot produce.
TextColors black_text() {
  TextColors c;
  c.text = c.link = c.tag = c.code_text = 0xFF000000;
  c.code_background = 0xFF00FF00;
  return c;
}

// Tests count ink as pixels that differ from kWhite, so a surface has to start out filled with
// exactly that colour.
std::unique_ptr<gfx::Surface> blank(int w, int h) {
  auto s = gfx::Surface::make(w, h);
  s->canvas().clear(kWhite);
  return s;
}

// The limits let through the stronger anti-aliased edges as well: red over white at a coverage of
// 0.6 leaves green and blue at 102, which passes, while at 0.5 they are about 127, which does not.
bool is_red(gfx::Color c) {
  return gfx::color_red(c) > 200 && gfx::color_green(c) < 120 && gfx::color_blue(c) < 120;
}

TEST(GlyphDrawing, LinesMatchPangoCairoPixelForPixel) {
  // Latin and Hebrew mixed, wrapped, with a first-line indent, at a fractional origin.
  LayoutItem item = item_of(
      u"Shalom \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD and some "
      u"more words that wrap onto the next lines of the layout");
  item.first_indent = 33;
  item.indent = 5;
  auto layout = TextLayout::create(item, 220, ItemFont{}, Theme{});
  ASSERT_NE(layout->pango(), nullptr);
  ASSERT_GE(layout->line_count(), 3);
  const double x = 10.25, y = 7.5;

  auto ours = blank(300, 140);
  draw_text_layout(&ours->canvas(), *layout, x, y, black_text());

  auto theirs = blank(300, 140);
  cairo_t* cr = theirs->canvas().cairo();
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int i = 0; i < layout->line_count(); ++i) {
    cairo_move_to(cr, x + (i == 0 ? layout->first_line_indent() : 0),
                  y + i * layout->line_height() + layout->baseline());
    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(layout->pango(), i));
  }

  long differing = 0, inked = 0;
  for (int py = 0; py < 140; ++py)
    for (int px = 0; px < 300; ++px) {
      differing += pixel(*ours, px, py) != pixel(*theirs, px, py);
      inked += pixel(*ours, px, py) != kWhite;
    }
  // Without this, two blank surfaces would pass as equal.
  EXPECT_GT(inked, 500);
  EXPECT_EQ(differing, 0);
}

TEST(GlyphDrawing, LinkIconsSitInTheirSquaresAfterTheGlyphs) {
  // Two links, one at the end of the text: two icons, each a square of 14 at size 17.
  auto layout = TextLayout::create(
      item_of(u"a link and another",
              {drawn_run(InlineKind::link, 2, 6), drawn_run(InlineKind::link, 11, 18)}),
      600, ItemFont{}, Theme{});
  ASSERT_EQ(layout->link_ends().size(), 2u);
  TextColors colors = black_text();
  // A red link colour sets the link's glyphs and icons apart from the black text around them.
  colors.link = kRed;
  auto s = blank(400, 40);
  draw_text_layout(&s->canvas(), *layout, 0, 0, colors);
  double previous_right = 0;
  for (std::int32_t end : layout->link_ends()) {
    const Rect r = layout->link_icon_rect(end);
    EXPECT_EQ(r.width, 14);
    // Its room: 3 before the square, 2 after it.
    EXPECT_NEAR(layout->caret_x(end) - (r.x + r.width), 2, 0.01);
    // Red inside the square; none right of the link's glyphs outside it.
    long red_inside = 0, red_outside = 0;
    // The scan starts just left of the square, as the link's own glyphs are red too. For a square
    // from 50 to 64 it covers columns 49 to 69; 49 to 64 count as inside, so red in 65 to 69, or
    // above or below the square, is an error.
    for (int py = 0; py < 40; ++py)
      for (int px = static_cast<int>(r.x) - 1; px < static_cast<int>(r.x + r.width) + 6; ++px) {
        if (!is_red(pixel(*s, px, py))) continue;
        const bool inside =
            px >= r.x - 1 && px <= r.x + r.width && py >= r.y - 1 && py <= r.y + r.height;
        (inside ? red_inside : red_outside) += 1;
      }
    EXPECT_GT(red_inside, 15) << end;
    EXPECT_EQ(red_outside, 0) << end;
    // The second icon has to lie wholly to the right of the first.
    EXPECT_GT(r.x, previous_right);
    previous_right = r.x + r.width;
  }

  // A code line takes no inline styling, so no link and no icon.
  LayoutItem code = item_of(u"a link", {drawn_run(InlineKind::link, 2, 6)});
  code.code = true;
  auto code_layout = TextLayout::create(code, 600, ItemFont{}, Theme{});
  EXPECT_TRUE(code_layout->link_ends().empty());
  auto c = blank(200, 30);
  // The link colour is still red here, so a single red pixel would show that link styling got
  // through.
  draw_text_layout(&c->canvas(), *code_layout, 0, 0, colors);
  for (int py = 0; py < 30; ++py)
    for (int px = 0; px < 200; ++px) ASSERT_FALSE(is_red(pixel(*c, px, py)));
}

TEST(GlyphDrawing, InlineObjectIsAnOutlinedSquareCentredInTheLine) {
  // The run covers the one object character, at offset 1 between the two letters.
  InlineRun att = drawn_run(InlineKind::attachment, 1, 2);
  att.attachment = core::dialect::AttachmentRef::file(u"f", u"attachments/f.txt");
  auto layout = TextLayout::create(item_of(u"a\uFFFCb", {att}), 600, ItemFont{}, Theme{});
  auto s = blank(100, 30);
  draw_text_layout(&s->canvas(), *layout, 0, 0, black_text());
  const double left = layout->caret_x(1);
  EXPECT_NEAR(layout->caret_x(2) - left, 16, 0.01);
  // Outline from (left + 0.5, 4 + 0.5), side 15: its edges are dark, its middle white.
  const int x0 = static_cast<int>(left), top = static_cast<int>((23 - 16) / 2.0 + 0.5);
  // The middle of the stroke lies half a pixel in, so the left edge falls in column x0 and the
  // right one, 15 further on, in x0 + 15. With top at 3.5 + 0.5 = 4 the horizontal edges are rows
  // 4 and 19. The limit of 140 leaves room for a left that is not a whole number.
  EXPECT_LT(gfx::color_red(pixel(*s, x0, top + 8)), 140);
  EXPECT_LT(gfx::color_red(pixel(*s, x0 + 15, top + 8)), 140);
  EXPECT_LT(gfx::color_red(pixel(*s, x0 + 8, top)), 140);
  EXPECT_LT(gfx::color_red(pixel(*s, x0 + 8, top + 15)), 140);
  EXPECT_EQ(pixel(*s, x0 + 8, top + 8), kWhite);
}

TEST(GlyphDrawing, CodeBackgroundUnderlineAndStrikethrough) {
  auto layout = TextLayout::create(
      item_of(u"code under strike",
              {drawn_run(InlineKind::code, 0, 4), drawn_run(InlineKind::underline, 5, 10),
               drawn_run(InlineKind::strikethrough, 11, 17)}),
      600, ItemFont{}, Theme{});
  auto s = blank(300, 30);
  draw_text_layout(&s->canvas(), *layout, 0, 0, black_text());
  // The code range is filled exactly (no anti-aliasing) behind its glyphs.
  const Rect code = layout->range_rects(0, 4).at(0);
  // Row 1 and row 21 are near the top and bottom of the line, and the column is one in from the
  // left edge, where the background shows without glyph ink over it.
  EXPECT_EQ(pixel(*s, static_cast<int>(code.x) + 1, 1), 0xFF00FF00u);
  EXPECT_EQ(pixel(*s, static_cast<int>(code.x) + 1, 21), 0xFF00FF00u);

  // A row below the baseline dark all along "under"; a row above it all along "strike".
  auto full_row = [&](std::int32_t from, std::int32_t to, int y0, int y1) {
    // A pixel is trimmed from each end, where a line may cover its pixel only in part.
    const int a = static_cast<int>(layout->caret_x(from)) + 1;
    const int b = static_cast<int>(layout->caret_x(to)) - 1;
    for (int y = y0; y <= y1; ++y) {
      // One light pixel rules a row out. Letters leave gaps between them, so a row that is dark
      // throughout means a drawn line.
      bool all = true;
      for (int x = a; x <= b && all; ++x) all = gfx::color_red(pixel(*s, x, y)) < 160;
      if (all) return true;
    }
    return false;
  };
  EXPECT_TRUE(full_row(5, 10, 17, 21));
  // The underlined word has no such row at strikethrough height, so the check after this one
  // cannot be met by glyphs alone.
  EXPECT_FALSE(full_row(5, 10, 8, 15));
  EXPECT_TRUE(full_row(11, 17, 8, 15));
}

TEST(GlyphDrawing, NothingWithoutACanvas) {
  auto layout = TextLayout::create(item_of(u"x"), 100, ItemFont{}, Theme{});
  draw_text_layout(nullptr, *layout, 0, 0, black_text());  // does not crash
}

TEST(Typefaces, EditorFontMissingGivesACachedNull) {
  // The test program has no fonts folder beside it.
  ASSERT_TRUE(font_file_path(false).empty());
  EXPECT_EQ(skia_typeface(400, false), nullptr);
  EXPECT_EQ(skia_typeface(400, false), nullptr);
  // Text drawn with a null typeface uses the default one.
  auto s = blank(80, 30);
  s->canvas().draw_simple_text("Ab", 5, 20, gfx::Font(skia_typeface(700, true), 17),
                               gfx::Paint(0xFF000000));
  EXPECT_GT(wren::testing::ink(*s, 0, 0, 80, 30), 0);
}

TEST(Typefaces, WithVariationsSetsAxes) {
  EXPECT_EQ(with_variations(nullptr, {{"wght", 700}}), nullptr);
  auto inter =
      skia_font_manager().from_file("/usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf", 0);
  if (!inter) GTEST_SKIP() << "no variable test font";
  // With no axes to set, the very same typeface comes back.
  EXPECT_EQ(with_variations(inter, {}), inter);
  const auto thin = with_variations(inter, {{"wght", 100}});
  const auto black = with_variations(inter, {{"wght", 900}});
  ASSERT_NE(thin, nullptr);
  ASSERT_NE(black, nullptr);
  // Inter's heavier weights have wider letters, so the measured width shows that the axis took
  // effect.
  EXPECT_GT(gfx::Font(black, 20).measure_text("Wrenfolio"),
            gfx::Font(thin, 20).measure_text("Wrenfolio"));
}

TEST(Typefaces, OneEntryPerPangoFontWithItsFile) {
  auto layout = TextLayout::create(item_of(u"hello"), 600, ItemFont{}, Theme{});
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout->pango(), 0);
  ASSERT_NE(line, nullptr);
  ASSERT_NE(line->runs, nullptr);
  // The font is borrowed from the layout's first run, so the layout has to stay alive while it is
  // used.
  PangoFont* font = static_cast<PangoGlyphItem*>(line->runs->data)->item->analysis.font;
  const FaceTypeface& a = typeface_for_face(font);
  const FaceTypeface& b = typeface_for_face(font);
  // Equal addresses show that the second call found the kept entry and did not build another.
  EXPECT_EQ(&a, &b);
  EXPECT_NE(a.typeface, nullptr);
  EXPECT_TRUE(a.font.from_pango());
  EXPECT_FALSE(a.simulated_bold);
  EXPECT_FALSE(a.simulated_oblique);
  EXPECT_GE(a.underline_thickness, 0.5);
  EXPECT_LT(a.underline_position, 0);  // below the baseline
  EXPECT_GT(a.strikethrough_position, 0);
}


TEST(GlyphDrawing, AParagraphInPiecesDrawsAsOneLayoutAndOnlyItsClippedLines) {
  std::u16string text;
  // Words of one to nine letters, with the letter changing each time ("a ", "bb ", "ccc "), make
  // neighbouring lines differ, so a line drawn in the wrong place shows up.
  for (int i = 0; text.size() < 20'000; ++i)
    text += std::u16string(1 + i % 9, static_cast<char16_t>(u'a' + i % 26)) + u" ";
  const LayoutItem item = item_of(text);
  // The threshold is shared by all layouts: above the text's length it keeps this one whole, and
  // at 1 it divides the next.
  TextLayout::set_pieced_from_for_testing(1 << 30);
  auto whole = TextLayout::create(item, 600, ItemFont{}, Theme{});
  TextLayout::set_pieced_from_for_testing(1);
  auto pieced = TextLayout::create(item, 600, ItemFont{}, Theme{});
  // Set back before the first ASSERT, which could leave the test early and let the value 1 reach
  // other tests.
  TextLayout::set_pieced_from_for_testing(0);
  TextLayout::forget_pieces();
  ASSERT_GT(pieced->piece_count(), 3);
  const int height = static_cast<int>(whole->height()) + 10;
  constexpr int kTop = 1003, kBottom = 1411;

  auto all = blank(620, height);
  draw_text_layout(&all->canvas(), *whole, 5, 5, black_text());
  auto band = blank(620, height);
  band->canvas().save();
  band->canvas().clip_rect(gfx::Rect::ltrb(0, kTop, 620, kBottom), false);
  draw_text_layout(&band->canvas(), *pieced, 5, 5, black_text());
  band->canvas().restore();

  long differing = 0, outside = 0, inked = 0;
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < 620; ++px) {
      const bool in = py >= kTop && py < kBottom;
      if (in) {
        differing += pixel(*band, px, py) != pixel(*all, px, py);
        inked += pixel(*band, px, py) != kWhite;
      } else {
        outside += pixel(*band, px, py) != kWhite;
      }
    }
  EXPECT_GT(inked, 2000);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace wren::editor
