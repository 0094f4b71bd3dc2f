/*
 * Checks how the editor treats blocks that are objects rather than text, such as images, nested
 * notes, charts and tables. The fixture points the editor's callbacks at its own vectors, so a
 * test presses with pointer_down and then reads what was reported and what became of the
 * selection, the undo stack and the Markdown. Positions come from the current layout and scroll
 * offset, so they must be read again after a scroll or a new layout. Later tests swap, delete and
 * insert whole blocks, and follow pictures whose size arrives after the first layout.
 */
#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "editor_fixture.hpp"
#include "test_attachments.hpp"

namespace wren::editor {
namespace {

using core::dialect::Block;
using core::dialect::EmbedKind;
using core::edit::Selection;
using testing::Calls;
using testing::EditorFixture;

// A new fixture is built for each test, so the vectors start empty. Within a test they add up, and
// the size checks count all presses so far.
struct Objects : EditorFixture {
  wren::testing::TestAttachments source;
  std::vector<std::int32_t> opened_notes;
  std::vector<std::string> web_blocks;
  std::vector<std::pair<double, double>> web_points;
  std::vector<core::dialect::AttachmentRef> opened;

  Objects() {
    editor.set_view_size(800, 300);
    editor.on_open_note = [this](std::int32_t b) { opened_notes.push_back(b); };
    editor.on_web_block = [this](const std::string& k, double x, double y) {
      web_blocks.push_back(k);
      web_points.emplace_back(x, y);
    };
    editor.on_open_attachment = [this](const core::dialect::AttachmentRef& r) {
      opened.push_back(r);
    };
  }
  // Loads blocks as a note (through their Markdown).
  void load_blocks(const std::vector<Block>& blocks) { load(core::dialect::to_markdown(blocks)); }
  std::int32_t item_of_kind(ItemKind kind) const {
    const auto& items = editor.layout().items();
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].kind == kind) return static_cast<std::int32_t>(i);
    return -1;
  }
  // Item tops are measured from the top of the document, while pointer calls take view
  // coordinates, so the scroll offset is subtracted. A top at 500 in a view scrolled to 240 gives
  // 260.
  double view_top(std::int32_t i) const { return editor.layout().item_top(i) - editor.scroll_y(); }
  double x0() const { return editor.layout().left() + 5; }
};

TEST_F(Objects, ObjectAtIgnoresTheGapAndTheScrollLane) {
  // The images make the note taller than the 300 high view. Without that the scroller would be
  // hidden and the check at x = 795 would have no lane to hit.
  load(u"![photo](attachments/photo.png)\n\nafter\n\n" + std::u16string(40, u'x') +
       u"\n\n![b](attachments/b.png)\n\n![c](attachments/c.png)\n\n![d](attachments/d.png)");
  const std::int32_t i = item_of_kind(ItemKind::image);
  ASSERT_EQ(i, 0);
  const double top = view_top(i), h = editor.layout().height_of(i);
  ASSERT_GT(editor.layout().gap_of(i), 0);
  EXPECT_EQ(editor.object_at(x0() + 100, top + 10), i);
  EXPECT_EQ(editor.object_at(x0() + 100, top + h + editor.layout().gap_of(i) / 2), -1);
  EXPECT_EQ(editor.object_at(x0() - 2, top + 10), -1);
  ASSERT_FALSE(editor.scroller().hidden());
  EXPECT_EQ(editor.object_at(795, top + 10), -1);
  EXPECT_EQ(editor.attachment_at(i)->path, u"attachments/photo.png");
  EXPECT_FALSE(editor.attachment_at(1));  // text
  EXPECT_FALSE(editor.attachment_at(99));

  // A double click opens it, selecting its block.
  editor.pointer_down(x0() + 100, top + 10, 2, {});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].name, u"photo");
  // An object takes one character in the text, so selecting the block at 0 spans 0 to 1.
  EXPECT_EQ(editor.selection(), (Selection{0, 1}));
}

TEST_F(Objects, NestedNoteIconHitBox) {
  load_blocks({Block::embed(EmbedKind::note, u"child", u"", {})});
  const double top = view_top(0);
  const struct {
    double dx, dy;
    // Offsets are from x0() and the item's top. The cases pin the edges: across, -2 and 34 hit
    // while 35 misses; down, 2 and 8 hit while 0.5 and 18 miss. The hit box thus reaches to the
    // left of x0(), unlike an image's.
    std::int32_t hit;
  } cases[] = {{5, 2, 0}, {5, 0.5, -1}, {5, 18, -1}, {-2, 8, 0}, {34, 8, 0}, {35, 8, -1}};
  for (const auto& c : cases)
    EXPECT_EQ(editor.object_at(x0() + c.dx, top + c.dy), c.hit) << c.dx << "," << c.dy;
  EXPECT_EQ(editor.cursor_at(x0() + 5, top + 8), CursorKind::hand);
  editor.pointer_down(x0() + 5, top + 8, 1, {});
  EXPECT_EQ(opened_notes, (std::vector<std::int32_t>{0}));
}

