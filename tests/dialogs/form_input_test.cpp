/*
 * Exercises the logic behind dialog controls without opening a window: hue handles, number and
 * slider steps, shortcut recording, image previews and the pixels of the hue band and histogram. A
 * DialogField carries the state throughout. The functions for input read it and write the new
 * value, stops or chord back, mostly returning whether they acted, while the painting and preview
 * functions return a pixel buffer that the tests sample with at(x, y). The sampled points are
 * worked out from the layout, so a change in the layout must be followed here.
 */
#include "dialogs/form_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "dialogs/form_pictures.hpp"
#include "foundation/text.hpp"
#include "support/images.hpp"
#include "support/temp_folder.hpp"

namespace {

using wren::ChordKey;
using wren::DialogField;

// The stops run in order: outer left, inner left, inner right, outer right. left_hue is the hue at
// the band's left edge, from which handle positions are counted.
DialogField band(std::array<std::int32_t, 4> stops, double left_hue = 0) {
  DialogField f;
  f.kind = 15;
  f.value = left_hue;
  f.hue_stops = stops;
  f.hue_range_editable = true;
  return f;
}

// Parts 0 to 3 are the handles in the order of their stops, 4 is the band itself and -1 is
// nothing.
TEST(HueHandles, HitTest) {
  // Handles of {0, 12, 60, 90} on a 300 wide band from hue 0 stand at x 0, 10, 50 and 75.
  const DialogField f = band({0, 12, 60, 90});
  struct Row {
    double x, y;
    std::int32_t part;
  };
  // A handle is caught up to 7 away, inclusive: x 57 catches the one at 50, x 58 does not. Handles
  // are tried before the band, and y does not limit them the way it limits the band, which ends
  // before 30.
  const Row rows[] = {
      {5, 28, 1},     // 0 and 1 are both 5 away: the later one wins
      {4, 40, 0},     {57, 30, 2},  {58, 30, -1},  // past 7 and below the band: nothing
      {58, 29, 4},    // past 7 but on the band
      {150, 0, 4},    {150, -1, -1}, {75, 100, 3},
  };
  for (const Row& row : rows)
    EXPECT_EQ(wrenwinui::hue_hit_test(f, row.x, row.y, 300), row.part) << row.x << "," << row.y;
  // With a range that cannot be edited even the band gives nothing; the same point on f would give
  // 4.
  DialogField fixed = f;
  fixed.hue_range_editable = false;
  EXPECT_EQ(wrenwinui::hue_hit_test(fixed, 150, 10, 300), -1);
}

TEST(HueHandles, MovingAHandleKeepsTheRangeInOrder) {
  DialogField f = band({0, 30, 60, 90});
  EXPECT_FALSE(wrenwinui::set_hue(f, 1, 70));  // inner left past inner right
  EXPECT_EQ(f.hue_stops[1], 30);
  EXPECT_TRUE(wrenwinui::set_hue(f, 1, 40));
  EXPECT_FALSE(wrenwinui::set_hue(f, 1, 400));  // the same hue once normalised
  // -290 normalises to 70, which still lies between the inner left 40 and the outer right 90.
  EXPECT_TRUE(wrenwinui::set_hue(f, 2, -290));
  EXPECT_EQ(f.hue_stops, (std::array<std::int32_t, 4>{0, 40, 70, 90}));
  // Part 4 is the band, not a handle, so there is no stop to set.
  EXPECT_FALSE(wrenwinui::set_hue(f, 4, 10));

  // A range across hue 0 stays in order when read round from its outer left hue.
  DialogField wrapped = band({300, 330, 30, 60});
  // Counted from 300, the stops are 0, 30, 90 and 120. Hue 10 counts as 70, still before 90, so it
  // is taken. Below, hue 20 counts as 80 for the outer right handle, which would fall before the
  // inner right one at 90.
  EXPECT_TRUE(wrenwinui::set_hue(wrapped, 1, 10));
  EXPECT_FALSE(wrenwinui::set_hue(wrapped, 3, 20));
}

TEST(HueHandles, DraggingTheBandByAQuarterTurnsTheRangeBy90) {
  DialogField f = band({350, 10, 40, 80});
  // A copy, because the rotation is counted from the stops at the start of the drag and not from
  // those already turned.
  const auto start = f.hue_stops;
  // 75 of 300 pixels is a quarter of the band: 0.25 x 360 = 90. Stop 350 then becomes 440, which
  // wraps to 80.
  const auto offset = std::lround((75.0 - 0.0) / 300 * 360);
  EXPECT_TRUE(wrenwinui::rotate_hues(f, start, offset));
  EXPECT_EQ(f.hue_stops, (std::array<std::int32_t, 4>{80, 100, 130, 170}));
  // Two full turns bring each stop back to where it was, so nothing changed and the answer is
  // false.
  EXPECT_FALSE(wrenwinui::rotate_hues(f, f.hue_stops, 720));
  // -1090 is three full turns and 10 back. It applies to start, so 350 becomes 340 although f
  // already holds 80.
  EXPECT_TRUE(wrenwinui::rotate_hues(f, start, -360 * 3 - 10));
  EXPECT_EQ(f.hue_stops, (std::array<std::int32_t, 4>{340, 0, 30, 70}));
}

// Only the end is trimmed, of plain and full-width colons and of spaces in any mix. A title with
// nothing left falls back to the default one.
TEST(ColorTitle, TrailingColonsAndSpacesGo) {
  EXPECT_EQ(wrenwinui::color_title(u"Accent colour:"), u"Accent colour");
  EXPECT_EQ(wrenwinui::color_title(u"Farbe \uFF1A : "), u"Farbe");
  EXPECT_EQ(wrenwinui::color_title(u" : "), u"Color Picker");
  EXPECT_EQ(wrenwinui::color_title(u""), u"Color Picker");
  EXPECT_EQ(wrenwinui::color_title(u"a:b"), u"a:b");
}

TEST(NumberStep, StepsRoundClampAndRefuse) {
  DialogField f = DialogField::number("n", u"N", 2.35, 0, 5, 1, u"");
  struct Row {
    const char16_t* text;
    std::int32_t direction;
    bool shift;
    double before, after;
  };
  const Row rows[] = {
      {u"2.35", 1, true, 2.35, 3.4},  {u"2.35", 1, false, 2.35, 2.5},
      {u"abc", -1, false, 1.2, 1.1},  // an unreadable box steps from the stored value
      {u"5", 1, false, 5, 5},          // at the top it stays
      {u"0.04", -1, true, 0.5, 0},    {u"9", -1, false, 0, 5},  // typed above max: clamped
  };
  for (const Row& row : rows) {
    f.value = row.before;
    // True is returned even when the value stays at its limit; only a read-only field refuses.
    EXPECT_TRUE(wren::step_number(f, row.text, row.direction, row.shift));
    EXPECT_NEAR(f.value, row.after, 1e-9) << wren::to_utf8(row.text);
  }
  f.read_only = true;
  f.value = 1;
  EXPECT_FALSE(wren::step_number(f, u"1", 1, false));
  EXPECT_EQ(f.value, 1);
}

TEST(SliderScale, PositionsAndValues) {
  DialogField f = DialogField::slider("s", u"S", 0, -1e6, 1e6, 0, u"");
  auto scale = wren::SliderScale::of(f);
  EXPECT_EQ(scale.count, 10000);  // 2,000,000 steps are capped: positions 200 apart
  // (0 + 1,000,000) / 200 = 5000, and position 5001 is therefore the value 200. A value beyond the
  // maximum is held at the last position.
  EXPECT_EQ(scale.position(0), 5000);
  EXPECT_EQ(scale.value(f, 5001), 200);
  EXPECT_EQ(scale.position(5e6), 10000);

  DialogField small = DialogField::slider("s", u"S", 0.25, 0, 1, 1, u"");
  scale = wren::SliderScale::of(small);
  EXPECT_EQ(scale.count, 10);
  EXPECT_EQ(scale.position(0.25), 3);  // 2.5 rounds away from zero
  EXPECT_DOUBLE_EQ(scale.value(small, 3), 0.3);

  // A range without width still gets one step, not zero.
  DialogField flat = DialogField::slider("s", u"S", 3, 3, 3, 0, u"");
  EXPECT_EQ(wren::SliderScale::of(flat).count, 1);
}

// Unlike DialogField::format, the box keeps trailing zeros. Halves round away from zero, a
// negative value that rounds to zero loses its sign, and more than six decimals are cut to six.
TEST(SliderScale, NumberBoxShowsExactlyTheDecimals) {
  struct Case {
    double value;
    std::int32_t decimals;
    const char16_t* shown;
  };
  for (const Case& c : {Case{1.5, 2, u"1.50"}, Case{2, 0, u"2"}, Case{0.125, 2, u"0.13"},
                        Case{-0.125, 2, u"-0.13"}, Case{-0.001, 2, u"0.00"}, Case{3, 9, u"3.000000"},
                        Case{0.1 * 3, 2, u"0.30"}}) {
    DialogField f = DialogField::slider("s", u"S", c.value, -10, 10, c.decimals, u"");
    EXPECT_EQ(wren::slider_text(f, c.value), c.shown) << c.value << " at " << c.decimals;
  }
}

// Plain Tab, Shift+Tab, Enter and Escape stay with the dialog, so the keyboard can still leave the
// box and close the form. With other modifiers they can be recorded as shortcuts. Backspace and
// Delete clear only when pressed alone.
TEST(ChordKeys, Routing) {
  DialogField f = DialogField::text("k", u"Key", u"");
  struct Row {
    std::uint32_t key;
    bool ctrl, alt, shift;
    ChordKey route;
  };
  const Row rows[] = {
      {wren::vk::tab, true, false, false, ChordKey::hook},
      {wren::vk::enter, false, false, true, ChordKey::hook},
      {wren::vk::escape, true, false, false, ChordKey::hook},
      {wren::vk::tab, false, false, false, ChordKey::dialog},
      {wren::vk::tab, false, false, true, ChordKey::dialog},
      {wren::vk::tab, false, true, false, ChordKey::hook},
      {wren::vk::enter, false, false, false, ChordKey::dialog},
      {wren::vk::escape, false, false, false, ChordKey::dialog},
      {17, true, false, false, ChordKey::ignore},
      {162, true, false, false, ChordKey::ignore},
      {20, false, false, false, ChordKey::ignore},
      {wren::vk::back, false, false, false, ChordKey::clear},
      {wren::vk::del, false, false, false, ChordKey::clear},
      {wren::vk::back, true, false, false, ChordKey::hook},
      {0x4B, true, false, false, ChordKey::hook},
  };
  for (const Row& row : rows)
    EXPECT_EQ(wren::route_chord_key(f, row.key, row.ctrl, row.alt, row.shift), row.route)
        << row.key << row.ctrl << row.alt << row.shift;
  // A read-only box records nothing but must still let Tab through, or the focus would be caught
  // in it.
  f.read_only = true;
  EXPECT_EQ(wren::route_chord_key(f, 0x4B, true, false, false), ChordKey::ignore);
  EXPECT_EQ(wren::route_chord_key(f, wren::vk::tab, false, false, false), ChordKey::dialog);
}

// record_chord reports through the field and the refused flag. A refusal keeps the old chord and
// shows the hook's message; an accepted or cleared chord replaces the content and removes the
// message.
TEST(ChordKeys, RecordingAcceptsRefusesAndClears) {
  DialogField f = DialogField::text("k", u"Key", u"Ctrl+J");
  std::uint32_t offered = 0;
  f.chord_hook = std::make_shared<wren::ChordHook>(
      [&](std::uint32_t key, bool ctrl, bool, bool, std::u16string& chord,
          std::u16string& message) {
        offered = key;
        if (!ctrl) {
          message = u"Needs Ctrl";
          return false;
        }
        chord = u"Ctrl+" + std::u16string(1, static_cast<char16_t>(key));
        return true;
      });
  bool refused = false;
  wren::record_chord(f, ChordKey::hook, 0x4B, false, false, false, refused);
  EXPECT_TRUE(refused);
  EXPECT_EQ(f.content, u"Ctrl+J");
  EXPECT_EQ(f.chord_message, u"Needs Ctrl");
  wren::record_chord(f, ChordKey::hook, 0x4B, true, false, false, refused);
  EXPECT_FALSE(refused);
  EXPECT_EQ(offered, 0x4Bu);
  EXPECT_EQ(f.content, u"Ctrl+K");
  EXPECT_EQ(f.chord_message, u"");
  f.chord_message = u"old";
  wren::record_chord(f, ChordKey::clear, wren::vk::back, false, false, false, refused);
  EXPECT_EQ(f.content, u"");
  EXPECT_EQ(f.chord_message, u"");

  f.content = u"Ctrl+K";
  f.chord_hook = std::make_shared<wren::ChordHook>();  // present but empty: refuses
  wren::record_chord(f, ChordKey::hook, 0x41, true, false, false, refused);
  EXPECT_TRUE(refused);
  EXPECT_EQ(f.content, u"Ctrl+K");
  EXPECT_EQ(f.chord_message, u"");
}

// The answer depends on the row and the one after it. The last row has no successor and index 99
// has no row, and both answer false.
TEST(SectionHeadings, OnlyAHeadingRightBeforeASection) {
  wren::DialogValues v;
  v.fields = {DialogField::heading(u"G"), DialogField::section("a", u"A"),
              DialogField::heading(u"H"), DialogField::note(u"n"), DialogField::heading(u"L")};
  EXPECT_TRUE(v.is_section_heading(0));
  EXPECT_FALSE(v.is_section_heading(1));
  EXPECT_FALSE(v.is_section_heading(2));
  EXPECT_FALSE(v.is_section_heading(4));
  EXPECT_FALSE(v.is_section_heading(99));
}

// Each test gets its own folder. write stores the bytes and row makes a field of kind 9 whose
// content is the path, which image_preview then loads.
class ImagePreview : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto path = folder_.path() / name;
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    // Binary mode keeps the image bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  DialogField row(const std::filesystem::path& path) {
    DialogField f;
    f.kind = 9;
    f.content = wren::to_utf16(path.string());
    return f;
  }
  wren::testing::TempFolder folder_;
};

