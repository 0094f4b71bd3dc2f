// The answers the rest of the program asks of a view (which note is shown, is it locked, which
// editor has the keyboard focus, where it sits), the view's focus target, the window-level
// text-input service that brings the input method to the focused editor, and the process-wide
// text observers.
#include <chrono>
#include <limits>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "mainview/main_view.hpp"

namespace wren {

// ---- Text observers ----

namespace text {
namespace {
struct Observers {
  std::map<std::int32_t, std::function<void(std::int32_t, Change)>> map;
  // Ids count upwards from 1 and are not reused here, so 0 is not handed out.
  std::int32_t next = 1;
};
Observers& observers() {
  static Observers* o = new Observers();  // lives until the process ends
  return *o;
}
}  // namespace

std::int32_t add_observer(std::function<void(std::int32_t, Change)> observer) {
  Observers& o = observers();
  const std::int32_t id = o.next++;
  o.map[id] = std::move(observer);
  return id;
}

void notify(std::int32_t window_id, Change change) {
  // Looping over a copy also means that a callback which adds an observer cannot disturb the loop.
  // Callbacks run in ascending order of id.
  const auto copy = observers().map;  // observers added meanwhile hear the next round
  for (const auto& [id, fn] : copy)
    if (fn) fn(window_id, change);
}
}  // namespace text

std::int64_t system_time_ms() {
  using namespace std::chrono;
  // This is wall-clock time, which can jump when the system clock is set, so it suits timestamps
  // better than measuring durations.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ---- Queries ----

MainView::EditorSlot* MainView::slot_by_id(std::int32_t id) const {
  for (const auto& slot : slots)
    if (slot->id == id) return slot.get();
  return nullptr;
}

// The last pane of the detail stack is the one shown, and its number is a slot id. The result is
// null when there is no pane or no slot carries that id.
MainView::EditorSlot* MainView::shown_slot() const {
  const auto& panes = detail_stack.panes();
  if (panes.empty() || !panes.back()) return nullptr;
  return slot_by_id(panes.back()->number);
}

// Can be null even when a slot is shown, and does not consider the lock; callers that must respect
// it also ask shown_note_locked.
editor::Editor* MainView::shown_editor() const {
  const EditorSlot* slot = shown_slot();
  return slot ? slot->editor.get() : nullptr;
}

// False also when nothing is shown, so it does not by itself prove that there is a note to work
// on.
bool MainView::shown_note_locked() const {
  const EditorSlot* slot = shown_slot();
  return slot && slot->locked;
}

// Stays true for a protected note after it has been unlocked, unlike shown_note_locked.
bool MainView::shown_note_protected() const {
  const EditorSlot* slot = shown_slot();
  return slot && (slot->locked || slot->unlocked_protected);
}

bool MainView::shows_unlocked_note() const {
  const EditorSlot* slot = shown_slot();
  return slot && slot->editor && !slot->locked;
}

// The editor that may receive text: it must have the view's focus and be neither locked nor
// read-only. The text-input functions below all go through this test.
editor::Editor* MainView::focused_editor() const {
  if (focus != focus_editor) return nullptr;
  const EditorSlot* slot = shown_slot();
  if (!slot || slot->locked || !slot->editor || slot->editor->read_only()) return nullptr;
  return slot->editor.get();
}

// Looser than focused_editor: a read-only editor or one in a locked slot counts as well.
bool MainView::editor_has_focus() const {
  const EditorSlot* slot = shown_slot();
  return focus == focus_editor && slot && slot->editor;
}

double MainView::detail_top() const {
  if (find_bar.hidden()) return 0;
  // The presented value is the one on screen at the moment, so the note follows the find bar while
  // it opens or closes.
  return find_bar.content_top.presented[0];
}

void MainView::editor_origin(double& x, double& y) const {
  x = detail_left();
  y = detail_top();
  const auto& panes = detail_stack.panes();
  // The pane's own offset is added to the space taken by the find bar: 44 for the bar and 10 for a
  // moving pane give y = 54.
  if (!panes.empty() && panes.back()) y += panes.back()->position_y.presented[0];
}

// ---- Focus ----

void MainView::set_focus(std::int32_t target) {
  // Must be asked before focus is overwritten, since focused_editor reads that field. The
  // comparison below tells observers only when text input becomes possible or stops being so.
  const bool had_editor = focused_editor() != nullptr;
  focus = target;
  // Where the keys go while no editor is awaited; an awaited one is given up by the click or
  // the key that moved the focus, never by the view settling.
  if (!keyboard.awaited()) {
    const KeyTarget to = key_target(target);
    // The target is none when the editor is wanted but no slot is shown; the keyboard state is
    // then left as it is.
    if (to.editor != KeyEditor::none) keyboard.focus(to);
  }
  if (target != focus_editor) tag_suggestions.clear();
  else release_web_pages();
  const EditorSlot* shown = shown_slot();
  // Every editor is told, not just the shown one, so that an editor in another slot gives up its
  // focus.
  for (const auto& slot : slots)
    if (slot->editor)
      slot->editor->set_focused(target == focus_editor && slot.get() == shown);
  const bool has_editor = focused_editor() != nullptr;
  if (had_editor != has_editor) text::notify(window_id, text::Change::focus);
  if (ShellOps* ops = shell()) ops->refresh_menus();
  request_redraw();
}

// The list and the sidebar share one target, and the other places outside the editor count as a
// field. For the editor the note's id is part of the target. Without a shown slot the default
// target is returned, so both callers check for none.
KeyTarget MainView::key_target(std::int32_t target) const {
  if (target == focus_list || target == focus_sidebar) return {KeyEditor::list, {}};
  if (target != focus_editor) return {KeyEditor::field, {}};
  const EditorSlot* slot = shown_slot();
  if (!slot) return {};
  return {KeyEditor::note, slot->note_id};
}

// For moves the user asks for: the keyboard state is changed and its result applied even while an
// editor is awaited, which set_focus alone would leave untouched. With no target the move counts
// as a plain click.
void MainView::move_keys(std::int32_t target) {
  const KeyTarget to = key_target(target);
  apply_keys(to.editor == KeyEditor::none ? keyboard.clicked() : keyboard.focus(to));
  set_focus(target);
}

void MainView::focus_shown_editor() {
  const EditorSlot* slot = shown_slot();
  if (slot && slot->editor && !slot->locked) move_keys(focus_editor);
}

void MainView::show_form_over_note(const DialogSpec& form, FormDone done, KeyEditor kind) {
  ShellOps* ops = shell();
  if (!ops) return;
  // The form is announced to the keyboard state before it is shown, so that overlay_closed in the
  // callback has something to undo.
  apply_keys(keyboard.focus({kind, core::narrow(form.title)}));
  ops->show_form(window_id, form,
                 [this, weak = std::weak_ptr<int>(alive), done = std::move(done)](
                     DialogResult result, const DialogValues& values) {
                   if (!weak.expired()) apply_keys(keyboard.overlay_closed());
                   if (done) done(result, values);
                 });
}

void show_form_over_note(int window, const DialogSpec& form, MainView::FormDone done) {
  // A window without a view still gets its form, directly from the shell and without the keyboard
  // steps.
  if (MainView* view = window_view(window)) view->show_form_over_note(form, std::move(done));
  else if (ShellOps* ops = shell()) ops->show_form(window, form, std::move(done));
}

void MainView::set_window_active(bool active) {
  window_active = active;
  for (const auto& slot : slots)
    if (slot->editor) slot->editor->set_window_active(active);
}

void MainView::paste_into_search(const std::u16string& text) {
  std::u16string line;
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n' || c == u'\t') {
      // As in find_paste, a run of breaks or tabs becomes one space. Here trailing spaces are
      // removed afterwards, so a copied "word\r\n" becomes "word".
      if (!line.empty() && line.back() != u' ') line.push_back(u' ');
    } else if (c >= 32 && c != 127) {
      line.push_back(c);
    }
  }
  while (!line.empty() && line.back() == u' ') line.pop_back();
  // A paste with nothing usable in it does not move the focus to the search field.
  if (line.empty()) return;
  set_focus(focus_search);
  search_insert(line);
  step_animations();
}

