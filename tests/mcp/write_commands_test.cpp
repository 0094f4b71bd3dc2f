// The commands that write notes and drive the editors, through the channel against the notes
// service on a private data folder and real main views.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands_fixture.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

// The tests send JSON command texts with ask and compare both the answer and its effect: on the
// stored note, on the editor of a view, or on the calls the shell recorded. Notes must be made
// with create before add_view shows them, and a view must exist before a command can work in its
// editor. Without one, a content edit goes to the stored note. SetUp prepares the setting, the
// waits and the change listener that all the fixture's tests share. Results are read back through
// the store, so an answer that merely claims success does not pass.
class WriteCommands : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    set_setting_bool("WrenfolioAllowExternalControl", true);
    // The first and last waits are long so that a slow machine does not end one early. The test
    // that wants a deadline to run out shortens them to 200 and 1000.
    mcp::mcp_testing::set_editor_waits(10000, 40, 10, 10000);
    // The listener captures this, so it must not be called once the fixture is gone. Tests compare
    // the count with a value saved earlier or with a lower bound, because one command may notify
    // more than once.
    notes::on_changed([this] { ++changes; });
  }
  void TearDown() override {
    // The waits are set through a free function and are not held by the fixture, so they are set
    // again here, without arguments, before the next test can meet them.
    mcp::mcp_testing::set_editor_waits();
    CommandsTest::TearDown();
  }

  // ASSERT_TRUE needs a function returning void, which the lambda is and this method is not. A
  // failed load therefore leaves just the lambda, and the caller gets an empty package along with
  // the recorded failure.
  core::NotePackage stored(const std::string& id) {
    core::NotePackage package;
    on_store([&](core::NoteStore& store) {
      auto loaded = store.load(id);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      package = std::move(loaded).value();
    });
    return package;
  }
  std::filesystem::path folder(const std::string& id) {
    std::filesystem::path path;
    // The path is filled in through a captured reference, so this relies on on_store having run
    // the lambda by the time it returns, as stored does.
    on_store([&](core::NoteStore& store) { path = store.package_folder(id); });
    return path;
  }
  // Fails the test when the command succeeded, but still returns the "error" text so the caller's
  // comparison is reported too. An answer with no "ok" member counts as a refusal.
  std::string error_of(const std::string& text) {
    const JsonValue a = ask(text);
    EXPECT_FALSE(a.find("ok") && a.find("ok")->boolean) << text << " " << a.dump(true);
    return text_of(a, "error");
  }
  // The view must already show a note in an editor. The reference points at the slot's own editor,
  // so it is good just as long as the slot keeps it.
  editor::Editor& main_editor(MainView& view) {
    MainView::EditorSlot* slot = view.shown_slot();
    EXPECT_TRUE(slot && slot->editor);
    return *slot->editor;
  }

  int changes = 0;
};

// The refusal an argument check throws, for comparing texts.
template <typename F>
std::string refusal_of(F f) {
  // Catches mcp::Refusal alone. An exception of another type goes on to the test framework and
  // fails the test there.
  try {
    f();
  } catch (const mcp::Refusal& r) {
    return r.message();
  }
  // A check that lets its argument through yields this text, which then differs from the command's
  // error and cannot pass for an empty one.
  return "(no refusal)";
}

