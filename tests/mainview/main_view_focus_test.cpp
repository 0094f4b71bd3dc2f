#include <algorithm>
#include <chrono>
#include <optional>
#include <ctime>

#include "app/core_hooks.hpp"
#include "core/store/note_store.hpp"
#include "mainview/main_view.hpp"
#include "mainview_test_support.hpp"

namespace wren {
namespace {

using testing::loop_until;

class MainViewFocus : public testing::MainViewTest {
 protected:
  void SetUp() override {
    MainViewTest::SetUp();
    start_notes();
  }
  // Opens a note with `body` in the view and waits until its pane is in place.
  MainView::EditorSlot& open_note(MainView& view, const std::string& body) {
    const std::string id = "n" + std::to_string(++made_);
    bool done = false;
    notes::with_store([&](core::NoteStore* store) {
      core::NotePackage p;
      p.meta.id = id;
      p.markdown = body;
      EXPECT_TRUE(store->save(std::move(p), 0).ok());
      notes::post_to_ui([&] { done = true; });
    });
    EXPECT_TRUE(loop_until([&] { return done; }));
    // The first list load picks its own row: let it land before ours.
    EXPECT_TRUE(loop_until([&] { return view.list_loaded; }));
    view.notes_selected({id});
    EXPECT_TRUE(loop_until([&] { return view.shown_slot() != nullptr; }));
    advance(view, 0.3);
    return *view.shown_slot();
  }
  int made_ = 0;
};

TEST_F(MainViewFocus, AnEmptyDetailPaneAnswersNothing) {
  MainView view(1);
  view.set_size(1100, 600, 1);
  EXPECT_EQ(view.shown_slot(), nullptr);
  EXPECT_EQ(view.shown_editor(), nullptr);
  EXPECT_FALSE(view.shown_note_locked());
  EXPECT_FALSE(view.shown_note_protected());
  EXPECT_FALSE(view.shows_unlocked_note());
  EXPECT_EQ(view.focused_editor(), nullptr);
  EXPECT_FALSE(view.editor_has_focus());
  EXPECT_EQ(view.slot_by_id(1), nullptr);
  EXPECT_EQ(view.shown_note_text(), u"");
  double x = -1, y = -1;
  view.editor_origin(x, y);
  EXPECT_EQ(x, view.detail_left());
  EXPECT_EQ(y, 0);
  std::u16string reason;
  EXPECT_FALSE(view.can_export(&reason));
  EXPECT_EQ(reason, u"No note is open.");
}

TEST_F(MainViewFocus, TextInputWithoutAViewAnswersItsFallbacks) {
  constexpr std::int32_t kUnknown = 4711;
  EXPECT_FALSE(text_input_active(kUnknown));
  EXPECT_FALSE(text_input_composing(kUnknown));
  EXPECT_EQ(text_input_length(kUnknown), 0);
  EXPECT_EQ(text_input_text(kUnknown, 0, 10), u"");
  std::int64_t a = 7, b = 7;
  text_input_selection(kUnknown, a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(std::int64_t{-1}, std::int64_t{-1}));
  a = b = 7;
  text_input_composition_range(kUnknown, a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(std::int64_t{-1}, std::int64_t{-1}));
  double x = 5, y = 5, w = 5, h = 5;
  EXPECT_FALSE(text_input_caret_rect(kUnknown, 0, x, y, w, h));
  EXPECT_EQ(x + y + w + h, 20);  // untouched
  text_input_update(kUnknown, u"x", 0, 0, 0, 0);
  text_input_commit(kUnknown, u"x", 0, 0);
  text_input_select(kUnknown, 0, 0);
  text_input_end_composition(kUnknown);
}

// Observers are never removed: each captures what it writes to by shared pointer, so one left
// from an earlier test of the same process stays harmless.
TEST_F(MainViewFocus, ObserversCountUpAndHearInIdOrder) {
  auto heard = std::make_shared<std::vector<std::pair<int, int>>>();
  const std::int32_t first = text::add_observer([heard](std::int32_t w, text::Change c) {
    if (w == 9) heard->emplace_back(1, static_cast<int>(c));
  });
  EXPECT_GE(first, 1);  // 1 when no earlier test of the process added one
  const std::int32_t second = text::add_observer([heard](std::int32_t w, text::Change c) {
    if (w != 9) return;
    heard->emplace_back(2, static_cast<int>(c));
    // Joins from the next notification on.
    text::add_observer([heard](std::int32_t w2, text::Change) {
      if (w2 == 9) heard->emplace_back(3, -1);
    });
  });
  EXPECT_EQ(second, first + 1);
  text::notify(9, text::Change::text);
  EXPECT_EQ(*heard, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  heard->clear();
  text::notify(9, text::Change::view);
  EXPECT_EQ(heard->size(), 3u);  // the observer added in this round is not called yet
  EXPECT_EQ(heard->at(2), std::make_pair(3, -1));
}

TEST_F(MainViewFocus, FocusChangesTellObserversOnlyWhenAFocusedEditorComesOrGoes) {
  MainView view(1);
  view.set_size(1100, 600, 1);
  auto log = std::make_shared<std::vector<text::Change>>();
  text::add_observer([log](std::int32_t w, text::Change c) {
    if (w == 1) log->push_back(c);
  });
  std::vector<text::Change>& heard = *log;
  view.set_focus(MainView::focus_editor);  // no note shown
  EXPECT_TRUE(heard.empty());
  view.set_focus(MainView::focus_list);

  MainView::EditorSlot& slot = open_note(view, "text\n");
  heard.clear();
  const int refreshes = shell.count("refresh_menus");
  view.tag_suggestions = {u"tag"};
  view.set_focus(MainView::focus_editor);
  EXPECT_EQ(heard, std::vector<text::Change>{text::Change::focus});
  EXPECT_TRUE(slot.editor->focused());
  EXPECT_EQ(view.focused_editor(), slot.editor.get());
  EXPECT_EQ(view.tag_suggestions.size(), 1u);
  EXPECT_GT(shell.count("refresh_menus"), refreshes);
  view.set_focus(MainView::focus_editor);
  EXPECT_EQ(heard.size(), 1u);
  view.set_focus(MainView::focus_find);
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_FALSE(slot.editor->focused());
  EXPECT_TRUE(view.tag_suggestions.empty());
  view.set_focus(MainView::focus_list);
  EXPECT_EQ(heard.size(), 2u);

  view.set_window_active(false);
  EXPECT_FALSE(slot.editor->window_active());
  view.focus_shown_editor();
  EXPECT_EQ(view.focus, MainView::focus_editor);
}

// Ticks as the shell's would: each at the time the view asks for, a frame when one is due.
TEST_F(MainViewFocus, ACaretBlinkRepaintsTheCaretAloneAndStopsAfterTenSeconds) {
  MainView view(1);
  testing::Window window;
  MainView::EditorSlot& slot = open_note(view, "text\nmore text\n");
  view.set_focus(MainView::focus_editor);
  const anim::Nanos start = now;
  advance(view, 0.3);  // the focus change's own animation ends; the caret is still shown
  ASSERT_FALSE(view.animator.busy());
  view.advance_frame();  // takes what the settled animations changed: a whole frame
  EXPECT_FALSE(view.take_damage());
  const testing::Frame first = window.draw(view, testing::kW, testing::kH, 1);
  EXPECT_FALSE(view.take_damage());  // the first frame's layout asked for a whole one more
  double ox = 0, oy = 0;
  view.editor_origin(ox, oy);
  const editor::Rect c = slot.editor->caret_rect(slot.editor->selection().caret);
  const double cx = ox + c.x + 1, cy = oy + c.y + c.height / 2;
  const std::uint32_t shown = first.at(cx, cy, 1);

  int ticks = 0, frames = 0;
  bool hidden_seen = false;
  while (view.needs_frames()) {
    ASSERT_LT(now - start, anim::Nanos{11'000'000'000}) << "the caret never stops";
    const std::int64_t wait = view.next_frame_in_ms();
    ASSERT_GE(wait, 0);
    advance(view, static_cast<double>(std::max<std::int64_t>(wait, 16)) / 1000);
    ++ticks;
    if (!view.advance_frame()) continue;
    const std::optional<std::vector<gfx::Rect>> areas = view.take_damage();
    ASSERT_TRUE(areas) << "a blink step repaints the whole window";
    ASSERT_EQ(areas->size(), 1u);
    const gfx::Rect* area = &areas->front();
    EXPECT_LE(area->left, ox + c.x);
    EXPECT_GE(area->right, ox + c.x + c.width);
    EXPECT_LE(area->top, oy + c.y);
    EXPECT_GE(area->bottom, oy + c.y + c.height);
    EXPECT_LE(area->width(), c.width + 4);
    EXPECT_LE(area->height(), c.height + 4);
    const testing::Frame f = window.draw(view, testing::kW, testing::kH, 1);
    hidden_seen = hidden_seen || f.at(cx, cy, 1) != shown;
    ++frames;
  }
  const anim::Nanos ran = now - start;
  EXPECT_GE(ran, anim::Nanos{10'000'000'000});
  EXPECT_TRUE(hidden_seen);
  // Fades only: the shown and hidden stretches of each second wait without ticking.
  EXPECT_GT(frames, 10 * 2 * 5);
  EXPECT_LT(ticks, frames + 10 * 4);
  // At rest the caret stays shown, and nothing is due however long the view waits.
  EXPECT_EQ(window.draw(view, testing::kW, testing::kH, 1).at(cx, cy, 1), shown);
  advance(view, 60);
  EXPECT_FALSE(view.needs_frames());
  EXPECT_FALSE(view.advance_frame());
  EXPECT_EQ(view.next_frame_in_ms(), -1);

  // A key press (any restart) blinks it again.
  slot.editor->set_selection(2, 2, true);
  EXPECT_TRUE(view.needs_frames());
  EXPECT_GT(view.next_frame_in_ms(), 400);
}

TEST_F(MainViewFocus, EditsReportToObserversThroughTheView) {
  MainView view(1);
  view.set_size(1100, 600, 1);
  MainView::EditorSlot& slot = open_note(view, "text\n");
  auto log = std::make_shared<std::vector<text::Change>>();
  text::add_observer([log](std::int32_t w, text::Change c) {
    if (w == 1) log->push_back(c);
  });
  std::vector<text::Change>& heard = *log;
  slot.editor->select(1, 2);
  EXPECT_EQ(view.remembered_note, slot.note_id);
  EXPECT_EQ(view.remembered_anchor, 1);
  EXPECT_EQ(view.remembered_caret, 2);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), text::Change::selection);
  slot.editor->insert_text(u"x");
  EXPECT_NE(std::find(heard.begin(), heard.end(), text::Change::text), heard.end());
}

TEST_F(MainViewFocus, PastingIntoTheSearchFieldMakesOneLine) {
  MainView view(1);
  view.set_size(1100, 600, 1);
  view.paste_into_search(u"\r\n");
  EXPECT_EQ(view.focus, MainView::focus_list);
  EXPECT_EQ(view.header.search_text(), u"");
  view.paste_into_search(u"two\r\n\twords\x01\x7f  ");
  EXPECT_EQ(view.focus, MainView::focus_search);
  EXPECT_EQ(view.header.search_text(), u"two words");
  EXPECT_EQ(view.search_text, u"two words");
  EXPECT_EQ(view.search_caret, 9);
  view.search_caret = 3;
  view.paste_into_search(u"\nnew");
  EXPECT_EQ(view.header.search_text(), u"twonew words");
  EXPECT_EQ(view.search_caret, 6);
}

// The core's window table, as far as the text-input service reads it.
class WindowTable {
 public:
  explicit WindowTable(MainView* view) {
    CoreHooks hooks;
    hooks.window_view = [view](int id) { return id == view->window_id ? view : nullptr; };
    app_internal::set_core_hooks(&hooks);
  }
  ~WindowTable() { app_internal::set_core_hooks(nullptr); }
};

TEST_F(MainViewFocus, TextInputReachesOnlyTheFocusedWritableEditor) {
  MainView view(1);
  view.set_size(1100, 600, 1);
  WindowTable table(&view);
  MainView::EditorSlot& slot = open_note(view, "Hello world\n\nSecond\n");
  EXPECT_FALSE(text_input_active(1));  // the list has the focus
  view.set_focus(MainView::focus_editor);
  EXPECT_TRUE(text_input_active(1));
  EXPECT_FALSE(text_input_active(2));
  EXPECT_EQ(text_input_length(1), 20);  // "Hello world", an empty block, "Second", a last empty one
  EXPECT_EQ(text_input_text(1, 6, 11), u"world");
  EXPECT_EQ(text_input_text(1, 13, 5'000'000'000ull), u"Second\n");
  EXPECT_EQ(text_input_text(1, 5'000'000'000ull, 5'000'000'001ull), u"");

  text_input_select(1, 11, 6);
  std::int64_t a = 0, b = 0;
  text_input_selection(1, a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(std::int64_t{6}, std::int64_t{11}));

  double x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(text_input_caret_rect(1, 0, x, y, w, h));
  const editor::Rect r = slot.editor->caret_rect(0);
  double ox = 0, oy = 0;
  view.editor_origin(ox, oy);
  EXPECT_EQ(x, r.x + ox);
  EXPECT_EQ(y, r.y + oy);
  EXPECT_EQ(w, 2);
  EXPECT_GT(ox, 500);

  // An input method composes over the selection, then commits.
  text_input_update(1, u"ni", 2, 0, 6, 11);
  EXPECT_TRUE(text_input_composing(1));
  text_input_composition_range(1, a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(std::int64_t{6}, std::int64_t{8}));
  EXPECT_EQ(slot.editor->text_range(0, 8), u"Hello ni");
  text_input_commit(1, u"\u4f60", -1, -1);
  EXPECT_FALSE(text_input_composing(1));
  text_input_composition_range(1, a, b);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(slot.editor->text_range(0, 7), u"Hello \u4f60");
  text_input_update(1, u"x", 1, 0, 0, 0);
  text_input_end_composition(1);
  EXPECT_FALSE(text_input_composing(1));
  EXPECT_EQ(slot.editor->text_range(0, 8), u"xHello \u4f60");

  // A selection past the composed text lands at its end; an empty update removes it again.
  text_input_update(1, u"ab", 5, 3, 1, 1);
  EXPECT_TRUE(text_input_composing(1));
  text_input_selection(1, a, b);
  EXPECT_EQ(std::make_pair(a, b), std::make_pair(std::int64_t{3}, std::int64_t{3}));
  text_input_update(1, u"", 0, 0, 1, 3);
  EXPECT_FALSE(text_input_composing(1));
  EXPECT_EQ(slot.editor->text_range(0, 8), u"xHello \u4f60");

  // Read-only (locked against changes): the service refuses.
  slot.editor->set_read_only(true);
  EXPECT_FALSE(text_input_active(1));
  EXPECT_EQ(text_input_length(1), 0);
  EXPECT_FALSE(text_input_caret_rect(1, 0, x, y, w, h));
}

TEST_F(MainViewFocus, SystemTimeIsWallClockMilliseconds) {
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  const std::int64_t now = system_time_ms();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 2000);
}

}  // namespace
}  // namespace wren
