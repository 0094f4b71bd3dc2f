#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "core/store/content_hash.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"
#include "editor/text_styles.hpp"
#include "foundation/files.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mainview/unsaved_notes.hpp"
#include "main_view_notes_fixture.hpp"
#include "mainview_test_support.hpp"

namespace wren {
namespace {

using testing::Frame;
using testing::loop_until;
using testing::Window;

using testing::kH;
using testing::kW;

// The bar's line for a note that could not be saved names the note and the cause in plain
// words from the error's number, never the store's message with its paths.
TEST(NotSavedText, NamesTheNoteAndTheCauseNeverAPath) {
  const struct {
    int err;
    const char* cause;
  } cases[] = {
      {ENOSPC, "the disk is full"},
      {EACCES, "permission denied"},
      {EROFS, "the disk is read-only"},
      {ENOENT, "the file or folder is not there"},
      {EDQUOT, "the disk is full"},
      {EIO, "the disk could not be read or written"},
      {ENAMETOOLONG, "the name is too long"},
      {0, "an unexpected error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cause);
    notes::SaveOutcome outcome;
    outcome.error = core::sys_error("cannot write", "/home/u/notes/n1/.note.md.tmp", c.err);
    outcome.error_code = c.err;
    EXPECT_EQ(to_utf8(not_saved_text(u"Plan", failure_reason(outcome))),
              std::string("“Plan” could not be saved: ") + c.cause + ".");
  }
}

// A title or a file name holding bidirectional controls never turns the rest of the bar's line
// or the question at closing around: each control is written out where it stands.
TEST(NotSavedText, AControlInTheNameNeverReordersTheLine) {
  notes::SaveOutcome outcome;
  outcome.error_code = ENOSPC;
  const std::u16string reason = failure_reason(outcome);
  const struct {
    std::u16string name;
    const char* shown;
  } cases[] = {
      {u"Plan\u202Eabc", "Plan<U+202E>abc"},
      {u"a\u2069\u202Eb\u2067c", "a<U+2069><U+202E>b<U+2067>c"},
      {u"\u200Fx", "<U+200F>x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(to_utf8(not_saved_text(c.name, reason)),
              std::string("“") + c.shown + "” could not be saved: the disk is full.");
  }
}

TEST_F(MainViewNotes, OpensTheSelectedNoteAndDrawsItInTheDetailPane) {
  const std::string id = create_note("# Opened\n\nSome text of the note.\n");
  MainView view(1);
  Window window;
  window.draw(view, kW, kH, 1);
  MainView::EditorSlot& slot = open(view, id);
  EXPECT_EQ(slot.note_id, id);
  EXPECT_EQ(slot.text_digest, core::sha256_hex("# Opened\n\nSome text of the note.\n"));
  EXPECT_EQ(slot.saved_revision, static_cast<std::int64_t>(slot.editor->version()));
  EXPECT_FALSE(slot.editor->read_only());
  EXPECT_EQ(view.shown_note_text(), u"Opened");
  const Frame f = window.draw(view, kW, kH, 1);
  f.save("open_note");
  double ox = 0, oy = 0;
  view.editor_origin(ox, oy);
  EXPECT_EQ(ox, view.detail_left());
  int inked = 0;
  for (int y = int(oy); y < int(oy) + 80; ++y)
    for (int x = int(ox); x < int(ox) + 300; ++x)
      if (((f.px(x, y) >> 8) & 0xFF) < 0x90) ++inked;
  EXPECT_GT(inked, 50);
  // Nothing of the note left of the detail pane.
  EXPECT_EQ(f.px(int(ox) - 3, int(oy) + 30), f.px(int(ox) - 3, 500));
}

TEST_F(MainViewNotes, ALateCompletionForAnEarlierSelectionIsDropped) {
  std::vector<std::string> ids = {create_note("A\n"), create_note("B\n"), create_note("C\n")};
  // The first list load is in first: its own choice of row, arriving late on a loaded machine,
  // would be a newer selection than B's. A and B are two notes it did not open.
  const auto loaded = loaded_view();
  MainView& view = *loaded;
  ASSERT_NE(view.shown_slot(), nullptr);
  std::erase(ids, view.shown_slot()->note_id);
  const std::string a = ids.at(0), b = ids.at(1);
  std::promise<void> open_gate;
  notes::with_store([gate = open_gate.get_future().share()](core::NoteStore*) { gate.wait(); });
  auto ui_turn = [&] {
    bool ran = false;
    notes::post_to_ui([&] { ran = true; });
    ASSERT_TRUE(loop_until([&] { return ran; }));
  };
  view.notes_selected({a});
  ui_turn();  // A's request is on the worker, behind the latch
  view.notes_selected({b});
  ui_turn();
  open_gate.set_value();
  settle_store();
  for (const auto& slot : view.slots) EXPECT_NE(slot->note_id, a);
  advance(view, 0.3);  // the slide from the note the load opened ends
  ASSERT_EQ(view.slots.size(), 1u);
  EXPECT_EQ(view.slots[0]->note_id, b);
}

TEST_F(MainViewNotes, AnUnreadableNoteLogsOneLineAndShowsNothing) {
  const std::string id = create_note("fine\n");
  std::ofstream(data.path() / "notes" / id / "note.json") << "{ not json";
  MainView view(1);
  view.set_size(kW, kH, 1);
  wait_for_list(view);  // the load selects the only note, which opens it
  EXPECT_TRUE(view.slots.empty());
  EXPECT_TRUE(view.detail_stack.panes().empty());
  EXPECT_EQ(count(log_text(), "notes: open note " + id + ": "), 1u);
}

TEST_F(MainViewNotes, SelectingTwoNotesSavesAndClosesAndMovesTheFocus) {
  const std::string a = create_note("first\n"), b = create_note("second\n");
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, a);
  view.set_focus(MainView::focus_editor);
  slot.editor->select(0, 0);
  slot.editor->insert_text(u"typed ");
  const std::uint64_t generation = view.open_generation;
  view.notes_selected({a, b});
  EXPECT_GT(view.open_generation, generation);
  EXPECT_TRUE(view.detail_stack.panes().empty());
  EXPECT_TRUE(view.slots.empty());
  EXPECT_EQ(view.focus, MainView::focus_list);
  settle_store();
  EXPECT_EQ(stored(a).markdown, "typed first\n");
}

TEST_F(MainViewNotes, AJustCreatedNoteOpensAtOnceWithTheCaretInIt) {
  const std::string id = create_note("  Draft title\n");
  MainView view(1);
  view.set_size(kW, kH, 1);
  wait_for_list(view);
  view.notes_selected({});
  settle_store();
  view.note_to_type_in = id;
  select(view, {id});  // no advance: shown without the slide
  ASSERT_TRUE(view.shown_slot());
  EXPECT_TRUE(view.note_to_type_in.empty());
  EXPECT_EQ(view.focus, MainView::focus_editor);
  EXPECT_EQ(view.focused_editor(), view.shown_editor());
  const auto sel = view.shown_editor()->selection();
  EXPECT_EQ(std::min(sel.anchor, sel.caret), 2);
  EXPECT_EQ(std::max(sel.anchor, sel.caret), 13);
}

TEST_F(MainViewNotes, TypingSavesOnceASecondAfterTheLastKey) {
  const std::string id = create_note("x\n");
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, id);
  const int before = changes;
  slot.editor->select(1, 1);
  for (const char16_t* key : {u"a", u"b", u"c"}) {
    slot.editor->insert_text(key);
    advance(view, 0.4);
    settle_store();
  }
  advance(view, 0.59);  // 0.99 s after the third
  settle_store();
  EXPECT_EQ(changes, before);
  advance(view, 0.02);
  settle_store();
  EXPECT_EQ(changes, before + 1);
  EXPECT_EQ(stored(id).markdown, "xabc\n");
  EXPECT_EQ(slot.save_timer, 0u);
}

TEST_F(MainViewNotes, ClosingTheWindowSavesItsEdits) {
  const std::string id = create_note("body\n");
  auto view = std::make_unique<MainView>(1);
  view->set_size(kW, kH, 1);
  open(*view, id).editor->insert_text(u"more ");
  view.reset();
  settle_store();
  EXPECT_EQ(stored(id).markdown, "more body\n");
}

TEST_F(MainViewNotes, ACleanNoteFollowsTheStoreAndKeepsSelectionAndScroll) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "Line " + std::to_string(i) + "\n\n";
  const std::string id = create_note(body);
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, id);
  editor::Editor& ed = *slot.editor;
  ed.select_range(3, 5);  // near the top, off screen once scrolled
  ed.scroll_to(900);
  const double scroll = ed.scroll_y();
  ASSERT_GT(scroll, 800);
  change_elsewhere(id, [](core::NotePackage& p) { *p.markdown = "Changed " + *p.markdown; });
  EXPECT_EQ(md(ed).substr(0, 13), u"Changed Line ");
  EXPECT_EQ(ed.selection().anchor, 3);
  EXPECT_EQ(ed.selection().caret, 5);
  EXPECT_EQ(ed.scroll_y(), scroll);
  EXPECT_EQ(slot.saved_revision, static_cast<std::int64_t>(ed.version()));
  EXPECT_EQ(slot.save_timer, 0u);  // a reload is no edit

  // With unsaved edits nothing changes; the next save overwrites the store.
  ed.select(0, 0);
  ed.insert_text(u"Mine ");
  change_elsewhere(id, [](core::NotePackage& p) { *p.markdown = "Theirs\n"; });
  EXPECT_EQ(md(ed).substr(0, 13), u"Mine Changed ");
  advance(view, 1.1);
  settle_store();
  EXPECT_EQ(stored(id).markdown->substr(0, 13), "Mine Changed ");
}

