/*
 * Checks the stored form of a drawing: its JSON text, its colours, and the width and opacity
 * derived from pen pressure. Writing and reading are tested as a round trip, then reading alone is
 * given damaged input. A drawing without usable dimensions is refused whole, while most other bad
 * values fall back to a default or are skipped.
 */
#include "core/dialect/drawing_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace wren::core::drawing;

State sample_state() {
  State state;
  state.version = 1;
  state.width = 800;
  state.height = 600;
  Stroke stroke;
  stroke.color = "#000000FF";
  stroke.width = 2;
  stroke.min_width = 1;
  stroke.max_width = 4;
  stroke.points = {{10.5f, 20, 0.5f, 1234}};
  state.strokes = {stroke};
  return state;
}

TEST(DrawingState, WritesCompactJsonThatReadsBack) {
  const std::string want =
      R"({"version":1,"width":800,"height":600,"background":null,"strokes":[{"tool":"pen",)"
      R"("color":"#000000FF","width":2,"minWidth":1,"maxWidth":4,"minAlpha":1,"maxAlpha":1,)"
      R"("stylus":false,"points":[[10.5,20,0.5,1234]]}]})";
  State state = sample_state();
  EXPECT_EQ(write_state(state), want);
  EXPECT_EQ(read_state(want), state);

  State other;
  other.version = 3;
  other.width = 1;
  other.height = 2;
  other.background = "#FF\"00\\00";
  Stroke marker_stroke;
  marker_stroke.tool = marker;
  marker_stroke.stylus = true;
  marker_stroke.min_alpha = 0.1f;
  // The last value, 2 to the power 40, does not fit in 32 bits, so this member has to survive as a
  // 64-bit number.
  marker_stroke.points = {{-0.25f, 1e-3f, 0, -5}, {3, 4, 1, 1LL << 40}};
  Stroke eraser_stroke;
  eraser_stroke.tool = eraser;
  other.strokes = {marker_stroke, eraser_stroke};
  std::string text = write_state(other);
  EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
  EXPECT_NE(text.find(R"("background":"#FF\"00\\00")"), std::string::npos);
  // Nine significant digits are enough to restore any float exactly, which the comparison below
  // relies on.
  EXPECT_NE(text.find(R"("minAlpha":0.100000001)"), std::string::npos);
  EXPECT_EQ(read_state(text), other);

  State empty;
  std::string bare = write_state(empty);
  EXPECT_TRUE(bare.ends_with(R"("strokes":[]})")) << bare;
}

TEST(DrawingState, FormatsNumbers) {
  EXPECT_EQ(format_number(3), "3");
  // Negative zero loses its sign in the text.
  EXPECT_EQ(format_number(-0.0), "0");
  EXPECT_EQ(format_number(0.5), "0.5");
  EXPECT_EQ(format_number(static_cast<float>(0.1)), "0.100000001");
  // Here the exponent form takes over; the whole number of 15 digits below is still written out in
  // full.
  EXPECT_EQ(format_number(1e15), "1e+15");
  EXPECT_EQ(format_number(-123456789012345.0), "-123456789012345");
  // JSON holds no infinities: they read back as the member's default.
  EXPECT_EQ(format_number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_number(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(DrawingState, UnusableTextGivesNoState) {
  // Width and height must both be present, be numbers and fit in 32 bits, or nothing is returned.
  for (const char* text : {
           "", "[]", "{", R"({"width":10})", R"({"width":10,"height":"5"})",
           R"({"width":1e10,"height":5})",  // does not fit 32 bits
           R"({"width":10,"height":-3e9})",
           R"({"width":1e999,"height":5})",  // overflows to infinity
       })
    EXPECT_FALSE(read_state(text)) << text;
  // Fractions are cut towards zero, so -2.9 gives -2, and a negative size is accepted.
  auto truncated = read_state(R"({"width":10.9,"height":-2.9})");
  ASSERT_TRUE(truncated);
  EXPECT_EQ(truncated->width, 10);
  EXPECT_EQ(truncated->height, -2);
}

TEST(DrawingState, MembersFallBackToDefaults) {
  auto state = read_state(
      R"({"version":2.9,"width":5,"height":5,"background":7,"strokes":[5,)"
      R"({"width":5,"tool":"Marker","color":1,"stylus":"yes"},)"
      R"({"tool":"eraser","minAlpha":1e300,"maxWidth":-1e39,"width":1e39,)"
      R"("points":[[1,2],[1,2,"x"],[1],"p",[1,2,0.25,7.9],[1e39,2],[1,2,1e39,1e30],)"
      R"([1,2,3,4,5]]}]})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->version, 2);
  EXPECT_FALSE(state->background);
  ASSERT_EQ(state->strokes.size(), 2u);  // the number element is skipped

  const Stroke& first = state->strokes[0];
  EXPECT_EQ(first.tool, pen);  // names compare exactly
  EXPECT_EQ(first.color, "#000000FF");
  EXPECT_EQ(first.width, 5);
  // Missing limits take the stroke's own width, here 5, not the general default.
  EXPECT_EQ(first.min_width, 5);
  EXPECT_EQ(first.max_width, 5);
  EXPECT_FALSE(first.stylus);
  EXPECT_TRUE(first.points.empty());

  // Numbers beyond a float are unusable and fall back, never wrap.
  const Stroke& second = state->strokes[1];
  EXPECT_EQ(second.tool, eraser);
  // The width 1e39 is too large for a float and becomes 3; the unusable maximum and the missing
  // minimum then follow that 3.
  EXPECT_EQ(second.width, 3);
  EXPECT_EQ(second.min_width, 3);
  EXPECT_EQ(second.max_width, 3);
  EXPECT_EQ(second.min_alpha, 1);
  // A point needs two usable coordinates, so [1], "p" and [1e39,2] disappear. A bad or missing
  // pressure becomes 0.5 and a bad or missing fourth value 0; 7.9 is cut to 7, and a fifth element
  // is ignored.
  const std::vector<Point> want = {
      {1, 2, 0.5f, 0}, {1, 2, 0.5f, 0}, {1, 2, 0.25f, 7}, {1, 2, 0.5f, 0}, {1, 2, 3, 4}};
  EXPECT_EQ(second.points, want);

  // A missing version and one too large for the field both give 1, but a negative one is kept.
  for (auto [text, version] : {std::pair{R"({"width":1,"height":1})", 1},
                               std::pair{R"({"version":1e12,"width":1,"height":1})", 1},
                               std::pair{R"({"version":-7,"width":1,"height":1})", -7}})
    EXPECT_EQ(read_state(text)->version, version) << text;
}

TEST(DrawingState, Colours) {
  struct Case {
    const char* text;
    std::uint32_t want;
  } cases[] = {
      {"#FF0000", 0xFFFF0000},  {"ff000080", 0x80FF0000},         {"#FF000", 0xFF000000},
      {"#GG0000", 0xFF000000},  {"#FF0000ZZ", 0xFFFF0000},        {"", 0xFF000000},
      {"#336699A", 0xFF336699}, {"#33669980ignored", 0x80336699}, {"##336699", 0xFF000000},
  };
  // Text puts alpha last and the number puts it first, so "ff000080" becomes 0x80FF0000. One
  // leading "#" is optional. Fewer than six good digits give opaque black, an incomplete or
  // unreadable alpha gives full opacity, and anything after eight digits is ignored.
  for (const Case& c : cases) EXPECT_EQ(parse_color(c.text), c.want) << c.text;
  EXPECT_EQ(format_color(0xFF336699), "#336699FF");
  EXPECT_EQ(format_color(0x80FF0000), "#FF000080");
  EXPECT_EQ(parse_color(format_color(0x01ABCDEF)), 0x01ABCDEFu);
}

TEST(DrawingState, WidthAndOpacityFollowPressure) {
  Stroke pen_stroke;
  pen_stroke.min_width = 2;
  pen_stroke.max_width = 6;
  Point p;
  // Without a stylus the pen ignores pressure and uses the middle of its limits, (2 + 6) / 2 = 4.
  EXPECT_EQ(stroke_width(pen_stroke, p), 4);
  pen_stroke.stylus = true;
  // An even blend from 2 to 6 would give 3 at pressure 0.25; the expected 2 shows that light
  // pressure stays at the minimum. Negative pressure ends there too.
  for (auto [pressure, want] :
       {std::pair{0.0f, 2.0f}, {0.25f, 2.0f}, {1.0f, 6.0f}, {-3.0f, 2.0f}}) {
    p.pressure = pressure;
    EXPECT_EQ(stroke_width(pen_stroke, p), want) << pressure;
  }
  Stroke eraser_stroke = pen_stroke;
  eraser_stroke.tool = eraser;
  eraser_stroke.stylus = false;
  // Without a stylus the eraser takes its maximum instead of the middle. With one, pressure 0.25
  // gives it 4 where the pen gets 2.
  EXPECT_EQ(stroke_width(eraser_stroke, p), 6);
  eraser_stroke.stylus = true;
  p.pressure = 0.25f;
  EXPECT_EQ(stroke_width(eraser_stroke, p), 4);
  // The maximum wins when the minimum exceeds it.
  Stroke odd;
  odd.min_width = 5;
  odd.max_width = 1;
  EXPECT_EQ(stroke_width(odd, p), 1);

  Stroke faint;
  faint.min_alpha = 0.2f;
  faint.max_alpha = 0.6f;
  faint.stylus = true;
  p.pressure = 1;
  // Full stylus pressure reaches opacity 1, above max_alpha; the 0.6 applies when there is no
  // stylus.
  EXPECT_FLOAT_EQ(stroke_alpha(faint, p), 1.0f);
  p.pressure = 0;
  EXPECT_FLOAT_EQ(stroke_alpha(faint, p), 0.2f);
  faint.stylus = false;
  EXPECT_FLOAT_EQ(stroke_alpha(faint, p), 0.6f);

  // These match the widths without a stylus: the maximum for the eraser, the middle for the pen,
  // and never more than the maximum when the limits are reversed.
  EXPECT_EQ(nominal_width(eraser, 2, 10), 10);
  EXPECT_EQ(nominal_width(pen, 2, 10), 6);
  EXPECT_EQ(nominal_width(marker, 8, 4), 4);
  EXPECT_EQ(tool_from_name("marker"), marker);
  EXPECT_EQ(tool_from_name(""), pen);
}

}  // namespace
