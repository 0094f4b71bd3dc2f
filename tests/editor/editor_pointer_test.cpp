/*
 * Drives the editor with presses, moves and releases and checks what each sequence does to the
 * selection, the text, the scroll offset and the callbacks. A press picks a gesture, moves with
 * the button down carry it on and the release finishes it, so the calls have to come in that
 * order, and a test can look at gesture() in between. Points in the text are taken from the
 * caret's rectangle at an offset, which holds for the current layout and scroll offset and should
 * be taken again after a load.
 */
#include <gtest/gtest.h>

#include "editor_fixture.hpp"

namespace wren::editor {
namespace {

using core::edit::Selection;
using testing::EditorFixture;

struct Point {
  double x, y;
};

struct Pointer : EditorFixture {
  std::vector<std::u16string> opened_links, tags;
  std::vector<core::edit::cmd::LinkAt> chips;

  Pointer() {
    editor.set_view_size(800, 300);
    editor.set_focused(true);
    editor.on_open_link = [this](const std::u16string& l, const core::edit::LinkText&) {
      opened_links.push_back(l);
    };
    editor.on_tag = [this](const std::u16string& t) { tags.push_back(t); };
    editor.on_link_chip = [this](const core::edit::cmd::LinkAt& l) { chips.push_back(l); };
  }
  // The middle of the caret at an offset, in view coordinates.
  Point at(std::int32_t offset) {
    const Rect r = editor.caret_rect(offset);
    return {r.x, r.y + r.height / 2};
  }
  void click(Point p, std::int32_t clicks = 1, Modifiers mods = {}) {
    editor.pointer_down(p.x, p.y, clicks, mods);
    editor.pointer_up(p.x, p.y);
  }
  std::u16string last_undo_name() const {
    const auto& undo = editor.undo_stack().undo;
    return undo.empty() ? u"" : undo.back().name;
  }
};

// The blank lines between paragraphs are blocks as well, so 60 paragraphs fill far more than the
// 300 high view. The letters repeat after 26.
std::u16string paragraphs(int n) {
  std::u16string md;
  for (int i = 0; i < n; ++i)
    md += u"Paragraph " + std::u16string(1, char16_t(u'a' + i % 26)) + u"\n\n";
  return md;
}

TEST_F(Pointer, KnobDragToTheBottomScrollsToTheEnd) {
  load(paragraphs(60));
  ASSERT_FALSE(editor.scroller().hidden());
  const double knob = editor.scroller().knob_y();
  ASSERT_TRUE(editor.in_scroll_lane(790));
  EXPECT_TRUE(editor.pointer_down(790, knob + 2, 1, {}));
  EXPECT_EQ(editor.gesture(), Gesture::knob_drag);
  EXPECT_TRUE(editor.pointer_move(790, 5000, true));
  EXPECT_EQ(editor.scroll_y(), editor.layout().content_height() - 300);
  EXPECT_TRUE(editor.pointer_up(790, 5000));
  EXPECT_EQ(editor.gesture(), Gesture::none);
  EXPECT_EQ(editor.cursor_at(790, 10), CursorKind::scroll_lane);
}

TEST_F(Pointer, PressInTheLaneBelowTheKnobPagesDown) {
  load(paragraphs(60));
  EXPECT_TRUE(editor.pointer_down(795, 290, 1, {}));
  // A page is the view height less 23, so 277 here, and a strip of 23 from the old view stays in
  // sight. The press leaves no gesture behind, so the next one needs no release before it.
  EXPECT_EQ(editor.scroll_y(), 300 - 23);
  EXPECT_EQ(editor.gesture(), Gesture::none);
  EXPECT_TRUE(editor.pointer_down(795, 1, 1, {}));  // above the knob now
  EXPECT_EQ(editor.scroll_y(), 0);
}

TEST_F(Pointer, PressInsideTheSelectionAndReleaseCollapsesThere) {
  load(u"alpha beta gamma");
  editor.set_selection(6, 10, true);
  const Point p = at(8);
  EXPECT_TRUE(editor.pointer_down(p.x, p.y, 1, {}));
  EXPECT_EQ(editor.gesture(), Gesture::press_in_selection);
  // A move of 3 doesn't start a drag, so the release still counts as a click and puts the caret at
  // 8. The next test moves by 4, which does start one.
  EXPECT_FALSE(editor.pointer_move(p.x + 3, p.y, true));  // within the threshold
  EXPECT_TRUE(editor.pointer_up(p.x + 3, p.y));
  EXPECT_EQ(editor.selection(), (Selection{8, 8}));
}

TEST_F(Pointer, DraggingMovesOrCopiesTheSelectionAsOneStep) {
  // Moving also takes "alpha" out of its old place, so the drop at 16 becomes 16 - 5 = 11 and the
  // selection is 11 to 16. Copying leaves it there, so the new text is 16 to 21.
  const struct {
    bool control;
    const char16_t* markdown;
    Selection selection;
  } cases[] = {{false, u" beta gammaalpha", {11, 16}}, {true, u"alpha beta gammaalpha", {16, 21}}};
  for (const auto& c : cases) {
    load(u"alpha beta gamma");
    editor.set_selection(0, 5, true);
    const Point p = at(2);
    editor.pointer_down(p.x, p.y, 1, {false, c.control, false});
    const Point end = at(16);
    EXPECT_TRUE(editor.pointer_move(p.x + 4, p.y, true));
    EXPECT_EQ(editor.gesture(), Gesture::text_drag);
    EXPECT_TRUE(editor.pointer_move(end.x + 20, end.y, true));
    EXPECT_EQ(editor.drop_offset(), 16);
    EXPECT_TRUE(editor.pointer_up(end.x + 20, end.y));
    EXPECT_EQ(editor.markdown(), c.markdown);
    EXPECT_EQ(editor.selection(), c.selection);
    EXPECT_EQ(last_undo_name(), u"Drag");
    editor.undo();
    EXPECT_EQ(editor.markdown(), u"alpha beta gamma");
  }
}

TEST_F(Pointer, DropInsideTheSelectionChangesNothing) {
  load(u"alpha beta gamma");
  editor.set_selection(0, 10, true);
  const Point p = at(2), q = at(7);
  editor.pointer_down(p.x, p.y, 1, {});
  // The drop point is inside the range being dragged. The drag starts as usual, but the release
  // makes no edit and no undo step, and drop_offset is -1 again, with no drop pending.
  editor.pointer_move(q.x, q.y + 5, true);
  ASSERT_EQ(editor.gesture(), Gesture::text_drag);
  editor.pointer_up(q.x, q.y + 5);
  EXPECT_EQ(editor.markdown(), u"alpha beta gamma");
  EXPECT_TRUE(editor.undo_stack().undo.empty());
  EXPECT_EQ(editor.drop_offset(), -1);
}

TEST_F(Pointer, ReadOnlySelectsButNeverDrags) {
  load(u"alpha beta gamma", true);
  editor.set_selection(0, 10, true);
  const Point p = at(2);
  // An editable note would keep the selection on this press and wait for a drag. Read-only starts
  // a new selection at once, so the old range collapses to 2 without a release.
  editor.pointer_down(p.x, p.y, 1, {});
  EXPECT_EQ(editor.gesture(), Gesture::selecting);
  EXPECT_EQ(editor.selection(), (Selection{2, 2}));
}

TEST_F(Pointer, WordDragToTheLeftKeepsTheFirstWord) {
  load(u"one two three four");
  const Point p = at(10);
  editor.pointer_down(p.x, p.y, 2, {});
  EXPECT_EQ(editor.selection(), (Selection{8, 13}));
  const Point q = at(5);
  editor.pointer_move(q.x, q.y, true);
  // The first number is the fixed end and the second the caret. Going left, the fixed end moves to
  // 13, the far end of "three", so that word stays selected. Going right past it, the fixed end is
  // 8 again.
  EXPECT_EQ(editor.selection(), (Selection{13, 4}));
  const Point r = at(17);
  editor.pointer_move(r.x, r.y, true);
  EXPECT_EQ(editor.selection(), (Selection{8, 18}));
  editor.pointer_up(r.x, r.y);
}

TEST_F(Pointer, TripleClickSelectsTheItemWithItsSeparator) {
  load(u"first line\n\nsecond");
  click(at(3), 3);
  // "first line" is 0 to 10 and its separator brings the end to 11. The empty line stands at 11
  // and "second" starts at 12.
  EXPECT_EQ(editor.selection(), (Selection{0, 11}));
  click(at(14), 3);
  EXPECT_EQ(editor.selection(), (Selection{12, 18}));  // the last item has no separator
}

TEST_F(Pointer, CheckboxClickTogglesAsOneNamedStep) {
  load(u"[x] done\n[ ] open");
  const Point first = at(0);
  const Point box{editor.layout().left() + 5 + 8, first.y};
  EXPECT_EQ(editor.cursor_at(box.x, box.y), CursorKind::hand);
  EXPECT_EQ(editor.hit_test(box.x, box.y).kind, TextHit::checkbox);
  click(box);
  EXPECT_EQ(editor.markdown(), u"[ ] done\n[ ] open");
  EXPECT_EQ(last_undo_name(), u"Unchecked");
  click(box);
  EXPECT_EQ(last_undo_name(), u"Checked");
  editor.undo();
  editor.undo();
  EXPECT_EQ(editor.markdown(), u"[x] done\n[ ] open");

  load(u"[x] done", true);
  click({editor.layout().left() + 13, at(0).y});
  EXPECT_EQ(editor.markdown(), u"[x] done");
  EXPECT_EQ(editor.cursor_at(editor.layout().left() + 13, at(0).y), CursorKind::text);
}

TEST_F(Pointer, LinkTextOpensOnReleaseUnlessDraggedOrControlClicked) {
  load(u"see [site](https://example.com) now");
  const Point p = at(6);
  EXPECT_EQ(editor.hit_test(p.x, p.y).kind, TextHit::link_text);
  EXPECT_EQ(editor.cursor_at(p.x, p.y), CursorKind::hand);
  click(p);
  EXPECT_EQ(opened_links, (std::vector<std::u16string>{u"https://example.com"}));

  // The link opens on the release, so a move in between can still call it off. A click with
  // control places the caret at 6 instead.
  editor.pointer_down(p.x, p.y, 1, {});
  editor.pointer_move(p.x + 10, p.y, true);
  editor.pointer_up(p.x + 10, p.y);
  EXPECT_EQ(opened_links.size(), 1u);

  click(p, 1, {false, true, false});
  EXPECT_EQ(opened_links.size(), 1u);
  EXPECT_EQ(editor.selection(), (Selection{6, 6}));
}

TEST_F(Pointer, LinkIconReportsItsLink) {
  load(u"see [site](https://example.com) now");
  const TextLayout* text = editor.layout().text_layout(0);
  const Rect icon = text->link_icon_rect(8);
  ASSERT_GT(icon.width, 0);
  const double x = editor.layout().text_left(0) + icon.x + icon.width / 2;
  // The icon's rectangle is relative to the text layout, so the item's left and top are added. No
  // scroll offset is taken off, as the note is short and stands at 0.
  const double y = editor.layout().item_top(0) + icon.y + icon.height / 2;
  EXPECT_EQ(editor.hit_test(x, y).kind, TextHit::link_icon);
  click({x, y});
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].url, u"https://example.com");
  EXPECT_TRUE(opened_links.empty());
}