TEST_F(ImagePreview, FitsShrinksNeverEnlarges) {
  const auto wide = row(write("wide.png", wren::testing::solid_image(2000, 1000, "png")));
  // The larger side sets the scale: 2000 to 64 is 0.032, and 1000 x 0.032 = 32.
  auto p = wide.image_preview(64, 0xF0F0F0);
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.height, 32);
  EXPECT_EQ(p.at(10, 10), 0xFF336699u);
  p = row(write("small.png", wren::testing::solid_image(10, 10, "png"))).image_preview(64, 0);
  EXPECT_EQ(p.width, 10);
  EXPECT_EQ(p.height, 10);
  // A missing, empty or unreadable file gives an empty preview, and so does a field that is no
  // image row.
  EXPECT_TRUE(row(folder_.path() / "missing.png").image_preview(64, 0).empty());
  EXPECT_TRUE(row(write("empty.png", "")).image_preview(64, 0).empty());
  EXPECT_TRUE(row(write("junk.png", "not an image")).image_preview(64, 0).empty());
  EXPECT_TRUE(DialogField().image_preview(64, 0).empty());
}

TEST_F(ImagePreview, TransparencyOverTheBackground) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
  guchar* px = gdk_pixbuf_get_pixels(pixbuf);
  const guchar pixels[] = {200, 100, 50, 128, 0, 0, 0, 0};
  // Four bytes per pixel, two pixels. A straight copy works because there is only one row; with
  // more rows the row stride would count.
  std::copy(std::begin(pixels), std::end(pixels), px);
  const auto bytes = wren::testing::save_pixbuf(pixbuf, "png");
  g_object_unref(pixbuf);
  const auto p = row(write("alpha.png", bytes)).image_preview(64, 0x102030);
  ASSERT_EQ(p.width, 2);
  // Integer division per channel: (200×128 + 16×127) / 255 = 108, (100×128 + 32×127) / 255
  // = 66, (50×128 + 48×127) / 255 = 49.
  EXPECT_EQ(p.at(0, 0), 0xFF6C4231u);
  EXPECT_EQ(p.at(1, 0), 0xFF102030u);
}

