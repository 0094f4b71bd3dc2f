/*
 * Checks paragraph layout and the font context beneath it, mostly through caret positions. Glyph
 * widths depend on the fonts in use, so many tests compare two layouts, or two offsets in one,
 * rather than expect fixed widths; line heights and indents are expected exactly. The font context
 * tests all work on the one fontconfig configuration of the process. The last test lays the same
 * text out whole and in pieces, and requires both to answer alike before and after an edit and a
 * change of width.
 */
#include "editor/text_layout.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <pango/pangofc-fontmap.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "core/dialect/inline_parse.hpp"
#include "font_environment.hpp"
#include "gfx/font.hpp"
#include "layout_items.hpp"
#include "support/temp_folder.hpp"

namespace wren::editor {
namespace {

using core::dialect::InlineKind;
using core::dialect::InlineRun;

using wren::testing::item_of;

// The range is half-open in UTF-16 units: 4 to 8 in "see docs" covers "docs". Fields not set here
// keep their defaults.
InlineRun run(InlineKind kind, std::int32_t start, std::int32_t end) {
  InlineRun r;
  r.kind = kind;
  r.start = start;
  r.end = end;
  return r;
}

// Passes no font context, unlike the FontContext tests that hand over their own. The default width
// keeps the short test texts on one line.
std::unique_ptr<TextLayout> make(const LayoutItem& item, double width = 600,
                                 const Theme& theme = Theme{}) {
  return TextLayout::create(item, width, ItemFont{}, theme);
}

TEST(FontContext, WithoutNunitoFilesTheDefaultFamilyIsSegoeUi) {
  wren::testing::TempFolder empty;
  const auto fc = FontContext::create(empty.path().string());
  EXPECT_EQ(fc->default_family(), u"Segoe UI");
  EXPECT_TRUE(fc->regular_font_path().empty());
  EXPECT_TRUE(fc->italic_font_path().empty());
  ASSERT_NE(fc->context(), nullptr);
  // Text still lays out, through the substituted sans family.
  const auto tl = TextLayout::create(item_of(u"hello"), 600, ItemFont{}, Theme{}, fc.get());
  EXPECT_GT(tl->caret_x(5), 20);
}

// One configuration for the process: the canvas's fonts and the toolkit's read the same.
TEST(FontContext, SharesTheProcessFontConfiguration) {
  wren::testing::TempFolder empty;
  const auto first = FontContext::create(empty.path().string());
  const auto second = FontContext::create(empty.path().string());
  FcConfig* current = FcConfigGetCurrent();
  // Comparing the pointers shows that both font maps use the very same configuration, not equal
  // copies of it.
  EXPECT_EQ(pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(first->font_map())), current);
  EXPECT_EQ(pango_fc_font_map_get_config(PANGO_FC_FONT_MAP(second->font_map())), current);
}

TEST(FontContext, FilesThatAreNotNunitoLeaveTheDefaultFamily) {
  wren::testing::TempFolder folder;
  // The file has the expected name but holds another family. The name is enough to fill
  // regular_font_path(), while the default family changes only when the font inside is the right
  // one.
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             folder / "NunitoSans.ttf");
  const auto fc = FontContext::create(folder.path().string());
  EXPECT_EQ(fc->regular_font_path(), (folder / "NunitoSans.ttf").string());
  EXPECT_TRUE(fc->italic_font_path().empty());
  EXPECT_EQ(fc->default_family(), u"Segoe UI");
}

