/*
 * Checks how LayoutEngine turns parsed blocks into items with a kind, marker, indent, height, gap
 * and top, and how it maps between text offsets, caret places and points. A test parses or builds
 * blocks, fills the table of block starts with rebuild_block_starts and hands both to update;
 * after a change to the blocks the table has to be rebuilt before the next update. Tests of
 * partial updates run two engines over the same blocks, one given an UpdateHint and one updated in
 * full, and compare them item by item. The expected pixels rest on the default theme and the
 * configured fonts.
 */
#include "editor/layout_engine.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/dialect/parse.hpp"
#include "font_environment.hpp"

namespace wren::editor {
namespace {

using core::dialect::Block;
using core::dialect::BlockStarts;
using core::dialect::Document;

// A laid-out document: blocks, their start table and an engine over them.
struct Laid {
  Document doc;
  BlockStarts starts;
  // Declared after the blocks and the start table it is given, so it is destroyed before them.
  LayoutEngine engine;

  explicit Laid(std::u16string_view markdown, double view_width = 800) {
    // Empty markdown is not parsed at all, which gives a document without a single block.
    if (!markdown.empty()) doc.blocks = core::dialect::parse(markdown);
    core::dialect::rebuild_block_starts(starts, doc, 0);
    // The width is set first, so the first update already lays out for the right column.
    engine.set_width(view_width);
    engine.update(doc.blocks, &starts);
  }
};

// Knows image sizes only, from a map that a test may change while the engine is using the source.
// A path not in the map has an unknown size, and every other question gets null, nothing or false.
class FakeSource : public AttachmentSource {
 public:
  std::map<std::u16string, Size> sizes;
  std::optional<Size> image_size(const std::u16string& path) override {
    auto it = sizes.find(path);
    return it == sizes.end() ? std::nullopt : std::optional<Size>(it->second);
  }
  std::shared_ptr<const gfx::Image> image(const std::u16string&, std::int32_t,
                                          std::int32_t) override {
    return nullptr;
  }
  std::optional<std::uint64_t> byte_size(const std::u16string&) override { return std::nullopt; }
  std::optional<double> web_height(const std::string&) override { return std::nullopt; }
  std::shared_ptr<const gfx::Image> web_snapshot(const std::string&) override { return nullptr; }
  bool web_block_live(const std::string&) override { return false; }
};

TEST(LayoutEngine, EmptyDocumentHasNoItems) {
  Laid l(u"");
  EXPECT_EQ(l.engine.count(), 0);
  EXPECT_EQ(l.engine.item_at_y(100), -1);
  EXPECT_EQ(l.engine.offset_at(100, 100), 0);
  // Offset 5 is past the end of an empty text; the caret still gets a place and the height of one
  // body line.
  const CaretRect c = l.engine.caret_rect(5);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.height, 23);
  EXPECT_EQ(c.item, 0);
  // The space of 20 above the items and 20 below them, with nothing in between.
  EXPECT_EQ(l.engine.content_height(), 40);
  EXPECT_TRUE(l.engine.range_rects(0, 5).empty());
}

TEST(LayoutEngine, WidthCentresAColumnOf620) {
  // A view of 800 leaves (800 - 620) / 2 = 90 on each side. At 500, 50 on each side leaves 400; at
  // 200 the same margins would leave only 100, and the column is 120 wide instead. A view of 100
  // is used whole, and a view of 0 still gives a width of 1.
  struct Case {
    double view, left, width;
  } cases[] = {{800, 90, 620}, {500, 50, 400}, {200, 40, 120}, {100, 0, 100}, {0, 0, 1}};
  for (const auto& c : cases) {
    LayoutEngine e;
    e.set_width(c.view);
    EXPECT_EQ(e.left(), c.left) << c.view;
    EXPECT_EQ(e.width(), c.width) << c.view;
  }
}

TEST(LayoutEngine, SetextHeadingResolvesToItsText) {
  Laid l(u"Title\n=====\n\nBody");
  ASSERT_GE(l.engine.count(), 3);
  EXPECT_EQ(l.engine.items()[0].style, 0u);
  EXPECT_EQ(l.engine.items()[1].kind, ItemKind::rule);
  // The underline of the heading becomes a rule without any text of its own, so offset 5, the end
  // of "Title", belongs to item 0.
  EXPECT_EQ(l.engine.items()[1].length, 0);
  EXPECT_EQ(l.engine.item_at_offset(5), 0);
  // A point inside the rule, far to the right, has to resolve to the end of the heading's text.
  const double below_text = l.engine.item_top(1) + 4;
  const std::int32_t off = l.engine.offset_at(2000, below_text);
  EXPECT_EQ(off, 5);
}

TEST(LayoutEngine, NumberedRunsCountByPosition) {
  // The numbers written in the text are ignored. The bullet ends the first run and the blank line
  // the second, so 7, 9, 3, 4, 5 are shown as 1, 2, 1, 2, 1.
  Laid l(u"7. a\n9. b\n- c\n3. d\n4. e\n\n5. f");
  std::vector<std::int32_t> numbers;
  for (const auto& item : l.engine.items())
    if (item.marker == Marker::number) numbers.push_back(item.number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 1, 2, 1}));
}