TEST_F(MainViewNotes, AColourChangedElsewhereRethemesTheEditor) {
  const std::string id = create_note("same\n", "yellow");
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, id);
  change_elsewhere(id, [](core::NotePackage& p) { p.meta.color = "blue"; });
  EXPECT_EQ(slot.color, "blue");
  EXPECT_EQ(slot.editor->layout().theme().accent, note_theme("blue", false).accent);
  EXPECT_NE(note_theme("blue", false).accent, note_theme("yellow", false).accent);
}

TEST_F(MainViewNotes, ANoteLockedAgainstChangesStaysReadOnlyAfterAReload) {
  const std::string id = create_note("fixed\n");
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, id);
  slot.edit_locked = true;
  slot.editor->set_read_only(true);
  view.set_focus(MainView::focus_editor);
  EXPECT_EQ(view.focused_editor(), nullptr);
  EXPECT_TRUE(view.editor_has_focus());
  change_elsewhere(id, [](core::NotePackage& p) { p.markdown = "refixed\n"; });
  EXPECT_EQ(md(*slot.editor), u"refixed\n");
  EXPECT_TRUE(slot.editor->read_only());
}

TEST_F(MainViewNotes, ASwitchToDarkRethemesOpenEditorsInThatFrame) {
  const std::string id = create_note("# Dark\n\nText.\n", "green");
  MainView view(1);
  Window window;
  window.draw(view, kW, kH, 1);
  MainView::EditorSlot& slot = open(view, id);
  EXPECT_FALSE(slot.editor->layout().theme().dark);
  set_desktop_dark(true);
  const Frame f = window.draw(view, kW, kH, 1);
  f.save("open_note_dark");
  EXPECT_TRUE(slot.editor->layout().theme().dark);
  EXPECT_EQ(slot.editor->layout().theme().accent, note_theme("green", true).accent);
  EXPECT_EQ(f.at(kW - 60, kH - 100, 1), 0xFF1E1E1Eu);
}

