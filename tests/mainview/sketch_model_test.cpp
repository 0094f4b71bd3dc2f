// The sketch window's decisions without a window: sizes, the sheet's place, the toolbar, the
// presets, strokes with undo and redo, and the keys.
#include <gtest/gtest.h>

#include "core/dialect/drawing_state.hpp"
#include "mainview/sketch_window.hpp"

namespace wren::sketch {
namespace {

TEST(SketchModel, WindowAndSheetSizesFollowTheWorkAreaAndScale) {
  // In these rows the window is 0.7 × the work area's height wide: 0.7 × 1080 = 756. The side is
  // that width without a margin of 12 on each edge, in unscaled units: 756 / 1.5 - 24 = 480. The
  // window's height adds 88 scaled units to its width, as in 756 + 88 × 1.5 = 888. In the last row
  // 56 - 24 = 32 is raised to 64.
  struct Case {
    int work_w, work_h;
    double s;
    int window_w, window_h, side;
  } cases[] = {
      {1920, 1080, 1, 756, 844, 732},
      {1920, 1080, 1.5, 756, 888, 480},
      {2560, 1440, 2, 1007, 1183, 480},  // 0.7 × 1440 truncates below 1008
      {100, 80, 1, 56, 144, 64},         // the side's floor
  };
  for (const Case& c : cases) {
    const Opening o = opening_size(c.work_w, c.work_h, c.s);
    EXPECT_EQ(o.window_width, c.window_w) << c.work_w << " " << c.s;
    EXPECT_EQ(o.window_height, c.window_h) << c.work_w << " " << c.s;
    EXPECT_EQ(o.side, c.side) << c.work_w << " " << c.s;
    // A new sheet has two drawing units for each unit of its side, so a side of 732 gives 1464
    // both ways.
    const Sketch fresh(std::nullopt, 0, c.s, o.window_width);
    EXPECT_EQ(fresh.state.width, 2 * c.side);
    EXPECT_EQ(fresh.state.height, 2 * c.side);
  }
  // A given drawing keeps its size; one without a size opens as a new sheet.
  core::drawing::State given;
  given.width = 300;
  given.height = 200;
  EXPECT_EQ(Sketch(given, 0, 1, 756).state.width, 300);
  // One zero dimension is enough to count as having no size; the width of 300 is then dropped too.
  given.height = 0;
  EXPECT_EQ(Sketch(given, 0, 1, 756).state.width, 1464);
}

TEST(SketchModel, TheSheetFillsTheRoomBetweenTheBarsOrIsNotThere) {
  Sketch sketch(std::nullopt, 0, 1, 756);
  sketch.layout(756, 844);
  // The sheet is 756 - 24 = 732 wide on screen, which makes the scale 0.5. It starts below the 44
  // high top bar and a margin of 12, hence y = 56.
  EXPECT_DOUBLE_EQ(sketch.scale, 732.0 / 1464);
  EXPECT_DOUBLE_EQ(sketch.sheet_w, 732);
  EXPECT_DOUBLE_EQ(sketch.sheet_h, 732);
  EXPECT_DOUBLE_EQ(sketch.sheet_x, 12);
  EXPECT_DOUBLE_EQ(sketch.sheet_y, 56);
  EXPECT_TRUE(sketch.in_sheet(12, 56));
  // The far edges, 12 + 732 and 56 + 732, still count as inside, unlike those of the toolbar
  // buttons.
  EXPECT_TRUE(sketch.in_sheet(744, 788));
  EXPECT_FALSE(sketch.in_sheet(11, 100));

  // Wider than tall: the height decides and the sheet is centred across.
  sketch.layout(1200, 844);
  EXPECT_DOUBLE_EQ(sketch.sheet_w, 732);
  // The room left over is split evenly: (1200 - 732) / 2 = 234.
  EXPECT_DOUBLE_EQ(sketch.sheet_x, 234);

  // No room: nothing can be drawn.
  sketch.layout(20, 844);
  // A width of 20 is less than the two margins need, so there is no sheet and begin_stroke
  // refuses, leaving no stroke under way. A height of 100 fails in the same way.
  EXPECT_EQ(sketch.sheet_w, 0);
  EXPECT_FALSE(sketch.begin_stroke(10, 100, 0.5f, false, false, 0));
  EXPECT_FALSE(sketch.current);
  sketch.layout(756, 100);
  EXPECT_EQ(sketch.sheet_w, 0);
}

TEST(SketchModel, ToolbarRectanglesAndHits) {
  // The first two rectangles are the top corners. The other five form a centred row, 60 wide with
  // gaps of 8: 5 × 60 + 4 × 8 = 332, and (756 - 332) / 2 = 212. At scale 1.5 the row is 498 wide
  // and starts at (1134 - 498) / 2 = 318.
  struct Case {
    double W, H, s;
    std::array<Rect, 7> rects;
  } cases[] = {
      {756,
       844,
       1,
       {Rect{0, 0, 90, 44},
        {666, 0, 756, 44},
        {212, 807, 272, 837},
        {280, 807, 340, 837},
        {348, 807, 408, 837},
        {416, 807, 476, 837},
        {484, 807, 544, 837}}},
      {1134,
       1332,
       1.5,
       {Rect{0, 0, 135, 66},
        {999, 0, 1134, 66},
        {318, 1277, 408, 1322},
        {420, 1277, 510, 1322},
        {522, 1277, 612, 1322},
        {624, 1277, 714, 1322},
        {726, 1277, 816, 1322}}},
  };
  for (const Case& c : cases) {
    const auto rects = toolbar_rects(c.W, c.H, c.s);
    for (std::size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(rects[i], c.rects[i])
          << c.s << " #" << i << ": " << rects[i].left << "," << rects[i].top << ","
          << rects[i].right << "," << rects[i].bottom;
      // The left and top edges belong to a button, so its corner must give its own index.
      EXPECT_EQ(button_at(rects, c.rects[i].left, c.rects[i].top), static_cast<int>(i));
      // Right and bottom edges are outside.
      EXPECT_NE(button_at(rects, c.rects[i].right, c.rects[i].top), static_cast<int>(i));
    }
  }
  const auto rects = toolbar_rects(756, 844, 1);
  EXPECT_EQ(button_at(rects, 276, 820), -1);  // between two buttons
  EXPECT_EQ(button_at(rects, 400, 400), -1);
}

TEST(SketchModel, PresetsAndWhatAStrokeDrawsWith) {
  using core::drawing::stroke_alpha;
  using core::drawing::stroke_width;
  struct Case {
    int tool;
    bool stylus;
    float pressure;
    float width, alpha;
    const char* color;
  } cases[] = {
      {0, false, 0.2f, 7, 0.9f, "#000000FF"},  // the mouse: nominal width, whatever the pressure
      {1, false, 1.0f, 8, 0.9f, "#FF0000FF"}, {1, true, 1.0f, 10, 1.0f, "#FF0000FF"},
      {1, true, 0.25f, 6, 0.5f, "#FF0000FF"}, {2, false, 0.5f, 60, 1.0f, "#000000FF"},
  };
  for (const Case& c : cases) {
    // Only tool 1 takes the colour passed in; tools 0 and 2 stay black. The value is ARGB with the
    // alpha first, while the stroke's text puts it last: 0xFFFF0000 becomes "#FF0000FF".
    core::drawing::Stroke s = preset(c.tool, 0xFFFF0000);
    s.stylus = c.stylus;
    EXPECT_EQ(s.color, c.color) << c.tool;
    const core::drawing::Point p{0, 0, c.pressure, 0};
    // The preset's nominal width equals the expected one only for the mouse. With a stylus the
    // expected width depends on pressure, so it is checked through stroke_width alone.
    if (!c.stylus) {
      EXPECT_FLOAT_EQ(s.width, c.width) << c.tool;
    }
    EXPECT_FLOAT_EQ(stroke_width(s, p), c.width) << c.tool << " " << c.pressure;
    EXPECT_FLOAT_EQ(stroke_alpha(s, p), c.alpha) << c.tool << " " << c.pressure;
  }
  EXPECT_EQ(preset(2, 0).tool, core::drawing::eraser);
  EXPECT_EQ(preset(0, 0).tool, core::drawing::pen);
}

TEST(SketchModel, StrokesUndoAndRedo) {
  Sketch sketch(std::nullopt, 0x336699, 1, 756);
  sketch.layout(756, 844);
  // Without a stroke under way, adding a point and ending are refused and change nothing.
  EXPECT_FALSE(sketch.add_point(100, 100, 0.5f, 5));
  EXPECT_FALSE(sketch.end_stroke());

  ASSERT_TRUE(sketch.begin_stroke(112, 156, 0.5f, false, false, 1000));
  EXPECT_TRUE(sketch.add_point(113, 157, 0.5f, 1016));
  EXPECT_TRUE(sketch.end_stroke());
  ASSERT_EQ(sketch.state.strokes.size(), 1u);
  // This refers into the list of strokes, so it is read only before the next stroke is added,
  // which may move the elements.
  const auto& first = sketch.state.strokes[0];
  EXPECT_EQ(first.color, "#336699FF");
  EXPECT_FLOAT_EQ(first.width, 8);
  ASSERT_EQ(first.points.size(), 2u);
  // Points are stored in drawing units: (112 - 12) / 0.5 = 200 across and (156 - 56) / 0.5 = 200
  // down. Times count from the start of the stroke, so 1016 becomes 16.
  EXPECT_EQ(first.points[0], (core::drawing::Point{200, 200, 0.5f, 0}));
  EXPECT_EQ(first.points[1], (core::drawing::Point{202, 202, 0.5f, 16}));

  // The pen turned round erases whatever tool is selected.
  sketch.tool = 0;
  ASSERT_TRUE(sketch.begin_stroke(200, 200, 0.7f, true, true, 2000));
  EXPECT_TRUE(sketch.end_stroke());
  EXPECT_EQ(sketch.state.strokes[1].tool, core::drawing::eraser);
  EXPECT_FLOAT_EQ(sketch.state.strokes[1].width, 60);
  EXPECT_TRUE(sketch.state.strokes[1].stylus);

  EXPECT_TRUE(sketch.undo());
  EXPECT_TRUE(sketch.undo());
  EXPECT_FALSE(sketch.undo());
  // Two strokes were undone and one comes back, so one is left in each list.
  EXPECT_TRUE(sketch.redo());
  EXPECT_EQ(sketch.state.strokes.size(), 1u);
  EXPECT_EQ(sketch.redone.size(), 1u);
  // A fresh stroke empties the redo list.
  ASSERT_TRUE(sketch.begin_stroke(300, 300, 0.5f, false, false, 3000));
  EXPECT_TRUE(sketch.end_stroke());
  EXPECT_TRUE(sketch.redone.empty());
  EXPECT_FALSE(sketch.redo());
  EXPECT_EQ(sketch.state.strokes.size(), 2u);
}

TEST(SketchModel, Keys) {
  // Redo has two chords, Control+Shift+Z and Control+Y. Escape (0x1b) needs no modifier, whereas
  // the letters do nothing without Control.
  struct Case {
    std::uint32_t key;
    bool control, shift;
    KeyAction action;
  } cases[] = {
      {0x1b, false, false, KeyAction::close}, {'z', true, false, KeyAction::undo},
      {'z', true, true, KeyAction::redo},     {'y', true, false, KeyAction::redo},
      {'z', false, false, KeyAction::none},   {'y', false, false, KeyAction::none},
      {'x', true, false, KeyAction::none},
  };
  for (const Case& c : cases)
    EXPECT_EQ(key_action(c.key, c.control, c.shift), c.action) << c.key << c.control << c.shift;
}

}  // namespace
}  // namespace wren::sketch