TEST_F(WriteCommands, CreateNoteChecksItsArgumentsInOrder) {
  // The expected texts for the colour and the tag come from the argument checks themselves. The
  // test thus fixes which check answers first, and a rewording of either message does not break
  // it.
  const std::string teal = refusal_of([] { mcp::color_argument("teal", "create_note"); });
  const std::string bad_tag = refusal_of([] { mcp::tag_argument("two words", "create_note"); });
  struct Case {
    std::string args;
    std::string error;
  } cases[] = {
      {R"("title":"  ","markdown":"\n\t")", "create_note needs a \"title\" or some \"markdown\"."},
      {R"("title":"x","activate":true)", "create_note: \"activate\" goes with \"open\": true."},
      {R"("title":"x","open":false,"activate":true)",
       "create_note: \"activate\" goes with \"open\": true."},
      {R"("title":"x","color":"teal")", teal},
      // The tag is checked before the colour.
      {R"("title":"x","tags":["two words"],"color":"teal")", bad_tag},
  };
  // The args hold members without braces. The loop puts them after "cmd" and closes the object, so
  // a case must not begin or end with a comma.
  for (const Case& c : cases)
    EXPECT_EQ(error_of(R"({"cmd":"create_note",)" + c.args + "}"), c.error) << c.args;
  // The arguments are checked before anything is stored: after five refusals the list is still
  // empty.
  EXPECT_EQ(ids_of(ask(R"({"cmd":"list_notes"})")).size(), 0u);
}

TEST_F(WriteCommands, CreateNoteStoresTitleTagsAndColour) {
  // The input is untidy on purpose. " Plan\nB " is trimmed and its line break becomes a space,
  // giving "Plan B"; "#Work" and "work" fold into the one tag "work"; " BLUE " becomes "blue".
  const JsonValue a = ask(R"({"cmd":"create_note","title":" Plan\nB ","markdown":"- one\n- two",)"
                          R"("tags":["#Work","work"],"color":" BLUE "})");
  ASSERT_TRUE(a.find("ok")->boolean) << a.dump(true);
  const std::string id = text_of(a, "zguid");
  // The answer spells the id in upper case, and that same spelling goes to the store below, so a
  // load must succeed with it.
  EXPECT_EQ(id, core::ascii_upper(id));
  EXPECT_EQ(text_of(a, "title"), "Plan B");
  EXPECT_EQ(text_of(a, "color"), "blue");
  EXPECT_EQ(a.find("tags")->dump(true), R"(["work"])");
  EXPECT_FALSE(a.find("open")->boolean);
  EXPECT_EQ(text_of(a, "created"), text_of(a, "modified"));
  EXPECT_GE(changes, 1);

  const core::NotePackage p = stored(id);
  // A new note has one instant for all three times, so it does not look edited from the start.
  EXPECT_EQ(p.meta.created, p.meta.modified);
  EXPECT_EQ(p.meta.created, p.meta.date);
  const std::string md = p.markdown.value_or("");
  // With a start position of 0, rfind can match at index 0 alone, which makes this a test for how
  // the text begins.
  EXPECT_EQ(md.rfind("# Plan B\n", 0), 0u) << md;
  // Takes what follows the last line break, so the tag must be the last line with no break after
  // it. The duplicate tag would show here as "#work #work".
  EXPECT_EQ(md.substr(md.rfind('\n') + 1), "#work") << md;
  EXPECT_NE(md.find("- two"), std::string::npos) << md;

  // A null colour is no colour: the default.
  const JsonValue plain = ask(R"({"cmd":"create_note","markdown":"just text","color":null})");
  EXPECT_EQ(text_of(plain, "color"), "yellow");
}

TEST_F(WriteCommands, CreateNoteOpensInTheMainWindowOrSaysWhyNot) {
  // Only a note window: the note is made, the answer is the main window's absence.
  create({"d-1", "# Alone"});
  // The third argument makes this a window for one note, which "open" does not accept in place of
  // the main window.
  add_view(2, "d-1", true);
  EXPECT_EQ(error_of(R"({"cmd":"create_note","title":"Orphan","open":true})"),
            "open_note: the main window is not open (only note windows are).");
  // The refusal to open does not undo the creation. A caller that sees this error and simply
  // repeats the command would have two notes.
  EXPECT_EQ(ids_of(ask(R"({"cmd":"list_notes","search":"Orphan"})")).size(), 1u);

  MainView& main = add_view(1, "d-1");
  const JsonValue a = ask(R"({"cmd":"create_note","title":"Shown","open":true,"activate":true})");
  EXPECT_EQ(text_of(a, "open"), "main") << a.dump(true);
  // The view gives the id in the store's spelling and the answer gives it in upper case, so one
  // side is converted before the two are compared.
  EXPECT_EQ(core::ascii_upper(mcp::cmd::shown_note_id(main)), text_of(a, "zguid"));
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "activate 1"), shell.calls.end());
}