namespace {
bool is_surrogate_pair(const std::u16string& text, std::size_t i) {
  // The bounds test comes first, so a lone half at the end of the text is not read past and counts
  // as a single unit.
  return i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF &&
         text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
}

}  // namespace

// Gives the offset of the character before the caret, keeping surrogate pairs whole: for a letter
// followed by an emoji, 3 goes to 1 and then to 0. A caret at or below 0 gives 0.
std::int32_t step_back(const std::u16string& text, std::int32_t caret) {
  if (caret <= 0) return 0;
  std::int32_t at = caret - 1;
  if (at > 0 && is_surrogate_pair(text, static_cast<std::size_t>(at - 1))) --at;
  return at;
}

// The counterpart of step_back: 1 goes to 3 over a pair. The caret must not be negative, which
// find_edit_key ensures by clamping it first.
std::int32_t step_forward(const std::u16string& text, std::int32_t caret) {
  const auto length = static_cast<std::int32_t>(text.size());
  if (caret >= length) return length;
  return caret + (is_surrogate_pair(text, static_cast<std::size_t>(caret)) ? 2 : 1);
}

void MainView::search_insert(const std::u16string& text) {
  std::u16string current = header.search_text();
  const auto length = static_cast<std::int32_t>(current.size());
  // The header owns the text and the view owns the caret, so the caret is brought within the
  // current text before it is used as a position.
  search_caret = std::clamp(search_caret, 0, length);
  current.insert(static_cast<std::size_t>(search_caret), text);
  search_caret = std::min(search_caret + static_cast<std::int32_t>(text.size()),
                          static_cast<std::int32_t>(current.size()));
  header.set_search_text(std::move(current), true);
}