TEST(LayoutEngine, ListLinesAndTheirGaps) {
  Document doc;
  doc.blocks.push_back(Block::list_item(core::dialect::ListType::bullet,
                                        core::dialect::InlineText(u"one\ntwo"), false));
  doc.blocks.push_back(Block::list_item(core::dialect::ListType::bullet,
                                        core::dialect::InlineText(u"three"), false));
  doc.blocks.push_back(Block::paragraph(core::dialect::InlineText(u"after")));
  BlockStarts starts;
  core::dialect::rebuild_block_starts(starts, doc, 0);
  LayoutEngine e;
  e.set_width(800);
  e.update(doc.blocks, &starts);
  // The line break inside the first list item gives it two items, so three blocks make four.
  ASSERT_EQ(e.count(), 4);
  const auto& items = e.items();
  EXPECT_EQ(items[0].marker, Marker::bullet);
  EXPECT_EQ(items[0].first_indent, 33);
  // The second line of a list item repeats no marker and has an indent of its own for its first
  // line. Its start of 4 skips "one" and the line break.
  EXPECT_EQ(items[1].marker, Marker::none);
  EXPECT_EQ(items[1].first_indent, 5);
  EXPECT_EQ(items[1].indent, 33);
  EXPECT_EQ(items[1].start, 4u);
  // There is no gap inside a list item or between neighbouring list items; the 9 comes where the
  // list meets the paragraph, and nothing follows the last item.
  EXPECT_EQ(e.gap_of(0), 0);
  EXPECT_EQ(e.gap_of(1), 0);
  EXPECT_EQ(e.gap_of(2), 9);
  EXPECT_EQ(e.gap_of(3), 0);
}

