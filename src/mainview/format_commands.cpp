// The view's format and insert commands.
#include <functional>
#include <iterator>

#include "app/app_window.hpp"
#include "app/command_registry.hpp"
#include "editor/speech_spelling.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "mainview/command_conditions.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"

namespace wren {
namespace {

// The slot shared by speak_note and set_speaker. While it holds an empty function, the system's
// speech is used.
std::function<bool(const std::u16string&)>& speaker() {
  static std::function<bool(const std::u16string&)> speak_with;
  return speak_with;
}

// Shared by spelling_refusal and the two spelling switches.
const char16_t kNoDictionary[] = u"The system has no spelling dictionary for your language.";

// Goes through the obstacles in order, including a note that is read-only, which standard_refusal
// does not look at. Empty text at the end means no obstacle was found; selection_refusal depends
// on that, so a message put there would hide its own.
void format_refusal(std::u16string* out, AppWindow* w) {
  MainView* v = view_of(w);
  if (!v || !v->shown_editor())
    say(out, u"No note is open.");
  else if (v->shown_note_locked())
    say(out, u"This note is locked. Click it and enter its password first.");
  else if (v->shown_editor()->read_only())
    say(out, u"The note is locked against changes (File ▸ Unlock).");
  else if (v->editor_has_focus())
    say(out, u"");
  else
    say(out, u"Click in the note to edit it.");
}

// Collects the general reason in a local string first, so that it can be tested for being empty.
// With the keys in an editable note that has no selection, it is empty and "Select some text
// first." takes its place.
void selection_refusal(std::u16string* out, AppWindow* w) {
  std::u16string text;
  format_refusal(&text, w);
  if (text.empty()) text = wtr(u"Select some text first.");
  if (out) *out = std::move(text);
}

// The menus are asked for their state before the start's first frame, which does not wait for
// the spelling library's set-up: until it is set up, spelling counts as there, and the menus
// are asked again once it is (right after the first frame).
bool spelling_offered() { return spell_checker_known().value_or(true); }

// A read-only note passes: only the keys, an editor, an unlocked note and a dictionary are asked
// for.
bool spelling_enabled(AppWindow* w) {
  MainView* v = view_of(w);
  return v && v->editor_has_focus() && v->shown_editor() && !v->shown_note_locked() &&
         spelling_offered();
}

// A missing dictionary is named first, since nothing done in the note would help then.
void spelling_refusal(std::u16string* out, AppWindow* w) {
  if (spelling_offered())
    format_refusal(out, w);
  else
    say(out, kNoDictionary);
}

// Reads the selection when there is one, else the whole note as plain text. It tests the view
// again and does nothing if the editor has lost the keys. A message appears only when the speech
// function reports failure.
void speak_note(int window, AppWindow* w) {
  MainView* v = view_of(w);
  if (!v || !v->editor_has_focus() || !v->shown_editor()) return;
  editor::Editor& e = *v->shown_editor();
  const std::u16string text = selection_in(&e) ? e.selected_text() : e.plain_text();
  const bool spoken = speaker() ? speaker()(text) : speak(text);
  if (!spoken)
    show_message(window, u"Start Speaking", wtr(u"The system has no voice to read the note with."),
                 true);
}

template <const char* Key>
void flip_substitution(int, AppWindow* w) {
  // A setting never stored counts as off, so the first flip stores true. The default has to agree
  // with the one in the commands' state functions, or the menu mark and the flip would disagree.
  set_setting_bool(Key, !setting_bool(Key, false));
  MainView* v = view_of(w);
  if (editor::Editor* e = v ? v->shown_editor() : nullptr) {
    // Both settings are read back whichever was flipped, so the shown editor matches the stored
    // values. The names must stay equal to kQuotes and kDashes.
    e->set_smart_quotes(setting_bool("NSAutomaticQuoteSubstitutionEnabled", false));
    e->set_smart_dashes(setting_bool("NSAutomaticDashSubstitutionEnabled", false));
  }
}
// Named arrays, because a string literal cannot be a template argument, and flip_substitution
// takes its key as one.
constexpr char kQuotes[] = "NSAutomaticQuoteSubstitutionEnabled";
constexpr char kDashes[] = "NSAutomaticDashSubstitutionEnabled";

// The code is a template argument so that each command gets a plain function of the shape the
// table takes, which has no room for a code. Without a focused editor it does nothing.
template <std::int32_t Code>
void run_code(int, AppWindow* w) {
  if (editor::Editor* e = focused(w)) e->run_command(Code);
}

bool editor_focused(AppWindow* w) { return focused(w) != nullptr; }
// Relies on selection_in accepting the null that focused gives when no editor has the keys.
bool with_selection(AppWindow* w) { return selection_in(focused(w)); }

// The number is cast to MainView::LockAction, so the numbers in the WREN_LOCK entries must keep in
// step with that enumeration. The null argument asks for the answer alone.
template <std::int32_t Action>
bool can_lock(AppWindow* w) {
  MainView* v = view_of(w);
  return v && v->can_lock_action(static_cast<MainView::LockAction>(Action), nullptr);
}
template <std::int32_t Action>
void lock(int, AppWindow* w) {
  // Tested again before acting, which also guarantees that the view is there.
  if (can_lock<Action>(w)) view_of(w)->lock_action(static_cast<MainView::LockAction>(Action));
}
// Uses the same method as can_lock, now with a string to receive the reason. Clearing first means
// a window without a view gives empty text.
template <std::int32_t Action>
void lock_refusal(std::u16string* out, AppWindow* w) {
  MainView* v = view_of(w);
  if (out) out->clear();
  if (v && out) v->can_lock_action(static_cast<MainView::LockAction>(Action), out);
}

// The macros lay out one table entry each: id, enabled test, state, run function, refusal and
// label. This one needs only a focused editor.
#define WREN_FORMAT(id, code) \
  { id, editor_focused, nullptr, run_code<code>, format_refusal, nullptr }
// For commands that work on selected text: the test also asks for a selection, and the refusal can
// say that one is missing.
#define WREN_SELECTION(id, code) \
  { id, with_selection, nullptr, run_code<code>, selection_refusal, nullptr }
#define WREN_LOCK(id, action) \
  { id, can_lock<action>, nullptr, lock<action>, lock_refusal<action>, nullptr }

// The third field is filled only by the switches, whose function reports whether they are on. An
// id and its code belong together, so a changed code makes the menu entry run another editor
// command.
const AppCommand kFormatCommands[] = {
    WREN_FORMAT("heading-1", 0),
    WREN_FORMAT("heading-2", 1),
    WREN_FORMAT("heading-3", 2),
    WREN_FORMAT("paragraph-style", 6),
    WREN_SELECTION("strikethrough", 10),
    WREN_SELECTION("bold", 7),
    WREN_SELECTION("italic", 8),
    WREN_SELECTION("underline", 9),
    WREN_FORMAT("checkbox-list", 13),
    WREN_FORMAT("unordered-list", 12),
    WREN_FORMAT("ordered-list", 11),
    {"link", editor_focused, nullptr,
     [](int, AppWindow* w) {
       // The link is edited through the view and not by an editor code, so the focus is tested
       // here.
       if (focused(w)) view_of(w)->edit_link();
     },
     format_refusal, nullptr},
    WREN_FORMAT("line", 16),
    WREN_FORMAT("code", 15),
    WREN_FORMAT("blockquote", 14),
    WREN_SELECTION("upper-case", 17),
    WREN_SELECTION("lower-case", 18),
    WREN_SELECTION("title-case", 19),
    WREN_SELECTION("sentence-case", 20),
    WREN_SELECTION("sort-ascending", 21),
    WREN_SELECTION("sort-descending", 22),
    WREN_FORMAT("remove-duplicates", 23),
    WREN_FORMAT("make-one-paragraph", 24),
    WREN_FORMAT("remove-white-lines", 25),
    WREN_FORMAT("make-upper-case", 26),
    WREN_FORMAT("make-lower-case", 27),
    WREN_FORMAT("capitalize", 28),
    {"start-speaking",
     [](AppWindow* w) {
       // Read-only notes can be read aloud too, so only a locked note is ruled out.
       MainView* v = view_of(w);
       return v && v->editor_has_focus() && v->shown_editor() && !v->shown_note_locked();
     },
     nullptr, speak_note, format_refusal, nullptr},
    {"stop-speaking", [](AppWindow*) { return is_speaking(); }, nullptr,
     [](int, AppWindow*) { stop_speaking(); },
     [](std::u16string* out, AppWindow*) { say(out, u"Nothing is being read."); }, nullptr},
    {"show-spelling", spelling_enabled, nullptr,
     [](int, AppWindow* w) {
       if (spelling_enabled(w)) view_of(w)->show_spelling_panel();
     },
     spelling_refusal, nullptr},
    {"check-document-now", spelling_enabled, nullptr,
     [](int, AppWindow* w) {
       if (spelling_enabled(w)) view_of(w)->find_next_misspelling();
     },
     spelling_refusal, nullptr},
    {"check-spelling-while-typing", [](AppWindow*) { return spelling_offered(); },
     [](AppWindow*) { return check_spelling_while_typing(); },
     [](int, AppWindow* w) {
       // Stored before the view checks, so that the check runs under the new value. Without a view
       // the setting still changes.
       set_check_spelling_while_typing(!check_spelling_while_typing());
       if (MainView* v = view_of(w)) v->check_spelling_now();
     },
     [](std::u16string* out, AppWindow*) { say(out, kNoDictionary); }, nullptr},
    {"correct-spelling-automatically", [](AppWindow*) { return spelling_offered(); },
     [](AppWindow*) { return correct_spelling_automatically(); },
     [](int, AppWindow*) { set_correct_spelling_automatically(!correct_spelling_automatically()); },
     [](std::u16string* out, AppWindow*) { say(out, kNoDictionary); }, nullptr},
    {"smart-quotes", [](AppWindow*) { return true; },
     [](AppWindow*) { return setting_bool(kQuotes, false); }, flip_substitution<kQuotes>, nullptr,
     nullptr},
    {"smart-dashes", [](AppWindow*) { return true; },
     [](AppWindow*) { return setting_bool(kDashes, false); }, flip_substitution<kDashes>, nullptr,
     nullptr},
    {"smart-links", nullptr, nullptr, nullptr,
     [](std::u16string* out, AppWindow*) {
       // This entry has no test, state or run function; it serves only to give the explanation.
       say(out, u"Wrenfolio already turns web addresses into links as you type (Markdown rule 10).");
     },
     nullptr},
    WREN_LOCK("password-protect", 0),
    WREN_LOCK("edit-password-protect", 1),
    WREN_LOCK("remove-password-protect", 2),
    WREN_LOCK("lock-note", 3),
    WREN_LOCK("unlock-note", 4),
};

// can_edit_note gives both the answer here and the reason in edit_refusal, so the two cannot drift
// apart.
bool can_edit(AppWindow* w) {
  MainView* v = view_of(w);
  return v && v->can_edit_note(nullptr);
}
void edit_refusal(std::u16string* out, AppWindow* w) {
  MainView* v = view_of(w);
  if (!v)
    say(out, u"No note is open.");
  else if (out)
    v->can_edit_note(out);
}
// Turns a MainView method without arguments into a run function; insert<&MainView::attach_file>
// calls attach_file on the window's view. can_edit is false without a view, so the pointer is
// never null at the call.
template <void (MainView::*Insert)()>
void insert(int, AppWindow* w) {
  if (can_edit(w)) (view_of(w)->*Insert)();
}

// Table, mathjax and chart are editor codes sent through run_code; the nested note, the file and
// the drawing go through the view.
const AppCommand kInsertCommands[] = {
    {"table", can_edit, nullptr, run_code<30>, edit_refusal, nullptr},
    {"mathjax", can_edit, nullptr, run_code<31>, edit_refusal, nullptr},
    {"chart", can_edit, nullptr, run_code<32>, edit_refusal, nullptr},
    {"nested-note", can_edit, nullptr, insert<&MainView::insert_nested_note>, edit_refusal, nullptr},
    {"attach-file", can_edit, nullptr, insert<&MainView::attach_file>, edit_refusal, nullptr},
    {"draw", can_edit, nullptr, insert<&MainView::new_drawing>, edit_refusal, nullptr},
    {"import",
     [](AppWindow* w) { return view_of(w) && notes::status() == notes::status_open; }, nullptr,
     [](int, AppWindow* w) {
       // Needs a view and open notes but no focused editor, unlike the insert commands above.
       if (MainView* v = view_of(w)) v->import_file();
     },
     [](std::u16string* out, AppWindow*) {
       say(out, notes::status() == notes::status_failed ? u"The notes could not be opened."
                                                        : u"The notes are still opening.");
     },
     nullptr},
    {"export-attachments",
     [](AppWindow* w) {
       MainView* v = view_of(w);
       return v && v->can_export_attachments(nullptr);
     },
     nullptr,
     [](int, AppWindow* w) {
       if (MainView* v = view_of(w); v && v->can_export_attachments(nullptr)) v->export_attachments();
     },
     [](std::u16string* out, AppWindow* w) {
       MainView* v = view_of(w);
       if (!v)
         say(out, u"No note is open.");
       else if (out)
         v->can_export_attachments(out);
     },
     nullptr},
};

}  // namespace

// A focused editor settles it, and `reason` is then left as it was. Callers that want only the
// answer pass null and skip the search for a reason.
bool MainView::can_edit_note(std::u16string* reason) const {
  if (focused_editor()) return true;
  if (!reason) return false;
  // A slot without an editor counts as no open note. Locked is tested before read-only, as the
  // password has to come first; when neither holds, only the focus can be missing.
  const EditorSlot* slot = shown_slot();
  if (!slot || !slot->editor)
    *reason = wtr(u"No note is open.");
  else if (slot->locked)
    *reason = wtr(u"This note is locked. Click it and enter its password first.");
  else if (slot->editor->read_only())
    *reason = wtr(u"The note is locked against changes (File ▸ Unlock).");
  else
    *reason = wtr(u"Click in the note to edit it.");
  return false;
}

void register_format_commands() { register_commands(kFormatCommands, std::size(kFormatCommands)); }
void register_insert_commands() { register_commands(kInsertCommands, std::size(kInsertCommands)); }

namespace mainview_testing {
// Takes over the function for later speech; speak_note looks at the slot each time it runs.
void set_speaker(std::function<bool(const std::u16string&)> speak_with) {
  speaker() = std::move(speak_with);
}
}  // namespace mainview_testing

}  // namespace wren
