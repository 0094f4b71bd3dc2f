/*
 * Lays out short documents, paints them on an off-screen surface and reads single pixels back to
 * check where each kind of block puts its ink and in which colour. Painted does the work in its
 * constructor, from parsing to the finished surface, and the tests then ask it for pixels by
 * document coordinates, so the same numbers hold at scale 1 and 2. Most tests run through kModes,
 * which pairs both themes with both scales. Colours with alpha are compared with what over()
 * computes for them on the background. The last tests call the text, colour and range helpers
 * directly.
 */
#include "editor/block_painting.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/dialect/parse.hpp"
#include "editor/text_styles.hpp"
#include "font_environment.hpp"
#include "foundation/text.hpp"
#include "gfx/pixels.hpp"
#include "test_attachments.hpp"

namespace wren::editor {
namespace {

using core::dialect::Block;
using core::dialect::EmbedKind;
using wren::testing::near_color;
using wren::testing::TestAttachments;

// `c` drawn over the opaque `bg`, as the canvas blends it.
gfx::Color over(gfx::Color c, gfx::Color bg) {
  // Each channel is s * a + d * (1 - a), rounded: black at alpha 115 over white gives 255 * 140 /
  // 255 = 140. The result is opaque, like the pixels read back.
  const double a = gfx::color_alpha(c) / 255.0;
  auto mix = [&](std::uint8_t s, std::uint8_t d) {
    return static_cast<unsigned>(std::lround(s * a + d * (1 - a)));
  };
  return gfx::color_argb(255, mix(gfx::color_red(c), gfx::color_red(bg)),
                         mix(gfx::color_green(c), gfx::color_green(bg)),
                         mix(gfx::color_blue(c), gfx::color_blue(bg)));
}

// A document painted whole on a surface at a scale, document coordinates times the scale.
struct Painted {
  std::vector<Block> blocks;
  core::dialect::BlockStarts starts;
  LayoutEngine engine;
  Theme theme;
  double scale;
  std::unique_ptr<gfx::Surface> surface;

  Painted(std::vector<Block> doc, bool dark, double scale_, AttachmentSource* source = nullptr)
      : blocks(std::move(doc)), theme(Theme::colours(dark)), scale(scale_) {
    // Theme, attachments and width are set before update, so that the layout is made with them
    // from the start.
    engine.set_theme(theme);
    engine.set_attachments(source);
    engine.set_width(800);
    engine.update(blocks, nullptr);
    // The range includes its last index. All items are laid out before the height is read, so the
    // surface is sized from real heights.
    engine.ensure_laid_out(0, engine.count() - 1);
    const double height = engine.content_height();
    // The height is rounded up so that a last, partly covered row of pixels still fits on the
    // surface.
    surface = gfx::Surface::make(static_cast<int>(800 * scale),
                                 static_cast<int>(std::ceil(height * scale)));
    gfx::Canvas& c = surface->canvas();
    c.clear(theme.background);
    // From here on the canvas takes document units, and the painting calls need not know the
    // scale.
    c.scale(static_cast<float>(scale), static_cast<float>(scale));
    // Backgrounds go first; painted after the items they would cover the text.
    paint_backgrounds(c, engine, 0, engine.count() - 1);
    paint_items(c, engine, 0, engine.count() - 1);
  }
  Painted(std::u16string_view markdown, bool dark, double scale_,
          AttachmentSource* source = nullptr)
      : Painted(core::dialect::parse(markdown), dark, scale_, source) {}

