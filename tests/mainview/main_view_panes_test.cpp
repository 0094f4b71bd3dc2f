/*
 * Draws a MainView into an offscreen window and checks single pixels, what lies under a point, the
 * thumbnail cache and the stored pane widths. Most tests start the note service, make a view and
 * draw it at a given size and scale; the spinner test leaves the service unstarted on purpose. A
 * view takes up its stored widths when it is constructed, so tests write settings first. Timed
 * behaviour is stepped with advance(), and a view that has come to rest is expected to ask for no
 * more frames.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "canvas/canvas_engine.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview_test_support.hpp"
#include "tamble/sidebar.hpp"

namespace wren {
namespace {

using testing::Frame;
using testing::Window;

using testing::kH;
using testing::kW;

class MainViewPanes : public testing::MainViewTest {};

// Makes a palette colour comparable with a frame's pixel, which is opaque: the alpha bits are
// forced on.
std::uint32_t argb(const anim::Values& rgba) { return tamble::to_argb(rgba, 1) | 0xFF000000u; }

// ---- Frames ----

TEST_F(MainViewPanes, EmptyWindowAtEachScaleAndAppearance) {
  start_notes();
  for (bool dark : {false, true}) {
    set_desktop_dark(dark);
    // Includes fractional scales, where edges fall between device pixels. A new view and window
    // for each combination keep the hover and press state set below from carrying over.
    for (double s : {1.0, 1.25, 1.5, 2.0}) {
      SCOPED_TRACE(::testing::Message() << "dark " << dark << " scale " << s);
      MainView view(1);
      Window window;
      const Frame f = window.draw(view, kW, kH, s);
      f.save(std::string("empty_") + (dark ? "dark_" : "light_") + std::to_string(int(s * 10)));
      const std::uint32_t base = dark ? 0xFF1E1E1E : 0xFFFFFFFF;
      EXPECT_EQ(f.at(900, 100, s), base);  // detail pane
      EXPECT_EQ(f.at(100, 500, s), argb(tamble::sidebar_palette(dark)[0]));
      // The feedback button: face left of its bubbles, rim above, shadow below.
      const double r = 18 * s, cx = kW * s - 16 * s - r, cy = kH * s - 16 * s - r;
      const std::uint32_t face = dark ? 0xFF3C3C3C : 0xFFFFFFFF;
      // The button has a radius of 18 and lies 16 from the right and bottom edges. The sample is 5
      // inside its left edge, clear of the bubbles in the middle.
      EXPECT_EQ(f.px(int(cx - r + 5 * s), int(cy)), face);
      // Aims at the middle of the rim's stroke, which is at least one device pixel wide: half a
      // pixel below the top edge at every scale tested here.
      const std::uint32_t rim = f.px(int(cx), int(cy - r + std::max(1.0, 0.5 * s) / 2));
      EXPECT_NE(rim, face);
      const std::uint32_t shadow = f.px(int(cx), int(cy + r + s));
      if (dark)
        EXPECT_LT(shadow & 0xFF, 0x1E);
      else
        EXPECT_LT(shadow & 0xFF, 0xFF);
      // Hovered and pressed faces, each in the frame that shows it.
      view.hover_hit = MainView::Hit::feedback_button;
      EXPECT_EQ(window.draw(view, kW, kH, s).px(int(cx - r + 5 * s), int(cy)),
                dark ? 0xFF484848u : 0xFFF2F2F2u);
      // The pressed face needs the drag state and the pressed target together, while the hover
      // from above still holds.
      view.drag = MainView::DragState::button;
      view.pressed_hit = MainView::Hit::feedback_button;
      EXPECT_EQ(window.draw(view, kW, kH, s).px(int(cx - r + 5 * s), int(cy)),
                dark ? 0xFF555555u : 0xFFE2E2E2u);
    }
  }
}

TEST_F(MainViewPanes, DividersAreSharpDevicePixelsAtOneAndAHalf) {
  start_notes();
  MainView view(1);
  Window window;
  const Frame f = window.draw(view, kW, kH, 1.5);
  ASSERT_EQ(view.split.sidebar_width, 216);
  const std::uint32_t column = argb(tamble::sidebar_palette(false)[0]);
  // Sidebar divider at 216: column [324, 326), its line the right pixel.
  EXPECT_EQ(f.px(324, 300), column);
  // 0x29 is 41, and black at 41 of 255 over white leaves 214, which is 0xD6. In the same way 0x1A
  // is 26 and leaves 229, or 0xE5, for the list's divider.
  EXPECT_EQ(f.px(325, 300), 0xFFD6D6D6u);  // 0x29000000 over white
  // List divider: its line the left pixel of its column.
  const double x = view.list_right();
  // Rounds the divider's position to the nearest device pixel, halves upwards. One pixel off would
  // read the pane beside the line.
  const int left = int(std::floor(x * 1.5 + 0.5));
  EXPECT_EQ(f.px(left, 300), 0xFFE5E5E5u);  // 0x1A000000 over white
  EXPECT_EQ(f.px(left, 10), 0xFFE5E5E5u);   // the whole height, header included
}

// The button needs 52: 36 across and a margin of 16. One less and it is not drawn.
TEST_F(MainViewPanes, NoFeedbackButtonInAWindowUnder52Dips) {
  start_notes();
  set_desktop_dark(true);
  MainView view(1);
  Window window;
  const Frame f = window.draw(view, 51, 300, 1);
  f.save("narrow_dark");
  // Scans the full width of the bottom 52 rows for the dark face colour, which differs from the
  // dark backgrounds and so would betray even a part of the button.
  for (int y = 300 - 52; y < 300; ++y)
    for (int x = 0; x < 51; ++x) ASSERT_NE(f.px(x, y), 0xFF3C3C3Cu) << x << "," << y;
  // Only the drawing depends on the width; the hit test still finds the button at its usual
  // centre, 34 from both edges.
  EXPECT_EQ(view.hit_test(51 - 34, 300 - 34), MainView::Hit::feedback_button);
}

TEST_F(MainViewPanes, SpinnerWhileTheNotesOpen) {
  // The service is not started: it reports that it is still opening.
  MainView view(1);
  Window window;
  const Frame f = window.draw(view, kW, kH, 1);
  f.save("spinner");
  const double cx = view.list_left() + view.split.list_width / 2;
  // Counts strongly blue pixels with little red in a box of 33 by 33 around the middle of the
  // list. A count and not an exact pixel leaves the spinner free to be at any angle.
  int blue = 0;
  for (int y = 156; y <= 188; ++y)
    for (int x = int(cx) - 16; x <= int(cx) + 16; ++x) {
      const std::uint32_t p = f.px(x, y);
      if ((p & 0xFF) > 0x80 && ((p >> 16) & 0xFF) < 0x40) ++blue;
    }
  EXPECT_GT(blue, 20);
  // While the notes are still opening, the view has to keep asking for frames or the spinner would
  // stand still.
  EXPECT_TRUE(view.advance_frame());
  EXPECT_TRUE(view.needs_frames());
}

TEST_F(MainViewPanes, DarkThenLightLeavesNoDarkPixel) {
  start_notes();
  set_desktop_dark(true);
  MainView view(1);
  Window window;
  window.draw(view, kW, kH, 1);
  set_desktop_dark(false);
  // Each region has to be painted over in full, as anything skipped would keep its dark pixels
  // from the frame before. The scan below goes through the whole surface for that reason.
  const Frame f = window.draw(view, kW, kH, 1);  // the same surface, never cleared
  f.save("dark_then_light");
  EXPECT_FALSE(view.dark);
  EXPECT_EQ(f.at(100, 500, 1), argb(tamble::sidebar_palette(false)[0]));
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_NE(f.px(x, y), 0xFF1E1E1Eu) << x << "," << y;
}

TEST_F(MainViewPanes, LightToDarkChangesTheSidebarInThatFrame) {
  start_notes();
  MainView view(1);
  Window window;
  window.draw(view, kW, kH, 1);
  set_desktop_dark(true);
  const Frame f = window.draw(view, kW, kH, 1);
  // The new palette is there in full in the first frame after the change, with no blend of the
  // two.
  EXPECT_EQ(f.at(100, 500, 1), argb(tamble::sidebar_palette(true)[0]));
  EXPECT_EQ(f.at(900, 100, 1), 0xFF1E1E1Eu);
}

// Passing false to the base fixture makes the service end up in its failed state, which the test
// asserts before drawing.
class FailedNotes : public testing::MainViewTest {
 protected:
  FailedNotes() : MainViewTest(false) {}
};

TEST_F(FailedNotes, ErrorBandInTheList) {
  start_notes();
  ASSERT_EQ(notes::status(), notes::status_failed);
  MainView view(1);
  Window window;
  const Frame f = window.draw(view, kW, kH, 1);
  f.save("error_band");
  const int left = int(view.list_left());
  // Counts pixels with a low red channel where the message stands, which shows text without
  // depending on exact glyph shapes.
  int inked = 0;
  for (int y = 78; y < 96; ++y)
    for (int x = left + 16; x < left + 200; ++x)
      if (((f.px(x, y) >> 16) & 0xFF) < 0xC0) ++inked;
  EXPECT_GT(inked, 30);
  // Nothing left of its clip.
  for (int y = 60; y < 100; ++y) EXPECT_EQ(f.px(left + 8, y), f.px(left + 8, 200));
  advance(view, 2);
  EXPECT_FALSE(view.needs_frames());  // a failure is no reason to tick
}

// ---- Geometry and hit test ----

TEST_F(MainViewPanes, HitTest) {
  start_notes();
  MainView view(1);
  view.set_size(kW, kH, 1);
  using H = MainView::Hit;
  const double L = view.list_left(), w = view.split.list_width;
  // The sidebar's 216 and one for its divider. The fixed 216.5 in the table is the middle of that
  // divider, so the cases rest on this value.
  ASSERT_EQ(L, 217);
  struct Case {
    double x, y;
    H hit;
  };
  // Pins the edges as well as the middles. The button's radius of 18 still counts and 19 is
  // outside it; a divider is caught up to 3 from its middle, so 219.5 belongs to it and 219.51 to
  // the list.
  const Case cases[] = {
      {kW - 34, kH - 34, H::feedback_button},
      {kW - 34 - 18, kH - 34, H::feedback_button},
      {kW - 34 - 19, kH - 34, H::detail},
      {100, 300, H::sidebar},
      {216.5 + 3, 300, H::sidebar_divider},
      {216.5 - 3, 300, H::sidebar_divider},
      {216.5 + 3.01, 300, H::list},
      {L + w + 0.5 + 3, 300, H::list_divider},
      {L + w + 0.5 - 3, 300, H::list_divider},  // over the rows
      {L + w + 0.5 - 3.01, 300, H::list},
      {L + w + 4, 300, H::detail},
      {L + w + 4, 20, H::detail},
      {L + 20, 26, H::list_title},
      {L + w - 28, 26, H::search_button},
      {L + w - 28, 26 + 16, H::search_button},
      {L + w - 64, 26, H::new_note_button},
      {L + w - 100, 45, H::list},
      {L + 20, 52, H::list},
  };
  for (const Case& c : cases) EXPECT_EQ(view.hit_test(c.x, c.y), c.hit) << c.x << "," << c.y;

  // The clear button exists only while there is text, so the same point means the field first and
  // the button after text is set.
  view.header.show_search(false);
  EXPECT_EQ(view.hit_test(L + w - 30, 26), H::search_field);  // empty: no clear button
  view.header.set_search_text(u"abc", false);
  EXPECT_EQ(view.hit_test(L + w - 30, 26), H::search_clear);
  EXPECT_EQ(view.hit_test(L + 40, 30), H::search_field);
  EXPECT_EQ(view.hit_test(L + 5, 30), H::list);

  // Hiding the sidebar takes its divider away too: the list starts at 0 and owns the points that
  // belonged to both.
  view.split.shown = false;
  EXPECT_EQ(view.sidebar_width(), 0);
  EXPECT_EQ(view.list_left(), 0);
  EXPECT_EQ(view.hit_test(100, 300), H::list);
  EXPECT_EQ(view.hit_test(216.5, 300), H::list);
}

// An id in detached_id turns the view into a window for one note, without sidebar, list or
// feedback button. The last point tested is where the button's centre would be.
TEST_F(MainViewPanes, DetachedViewIsAllDetail) {
  start_notes();
  MainView view(1);
  view.detached_id = "n1";
  Window window;
  const Frame f = window.draw(view, 500, 300, 1);
  f.save("detached");
  EXPECT_EQ(view.min_size(), 400);
  EXPECT_EQ(view.detail_left(), 0);
  for (double x : {0.0, 100.0, 500 - 34.0})
    EXPECT_EQ(view.hit_test(x, 300 - 34), MainView::Hit::detail);
  for (int y = 0; y < 300; y += 7)
    for (int x = 0; x < 500; x += 7) ASSERT_EQ(f.px(x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST_F(MainViewPanes, ToScreenCountsFromThePress) {
  start_notes();
  MainView view(1);
  view.set_size(kW, kH, 1.5);
  view.press_screen = {1000, 500};
  // Adds the scaled distance from the press point to the press position on screen: 1000 + (20 -
  // 10) * 1.5 = 1015, and 500 + (10 - 20) * 1.5 = 485.
  view.press_point = {10, 20};
  EXPECT_EQ(view.to_screen(20, 10), std::make_pair(1015, 485));
}

// ---- Thumbnails ----

std::string png_file(const std::filesystem::path& path, std::uint32_t bgra) {
  std::vector<std::uint8_t> px(8 * 4 * 4);
  // Copies the whole 32-bit value per pixel; on a little-endian machine that puts blue first, as
  // the encoder is given it. The image is 8 by 4 pixels with 4 bytes each.
  for (std::size_t i = 0; i < px.size(); i += 4) std::memcpy(&px[i], &bgra, 4);
  std::string bytes;
  EXPECT_TRUE(encode_png(px, 8, 4, bytes));
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes;
}

TEST_F(MainViewPanes, ThumbnailsByStampSizeAndKind) {
  start_notes();
  MainView view(1);
  const auto dir = data.path() / "thumbs";
  std::filesystem::create_directories(dir);
  const auto a = dir / "a.png";
  png_file(a, 0xFF112233);
  const std::u16string pa = to_utf16(a.string());

  auto first = view.note_thumbnail(pa, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 8);
  // Writes other pixels to the same path, so only the stamp can tell the view that its cached
  // image is out of date.
  png_file(a, 0xFF445566);
  EXPECT_EQ(view.note_thumbnail(pa, 1), first);  // same stamp: the cached image
  auto second = view.note_thumbnail(pa, 2);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);

  // 16,777,216 bytes: never read.
  const auto big = dir / "big.png";
  {
    const std::string head = png_file(big, 0xFF000000);
    // Stretches a valid PNG with zeros, so the start of the file would still decode and the size
    // alone is the reason for the refusal.
    ASSERT_EQ(::truncate(big.c_str(), 16'777'216), 0);
  }
  EXPECT_FALSE(view.note_thumbnail(to_utf16(big.string()), 1));
  // A link, a FIFO, an empty file and bytes that are no image give nothing.
  std::filesystem::create_symlink(a, dir / "link.png");
  EXPECT_FALSE(view.note_thumbnail(to_utf16((dir / "link.png").string()), 1));
  // Opening a FIFO for reading normally waits for a writer. There is none here, so code that just
  // opened the path would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  EXPECT_FALSE(view.note_thumbnail(to_utf16((dir / "fifo.png").string()), 1));
  std::ofstream(dir / "empty.png").close();
  EXPECT_FALSE(view.note_thumbnail(to_utf16((dir / "empty.png").string()), 1));
  std::ofstream(dir / "junk.png") << "not an image";
  EXPECT_FALSE(view.note_thumbnail(to_utf16((dir / "junk.png").string()), 1));
}

TEST_F(MainViewPanes, ListRowsShowTheirThumbnailsFromTheCache) {
  start_notes();
  const auto file = data.path() / "thumb.png";
  png_file(file, 0xFF2060C0);  // BGRA: blue C0, green 60, red 20
  MainView view(1);
  std::vector<tamble::NoteItem> items;
  for (int i = 0; i < 3; ++i) {
    tamble::NoteItem item;
    item.id = "n" + std::to_string(i);
    item.title = "Note " + std::to_string(i);
    item.snippet = "A snippet";
    item.date_text = "12/13/26";
    item.thumbnail_path = to_utf16(file.string());
    item.thumbnail_stamp = 7;
    items.push_back(std::move(item));
  }
  Window window;
  window.draw(view, kW, kH, 1);
  view.list.set_items(std::move(items));
  window.draw(view, kW, kH, 1);
  // Gives the row animations time to finish, so the pixels below are at their final place and
  // strength.
  advance(view, 2);
  const Frame f = window.draw(view, kW, kH, 1);
  f.save("list_rows");
  const double right = view.list_right();
  // The header takes 52 and a row 100, so the same spot in the first two rows is at 119 and 219.
  EXPECT_EQ(f.at(right - 70, 52 + 67, 1), 0xFF2060C0u);
  EXPECT_EQ(f.at(right - 70, 52 + 100 + 67, 1), 0xFF2060C0u);
  // Three rows with the same path and stamp share one entry.
  EXPECT_EQ(view.thumbnails.size(), 1u);
}

TEST_F(MainViewPanes, ThumbnailCacheEmptiesPastFourHundred) {
  start_notes();
  MainView view(1);
  // None of these files exist; failures are remembered too, so the 401 lookups leave 401 entries.
  for (int i = 0; i < 401; ++i) view.note_thumbnail(u"/nowhere/" + to_utf16(std::to_string(i)), 1);
  EXPECT_EQ(view.thumbnails.size(), 401u);
  // The limit is checked before an entry is added: 401 is past 400, so the cache is emptied and
  // the new entry is alone.
  view.note_thumbnail(u"/nowhere/last", 1);
  EXPECT_EQ(view.thumbnails.size(), 1u);
}

// ---- The object ----

TEST_F(MainViewPanes, LaterDoesNothingAfterTheViewIsGone) {
  start_notes();
  bool ran = false, after = false;
  {
    MainView view(1);
    view.later([&] { ran = true; });
  }
  // Posted after the view's own task, it serves as a marker: once it has run, the earlier task has
  // had its turn.
  notes::post_to_ui([&] { after = true; });
  ASSERT_TRUE(testing::loop_until([&] { return after; }));
  EXPECT_FALSE(ran);
}

// Tells whether the settings were written: saving puts a new file in place of the old one, so a
// write shows as a changed inode. Returns 0 if there is no file.
ino_t settings_inode() {
  struct stat st {};
  if (::stat(to_utf8(settings_path()).c_str(), &st) != 0) return 0;
  return st.st_ino;
}

TEST_F(MainViewPanes, PaneWidthsFlushOnceAHalfSecond) {
  start_notes();
  set_setting_double("WrenfolioSidebarWidth", 200);
  const ino_t initial = settings_inode();
  ASSERT_NE(initial, 0u);
  auto view = std::make_unique<MainView>(1);
  ASSERT_EQ(view->split.sidebar_width, 200);
  // Five changes 0.09 s apart take 0.45 s, still short of the half second. Later changes do not
  // restart the wait, so 0.06 s more brings the write, with the last width, 214.
  for (int i = 0; i < 5; ++i) {
    view->split.sidebar_width = 210 + i;
    view->split.widths_changed();
    advance(*view, 0.09);
    ASSERT_EQ(settings_inode(), initial) << i;
  }
  advance(*view, 0.06);  // 0.51 s after the first
  const ino_t flushed = settings_inode();
  EXPECT_NE(flushed, initial);
  EXPECT_EQ(setting_double("WrenfolioSidebarWidth", -1), 214);
  advance(*view, 1);
  EXPECT_EQ(settings_inode(), flushed);

  // Set back to what is stored: nothing to write.
  view->split.sidebar_width = 214;
  view->split.widths_changed();
  advance(*view, 0.6);
  EXPECT_EQ(settings_inode(), flushed);

  // Closing the window stores what is pending.
  view->split.sidebar_width = 230;
  view->split.widths_changed();
  // Destroyed without any time passing, so the write can only come from the view's closing.
  view.reset();
  EXPECT_NE(settings_inode(), flushed);
  EXPECT_EQ(setting_double("WrenfolioSidebarWidth", -1), 230);
}

TEST_F(MainViewPanes, ZeroOrNegativeWidthsAndNonBooleansReadAsMissing) {
  start_notes();
  // A width that is not positive is treated as not stored, and the default applies.
  for (double stored : {0.0, -3.0}) {
    set_setting_double("WrenfolioSidebarWidth", stored);
    MainView view(1);
    EXPECT_EQ(view.split.sidebar_width, tamble::SplitLayout::kDefaultSidebar) << stored;
  }
  set_setting_string("WrenfolioSidebarEnabled", "false");  // not a boolean: not saved
  MainView shown(1);
  EXPECT_TRUE(shown.split.enabled);
  set_setting_bool("WrenfolioSidebarEnabled", false);
  MainView hidden(1);
  EXPECT_FALSE(hidden.split.enabled);
}

TEST_F(MainViewPanes, StoredNarrowSidebarShowsOnTheFirstFrame) {
  start_notes();
  set_setting_double("WrenfolioSidebarWidth", 60);
  MainView view(1);
  EXPECT_FALSE(view.split.extended);
  EXPECT_EQ(view.sidebar.mode(), 1);
  // Presented values equal their targets from the start, so a narrow sidebar does not animate into
  // place when the window opens.
  EXPECT_EQ(view.sidebar.separator_opacity.presented, view.sidebar.separator_opacity.target);
  EXPECT_EQ(view.sidebar.separator.x.presented, view.sidebar.separator.x.target);
}

TEST_F(MainViewPanes, FramesOnlyWhileSomethingMoves) {
  start_notes();
  MainView view(1);
  view.set_size(kW, kH, 1);
  advance(view, 2);
  EXPECT_FALSE(view.needs_frames());
  EXPECT_FALSE(view.advance_frame());
  // Opening the search field starts an animation. The view asks for frames while it runs and has
  // stopped asking two seconds later.
  view.toggle_list_search();
  EXPECT_TRUE(view.needs_frames());
  advance(view, 0.05);
  EXPECT_TRUE(view.advance_frame());
  advance(view, 2);
  EXPECT_FALSE(view.needs_frames());
}

}  // namespace
}  // namespace wren