// A text of megabytes in one block, blank or not, becomes pieces that cover it in order, each
// short enough to lay out at once; none is laid out until shown and none holds a copy of the
// text until then, the pieces stand without gaps between them, and offsets and the caret map
// through them as through any item.
TEST(LayoutEngine, AVeryLongLineIsLaidOutInPiecesWhenShown) {
  // Past the million units that a note of few items may hold to be laid out whole.
  constexpr std::size_t kUnits = 1'100'000;
  const std::u16string spaces(kUnits, u' ');
  std::u16string words, bold;
  while (words.size() < kUnits) words += u"word ";
  // Each "*word* " takes seven units of markdown but leaves five in the text, hence the step of 5.
  for (std::size_t units = 0; units < kUnits; units += 5) bold += u"*word* ";
  struct Case {
    const char* what;
    std::u16string markdown;
  } cases[] = {
      {"blanks alone", spaces},
      {"NUL characters", std::u16string(kUnits, u'\0')},
      {"words without a line break", u"# " + words},
      {"a quote", u"> " + words},
      {"a numbered item", u"1. " + words},
      {"a run every few units", bold},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Laid laid(c.markdown);
    const LayoutEngine& e = laid.engine;
    const auto& items = e.items();
    ASSERT_GT(e.count(), 30);
    // Where the next piece must start. Comparing it with each start finds both holes and overlaps.
    std::uint32_t next = 0;
    std::int64_t styled = 0;  // units under runs, over the pieces
    // This walk has to come before the text_layout calls below, since pieces are only bound to be
    // without text until they are laid out.
    for (std::int32_t i = 0; i < e.count(); ++i) {
      const LayoutItem& item = items[static_cast<std::size_t>(i)];
      for (const auto& run : item.runs) styled += run.end - run.start;
      EXPECT_LE(item.length, LayoutEngine::kItemPiece);
      if (!item.text.empty()) ADD_FAILURE() << "piece " << i << " holds a copy of its text";
      if (item.start != next) ADD_FAILURE() << "piece " << i << " starts at " << item.start;
      // Pieces after the first carry no marker, or a numbered item would show its number again at
      // every cut.
      if (i > 0 && (e.gap_of(i - 1) != 0 || item.marker != Marker::none))
        ADD_FAILURE() << "piece " << i << " does not go on from the one before";
      next = item.start + static_cast<std::uint32_t>(item.length);
    }
    const std::u16string whole = core::dialect::editable_text(laid.doc);
    // The last piece must end where the text ends, so nothing is lost at the tail.
    EXPECT_EQ(next, static_cast<std::uint32_t>(whole.size()));
    // Every run goes to the pieces it covers, cut at their ends.
    std::int64_t block_styled = 0;
    // Each case parses to one block, so the front block holds all runs. Summed lengths can be
    // compared because a cut keeps the total: a run of 4 units cut after 3 counts as 3 and 1.
    for (const auto& run : laid.doc.blocks.front().inline_text.runs) block_styled += run.end - run.start;
    EXPECT_EQ(styled, block_styled);
    EXPECT_FALSE(e.is_laid_out(e.count() / 2));
    // A piece laid out shows its stretch of the block's text.
    for (const std::int32_t i : {0, e.count() / 2, e.count() - 1}) {
      const LayoutItem& item = items[static_cast<std::size_t>(i)];
      const TextLayout* layout = laid.engine.text_layout(i);
      ASSERT_NE(layout, nullptr);
      // Compared inside EXPECT_TRUE, so a failure prints the piece number and not thousands of
      // characters.
      EXPECT_TRUE(layout->text() == whole.substr(item.start, static_cast<std::size_t>(item.length)))
          << "piece " << i;
    }
    // The caret in the middle of the text lands in the piece that holds it, on its line.
    const std::int32_t middle = static_cast<std::int32_t>(whole.size() / 2);
    const std::int32_t i = e.item_at_offset(middle);
    const LayoutItem& holder = items[static_cast<std::size_t>(i)];
    // A piece holds its offsets from its start up to, but not including, its end.
    EXPECT_LE(static_cast<std::int32_t>(e.item_offset(i)), middle);
    EXPECT_GT(static_cast<std::int32_t>(e.item_offset(i)) + holder.length, middle);
    EXPECT_GE(laid.engine.caret_rect(middle).y, e.item_top(i));
    // Only the numbered case begins with the digit 1, and its first piece keeps the number.
    EXPECT_EQ(items[0].marker, c.markdown[0] == u'1' ? Marker::number : Marker::none);
  }
}

TEST(LayoutEngine, AttachmentParagraphsAndCodeBlocks) {
  core::dialect::InlineText one(u" \t\uFFFC ");
  core::dialect::InlineRun att;
  att.kind = core::dialect::InlineKind::attachment;
  // The object character stands after a space and a tab, so its run is 2 to 3.
  att.start = 2;
  att.end = 3;
  att.attachment = core::dialect::AttachmentRef::image(u"pic", u"attachments/pic.png");
  one.runs.push_back(att);
  core::dialect::InlineText two = one;
  two.runs.push_back(att);
  core::dialect::InlineText visible = one;
  visible.text = u"x\uFFFC";
  std::vector<Block> blocks{Block::paragraph(one), Block::paragraph(two), Block::paragraph(visible),
                            Block::code(u"", u""), Block::code(u"a\nb", u"")};
  const auto items = LayoutEngine::build_items(blocks);
  // Five blocks give six items, as the last code block has two lines; the empty code block still
  // gets one.
  ASSERT_EQ(items.size(), 6u);
  // Blanks around a lone attachment do not keep it from being an image item. A second attachment,
  // or a visible letter beside it, makes the paragraph ordinary text.
  EXPECT_EQ(items[0].kind, ItemKind::image);
  EXPECT_EQ(items[0].key(), u"pic.png");
  EXPECT_EQ(items[0].path(), u"attachments/pic.png");
  EXPECT_EQ(items[1].kind, ItemKind::text);
  EXPECT_EQ(items[2].kind, ItemKind::text);
  // An empty code block gets neither the code decoration nor code styling.
  EXPECT_EQ(items[3].decoration, Decoration::none);
  EXPECT_FALSE(items[3].code);
  EXPECT_EQ(items[4].decoration, Decoration::code);
  // The second code line starts after "a" and the line break.
  EXPECT_EQ(items[5].start, 2u);
  EXPECT_EQ(items[5].indent, 41);
}

