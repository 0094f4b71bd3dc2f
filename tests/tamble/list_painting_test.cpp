/*
 * Tests the text helpers and painters of the sidebar, the notes header and the note list. The text
 * tests measure with real font faces and check the limits of cutting and wrapping. The painting
 * tests draw on a surface in memory and compare single pixels or count differing ones. Sheet
 * builds one scene holding the painted parts, with its animations run to their end, and the last
 * test draws it at two scales and two sidebar widths. Some drawings are also written as PNG files
 * to WREN_TAMBLE_SHEET_DIR.
 */
#include "tamble/list_painting.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "editor/font_environment.hpp"
#include "editor/glyph_drawing.hpp"
#include "foundation/text.hpp"
#include "support/seed.hpp"
#include "support/temp_folder.hpp"
#include "tamble/fake_clock.hpp"

namespace {

using namespace wren::tamble;
namespace gfx = wren::gfx;

// Loaded on first use and kept for the whole run, so the tests that call this share the same
// faces.
const UiFonts& inter() {
  static const UiFonts fonts =
      load_ui_fonts(WREN_TAMBLE_TEST_FONT, &wren::editor::skia_font_manager());
  return fonts;
}

gfx::Font snippet_font() { return ui_font(inter().regular, 13); }

TEST(UiFontsTest, LoadsTheFileAtThreeWeights) {
  const UiFonts& fonts = inter();
  ASSERT_TRUE(fonts.file_loaded);
  const std::string text = "Wrenfolio lists notes";
  const double a = measure_text(fonts.regular, 17, text);
  const double b = measure_text(fonts.medium, 17, text);
  const double c = measure_text(fonts.semibold, 17, text);
  EXPECT_GT(a, 0);
  // Strictly growing widths show that three different weights were really loaded, not one face
  // used three times.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_TRUE(fonts.fallback);

  // The painters' own faces come from the file beside the test program.
  EXPECT_TRUE(ui_fonts().file_loaded);
  SkiaSidebarMetrics metrics;
  EXPECT_DOUBLE_EQ(metrics.text_width("12", 12), measure_text(ui_fonts().medium, 12, "12"));
  // A value equal to its own ceiling is whole: line heights are rounded, so rows start on whole
  // units.
  EXPECT_EQ(metrics.line_height(14), std::ceil(metrics.line_height(14)));
}

TEST(UiFontsTest, MissingOrBrokenFileTakesTheSystemFaces) {
  wren::testing::TempFolder folder;
  const std::string broken = (folder.path() / "broken.ttf").string();
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // font is loaded.
  std::ofstream(broken) << "this is no font";
  for (const std::string& path : {std::string("/nonexistent/NunitoSans.ttf"), broken}) {
    const UiFonts fonts = load_ui_fonts(path, &wren::editor::skia_font_manager());
    EXPECT_FALSE(fonts.file_loaded) << path;
    ASSERT_TRUE(fonts.fallback);
    // With no usable file the regular face is the very same one as the fallback, not merely a
    // similar one.
    EXPECT_EQ(fonts.regular, fonts.fallback);
    ASSERT_TRUE(fonts.medium);
    ASSERT_TRUE(fonts.semibold);
    EXPECT_GT(measure_text(fonts.semibold, 14, "Notes"), 0);
  }
  // No font manager: no faces, everything measures 0 and wrapping still gives one line.
  const UiFonts none = load_ui_fonts(WREN_TAMBLE_TEST_FONT, nullptr);
  EXPECT_FALSE(none.regular || none.medium || none.semibold || none.fallback);
  const gfx::Font font = ui_font(none.regular, 13);
  EXPECT_EQ(measure_text(none.medium, 14, "Notes"), 0);
  EXPECT_EQ(line_height(font), 0);
  // Every word measures 0 and so fits, which leaves the whole text on one line and must not loop
  // or give an empty list.
  EXPECT_EQ(wrap_text_lines(font, "a few words here", 100, 2).size(), 1u);
  auto surface = gfx::Surface::make(50, 50);
  gfx::Canvas& canvas = surface->canvas();
  draw_text_centered(canvas, font, "x", 0, 0, 20, 0xFF000000);
  // Drawing without a face has to leave the canvas's save stack balanced, even if it returns
  // early.
  EXPECT_EQ(canvas.save_count(), 0);
}

TEST(TextTest, Ellipsize) {
  const gfx::Font font = snippet_font();
  const std::string text = "A title that is much too long for the narrow row it is in";
  EXPECT_EQ(ellipsize(font, text, 0), "");
  EXPECT_EQ(ellipsize(font, text, -4), "");
  EXPECT_EQ(ellipsize(font, text, 10000), text);
  // A width above 0 gives at least the ellipsis, even where that is itself wider than the 1 asked
  // for. A width of 0 or less gives an empty string.
  EXPECT_EQ(ellipsize(font, text, 1), "\xE2\x80\xA6");
  const double width = 120;
  const std::string cut = ellipsize(font, text, width);
  ASSERT_GE(cut.size(), 3u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(text_width(font, cut), width);
  // The number of characters kept, without the ellipsis. The text is ASCII, so this count also
  // serves as a byte offset in the next line.
  const std::size_t kept = code_point_count(cut) - 1;
  // One more character would no longer fit, so the cut is the longest possible and not just a
  // short enough one.
  EXPECT_GT(text_width(font, text.substr(0, kept + 1) + "\xE2\x80\xA6"), width);
  // Cuts fall between code points.
  const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  // Each accented letter takes two bytes. A cut between them would leave half a letter, which
  // decodes to U+FFFD.
  const std::string short_cut = ellipsize(font, accents, 30);
  EXPECT_EQ(wren::core::utf8_to_wide(short_cut).find(u'\uFFFD'), std::u16string::npos);
}

TEST(TextTest, WrapTextLines) {
  const gfx::Font font = snippet_font();
  const double W = 150;
  const std::string word(300, 'm');
  // One 300-character word in two lines: as many as fit, then the rest with "…".
  auto lines = wrap_text_lines(font, word, W, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LE(text_width(font, lines[0]), W);
  // The line is filled as far as it goes: another "m" would overflow it.
  EXPECT_GT(text_width(font, lines[0] + "m"), W);
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(text_width(font, lines[1]), W);

  // A long first word and more words: the rest of the word leads the second and last line.
  lines = wrap_text_lines(font, word + " and more words", W, 2);
  ASSERT_EQ(lines.size(), 2u);
  // The long word is broken where the line is full. It isn't moved whole to the next line, and the
  // words after it don't come into the first.
  EXPECT_EQ(lines[0].find_first_not_of('m'), std::string::npos);
  EXPECT_EQ(lines[1][0], 'm');

  // One line: the whole text ellipsized.
  const std::string text = "several short words that wrap over more than a single line";
  lines = wrap_text_lines(font, text, W, 1);
  EXPECT_EQ(lines, std::vector<std::string>{ellipsize(font, text, W)});

  // A text that fits, white space at its ends and runs of it inside.
  lines = wrap_text_lines(font, "  two\twords \n", W, 3);
  // White space at the ends is dropped, and a tab between words becomes one space.
  EXPECT_EQ(lines, std::vector<std::string>{"two words"});
  lines = wrap_text_lines(font, text, W, 5);
  EXPECT_GT(lines.size(), 1u);
  for (const std::string& line : lines) EXPECT_LE(text_width(font, line), W) << line;
  // No width or no lines allowed gives an empty list, not a list with an empty line.
  EXPECT_TRUE(wrap_text_lines(font, text, 0, 2).empty());
  EXPECT_TRUE(wrap_text_lines(font, text, W, 0).empty());
}

TEST(ColourTest, ToArgb) {
  // The factor scales the alpha alone, and values are held to 0 to 1. In the fourth case red -1
  // gives 00, green 2 gives FF, blue 0.25 × 255 = 63.75 rounds to 40 hex, and alpha 0.5 × 255 =
  // 127.5 rounds to 80 hex. A value that is not a number counts as 0.
  struct Case {
    wren::anim::Values c;
    double factor;
    gfx::Color want;
  } cases[] = {
      {{0, 0, 0, 0}, 1, 0x00000000},
      {{1, 1, 1, 1}, 1, 0xFFFFFFFF},
      {{0.5, 0.5, 0.5, 1}, 1, 0xFF808080},  // 127.5 rounds away from zero
      {{-1, 2, 0.25, 1}, 0.5, 0x8000FF40},
      {{std::nan(""), 1, 0, std::nan("")}, 1, 0x0000FF00},
      {{1, 1, 1, 1}, std::nan(""), 0x00FFFFFF},
      {{1, 1, 1, 1}, 3, 0xFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(to_argb(c.c, c.factor), c.want);
}

TEST(HeaderPaintTest, LayoutAndChevron) {
  test::FakeClock fake;
  NotesHeaderState header(fake.animator);
  header.title = u"";
  EXPECT_EQ(notes_header_chevron_x(header, 380), 21);
  const NotesHeaderLayout l = notes_header_layout(header, 380);
  // With an empty title the chevron starts at 21 and is 14 wide, which gives 35. The other
  // positions are measured from the right edge: 380 - 64 = 316 and 380 - 28 = 352.
  EXPECT_EQ(l.title_right, 35);
  EXPECT_EQ(l.new_note_x, 316);
  EXPECT_EQ(l.search_x, 352);
  EXPECT_EQ(l.clear_x, 350);
  EXPECT_EQ(l.text_right, 335);
  header.title = std::u16string(200, u'W');
  // A long title stops 88 before the right edge, and the chevron has to fit within that limit as
  // well.
  EXPECT_EQ(notes_header_layout(header, 380).title_right, 380 - 88);
  EXPECT_LE(notes_header_chevron_x(header, 380) + 14, 380 - 88);
}

TEST(HeaderPaintTest, HitEqualsMeasuringEveryPrefix) {
  test::FakeClock fake;
  NotesHeaderState header(fake.animator);
  header.show_search(false);
  header.set_search_text(u"ab \U0001F600 cd\U0001D11E", false);
  const std::u16string& text = header.search_text();
  const gfx::Font font = ui_font(ui_fonts().fallback, 14);
  // The slow reference: measures the text up to every UTF-16 position and takes the nearest to x,
  // counting from the text's left edge at 45. The strict comparison lets the earlier position win
  // a tie.
  const auto brute = [&](double x) {
    int best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i <= text.size(); ++i) {
      const double w = text_width(font, wren::to_utf8(text.substr(0, i)));
      const double d = std::abs(45 + w - x);
      if (d < best_distance) best_distance = d, best = static_cast<int>(i);
    }
    return best;
  };
  EXPECT_EQ(notes_header_hit(header, 380, -50), 0);
  // Steps of less than one unit try points on both sides of the boundaries between characters,
  // including those around the two characters that take two UTF-16 units each.
  for (double x = 40; x < 140; x += 0.75)
    EXPECT_EQ(notes_header_hit(header, 380, x), brute(x)) << x;
  EXPECT_EQ(notes_header_hit(header, 380, 5000), brute(5000));
  header.set_search_text(u"plain text", false);
  EXPECT_EQ(notes_header_hit(header, 380, 5000), 10);
}

// The header's pixels in the box (x0, y0)–(x1, y1), DIPs at `scale`: how many differ from the
// first.
int differing(const gfx::Pixmap& pm, double scale, double x0, double y0, double x1, double y1) {
  // Pixels are stored as blue, green, red, alpha, and rows are row_bytes apart, which may be more
  // than the width times 4.
  auto at = [&](int x, int y) {
    const auto* p = pm.pixels + static_cast<std::size_t>(y) * pm.row_bytes +
                    static_cast<std::size_t>(x) * 4;
    return gfx::color_argb(p[3], p[2], p[1], p[0]);
  };
  const int left = static_cast<int>(x0 * scale), top = static_cast<int>(y0 * scale);
  // Comparing with the box's own corner makes an evenly filled box count 0 whatever its colour, so
  // one check serves both appearances. The box must lie inside the pixmap.
  const gfx::Color first = at(left, top);
  int n = 0;
  for (int y = top; y < static_cast<int>(y1 * scale); ++y)
    for (int x = left; x < static_cast<int>(x1 * scale); ++x) n += at(x, y) != first;
  return n;
}

// With the search field open nothing of the new-note and search buttons shows through it, in
// either appearance, whatever the width, scale, hover and text; with it closed both buttons show.
TEST(HeaderPaintTest, TheOpenSearchFieldHidesTheButtonsInBothAppearances) {
  // Every random choice below comes from this seed, which the trace prints along with the round,
  // so that a failing case can be identified.
  const unsigned seed = wren::testing::test_seed(7120);
  std::mt19937 draw(seed);
  const HeaderButton kinds[] = {HeaderButton::none, HeaderButton::new_note, HeaderButton::search};
  for (int round = 0; round < 40; ++round) {
    // Taken from the round's parity rather than drawn, so that 20 of the 40 rounds are dark in
    // every run.
    const bool dark = round % 2 == 1;
    const double w = std::uniform_int_distribution<int>(260, 560)(draw);
    const double scale = std::uniform_int_distribution<int>(1, 2)(draw);
    const bool typed = std::uniform_int_distribution<int>(0, 1)(draw) == 1;
    NotesHeaderInfo info;
    info.dark = dark;
    info.hovered = kinds[std::uniform_int_distribution<int>(0, 2)(draw)];
    info.pressed = kinds[std::uniform_int_distribution<int>(0, 2)(draw)];
    info.placeholder = u"Search";
    for (const bool open : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "WREN_TEST_SEED=" << seed << " round " << round << (dark ? " dark" : " light")
                   << " width " << w << " scale " << scale << (typed ? " typed" : "")
                   << (open ? " open" : " closed"));
      test::FakeClock fake;
      NotesHeaderState header{fake.animator};
      if (open) {
        header.show_search(true);
        if (typed) header.set_search_text(u"ab", false);
      }
      // Longer than the search animation, so the header is painted at rest. A field still fading
      // in would let the buttons show through.
      fake.advance(3);
      fake.tick();
      auto surface = gfx::Surface::make(static_cast<int>(w * scale), static_cast<int>(52 * scale));
      gfx::Canvas& c = surface->canvas();
      c.clear(0xFFFFFFFF);
      c.scale(static_cast<float>(scale), static_cast<float>(scale));
      paint_notes_header(c, header, 0, 0, w, info);
      const gfx::Pixmap pm = surface->pixmap();
      // Round 0 is light and round 1 dark, so these two rounds write one picture for each
      // appearance, open and closed.
      if (round < 2)
        std::ofstream(std::string(WREN_TAMBLE_SHEET_DIR) + "/header_search_" +
                          (dark ? "dark" : "light") + (open ? "_open" : "_closed") + ".png",
                      std::ios::binary)
            << gfx::encode_png(pm);
      const NotesHeaderLayout l = notes_header_layout(header, w);
      // Inside each button's circle, clear of the field's outline and of the clear button.
      const int new_note = differing(pm, scale, l.new_note_x - 10, 18, l.new_note_x + 10, 34);
      const int search = differing(pm, scale, l.search_x - 10, 18, l.search_x + 8, 34);
      if (!open) {
        EXPECT_GT(new_note, 0) << "no new-note button";
        EXPECT_GT(search, 0) << "no search button";
        // A closed header needs both buttons present. This also shows that the boxes lie where the
        // buttons are, without which the zero counts for the open field would mean little.
        continue;
      }
      EXPECT_EQ(new_note, 0) << "the new-note button shows in the search field";
      // Left out when text was typed: the layout puts clear_x only 2 away from search_x, so the
      // clear button's drawing may fall in this box.
      if (!typed) EXPECT_EQ(search, 0) << "the search button shows in the search field";
    }
  }
}

TEST(BadgeTest, Widths) {
  // 22 with the program's font; Inter's "5" is a little wider than 8.
  EXPECT_LT(drag_badge_rect(0, 0, 5).width(), 23);
  EXPECT_GT(drag_badge_rect(0, 0, 1234).width(), 22);
  // The badge lies 10 to the right of and 10 below the point given: 3 + 10 = 13 and 4 + 10 = 14.
  EXPECT_EQ(drag_badge_rect(3, 4, 5).left, 13);
  EXPECT_EQ(drag_badge_rect(3, 4, 5).top, 14);
  const auto [start, sweep] = spinner_arc(0.25);
  // The start goes once round with the phase: 0.25 × 360 = 90 degrees.
  EXPECT_DOUBLE_EQ(start, 90);
  // The sweep grows from 60 to 260 degrees along a half cosine. At 0.25 it is about 0.146 × 200 +
  // 60 = 89.3.
  EXPECT_NEAR(sweep, (0.5 - 0.5 * std::cos(M_PI * 0.25)) * 200 + 60, 1e-9);
  EXPECT_DOUBLE_EQ(spinner_arc(1).second, 260);
}

// ---- The sheet ----

gfx::Color pixel(const gfx::Pixmap& pm, double x, double y) {
  // Coordinates are in device pixels and are cut to whole numbers. There is no bounds check, so
  // callers must stay inside the surface.
  const auto* p =
      pm.pixels + static_cast<std::size_t>(y) * pm.row_bytes + static_cast<std::size_t>(x) * 4;
  return gfx::color_argb(p[3], p[2], p[1], p[0]);
}

// The scene for the geometry test: the sidebar on the left, the list from 217 to 597, and the
// strip up to 720 for the spinner and the badges. The fake clock comes first among the members
// because the lists and headers take its animator, and the metrics come before the sidebar that is
// given their address.
struct Sheet {
  static constexpr double kSidebar = 216, kList = 380, kRows = 600, W = 720, H = 720;
  static constexpr double kListX = kSidebar + 1;
  test::FakeClock fake;
  NoteListController list{fake.animator};
  SidebarPalette palette = sidebar_palette(false);
  SkiaSidebarMetrics metrics;
  Sidebar sidebar{fake.animator, &metrics};
  NotesHeaderState header{fake.animator};
  NotesHeaderState search{fake.animator};
  std::shared_ptr<const gfx::Image> thumb;

  Sheet() {
    std::vector<NoteItem> items;
    for (int i = 0; i < 6; ++i) {
      NoteItem item;
      item.id = "n" + std::to_string(i);
      // The items differ so that each row shows one feature: a colour bar in row 0, a title too
      // long for its row in row 2, a thumbnail in row 3 and a star in row 4.
      item.title = i == 2 ? std::string(80, 'T') : "Note number " + std::to_string(i);
      item.snippet =
          "A snippet that runs over two lines of the row, with words enough to wrap "
          "and to be ellipsized at the end of the second line";
      item.date_text = "12/13/26";
      if (i == 3) item.thumbnail_path = u"thumb.png";
      if (i == 4) item.starred = true;
      if (i == 0) item.color = 0xFFFF0000;
      items.push_back(item);
    }
    list.table().set_viewport_size(kList, kRows);
    list.set_items(items);
    list.table().select_row(1, nullptr, 0);
    std::vector<std::uint8_t> red(200 * 98 * 4);
    // Sets the red and alpha bytes of each pixel. Plain opaque red is easy to recognise after
    // scaling, where a pattern would be blended.
    for (std::size_t i = 0; i < red.size(); i += 4) red[i + 2] = red[i + 3] = 0xFF;
    // 200 × 98 is twice the thumbnail's 100 × 49 box in the row, so the image fills it without
    // cropping or bars.
    thumb = gfx::Image::adopt_bgra(std::move(red), 200, 98, gfx::AlphaType::premul);

    sidebar.set_palette(&palette);
    std::vector<SidebarItem> rows;
    for (int i = 0; i < 5; ++i) {
      SidebarItem it;
      it.key = "k" + std::to_string(i);
      it.title = i == 0 ? "All notes" : "Label " + std::to_string(i);
      it.counter = std::to_string(10 * i + 3);
      it.icon_name = i == 0 ? "note.text" : "number";
      it.icon_kind = i == 4 ? 2 : 0;
      it.color = {0.2, 0.6, 0.9, 1};
      rows.push_back(it);
    }
    sidebar.set_upper_rows(rows);
    SidebarItem starred;
    starred.key = "note:1";
    starred.title = "Starred note";
    starred.icon_name = "star.fill";
    sidebar.set_lower_rows({starred});
    sidebar.set_geometry(kSidebar, H);
    sidebar.update_rows("k1", {}, false);
    sidebar.highlight_row("k3");

    search.show_search(false);
    search.set_search_text(u"needle", false);
    // Lets the animations started by the setup finish, so the first drawing shows the resting
    // state.
    fake.advance(3);
    fake.tick();
  }

  // Draws at `scale` and returns the surface.
  std::unique_ptr<gfx::Surface> draw(double scale, bool narrow) {
    sidebar.set_mode(narrow ? 1 : 0);
    // The change of sidebar mode has to finish too before anything is painted.
    fake.advance(3);
    auto surface = gfx::Surface::make(static_cast<int>(W * scale), static_cast<int>(H * scale));
    gfx::Canvas& c = surface->canvas();
    c.clear(0xFFFFFFFF);
    // From here on the painters are given the same coordinates at every scale, and the canvas
    // turns them into device pixels.
    c.scale(static_cast<float>(scale), static_cast<float>(scale));
    paint_sidebar_row(c, sidebar, 0, 0, kSidebar, H, 0, palette);
    paint_notes_header(c, header, kListX, 0, kList,
                       NotesHeaderInfo{.hovered = HeaderButton::search});
    // The same red image answers every request for a thumbnail.
    paint_note_row(c, list, kListX, 52, kList, kRows, false,
                   [this](const NoteItem&) { return thumb; });
    NotesHeaderInfo focused;
    focused.focused = true;
    focused.caret_shown = true;
    // After the last of the six letters of "needle", where the geometry test looks for the caret.
    focused.caret = 6;
    paint_notes_header(c, search, kListX, 660, kList, focused);
    paint_spinner(c, 660, 100, 0.3, false);
    paint_drag_badge(c, 600, 200, 5, true);
    paint_drag_badge(c, 600, 260, 1234, true);
    // Each painter must restore what it saved. Otherwise its clip or transform would leak into the
    // next one.
    EXPECT_EQ(c.save_count(), 0);
    return surface;
  }
};

// The ring on the list's row with the keys (a selected row) stands at least 3:1 against the
// selection beneath it and the pane beside it, in light and dark colours: its inner edge against
// the one, its outer edge against the other.
TEST(SheetTest, TheFocusRingStandsOutOnTheSelectedRowInBothAppearances) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    test::FakeClock fake;
    NoteListController list{fake.animator};
    list.dark = dark;
    // Four rows leave empty pane below them within the height of 600, which is needed for the
    // pixel taken beside the list.
    std::vector<NoteItem> items(4);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].id = "n" + std::to_string(i);
    list.table().set_viewport_size(380, 600);
    list.set_items(items);
    list.table().select_row(1, nullptr, 0);
    fake.advance(3);
    fake.tick();
    // The ring belongs to the cursor's row, so this must hold before the pixels mean anything.
    ASSERT_EQ(list.table().cursor_row(), 1);
    auto surface = gfx::Surface::make(380, 600);
    gfx::Canvas& c = surface->canvas();
    c.clear(0xFFFFFFFF);
    paint_note_row(c, list, 0, 0, 380, 600, dark, nullptr, true);
    const gfx::Pixmap pm = surface->pixmap();
    // Row 1 starts one row height down, so this is the top edge of the selected row.
    const double top = list.table().row_height();
    // The ring has two tones: its outermost line is at the row's top and the inner one just below
    // it. Six down is clear of both, on the selection's fill.
    const gfx::Color outer = pixel(pm, 190, top);
    const gfx::Color inner = pixel(pm, 190, top + 1);
    const gfx::Color beneath = pixel(pm, 190, top + 6);
    // 20 below the last of the four rows, where the pane's own background shows.
    const gfx::Color pane = pixel(pm, 190, list.table().row_height() * 4 + 20);
    EXPECT_GE(contrast_ratio(inner, beneath), 3.0) << std::hex << inner << " on " << beneath;
    EXPECT_GE(contrast_ratio(outer, pane), 3.0) << std::hex << outer << " beside " << pane;
  }
}