// ---- The text-input service ----

namespace {

// The window is looked up again on every call, so no editor pointer is kept between calls. Null
// covers both an unknown window and a view without an editor that accepts text.
editor::Editor* focused_editor_of(std::int32_t window_id) {
  MainView* view = window_view(window_id);
  return view ? view->focused_editor() : nullptr;
}

std::int32_t clamp_offset(std::uint64_t offset) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  // Narrowing a huge offset directly could make it negative. The largest 64-bit value, for
  // example, becomes 2147483647 instead of -1.
  return static_cast<std::int32_t>(offset >= kMax ? kMax : offset);
}

}  // namespace

bool text_input_active(std::int32_t window_id) { return focused_editor_of(window_id) != nullptr; }

bool text_input_composing(std::int32_t window_id) {
  editor::Editor* ed = focused_editor_of(window_id);
  return ed && ed->composing();
}

std::int64_t text_input_length(std::int32_t window_id) {
  editor::Editor* ed = focused_editor_of(window_id);
  // With fewer than two entries the text counts as empty. Otherwise the last entry less one is the
  // length: starts of 0, 6 and 12 give 11.
  if (!ed || ed->block_starts().size() < 2) return 0;
  return ed->block_starts().back() - 1;
}

std::u16string text_input_text(std::int32_t window_id, std::uint64_t start, std::uint64_t end) {
  editor::Editor* ed = focused_editor_of(window_id);
  if (!ed) return {};
  return ed->text_range(clamp_offset(start), clamp_offset(end));
}

void text_input_selection(std::int32_t window_id, std::int64_t& start, std::int64_t& end) {
  editor::Editor* ed = focused_editor_of(window_id);
  if (!ed) {
    // A pair of -1 stands for no selection, which differs from an empty one, where both ends are
    // equal and not negative.
    start = end = -1;
    return;
  }
  start = ed->selection_start();
  end = ed->selection_end();
}

void text_input_composition_range(std::int32_t window_id, std::int64_t& start,
                                  std::int64_t& end) {
  editor::Editor* ed = focused_editor_of(window_id);
  // Here -1 is also the answer when there is an editor but no composition is in progress.
  if (!ed || !ed->composing()) {
    start = end = -1;
    return;
  }
  start = ed->composition().first;
  end = ed->composition().second;
}

bool text_input_caret_rect(std::int32_t window_id, std::int32_t offset, double& x, double& y,
                           double& width, double& height) {
  MainView* view = window_view(window_id);
  editor::Editor* ed = view ? view->focused_editor() : nullptr;
  if (!ed) return false;
  const editor::Rect r = ed->caret_rect(offset);
  double ox = 0, oy = 0;
  // The editor's rectangle is relative to the editor, so its origin in the view is added. The
  // result is not in screen coordinates. When the function returns false, the output values are
  // left untouched.
  view->editor_origin(ox, oy);
  x = r.x + ox;
  y = r.y + oy;
  width = r.width;
  height = r.height;
  return true;
}

void text_input_update(std::int32_t window_id, const std::u16string& text,
                       std::int32_t selection_start, std::int32_t selection_length,
                       std::int32_t range_start, std::int32_t range_end) {
  // If the focus has left the editor in the meantime, the update is dropped without an error; the
  // commit, select and end calls below act the same way.
  if (editor::Editor* ed = focused_editor_of(window_id))
    ed->update_composition(text, selection_start, selection_length, range_start, range_end);
}

void text_input_commit(std::int32_t window_id, const std::u16string& text, std::int32_t start,
                       std::int32_t end) {
  if (editor::Editor* ed = focused_editor_of(window_id)) ed->commit_text(text, start, end);
}

void text_input_select(std::int32_t window_id, std::int32_t start, std::int32_t end) {
  if (editor::Editor* ed = focused_editor_of(window_id)) ed->select_range(start, end);
}

void text_input_end_composition(std::int32_t window_id) {
  if (editor::Editor* ed = focused_editor_of(window_id)) ed->end_composition();
}

}  // namespace wren