TEST(LayoutEngine, ImagesShrinkToTheColumnAndTo500) {
  Laid l(u"![a](attachments/a.png)\n\n![b](attachments/b.png)\n\n![c](attachments/c.png)");
  FakeSource source;
  source.sizes[u"attachments/a.png"] = {1200, 800};
  source.sizes[u"attachments/b.png"] = {300, 900};
  l.engine.set_attachments(&source);
  std::vector<std::int32_t> images;
  for (std::int32_t i = 0; i < l.engine.count(); ++i)
    if (l.engine.items()[static_cast<std::size_t>(i)].kind == ItemKind::image) images.push_back(i);
  ASSERT_EQ(images.size(), 3u);
  // The width limits the first image: 800 * 620 / 1200 = 413.33. The height limits the second: 300
  // * 500 / 900 = 166.67. Both keep their proportions.
  auto a = l.engine.image_display_size(images[0]);
  ASSERT_TRUE(a);
  EXPECT_NEAR(a->width, 620, 0.01);
  EXPECT_NEAR(a->height, 413.33, 0.01);
  auto b = l.engine.image_display_size(images[1]);
  ASSERT_TRUE(b);
  EXPECT_NEAR(b->width, 166.67, 0.01);
  EXPECT_NEAR(b->height, 500, 0.01);
  // An image of unknown size has no display size, but takes up a height of 120 until the source
  // can tell.
  EXPECT_FALSE(l.engine.image_display_size(images[2]));
  EXPECT_EQ(l.engine.height_of(images[2]), 120);
  source.sizes[u"attachments/c.png"] = {100, 50};
  // The engine learns of the new size by asking the source again here, and reports that a height
  // changed. An image of 100 by 50 fits, so it is not enlarged.
  EXPECT_TRUE(l.engine.refresh_media_heights());
  EXPECT_EQ(l.engine.height_of(images[2]), 50);
  // Left half before the image, right half after it.
  const double y = l.engine.item_top(images[2]) + 10;
  // An image takes up one unit of text, so the place after it is start + 1.
  const std::int32_t start = l.engine.item_offset(images[2]);
  EXPECT_EQ(l.engine.offset_at(l.engine.left() + 10, y), start);
  EXPECT_EQ(l.engine.offset_at(l.engine.left() + 600, y), start + 1);
}

TEST(LayoutEngine, AnItemsBottomBelongsToTheNextItem) {
  Laid l(u"one\n\ntwo\n\nthree");
  for (std::int32_t i = 0; i + 1 < l.engine.count(); ++i) {
    // An item reaches down to the top of the next one, so any gap between the two counts with the
    // upper item, while the shared edge itself already belongs to the lower.
    const double bottom = l.engine.item_top(i + 1);
    EXPECT_EQ(l.engine.item_at_y(bottom), i + 1);
    EXPECT_EQ(l.engine.item_at_y(bottom - 0.01), i);
  }
}

TEST(LayoutEngine, CaretAndHitTestAgreeOnText) {
  Laid l(u"# Head\n\nSome body text that is long enough to wrap in a narrow view", 300);
  const auto& starts = l.starts;
  // Block 0 is the heading, 1 the blank line and 2 the body, so this samples every seventh offset
  // of the wrapped body.
  for (std::int32_t off = starts[2]; off < starts[3] - 1; off += 7) {
    const CaretRect c = l.engine.caret_rect(off);
    // The point is taken at half the caret's height, well clear of the edges between lines.
    EXPECT_EQ(l.engine.offset_at(c.x, c.y + c.height / 2), off) << off;
  }
  // From inside the heading to inside the body, so each of the two gives at least one rectangle.
  const auto rects = l.engine.range_rects(starts[0] + 1, starts[2] + 3);
  ASSERT_GE(rects.size(), 2u);
  EXPECT_GE(rects.front().y, 20);
}

