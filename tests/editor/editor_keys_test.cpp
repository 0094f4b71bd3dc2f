/*
 * Drives the editor through key presses and checks the resulting selection, text, undo entries and
 * callbacks. Positions are offsets into one text that joins all blocks, with one separator unit
 * between neighbours, and a blank line in the Markdown is an empty block of its own. Most expected
 * numbers below follow from that counting. The word steps and word ranges are also asked for
 * directly, without a key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixture.hpp"

namespace wren::editor {
namespace {

using core::edit::Selection;

struct Keys : testing::EditorFixture {
  Keys() { editor.set_view_size(800, 600); }

  void at(std::int32_t anchor, std::int32_t caret) { editor.set_selection(anchor, caret, true); }
  // Drops the answer of key_down, which says whether the key was consumed; tests that care about
  // it call key_down themselves.
  Selection press(Key key, Modifiers mods = {}) {
    editor.key_down(key, mods);
    return editor.selection();
  }
};

constexpr Modifiers kShift{true, false, false};
constexpr Modifiers kControl{false, true, false};
constexpr Modifiers kControlShift{true, true, false};

// Class 0 is blanks, 1 is word characters and 2 is punctuation. Class 1 also takes units one might
// expect elsewhere, such as the carriage return and 0x2000. Both halves of a surrogate pair are in
// it, so a pair has no class boundary inside.
TEST(CharClass, FollowsTheTableInOrder) {
  struct Case {
    char16_t unit;
    int cls;
  } cases[] = {
      {u'\t', 0},  {u'\n', 0},  {u' ', 0},   {0xA0, 0},                // blanks
      {u'a', 1},   {u'Z', 1},   {u'7', 1},   {u'_', 1},  {0x3042, 1},  // letters, digits, _
      {0xD83D, 1}, {0xDE00, 1}, {0x0301, 1}, {u'\r', 1}, {0x2000, 1},  // surrogates, marks,
      {0x0001, 1},                                                     // controls, spaces
      {u',', 2},   {u'.', 2},   {u'$', 2},   {u'+', 2},  {u'<', 2},   {u'=', 2},
      {u'>', 2},   {u'^', 2},   {u'`', 2},   {u'|', 2},  {u'~', 2},   {0x2014, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(char_class(c.unit), c.cls) << std::hex << int(c.unit);
}

TEST_F(Keys, WordSteps) {
  // "hello world" covers 0 to 11, the empty block sits at 12 and the third block starts at 13.
  // There x is at 15, the comma at 16 and y at 18, and the text ends at 19.
  load(u"hello world\n\n  x, y");
  struct Case {
    std::int32_t from;
    bool forward;
    std::int32_t to;
  } cases[] = {
      {8, false, 6},    // from inside the second word to its start
      {0, true, 6},     // over the first word and the blank
      {6, false, 0},    // from a word start back over the blank to the previous word
      {11, true, 12},   // block end: to the next block's start
      {12, false, 11},  // block start: to the previous block's end
      {15, false, 13},  // after blanks at a block start: stops at the block start
      {16, true, 18},   // a punctuation run, then the blank after it
      {19, true, 19},   // the text end
      {0, false, 0},
  };
  for (const Case& c : cases) {
    const std::int32_t got =
        c.forward ? editor.next_word_offset(c.from) : editor.previous_word_offset(c.from);
    EXPECT_EQ(got, c.to) << c.from << (c.forward ? " forward" : " back");
  }
  at(8, 8);
  EXPECT_EQ(press(Key::left, kControl), (Selection{6, 6}));
  at(0, 0);
  EXPECT_EQ(press(Key::right, kControlShift), (Selection{0, 6}));
}

TEST_F(Keys, WordRanges) {
  // The commas are at 1 and 2, the blanks at 4 and 5, c at 6. The first block ends at 7, so the
  // empty one is at 8.
  load(u"a,,b  c\n\n");
  EXPECT_EQ(editor.word_range_at(1), (OffsetRange{1, 3}));  // double click on a comma
  EXPECT_EQ(editor.word_range_at(0), (OffsetRange{0, 1}));
  EXPECT_EQ(editor.word_range_at(5), (OffsetRange{4, 6}));  // the run of blanks
  EXPECT_EQ(editor.word_range_at(7), (OffsetRange{6, 7}));  // block end: its last unit
  EXPECT_EQ(editor.word_range_at(8), (OffsetRange{8, 8}));  // an empty block
}

// Without shift, left goes to the lower end of a selection and right to the upper end, whichever
// of them holds the caret. With shift the anchor stays and the caret moves one step.
TEST_F(Keys, HorizontalMovesCollapseASelectionWithoutMoving) {
  load(u"abcdef");
  at(4, 2);
  EXPECT_EQ(press(Key::left), (Selection{2, 2}));
  at(2, 4);
  EXPECT_EQ(press(Key::left), (Selection{2, 2}));
  at(4, 2);
  EXPECT_EQ(press(Key::right), (Selection{4, 4}));
  at(2, 4);
  EXPECT_EQ(press(Key::left, kShift), (Selection{2, 3})) << "shift moves the caret only";
  at(0, 0);
  EXPECT_EQ(press(Key::left), (Selection{0, 0}));
  at(6, 6);
  EXPECT_EQ(press(Key::right), (Selection{6, 6}));
}

TEST_F(Keys, CharacterStepsCrossClustersAndBlocks) {
  const std::u16string face = u"\U0001F600";
  // The emoji takes units 1 and 2, the e and its combining mark 3 and 4. The block ends at 5 and
  // the empty block is at 6, so the steps from 1 are 3, 5 and 6.
  load(u"a" + face + u"e\u0301\n\nb");
  at(1, 1);
  EXPECT_EQ(press(Key::right), (Selection{3, 3})) << "over the surrogate pair";
  EXPECT_EQ(press(Key::right), (Selection{5, 5})) << "over the combining mark";
  EXPECT_EQ(press(Key::right), (Selection{6, 6})) << "over the separator";
  EXPECT_EQ(press(Key::left), (Selection{5, 5}));
  EXPECT_EQ(press(Key::left), (Selection{3, 3}));
  EXPECT_EQ(press(Key::left), (Selection{1, 1}));
}

TEST_F(Keys, DocumentAndLineEnds) {
  load(u"first line\n\nsecond");
  at(3, 3);
  EXPECT_EQ(press(Key::end), (Selection{10, 10}));
  EXPECT_EQ(press(Key::home), (Selection{0, 0}));
  EXPECT_EQ(press(Key::end, kControl), (Selection{18, 18}));
  // Shift keeps the anchor at 18, where the previous key left it, and only the caret goes to 0.
  EXPECT_EQ(press(Key::home, kControlShift), (Selection{18, 0}));
  at(3, 3);
  EXPECT_EQ(press(Key::up), (Selection{0, 0})) << "up on the first line";
  at(15, 15);
  EXPECT_EQ(press(Key::down), (Selection{18, 18})) << "down on the last line";
  at(15, 15);
  EXPECT_EQ(press(Key::up, kControl), (Selection{0, 0}));
  EXPECT_EQ(press(Key::down, kControl), (Selection{18, 18}));
  EXPECT_EQ(editor.line_range_at(14), (OffsetRange{12, 18}));
}

TEST_F(Keys, RepeatedDownKeepsTheFirstX) {
  // The blocks start at 0, 13, 14, 17 and 18. Four presses of down pass the empty block at 13, the
  // short line at 14 to 16 and the empty block at 17, and end at 18 + 8 = 26.
  load(u"abcdefghijkl\n\nab\n\nabcdefghijkl");
  const std::int32_t last_start = editor.block_starts()[4];
  at(8, 8);
  const double x = editor.caret_rect(8).x;
  std::vector<std::int32_t> path;
  for (int i = 0; i < 4; ++i) path.push_back(press(Key::down).caret);
  EXPECT_EQ(path.back(), last_start + 8) << "back at the same x in the last line";
  EXPECT_LT(path[1], 17) << "the short line caps the x on the way";
  EXPECT_EQ(editor.desired_x(), x);
  // A negative desired_x means that none is remembered, so the next vertical move starts from the
  // caret's own x.
  press(Key::left);
  EXPECT_LT(editor.desired_x(), 0) << "a horizontal move forgets the x";
}

TEST_F(Keys, WrappedLinesMoveByVisualLine) {
  // At 300 px the 200 characters wrap into several visual lines of a single block, so down must
  // land inside the same block. All of them still fit the height of 600, which is why one page
  // step reaches the end.
  editor.set_view_size(300, 600);
  std::u16string words;
  for (int i = 0; i < 40; ++i) words += u"word ";
  load(words);
  at(0, 0);
  const Selection second = press(Key::down);
  EXPECT_GT(second.caret, 0);
  EXPECT_LT(second.caret, editor.text_length());
  EXPECT_EQ(editor.line_edge_offset(second.caret, false), editor.line_range_at(second.caret).first);
  EXPECT_EQ(press(Key::up), (Selection{0, 0}));
  at(2, 2);
  EXPECT_EQ(press(Key::page_down).caret, editor.text_length()) << "one page is the whole note";
  EXPECT_EQ(press(Key::page_up).caret, 0);
}

TEST_F(Keys, BackspaceAtTheStartUnwrapsAsOneTypingStep) {
  load(u"> quoted\n\nafter");
  at(0, 0);
  // Cleared after the caret was placed, so the list below holds only what backspace reports. Its
  // order is part of the check: both changes come before the edit, and the redraw is last.
  calls.clear();
  EXPECT_TRUE(editor.key_down(Key::backspace, {}));
  EXPECT_EQ(editor.blocks().front().kind, core::dialect::BlockKind::paragraph);
  EXPECT_EQ(editor.markdown(), u"quoted\n\nafter");
  ASSERT_EQ(editor.undo_stack().undo.size(), 1u);
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Typing");
  EXPECT_EQ(calls, (testing::Calls{"change 1", "change 0", "edit", "redraw"}));
  editor.undo();
  EXPECT_EQ(editor.markdown(), u"> quoted\n\nafter");

  load(u"plain");
  at(0, 0);
  // A plain first paragraph has nothing to unwrap and no block before it: the key is consumed but
  // leaves no undo entry.
  EXPECT_TRUE(editor.key_down(Key::backspace, {}));
  EXPECT_EQ(editor.markdown(), u"plain");
  EXPECT_TRUE(editor.undo_stack().undo.empty());
}

TEST_F(Keys, DeletingKeys) {
  load(u"hello world");
  at(11, 11);
  // The word step from 11 leads back to 6, so the blank before "world" stays for the next
  // backspace.
  press(Key::backspace, kControl);
  EXPECT_EQ(editor.plain_text(), u"hello ");
  press(Key::backspace);
  EXPECT_EQ(editor.plain_text(), u"hello");
  at(0, 0);
  press(Key::del);
  EXPECT_EQ(editor.plain_text(), u"ello");
  press(Key::del, kControl);
  EXPECT_EQ(editor.plain_text(), u"");
  // Forgets the calls of the deletions above, so the check below sees only the key pressed at the
  // end of the text.
  calls.clear();
  EXPECT_TRUE(editor.key_down(Key::del, {})) << "at the end: consumed, nothing else";
  EXPECT_TRUE(calls.empty());
}

TEST_F(Keys, ControlEnterTogglesCheckboxes) {
  load(u"[ ] one\n[ ] two\n\nplain");
  // The checkbox texts cover 0 to 3 and 4 to 7, the empty block is at 8 and "plain" starts at 9.
  // The selection thus reaches one unit into a block without a checkbox, which is left as it is
  // while both boxes are checked in one step.
  at(0, 10);
  EXPECT_TRUE(editor.key_down(Key::enter, kControl));
  EXPECT_EQ(editor.markdown(), u"[x] one\n[x] two\n\nplain");
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Checked");

  // A selection ending at the start of a block leaves that block out.
  load(u"plain\n\n[ ] box");
  // "plain" ends at 5 and the empty block is at 6, so 7 is the very start of the checkbox block.
  at(0, 7);
  editor.key_down(Key::enter, kControl);
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Typing") << "no checkbox: a line break";
  EXPECT_EQ(editor.markdown().find(u"[x]"), std::u16string::npos);

  load(u"plain");
  at(2, 2);
  editor.key_down(Key::enter, kControl);
  EXPECT_EQ(editor.plain_text(), u"pl\nain");
}

TEST_F(Keys, ReadOnlyConsumesEditsButNotTab) {
  load(u"text", true);
  at(2, 2);
  calls.clear();
  // Tab is reported as not consumed, so the caller can still use it. The editing keys are consumed
  // without any effect, callback or change to the text.
  EXPECT_FALSE(editor.key_down(Key::tab, {}));
  EXPECT_TRUE(editor.key_down(Key::backspace, {}));
  EXPECT_TRUE(editor.key_down(Key::del, {}));
  EXPECT_TRUE(editor.key_down(Key::enter, {}));
  EXPECT_TRUE(editor.key_down(Key::enter, kControl));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(editor.markdown(), u"text");
  EXPECT_EQ(press(Key::right, kShift), (Selection{2, 3})) << "the caret still moves";
}

TEST_F(Keys, TabAndEscape) {
  load(u"ab");
  at(1, 1);
  EXPECT_FALSE(editor.key_down(Key::tab, kControl));
  EXPECT_FALSE(editor.key_down(Key::escape, {}));
  // A value outside the named keys must be turned down like any key the editor does not handle.
  EXPECT_FALSE(editor.key_down(static_cast<Key>(99), {}));
  EXPECT_TRUE(editor.key_down(Key::tab, {}));
  EXPECT_EQ(editor.plain_text(), u"a\tb");
}

TEST_F(Keys, MovementEndsTheComposition) {
  load(u"abc");
  editor.update_composition(u"x", 1, 0, 3, 3);
  ASSERT_TRUE(editor.composing());
  press(Key::left);
  EXPECT_FALSE(editor.composing());
}

TEST_F(Keys, HomeOnAnObjectGoesToItsStart) {
  load(u"text\n\n---\n\nmore");
  const std::int32_t rule = editor.block_starts()[2];
  // The rule counts as a single unit, so the caret can stand only before it or, as here, after it.
  at(rule + 1, rule + 1);
  EXPECT_EQ(press(Key::home), (Selection{rule, rule}));
  EXPECT_EQ(press(Key::end), (Selection{rule + 1, rule + 1}));

  // A paragraph holding only an image is laid out as the image.
  core::dialect::InlineText text(u" \uFFFC");
  core::dialect::InlineRun run;
  run.kind = core::dialect::InlineKind::attachment;
  run.start = 1;
  run.end = 2;
  run.attachment = core::dialect::AttachmentRef::image(u"pic", u"attachments/pic.png");
  text.runs.push_back(run);
  auto blocks = editor.blocks();
  blocks.push_back(core::dialect::Block::paragraph(text));
  ASSERT_TRUE(editor.apply_change({blocks, {0, 0}, u"Script edit"}));
  // The last entry of block_starts is not a block's start but lies one past the end of the text.
  // With the image text at 14 to 16 it is 17, and taking off 1 and the two units of the text gives
  // 14.
  const std::int32_t image = editor.block_starts().back() - 1 - 2;
  ASSERT_EQ(editor.layout().items().back().kind, ItemKind::image);
  // Between the blank and the image. Home and end must go to the edges of the whole block, 14 and
  // 16, and not stop at the image's own unit.
  at(image + 1, image + 1);
  EXPECT_EQ(press(Key::home), (Selection{image, image}));
  EXPECT_EQ(press(Key::end), (Selection{image + 2, image + 2}));
}

}  // namespace
}  // namespace wren::editor