TEST_F(Pointer, TagClickReportsUnlessTheCaretStandsInIt) {
  load(u"a #tag here");
  const Point p = at(4);
  const TextHit hit = editor.hit_test(p.x, p.y);
  EXPECT_EQ(hit.kind, TextHit::tag);
  EXPECT_EQ(hit.label, u"tag");
  click(p);
  EXPECT_EQ(tags, (std::vector<std::u16string>{u"tag"}));
  // The tag runs from 2 to 6, so a caret at 5 is inside it and the click goes to the text.
  editor.set_selection(5, 5, true);
  click(p);
  EXPECT_EQ(tags.size(), 1u);
  EXPECT_EQ(editor.selection(), (Selection{4, 4}));  // the press placed the caret instead
}

TEST_F(Pointer, WheelOnAShortNoteDoesNotScroll) {
  load(u"short");
  EXPECT_FALSE(editor.scroll_by_wheel(-3, false));
  EXPECT_EQ(editor.scroll_y(), 0);
  load(paragraphs(60));
  EXPECT_TRUE(editor.scroll_by_wheel(-3, false));
  // Three notches at 12 each; a negative amount scrolls down.
  EXPECT_EQ(editor.scroll_y(), 36);
}

TEST_F(Pointer, HoverInTheLaneShowsTheKnobAndLeavingReleasesIt) {
  load(paragraphs(60));
  EXPECT_TRUE(editor.pointer_move(795, 100, false));
  EXPECT_TRUE(editor.scroller().held());
  EXPECT_FALSE(editor.pointer_move(796, 110, false));
  editor.pointer_exited();
  EXPECT_FALSE(editor.scroller().held());
}