  // The pixel under a document point.
  gfx::Color at(double x, double y) {
    // Rounds down to the device pixel that holds the point: at scale 2, 10.25 falls in pixel 20
    // and 10.5 in pixel 21.
    return wren::testing::pixel(*surface, static_cast<int>(std::floor(x * scale)),
                          static_cast<int>(std::floor(y * scale)));
  }
  // The left edge that most checks measure from, 5 units inside the engine's left; a code block's
  // band starts at engine.left() itself.
  double x0() const { return engine.left() + 5; }
  double top(std::int32_t i) const { return engine.item_top(i); }
  const LayoutItem& item(std::int32_t i) const {
    return engine.items()[static_cast<std::size_t>(i)];
  }
  // Searches in document order and gives -1 when no item has the kind.
  std::int32_t first_of(ItemKind kind) const {
    for (std::int32_t i = 0; i < engine.count(); ++i)
      if (item(i).kind == kind) return i;
    return -1;
  }
  // Some pixel within 1 of a document point near `color`.
  bool any_near(double x, double y, gfx::Color color, int tolerance) {
    // Takes 25 samples in steps of half a unit, for marks such as a tick's corner whose exact
    // pixel shifts with scale and smoothing.
    for (double py = y - 1; py <= y + 1; py += 0.5)
      for (double px = x - 1; px <= x + 1; px += 0.5)
        if (wren::testing::near_color(at(px, py), color, tolerance)) return true;
    return false;
  }
  // The darkest red channel inside a document rectangle.
  int darkest(double x, double y, double w, double h) {
    int lowest = 255;
    // A step of 1 / scale is one device pixel, so thin strokes are not skipped at scale 2. Red
    // alone stands for brightness, which suits the near-grey text colours.
    for (double py = y; py < y + h; py += 1 / scale)
      for (double px = x; px < x + w; px += 1 / scale)
        lowest = std::min<int>(lowest, gfx::color_red(at(px, py)));
    return lowest;
  }
};

struct Mode {
  bool dark;
  double scale;
};
const Mode kModes[] = {{false, 1}, {false, 2}, {true, 1}, {true, 2}};

TEST(BlockPainting, ThreeLineCodeBlockIsOneBand) {
  for (const Mode m : kModes) {
    Painted p(u"```\nalpha\nbeta\ngamma\n```", m.dark, m.scale);
    // The fences make no items of their own; each line of code is one.
    ASSERT_EQ(p.engine.count(), 3);
    const double top = p.top(0), bottom = p.top(2) + p.engine.height_of(2);
    // Exactly three line heights means no gap or padding between the lines of the block.
    EXPECT_EQ(bottom - top, 3 * p.engine.text_layout(0)->line_height());
    const gfx::Color band = over(p.theme.code_background, p.theme.background);
    // Half-unit steps reach every device row at both scales, so a seam of a single pixel between
    // two lines would be caught. The tolerance of 1 allows for rounding in the blend.
    for (double y = top + 0.25; y < bottom; y += 0.5)
      ASSERT_TRUE(near_color(p.at(p.engine.left() + 1, y), band, 1)) << y;
    EXPECT_EQ(p.at(p.engine.left() + 1, bottom + 1), p.theme.background);
    EXPECT_EQ(p.at(p.engine.left() - 1, top + 5), p.theme.background);
    EXPECT_TRUE(near_color(p.at(p.engine.left() + p.engine.width() - 1, top + 30), band, 1));
  }
}

TEST(BlockPainting, QuoteBarInTheAccent) {
  for (const Mode m : kModes) {
    Painted p(u"> quoted words", m.dark, m.scale);
    const double mid = p.top(0) + p.engine.height_of(0) / 2;
    EXPECT_EQ(p.at(p.x0() + 5, mid), p.theme.accent);
    EXPECT_EQ(p.at(p.x0() - 1, mid), p.theme.background);
  }
}

TEST(BlockPainting, TickedCheckboxIsDimmedWithItsFirstLine) {
  for (const Mode m : kModes) {
    Painted p(u"[x] done item\n[ ] open item", m.dark, m.scale);
    ASSERT_EQ(p.engine.count(), 2);
    // The flags are checked first, so that a failure in layout is not mistaken for one in
    // painting.
    ASSERT_TRUE(p.item(0).checked);
    ASSERT_TRUE(p.item(0).dimmed);
    const gfx::Color dimmed = over(dimmed_color(p.theme.text), p.theme.background);
    for (std::int32_t i = 0; i < 2; ++i) {
      const double lh = p.engine.text_layout(i)->line_height();
      // The box is 16 units high and centred on the first line: with a line height of 22 it starts
      // 3 units below the item's top.
      const double box = p.top(i) + (lh - 16) / 2;
      const gfx::Color border = i == 0 ? dimmed : over(p.theme.checkbox_border, p.theme.background);
      // Half a unit inside each side is the middle of a stroke one unit wide.
      EXPECT_TRUE(near_color(p.at(p.x0() + 0.5, box + 8), border, 2)) << i;
      EXPECT_TRUE(near_color(p.at(p.x0() + 15.5, box + 8), border, 2)) << i;
    }
    // The tick's corner, and nothing of it in the open box.
    const double box0 = p.top(0) + (p.engine.text_layout(0)->line_height() - 16) / 2;
    EXPECT_TRUE(p.any_near(p.x0() + 7, box0 + 11, dimmed, 12));
    const double box1 = p.top(1) + (p.engine.text_layout(1)->line_height() - 16) / 2;
    EXPECT_EQ(p.at(p.x0() + 7, box1 + 10.5), p.theme.background);
    // The ticked line's text is no darker (light) or brighter (dark) than the dimmed colour.
    const double text_x = p.engine.text_left(0);
    // Only the light theme is checked, since darkest() finds text only where it is darker than its
    // background.
    if (!m.dark) {
      EXPECT_GE(p.darkest(text_x, p.top(0), 80, 20), gfx::color_red(dimmed) - 2);
      // The open item's text does reach dark pixels, which shows that the measurement above would
      // have noticed undimmed text.
      EXPECT_LT(p.darkest(text_x, p.top(1), 80, 20), 0x60);
    }
  }
}

TEST(BlockPainting, RuleIsAStrokedBar) {
  for (const Mode m : kModes) {
    Painted p(u"above\n\n---\n\nbelow", m.dark, m.scale);
    const std::int32_t r = p.first_of(ItemKind::rule);
    ASSERT_GE(r, 0);
    const double h = p.engine.height_of(r);
    // The bar is 4 units high and centred in its item: in one of 24 it starts at 10. The added 0.5
    // puts y in the middle of the upper stroke, so y + 3 hits the lower one and y + 1.5 the hollow
    // between them.
    const double y = p.top(r) + (h - 4) / 2 + 0.5;
    const gfx::Color rule = over(p.theme.rule, p.theme.background);
    EXPECT_TRUE(near_color(p.at(p.x0() + 200, y), rule, 2));
    EXPECT_TRUE(near_color(p.at(p.x0() + 200, y + 3), rule, 2));
    EXPECT_EQ(p.at(p.x0() + 200, y + 1.5), p.theme.background);
  }
}

TEST(BlockPainting, ImagePlaceholdersAndImages) {
  const std::u16string md = u"![photo](attachments/photo.png)";
  for (const Mode m : kModes) {
    // No source: a full-width placeholder with the label "Image · photo".
    {
      Painted p(md, m.dark, m.scale);
      const std::int32_t i = p.first_of(ItemKind::image);
      ASSERT_GE(i, 0);
      const gfx::Color fill = over(p.theme.placeholder_fill, p.theme.background);
      EXPECT_TRUE(near_color(p.at(p.x0() + p.engine.width() - 6, p.top(i) + 6), fill, 1));
      EXPECT_EQ(p.at(p.x0() + p.engine.width() + 1, p.top(i) + 6), p.theme.background);
      const double mid = p.top(i) + p.engine.height_of(i) / 2;
      // Samples one horizontal line through the middle and counts what is not plain fill; letters
      // crossing it give more than 5 hits.
      long label = 0;
      for (double x = p.x0() + 12; x < p.x0() + 120; x += 0.5)
        label += p.at(x, mid) != fill ? 1 : 0;
      EXPECT_GT(label, 5);
    }
    // Size known, image not decoded: an empty placeholder of the display size, asked for at
    // the device's pixel size.
    {
      TestAttachments source;
      source.sizes[u"attachments/photo.png"] = {300, 151};
      Painted p(md, m.dark, m.scale, &source);
      const std::int32_t i = p.first_of(ItemKind::image);
      // An image narrower than the column keeps its size and is centred, so what is left of the
      // width is split evenly on both sides.
      const double bx = p.x0() + (p.engine.width() - 300) / 2;
      const gfx::Color fill = over(p.theme.placeholder_fill, p.theme.background);
      for (double x = bx + 5; x < bx + 295; x += 1)
        ASSERT_TRUE(near_color(p.at(x, p.top(i) + 75), fill, 1)) << x;
      EXPECT_EQ(p.at(bx - 1, p.top(i) + 75), p.theme.background);
      EXPECT_EQ(p.at(bx + 301, p.top(i) + 75), p.theme.background);
      ASSERT_FALSE(source.requests.empty());
      // The request is in device pixels: at scale 2 the 300 by 151 image is asked for at 600 by
      // 302.
      EXPECT_EQ(source.requests.back().width, std::lround(300 * m.scale));
      EXPECT_EQ(source.requests.back().height, std::lround(151 * m.scale));
    }
    // Decoded: the image fills the box.
    {
      TestAttachments source;
      source.sizes[u"attachments/photo.png"] = {300, 150};
      source.images[u"attachments/photo.png"] = wren::testing::solid_image(300, 150, 0xFFFF0000);
      Painted p(md, m.dark, m.scale, &source);
      const std::int32_t i = p.first_of(ItemKind::image);
      // The image is one solid colour, so scaling cannot change the sample and it can be compared
      // exactly.
      EXPECT_EQ(p.at(p.x0() + p.engine.width() / 2, p.top(i) + 75), 0xFFFF0000u);
    }
  }
}

TEST(BlockPainting, FileChipKeepsItsColoursInBothThemes) {
  TestAttachments source;
  source.bytes[u"attachments/report.pdf"] = 1500000;
  for (const Mode m : kModes) {
    Painted p(u"[report](attachments/report.pdf)", m.dark, m.scale, &source);
    const std::int32_t i = p.first_of(ItemKind::file);
    ASSERT_GE(i, 0);
    const double x = p.x0(), y = p.top(i);
    // The expected values are constants, not theme colours, so the same card must appear on a dark
    // page.
    EXPECT_EQ(p.at(x + 100, y + 100), 0xFFFFFFFFu);          // the card
    EXPECT_EQ(p.at(x + 10 + 40, y + 15 + 50), 0xFFF4F4F4u);  // the page
    if (m.scale == 2) {  // the border covers whole device pixels only at scale 2
      EXPECT_TRUE(near_color(p.at(x + 4.75, y + 60), 0xFFCCCCCC, 2));
    }
    EXPECT_EQ(p.at(x + 2, y + 60), p.theme.background);
    long size_ink = 0, name_ink = 0;
    // The size is looked for in the band 20 to 40 units down, where every pixel that is not white
    // counts. The name, in the band from 50 to 70, must have nearly black pixels, in the dark
    // theme too.
    for (double py = y + 20; py < y + 40; py += 0.5)
      for (double px = x + 110; px < x + 200; px += 0.5) size_ink += p.at(px, py) != 0xFFFFFFFF;
    for (double py = y + 50; py < y + 70; py += 0.5)
      for (double px = x + 110; px < x + 200; px += 0.5)
        name_ink += gfx::color_red(p.at(px, py)) < 0x40;
    EXPECT_GT(size_ink, 10);
    EXPECT_GT(name_ink, 10);
  }
}

TEST(BlockPainting, NestedNoteIcon) {
  for (const Mode m : kModes) {
    Painted p({Block::embed(EmbedKind::note, u"child", u"", {})}, m.dark, m.scale);
    ASSERT_EQ(p.item(0).kind, ItemKind::note);
    const double x = p.x0(), y = p.top(0);
    const gfx::Color text = p.theme.text;
    EXPECT_TRUE(near_color(p.at(x + 0.5, y + 10), text, 2));   // left side of the frame
    EXPECT_TRUE(near_color(p.at(x + 31.5, y + 10), text, 2));  // right side
    EXPECT_TRUE(near_color(p.at(x + 15, y + 18.5), text, 2));  // its bottom, below the item
    EXPECT_EQ(p.at(x + 22, y + 15), p.theme.background);       // the third line is short
    // Same height as the check before it but further left, where the line does run; the wide
    // tolerance accepts a thin line that covers its pixels only in part.
    EXPECT_TRUE(near_color(p.at(x + 15, y + 15), over(text, p.theme.background), 128));
  }
}

TEST(BlockPainting, WebBlocksLiveSnapshotOrPlaceholder) {
  const std::vector<Block> doc{Block::embed(EmbedKind::math, u"m1", u"x^2", {})};
  for (const Mode m : kModes) {
    TestAttachments live;
    live.live.push_back("m1");
    Painted a(doc, m.dark, m.scale, &live);
    const double mid = a.top(0) + 45;
    // Where a live view stands nothing is painted, not even a placeholder, so the background must
    // show along the whole width.
    for (double x = a.x0(); x < a.x0() + a.engine.width(); x += 7)
      ASSERT_EQ(a.at(x, mid), a.theme.background);

    TestAttachments snap;
    snap.snapshots["m1"] = wren::testing::solid_image(100, 45, 0xFF0000FF);
    Painted b(doc, m.dark, m.scale, &snap);
    // The picture is only 100 wide, so finding its colour 300 units in shows that it is stretched
    // to the box.
    EXPECT_EQ(b.at(b.x0() + 300, mid), 0xFF0000FFu);
    EXPECT_EQ(b.at(b.x0() + 0.5, mid), b.theme.background);  // the box starts at x0 + 1

    Painted c(doc, m.dark, m.scale);
    EXPECT_TRUE(
        near_color(c.at(c.x0() + 300, mid), over(c.theme.placeholder_fill, c.theme.background), 1));

    // Without its engine, the placeholder says why after the block's kind.
    TestAttachments quiet_source, failed_source;
    failed_source.unavailable = u"Tables, charts and formulas could not load the web view.";
    Painted quiet(doc, m.dark, m.scale, &quiet_source), told(doc, m.dark, m.scale, &failed_source);
    // Both have the same document and mode, so the middle of one serves for the other.
    const double middle = quiet.top(0) + quiet.engine.height_of(0) / 2;
    const gfx::Color fill = over(quiet.theme.placeholder_fill, quiet.theme.background);
    auto inked = [&](Painted& p) {
      int n = 0;
      // Starts 120 units in, to the right of the block's kind, so that only the added reason is
      // counted: none for the quiet source, plenty for the failed one.
      for (double x = p.x0() + 120; x < p.x0() + 400; x += 0.5)
        for (double y = middle - 20; y <= middle + 20; y += 1) n += !near_color(p.at(x, y), fill, 1);
      return n;
    };
    EXPECT_EQ(inked(quiet), 0);
    EXPECT_GT(inked(told), 50);
  }
  const struct {
    const char16_t* kind;
    const char16_t* label;
  } labels[] = {{u"math", u"MathJax"}, {u"table", u"Table"}, {u"chart", u"Chart"},
                {u"code", u"Code"},    {u"gantt", u"Gantt"}, {u"", u""}};
  // The last pair shows that an empty kind gives an empty label.
  for (const auto& l : labels)
    EXPECT_EQ(web_placeholder_label(l.kind), l.label) << to_utf8(std::u16string(l.kind));
}

TEST(BlockPainting, NumberEndsAtSixteenAndDotFollows) {
  for (const Mode m : kModes) {
    std::u16string md;
    // Each line is written as "1." on purpose: the number shown comes from the item's place in the
    // list, so the twelfth reads 12.
    for (int n = 1; n <= 12; ++n) md += u"1. item\n";
    Painted p(md, m.dark, m.scale);
    const std::int32_t i = 11;
    ASSERT_EQ(p.item(i).number, 12);
    const double x = p.x0(), y = p.top(i);
    long digits = 0;
    for (double py = y + 7; py < y + 23; py += 0.5) {
      for (double px = x; px < x + 16; px += 0.5) digits += p.at(px, py) != p.theme.background;
      // Two digits must still end at 16, so the column just right of it stays clear on every row
      // the digits use.
      ASSERT_EQ(p.at(x + 16.25, py), p.theme.background) << py;
    }
    EXPECT_GT(digits, 20);
    EXPECT_TRUE(
        near_color(p.at(x + 18, y + 16.5), over(p.theme.number_dot, p.theme.background), 40));
  }
}

TEST(BlockPainting, BulletRing) {
  Painted p(u"- item", false, 2);
  const double lh = p.engine.text_layout(0)->line_height();
  // The marker's box is 16 units high and centred on the line; its middle lies 9 below the box's
  // top, so 12 below the item's top for a line height of 22.
  const double cy = p.top(0) + (lh - 16) / 2 + 7 + 2;
  EXPECT_LT(gfx::color_red(p.at(p.x0() + 6.25, cy)), 0x80);  // the ring
  EXPECT_GT(gfx::color_red(p.at(p.x0() + 8, cy)), 0x80);     // its hollow centre
}

TEST(BlockPainting, SizeTexts) {
  // Units step by 1000, with no decimals for KB, one for MB and two for GB. The unit is chosen
  // before rounding, which is why 999999 gives "1000 KB" and not "1.0 MB".
  const struct {
    std::uint64_t n;
    const char16_t* text;
  } cases[] = {{0, u"Zero KB"},         {1, u"1 byte"},
               {999, u"999 bytes"},     {1499, u"1 KB"},
               {1500, u"2 KB"},         {999999, u"1000 KB"},
               {1500000, u"1.5 MB"},    {999999999, u"1000.0 MB"},
               {2000000000, u"2.00 GB"}};
  for (const auto& c : cases) EXPECT_EQ(size_text(c.n), c.text) << c.n;
}

TEST(BlockPainting, DimmedAlphaAndUtf8) {
  // Only the alpha changes, to 0.45 of itself; red, green and blue stay as they are.
  EXPECT_EQ(dimmed_color(0xFF404040), 0x73404040u);  // 115
  EXPECT_EQ(dimmed_color(0x80FFFFFF), 0x3AFFFFFFu);  // floor(128 × 0.45 + 0.5) = 58
  EXPECT_EQ(utf8_of(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  // A surrogate without its partner is encoded as three bytes of its own, neither dropped nor
  // replaced.
  EXPECT_EQ(utf8_of(std::u16string(1, char16_t(0xD800)) + u"x"), "\xED\xA0\x80x");
}

TEST(BlockPainting, EmptyAndReversedRangesPaintNothing) {
  Painted p(u"text", false, 1);
  auto s = gfx::Surface::make(100, 100);
  s->canvas().clear(0xFFFFFFFF);
  // The document has a single item, so 1 to 0 is reversed and 5 to 9 lies wholly past the end;
  // neither may index the items.
  paint_items(s->canvas(), p.engine, 1, 0);
  paint_backgrounds(s->canvas(), p.engine, 5, 9);
  paint_items(s->canvas(), p.engine, 5, 9);
  EXPECT_EQ(wren::testing::count_not(*s, 0xFFFFFFFF), 0);
}

}  // namespace
}  // namespace wren::editor