// The text layout's fonts and the canvas's add the same files to the one font configuration:
// each face is listed there once, whichever adds its file first, so no file is read twice.
TEST(FontContext, TheCanvasFontsListEveryFaceOnce) {
  const std::filesystem::path folder(WREN_NUNITO_FONTS_DIR);
  ASSERT_TRUE(std::filesystem::exists(folder / "NunitoSans.ttf"))
      << "scripts/deps.sh fetches Nunito Sans";
  const auto fc = FontContext::create(folder.string());
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".ttf") continue;
    files.insert(entry.path().string());
    // The context created above has already seen this folder, so this adds each file a second
    // time; the count below must still be one per face.
    EXPECT_TRUE(gfx::FontManager::shared().add_font_file(entry.path().string()));
  }
  // A variable file lists its default face twice over, once as variable: index and kind name
  // one face.
  std::map<std::tuple<std::string, int, bool>, int> listed;
  // The application set holds the fonts added by the program, apart from the system's own. It
  // belongs to the configuration and must not be destroyed here.
  FcFontSet* set = FcConfigGetFonts(FcConfigGetCurrent(), FcSetApplication);
  ASSERT_NE(set, nullptr);
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    FcBool variable = FcFalse;
    // The results are not checked: when a pattern lacks the property, the initial 0 and FcFalse
    // stand.
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    FcPatternGetBool(set->fonts[i], FC_VARIABLE, 0, &variable);
    const std::string path = reinterpret_cast<const char*>(file);
    // Fonts that other tests added to the same configuration are passed over, since only paths
    // from this folder are in files.
    if (files.count(path)) ++listed[{path, index, variable != FcFalse}];
  }
  // Without this, the loop below would pass with nothing listed at all.
  EXPECT_FALSE(listed.empty());
  for (const auto& [face, times] : listed)
    EXPECT_EQ(times, 1) << std::get<0>(face) << " face " << std::get<1>(face);
}

TEST(FontContext, NunitoFilesMakeNunitoSansTheDefaultWithAWeightAxis) {
  if (!std::filesystem::exists(std::filesystem::path(WREN_NUNITO_FONTS_DIR) / "NunitoSans.ttf"))
    GTEST_SKIP() << "scripts/deps.sh has not fetched Nunito Sans";
  const auto fc = FontContext::create(WREN_NUNITO_FONTS_DIR);
  EXPECT_EQ(fc->default_family(), u"Nunito Sans");
  EXPECT_FALSE(fc->regular_font_path().empty());
  EXPECT_FALSE(fc->italic_font_path().empty());
  // Offset 15 is the end of the text, so the caret there gives its full width; 2000 is wide enough
  // to keep it on one line.
  auto width_at = [&](int weight) {
    ItemFont font;
    font.weight = weight;
    const auto tl = TextLayout::create(item_of(u"Wrenfolio notes"), 2000, font, Theme{}, fc.get());
    return tl->caret_x(15);
  };
  const double light = width_at(200), book = width_at(450), black = width_at(900);
  // The margin of one asks for a real change in width between the weights, not a rounding
  // difference.
  EXPECT_LT(light + 1, book);
  EXPECT_LT(book + 1, black);
}

TEST(FontContext, ResolvesOnlyTheExactSystemName) {
  // Only the empty name and the exact "System" are mapped. The comparison minds case, so "system"
  // passes through as a family name of its own.
  EXPECT_EQ(resolve_family(u""), default_family());
  EXPECT_EQ(resolve_family(u"System"), u"Segoe UI");
  EXPECT_EQ(resolve_family(u"system"), u"system");
  EXPECT_EQ(resolve_family(u"Inter"), u"Inter");
}

TEST(TextLayout, EmptyTextIsOneLineAtTheFirstLineIndent) {
  LayoutItem item = item_of(u"");
  item.first_indent = 33;
  item.indent = 41;
  const auto tl = make(item);
  EXPECT_EQ(tl->line_count(), 1);
  EXPECT_EQ(tl->height(), 23);
  EXPECT_EQ(tl->line_end(0), 0);
  // Positions count from the item's indent, so the first line starts at 33 − 41 = −8.
  EXPECT_DOUBLE_EQ(tl->caret_x(0), -8);
}