TEST(LayoutEngine, FenwickTreeMatchesPrefixSums) {
  // A fixed seed gives the same document on every run.
  std::mt19937 rng(7);
  std::u16string md;
  for (int i = 0; i < 2500; ++i) {
    // One to 300 letters, so that the paragraphs differ in length.
    md += std::u16string(static_cast<std::size_t>(rng() % 300 + 1), u'x');
    md += u"\n\n";
  }
  Laid l(md);
  ASSERT_GT(l.engine.count(), 2000);
  // Too many items to lay out whole: painting a range lays out only that range.
  EXPECT_FALSE(l.engine.is_laid_out(100));
  l.engine.ensure_laid_out(100, 140);
  EXPECT_TRUE(l.engine.is_laid_out(120));
  EXPECT_FALSE(l.engine.is_laid_out(141));
  for (int round = 0; round < 20; ++round) {
    // Starts anywhere, so near the end the range may run past the last item, and the call has to
    // put up with that.
    const auto first = static_cast<std::int32_t>(rng() % static_cast<unsigned>(l.engine.count()));
    l.engine.ensure_laid_out(first, first + 5);
  }
  // Adds up heights and gaps one by one from the top space of 20, and expects the tree to give the
  // same top for every item, also after the scattered layouts above.
  double sum = 20;
  for (std::int32_t i = 0; i < l.engine.count(); ++i) {
    ASSERT_NEAR(l.engine.item_top(i), sum, 1e-6) << i;
    EXPECT_EQ(l.engine.item_at_y(sum + 0.5), i);
    sum += l.engine.height_of(i) + l.engine.gap_of(i);
  }
  EXPECT_NEAR(l.engine.content_height(), sum + 20, 1e-6);
}

// A failed ASSERT leaves only this function, so a caller that goes on working has to look at
// HasFatalFailure itself. Heights must be equal exactly; tops are sums of many doubles, possibly
// added in another order, and get a small tolerance.
void expect_same_layout(LayoutEngine& a, LayoutEngine& b) {
  ASSERT_EQ(a.count(), b.count());
  for (std::int32_t i = 0; i < a.count(); ++i) {
    const auto& x = a.items()[static_cast<std::size_t>(i)];
    const auto& y = b.items()[static_cast<std::size_t>(i)];
    ASSERT_EQ(x.block, y.block) << i;
    ASSERT_EQ(x.text, y.text) << i;
    ASSERT_EQ(x.runs, y.runs) << i;
    ASSERT_EQ(x.number, y.number) << i;
    ASSERT_EQ(x.marker, y.marker) << i;
    ASSERT_EQ(x.start, y.start) << i;
    ASSERT_EQ(x.length, y.length) << i;
    ASSERT_EQ(a.height_of(i), b.height_of(i)) << i;
    ASSERT_EQ(a.gap_of(i), b.gap_of(i)) << i;
    ASSERT_NEAR(a.item_top(i), b.item_top(i), 1e-6) << i;
  }
  EXPECT_NEAR(a.content_height(), b.content_height(), 1e-6);
}

