/*
 * Runs a real MainView over a scripted spelling checker and checks the marks, context menu,
 * automatic correction, next-misspelling search and spelling form. The fixture installs the
 * checker, a beep counter, command hooks and the spelling switches as process-wide state, and
 * teardown takes them out again. Each test opens a note through show(), drives the view or editor,
 * then reads back text, selection, marks or the recorded calls. Offsets in the expectations count
 * UTF-16 units from the start of the note.
 */
#include <algorithm>

#include "app/core_hooks.hpp"
#include "dialogs/form_model.hpp"
#include "editor/speech_spelling.hpp"
#include "foundation/text.hpp"
#include "main_view_notes_fixture.hpp"
#include "mainview/link_policy.hpp"
#include "mainview/menu_commands.hpp"

namespace wren {
namespace {

// A checker that knows a few wrong words: "teh" (replaced by "the"), "wrod" (nine guesses),
// "zzq" (no guesses); learned or ignored words become right.
class MainViewSpelling : public MainViewNotes {
 protected:
  void SetUp() override {
    MainViewNotes::SetUp();
    mainview_testing::SpellingChecker checker;
    // The callbacks read the fixture's members when they are called, so a test can change
    // `available` or `known` midway and the view meets the new answer at its next question.
    checker.available = [this] { return available; };
    checker.errors = [this](std::u16string_view text) {
      std::vector<SpellingError> errors;
      std::size_t i = 0;
      // Splits the text into alphanumeric runs. For "one teh", i=0 stops at j=3, i moves on to 4,
      // j stops at 7 and the error is {4, 7}, end exclusive.
      while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) != 0)) ++j;
        const std::u16string word(text.substr(i, j - i));
        // Two separators in a row give j == i; the guard keeps that empty run from being looked
        // up.
        if (j > i && wrong(word)) {
          SpellingError e{static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), false, {}};
          // Of the wrong words "teh" is the one with the flag set and a replacement text, which
          // automatic correction depends on; the others are marked but have nothing to be replaced
          // with.
          if (word == u"teh") e = {e.start, e.end, true, u"the"};
          errors.push_back(e);
        }
        i = j + 1;
      }
      return errors;
    };
    checker.suggestions = [](const std::u16string& word) -> std::vector<std::u16string> {
      if (word == u"teh") return {u"the", u"tech"};
      // One guess more than the menu shows: "ninth" is there to be cut off.
      if (word == u"wrod") return {u"word", u"rod", u"wood", u"wrong", u"prod", u"trod", u"wand", u"wood2", u"ninth"};
      return {};
    };
    checker.ignore = [this](const std::u16string& w) { known.push_back(w); };
    // Learning fills both lists, ignoring just `known`, so a test can tell from `learned` which of
    // the two the view called.
    checker.learn = [this](const std::u16string& w) { known.push_back(w); learned.push_back(w); };
    mainview_testing::set_spelling_checker(checker);
    mainview_testing::set_beeper([this] { ++beeps; });
    // Commands are recorded by id instead of run, so a test sees what the menu dispatched without
    // its effects.
    hooks.run_command = [this](int, int id) { ran.push_back(id); };
    hooks.command_enabled = [](int, int) { return true; };
    app_internal::set_core_hooks(&hooks);
    set_check_spelling_while_typing(true);
  }
  // The view goes first, while the checker, beeper and hooks it may call are still installed. The
  // rest must be cleared because those callbacks capture this fixture, and a popup script captures
  // locals of the test; left in place they would dangle into the next test.
  void TearDown() override {
    view.reset();
    set_check_spelling_while_typing(false);
    set_correct_spelling_automatically(false);
    mainview_testing::set_spelling_checker({});
    mainview_testing::set_beeper({});
    mainview_testing::script_popup(nullptr);
    app_internal::set_core_hooks(nullptr);
    MainViewNotes::TearDown();
  }
  // A word stops being wrong once it is in `known`, which is how ignoring and learning take effect
  // at the next check.
  bool wrong(const std::u16string& word) const {
    return (word == u"teh" || word == u"wrod" || word == u"zzq") &&
           std::find(known.begin(), known.end(), word) == known.end();
  }
  // Replaces any earlier view. The returned editor belongs to the new view's slot, so the
  // reference ends with view.reset() or the next show().
  editor::Editor& show(const std::string& body) {
    const std::string id = create_note(body);
    view = std::make_unique<MainView>(1);
    view->set_size(1100, 600, 1);
    MainView::EditorSlot& slot = open(*view, id);
    view->set_focus(MainView::focus_editor);
    return *slot.editor;
  }
  std::vector<std::u16string> titles(const std::vector<MenuItem>& items) {
    std::vector<std::u16string> out;
    for (const MenuItem& item : items) out.push_back(item.separator ? u"-" : item.title);
    return out;
  }
  // Builds the menu for a selection without opening a popup; the range and guesses that would
  // serve the later choice are dropped.
  std::vector<MenuItem> items_at(editor::Editor& ed, std::int32_t anchor, std::int32_t caret) {
    ed.select(anchor, caret);
    std::optional<editor::OffsetRange> range;
    std::vector<std::u16string> guesses;
    return view->editor_context_items(&range, &guesses);
  }

  bool available = true;
  std::vector<std::u16string> known;
  std::vector<std::u16string> learned;
  int beeps = 0;
  std::vector<int> ran;
  // Registered by address in SetUp, so it has to stay alive until TearDown unregisters it.
  CoreHooks hooks;
  std::unique_ptr<MainView> view;
};