TEST(TextLayout, LineSpacingAboveOneWidensThePitch) {
  struct Case {
    double factor, line_height;
  } cases[] = {{1.5, 35}, {1, 23}, {0.5, 23}, {2, 46}};
  // The pitch is rounded to a whole number, as 23 × 1.5 = 34.5 gives 35, and a factor below one
  // counts as one, so 0.5 still gives 23.
  for (const auto& c : cases) {
    Theme theme;
    theme.line_spacing = c.factor;
    EXPECT_EQ(make(item_of(u"x"), 600, theme)->line_height(), c.line_height) << c.factor;
  }
}

TEST(TextLayout, LinkAtTheEndLeavesRoomForItsIcon) {
  const std::u16string text = u"see docs";
  const auto plain = make(item_of(text));
  const auto linked = make(item_of(text, {run(InlineKind::link, 4, 8)}));
  ASSERT_EQ(linked->link_ends(), std::vector<std::int32_t>{8});
  // s = round(0.8 × 17) = 14; the room is s + 5 after the last glyph.
  EXPECT_NEAR(linked->caret_x(8), plain->caret_x(8) + 19, 0.5);
  // The caret before the last letter stays put, so the extra room lies wholly after the link's
  // text.
  EXPECT_NEAR(linked->caret_x(7), plain->caret_x(7), 0.5);
  const Rect icon = linked->link_icon_rect(8);
  EXPECT_NEAR(icon.x, plain->caret_x(8) + 3, 0.5);
  EXPECT_DOUBLE_EQ(icon.y, (23 - 14) / 2.0);
  EXPECT_EQ(icon.width, 14);
  EXPECT_EQ(icon.height, 14);
  // No link ends at offset 0, and such an offset gets an empty rectangle.
  EXPECT_EQ(linked->link_icon_rect(0), Rect{});
  // The hit test beyond the text lands after the link, never inside the joiner.
  EXPECT_EQ(linked->offset_at(1000, 5), 8);
  EXPECT_EQ(linked->next_boundary(7), 8);
}

TEST(TextLayout, LinkAtAWrappedLineEndKeepsItsIconOnThatLine) {
  std::u16string text = u"aaaa bbbb cccc dddd eeee ffff gggg hhhh";
  const auto tl =
      make(item_of(text, {run(InlineKind::link, 0, 4), run(InlineKind::link, 10, 14)}), 80);
  ASSERT_GT(tl->line_count(), 1);
  EXPECT_EQ(tl->link_ends(), (std::vector<std::int32_t>{4, 14}));
  const Rect icon = tl->link_icon_rect(14);
  // The line is looked up from offset 13, the link's last letter, because 14 is already the space
  // after it. The 4.5 centres an icon of 14 in a line of 23.
  EXPECT_DOUBLE_EQ(icon.y, tl->line_of(13) * 23 + 4.5);
  EXPECT_LE(icon.x + icon.width, 80 + 2);
}

TEST(TextLayout, CodeLinesTakeNoInlineStyling) {
  LayoutItem item =
      item_of(u"see docs", {run(InlineKind::link, 4, 8), run(InlineKind::code, 0, 3)});
  item.code = true;
  // With code set, the link and code runs have no effect: no link end or code range is recorded,
  // and the text is as wide as without any runs.
  const auto tl = make(item);
  EXPECT_TRUE(tl->link_ends().empty());
  EXPECT_TRUE(tl->code_ranges().empty());
  EXPECT_NEAR(tl->caret_x(8), make(item_of(u"see docs"))->caret_x(8), 0.01);
}