// Covers the commands that change a note's metadata: setting a value it already has must leave the
// file alone, while a real change must reach the store and the listener.
TEST_F(WriteCommands, StarTrashAndColourChangeOnlyWhatDiffers) {
  create({"ab-1", "# Plain"});
  create({"lk-2", "# Secret title\n\nbody"}, true);
  // Reads the write time of note.json. An unchanged time shows that the file was not written
  // again, which the answer alone could not tell.
  const auto json_time = [&](const std::string& id) {
    return std::filesystem::last_write_time(folder(id) / "note.json");
  };

  const auto before = json_time("ab-1");
  // Saved after both notes exist, so that whatever creating them reported is left out of the
  // comparisons below.
  const int heard = changes;
  JsonValue a = ask(R"({"cmd":"star","zguid":"ab-1","starred":false})");
  // Asking for the state the note already has is a success, not an error. The id was sent as
  // "ab-1" and comes back as "AB-1".
  EXPECT_EQ(a.dump(true), R"({"ok":true,"starred":false,"title":"Plain","zguid":"AB-1"})");
  EXPECT_EQ(json_time("ab-1"), before);
  EXPECT_EQ(changes, heard);

  // The cases run in order on the same note. The one that takes it out of the trash means
  // something just because the case before put it there. They also vary the id's case and the
  // blanks around it, which must all lead to ab-1.
  struct Case {
    std::string command;
    std::string member;  // answered as sent
    std::function<bool(const core::NoteMeta&)> stored;
  } cases[] = {
      {R"("cmd":"star","zguid":"AB-1")", R"("starred":true)",
       [](const core::NoteMeta& m) { return m.starred; }},
      {R"("cmd":"trash","zguid":" ab-1 ")", R"("trashed":true)",
       [](const core::NoteMeta& m) { return m.trashed; }},
      {R"("cmd":"trash","zguid":"ab-1","trashed":false)", R"("trashed":false)",
       [](const core::NoteMeta& m) { return !m.trashed; }},
      {R"("cmd":"set_color","zguid":"ab-1","color":" RED ")", R"("color":"red")",
       [](const core::NoteMeta& m) { return m.color == "red"; }},
  };
  for (const Case& c : cases) {
    const JsonValue answer = ask("{" + c.command + "}");
    EXPECT_NE(answer.dump(true).find(c.member), std::string::npos) << answer.dump(true);
    EXPECT_EQ(text_of(answer, "zguid"), "AB-1");
    // The predicate looks at the note loaded afresh, so a command that answers rightly without
    // saving fails here.
    EXPECT_TRUE(c.stored(stored("ab-1").meta)) << c.command;
  }
  EXPECT_GT(changes, heard);

  // A protected note is filed like any other and keeps its title to itself.
  a = ask(R"({"cmd":"star","zguid":"LK-2"})");
  EXPECT_EQ(text_of(a, "title"), "Locked Note");
  EXPECT_TRUE(stored("lk-2").meta.starred);
  // The encrypted content is still there, so starring the note neither opened it nor replaced it
  // with plain text.
  EXPECT_TRUE(stored("lk-2").content_enc.has_value());

  // Only ids the index holds reach the note folders.
  for (const std::string id : {"nope", "../ab-1", "ab-1/../ab-1"})
    EXPECT_EQ(error_of(R"({"cmd":"star","zguid":")" + id + "\"}"),
              "no note has the zguid \u201c" + id + "\u201d (list_notes and search give them).");
  // The refusal quotes the argument whole, whatever it holds.
  for (const std::string& color : {std::string("teal"), std::string("red\0<evil>", 10)}) {
    // The second colour holds a zero byte, so it is built with its length, 10; without it the
    // string would end at "red", a valid colour. Going through JsonValue escapes the byte so that
    // the command is still valid JSON.
    const std::string error =
        error_of(R"({"cmd":"set_color","zguid":"ab-1","color":)" + JsonValue(color).dump() + "}");
    EXPECT_EQ(error, refusal_of([&] { mcp::color_argument(color, "set_color"); }));
    EXPECT_NE(error.find(color + "\u201d is not a note colour."), std::string::npos) << error;
  }
}

