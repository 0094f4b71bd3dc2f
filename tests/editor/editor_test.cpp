/*
 * Tests the editor object by itself: loading, selection, edits with undo, reading and copying
 * text, scrolling and read-only mode. The fixture's calls list records what the editor announces
 * and in what order, so a test clears it just before the step it looks at and compares the whole
 * list afterwards. Offsets count one character for the separator between two blocks, and blank
 * lines are blocks too. A load leaves an empty undo stack, so one test can run several notes
 * through the same editor and still count steps.
 */
#include "editor/editor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/script/edits.hpp"
#include "editor_fixture.hpp"

namespace wren::editor {
namespace {

using core::edit::DocumentChange;
using core::edit::Selection;
using testing::Calls;
using testing::EditorFixture;
using testing::kMs;

using EditorObject = EditorFixture;

TEST_F(EditorObject, NewEditorHasOneEmptyBlock) {
  EXPECT_EQ(editor.blocks().size(), 1u);
  // The starts list has one entry more than there are blocks. The last is one past the text's end,
  // here 0 + 1, where a separator would end.
  EXPECT_EQ(editor.block_starts(), (core::dialect::BlockStarts{0, 1}));
  EXPECT_EQ(editor.text_length(), 0);
  EXPECT_EQ(editor.selection(), (Selection{0, 0}));
  EXPECT_FALSE(editor.read_only());
  EXPECT_FALSE(editor.focused());
  EXPECT_TRUE(editor.window_active());
  EXPECT_TRUE(editor.scroller().hidden());
}

TEST_F(EditorObject, SetSelectionClampsNotifiesOnChangeAndAlwaysRedraws) {
  load(u"0123456789");
  clock += 5 * kMs;
  // -5 is pulled up to 0 and 1000 down to the text's length, 10. In calls, change 0 stands for the
  // selection, change 1 for the text and change 2 for the view or layout.
  editor.set_selection(-5, 1000, true);
  EXPECT_EQ(editor.selection(), (Selection{0, 10}));
  EXPECT_EQ(calls, (Calls{"change 0", "redraw"}));
  EXPECT_EQ(editor.blink_epoch(), clock);

  calls.clear();
  clock += 5 * kMs;
  editor.set_selection(0, 10, true);
  EXPECT_EQ(calls, (Calls{"redraw"}));
  EXPECT_EQ(editor.blink_epoch(), clock) << "the blink restarts even without a change";
}

TEST_F(EditorObject, AKeptRangeFollowsEditsAndUndoUntilItsHolderLetsGo) {
  load(u"one two\n\nthree");
  // keep_range hands out a shared range that edits rewrite in place: 5 characters put in at 0 move
  // 4 and 7 to 9 and 12.
  auto kept = editor.keep_range(4, 7);  // "two"
  editor.replace_range(0, 0, u"zero ", u"Typing");
  EXPECT_EQ(*kept, (Selection{9, 12}));
  editor.replace_range(12, 12, u"!", u"Typing");  // typed right after it: carried past
  EXPECT_EQ(*kept, (Selection{9, 13}));
  editor.replace_range(14, 14, u"x", u"Typing");  // after it: stays
  EXPECT_EQ(*kept, (Selection{9, 13}));
  editor.undo();
  editor.undo();
  editor.undo();
  EXPECT_EQ(*kept, (Selection{4, 7}));
  // The cut from 2 to 9 covers the whole kept range from 4 to 7, so both ends fall to 2.
  editor.replace_range(2, 9, u"", u"Typing");  // its start deleted with the text before it
  EXPECT_EQ(*kept, (Selection{2, 2}));
  // A weak pointer looks on without owning, so it expires once the editor has no hold on the range
  // either. If the editor held on, each range let go would still be carried through later edits.
  std::weak_ptr<Selection> gone = kept;
  kept.reset();
  editor.replace_range(0, 0, u"a", u"Typing");
  EXPECT_TRUE(gone.expired());
}

TEST_F(EditorObject, SetMarkdownLoadsWithoutAnEdit) {
  editor.set_view_size(600, 100);
  load(std::u16string(200, u'x') + u"\n\n" + std::u16string(200, u'y') + u"\n\nend");
  editor.select(editor.text_length(), editor.text_length());
  ASSERT_GT(editor.scroll_y(), 0);
  calls.clear();
  editor.set_markdown(u"# Title\n\nBody", false);
  EXPECT_EQ(editor.scroll_y(), 0);
  EXPECT_EQ(editor.selection(), (Selection{0, 0}));
  EXPECT_EQ(calls, (Calls{"change 1", "redraw"}));
  EXPECT_EQ(editor.markdown(), u"# Title\n\nBody");
}

TEST_F(EditorObject, ApplyChangeRefusedWhenReadOnlyOrUnchanged) {
  load(u"one\n\ntwo");
  const auto blocks = editor.blocks();
  editor.set_read_only(true);
  editor.set_selection(1, 2, false);
  calls.clear();
  EXPECT_FALSE(editor.apply_change(DocumentChange{{}, {0, 0}, u"Script edit"}));
  EXPECT_EQ(editor.blocks(), blocks);
  EXPECT_TRUE(editor.undo_stack().undo.empty());
  EXPECT_EQ(editor.selection(), (Selection{1, 2}));
  EXPECT_TRUE(calls.empty());

  editor.set_read_only(false);
  calls.clear();
  // Equal blocks count as no edit, so the call returns false and adds no undo step. The selection
  // it asks for runs backwards, with the caret at 0.
  EXPECT_FALSE(editor.apply_change(DocumentChange{blocks, {3, 0}, u"Script edit"}));
  EXPECT_TRUE(editor.undo_stack().undo.empty());
  EXPECT_EQ(editor.selection(), (Selection{3, 0})) << "the selection still moves";
}

TEST_F(EditorObject, ApplyChangeIsOneUndoStepWithTheEditTail) {
  load(u"one\n\ntwo");
  auto blocks = core::dialect::parse(u"one\n\nthree");
  calls.clear();
  EXPECT_TRUE(editor.apply_change(DocumentChange{blocks, {5, 10}, u"Script edit"}));
  EXPECT_EQ(editor.markdown(), u"one\n\nthree");
  EXPECT_EQ(editor.selection(), (Selection{5, 10}));
  // The last two entries are the pair set_selection sends: the edit is announced first, and the
  // requested selection, 5 to 10 for "three", is set after it.
  EXPECT_EQ(calls, (Calls{"change 1", "change 0", "edit", "redraw", "change 0", "redraw"}));
  ASSERT_EQ(editor.undo_stack().undo.size(), 1u);
  EXPECT_EQ(editor.undo_stack().undo.back().name, u"Script edit");
  editor.undo();
  EXPECT_EQ(editor.markdown(), u"one\n\ntwo");
  editor.redo();
  EXPECT_EQ(editor.markdown(), u"one\n\nthree");
}

// A replace-all's change touches only the blocks that differ: one undo step holding just those,
// and a layout that agrees with the same text loaded afresh. When every block changed, they are
// laid out as they are drawn: until then the lines below keep their old heights.
TEST_F(EditorObject, AScatteredChangeReplacesOnlyTheBlocksThatDiffer) {
  const auto note = [](int every, const char16_t* word) {
    std::u16string text;
    for (int i = 0; i < 300; ++i)
      text += u"Line " + to_utf16(std::to_string(i)) + u" of the survey: a " +
              (i % every == 0 ? std::u16string(word) + u" over a long field, wrapping" : u"hawk") +
              u".\n\n";
    return text;
  };
  for (const int every : {50, 1}) {
    editor.set_view_size(300, 400);
    load(note(every, u"kestrel"));
    const std::u16string original = editor.markdown();
    const std::u16string changed = note(every, u"falcon the peregrine");
    Editor fresh{&animator};
    fresh.set_view_size(300, 400);
    fresh.set_markdown(changed, false);
    core::script::Change replaced = core::script::replace_text(
        editor.document(), u"kestrel", u"falcon the peregrine", true, true);
    EXPECT_TRUE(editor.apply_change(
        DocumentChange{std::move(replaced.document.blocks), {0, 0}, u"Script edit"}));
    EXPECT_EQ(editor.markdown(), fresh.markdown());
    ASSERT_EQ(editor.undo_stack().undo.size(), 1u);
    if (every > 1) {
      EXPECT_EQ(editor.undo_stack().undo.back().runs.size(), 300u / every);
    }
    for (const std::int32_t offset : {0, 60, 5000, 12000, editor.text_length()}) {
      const Rect a = editor.caret_rect(offset), b = fresh.caret_rect(offset);
      EXPECT_EQ(a.x, b.x) << every << " at " << offset;
      if (every > 1) {
        EXPECT_EQ(a.y, b.y) << every << " at " << offset;
      }
    }
    editor.undo();
    EXPECT_EQ(editor.markdown(), original);
    editor.redo();
    EXPECT_EQ(editor.markdown(), fresh.markdown());
  }
}

TEST_F(EditorObject, UndoOnAnEmptyStackSendsNothing) {
  load(u"text");
  calls.clear();
  const auto version = editor.version();
  editor.undo();
  editor.redo();
  // With nothing to undo or redo there is no callback and the version stays the same, so what is
  // cached for that version still holds.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(editor.version(), version);
}

TEST_F(EditorObject, EqualMisspellingsDoNotRedraw) {
  load(u"teh cat");
  editor.set_misspellings({{0, 3}});
  calls.clear();
  editor.set_misspellings({{0, 3}});
  EXPECT_TRUE(calls.empty());
  editor.set_misspellings({{0, 2}});
  EXPECT_EQ(calls, (Calls{"redraw"}));
}

TEST_F(EditorObject, ContentRangeOfTheFirstBlock) {
  // The range leaves out white space at both ends, the tab and the wide space U+3000 included, and
  // covers the first block alone. In "  hello  " that gives 2 to 7. A block with nothing but white
  // space has no range, rather than an empty one.
  struct Case {
    std::u16string markdown;
    std::optional<OffsetRange> range;
  } cases[] = {
      {u"  hello  ", OffsetRange{2, 7}},
      {u"\thello\u3000", OffsetRange{1, 6}},
      {u"hello\n\nworld", OffsetRange{0, 5}},
      {u"   ", std::nullopt},
      {u"", std::nullopt},
  };
  for (const Case& c : cases) {
    Editor e(&animator);
    e.set_markdown(c.markdown, false);
    EXPECT_EQ(e.content_range(), c.range) << core::narrow(c.markdown);
  }
}

TEST_F(EditorObject, LinkAtCaretAtTheEndLooksAtTheLastCharacter) {
  load(u"see [site](https://example.com)");
  const std::int32_t end = editor.text_length();
  // At the end no character follows the caret, so the link has to be found from the one before it.
  // It starts at 4, after "see ".
  editor.set_selection(end, end, false);
  const auto link = editor.link_at_caret();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->url, u"https://example.com");
  EXPECT_EQ(link->start, 4);
  EXPECT_EQ(link->end, end);
}

TEST_F(EditorObject, PlainTextIsCachedByVersion) {
  load(u"one\n\ntwo");
  EXPECT_EQ(editor.plain_text(), u"one\n\ntwo");
  // Bounds outside the text are clamped, here -3 to 0. In the next check the end comes before the
  // start, which gives no text.
  EXPECT_EQ(editor.text_range(-3, 3), u"one");
  EXPECT_EQ(editor.text_range(5, 2), u"");
  auto blocks = core::dialect::parse(u"uno");
  editor.apply_change(DocumentChange{blocks, {0, 0}, u"Script edit"});
  EXPECT_EQ(editor.plain_text(), u"uno");
}

// A range read without the whole text made (a few lines of a note of megabytes) is the same
// range of it, across blocks, objects and code.
TEST_F(EditorObject, ATextRangeIsTheRangeOfTheWholeText) {
  load(u"# one\n\n---\n\n```\ncode\nmore\n```\n- item\n\ntwo");
  const std::u16string whole = core::dialect::editable_text(editor.document());
  const auto n = static_cast<std::int32_t>(whole.size());
  // The ends run one past the text on each side, so clamping is tried as well. The end is held at
  // or above the clamped start, which keeps the length z - a from going below 0.
  for (std::int32_t from = -1; from <= n + 1; ++from)
    for (std::int32_t to = from; to <= n + 1; ++to) {
      const std::int32_t a = std::clamp(from, 0, n), z = std::clamp(to, a, n);
      ASSERT_EQ(editor.text_range(from, to), whole.substr(static_cast<std::size_t>(a),
                                                          static_cast<std::size_t>(z - a)))
          << from << " to " << to;
    }
}

TEST_F(EditorObject, SelectedTextLeavesObjectsOut) {
  load(u"a\n\n---\n\nb");
  editor.select_all();
  // The rule has a character of its own in the text, which is dropped here. The four line breaks
  // between the five blocks remain.
  EXPECT_EQ(editor.selected_text(), u"a\n\n\n\nb");  // blank lines are blocks too
  // The rich copy: the note's own Markdown back, and a page and an RTF document.
  const core::exp::SelectionFormats formats = editor.selection_formats();
  // The plain format draws the rule as dashes. The check holds the two ends and leaves the number
  // of dashes open.
  EXPECT_TRUE(formats.text.starts_with(u"a\n\n--") && formats.text.ends_with(u"-\n\nb"));
  EXPECT_EQ(formats.markdown, "a\n\n---\n\nb");
  EXPECT_TRUE(formats.html.starts_with("<!DOCTYPE html>")) << formats.html;
  EXPECT_TRUE(formats.rtf.starts_with("{\\rtf1")) << formats.rtf;
}

// What a copy of a whole note puts on the clipboard as Markdown makes the same note again.
TEST_F(EditorObject, AWholeNoteCopiedAndPastedIntoAnEmptyOneIsTheSameNote) {
  const std::u16string note =
      u"# Groceries\n\n[ ] milk **fresh**\n[x] bread\n\n> See [the list](https://example.com)"
      u" #shopping\n\n1. one\n2. `two`\n\n```\ncode  kept\n```\n\nend";
  load(note);
  // The pasted note is compared with what the editor writes after loading, not with the source
  // text, which it may write differently.
  const std::u16string loaded = editor.markdown();
  editor.select_all();
  const std::string copied = editor.selection_formats().markdown;
  load(u"");
  editor.paste_markdown(to_utf16(copied), u"Paste");
  EXPECT_EQ(editor.markdown(), loaded);
}

TEST_F(EditorObject, ViewSizeReportsAViewChangeWithoutRedrawing) {
  calls.clear();
  editor.set_view_size(600, 400);
  EXPECT_EQ(calls, (Calls{"change 2"}));
  calls.clear();
  editor.set_view_size(600, 400);
  EXPECT_TRUE(calls.empty());
}

// A window made smaller or narrower (the text flows onto more lines) keeps a caret that was in
// sight in sight at once, before any key; a caret the person scrolled away from stays away.
TEST_F(EditorObject, AResizeKeepsACaretInSightInSight) {
  std::u16string text;
  for (int i = 0; i < 80; ++i) text += u"a line of words that wraps when the view is narrow " +
                                       core::widen(std::to_string(i)) + u"\n";
  editor.set_view_size(900, 600);
  load(text + u"last");
  const std::int32_t middle = editor.text_length() / 2;
  editor.select(middle, middle);
  const struct {
    const char* what;
    double width, height;
  } sizes[] = {{"lower", 900, 200}, {"narrower", 250, 200}, {"both", 200, 120}};
  // The sizes follow one another on the same editor, so each starts from the scroll offset the
  // last one left.
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.what);
    editor.set_view_size(size.width, size.height);
    const Rect caret = editor.caret_rect(middle);
    EXPECT_GE(caret.y, 0);
    EXPECT_LE(caret.y + caret.height, size.height);
  }
  editor.set_view_size(900, 600);
  editor.scroll_to(0);
  ASSERT_GT(editor.caret_rect(middle).y, 600) << "the caret is out of sight";
  editor.set_view_size(400, 300);
  EXPECT_EQ(editor.scroll_y(), 0);
}