TEST_F(MainViewSpelling, TheContextMenuOffersGuessesOnlyForAMarkedWordUnderTheSelection) {
  // The words lie at one 0–3, wrod 4–8, zzq 9–12 and teh 13–16; the cases below pick their offsets
  // from these.
  editor::Editor& ed = show("one wrod zzq teh\n");
  view->check_spelling();
  ASSERT_EQ(ed.misspellings().size(), 3u);
  const std::vector<std::u16string> tail = {u"Cut", u"Copy", u"Copy as Markdown", u"Paste", u"-",
                                            u"Spelling and Grammar", u"Substitutions",
                                            u"Transformations", u"Speech"};
  // The spelling section brings its own closing separator, so with({}) is the bare tail with no
  // stray "-" on top.
  const auto with = [&](std::vector<std::u16string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* what;
    std::int32_t anchor, caret;
    std::vector<std::u16string> expected;
  };
  const Case cases[] = {
      {"nine guesses, eight shown", 5, 5,
       with({u"word", u"rod", u"wood", u"wrong", u"prod", u"trod", u"wand", u"wood2",
             u"Ignore Spelling", u"Learn Spelling", u"-"})},
      {"the whole word selected", 4, 8,
       with({u"word", u"rod", u"wood", u"wrong", u"prod", u"trod", u"wand", u"wood2",
             u"Ignore Spelling", u"Learn Spelling", u"-"})},
      {"no guesses", 10, 10, with({u"No Guesses Found", u"Ignore Spelling", u"Learn Spelling", u"-"})},
      {"a plain word", 1, 1, with({})},
      {"a selection beyond the word", 3, 8, with({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(titles(items_at(ed, c.anchor, c.caret)), c.expected);
  }
  const auto items = items_at(ed, 5, 5);
  // A guess's id is 50000 plus its index, so the eighth is 50007. Ignore and Learn have fixed ids,
  // and the "No Guesses Found" line has id 0, which chooses nothing.
  EXPECT_EQ(items[0].id, 50000);
  EXPECT_EQ(items[7].id, 50007);
  EXPECT_EQ(items[8].id, 50100);
  EXPECT_EQ(items[9].id, 50101);
  EXPECT_EQ(items_at(ed, 10, 10)[0].id, 0);
  // Eight guesses, Ignore, Learn and a separator fill 0 to 10, so the tail starts at 11: Cut 11,
  // Spelling and Grammar 16, Speech 19.
  const MenuItem& cut = items[11];
  EXPECT_EQ(cut.id, menu_command_id(find_menu_command("cut")));
  EXPECT_TRUE(cut.shortcut.empty());
  const MenuItem& spelling = items[16];
  ASSERT_EQ(spelling.children.size(), 5u);
  EXPECT_TRUE(spelling.children[2].separator);
  EXPECT_EQ(spelling.children[3].title, u"Check Spelling While Typing");
  EXPECT_EQ(items[19].children.size(), 2u);  // the speech submenu

  // No section with checking off or without a checker, even over a marked word.
  set_check_spelling_while_typing(false);
  EXPECT_EQ(titles(items_at(ed, 5, 5)), with({}));
  set_check_spelling_while_typing(true);
  available = false;
  EXPECT_EQ(titles(items_at(ed, 5, 5)), with({}));
}

TEST_F(MainViewSpelling, ChoicesOfTheContextMenuActAfterItClosed) {
  editor::Editor& ed = show("one teh wrod\n");
  view->check_spelling();
  // The id the scripted popup returns; the script reads it by reference, so each step below sets
  // the next choice here. 50000 takes the first guess, "the".
  std::int32_t answer = 50000;
  std::pair<std::int32_t, std::int32_t> at;
  mainview_testing::script_popup([&](const std::vector<MenuItem>&, std::int32_t x, std::int32_t y) {
    at = {x, y};
    return answer;
  });
  ed.select(5, 5);
  view->editor_context_menu();
  EXPECT_EQ(md(ed), u"one the wrod\n");
  EXPECT_EQ(ed.undo_stack().undo.back().name, u"Spelling");
  // Outlasts the quarter-second delay after the replacement, so the marks are those of the new
  // text: just wrod at 8–12.
  advance(*view, 0.35);

  // Learn Spelling checks again at once: the mark goes without further typing.
  ASSERT_EQ(ed.misspellings().size(), 1u);
  answer = 50101;
  ed.select(9, 9);
  view->editor_context_menu();
  EXPECT_EQ(learned, std::vector<std::u16string>{u"wrod"});
  EXPECT_TRUE(ed.misspellings().empty());

  answer = menu_command_id(find_menu_command("copy"));
  view->editor_context_menu();
  EXPECT_EQ(ran, std::vector<int>{answer});
  // 0 is a menu closed without a choice: no command is added and the text stays.
  answer = 0;
  view->editor_context_menu();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(md(ed), u"one the wrod\n");
}

TEST_F(MainViewSpelling, MarksFollowTheTextAQuarterSecondAfterTheLastChange) {
  editor::Editor& ed = show("clean\n");
  ed.select(5, 5);
  ed.insert_text(u" zzq");
  advance(*view, 0.1);
  EXPECT_TRUE(ed.misspellings().empty());
  ed.insert_text(u" teh");
  // 0.3 s after the first edit but 0.2 s after the second, so a timer that was not restarted would
  // already have marked zzq.
  advance(*view, 0.2);
  EXPECT_TRUE(ed.misspellings().empty());  // restarted by the second edit
  advance(*view, 0.15);
  EXPECT_EQ(ed.misspellings(), (std::vector<editor::OffsetRange>{{6, 9}, {10, 13}}));
  // Both switches off: the marks go at once.
  set_check_spelling_while_typing(false);
  view->schedule_spelling();
  EXPECT_TRUE(ed.misspellings().empty());
}

TEST_F(MainViewSpelling, AutomaticCorrectionReplacesAWordJustEnded) {
  // With marking off, the correction switch alone has to be enough for the check to look at the
  // text.
  set_check_spelling_while_typing(false);
  set_correct_spelling_automatically(true);
  struct Case {
    const char16_t* typed;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"teh ", u"the \n"},   // a space ends the word
      {u"teh,", u"the,\n"},   // so does punctuation
      {u"teh1", u"teh1\n"},   // a digit does not
      {u"tehx", u"tehx\n"},   // nor a letter
      {u"zzq ", u"zzq \n"},   // no replacement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.typed));
    editor::Editor& ed = show("\n");
    ed.select(0, 0);
    ed.insert_text(c.typed);
    // Checks directly instead of waiting out the delay. Each case types four characters and "the"
    // is as long as "teh", so the caret must stand at 4 whether or not a word was replaced.
    view->check_spelling();
    EXPECT_EQ(md(ed), c.expected);
    EXPECT_EQ(ed.selection().caret, 4);
    view.reset();
  }
}

TEST_F(MainViewSpelling, CheckDocumentNowSelectsTheNextMisspellingAndWraps) {
  editor::Editor& ed = show("teh one wrod\n");
  // The caret is inside "one", past teh at 0–3, so the search finds wrod at 8–12 first and reaches
  // teh only by wrapping round.
  ed.select(5, 5);
  view->find_next_misspelling();
  EXPECT_EQ(ed.selection().anchor, 8);
  EXPECT_EQ(ed.selection().caret, 12);
  view->find_next_misspelling();
  EXPECT_EQ(ed.selection().anchor, 0);
  EXPECT_EQ(ed.selection().caret, 3);
  EXPECT_EQ(beeps, 0);
  // Changed behind the view's back: the search has to ask the checker again, and with nothing left
  // to select it beeps.
  known = {u"teh", u"wrod"};
  view->find_next_misspelling();
  EXPECT_EQ(beeps, 1);
}

TEST_F(MainViewSpelling, TheSpellingFormStepsThroughChangeIgnoreAndLearn) {
  editor::Editor& ed = show("teh wrod zzq\n");
  ed.select(0, 0);
  view->show_spelling_panel();
  ASSERT_EQ(shell.form_specs.size(), 1u);
  DialogSpec& spec = shell.form_specs[0];
  EXPECT_EQ(spec.title, u"Spelling and Grammar");
  // Stands in for the open form: on_change gets these values with the pressed button's key and
  // rewrites the label and guesses in place, so each step starts from what the last one left.
  DialogValues values;
  values.fields = spec.fields;
  EXPECT_EQ(values.find("word")->label, u"Misspelled word: teh");
  EXPECT_EQ(values.find("guess")->choices, (std::vector<std::u16string>{u"the", u"tech"}));

  // Picks the second guess, "tech", to show that Change takes the selected guess and not simply
  // the first.
  values.set_choices("guess", values.find("guess")->choices, 1);
  spec.on_change(values, "change");
  EXPECT_EQ(md(ed), u"tech wrod zzq\n");
  EXPECT_EQ(values.find("word")->label, u"Misspelled word: wrod");

  spec.on_change(values, "ignore");
  EXPECT_EQ(known.back(), u"wrod");
  EXPECT_EQ(values.find("word")->label, u"Misspelled word: zzq");
  EXPECT_TRUE(values.find("guess")->choices.empty());
  spec.on_change(values, "change");  // no guess to take
  EXPECT_EQ(md(ed), u"tech wrod zzq\n");
  spec.on_change(values, "learn");
  EXPECT_EQ(learned, std::vector<std::u16string>{u"zzq"});
  EXPECT_EQ(values.find("word")->label, u"No misspelled words.");
  EXPECT_EQ(beeps, 1);

  // Once the view is gone the form's buttons do nothing.
  view.reset();
  spec.on_change(values, "next");
}

}  // namespace
}  // namespace wren