TEST_F(WriteCommands, ContentEditsOnStoredNotes) {
  // One note serves all the cases, and each accepted edit is the starting point of the next.
  // Moving or removing a case can change the counts that later ones expect.
  create({"c-1", "# Tasks\n\n[ ] milk\n[x] eggs\n\nsome words here\n\n#home"});
  struct Case {
    std::string args;
    std::string expect;  // a fragment of the answer, or the whole error text
    bool ok;
  } cases[] = {
      {R"("cmd":"replace_text","find":"","replace":"x")", "replace_text: \"find\" is empty.",
       false},
      {R"("cmd":"replace_text","find":"")", "replace_text: \"find\" is empty.", false},
      {R"("cmd":"replace_text","find":"zzz")",
       "replace_text requires \"replace\" (the new text; \"\" deletes).", false},
      {R"("cmd":"replace_text","find":"zzz","replace":"y")", R"("changed":false)", true},
      {R"("cmd":"replace_text","find":"zzz","replace":"y")", R"("replaced":0)", true},
      {R"("cmd":"replace_text","find":" ","replace":"_")", R"("replaced":1)", true},
      {R"("cmd":"replace_text","find":"WORDS","replace":"","case_sensitive":false)",
       R"("replaced":1)", true},
      {R"("cmd":"insert_markdown","markdown":"x","heading":"Tasks")",
       "insert_markdown: \"heading\" is only read with \"at\": \"after_heading\".", false},
      {R"("cmd":"insert_markdown","markdown":"x","at":"after_heading","heading":" ")",
       "insert_markdown: \"at\": \"after_heading\" needs \"heading\" (the heading's text).", false},
      {R"("cmd":"insert_markdown","markdown":"Added","at":"after_heading","heading":"tasks")",
       R"("at":"after_heading")", true},
      {R"("cmd":"apply_block","paragraph":1)",
       "apply_block requires \"block\": one of h1, h2, h3, p, bullet, numbered, checkbox, "
       "quote, code.",
       false},
      {R"("cmd":"toggle_checkbox","index":0,"match":"milk")",
       "toggle_checkbox: give one of \"index\", \"paragraph\" or \"match\".", false},
      {R"("cmd":"toggle_checkbox","match":"milk")", R"("checked":true)", true},
      {R"("cmd":"add_tag","tag":"#Home")", R"("changed":false)", true},
      {R"("cmd":"add_tag","tag":"work")", R"("tag":"work")", true},
      {R"("cmd":"remove_tag","tag":"garden")", R"("removed":0)", true},
      {R"("cmd":"remove_tag","tag":"home")", R"("removed":1)", true},
  };
  for (const Case& c : cases) {
    const JsonValue a = ask("{" + c.args + R"(,"zguid":"c-1"})");
    // A refusal must match the whole error text, whereas a success is searched for a fragment,
    // because its answer has further members.
    if (!c.ok) {
      EXPECT_EQ(text_of(a, "error"), c.expect) << c.args;
      continue;
    }
    const std::string dump = a.dump(true);
    EXPECT_NE(dump.find(c.expect), std::string::npos) << c.args << " " << dump;
    // No view is open in this test, so the edit is made on the stored note. With no editor there
    // is no undo step either, and the answer leaves that member out.
    EXPECT_EQ(text_of(a, "editor"), "none") << dump;
    EXPECT_EQ(a.find("undo"), nullptr);
    // None of the accepted edits touches the heading, so the title must stay the same throughout.
    EXPECT_EQ(text_of(a, "title"), "Tasks") << dump;
  }
  const std::string md = stored("c-1").markdown.value_or("");
  // Two cases together give this. The space case turns "some words here" into "some_words here":
  // one match, though the paragraph has two spaces, and the spaces of the heading and checkbox
  // markup are passed over. Deleting WORDS without regard to case then leaves "some_ here".
  EXPECT_NE(md.find("some_ here"), std::string::npos) << md;
  // Tags are compared without the # and without case: adding "#Home" found #home already there,
  // and removing "home" took it away.
  EXPECT_EQ(md.find("#home"), std::string::npos) << md;
  EXPECT_NE(md.find("#work"), std::string::npos) << md;
  EXPECT_NE(md.find("Added"), std::string::npos) << md;

  // "cursor" needs an editor's selection; the scripted change refuses without one.
  EXPECT_FALSE(
      error_of(R"({"cmd":"insert_markdown","zguid":"c-1","markdown":"x","at":"cursor"})").empty());
  // Empty text is a valid new content here, unlike an empty "find", which is refused.
  const JsonValue emptied = ask(R"({"cmd":"set_markdown","zguid":"c-1","markdown":""})");
  EXPECT_EQ(emptied.find("length")->number, 0) << emptied.dump(true);
  EXPECT_TRUE(emptied.find("changed")->boolean);
}

TEST_F(WriteCommands, AnOpenNoteIsEditedInItsEditorAsOneUndoStep) {
  create({"e-1", "# Open\n\nalpha beta gamma"});
  MainView& main = add_view(1, "e-1");
  // Both windows show the same note, so the answer's "editor" member has to say which of them took
  // the edit.
  add_view(2, "e-1", true);  // also in a window of its own: the main window's editor wins
  editor::Editor& editor = main_editor(main);
  const std::u16string original = editor.plain_text();
  // Looks the word up in the text as it is at the time of the call, so the same helper gives
  // positions before and after an edit. A missing word gives -1.
  const auto at = [&](const char16_t* word) {
    return static_cast<std::int32_t>(editor.plain_text().find(word));
  };

  struct Case {
    const char* find;
    const char* replace;
    const char16_t* caret_word;  // the caret sits at this word's start (plus `inside`)
    std::int32_t inside;
    const char16_t* after_word;  // where it is after the change (plus `after_inside`)
    std::int32_t after_inside;
  } cases[] = {
      {"gamma", "G", u"alpha", 0, u"alpha", 0},    // after the caret: it stays
      {"alpha", "A", u"gamma", 0, u"gamma", 0},    // before: it moves with its text
      {"beta", "BETAX", u"beta", 2, u"BETAX", 5},  // around it: after the new text
  };
  for (const Case& c : cases) {
    // Both ends are put at one place, which makes a bare caret. For "alpha" to "A" the caret
    // starts at gamma; the text before it shrinks by 4, so it must move back by 4 to stay at
    // gamma. For "beta" to "BETAX" it starts 2 units inside the word and must end 5 units after
    // the word's start.
    editor.set_selection(at(c.caret_word) + c.inside, at(c.caret_word) + c.inside, true);
    const std::u16string before = editor.plain_text();
    const JsonValue a = ask(std::string(R"({"cmd":"replace_text","zguid":"e-1","find":")") +
                            c.find + R"(","replace":")" + c.replace + R"("})");
    EXPECT_EQ(text_of(a, "editor"), "main") << a.dump(true);
    EXPECT_EQ(text_of(a, "undo"), "Script edit");
    EXPECT_TRUE(a.find("changed")->boolean);
    EXPECT_EQ(text_of(a, "title"), "Open");
    EXPECT_EQ(editor.selection().caret, at(c.after_word) + c.after_inside) << c.find;
    EXPECT_EQ(editor.selection().anchor, editor.selection().caret);
    // A single undo must bring back the whole text. That also returns the note to its first state,
    // which the next case's words rely on.
    editor.undo();
    EXPECT_EQ(editor.plain_text(), before) << c.find;
  }
  EXPECT_EQ(editor.plain_text(), original);

  // The change was saved with the note at once.
  ask(R"({"cmd":"replace_text","zguid":"E-1","find":"beta","replace":"delta"})");
  // Lets pending work finish before the store is read.
  settle();
  EXPECT_NE(stored("e-1").markdown.value_or("").find("delta"), std::string::npos);

  // Nothing to change: nothing recorded.
  const JsonValue same = ask(R"({"cmd":"add_tag","zguid":"e-1","tag":"x"})");
  const JsonValue again = ask(R"({"cmd":"add_tag","zguid":"e-1","tag":"x"})");
  EXPECT_TRUE(same.find("changed")->boolean);
  EXPECT_FALSE(again.find("changed")->boolean);
  // An "undo" member here would promise a step that was not recorded, and a caller undoing it
  // would take back the edit before.
  EXPECT_EQ(again.find("undo"), nullptr);
}