// A click on the page's area goes to the page and leaves the selection alone; one on the rim
// beside the page selects the block.
TEST_F(Objects, WebBlockClickReportsItsKeyAndPointAndOnlyTheRimSelectsIt) {
  // The text "before" takes 0 to 6 and its separator ends at 7, so the chart is the one character
  // from 7 to 8.
  load_blocks({Block::paragraph(core::dialect::InlineText(u"before")),
               Block::embed(EmbedKind::chart, u"c1", u"a,b\nx,1,2", {}),
               Block::embed(EmbedKind::code, u"k1", u"code", {})});
  const std::int32_t chart = 1, code = 2;
  ASSERT_EQ(editor.layout().items()[chart].kind, ItemKind::web);
  editor.select(3, 3);
  editor.pointer_down(x0() + 50, view_top(chart) + 5, 1, {});
  EXPECT_EQ(web_blocks, (std::vector<std::string>{"c1"}));
  // The point is relative to the page, which starts 1 to the right of x0(): a press 50 across
  // arrives as 49, and 5 down stays 5.
  EXPECT_EQ(web_points.back(), (std::pair<double, double>{49, 5}));
  EXPECT_EQ(editor.selection(), (Selection{3, 3}));
  // x0() itself is left of the page, so this press lands on the rim. The key is still reported,
  // with -1, -1 in place of a point.
  editor.pointer_down(x0(), view_top(chart) + 5, 1, {});
  EXPECT_EQ(web_blocks.size(), 2u);
  EXPECT_EQ(web_points.back(), (std::pair<double, double>{-1, -1}));
  EXPECT_EQ(editor.selection(), (Selection{7, 8}));  // the block without its separator
  // A code embed has no page: the press places the caret.
  editor.pointer_down(x0() + 50, view_top(code) + 5, 1, {});
  EXPECT_EQ(web_blocks.size(), 2u);
}

TEST_F(Objects, WebBlockFramesOfAHalfVisibleTable) {
  std::u16string md;
  // Each pass adds a text block and a blank one, so the table that follows is block 24.
  for (int i = 0; i < 12; ++i) md += u"line\n\n";
  md += u"| a | b |\n| --- | --- |\n| 1 | 2 |\n\nend";
  load(md);
  const std::int32_t table = item_of_kind(ItemKind::web);
  ASSERT_GE(table, 0);
  // Puts the table's top at 260 in the 300 high view, as the scroll offset is the top less 260.
  editor.scroll_to(editor.layout().item_top(table) + 40 - 300);  // its top 40 inside, rest below
  auto frames = editor.web_block_frames(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].block, 24);  // blank lines are blocks too
  EXPECT_EQ(frames[0].page_kind, 0);
  // The frame is inset by 1 at the left and 1 at the right, which is why the width is 2 less than
  // the layout's.
  EXPECT_EQ(frames[0].x, x0() + 1);
  EXPECT_EQ(frames[0].width, editor.layout().width() - 2);
  EXPECT_GT(frames[0].y + frames[0].height, 300);
  EXPECT_LT(frames[0].y, 300);
  const Rect frame = editor.block_frame(table);
  EXPECT_EQ(frame.y, frames[0].y);
  EXPECT_EQ(editor.block_frame(-1), Rect{});
  EXPECT_EQ(editor.block_frame(999), Rect{});

  std::int32_t block = -1;
  const Block* found = editor.find_web_block(frames[0].key, &block);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(block, 24);
  EXPECT_EQ(editor.find_web_block("no such key", &block), nullptr);
}

TEST_F(Objects, IdenticalTablesFindTheFirst) {
  load(u"| a | b |\n| --- | --- |\n| 1 | 2 |\n\nbetween\n\n| a | b |\n| --- | --- |\n| 1 | 2 |");
  const auto& items = editor.layout().items();
  std::vector<std::int32_t> webs;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].kind == ItemKind::web) webs.push_back(static_cast<std::int32_t>(i));
  ASSERT_EQ(webs.size(), 2u);
  ASSERT_EQ(items[webs[0]].key(), items[webs[1]].key());
  std::int32_t block = -1;
  // The key comes from the second table, yet equal content gives equal keys, so the lookup stops
  // at the first, block 0. A caller holding a key can't tell the two apart by it.
  EXPECT_NE(editor.find_web_block(to_utf8(items[webs[0]].key()), &block), nullptr);
  EXPECT_EQ(block, 0);
}