TEST(TextLayout, NulAndLoneSurrogatesAreLaidOutAsReplacementCharacters) {
  // The length is given because a constructor taking only the pointer would stop at the NUL.
  const std::u16string nul(u"ab\0cd", 5);
  const auto tl = make(item_of(nul));
  EXPECT_GT(tl->caret_x(5), tl->caret_x(3));
  EXPECT_GT(tl->caret_x(3), tl->caret_x(2));
  // The literal is split because a \x escape takes every hex digit after it, and the "b" would
  // become part of the number.
  const std::u16string lone =
      u"a\xD800"
      u"b\xDC00";
  const auto l = make(item_of(lone));
  // A lone surrogate is one stop of one unit, unlike a pair, so offsets in the layout still match
  // those in the text.
  EXPECT_EQ(l->next_boundary(0), 1);
  EXPECT_EQ(l->next_boundary(1), 2);
  EXPECT_EQ(l->next_boundary(3), 4);
  EXPECT_GT(l->caret_x(4), l->caret_x(3));
}

TEST(TextLayout, ClustersStepOverPairsAndCombiningMarks) {
  struct Case {
    std::u16string text;
    std::int32_t from, next, previous_of_next;
  } cases[] = {
      {u"\U0001F600x", 0, 2, 0},
      {u"e\u0301x", 0, 2, 0},
      {u"ab", 2, 2, 1},
  };
  // The third case starts at the end of "ab", where next_boundary stays at 2. In the other two, a
  // surrogate pair and a letter with its combining mark are each crossed in one step of two units.
  for (const auto& c : cases) {
    const auto tl = make(item_of(c.text));
    EXPECT_EQ(tl->next_boundary(c.from), c.next);
    EXPECT_EQ(tl->previous_boundary(c.next), c.previous_of_next);
  }
  const auto tl = make(item_of(u"ab"));
  EXPECT_EQ(tl->previous_boundary(0), 0);
  EXPECT_EQ(tl->next_boundary(2), 2);
}

TEST(TextLayout, TabsStopEvery28) {
  EXPECT_NEAR(make(item_of(u"\tx"))->caret_x(1), 28, 0.5);
  // A tab goes to the next stop rather than adding 28: after the "a" it still ends at 28.
  EXPECT_NEAR(make(item_of(u"a\tx"))->caret_x(2), 28, 0.5);
  EXPECT_NEAR(make(item_of(u"\t\tx"))->caret_x(2), 56, 0.5);
}

TEST(TextLayout, InlineObjectTakesSixteen) {
  InlineRun att = run(InlineKind::attachment, 1, 2);
  // The placeholder U+FFFC is one unit of text, and the distance between the carets on its two
  // sides is the object's width.
  const auto tl = make(item_of(u"a\uFFFCb", {att}));
  EXPECT_NEAR(tl->caret_x(2) - tl->caret_x(1), 16, 0.01);
}

TEST(TextLayout, HitTestsClampToLinesAndStopBeforeTrailingSpaces) {
  const std::u16string text = u"one two three four five six seven eight nine ten";
  const auto tl = make(item_of(text), 100);
  ASSERT_GT(tl->line_count(), 2);
  const int last = tl->line_count() - 1;
  // Right of a wrapped line: its end before the trailing space.
  EXPECT_EQ(tl->offset_at(1000, 5), tl->line_end(0));
  EXPECT_EQ(text[static_cast<std::size_t>(tl->line_end(0))], u' ');
  EXPECT_EQ(tl->offset_at(1000, 10000), static_cast<std::int32_t>(text.size()));
  EXPECT_EQ(tl->offset_at(-5, -100), 0);
  EXPECT_EQ(tl->line_of(tl->line_start(last)), last);
  EXPECT_EQ(tl->height(), 23.0 * tl->line_count());
  // Lines tile the text without gaps.
  for (int i = 0; i < last; ++i) EXPECT_LE(tl->line_end(i), tl->line_start(i + 1));
}

