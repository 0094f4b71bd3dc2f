// Spelling of the shown note: marks while typing, the automatic correction of a just-ended
// word, the next misspelling, the "Spelling and Grammar" form and the editor's context menu.
#include <unicode/uchar.h>

#include <algorithm>

#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "dialogs/form_model.hpp"
#include "editor/editor.hpp"
#include "editor/speech_spelling.hpp"
#include "foundation/localisation.hpp"
#include "mainview/link_policy.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"

namespace wren {

namespace {

// Ids 50000 to 50007 stand for the guesses, so an id less this base is the guess's index. They and
// the two ids below must stay apart from those of menu_command_id, because editor_context_menu
// tests for them before it hands an id to run_command.
constexpr std::int32_t kFirstGuess = 50000;
constexpr std::int32_t kMaxGuesses = 8;
constexpr std::int32_t kIgnoreSpelling = 50100;
constexpr std::int32_t kLearnSpelling = 50101;

// Starts with no functions set. The wrappers below test each member on its own, so a test may
// replace just the calls it needs and leave the rest to the system's checker.
mainview_testing::SpellingChecker& checker_override() {
  static mainview_testing::SpellingChecker checker;
  return checker;
}

bool checker_available() {
  const auto& c = checker_override();
  return c.available ? c.available() : spell_checker_available();
}
std::vector<SpellingError> check_text(std::u16string_view text) {
  const auto& c = checker_override();
  return c.errors ? c.errors(text) : spelling_errors(text);
}
std::vector<std::u16string> suggestions_for(const std::u16string& word) {
  const auto& c = checker_override();
  return c.suggestions ? c.suggestions(word) : spelling_suggestions(word);
}
void ignore_word(const std::u16string& word) {
  const auto& c = checker_override();
  if (c.ignore) c.ignore(word);
  else spell_ignore_word(word);
}
void learn_word(const std::u16string& word) {
  const auto& c = checker_override();
  if (c.learn) c.learn(word);
  else spell_add_word(word);
}

// Judges one UTF-16 unit, so either half of a surrogate pair counts as neither letter nor digit.
bool letter_or_digit(char16_t unit) { return u_isalnum(unit); }

// The word is the whole selected text, even where the error found in it is shorter.
struct Misspelling {
  std::u16string word;
  std::vector<std::u16string> suggestions;
};

// The selected text and its suggestions when the checker finds an error in it.
std::optional<Misspelling> selected_misspelling(editor::Editor& editor) {
  const auto& sel = editor.selection();
  if (sel.anchor == sel.caret) return std::nullopt;
  // The caret lies before the anchor after a backward selection, hence the min and max.
  const std::u16string word =
      editor.text_range(std::min(sel.anchor, sel.caret), std::max(sel.anchor, sel.caret));
  if (check_text(word).empty()) return std::nullopt;
  return Misspelling{word, suggestions_for(word)};
}

std::u16string misspelled_line(const std::optional<Misspelling>& m) {
  return m ? std::u16string(wtr(u"Misspelled word:")) + u" " + m->word
           : std::u16string(wtr(u"No misspelled words."));
}

MenuItem separator() {
  MenuItem item;
  item.separator = true;
  return item;
}

}  // namespace

namespace mainview_testing {
// Replaces the whole set at once; a default-made checker brings the real one back.
void set_spelling_checker(SpellingChecker checker) { checker_override() = std::move(checker); }
}  // namespace mainview_testing

// Each call restarts the 0.3 second wait, so the check runs once typing pauses. With both settings
// off, the marks go at once instead.
void MainView::schedule_spelling() {
  if (check_spelling_while_typing() || correct_spelling_automatically()) {
    animator.cancel_timer(spelling_timer);
    spelling_timer = animator.after(0.3, [this] {
      // The timer has fired, so its id is dropped before anything could cancel it again.
      spelling_timer = 0;
      check_spelling();
    });
    return;
  }
  if (editor::Editor* e = shown_editor(); e && !e->misspellings().empty()) e->set_misspellings({});
}

// Corrects the word just ended, then marks errors. The correction comes first because it can
// change the text's length, and the marks must hold offsets into the corrected text.
void MainView::check_spelling() {
  editor::Editor* e = shown_editor();
  if (!e || shown_note_locked()) return;
  if (!check_spelling_while_typing() && !correct_spelling_automatically()) {
    e->set_misspellings({});
    return;
  }
  const auto sel = e->selection();
  // A correction needs a bare caret in an editable note, with two units before it to read.
  if (correct_spelling_automatically() && sel.anchor == sel.caret && !e->read_only() &&
      sel.caret >= 2) {
    const std::int32_t c = sel.caret;
    const std::u16string two = e->text_range(c - 2, c);
    // True just after a word ends: in "dont " with the caret at 5, the two units are "t" and a
    // space. The word is then looked up from offset 3, inside it, not from the caret.
    if (two.size() == 2 && !letter_or_digit(two[1]) && letter_or_digit(two[0])) {
      const editor::OffsetRange word = e->word_range_at(c - 2);
      const std::u16string text = e->text_range(word.first, word.second);
      const auto errors = check_text(text);
      if (!errors.empty()) {
        const SpellingError& first = errors.front();
        // Corrects only when the first error spans the whole word and brings a replacement; an
        // error in part of a word is left to the marks.
        if (first.start == 0 && first.end == static_cast<std::int32_t>(text.size()) &&
            first.has_replacement) {
          e->replace_range(word.first, word.second, first.replacement, u"Spelling");
          // Keeps the caret behind the typed separator. If "dont" becomes "don't", the shift is 5
          // - 4 = 1 and the caret moves from 5 to 6.
          const auto shift = static_cast<std::int32_t>(first.replacement.size()) -
                             static_cast<std::int32_t>(text.size());
          e->select(c + shift, c + shift);
        }
      }
    }
  }
  // Stays empty when marking is off or no checker is available, so the call at the end clears old
  // marks.
  std::vector<editor::OffsetRange> ranges;
  if (check_spelling_while_typing() && checker_available()) {
    const editor::OffsetRange visible = e->visible_range();
    for (const SpellingError& error : check_text(e->text_range(visible.first, visible.second))) {
      // Error offsets count from the start of the visible text: with that at 1000, an error at 5
      // to 9 is marked at 1005 to 1009.
      ranges.emplace_back(visible.first + error.start, visible.first + error.end);
    }
  }
  e->set_misspellings(std::move(ranges));
}

// Checks without the wait of schedule_spelling. A timer already pending is not cancelled and
// simply checks again.
void MainView::check_spelling_now() {
  check_spelling();
  step_animations();
}

// Searches the whole note, not just its visible part, and leaves its result as the selection,
// which the spelling form then reads back. With no errors it beeps and the selection stays.
void MainView::find_next_misspelling() {
  editor::Editor* e = shown_editor();
  if (!e || shown_note_locked()) return;
  const auto errors = check_text(e->plain_text());
  if (errors.empty()) {
    warning_beep();
    return;
  }
  // Starting at the selection's end steps past an error already selected. With errors at 4 to 7
  // and 20 to 25 and the first selected, the search starts at 7 and finds the second; from 25 it
  // finds none and wraps to the first.
  const std::int32_t from = std::max(e->selection().anchor, e->selection().caret);
  auto it = std::find_if(errors.begin(), errors.end(),
                         [from](const SpellingError& error) { return error.start >= from; });
  if (it == errors.end()) it = errors.begin();
  e->select(it->start, it->end);
  set_focus(focus_editor);
  step_animations();
}

// The form keeps no word of its own: the editor's selection says which misspelling it is on, so it
// is moved to the next one before the rows are filled.
void MainView::show_spelling_panel() {
  editor::Editor* e = shown_editor();
  ShellOps* ops = shell();
  if (!e || shown_note_locked() || !ops) return;
  find_next_misspelling();
  const std::optional<Misspelling> m = selected_misspelling(*e);
  DialogSpec form;
  form.title = wtr(u"Spelling and Grammar");
  form.close_only = true;
  form.ok_text = wtr(u"Close");
  form.fields.push_back(DialogField::note("word", misspelled_line(m)));
  form.fields.push_back(DialogField::choice("guess", wtr(u"Guesses:"),
                                            m ? m->suggestions : std::vector<std::u16string>{},
                                            0));
  form.fields.push_back(DialogField::button("change", {}, wtr(u"Change")));
  form.fields.push_back(DialogField::button("next", {}, wtr(u"Find Next")));
  form.fields.push_back(DialogField::button("ignore", {}, wtr(u"Ignore")));
  form.fields.push_back(DialogField::button("learn", {}, wtr(u"Learn")));
  // The form's callback may run after the view is gone; the expired token is tested before any
  // member is touched. The editor and lock are tested again too, as the shown note can change
  // meanwhile.
  std::weak_ptr<int> weak = alive;
  form.on_change = [this, weak](DialogValues& values, const std::string& key) {
    if (weak.expired() || !shown_editor() || shown_note_locked()) return;
    spelling_panel_action(values, key);
  };
  show_form_over_note(form, [](DialogResult, const DialogValues&) {});
}

// Acts on the selected misspelling, then moves to the next and refills the rows. Without a
// misspelling, only "next" goes on. Other keys, such as a new pick in the guess list, return
// early, so the list is not reset under the user.
void MainView::spelling_panel_action(DialogValues& values, const std::string& key) {
  editor::Editor* e = shown_editor();
  if (!e) return;
  const std::optional<Misspelling> m = selected_misspelling(*e);
  if (key == "change" && m) {
    const std::int32_t index = values.selected_index("guess");
    // With no suggestions there is no valid index: nothing is replaced, and the form still moves
    // on.
    if (index >= 0 && index < static_cast<std::int32_t>(m->suggestions.size())) {
      const auto& sel = e->selection();
      e->replace_range(std::min(sel.anchor, sel.caret), std::max(sel.anchor, sel.caret),
                       m->suggestions[static_cast<std::size_t>(index)], u"Spelling");
    }
  } else if (key == "ignore" && m) {
    ignore_word(m->word);
  } else if (key == "learn" && m) {
    learn_word(m->word);
  } else if (key != "next") {
    return;
  }
  find_next_misspelling();
  const std::optional<Misspelling> next = selected_misspelling(*e);
  // A note row shows its label.
  if (DialogField* word = values.find("word")) word->label = misspelled_line(next);
  values.set_choices("guess", next ? next->suggestions : std::vector<std::u16string>{}, 0);
  // A replaced, ignored or learned word makes the old marks stale.
  check_spelling();
  request_redraw();
}

// An unknown name gives a default item. The label for the window comes first, and the command
// table's title stands in when that is empty.
MenuItem command_menu_item(std::int32_t window, const char* name) {
  MenuItem item;
  const std::int32_t index = find_menu_command(name);
  if (index < 0) return item;
  const std::int32_t id = menu_command_id(index);
  item.title = command_label(window, id);
  if (item.title.empty()) item.title = tr_wide(menu_commands()[index].title);
  item.id = id;
  item.enabled = command_enabled(window, id);
  item.checked = command_checked(window, id);
  return item;
}

// An unknown name leaves the title empty but keeps the children.
MenuItem command_submenu(const char* name, std::vector<MenuItem> children) {
  MenuItem item;
  const std::int32_t index = find_menu_command(name);
  if (index >= 0) item.title = tr_wide(menu_commands()[index].title);
  item.children = std::move(children);
  return item;
}

// Sets range and guesses only when the selection lies within a mark, so the caller passes them in
// empty. The marks of the last check are used; the text is not checked again here.
std::vector<MenuItem> MainView::editor_context_items(std::optional<editor::OffsetRange>* range,
                                                     std::vector<std::u16string>* guesses) {
  std::vector<MenuItem> items;
  editor::Editor* e = shown_editor();
  if (e && check_spelling_while_typing() && checker_available()) {
    const auto& sel = e->selection();
    const std::int32_t lo = std::min(sel.anchor, sel.caret);
    const std::int32_t hi = std::max(sel.anchor, sel.caret);
    const auto& marks = e->misspellings();
    // A bare caret counts, also at either edge of a mark. Searching from the back picks the later
    // of two that touch: with marks 2 to 5 and 5 to 9 and the caret at 5, the second wins.
    const auto hit = std::find_if(marks.rbegin(), marks.rend(), [&](const editor::OffsetRange& r) {
      return r.first <= lo && r.second >= hi;
    });
    if (hit != marks.rend()) {
      *range = *hit;
      *guesses = suggestions_for(e->text_range(hit->first, hit->second));
      // The caller's own list is cut, so its indexes match the ids in the menu and no guess id can
      // reach kIgnoreSpelling.
      if (guesses->size() > kMaxGuesses) guesses->resize(kMaxGuesses);
      for (std::size_t i = 0; i < guesses->size(); ++i) {
        MenuItem guess;
        guess.title = (*guesses)[i];
        guess.id = kFirstGuess + static_cast<std::int32_t>(i);
        items.push_back(std::move(guess));
      }
      if (guesses->empty()) {
        MenuItem none;
        none.title = wtr(u"No Guesses Found");
        items.push_back(std::move(none));
      }
      MenuItem ignore;
      ignore.title = wtr(u"Ignore Spelling");
      ignore.id = kIgnoreSpelling;
      items.push_back(std::move(ignore));
      MenuItem learn;
      learn.title = wtr(u"Learn Spelling");
      learn.id = kLearnSpelling;
      items.push_back(std::move(learn));
      items.push_back(separator());
    }
  }
  for (const char* name : {"cut", "copy", "copy-as-markdown", "paste"}) {
    items.push_back(command_menu_item(window_id, name));
  }
  items.push_back(separator());
  const auto command = [this](const char* name) { return command_menu_item(window_id, name); };
  items.push_back(command_submenu(
      "edit-spelling", {command("show-spelling"), command("check-document-now"), separator(),
                        command("check-spelling-while-typing"),
                        command("correct-spelling-automatically")}));
  items.push_back(command_submenu(
      "edit-substitutions",
      {command("smart-quotes"), command("smart-dashes"), command("smart-links")}));
  items.push_back(command_submenu(
      "edit-transformations",
      {command("make-upper-case"), command("make-lower-case"), command("capitalize")}));
  items.push_back(
      command_submenu("edit-speech", {command("start-speaking"), command("stop-speaking")}));
  return items;
}

void MainView::editor_context_menu() {
  std::optional<editor::OffsetRange> range;
  std::vector<std::u16string> guesses;
  const std::vector<MenuItem> items = editor_context_items(&range, &guesses);
  const auto [x, y] = to_screen(press_point.first, press_point.second);
  const std::int32_t chosen = popup_menu(items, x, y);
  // Fetched after the popup returns, since the shown editor may have changed while the menu was
  // open.
  editor::Editor* e = shown_editor();
  // Bounded by the guesses really offered: with three, 50002 picks the last and 50003 is no guess.
  if (chosen >= kFirstGuess && chosen < kFirstGuess + static_cast<std::int32_t>(guesses.size())) {
    if (e && range) {
      e->replace_range(range->first, range->second,
                       guesses[static_cast<std::size_t>(chosen - kFirstGuess)], u"Spelling");
    }
  } else if (chosen == kIgnoreSpelling || chosen == kLearnSpelling) {
    if (e && range) {
      const std::u16string word = e->text_range(range->first, range->second);
      if (chosen == kIgnoreSpelling) ignore_word(word);
      else learn_word(word);
      // Checks at once, so the marks follow the ignored or learned word without waiting for the
      // next edit.
      check_spelling();
    }
  } else if (chosen > 0) {
    run_command(window_id, chosen);
  }
  request_redraw();
}

}  // namespace wren