TEST_F(Objects, ReplaceBlockIsAnEditWithoutUndo) {
  load_blocks({Block::embed(EmbedKind::math, u"m1", u"x^2", {}),
               Block::paragraph(core::dialect::InlineText(u"after"))});
  EXPECT_FALSE(editor.replace_block(0, editor.blocks()[0]));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(editor.replace_block(5, editor.blocks()[0]));

  // The math block takes 0 to 1 and its separator ends at 2, so 4 is inside "after". The new block
  // is one character long too, which is why the caret can stay at 4 and no change 0 is sent.
  editor.set_selection(4, 4, true);
  calls.clear();
  const std::uint64_t version = editor.version();
  EXPECT_TRUE(editor.replace_block(0, Block::embed(EmbedKind::math, u"m1", u"y^3 + 1", {})));
  EXPECT_EQ(calls, (Calls{"change 1", "edit", "redraw"}));
  EXPECT_GT(editor.version(), version);
  EXPECT_EQ(editor.blocks()[0].source_start, -1);
  EXPECT_NE(editor.markdown().find(u"y^3 + 1"), std::u16string::npos);
  EXPECT_TRUE(editor.undo_stack().undo.empty());
  EXPECT_EQ(editor.selection(), (Selection{4, 4}));

  editor.set_read_only(true);
  EXPECT_FALSE(editor.replace_block(0, Block::embed(EmbedKind::math, u"m1", u"z", {})));
}

TEST_F(Objects, DeleteBlockLeavesAnEmptyBlockAsOneStep) {
  load(u"| a | b |\n| --- | --- |\n| 1 | 2 |");
  EXPECT_FALSE(editor.delete_block(1, u"Delete Table"));
  EXPECT_TRUE(editor.delete_block(0, u"Delete Table"));
  // Deleting the single block leaves an empty one in its place, so the block list doesn't become
  // empty and the caret has offset 0 to stand at.
  EXPECT_EQ(editor.blocks().size(), 1u);
  EXPECT_EQ(editor.text_length(), 0);
  EXPECT_EQ(editor.selection(), (Selection{0, 0}));
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Delete Table");
  editor.undo();
  EXPECT_EQ(editor.markdown(), u"| a | b |\n| --- | --- |\n| 1 | 2 |");
  editor.set_read_only(true);
  EXPECT_FALSE(editor.delete_block(0, u"Delete Table"));
}

TEST_F(Objects, InsertAttachmentsAtTheSelection) {
  load(u"text");
  editor.set_selection(4, 4, true);
  const auto ref = core::dialect::AttachmentRef::image(u"pic", u"attachments/pic.png");
  EXPECT_FALSE(editor.insert_attachments({}, u"Insert Image"));
  EXPECT_TRUE(editor.insert_attachments({ref}, u"Insert Image"));
  EXPECT_NE(editor.markdown().find(u"![pic](attachments/pic.png)"), std::u16string::npos);
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Insert Image");
  editor.set_read_only(true);
  EXPECT_FALSE(editor.insert_attachments({ref}, u"Insert Image"));
}

TEST_F(Objects, SelectBlockLeavesTheSeparatorOut) {
  load(u"one\n\ntwo");
  // The blocks are "one" at 0 to 3, the empty line at 4 and "two" at 5 to 8. Index 3 is past the
  // last, so that call leaves the selection alone.
  editor.select_block(1);
  EXPECT_EQ(editor.selection(), (Selection{4, 4}));  // the empty line between
  editor.select_block(2);
  EXPECT_EQ(editor.selection(), (Selection{5, 8}));
  editor.select_block(3);
  EXPECT_EQ(editor.selection(), (Selection{5, 8}));
}

TEST_F(Objects, LargerImageSizesGrowTheDocument) {
  load(u"![a](attachments/a.png)");
  editor.attachments_changed(&source);
  const double before = editor.layout().content_height();
  calls.clear();
  source.sizes[u"attachments/a.png"] = {400, 300};
  editor.attachments_changed(&source);
  EXPECT_GT(editor.layout().content_height(), before);
  EXPECT_EQ(editor.scroll_y(), 0);
  EXPECT_EQ(calls, (Calls{"change 2", "redraw"}));
  calls.clear();
  editor.refresh_layout();  // nothing changed: only a redraw
  EXPECT_EQ(calls, (Calls{"redraw"}));
}