TEST(LayoutEngine, HintedUpdateEqualsAFullOne) {
  std::mt19937 rng(11);
  const std::u16string kinds[] = {u"para text here",
                                  u"1. numbered",
                                  u"- bullet",
                                  u"> quote",
                                  u"# heading",
                                  u"---",
                                  u"",
                                  u"[x] done",
                                  u"word word word word word word word word word word word"};
  auto random_block = [&] {
    return core::dialect::parse(kinds[rng() % std::size(kinds)] + std::u16string(u"\n"));
  };
  Document doc;
  for (int i = 0; i < 60; ++i)
    for (auto& b : random_block()) doc.blocks.push_back(b);
  BlockStarts starts;
  core::dialect::rebuild_block_starts(starts, doc, 0);
  LayoutEngine hinted, full;
  hinted.set_width(500);
  full.set_width(500);
  // The first update has no hint, since there is no earlier state for one to describe. The engine
  // then lives through all rounds, so a mistake in one would carry over into the next.
  hinted.update(doc.blocks, &starts);
  for (int round = 0; round < 200; ++round) {
    const auto n = static_cast<std::int32_t>(doc.blocks.size());
    // May equal n, which means a change at the very end; the min below then leaves nothing to
    // remove. With n = 60 and first = 59, a drawn 2 is cut to 1.
    const std::int32_t first =
        n ? static_cast<std::int32_t>(rng() % static_cast<unsigned>(n + 1)) : 0;
    const std::int32_t removed =
        std::min<std::int32_t>(n - first, static_cast<std::int32_t>(rng() % 3));
    std::vector<Block> put;
    const int inserted = static_cast<int>(rng() % 3);
    for (int k = 0; k < inserted; ++k)
      for (auto& b : random_block()) put.push_back(b);
    doc.blocks.erase(doc.blocks.begin() + first, doc.blocks.begin() + first + removed);
    doc.blocks.insert(doc.blocks.begin() + first, put.begin(), put.end());
    // Both engines read the table, so it has to match the changed blocks before either is updated.
    core::dialect::rebuild_block_starts(starts, doc, 0);
    // The hint counts the blocks actually put in, not the texts drawn, as one text need not parse
    // to exactly one block.
    hinted.update(doc.blocks, &starts,
                  UpdateHint{first, removed, static_cast<std::int32_t>(put.size())});
    full.update(doc.blocks, &starts);
    expect_same_layout(hinted, full);
    if (::testing::Test::HasFatalFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
}

// A change whose range spans untouched paragraphs (a replace-all): the paragraphs it changed
// are laid out anew, the equal ones between keep theirs, and the result is a full update's.
TEST(LayoutEngine, AScatteredChangeEqualsAFullUpdate) {
  Document doc{core::dialect::parse(u"first kestrel\n\nmiddle\n\n- item\n\nlast kestrel\n")};
  BlockStarts starts;
  core::dialect::rebuild_block_starts(starts, doc, 0);
  LayoutEngine hinted, full;
  hinted.set_width(500);
  full.set_width(500);
  hinted.update(doc.blocks, &starts);
  const auto n = static_cast<std::int32_t>(doc.blocks.size());
  const double one_line = hinted.content_height();

  const std::u16string wide(40, u'w');
  doc = Document{core::dialect::parse(u"first " + wide + u" " + wide + u" " + wide +
                                      u"\n\nmiddle\n\n- item\n\nlast falcon\n")};
  // The hint below says that n blocks replace n, so both texts have to parse to the same number.
  ASSERT_EQ(static_cast<std::int32_t>(doc.blocks.size()), n);
  core::dialect::rebuild_block_starts(starts, doc, 0);
  // The range covers the whole document, although the blocks in the middle are the same as before.
  hinted.update(doc.blocks, &starts, UpdateHint{0, n, n});
  full.update(doc.blocks, &starts);
  expect_same_layout(hinted, full);
  EXPECT_GT(hinted.content_height(), one_line);  // the first paragraph wraps now
}

TEST(LayoutEngine, ThemeChangesRelayOutOnlyForTextStyles) {
  Laid l(u"some text\n\nmore");
  ASSERT_NE(l.engine.text_layout(0), nullptr);
  // Kept to compare addresses: the same pointer later means that the layout was not built again.
  const TextLayout* before = l.engine.text_layout(0);
  Theme colours = l.engine.theme();
  colours.accent = 0xFF00FF00;
  colours.paragraph_spacing = 20;
  l.engine.set_theme(colours);
  // A new accent and spacing leave the text layout alone, yet the gap already follows the new
  // spacing.
  EXPECT_EQ(l.engine.text_layout(0), before);
  EXPECT_EQ(l.engine.gap_of(0), 20);
  Theme styled = colours;
  // A plain paragraph takes its font from this element, so the new size has to reach item 0 and
  // its height.
  styled.elements[3].size = 30;
  l.engine.set_theme(styled);
  EXPECT_EQ(l.engine.item_font(l.engine.items()[0]).size, 30);
  EXPECT_EQ(l.engine.item_font(l.engine.items()[0]).line_height, 41);  // round(30 × 23 / 17)
  EXPECT_EQ(l.engine.height_of(0), 41);
}

TEST(LayoutEngine, FontsFollowStyleAndElements) {
  LayoutEngine e;
  Theme t;
  t.elements[3] = {u"Inter", 300, 250, 0};
  t.elements[5].weight = 900;
  e.set_theme(t);
  const ItemFont h1 = e.font_for(0, 0);
  EXPECT_EQ(h1, (ItemFont{u"", 800, 800, 30, 41, 30}));
  // The list's element sets only a weight, so the family comes from the body element, and so does
  // the size: 250, limited to 144. The bold weight is raised from 800 to 900, so that bold is not
  // lighter than the text.
  const ItemFont list = e.font_for(kBodyStyle, 5);
  EXPECT_EQ(list.family, u"Inter");
  EXPECT_EQ(list.weight, 900);
  EXPECT_EQ(list.bold_weight, 900);
  EXPECT_EQ(list.size, 144);
  // A style number is not an element index: style 3 without an element takes neither the family
  // nor the size set for element 3.
  const ItemFont h4 = e.font_for(3, -1);
  EXPECT_EQ(h4, (ItemFont{u"", 300, 800, 17, 23, 17}));
}

}  // namespace
}  // namespace wren::editor