TEST(TextLayout, RangeRectsStopAtLineEndsAndShiftOnlyTheFirstLine) {
  LayoutItem item = item_of(u"one two three four five six seven eight");
  item.first_indent = 5;
  item.indent = 33;
  const auto tl = make(item, 90);
  ASSERT_GT(tl->line_count(), 1);
  const auto rects = tl->range_rects(0, static_cast<std::int32_t>(item.text.size()));
  ASSERT_EQ(static_cast<int>(rects.size()), tl->line_count());
  // The first line starts at its own indent less the common one, 5 − 33 = −28; later lines start
  // at 0.
  EXPECT_DOUBLE_EQ(rects[0].x, -28);
  EXPECT_DOUBLE_EQ(rects[1].x, 0);
  EXPECT_DOUBLE_EQ(rects[1].y, 23);
  for (const auto& r : rects) EXPECT_LE(r.x + r.width, 90.5);
  // An empty range and a reversed one both give no rectangles.
  EXPECT_TRUE(tl->range_rects(3, 3).empty());
  EXPECT_TRUE(tl->range_rects(4, 2).empty());
}

TEST(TextLayout, ElementSizesAreClampedTo6Through144) {
  const auto item = item_of(u"a #tag b", {run(InlineKind::tag, 2, 6)});
  // Sets the size of the element style that tag runs use and measures just the "#tag" part, from
  // offset 2 to 6.
  auto width_with = [&](double size) {
    Theme theme;
    theme.elements[11].size = size;
    const auto tl = make(item, 2000, theme);
    return tl->caret_x(6) - tl->caret_x(2);
  };
  EXPECT_NEAR(width_with(200), width_with(144), 0.01);
  EXPECT_NEAR(width_with(3), width_with(6), 0.01);
  // Shows that the large size really reaches the glyphs: 144 / 17 is about 8.5, so five times the
  // width leaves ample room.
  EXPECT_GT(width_with(144), width_with(17) * 5);
}

TEST(TextLayout, BoldWidensItsSegmentOnly) {
  const auto plain = make(item_of(u"abc def"));
  const auto bold =
      make(item_of(u"abc def", {run(InlineKind::bold, 0, 3), run(InlineKind::italic, 2, 5)}));
  EXPECT_GT(bold->caret_x(2), plain->caret_x(2));
  // Compares the width of "ef" alone, after both runs have ended; taking differences cancels the
  // shift caused by the wider bold letters before it.
  EXPECT_NEAR(bold->caret_x(7) - bold->caret_x(5), plain->caret_x(7) - plain->caret_x(5), 0.01);
}

TEST(TextLayout, RunsOutsideTheTextAreClampedAndUnknownKindsIgnored) {
  InlineRun odd = run(static_cast<InlineKind>(42), 0, 2);
  // The bold run is cut to the three letters of the text, and the link run, whose end lies before
  // its start, leaves no link end.
  const auto tl =
      make(item_of(u"abc", {run(InlineKind::bold, -5, 99), run(InlineKind::link, 3, 1), odd}));
  EXPECT_TRUE(tl->link_ends().empty());
  EXPECT_GT(tl->caret_x(3), 0);
}

TEST(TextLayout, InkRolesSplitRuns) {
  const auto tl =
      make(item_of(u"a #tag `c` link", {run(InlineKind::tag, 2, 6), run(InlineKind::code, 7, 10),
                                        run(InlineKind::link, 11, 15)}));
  std::vector<Ink> roles;
  PangoLayoutIter* it = pango_layout_get_iter(tl->pango());
  // The iterator already stands on the first run, hence the do loop. Pango gives a null run at the
  // end of each line, which has to be skipped.
  do {
    if (PangoLayoutRun* r = pango_layout_iter_get_run_readonly(it))
      roles.push_back(ink_of(r->item));
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  EXPECT_NE(std::find(roles.begin(), roles.end(), Ink::tag), roles.end());
  EXPECT_NE(std::find(roles.begin(), roles.end(), Ink::code), roles.end());
  EXPECT_NE(std::find(roles.begin(), roles.end(), Ink::link), roles.end());
  EXPECT_NE(std::find(roles.begin(), roles.end(), Ink::body), roles.end());
  EXPECT_EQ(tl->code_ranges(), (std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 10}}));
}