// Pictures pasted above the caret take their height once read: a caret in sight (just after
// the paste) stays in sight; one the person scrolled away from stays away.
TEST_F(Objects, PicturesTakingTheirHeightKeepACaretInSightInSight) {
  for (const bool in_sight : {true, false}) {
    SCOPED_TRACE(in_sight ? "caret in sight" : "caret scrolled away");
    std::u16string lines;
    for (int i = 0; i < 20; ++i) lines += u"a line after the pictures\n";
    load(u"![a](attachments/a.png)\n\n![b](attachments/b.png)\n\n" + lines + u"last");
    // Both cases share one source. Without clearing it the second pass would begin with the
    // pictures at full height, and nothing would grow.
    source.sizes.clear();
    editor.attachments_changed(&source);
    editor.select(editor.text_length(), editor.text_length());
    // Scrolling to the top puts the caret below the view. The assertion makes sure of it, as the
    // case would prove nothing with the caret still in sight.
    if (!in_sight) {
      editor.scroll_to(0);
      ASSERT_GT(editor.caret_rect(editor.text_length()).y, editor.view_height());
    }
    const double scrolled = editor.scroll_y();
    source.sizes[u"attachments/a.png"] = {400, 300};
    source.sizes[u"attachments/b.png"] = {400, 300};
    editor.attachments_changed(&source);
    const Rect caret = editor.caret_rect(editor.text_length());
    if (in_sight) {
      EXPECT_GE(caret.y, 0);
      EXPECT_LE(caret.y + caret.height, editor.view_height());
    } else {
      EXPECT_EQ(editor.scroll_y(), scrolled);
    }
  }
}

// A table page's edits during one visit are one undo step that puts back the table as the visit
// found it; a new visit, or anything else done to the note in between, starts another step.
TEST_F(Objects, ATablePagesVisitIsOneUndoStep) {
  const std::u16string intro = u"Intro\n\n";
  const auto table = [](const char16_t* cell) {
    return u"| Item | Qty |\n| --- | --- |\n| " + std::u16string(cell) + u" | 1 |\n";
  };
  const auto block_of = [&](const char16_t* cell) { return core::dialect::parse(table(cell))[0]; };
  const auto note = [&](const char16_t* cell) { return intro + table(cell) + u"\nEnd"; };
  // Each event between the visit's edits: a new visit, typing in the note, or nothing.
  enum class Between { nothing, new_visit, typing };
  const struct {
    const char* what;
    Between between;
    std::size_t steps;  // undo steps the two edits make
  } cases[] = {
      {"two edits of one visit", Between::nothing, 1},
      {"an edit in each of two visits", Between::new_visit, 2},
      {"typing in the note between", Between::typing, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load(note(u"salt"));
    std::int32_t b = 0;
    while (editor.blocks()[static_cast<std::size_t>(b)].kind != core::dialect::BlockKind::table)
      ++b;
    editor.end_block_step();
    ASSERT_TRUE(editor.replace_block_in_step(b, block_of(u"pepper"), u"Table"));
    if (c.between == Between::new_visit) editor.end_block_step();
    // Typing "My " at 0 lengthens the first block without adding one, so b still points at the
    // table.
    if (c.between == Between::typing) editor.replace_range(0, 0, u"My ", u"Typing");
    const std::u16string typed = c.between == Between::typing ? u"My " : u"";
    ASSERT_TRUE(editor.replace_block_in_step(b, block_of(u"basil"), u"Table"));
    EXPECT_EQ(editor.markdown(), typed + note(u"basil"));
    // The undo stack is empty after a load, so the size counts this case's steps alone. The 3 for
    // typing are table, typing, table.
    EXPECT_EQ(editor.undo_stack().undo.size(), c.steps);
    EXPECT_EQ(editor.undo_stack().undo.back().name, u"Table");
    editor.undo();
    // With one step, undo skips "pepper" and goes back to "salt". With two or three it takes back
    // the last edit alone and leaves "pepper".
    EXPECT_EQ(editor.markdown(), typed + note(c.steps == 1 ? u"salt" : u"pepper"));
    editor.redo();
    EXPECT_EQ(editor.markdown(), typed + note(u"basil"));
    while (!editor.undo_stack().undo.empty()) editor.undo();
    EXPECT_EQ(editor.markdown(), note(u"salt"));
  }
}

}  // namespace
}  // namespace wren::editor