TEST_F(MainViewNotes, ADetachedViewTitlesItsWindowAndFocusesTheNote) {
  const std::string id = create_note("Alone in its window\n");
  MainView view(1);
  std::vector<std::u16string> titles;
  view.on_title = [&](const std::u16string& t) { titles.push_back(t); };
  // As a window of its own is given its note: the open comes after the frame's list refresh.
  view.set_detached(id);
  Window window;
  window.draw(view, 500, 400, 1);
  ASSERT_TRUE(loop_until([&] {
    advance(view, 0.05);
    return view.shown_slot() != nullptr;
  })) << "the note never showed";
  advance(view, 0.3);
  EXPECT_EQ(titles, std::vector<std::u16string>{u"Alone in its window"});
  EXPECT_EQ(view.focus, MainView::focus_editor);
  EXPECT_TRUE(view.shown_editor()->focused());
  double x = -1, y = -1;
  view.editor_origin(x, y);
  EXPECT_EQ(x, 0);
  window.draw(view, 500, 400, 1).save("detached_note");
  change_elsewhere(id, [](core::NotePackage& p) { p.markdown = "Retitled\n"; });
  EXPECT_EQ(titles.back(), u"Retitled");
}

core::NotePackage locked_package(const std::string& id, const std::string& body) {
  core::NotePackage p;
  p.meta.id = id;
  p.meta.created = p.meta.modified = p.meta.date = 1000;
  p.markdown = body;
  auto locked = core::crypto::lock_note(p, u"secret", 1000);
  EXPECT_TRUE(locked.ok()) << locked.error();
  return locked.ok() ? std::move(locked).value() : p;
}