TEST(SheetTest, GeometryAtScalesOneAndTwo) {
  // One sheet serves all four drawings, so switching the sidebar back from narrow to wide is
  // exercised as well.
  Sheet sheet;
  for (double s : {1.0, 2.0}) {
    for (bool narrow : {false, true}) {
      auto surface = sheet.draw(s, narrow);
      const gfx::Pixmap pm = surface->pixmap();
      const std::string name = std::string(WREN_TAMBLE_SHEET_DIR) + "/list_sheet_" +
                               std::to_string(static_cast<int>(s)) + (narrow ? "_narrow" : "") +
                               ".png";
      std::ofstream(name, std::ios::binary) << gfx::encode_png(pm);
      // Takes a position in the scene's units to the nearest device pixel. The 0.5 turns the cut
      // to whole numbers in pixel() into rounding.
      const auto at = [&](double x, double y) { return pixel(pm, x * s + 0.5, y * s + 0.5); };
      const double L = Sheet::kListX;
      // Header: 52 high in P0.
      EXPECT_EQ(at(L + 150, 2), 0xFFFAFAFA);
      EXPECT_EQ(at(L + 150, 50), 0xFFFAFAFA);
      // Row 0 (52..152): the colour bar 4 wide, the separator at R − 1.
      EXPECT_EQ(at(L + 1, 100), 0xFFFF0000);
      EXPECT_NE(at(L + 6, 100), 0xFFFF0000);
      // Compares the separator with the row's fill two units higher, so the check doesn't depend
      // on either colour.
      EXPECT_NE(at(L + 200, 52 + 99), at(L + 200, 52 + 97));
      // Row 3's thumbnail: (width − 120, 43)–(width − 20, R − 8).
      const double top3 = 52 + 300;
      // The box spans 260 to 360 across and 43 to 92 down the row. The point at 310, 68 is inside
      // it. The next three lie just outside on the left, on the right and above.
      EXPECT_EQ(at(L + 380 - 70, top3 + 68), 0xFFFF0000);
      EXPECT_NE(at(L + 380 - 124, top3 + 68), 0xFFFF0000);
      EXPECT_NE(at(L + 380 - 16, top3 + 68), 0xFFFF0000);
      EXPECT_NE(at(L + 380 - 70, top3 + 40), 0xFFFF0000);
      // The selected row's fill differs from the plain one.
      EXPECT_NE(at(L + 200, 152 + 95), at(L + 200, 252 + 95));
      // The starred row: the star's centre in the accent.
      EXPECT_EQ(at(L + 16, 452 + 25), to_argb(accent_yellow(false), 1));

      // Sidebar: the selected row's bubble from 8 to W − 8 (extended) or 44 × 44 centred.
      const SidebarRowLayer& row = *sheet.sidebar.row_for_key("k1");
      // The middle of the row's height, taken from the frame's target, which is where the row
      // rests after the animations.
      const double mid = row.frame.y.target[0] + row.frame.h.target[0] / 2;
      const gfx::Color bg = to_argb(sheet.palette[0], 1);
      if (!narrow) {
        EXPECT_NE(at(10, mid), bg);
        EXPECT_EQ(at(6, mid), bg);
        EXPECT_NE(at(Sheet::kSidebar - 10, mid), bg);
        EXPECT_EQ(at(Sheet::kSidebar - 6, mid), bg);
      } else {
        // (216 - 44) / 2 = 86, so the bubble covers 86 to 130. The points checked are 88 inside,
        // and 84 and 132 outside.
        const double left = std::floor((Sheet::kSidebar - 44) / 2);
        EXPECT_NE(at(left + 2, mid), bg);
        EXPECT_EQ(at(left - 2, mid), bg);
        EXPECT_EQ(at(left + 46, mid), bg);
      }

      // Spinner: ink within radius 14 ± 2 around (660, 100), none at the centre.
      int ink = 0;
      // The box reaches 20 from the centre on each side, more than the ring's outer radius of 16,
      // so stray ink around the ring is caught too.
      for (int py = static_cast<int>(80 * s); py < 120 * s; ++py)
        for (int px = static_cast<int>(640 * s); px < 680 * s; ++px) {
          if (pixel(pm, px, py) == 0xFFFFFFFF) continue;
          ++ink;
          // The distance from the spinner's centre to the middle of this pixel, back in the
          // scene's units.
          const double r = std::hypot((px + 0.5) / s - 660, (py + 0.5) / s - 100);
          // One device pixel of slack for smoothed edges: at scale 2 the ink must lie between 11.5
          // and 16.5.
          EXPECT_GE(r, 12 - 1.0 / s);
          EXPECT_LE(r, 16 + 1.0 / s);
        }
      // Without this a spinner that drew nothing would pass, since the radius checks run for inked
      // pixels alone.
      EXPECT_GT(ink, 0);

      // Badges: filled inside their boxes, white outside.
      const gfx::Rect b5 = drag_badge_rect(600, 200, 5);
      EXPECT_NE(at(b5.left + 11, b5.top + 3), 0xFFFFFFFF);
      // The badge's width follows its text, so the outside point is taken from the computed right
      // edge. The wider badge is checked in the same way.
      EXPECT_EQ(at(b5.right + 2, b5.top + 11), 0xFFFFFFFF);
      const gfx::Rect b4 = drag_badge_rect(600, 260, 1234);
      EXPECT_NE(at(b4.right - 11, b4.top + 2), 0xFFFFFFFF);
      EXPECT_EQ(at(b4.right + 2, b4.top + 11), 0xFFFFFFFF);

      // The caret at 45 + the text's width, in P1, in the search field.
      const double caret = std::round(45 + text_width(ui_font(ui_fonts().fallback, 14), "needle"));
      // The search header is painted at 660 and is 52 high, so 26 down is its middle, where the
      // caret is sure to be crossed.
      EXPECT_EQ(at(L + caret, 660 + 26), to_argb(notes_header_palette(false)[1], 1));
    }
  }
}

}  // namespace