TEST_F(WriteCommands, ALockedNoteOnItsLockScreenTakesTheStorePathAndIsRefused) {
  create({"l-1", "# Hidden\n\nbody"}, true);
  MainView& main = add_view(1, "l-1");
  // The test depends on this: were the note already unlocked, the refusal below would not be about
  // the lock screen.
  ASSERT_TRUE(main.shown_note_locked());
  EXPECT_EQ(error_of(R"({"cmd":"replace_text","zguid":"l-1","find":"body","replace":"x"})"),
            "the note is protected with a password: open it in Wrenfolio and enter the password "
            "first.");
}

TEST_F(WriteCommands, FollowEditorNeedsSixMatchesInARow) {
  create({"f-1", "# First"});
  create({"f-2", "# Second"});
  MainView& main = add_view(1, "f-1");
  // A deadline one minute ahead, in milliseconds of the steady clock, so that it cannot pass while
  // the first two checks run.
  const auto far = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count()) +
           60000;
  };
  // Empty means that done has not been called yet, which is different from having been called with
  // false.
  std::optional<bool> result;
  const auto done = [&](bool shown) { result = shown; };
  // Five matches so far: the sixth poll, now, settles it.
  mcp::cmd::follow_editor("F-1", false, far(), 0, 5, done);
  // The id is sent as "F-1" while the view shows "f-1", so the match must ignore case. The result
  // is there without running the loop.
  EXPECT_EQ(result, std::optional<bool>(true));
  // Four so far: this poll is the fifth, so it waits for one more.
  result.reset();
  mcp::cmd::follow_editor("f-1", false, far(), 0, 4, done);
  EXPECT_FALSE(result.has_value());
  // The sixth match needs another poll, and that comes just when the event loop runs.
  ASSERT_TRUE(loop_until([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);

  // The user moves away while the tool waits: the note is selected again.
  result.reset();
  mcp::cmd::show_in_main_window("f-2", false, false, done);
  main.notes_selected({"f-1"});
  ASSERT_TRUE(loop_until([&] { return result.has_value(); }));
  EXPECT_TRUE(*result);
  // Checks the view as well as the result: f-2 must be showing again after f-1 was selected in
  // between.
  EXPECT_EQ(mcp::cmd::shown_note_id(main), "f-2");

  // A note the view can never show: false at the deadline.
  mcp::mcp_testing::set_editor_waits(200, 40, 10, 1000);
  result.reset();
  mcp::cmd::show_in_main_window("no-such", false, false, done);
  ASSERT_TRUE(loop_until([&] { return result.has_value(); }));
  // Running out of time is still an answer. The callback is called with false, so a waiting
  // command can finish.
  EXPECT_FALSE(*result);
}

TEST_F(WriteCommands, OpenNoteFindsTheNoteWhereverTheListHidesIt) {
  create({"o-1", "# Visible", 5000});
  create({"o-2", "# Binned", 4000, {}, false, true});
  create({"o-3", "# Searched", 3000});
  MainView& main = add_view(1, "o-1");

  JsonValue a = ask(R"({"cmd":"open_note","zguid":"o-1"})");
  EXPECT_EQ(a.dump(true),
            R"({"ok":true,"shown":true,"title":"Visible","window":"main","zguid":"O-1"})");

  a = ask(R"({"cmd":"open_note","zguid":"o-2"})");
  EXPECT_TRUE(a.find("shown")->boolean) << a.dump(true);
  // The note is in the trash and not in the list shown so far, so the command has to move the
  // sidebar selection there.
  EXPECT_EQ(main.selected_key, main.trash_label);

  // A search that hides the note is cleared first.
  main.select_sidebar(main.all_label, false);
  main.header.show_search(false);
  main.set_header_title(u"Visible");
  settle();
  // Makes sure the search really hides the note. Otherwise the next command could succeed without
  // clearing anything.
  ASSERT_EQ(main.list.row_of("o-3"), -1);
  a = ask(R"({"cmd":"open_note","zguid":"o-3"})");
  EXPECT_TRUE(a.find("shown")->boolean) << a.dump(true);
  EXPECT_TRUE(main.search_text.empty());

  // A window of its own.
  // A window of its own: the shell makes it after the command asked, and the command waits.
  mcp::mcp_testing::set_editor_waits(10000, 40, 10, 15000);
  std::string asked;
  open_in_window = [&](const std::string& id) { asked = id; };
  // The command is dispatched directly and its answer is caught in a callback, because it cannot
  // finish until add_view makes the window below. Waiting for the answer at this point would keep
  // the test from ever getting there.
  std::optional<std::string> answer;
  mcp::dispatch_json(R"({"cmd":"open_note","zguid":"o-3","window":"detached"})",
                     [&](std::string text) { answer = std::move(text); });
  ASSERT_TRUE(loop_until([&] { return !asked.empty(); }));
  EXPECT_EQ(asked, "o-3");
  // Plays the shell's part: open_in_window noted the id but made no window, and the command is
  // still waiting for one.
  add_view(3, asked, true);
  ASSERT_TRUE(loop_until([&] { return answer.has_value(); }));
  JsonValue::parse(*answer, &a);
  EXPECT_EQ(text_of(a, "open"), "detached") << *answer;
  // Already in its window: activated there.
  a = ask(R"({"cmd":"open_note","zguid":"O-3","window":"detached","activate":true})");
  EXPECT_EQ(text_of(a, "open"), "detached") << a.dump(true);
  EXPECT_NE(std::find(shell.calls.begin(), shell.calls.end(), "activate 3"), shell.calls.end());
}

TEST_F(WriteCommands, SelectionReadsAndSetsTheEditorsSelection) {
  create({"s-1", "# Head\n\nfirst line\n\nsecond line"});
  create({"s-2", "# Closed"});
  MainView& main = add_view(1, "s-1");
  // The first command names no note, so it is answered from the active view.
  active = 1;
  editor::Editor& editor = main_editor(main);
  const auto n = static_cast<std::int32_t>(editor.plain_text().size());
  const std::int32_t second = static_cast<std::int32_t>(editor.plain_text().find(u"second"));
  // The two ends are given with the later one first. The answer must still count forwards:
  // location at "second", length 3, text "sec".
  editor.set_selection(second + 3, second, false);

  JsonValue a = ask(R"({"cmd":"selection"})");
  EXPECT_EQ(a.find("location")->number, second);
  EXPECT_EQ(a.find("length")->number, 3);
  EXPECT_EQ(text_of(a, "text"), "sec");
  EXPECT_EQ(text_of(a, "window"), "main");
  EXPECT_EQ(a.find("text_length")->number, n);
  // Paragraphs count from 0 and the selection is in the last one, so this index plus 1 is the
  // number of paragraphs that the refusal for paragraph 99 must name.
  const double paragraph = a.find("paragraph")->number;

  // The cases sit on the edges of the text. Location n, just after the last character, is a valid
  // caret, while n + 1 is refused. A length of 1000 is cut to n - second, not refused. Paragraph 0
  // selects "Head" without its line break, so its length is 4.
  struct Case {
    std::string args;
    std::int32_t location;  // -1: refused with `error`
    std::int32_t length;
    std::string error;
  } cases[] = {
      {R"("location":)" + std::to_string(n), n, 0, ""},
      {R"("location":)" + std::to_string(second) + R"(,"length":1000)", second, n - second, ""},
      {R"("location":0,"length":4,"scroll":false)", 0, 4, ""},
      {R"("paragraph":0)", 0, 4, ""},
      {R"("location":)" + std::to_string(n + 1), -1, 0,
       "selection: \"location\" " + std::to_string(n + 1) + " is past the end of the note (" +
           std::to_string(n) + " characters)."},
      {R"("paragraph":0,"length":2)", -1, 0,
       "selection: give \"paragraph\" or \"location\"/\"length\", not both."},
      {R"("paragraph":99)", -1, 0,
       "selection: the note has " + std::to_string(static_cast<int>(paragraph) + 1) +
           " paragraphs; there is no paragraph 99."},
      {R"("scroll":true)", -1, 0,
       "selection: \"scroll\" goes with a selection to set (\"location\" or \"paragraph\")."},
  };
  for (const Case& c : cases) {
    a = ask(R"({"cmd":"selection","zguid":"s-1",)" + c.args + "}");
    if (c.location < 0) {
      EXPECT_EQ(text_of(a, "error"), c.error) << c.args;
      continue;
    }
    EXPECT_EQ(a.find("location")->number, c.location) << c.args << a.dump(true);
    EXPECT_EQ(a.find("length")->number, c.length) << c.args;
    // The editor itself is checked too, by its lower end, since either anchor or caret may come
    // first.
    EXPECT_EQ(std::min(editor.selection().anchor, editor.selection().caret), c.location);
  }

  // s-2 exists but is in no editor, while zz does not exist at all. The two get different
  // refusals, because just the first can be cured with open_note.
  EXPECT_EQ(error_of(R"({"cmd":"selection","zguid":"s-2"})"),
            "selection: the note S-2 is not open in an editor (open_note opens it).");
  EXPECT_EQ(error_of(R"({"cmd":"selection","zguid":"zz"})"),
            "no note has the zguid \u201czz\u201d (list_notes and search give them).");
}

TEST_F(WriteCommands, NoEditorMeansNoSelection) {
  // A main window with no note in it: being active is not enough to have a selection.
  add_view(1);
  active = 1;
  EXPECT_EQ(error_of(R"({"cmd":"selection"})"), "selection: no note is open in an editor.");
}

TEST(SelectionText, CutsAt4000UnitsWithoutSplittingAPair) {
  // One character made of two UTF-16 units. After 3999 letters it would end at 4001, so the cut
  // falls before it and leaves 3999 units. After 3998 it ends at exactly 4000 and is kept, and the
  // b is dropped.
  const std::u16string pair = u"\U0001F600";
  struct Case {
    std::u16string text;
    std::size_t units;  // of the answer, in UTF-16
  } cases[] = {
      {std::u16string(3999, u'a') + pair + u"b", 3999},  // the pair would straddle 4000
      {std::u16string(3998, u'a') + pair + u"b", 4000},  // the pair ends at 4000
      {std::u16string(4001, u'a'), 4000},
      {u"a\uFFFCb", 2},
  };
  for (const Case& c : cases) {
    // Converted back to UTF-16 because the limit counts units of that form and not bytes.
    const std::u16string back = to_utf16(mcp::cmd::selection_text(c.text));
    EXPECT_EQ(back.size(), c.units);
    // Half a pair has no valid encoding and would show up as this replacement character.
    EXPECT_EQ(back.find(u'\uFFFD'), std::u16string::npos);
    // The placeholder U+FFFC is left out of the answer, which is why the last case has 2 units and
    // not 3.
    EXPECT_EQ(back.find(u'\uFFFC'), std::u16string::npos);
  }
}

}  // namespace
}  // namespace wren