TEST_F(EditorObject, ReadOnlySwitchEndsTheCompositionAndReportsTheSelection) {
  load(u"abc");
  editor.update_composition(u"x", 1, 0, 3, 3);
  ASSERT_TRUE(editor.composing());
  calls.clear();
  editor.set_read_only(true);
  EXPECT_FALSE(editor.composing());
  EXPECT_EQ(calls, (Calls{"change 0", "redraw"}));
  calls.clear();
  editor.set_read_only(true);
  EXPECT_TRUE(calls.empty());
}

TEST_F(EditorObject, TheCaretIsKeptInViewAndTheKnobShows) {
  std::u16string text;
  for (int i = 0; i < 60; ++i) text += u"line " + core::widen(std::to_string(i)) + u"\n";
  editor.set_view_size(600, 200);
  load(text + u"last");
  EXPECT_FALSE(editor.scroller().hidden());
  // The knob is there but transparent until something scrolls, while hidden() tells whether the
  // note fits the view.
  EXPECT_EQ(editor.scroller().opacity(), 0);

  editor.select(editor.text_length(), editor.text_length());
  EXPECT_DOUBLE_EQ(editor.scroll_y(), editor.layout().content_height() - 200)
      << "the last item shows down to the content's end";
  EXPECT_EQ(editor.scroller().opacity(), 1) << "scrolling shows the knob";
  const Rect caret = editor.caret_rect(editor.text_length());
  EXPECT_GE(caret.y, 0);
  EXPECT_LE(caret.y + caret.height, 200);
  EXPECT_EQ(caret.width, 2);

  calls.clear();
  editor.select(2, 2);
  EXPECT_EQ(editor.scroll_y(), 0) << "the first item shows its top margin";
  // Two pairs: the first for the selection, the second for the scroll that brings the caret into
  // view.
  EXPECT_EQ(calls, (Calls{"change 0", "redraw", "change 2", "redraw"}));

  const OffsetRange visible = editor.visible_range();
  EXPECT_EQ(visible.first, 0);
  EXPECT_GT(visible.second, 0);
  EXPECT_LT(visible.second, editor.text_length());
  EXPECT_TRUE(editor.range_rects(editor.text_length() - 4, editor.text_length()).empty())
      << "rectangles outside the view are left out";
  EXPECT_EQ(editor.range_rects(7, 0).size(), 2u);

  EXPECT_TRUE(editor.scroll_by_wheel(-2, false));
  EXPECT_EQ(editor.scroll_y(), 24);
  EXPECT_TRUE(editor.scroll_by_wheel(5, true));
  EXPECT_EQ(editor.scroll_y(), 0);
  load(u"short");
  EXPECT_FALSE(editor.scroll_by_wheel(-2, false));
  EXPECT_TRUE(editor.scroller().hidden());
}

TEST_F(EditorObject, BlockRangesIncludeTheSeparator) {
  editor.set_view_size(600, 400);
  load(u"one\n\ntwo");
  // The three letters and the separator make 0 to 4. select_block leaves the separator out, so the
  // two differ for the same block.
  EXPECT_EQ(editor.block_range_at(1), (OffsetRange{0, 4}));
  EXPECT_EQ(editor.block_range_at(6), (OffsetRange{5, 8})) << "the last has none";
}

TEST_F(EditorObject, RunCommandIsRefusedWhenReadOnly) {
  load(u"title");
  editor.set_read_only(true);
  // The same command is refused here and works once the note is editable, so the refusal comes
  // from read-only and not from the command. The number 999 names no command and is refused even
  // then.
  EXPECT_FALSE(editor.run_command(0));
  editor.set_read_only(false);
  EXPECT_TRUE(editor.run_command(0));
  EXPECT_EQ(editor.markdown(), u"# title");
  EXPECT_FALSE(editor.run_command(999));
}

}  // namespace
}  // namespace wren::editor