TEST_F(ImagePreview, SizeLimitOfTheFile) {
  std::string png = wren::testing::solid_image(4, 4, "png");
  // Together 67,108,863 bytes, one below 64 MiB and the largest size accepted. The zeros after the
  // image do not disturb decoding.
  std::string padded = png + std::string(0x3FFFFFF - png.size(), '\0');
  EXPECT_FALSE(row(write("edge.png", padded)).image_preview(64, 0).empty());
  padded += '\0';
  EXPECT_TRUE(row(write("over.png", padded)).image_preview(64, 0).empty());
}

// Red, green and blue each within 6: neighbouring columns of a gradient.
bool near_rgb(std::uint32_t argb, std::uint32_t rgb) {
  // The shifts 0, 8 and 16 pick blue, green and red; alpha is not compared. The casts to int keep
  // a negative difference from wrapping round.
  for (int shift = 0; shift <= 16; shift += 8)
    if (std::abs(static_cast<int>(argb >> shift & 0xFF) - static_cast<int>(rgb >> shift & 0xFF)) > 6)
      return false;
  return true;
}

TEST(BandPixels, HuesBackgroundAndHandles) {
  // Every position is multiplied by the scale, so the same points are checked at single and double
  // size.
  for (double scale : {1.0, 2.0}) {
    const int w = static_cast<int>(361 * scale), h = static_cast<int>(43 * scale);
    wren::FormColours light;
    auto p = wren::paint_band_pixels(nullptr, w, h, scale, light);
    const int upper = static_cast<int>(5 * scale);
    // hs 180: cyan, red, cyan (just inside the strip's frame)
    EXPECT_TRUE(near_rgb(p.at(1, upper), 0x00FFFF)) << scale;
    EXPECT_TRUE(near_rgb(p.at(w / 2, upper), 0xFF0000)) << scale;
    EXPECT_TRUE(near_rgb(p.at(w - 2, upper), 0x00FFFF)) << scale;
    EXPECT_EQ(p.at(w / 2, h - 1), 0xFF000000u | light.face);

    wren::FormColours dark;
    dark.dark = true;
    // With hue 0 at the left edge, a handle stands at stop / 360 of the width: 90 at a quarter,
    // 270 at three quarters.
    DialogField f = band({0, 90, 180, 270}, 0);
    p = wren::paint_band_pixels(&f, w, h, scale, dark);
    EXPECT_EQ(p.at(w / 2, h - 1), 0xFF202020u);
    const int band_h = static_cast<int>(std::lround(30 * scale));
    // The handles stand below the strips. At scale 1 the area from 30 to 43 has its centre at 36.
    const int centre = band_h + (h - band_h) / 2;
    EXPECT_EQ(p.at(w / 4, centre), 0xFFE1E1E1u) << scale;      // inner left handle at 90
    EXPECT_EQ(p.at(w * 3 / 4, centre), 0xFFE1E1E1u) << scale;  // outer right triangle at 270
    // The core's mark lies in the stripe between the strips; outside the range, background.
    const int stripe_y = band_h / 2;
    // Three eighths of the width is hue 135, inside the core from 90 to 180.
    EXPECT_NE(p.at(w * 3 / 8, stripe_y), 0xFF202020u);
    // The range now ends at hue 30, so the point at hue 270 lies outside it.
    DialogField narrow = band({0, 10, 20, 30}, 0);
    p = wren::paint_band_pixels(&narrow, w, h, scale, dark);
    EXPECT_EQ(p.at(w * 3 / 4, stripe_y), 0xFF202020u);
  }
}

