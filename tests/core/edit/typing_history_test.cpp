#include <gtest/gtest.h>

#include <random>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/edit/history.hpp"
#include "core/edit/text_transforms.hpp"
#include "core/edit/typing.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

// A document with its block start table, selection and history, recorded the way the editor
// records: plain typing through `record_typing`, everything else as one step.
struct Session {
  Document doc;
  BlockStarts starts;
  UndoStack stack;
  Selection selection;

  explicit Session(std::u16string_view markdown) : Session(parse(markdown)) {}
  explicit Session(std::vector<Block> blocks) : doc{std::move(blocks)} {
    ensure_block(doc);
    rebuild_block_starts(starts, doc, 0);
  }

  std::int32_t offset(BlockPosition p) const { return flat_offset(starts, p); }
  std::u16string text() const { return editable_text(doc); }

  // Moves the caret as a click does: the open typing step closes.
  void click(std::int32_t at) {
    selection = {at, at};
    stack.typing_open = false;
  }

  TypingResult edit(std::int32_t from, std::int32_t to, std::u16string_view text,
                    bool backward = false, const StyleSet& styles = std::nullopt,
                    bool whole = false) {
    const Selection before = selection;
    TypingResult result = apply_typed_text(doc, starts, from, to, text, styles, backward, whole);
    rebuild_block_starts(starts, doc, 0);
    if (result.select) {
      selection = {offset(result.select->first), offset(result.select->second)};
    } else {
      const std::int32_t caret = offset(result.caret);
      selection = {caret, caret};
    }
    if (result.kind == TypingKind::typing && result.records.size() == 1 &&
        text.find(u'\n') == std::u16string_view::npos) {
      record_typing(stack, std::move(result.records.front()), before, selection);
      result.records.clear();
    } else {
      record_undo_group(stack, result.records, u"Typing", before, selection);
    }
    return result;
  }
  void type(std::u16string_view text) { edit(selection.caret, selection.caret, text); }
  void backspace() {
    if (selection.anchor != selection.caret)
      edit(selection.anchor, selection.caret, u"", true);
    else
      edit(selection.caret - 1, selection.caret, u"", true);
  }
  void del() { edit(selection.caret, selection.caret + 1, u""); }

  bool undo_step() { return replayed(undo(stack, doc)); }
  bool redo_step() { return replayed(redo(stack, doc)); }

 private:
  bool replayed(const std::optional<EditBatch>& batch) {
    rebuild_block_starts(starts, doc, 0);
    if (batch && batch->selection) selection = *batch->selection;
    return batch.has_value();
  }
};

TEST(UndoTyping, TypingAndBackspaceAreOneStep) {
  Session s(u"ab\n\ncd");
  s.click(1);
  s.type(u"x");
  s.type(u"y");
  s.type(u"z");
  s.backspace();
  s.backspace();
  EXPECT_EQ(s.text(), u"axb\n\ncd");
  ASSERT_EQ(s.stack.undo.size(), 1u);
  EXPECT_EQ(s.stack.undo[0].name, u"Typing");
  EXPECT_EQ(s.stack.undo[0].runs.size(), 1u);  // one copy of the paragraph, not five
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.text(), u"ab\n\ncd");
  EXPECT_EQ(s.selection, (Selection{1, 1}));
  ASSERT_TRUE(s.redo_step());
  EXPECT_EQ(s.text(), u"axb\n\ncd");
  EXPECT_EQ(s.selection, (Selection{2, 2}));
  EXPECT_FALSE(s.redo_step());
}

TEST(UndoTyping, TypingBeforeAnEqualUnitStaysOneStep) {
  // The record of each edit below reads as made one unit further on: the difference of the
  // texts slides over the equal unit.
  Session s(u"qut");
  s.click(1);
  s.type(u"u");
  s.type(u"u");
  s.type(u"x");
  EXPECT_EQ(s.text(), u"quuxut");
  s.backspace();
  s.backspace();  // removes a "u" next to another
  EXPECT_EQ(s.text(), u"quut");
  s.click(1);
  s.del();
  s.del();  // each removes a "u" before another
  EXPECT_EQ(s.text(), u"qt");
  ASSERT_EQ(s.stack.undo.size(), 2u);
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.text(), u"quut");
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.text(), u"qut");
}