// Long runs of one delimiter (emphasis ones around a letter), as the parser hands them over: each
// lays out (a wrapped run once took the square of its length) into full lines that tile the text,
// with a stop at every character.
TEST(TextLayout, LongDelimiterRunsWrapIntoFullLines) {
  struct Case {
    char16_t c;
    std::size_t size;
  } cases[] = {{u'[', 100'000}, {u'(', 100'000}, {u'*', 40'000}, {u'_', 40'000},
               {u'`', 40'000},  {u'~', 40'000},  {u'<', 40'000}, {u'!', 40'000}};
  constexpr double kWidth = 600;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.c)));
    std::u16string text(c.size, c.c);
    // A letter in the middle gives the emphasis delimiters something to enclose.
    if (c.c == u'*' || c.c == u'_') text[c.size / 2] = u'a';
    const auto parsed = core::dialect::parse_inline(text, true);
    const auto tl = make(item_of(parsed.text, parsed.runs), kWidth);
    // Taken from the parsed text, which can be shorter than the input once delimiters have turned
    // into runs.
    const auto n = static_cast<std::int32_t>(parsed.text.size());
    const int last = tl->line_count() - 1;
    // Guards against a layout with hardly any wrapping: 100,000 characters must give more than 250
    // lines after the first.
    ASSERT_GT(last, static_cast<int>(n / 400));
    for (int i = 0; i < last; ++i) {
      EXPECT_EQ(tl->line_end(i), tl->line_start(i + 1));
      // The caret before a line's last character has to be within 40 of the right edge, so no line
      // breaks early.
      const double right = tl->caret_x(tl->line_end(i) - 1);
      EXPECT_LE(right, kWidth);
      EXPECT_GT(right, kWidth - 40);
    }
    EXPECT_EQ(tl->line_end(last), n);
    std::int32_t steps = 0;
    // Ends only because next_boundary() moves forward from every offset before the end; n steps
    // mean that no two characters are joined into one stop.
    for (std::int32_t p = 0; p < n; p = tl->next_boundary(p)) ++steps;
    EXPECT_EQ(steps, n);
  }
}


// Words of one to twelve letters, emphasis, code, a link, CJK and tabs, from a fixed seed: text
// that repeats nowhere, so that no two pieces are alike.
std::u16string varied_markdown(std::size_t size, std::uint32_t seed) {
  std::u16string text;
  const std::u16string extras[] = {u"**bold words**", u"*slanted*", u"`code`", u"[a link](x.md)",
                                   u"\u6f22\u5b57\u304b\u306a", u"\t", u"~~gone~~"};
  while (text.size() < size) {
    // Unsigned arithmetic wraps round at 2^32, so a given seed yields the same text on every run
    // and platform.
    seed = seed * 1664525u + 1013904223u;
    if ((seed >> 24) % 9 == 0) {
      text += extras[(seed >> 8) % std::size(extras)];
    } else {
      // The length is 1 plus 0 to 11. Taking i modulo 20 keeps the shift below 32, and each letter
      // reads other bits of the same seed.
      for (std::uint32_t i = 0, len = 1 + (seed >> 12) % 12; i < len; ++i)
        text.push_back(static_cast<char16_t>(u'a' + (seed >> (i % 20)) % 26));
    }
    text.push_back(u' ');
  }
  return text;
}

// Sets, for its lifetime, the process-wide length from which a paragraph is laid out in pieces: 1
// splits the long text, 1 << 30 keeps it whole. The destructor sets 0 rather than the earlier
// value and drops the stored pieces, so once an inner Pieced ends, the outer one's setting no
// longer holds.
struct Pieced {
  explicit Pieced(std::int32_t from) { TextLayout::set_pieced_from_for_testing(from); }
  ~Pieced() {
    TextLayout::set_pieced_from_for_testing(0);
    TextLayout::forget_pieces();
  }
};