TEST_F(MainViewNotes, ALockedNoteShowsAnEmptyReadOnlyEditorAndIsNeverSaved) {
  on_store([](core::NoteStore& store) {
    ASSERT_TRUE(store.save(locked_package("locked-1", "hidden\n"), 0).ok());
  });
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, "locked-1");
  EXPECT_TRUE(slot.locked);
  EXPECT_TRUE(slot.editor->read_only());
  EXPECT_EQ(md(*slot.editor), u"");
  EXPECT_TRUE(view.shown_note_locked());
  EXPECT_TRUE(view.shown_note_protected());
  EXPECT_EQ(view.shown_note_text(), u"Locked Note");
  view.set_focus(MainView::focus_editor);
  EXPECT_TRUE(view.editor_has_focus());
  EXPECT_EQ(view.focused_editor(), nullptr);
  const int before = changes;
  view.save_all();
  settle_store();
  EXPECT_EQ(changes, before);
}

TEST_F(MainViewNotes, TheLiveMarkdownReportIsLogged) {
  const std::string id = create_note("x\n");
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, id);
  slot.editor->on_live_rules({});
  slot.editor->on_live_rules({3, -1, 12});
  const std::string log = log_text();
  EXPECT_NE(log.find("markdown live:\n"), std::string::npos) << log;
  EXPECT_NE(log.find("markdown live: 3 -1 12\n"), std::string::npos) << log;
}

// A failed save keeps the edits: the reload after another note's save leaves them, and the
// next save writes them although the slot looked clean.
TEST_F(MainViewNotes, AFailedSaveIsNotUndoneByTheNextReload) {
  const std::string a = create_note("original\n"), b = create_note("other\n");
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, a);
  const auto restore = break_body(a, "original\n");
  type_and_save(view, slot, u"edited ");
  settle_store();
  EXPECT_TRUE(slot.save_failed);
  EXPECT_EQ(count(log_text(), "notes: save note " + a + " (text): "), 1u);

  restore();
  change_elsewhere(b, [](core::NotePackage& p) { p.markdown = "other, saved\n"; });
  EXPECT_EQ(md(*slot.editor), u"edited original\n");
  EXPECT_TRUE(view.has_unsaved_edits());

  view.save_all();  // as closing the window does
  settle_store();
  EXPECT_FALSE(slot.save_failed);
  EXPECT_EQ(stored(a).markdown, "edited original\n");
}