TEST(HistogramPixels, PlotBarsMarker) {
  wren::FormColours c;
  for (double scale : {1.0, 2.0}) {
    const int w = static_cast<int>(256 * scale), h = static_cast<int>(132 * scale);
    // The lowest 18 units lie under the plot; at scale 1 the plot is 114 high.
    const int plot = h - static_cast<int>(18 * scale);
    DialogField f;
    f.kind = 13;
    f.value = 128;
    f.min = 0;
    f.max = 255;
    auto p = wren::paint_histogram_pixels(&f, w, h, scale, c);  // no bins
    EXPECT_EQ(p.at(w / 4, plot / 2), 0xFF000000u | c.window);
    EXPECT_EQ(p.at(0, plot / 2), 0xFF000000u | c.shadow);
    // The value's share of the range is spread over w - 1, so the maximum falls on the last
    // column. At scale 2, 128 / 255 x 511 = 256.5 gives column 257.
    const int marker = static_cast<int>(std::lround(128.0 / 255 * (w - 1)));
    EXPECT_EQ(p.at(marker, plot / 2), 0xFF000000u | c.highlight);
    EXPECT_EQ(p.at(marker, plot + static_cast<int>(8 * scale)), 0xFF000000u | c.highlight);

    // Moves the marker to the left edge, away from the bar sampled at bin 10.
    f.value = 0;
    f.series.assign(300, 0);
    f.series[10] = 5;
    f.series[299] = 1000;  // past 256: neither drawn nor scaling the bars
    p = wren::paint_histogram_pixels(&f, w, h, scale, c);
    const int bar_x = static_cast<int>(10 * scale);
    EXPECT_EQ(p.at(bar_x, plot - 4), 0xFF6E6E6Eu) << scale;
    EXPECT_EQ(p.at(bar_x, 3), 0xFF6E6E6Eu) << scale;  // the tallest bar fills the plot
    f.enabled = false;
    p = wren::paint_histogram_pixels(&f, w, h, scale, c);
    EXPECT_EQ(p.at(bar_x, plot - 4), 0xFF000000u | c.shadow);
  }
  DialogField f;
  f.min = 10;
  f.max = 200;
  // Positions outside 0 to 300 are held at the field's own limits: -5 gives 10 and 400 gives 200.
  EXPECT_EQ(wren::histogram_level(f, -5, 300), 10);
  EXPECT_EQ(wren::histogram_level(f, 400, 300), 200);
  f.max = 255;
  EXPECT_EQ(wren::histogram_level(f, 300, 300), 255);
}

}  // namespace