TEST(UndoTyping, AClickOrAnotherOffsetStartsANewStep) {
  Session s(u"pqrs");
  s.click(1);
  s.type(u"x");
  s.click(4);
  s.type(u"y");
  EXPECT_EQ(s.stack.undo.size(), 2u);
  // An input method committing elsewhere without a selection move: a new step too.
  s.edit(0, 0, u"z");
  EXPECT_EQ(s.stack.undo.size(), 3u);
  EXPECT_EQ(s.text(), u"zpxqrys");
}

TEST(UndoTyping, EnterIsAStepOfItsOwn) {
  Session s(u"- one");
  s.click(5);
  s.type(u"x");
  s.type(u"\n");
  s.type(u"y");
  EXPECT_EQ(s.stack.undo.size(), 3u);
  EXPECT_EQ(to_markdown(s.doc), u"- onex\n- y");
  // Enter on the now empty item ends the list: a line break result.
  s.backspace();
  const TypingResult r = s.edit(s.selection.caret, s.selection.caret, u"\n");
  EXPECT_EQ(r.kind, TypingKind::line_break);
  EXPECT_EQ(to_markdown(s.doc), u"- onex\n");
  while (s.undo_step()) {
  }
  EXPECT_EQ(to_markdown(s.doc), u"- one");
}

TEST(TypingRules, BlockSeparatorDeletion) {
  struct Case {
    const char16_t* markdown;
    std::int32_t from, to;
    bool backward;
    TypingKind kind;
    const char16_t* after;
  };
  const Case cases[] = {
      // Backspace at the start of the second item unwraps it, a blank line keeping the
      // paragraph out of the item above; Delete at the end of the first joins the two.
      {u"- a\n- b", 1, 2, true, TypingKind::unlist, u"- a\n\nb"},
      {u"- a\n- b", 1, 2, false, TypingKind::typing, u"- ab"},
      // After an empty block: the empty block goes, unless it keeps the line out of the list
      // item above.
      {u"a\n\nb", 2, 3, true, TypingKind::drop_empty_before, u"a\nb"},
      {u"- a\n\nb", 2, 3, true, TypingKind::drop_empty_before, u"- a\n\nb"},
      // An empty block after a rule goes.
      {u"---\n\nb", 1, 2, true, TypingKind::drop_empty_after, u"---\nb"},
      // Delete at the end of a rule before text changes nothing.
      {u"---\nb", 1, 2, false, TypingKind::typing, u"---\nb"},
  };
  for (const Case& c : cases) {
    Session s(c.markdown);
    const TypingResult r = s.edit(c.from, c.to, u"", c.backward);
    EXPECT_EQ(r.kind, c.kind) << wren::to_utf8(c.markdown);
    EXPECT_EQ(to_markdown(s.doc), c.after) << wren::to_utf8(c.markdown);
  }
}

TEST(TypingRules, BackspaceAfterATableSelectsItThenDeletesIt) {
  std::vector<Block> blocks = parse(u"| a | b |\n| --- | --- |\n| 1 | 2 |");
  blocks.push_back(Block::paragraph(InlineText(u"next")));
  Session s(std::move(blocks));
  ASSERT_EQ(s.doc.blocks[0].kind, BlockKind::table);
  s.click(2);
  const Document before = s.doc;
  const TypingResult r = s.edit(1, 2, u"", true);
  EXPECT_EQ(r.kind, TypingKind::select_object);
  ASSERT_TRUE(r.select);
  EXPECT_EQ(r.select->first, (BlockPosition{0, 0}));
  EXPECT_EQ(r.select->second, (BlockPosition{1, 0}));
  EXPECT_EQ(s.doc, before);
  EXPECT_TRUE(s.stack.undo.empty());
  s.backspace();
  EXPECT_EQ(s.text(), u"next");
  EXPECT_EQ(s.stack.undo.size(), 1u);
}