// A note shown in two windows: the text one of them could not save comes into the other, still
// unsaved, so that a change typed there carries it on instead of saving over it; once the first
// window saves it after all, the other shows what is stored and never writes the text it took
// back over it.
TEST_F(MainViewNotes, TextAnotherWindowCouldNotSaveComesIntoThisOnesEditorUntilSaved) {
  for (const bool typed_here : {true, false}) {
    SCOPED_TRACE(typed_here ? "typed in the window that took the text" : "saved where it failed");
    const std::string a = create_note("original\n");
    MainView first(1), second(2);
    first.set_size(kW, kH, 1);
    second.set_size(kW, kH, 1);
    MainView::EditorSlot& here = open(first, a);
    MainView::EditorSlot& there = open(second, a);
    const auto restore = break_body(a, "original\n");
    type_and_save(second, there, u"second ");
    ASSERT_TRUE(there.save_failed);
    first.notes_changed();  // as every failed save announces
    settle_store();
    EXPECT_EQ(md(*here.editor), u"second original\n");
    EXPECT_TRUE(first.has_unsaved_edits());

    restore();
    if (typed_here) {
      type_and_save(first, here, u"first ");
      EXPECT_EQ(stored(a).markdown, "first second original\n");
      continue;
    }
    type_and_save(second, there, u"more ");
    ASSERT_EQ(stored(a).markdown, "more second original\n");
    first.notes_changed();
    settle_store();
    EXPECT_EQ(md(*here.editor), u"more second original\n");
    first.save_all();  // as closing the window does
    settle_store();
    EXPECT_EQ(stored(a).markdown, "more second original\n");
  }
}

// The protected save keeps a star given to the note since it was unlocked.
TEST_F(MainViewNotes, AProtectedSaveKeepsTheStoredFlags) {
  on_store([](core::NoteStore& store) {
    ASSERT_TRUE(store.save(locked_package("locked-2", "secret body\n"), 0).ok());
  });
  MainView view(1);
  view.set_size(kW, kH, 1);
  MainView::EditorSlot& slot = open(view, "locked-2");
  ASSERT_TRUE(slot.locked);
  // What the unlock does with the fields of the store's unlock.
  auto unlocked = core::crypto::unlock(stored("locked-2"), u"secret");
  ASSERT_TRUE(unlocked.ok()) << unlocked.error();
  slot.locked = false;
  slot.unlocked_protected = true;
  slot.package = std::make_unique<core::NotePackage>(unlocked.value().package);
  slot.password = unlocked.value().key;
  slot.lock = std::make_unique<core::LockInfo>(unlocked.value().lock);
  slot.text_digest = core::sha256_hex("secret body\n");
  slot.editor->set_markdown(u"secret body\n", false);
  slot.saved_revision = static_cast<std::int64_t>(slot.editor->version());

  change_elsewhere("locked-2", [](core::NotePackage& p) {
    p.meta.starred = true;
    p.meta.color = "green";
  });
  slot.editor->select(0, 0);
  slot.editor->insert_text(u"more ");
  advance(view, 1.1);
  settle_store();
  const core::NotePackage saved = stored("locked-2");
  EXPECT_TRUE(saved.meta.lock.has_value());
  EXPECT_FALSE(saved.markdown.has_value());
  EXPECT_TRUE(saved.meta.starred);
  EXPECT_EQ(saved.meta.color, "green");
  auto reopened = core::crypto::unlock(saved, u"secret");
  ASSERT_TRUE(reopened.ok()) << reopened.error();
  EXPECT_EQ(reopened.value().package.markdown, "more secret body\n");
}

}  // namespace
}  // namespace wren