TEST_F(Pointer, PlaceCaretKeepsAPointInsideTheSelection) {
  load(u"alpha beta gamma");
  editor.set_selection(0, 10, true);
  const Point p = at(5);
  editor.place_caret_at(p.x, p.y);
  EXPECT_EQ(editor.selection(), (Selection{0, 10}));
  const Point q = at(13);
  editor.place_caret_at(q.x, q.y);
  EXPECT_EQ(editor.selection(), (Selection{13, 13}));
}

TEST_F(Pointer, PointerEditsSurviveSaveAndReload) {
  load(u"alpha beta gamma\n[x] done\n| a | b |\n| --- | --- |\n| 1 | 2 |");
  // Takes "alpha " with its space, which is why the first saved line ends with one.
  editor.set_selection(0, 6, true);
  const Point p = at(2), q = at(16);
  editor.pointer_down(p.x, p.y, 1, {});
  editor.pointer_move(q.x + 10, q.y, true);
  editor.pointer_up(q.x + 10, q.y);
  const double box_y = at(editor.block_starts()[1]).y;
  click({editor.layout().left() + 13, box_y});
  // Deleting the last block leaves an empty one, which is the line break at the end of the saved
  // text. Loading that text must give three blocks again.
  editor.delete_block(2, u"Delete Table");
  const std::u16string saved = editor.markdown();
  EXPECT_EQ(saved, u"beta gammaalpha \n[ ] done\n");
  // A copy is needed, as the next load replaces the editor's own blocks.
  const auto blocks = editor.blocks();
  load(saved);
  EXPECT_EQ(editor.markdown(), saved);
  ASSERT_EQ(editor.blocks().size(), blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(editor.blocks()[i].text(), blocks[i].text()) << i;
}

TEST_F(Pointer, PointsFarOutsideTheViewAreHarmless) {
  load(paragraphs(60));
  const Point far[] = {{-1e6, -1e6}, {1e6, 1e6}, {-1e6, 1e6}, {400, -1e9}, {400, 1e9}};
  for (const Point& p : far) {
    // One, two and three clicks go through caret, word and item selection.
    for (int clicks = 1; clicks <= 3; ++clicks) {
      editor.pointer_down(p.x, p.y, clicks, {});
      editor.pointer_move(p.x / 2, p.y / 2, true);
      editor.pointer_up(p.x, p.y);
    }
    editor.hit_test(p.x, p.y);
    editor.cursor_at(p.x, p.y);
    editor.place_caret_at(p.x, p.y);
    EXPECT_EQ(editor.object_at(p.x, p.y), -1);
  }
  EXPECT_LE(editor.selection().caret, editor.text_length());
  EXPECT_GE(editor.scroll_y(), 0);
  EXPECT_LE(editor.scroll_y(), editor.layout().content_height() - 300);
}

}  // namespace
}  // namespace wren::editor