TEST(TypingRules, TypingOverAWholeStructuredDocumentStartsAParagraph) {
  Session s(u"# Title\n\n- item");
  const std::int32_t total = s.starts.back() - 1;
  s.selection = {0, total};
  const TypingResult r = s.edit(0, total, u"q", false, std::nullopt, true);
  EXPECT_EQ(r.records.size(), 2u);
  ASSERT_EQ(s.doc.blocks.size(), 1u);
  EXPECT_EQ(s.doc.blocks[0].kind, BlockKind::paragraph);
  EXPECT_EQ(s.text(), u"q");
  ASSERT_EQ(s.stack.undo.size(), 1u);
  EXPECT_EQ(s.stack.undo[0].runs.size(), 2u);
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(to_markdown(s.doc), u"# Title\n\n- item");
  // A paragraph first: an ordinary replacement, which takes the form of the last block.
  Session p(u"text\n# h");
  const std::int32_t all = p.starts.back() - 1;
  p.edit(0, all, u"q", false, std::nullopt, true);
  ASSERT_EQ(p.doc.blocks.size(), 1u);
  EXPECT_EQ(p.doc.blocks[0].kind, BlockKind::heading);
  EXPECT_EQ(p.stack.undo.at(0).runs.size(), 1u);
}

TEST(TypingRules, StylesApplyToInsertionsOnly) {
  const StyleSet bold = std::set<std::int32_t>{0};
  Session inserted(u"ab");
  inserted.edit(1, 1, u"x", false, bold);
  EXPECT_EQ(to_markdown(inserted.doc), u"a**x**b");
  Session replaced(u"ab");
  replaced.edit(0, 1, u"x", false, bold);
  EXPECT_EQ(to_markdown(replaced.doc), u"xb");
}

TEST(UndoHistory, RedoSurvivesOnlyEditsThatChangeNothing) {
  Session s(u"---\nab");
  s.click(4);
  s.type(u"c");
  ASSERT_TRUE(s.undo_step());
  ASSERT_EQ(s.stack.redo.size(), 1u);
  s.edit(1, 2, u"");  // Delete at the end of the rule: changes nothing
  EXPECT_EQ(s.stack.redo.size(), 1u);
  s.type(u"d");
  EXPECT_TRUE(s.stack.redo.empty());
  // Nothing is recorded while a replay runs.
  s.stack.undoing = true;
  s.type(u"e");
  s.stack.undoing = false;
  EXPECT_EQ(s.stack.undo.size(), 1u);
}

TEST(UndoHistory, AStepOfTwoRecordsReplaysTheLastFirst) {
  Document doc{parse(u"a\n\nb")};
  UndoStack stack;
  std::vector<EditRecord> records;
  records.push_back(replace_text(doc, {0, 1}, {0, 1}, u"x", std::nullopt));
  records.push_back(
      replace_blocks(doc, 0, 3, {Block::paragraph(InlineText(u"new"))}, std::nullopt));
  records.push_back(replace_text(doc, {0, 0}, {0, 0}, u"", std::nullopt));  // unchanged, kept
  ASSERT_FALSE(records.back().changed);
  record_undo_group(stack, std::move(records), u"Cmd", Selection{1, 1}, Selection{3, 3});
  ASSERT_EQ(stack.undo.size(), 1u);
  EXPECT_EQ(stack.undo[0].runs.size(), 3u);
  const auto batch = undo(stack, doc);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->name, u"Cmd");
  EXPECT_EQ(batch->selection, (Selection{1, 1}));
  EXPECT_EQ(to_markdown(doc), u"a\n\nb");
  ASSERT_EQ(stack.redo.size(), 1u);
  EXPECT_EQ(stack.redo[0].before, (Selection{3, 3}));
  EXPECT_FALSE(stack.redo[0].typing);
  const auto again = redo(stack, doc);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->selection, (Selection{3, 3}));
  EXPECT_EQ(editable_text(doc), u"new");
  // Records that changed nothing are no step.
  std::vector<EditRecord> none;
  none.push_back(replace_text(doc, {0, 0}, {0, 0}, u"", std::nullopt));
  record_undo_group(stack, std::move(none), u"Cmd", std::nullopt, std::nullopt);
  EXPECT_EQ(stack.undo.size(), 1u);
  EXPECT_FALSE(undo(stack, doc) && undo(stack, doc) && undo(stack, doc));
}