// Returns void because the ASSERT macros leave the function with a plain return. Line bounds are
// compared on every line, while carets and hit tests are sampled to keep long texts quick. The hit
// tests aim at the middle of a line's height, away from the edge between two lines.
void expect_same_layout(const TextLayout& whole, const TextLayout& pieced, std::int32_t n) {
  ASSERT_EQ(whole.line_count(), pieced.line_count());
  for (int i = 0; i < whole.line_count(); ++i) {
    ASSERT_EQ(whole.line_start(i), pieced.line_start(i)) << "line " << i;
    ASSERT_EQ(whole.line_end(i), pieced.line_end(i)) << "line " << i;
  }
  for (std::int32_t p = 0; p <= n; p += 7) {
    ASSERT_EQ(whole.next_boundary(p), pieced.next_boundary(p)) << p;
    ASSERT_DOUBLE_EQ(whole.caret_x(p), pieced.caret_x(p)) << p;
  }
  for (int i = 0; i < whole.line_count(); i += 3)
    for (double x : {0.0, 100.5, 333.0, 599.0}) {
      const double y = (i + 0.5) * whole.line_height();
      ASSERT_EQ(whole.offset_at(x, y), pieced.offset_at(x, y)) << i << " " << x;
    }
  EXPECT_EQ(whole.range_rects(n / 3, 2 * n / 3), pieced.range_rects(n / 3, 2 * n / 3));
  for (std::int32_t end : whole.link_ends())
    ASSERT_EQ(whole.link_icon_rect(end), pieced.link_icon_rect(end)) << end;
}

TEST(TextLayout, ALongParagraphIsLaidOutInPiecesAsOneAndAnEditRedoesOnlyItsPiece) {
  const std::u16string markdown = varied_markdown(40'000, 7);
  const auto parsed = core::dialect::parse_inline(markdown, true);
  const LayoutItem item = item_of(parsed.text, parsed.runs);
  const auto n = static_cast<std::int32_t>(parsed.text.size());
  std::unique_ptr<TextLayout> whole;
  {
    // Has to end before the next Pieced is made, since its destructor would otherwise undo that
    // one's setting.
    Pieced never(1 << 30);
    whole = make(item);
  }
  Pieced always(1);
  const auto pieced = make(item);
  ASSERT_GT(pieced->piece_count(), 6);
  ASSERT_EQ(whole->piece_count(), 1);
  expect_same_layout(*whole, *pieced, n);

  // A letter typed in the middle, then taken out again.
  std::u16string typed = markdown;
  // Puts the letter right after the first space in the second half, so it joins the start of the
  // following word.
  typed.insert(typed.begin() + static_cast<std::ptrdiff_t>(typed.find(u' ', typed.size() / 2)) + 1,
               u'q');
  const auto reparsed = core::dialect::parse_inline(typed, true);
  const auto made = [] { return TextLayout::pango_layouts_made_for_testing(); };
  std::int64_t before = made();
  const auto again = make(item);
  // The counter only matters as a difference. Laying out the same item again makes no new Pango
  // layout, so every piece is reused.
  EXPECT_EQ(made() - before, 0);
  expect_same_layout(*whole, *again, n);
  before = made();
  const auto edited = make(item_of(reparsed.text, reparsed.runs));
  // The limit stays at three however many pieces the paragraph has, which is what keeps typing in
  // a long one cheap.
  EXPECT_LE(made() - before, 3) << "of " << edited->piece_count();
  {
    Pieced never(1 << 30);
    // The typed letter makes the text one unit longer, hence n + 1.
    expect_same_layout(*make(item_of(reparsed.text, reparsed.runs)), *edited, n + 1);
  }
  // A narrower view lays every piece out afresh, still as one layout would.
  pieced->set_width(350);
  whole->set_width(350);
  expect_same_layout(*whole, *pieced, n);
}

}  // namespace
}  // namespace wren::editor
