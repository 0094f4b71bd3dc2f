/*
 * Renders an editor into an in-memory surface and compares single pixels with colours worked out
 * by hand. Each test sets up text and state, draws, asks the editor for the rectangle of a caret
 * or range, and samples a pixel at a known spot in it. Time comes from the fixture's clock, so
 * blink phases change only when a test moves it. A second question runs through the caret tests:
 * whether the editor reports that it needs another frame after what it last drew.
 */
#include <gtest/gtest.h>

#include "editor_fixture.hpp"
#include "gfx/pixels.hpp"

namespace wren::editor {
namespace {

using testing::EditorFixture;
using testing::kMs;
using wren::testing::near_color;
using wren::testing::pixel;

struct Drawing : EditorFixture {
  std::unique_ptr<gfx::Surface> surface = gfx::Surface::make(400, 200);

  Drawing() {
    // The view has the surface's size, so view coordinates are also pixel positions when draw()
    // paints at 0, 0.
    editor.set_view_size(400, 200);
    editor.set_focused(true);
  }
  void draw() {
    // Grey differs from the editor's white background, so a pixel the editor failed to paint
    // cannot pass a check for white.
    surface->canvas().clear(0xFF808080);
    editor.draw(&surface->canvas(), 0, 0);
  }
  // The caret's pixel: its left column at the middle of the caret rectangle.
  gfx::Color caret_pixel(std::int32_t offset) {
    const Rect r = editor.caret_rect(offset);
    return pixel(*surface, static_cast<int>(r.x), static_cast<int>(r.y + r.height / 2));
  }
};

// The caret colour at an opacity over white, as the fill blends it.
gfx::Color caret_over_white(double opacity) {
  // Rounds the opacity to an 8-bit alpha: 0.5 gives 128. The 127 below rounds the division by 255
  // to nearest, so channel 0x00 at alpha 128 becomes (255 * 127 + 127) / 255 = 127.
  const auto a = static_cast<unsigned>(255 * opacity + 0.5);
  auto mix = [a](unsigned c) { return (c * a + 255 * (255 - a) + 127) / 255; };
  return gfx::color_argb(255, mix(0x00), mix(0x7A), mix(0xFF));
}

TEST_F(Drawing, CaretBlinkOpacities) {
  load(u"");
  const anim::Nanos epoch = editor.blink_epoch();
  // The cycle lasts 1000 ms. The caret is solid up to 510 ms, fades out over 130 ms, stays dark
  // until 870 ms and fades in over 130 ms. At 600 ms it is 90 ms into the fade, at 935 ms halfway
  // back. 1600 repeats 600, and -65 wraps round to 935.
  const struct {
    anim::Nanos ms;
    double opacity;
  } cases[] = {{0, 1},
               {509, 1},
               {600, 1 - 90.0 / 130},
               {639, 1 - 129.0 / 130},
               {700, 0},
               {869, 0},
               {935, 0.5},
               {1600, 1 - 90.0 / 130},
               {-65, 0.5}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(editor.caret_opacity_at(epoch + c.ms * kMs), c.opacity) << c.ms;
  // Sub-millisecond remainders do not count.
  EXPECT_EQ(editor.caret_opacity_at(epoch + 600 * kMs + 999'999),
            editor.caret_opacity_at(epoch + 600 * kMs));

  // One sample each of fading out, dark and fading in. The dark one must be exactly white, since a
  // tolerance could hide a faint caret.
  for (const auto& c : {cases[2], cases[4], cases[6]}) {
    clock = epoch + c.ms * kMs;
    draw();
    if (c.opacity > 0)
      EXPECT_TRUE(near_color(caret_pixel(0), caret_over_white(c.opacity), 2)) << c.ms;
    else
      EXPECT_EQ(caret_pixel(0), 0xFFFFFFFFu) << c.ms;
  }
}

TEST_F(Drawing, LosingFocusNeedsOneMoreFrame) {
  load(u"text");
  draw();
  EXPECT_FALSE(editor.needs_frames());  // 0 ms into the cycle: as drawn
  // 600 ms is in the middle of the fade-out, so the caret on the surface no longer matches the
  // clock until the next draw.
  clock += 600 * kMs;
  EXPECT_TRUE(editor.needs_frames());
  draw();
  EXPECT_FALSE(editor.needs_frames());
  editor.set_focused(false);
  EXPECT_TRUE(editor.needs_frames());  // the visible caret must go
  draw();
  EXPECT_FALSE(editor.needs_frames());
  EXPECT_EQ(caret_pixel(0), 0xFFFFFFFFu);
}

TEST_F(Drawing, SelectionColoursFollowFocusAndReadOnlyDrawsNoCaret) {
  load(u"alpha beta");
  editor.set_selection(0, 5, false);
  draw();
  const Rect r = editor.range_rects(0, 5).at(0);
  auto inside = [&] {
    // Near the top left corner of the selected range, where the bare selection fill is expected.
    return pixel(*surface, static_cast<int>(r.x + 1), static_cast<int>(r.y + 2));
  };
  EXPECT_EQ(inside(), 0xFFB3D7FFu);
  editor.set_window_active(false);
  draw();
  EXPECT_EQ(inside(), 0xFFDCDCDCu);

  editor.set_window_active(true);
  editor.set_read_only(true);
  editor.set_selection(7, 7, false);
  // 100 ms is within the solid phase of the blink, so a missing caret here comes from the
  // read-only state and not from the cycle.
  clock += 100 * kMs;
  draw();
  EXPECT_EQ(caret_pixel(7), 0xFFFFFFFFu);
  EXPECT_FALSE(editor.needs_frames());
}

TEST_F(Drawing, WholeNoteSelectionIsDrawnWhereVisible) {
  std::u16string md;
  for (int i = 0; i < 200; ++i) md += u"line of text\n";
  load(md);
  editor.select_all();
  // Block 100 starts 10 px below the top edge. The rectangles below are used directly as pixels,
  // so range_rects must already account for the scrolling.
  editor.scroll_to(editor.layout().item_top(100) - 10);
  draw();
  for (std::int32_t block : {100, 103}) {
    const std::int32_t start = editor.block_starts()[static_cast<std::size_t>(block)];
    const Rect r = editor.range_rects(start, start + 4).at(0);
    EXPECT_EQ(pixel(*surface, static_cast<int>(r.x + 1), static_cast<int>(r.y + 1)), 0xFFB3D7FFu)
        << block;
  }
}

TEST_F(Drawing, FindMatchStartingAboveTheViewIsHighlighted) {
  std::u16string md;
  for (int i = 0; i < 30; ++i) md += u"line " + std::u16string(1, char16_t(u'a' + i)) + u"\n";
  load(md);
  // The match runs from block 10 to block 14 while the view starts at block 12, so its first two
  // blocks are above the visible part.
  const std::int32_t start = editor.block_starts()[10], end = editor.block_starts()[14];
  editor.scroll_to(editor.layout().item_top(12));
  editor.set_find_matches({{start, end}}, 0);
  draw();
  const Rect r = editor.range_rects(editor.block_starts()[12], editor.block_starts()[12] + 4).at(0);
  EXPECT_TRUE(near_color(pixel(*surface, static_cast<int>(r.x + 1), static_cast<int>(r.y + 1) + 1),
                         0xFFFFB040, 3));  // BF FF9500 over white
}

TEST_F(Drawing, DropIndicatorDuringADrag) {
  load(u"alpha beta gamma");
  editor.set_selection(0, 5, true);
  const Rect p = editor.caret_rect(2), q = editor.caret_rect(13);
  // Offset 2 lies inside the selection 0 to 5. Pressing there and moving with the button down
  // drags the text instead of starting a new selection.
  editor.pointer_down(p.x, p.y + 5, 1, {});
  editor.pointer_move(q.x, q.y + 5, true);
  ASSERT_EQ(editor.gesture(), Gesture::text_drag);
  draw();
  // The text colour at 60 % of its alpha: 0x404040 at 153 over white.
  EXPECT_TRUE(near_color(caret_pixel(13), 0xFF8C8C8C, 3));
  EXPECT_EQ(pixel(*surface, static_cast<int>(q.x) + 3, static_cast<int>(q.y + 2)), 0xFFFFFFFFu);
}

TEST_F(Drawing, MisspellingDotsAndCompositionUnderline) {
  load(u"wrnog word");
  editor.set_misspellings({{0, 5}});
  draw();
  const Rect r = editor.range_rects(0, 5).at(0);
  const int dot_y = static_cast<int>(r.y + r.height - 2);
  // The wide tolerance leaves room for a dot that covers its pixel only in part.
  EXPECT_TRUE(near_color(pixel(*surface, static_cast<int>(r.x + 2), dot_y), 0xFFFF3B30, 80));
  EXPECT_EQ(pixel(*surface, static_cast<int>(r.x + 4), dot_y), 0xFFFFFFFFu);  // between dots
}

TEST_F(Drawing, CompositionIsUnderlinedInTheTextColour) {
  load(u"ab ");
  editor.set_selection(3, 3, true);
  // The caret is at 3, so the four composed units occupy offsets 3 to 7.
  editor.update_composition(u"wxyz", 4, 0, -1, -1);
  ASSERT_TRUE(editor.composing());
  draw();
  const Rect r = editor.range_rects(3, 7).at(0);
  const int x = static_cast<int>(r.x + r.width / 2);
  const int bottom = static_cast<int>(r.y + r.height);
  // The underline is exactly one pixel high: the rows directly above and below it must stay white.
  EXPECT_EQ(pixel(*surface, x, bottom - 2), 0xFF404040u);
  EXPECT_EQ(pixel(*surface, x, bottom - 1), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(*surface, x, bottom - 3), 0xFFFFFFFFu);
}

TEST_F(Drawing, ShortContentHidesTheKnobAndTheClipKeepsOutside) {
  load(u"short");
  surface = gfx::Surface::make(500, 300);
  surface->canvas().clear(0xFF808080);
  // Drawn at 50, 40, the 400 by 200 view covers columns 50 to 449 and rows 40 to 239. Column 49
  // and row 241 must therefore keep the grey, while 50, 40 is the view's first pixel. Column 445
  // is 395 in the view, where the next test finds the knob.
  editor.draw(&surface->canvas(), 50, 40);
  EXPECT_TRUE(editor.scroller().hidden());
  EXPECT_EQ(pixel(*surface, 445, 100), 0xFFFFFFFFu);  // no knob at the right edge
  EXPECT_EQ(pixel(*surface, 49, 100), 0xFF808080u);
  EXPECT_EQ(pixel(*surface, 200, 241), 0xFF808080u);
  EXPECT_EQ(pixel(*surface, 50, 40), 0xFFFFFFFFu);
  editor.draw(nullptr, 0, 0);  // nothing, no crash
}

TEST_F(Drawing, KnobIsDrawnWhileScrolling) {
  std::u16string md;
  for (int i = 0; i < 40; ++i) md += u"line\n\n";
  load(md);
  editor.scroll_to(100);
  ASSERT_FALSE(editor.scroller().hidden());
  draw();
  const double y = editor.scroller().knob_y() + editor.scroller().knob_length() / 2;
  // Black at 35 % over white.
  EXPECT_TRUE(near_color(pixel(*surface, 395, static_cast<int>(y)), 0xFFA6A6A6, 3));
  // Five pixels further left is plain background, which bounds the knob's width.
  EXPECT_EQ(pixel(*surface, 390, static_cast<int>(y)), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace wren::editor