TEST(UndoHistory, JoinedTypingKeepsOneCopyOfTheBlock) {
  std::u16string para(2000, u'w');
  Session s(para + u"\n\n**bold** end");
  s.click(1000);
  for (int i = 0; i < 500; ++i) s.type(i % 2 ? u"q" : u"z");
  for (int i = 0; i < 100; ++i) s.backspace();
  ASSERT_EQ(s.stack.undo.size(), 1u);
  ASSERT_EQ(s.stack.undo[0].runs.size(), 1u);
  EXPECT_EQ(s.stack.undo[0].runs[0].blocks[0].text(), para);
  ASSERT_TRUE(s.undo_step());
  EXPECT_EQ(s.doc.blocks[0].text(), para);
  ASSERT_TRUE(s.redo_step());
  EXPECT_EQ(s.doc.blocks[0].text_length(), 2400);
}

// Random edits as a user makes them: undo all restores the start, redo all the end, the history
// holds block copies per step rather than per keystroke, and the result survives save and reload.
TEST(UndoHistory, RandomEditSequencesUndoAndRedoExactly) {
  const std::u16string_view start_md =
      u"# Plan\n\nSome **bold** text with a #tag and [link](https://e.org).\n\n- one\n- two\n\n"
      u"1. first\n2. second\n\n> quoted\n\n```\ncode\n```\n\n---\n\nlast line";
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    Session s(start_md);
    const Document start = s.doc;
    int keystrokes = 0;
    for (int step = 0; step < 150; ++step) {
      const std::int32_t total = s.starts.back() - 1;
      const auto pick = rng() % 100;
      if (pick < 10) {
        s.click(static_cast<std::int32_t>(rng() % static_cast<unsigned>(total + 1)));
      } else if (pick < 55) {
        s.type(std::u16string(1, static_cast<char16_t>(u'a' + rng() % 26)));
        ++keystrokes;
      } else if (pick < 68) {
        s.backspace();
        ++keystrokes;
      } else if (pick < 75) {
        s.del();
        ++keystrokes;
      } else if (pick < 82) {
        s.type(u"\n");
      } else if (pick < 90) {
        const auto a = static_cast<std::int32_t>(rng() % static_cast<unsigned>(total + 1));
        const auto b = static_cast<std::int32_t>(rng() % static_cast<unsigned>(total + 1));
        s.selection = {a, b};
        s.edit(a, b, u"pasted\n- item\ntext");
      } else {
        // A command: the whole document replaced, recorded as one step.
        const auto a = static_cast<std::int32_t>(rng() % static_cast<unsigned>(total + 1));
        const auto blocks = transform_range(s.doc.blocks, locate_offset(s.starts, a),
                                            locate_offset(s.starts, total), upper_case);
        if (blocks) {
          const auto n = static_cast<std::int32_t>(s.doc.blocks.size());
          record_undo(s.stack, replace_blocks(s.doc, 0, n, *blocks, std::nullopt), u"Upper",
                      s.selection, s.selection);
          rebuild_block_starts(s.starts, s.doc, 0);
        }
      }
    }
    const Document end = s.doc;
    // However many keystrokes a typing step took, it holds one run (one more only where the
    // typing crossed into another block), not one per keystroke.
    std::size_t typing_runs = 0, typing_groups = 0;
    for (const UndoGroup& g : s.stack.undo) {
      if (!g.typing) continue;
      typing_runs += g.runs.size();
      ++typing_groups;
    }
    EXPECT_LE(typing_runs, typing_groups + 4) << "seed " << seed;
    EXPECT_LT(typing_groups, static_cast<std::size_t>(keystrokes));
    while (s.undo_step()) {
    }
    EXPECT_EQ(s.doc, start) << "seed " << seed;
    while (s.redo_step()) {
    }
    EXPECT_EQ(s.doc, end) << "seed " << seed;
    const std::u16string saved = to_markdown(end);
    EXPECT_EQ(to_markdown(Document{parse(saved)}), saved) << "seed " << seed;
  }
}

}  // namespace
