// The controller of one window: it owns what the window shows (sidebar, note list with its
// header, the detail pane with the open notes, the find bar and the block-style buttons), takes
// the shell's size, draw, frame, pointer, wheel, key and character calls, and keeps the panes in
// step with the note store. Also here: the window-level text-input service the shell's input
// method reaches the focused editor through, and the process-wide text observers.
//
// Sections of the implementation:
//   main_view.cpp          construction, teardown, deferred calls, frames, buffered pane widths
//   main_view_panes.cpp    pane geometry, hit test, drawing of a frame, list thumbnails
//   main_view_notes.cpp    editor slots: opening, wiring, saving, reloading, the detail pane
//   main_view_focus.cpp    state queries, focus, text input, text observers
//   main_view_spelling.cpp spelling marks, the spelling form and the editor's context menu
//   main_view_open.cpp     opening and exporting attachments, drawings, nested notes, note drags
//
// Member order is teardown order: the animator outlives every property and slot, `palette`
// outlives the sidebar that points at it. UI thread only; the view is never copied or moved.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "anim/animator.hpp"
#include "core/dialect/document.hpp"
#include "core/exp/formats.hpp"
#include "core/html/writer.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_record.hpp"
#include "core/store/note_store.hpp"
#include "editor/editor.hpp"
#include "editor/print_layout.hpp"
#include "editor/speech_spelling.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/keyboard_owner.hpp"
#include "mainview/note_attachments.hpp"
#include "mainview/popup_menu.hpp"
#include "tamble/detail_animations.hpp"
#include "tamble/list_painting.hpp"
#include "tamble/note_list.hpp"
#include "tamble/sidebar.hpp"
#include "tamble/split_layout.hpp"

namespace wren {

namespace web {
class Host;
struct Want;
struct PageGone;
}
namespace core::drawing {
struct State;
}
namespace notes {
class NoteView;
}
enum class DialogResult : std::int32_t;
class DialogValues;
struct DialogSpec;

// One pointer event as the shell hands it over; positions in canvas pixels.
struct CanvasPointer {
  std::int32_t button = 0;  // 0 left (touch and pen too), 1 right, 2 middle
  double x = 0;
  double y = 0;
  double time = 0;  // milliseconds of the system's tick count
  std::int32_t clicks = 1;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool space = false;
  // Where the press happened on the screen, in device pixels; popup menus open relative to it.
  std::int32_t screen_x = 0;
  std::int32_t screen_y = 0;
};

// The held keys that come with key and character events.
struct KeyState {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool space = false;
};

namespace text {
// What changed in a window's focused editor.
enum class Change : std::int32_t { focus = 0, selection = 1, text = 2, view = 3 };
// Observers are called in ascending id order; ids start at 1 and are never reused.
std::int32_t add_observer(std::function<void(std::int32_t window_id, Change)> observer);
void notify(std::int32_t window_id, Change change);
}  // namespace text

// The system clock in milliseconds since 1970-01-01 UTC.
std::int64_t system_time_ms();

// A plain popup-menu entry: the title translated, enabled, nothing else set.
MenuItem make_menu_item(const char16_t* title, std::int32_t id);
// The table menu of a cell; leaves carry the ids `MainView::table_menu_choice` takes.
std::vector<MenuItem> table_menu_items();

// ---- List and sidebar texts ----
// The sidebar section of a label type: "all", "star", "shared", "recents", "trash", "color" or
// "tag".
std::string section_for_type(std::int32_t type);
// Every character after white space (or first) upper case, the rest lower case, per code point.
std::string title_case_words(const std::string& name);
// The date text of a list row: the time for today, "Yesterday", else month and day (and the
// year when it is not this year); empty for 0 and before. `now_ms` is the clock for tests.
std::string list_date_label(std::int64_t ms);
std::string list_date_label(std::int64_t ms, std::int64_t now_ms);
// The locale the list dates use: none ("en": the user's own locale) or a language tag.
std::optional<std::string> date_locale_name();

struct SaveAttempt;

// What one list refresh gathered on the store worker.
struct Snapshot {
  bool loaded = false;  // false: the worker had no store
  std::vector<core::LabelRow> labels;
  std::vector<core::NoteListItem> notes;
  std::vector<core::NoteListItem> starred;
  std::map<std::string, std::pair<std::u16string, std::uint64_t>> thumbnails;  // by note id
  // The list's rows made from the notes away from the window's thread, with the change from
  // the rows shown then, and a copy for `last_rows`; the window's thread adds only
  // what it alone knows (a new note to reveal, saves kept back, recovered texts). Valid while
  // the notes waiting for the disk are those in `unmade`.
  tamble::RowPlan plan;
  std::vector<tamble::NoteItem> rows_copy;
  std::vector<std::string> unmade;
};

// A path's last component, after its final '/' or '\\'; the whole path when it has neither.
std::u16string file_name_of(std::u16string_view path);

// The code point boundary before / after `caret` in `text` (UTF-16 units).
std::int32_t step_back(const std::u16string& text, std::int32_t caret);
std::int32_t step_forward(const std::u16string& text, std::int32_t caret);

// The geometry of the find bar, in view DIPs, for a strip at (x, y) that is w wide.
struct FindBarLayout {
  double left = 0, top = 0, width = 0;
  double field_left = 0, field_top = 0, field_width = 0;  // the field is 30 high
  double center_y = 0;
  double search_icon_x = 0, options_x = 0;
  double text_left = 0, text_right = 0, clear_x = 0;
  double counter_left = 0, counter_width = 0;
  double previous_x = 0, next_x = 0, close_x = 0;
};
FindBarLayout find_bar_layout(double x, double y, double w);

// The image of block-style button `index` from the "buttons" folder beside the program, read
// once; null when it is missing or unreadable.
std::shared_ptr<const gfx::Image> style_button_image(std::int32_t index);

// The editor theme of a note colour (an unknown name reads as yellow).
editor::Theme note_theme(const std::string& color_name, bool dark);

// The text-input service. Each finds the window's view and its focused editor; without either
// it does nothing and answers its fallback (false, 0, empty, −1). Offsets count UTF-16 units.
bool text_input_active(std::int32_t window_id);
bool text_input_composing(std::int32_t window_id);
std::int64_t text_input_length(std::int32_t window_id);
std::u16string text_input_text(std::int32_t window_id, std::uint64_t start, std::uint64_t end);
void text_input_selection(std::int32_t window_id, std::int64_t& start, std::int64_t& end);
void text_input_composition_range(std::int32_t window_id, std::int64_t& start, std::int64_t& end);
bool text_input_caret_rect(std::int32_t window_id, std::int32_t offset, double& x, double& y,
                           double& width, double& height);
// In the order of the editor's update_composition.
void text_input_update(std::int32_t window_id, const std::u16string& text,
                       std::int32_t selection_start, std::int32_t selection_length,
                       std::int32_t range_start, std::int32_t range_end);
void text_input_commit(std::int32_t window_id, const std::u16string& text, std::int32_t start,
                       std::int32_t end);
void text_input_select(std::int32_t window_id, std::int32_t start, std::int32_t end);
void text_input_end_composition(std::int32_t window_id);

// The command tables of the view's menu commands; the application core calls each once at
// start-up. They register nothing until the command handlers exist.
void register_save_commands();
void register_edit_commands();
void register_format_commands();
void register_insert_commands();
void register_file_commands();

class MainView {
 public:
  enum class Hit : std::int32_t {
    none = 0,
    feedback_button = 1,
    sidebar = 2,
    sidebar_divider = 3,
    list_divider = 4,
    list_title = 5,
    new_note_button = 6,
    search_button = 7,
    search_clear = 8,
    search_field = 9,
    list = 10,
    detail = 11,
  };
  enum class DragState : std::int32_t {
    none = 0,
    button = 1,
    divider = 2,
    row_press = 3,
    star_press = 4,
    note_drag = 6,
    editor_drag = 7,
    style_button = 8,
  };
  enum class LockAction : std::int32_t {
    protect = 0,
    change_password = 1,
    remove_password = 2,
    lock_changes = 3,
    unlock_changes = 4,
  };
  // `update`, `update_instant` and `relabel` diff the rows in (the last two without animation);
  // before the first load they act as `reload`.
  enum class RefreshMode : std::int32_t {
    reload = 0,
    update = 1,
    update_instant = 2,
    relabel = 3,
    resort = 4,
  };
  enum Focus : std::int32_t {
    focus_list = 0,
    focus_search = 1,
    focus_editor = 2,
    focus_find = 3,
    focus_sidebar = 4,
  };

  // One open note of the view. Callbacks capture the slot id, never the slot.
  struct EditorSlot {
    EditorSlot() = default;
    ~EditorSlot();
    EditorSlot(const EditorSlot&) = delete;
    EditorSlot& operator=(const EditorSlot&) = delete;

    std::int32_t id = 0;  // the number of its pane in the detail stack
    std::string note_id;
    std::unique_ptr<editor::Editor> editor;
    // SHA-256 (hex) of the UTF-8 Markdown last loaded or saved: a big note's text is not kept
    // twice for telling whether a save would change it.
    std::string text_digest;
    std::int64_t saved_revision = 0;
    bool locked = false;  // protected and not unlocked here: placeholder, never saved
    bool focus_on_show = false;
    std::string color;
    std::uint64_t save_timer = 0;
    bool unlocked_protected = false;
    std::unique_ptr<core::NotePackage> package;  // decrypted, kept to be encrypted again
    // The note key of the unlock (not a password): wiped like one.
    std::string password;
    std::unique_ptr<core::LockInfo> lock;
    bool edit_locked = false;
    // The last save of this revision failed: the next save writes without shortcuts and a
    // reload must not put the stored text over these edits.
    bool save_failed = false;
    std::u16string failure_reason;
    std::unique_ptr<NoteAttachments> attachments;
    // The web blocks as last drawn for paper, each with what it was drawn from: one changed
    // since is drawn again.
    struct PaperPicture {
      core::dialect::Block block;
      std::string color;
      int width = 0;
      std::vector<std::shared_ptr<const gfx::Image>> pieces;  // top to bottom
    };
    std::map<std::string, PaperPicture> paper;
    // Its share of the note's unsaved state, which every window showing the note has; none
    // while the note is protected. Last, so it leaves before the editor goes.
    std::unique_ptr<notes::NoteView> shared;
  };

  explicit MainView(std::int32_t window_id);
  ~MainView();
  MainView(const MainView&) = delete;
  MainView& operator=(const MainView&) = delete;

  // ---- Object, frames, preferences ----
  void later(std::function<void()> fn);
  void step_animations();
  // Asks for a frame of the whole window.
  void request_redraw();
  // Asks for a frame of what `damage` named since the last one.
  void request_frame();
  bool advance_frame();
  bool needs_frames();
  // Milliseconds until the next frame is due; -1 when nothing animates.
  std::int64_t next_frame_in_ms();
  // Names a part of the window (DIPs) that changed since the last frame; an empty one says
  // that nothing visible changed.
  void damage(const gfx::Rect& rect);
  // Something changed that no rectangle names: the next frame is whole.
  void damage_all();
  // What the frame being drawn must repaint, a few rectangles in pixels, outward to whole ones
  // (none when nothing); nothing when the whole window must (the cause is unknown, or
  // something but the named parts changed).
  std::optional<std::vector<gfx::Rect>> take_damage();
  // The window area (DIPs) a change of the property repaints: the row of a list cell's look,
  // a style button's; none for any other.
  std::optional<gfx::Rect> property_area(const anim::Property* property);
  // The rectangle of a shown list row (DIPs), with room for what its painting reaches past it.
  std::optional<gfx::Rect> row_area(const tamble::RowView& view);
  // The square a style button's hover look covers at its largest (DIPs).
  gfx::Rect style_button_area(std::int32_t index) const;
  void language_changed();
  void toggle_sidebar();
  void toggle_extended_sidebar();
  void toggle_list_search();
  void select_all_notes();
  void preferences_changed();
  const std::string& detached_note_id() const { return detached_id; }

  // ---- Geometry and drawing ----
  double sidebar_width() const;
  double list_left() const;
  double list_right() const;
  double detail_left() const;
  static constexpr double list_header_height() { return 52; }
  double min_size() const;
  void set_size(std::int32_t width_px, std::int32_t height_px, double scale);
  std::pair<std::int32_t, std::int32_t> to_screen(double x, double y) const;
  Hit hit_test(double x, double y) const;
  void draw(gfx::Canvas* canvas);
  void draw_panes(gfx::Canvas& canvas, bool dark);
  std::shared_ptr<const gfx::Image> note_thumbnail(const std::u16string& path,
                                                   std::uint64_t stamp);

  // ---- Input ----
  // Positions in canvas pixels; true when handled (the shell then renders). After every pointer
  // call the shell asks `cursor_at` for the cursor kind (0 arrow, 1 hand, 3 resize west–east,
  // 9 text, …). `wheel` takes notches, positive away from the user. `key_down` takes a
  // `wren::vk` code for a key the shell did not turn into a character; false lets the command
  // shortcuts have it.
  bool pointer_down(const CanvasPointer& p);
  bool pointer_move(const CanvasPointer& p);
  bool pointer_up(const CanvasPointer& p);
  void pointer_exited();
  std::int32_t cursor_at(double x_px, double y_px);
  // The tooltip at a point: where the link under it goes; empty for none.
  std::u16string tooltip_at(double x_px, double y_px);
  bool wheel(double delta, bool horizontal, const KeyState& keys, double x_px, double y_px);
  bool key_down(std::int32_t virtual_key, const KeyState& keys, bool repeat);
  bool char_received(char16_t unit, const KeyState& keys);
  bool find_has_focus() const;
  // F6 and Shift+F6: the keyboard focus to the next pane present (sidebar, note list, note) and
  // round again.
  bool cycle_focus(bool backward);
  bool sidebar_key(std::int32_t key);
  // A note drag over the view at a point in DIPs: the sidebar row that would take the notes.
  void drag_hover(double x, double y);
  // A pointer move while a drag runs; true when it changed something.
  bool drag_move(double x, double y);
  // Ends a hover's change: due timers run, the animations it started name their areas.
  void settle_hover();
  // Names the areas of the properties the animator changed since the last frame; the whole
  // window when one of them has none.
  void damage_animations();
  gfx::Rect header_area() const;
  gfx::Rect feedback_button_area() const;
  void set_header_title(const std::u16string& text);
  void search_insert(const std::u16string& text);
  bool list_pointer_down(const CanvasPointer& p, double x, double y);
  bool sidebar_pointer_down(const CanvasPointer& p, double x, double y);
  bool detail_pointer_down(const CanvasPointer& p, double x, double y);
  // True when the hovered star changed.
  bool hover_star(double x, double y);
  // The style button and find-bar part under a point in DIPs; x < 0 when the pointer left.
  void detail_hover(double x, double y);
  void drop_dragged_notes(double x, double y);

  // ---- Opening and saving notes ----
  void detail_selection(const std::vector<std::string>& ids);
  void open_note(const std::string& note_id, tamble::SelectionDirection direction,
                 bool just_created);
  void slot_shown(std::int32_t pane);
  void slot_closed(std::int32_t pane);
  void wire_editor(EditorSlot& slot);
  void wire_attachments(EditorSlot& slot);
  void editor_changed(std::int32_t slot_id, editor::Change change);
  void schedule_save(EditorSlot& slot);
  // The save started, or null when there was nothing to write.
  std::shared_ptr<SaveAttempt> save_slot(EditorSlot* slot);
  // The slot shows the note's newest text, which another window gave.
  void take_note_text(std::int32_t slot_id, const std::shared_ptr<const std::string>& text);
  std::vector<std::shared_ptr<SaveAttempt>> save_all();
  // Failures the bar tells once, with the next save failure or at once through
  // `on_failure_told`: attachments dropped from a note because their files could not be
  // written, a password protect that failed.
  std::vector<std::u16string> failures_to_tell;
  void reload_open_note_if_clean();
  void retheme_editors();
  void draw_detail(gfx::Canvas& canvas, bool dark);
  bool has_unsaved_edits() const;

  // ---- State queries, focus ----
  EditorSlot* shown_slot() const;
  editor::Editor* shown_editor() const;
  bool shown_note_locked() const;
  bool shown_note_protected() const;
  bool shows_unlocked_note() const;
  EditorSlot* slot_by_id(std::int32_t id) const;
  editor::Editor* focused_editor() const;
  bool editor_has_focus() const;
  void editor_origin(double& x, double& y) const;
  double detail_top() const;
  void set_focus(std::int32_t target);
  // Shows a form (a sheet, when `kind` says so) over the note: the keyboard's owner hears it
  // open and close, so it decides where the keys go while it shows and after.
  using FormDone = std::function<void(DialogResult, const DialogValues&)>;
  void show_form_over_note(const DialogSpec& form, FormDone done, KeyEditor kind = KeyEditor::form);
  // The person put the keys on `target` without a click in the window (a command, the menu, a
  // screen reader): an editor still awaited is given up, and its keys go back.
  void move_keys(std::int32_t target);
  void focus_shown_editor();
  void set_window_active(bool active);
  void paste_into_search(const std::u16string& text);
  std::u16string shown_note_text() const;

  // ---- List and sidebar content ----
  void notes_selected(const std::vector<std::string>& ids);
  void notes_changed();
  void refresh(RefreshMode mode);
  void apply_snapshot(RefreshMode mode, Snapshot&& snapshot);
  // While the store opens: the sidebar and the top rows the last clean exit listed
  // (notes::claim_first_screen), shown at once in place of the spinner, the top row marked but
  // not opened; the store's list then comes as the first load does, without the intro.
  void show_first_screen();
  // At a clean exit, before the store closes: the store's labels and the top rows of the list a
  // start shows, kept for the next start's first frame.
  static void keep_first_screen();
  // The list's spinner: the notes are opening and no first screen stands in for them.
  bool spinner_shown() const;
  void apply_labels(const std::vector<core::LabelRow>& labels,
                    const std::vector<core::NoteListItem>& starred);
  void select_sidebar(const std::string& key, bool animated);
  void restore_sidebar_selection();
  void pull_to_refresh();
  void sort_changed();
  bool notes_ready() const;
  std::string section_of(const std::string& key) const;
  void update_list_title();
  tamble::NoteItem make_note_item(const core::NoteListItem& note) const;
  void set_detached(const std::string& id);
  void reveal_note(const std::string& id);
  // Selects the note in the list as a click does; a note the list does not hold becomes the
  // pending selection, after the search is cleared and the sidebar moved to Notes (or Trash).
  void show_note(const std::string& id, bool trashed);

  // ---- Menus and note operations ----
  void list_header_menu();
  void list_context_menu(std::int32_t row);
  void label_menu(const std::string& key);
  // With note ids the chosen label is added to them, without it is shown in the list.
  void tag_menu(std::vector<std::string> ids);
  void star_notes(std::vector<std::string> ids, bool starred);
  void trash_notes(std::vector<std::string> ids, bool trashed);
  void color_notes(std::vector<std::string> ids, std::string color);
  void tag_notes(std::vector<std::string> ids, std::string name);
  void color_selection(const std::string& color);
  // The colour name of the first selected note as the list shows it; empty when none.
  std::string selection_color() const;
  bool drop_allowed(const tamble::SidebarRowLayer* row, const std::vector<std::string>& ids) const;
  void drop_on_sidebar(const tamble::SidebarRowLayer* row, std::vector<std::string> ids);
  void remove_label(const std::string& label_id);
  void rename_label(const std::string& label_id);
  // The name of the `#` label with that id among the tag rows.
  std::optional<std::string> tag_name(const std::string& label_id) const;

  // ---- Features the view gains later ----
  bool can_lock_action(LockAction action, std::u16string* reason) const;
  void lock_action(LockAction action);
  // Shows the "Locked Note" sheet over a locked shown note; a message replaces its default line.
  void unlock_shown_note(const std::u16string& message);
  // The protection jobs; passwords arrive in holders that wipe them.
  void protect_slot(std::int32_t slot_id, const std::string& note_id,
                    std::shared_ptr<std::u16string> password);
  void change_slot_password(std::int32_t slot_id, const std::string& note_id,
                            std::shared_ptr<std::u16string> old_password,
                            std::shared_ptr<std::u16string> new_password,
                            std::shared_ptr<std::function<void(const std::u16string&)>> again);
  void remove_slot_protection(std::int32_t slot_id, const std::string& note_id,
                              std::shared_ptr<std::u16string> password,
                              std::shared_ptr<std::function<void(const std::u16string&)>> again);
  void unlock_slot(std::int32_t slot_id, const std::string& note_id,
                   std::shared_ptr<std::u16string> password);
  // Gives a failed protect's text back to its slot; false when no slot shows it locked.
  bool protect_failed(std::int32_t slot_id, const std::string& note_id,
                      const std::shared_ptr<std::string>& markdown, const std::u16string& error);
  void hold_edits(std::int32_t slot_id, bool hold);
  bool can_edit_note(std::u16string* reason) const;
  bool can_export_attachments(std::u16string* reason) const;
  bool can_export(std::u16string* reason) const;
  bool can_share(std::u16string* reason) const;
  void export_dialog(bool markdown_only);
  void export_to_path(core::exp::Format format, const std::filesystem::path& path);
  // Writes the shown note, made into `source`, as `format` at `target`, then calls `done` on
  // this thread with the error to show, empty when it was written; once written, what the format
  // could not carry is told first, under `caption`. A PDF is laid out as printed here, and drawn
  // and written on a worker: `done` comes later then, even after the view went.
  void write_shown_note(core::exp::Format format, const core::exp::Source& source,
                        const std::filesystem::path& target, const char16_t* caption,
                        std::function<void(const std::u16string&)> done) const;
  // Tells the person, under `caption`, what the notes just written left out or flattened;
  // nothing when nothing was lost. Every route that writes notes for the person (export, share,
  // dragging out) tells through here, once its files are there.
  void tell_left_out(const char16_t* caption, const std::vector<core::exp::LeftOut>& lost) const;
  // The shown note as an export source; its callbacks read the slot's store, so use it within
  // the command that made it.
  bool export_source(core::exp::Source& source, std::string* note_id) const;
  // Runs `then` once every web block of the shown note has its picture for the files that
  // carry pictures of them (PDF, print, HTML with Attachments, TextBundle), or at once: each
  // drawn off screen in the light appearance at a page's text width, kept apart from the
  // screen's pictures and drawn again once its block or colour changed. A blank picture is
  // taken again and a formula that failed to typeset is never pictured; a block without its
  // picture is named to the person first, under `caption`, and `then` runs only when they go
  // on. Never after the view is gone or the person cancelled the wait. Without `tables` (HTML
  // writes them as tables) only charts and formulas are drawn.
  void with_paper_pictures(std::function<void()> then, const char16_t* caption,
                           bool tables = true);
  void ask_about_undrawn(const char16_t* caption, const std::vector<std::u16string>& names,
                         const std::u16string& why, std::function<void()> then);
  std::unique_ptr<editor::PrintLayout> print_layout(const editor::PageSetup& setup,
                                                    bool for_pdf) const;
  void share_menu();
  void share_shown_note(std::int32_t choice);
  void share_selected_notes(std::int32_t choice);
  void print_note();
  // Clipboard companions of the edit commands: attachments travel with a copy, files and
  // images become attachments, a web image a link or its alternative text.
  void remember_copied_attachments(const std::string& markdown);
  // Before `markdown` is pasted: the copied attachments it names that this note lacks.
  void paste_copied_attachments(const std::string& markdown);
  // A file as a new attachment; on failure `error` (when given) gets "<name>: <reason>".
  std::optional<core::att::New> make_attachment_from_file(const std::u16string& path,
                                                          std::u16string* error) const;
  // Reads the files in order on the attachment worker, never here; then, back on this thread,
  // hands what each made (none for a file that failed) to `land` with the slot's note selected
  // as it is now, carried along by any edits made meanwhile; a selection the person made since
  // is put back afterwards. The lines of the files that failed go into a message under
  // `caption` (translated), none when it is empty; a note closed or locked meanwhile gets
  // nothing, and its files are named always.
  using FilesLanding =
      std::function<void(EditorSlot&, std::vector<std::optional<core::att::New>>&)>;
  void read_files_then(EditorSlot& slot, std::vector<std::u16string> paths,
                       const std::u16string& caption, FilesLanding land);
  // The files as attachments of the shown note at its selection, one undo step (see above).
  void attach_files_later(std::vector<std::u16string> paths, const std::u16string& undo_name,
                          const std::u16string& caption);
  // Markdown of pasted or imported HTML whose pictures at the `local` indexes name files of this
  // computer: those are read first (see above), then the text goes in as one undo step.
  void paste_html_later(EditorSlot& slot, core::html::Imported imported, std::vector<bool> local,
                        const std::u16string& undo_name);
  // Stores the records in the shown note and inserts their references at the caret as one
  // undo step; false when nothing could be inserted.
  bool add_attachments(std::vector<core::att::New> records, const std::u16string& undo_name);
  bool add_attachments(EditorSlot& slot, std::vector<core::att::New> records,
                       const std::u16string& undo_name);
  // Files dropped at a point in canvas pixels; false leaves them to be opened as documents.
  bool drop_files(const std::vector<std::u16string>& paths, double x_px, double y_px);
  bool paste_files(const std::vector<std::u16string>& paths);
  bool paste_data(const std::string& bytes, const std::string& mime_type);
  std::u16string attach_image_link(const std::u16string& url, const std::u16string& alt,
                                   bool read_local_files = true);
  void find_select_all();
  void find_paste(const std::u16string& text);
  void center_caret();
  void show_spelling_panel();
  void find_next_misspelling();
  void check_spelling_now();
  void insert_nested_note();
  void attach_file();
  void new_drawing();
  void import_file();
  void export_attachments();
  void new_note();
  void find_action(std::int32_t code);
  bool find_available() const;
  void clear_find();
  // `reset` makes the first match at or after the selection current; else the index is kept.
  void refresh_find_matches(bool reset);
  void step_find_match(std::int32_t direction);
  void hide_find_bar();
  FindBarLayout find_layout() const;
  bool in_find_bar(double x, double y) const;
  // 3 previous, 4 next, 5 close, 6 the text area, 0 none.
  std::int32_t find_hover_at(double x) const;
  bool find_pointer_down(const CanvasPointer& p, double x, double y);
  bool find_type_char(char16_t unit);
  bool find_edit_key(std::int32_t key, bool shift, bool ctrl, bool alt);
  void show_find_options();
  void draw_find_bar(gfx::Canvas& canvas, bool dark);
  void draw_tag_suggestions(gfx::Canvas& canvas, bool dark);
  void draw_locked_placeholder(gfx::Canvas& canvas, double x, double y, double width);
  // `y` is the shown pane's vertical offset.
  void draw_style_buttons(gfx::Canvas& canvas, bool dark, double y);
  std::int32_t style_button_count() const;
  // −1 when no button lies under the point (view DIPs).
  std::int32_t style_button_at(double x, double y) const;
  void apply_style_button(std::int32_t index);
  // A caret moved without an edit (`may_open` false) only follows or closes a shown list.
  void update_tag_suggestions(bool may_open = true);
  // True when the key was taken by the open list of suggestions.
  bool tag_suggestion_key(std::int32_t key);
  bool tag_suggestion_click(double x, double y);
  void take_tag_suggestion(std::int32_t index);
  void update_capture_protection();
  void schedule_spelling();
  // Marks the misspellings of the visible text and applies an automatic correction.
  void check_spelling();
  // A button of the "Spelling and Grammar" form.
  void spelling_panel_action(DialogValues& values, const std::string& key);
  // The editor's context menu; with a misspelling under the selection, its range and its
  // guesses (at most eight) are given back.
  std::vector<MenuItem> editor_context_items(std::optional<editor::OffsetRange>* range,
                                             std::vector<std::u16string>* guesses);
  void edit_link();
  // `shown` is the link's text in its line where the person clicked it, empty otherwise.
  void open_link(const std::u16string& link, const core::edit::LinkText& shown = {});
  void show_tag(const std::u16string& tag);
  void editor_context_menu();
  void drag_notes(const std::vector<std::string>& ids);
  void open_attachment(std::int32_t slot_id, const core::dialect::AttachmentRef& ref);
  void open_nested_note(std::int32_t slot_id, std::int32_t block);
  void accessibility_invoke_attachment(std::int32_t block);
  // The sketch window over a drawing of the slot's note, or a new one without `ref`.
  void open_drawing(std::int32_t slot_id, const std::optional<core::dialect::AttachmentRef>& ref);

  // ---- Accessibility of the lists (main_view_accessibility.cpp); rectangles in view DIPs ----
  struct AccessItem {
    std::u16string name;
    std::string key;  // the sidebar row's key; empty for note-list rows
    bool selected = false;
    bool current = false;  // the row the keys act on: the list's cursor, the sidebar's selection
    bool offscreen = false;
    double x = 0, y = 0, width = 0, height = 0;
  };
  std::vector<AccessItem> accessibility_list_rows();
  std::vector<AccessItem> accessibility_sidebar_rows();
  // One row of a list (pane 0 the sidebar, any other the note list), read from that row alone:
  // a query about one row costs one row however long the list. False for an index outside it.
  bool accessibility_row(std::int32_t pane, std::int32_t index, AccessItem& out);
  // Pane 0 the sidebar, any other the note list.
  bool accessibility_pane_bounds(std::int32_t pane, double& x, double& y, double& width,
                                 double& height) const;
  void accessibility_select_row(std::int32_t row);
  void accessibility_select_sidebar(std::int32_t index);
  // The note list would take typed keys: the same tests the view routes characters by.
  bool accessibility_list_focused() const;
  bool accessibility_sidebar_focused() const;
  // The list header's search field while it is shown: its rectangle in view DIPs.
  bool accessibility_search_bounds(double& x, double& y, double& width, double& height) const;
  bool accessibility_search_focused() const;
  // The find bar's field while the bar is shown over a note, in view DIPs.
  bool accessibility_find_bounds(double& x, double& y, double& width, double& height) const;
  // The count of matches as the find bar draws it ("2 of 5"); empty without find text.
  std::u16string find_counter_text() const;
  // The rows of a pane (0 the sidebar) and which are selected, without building their names.
  void accessibility_selection(std::int32_t pane, std::int32_t& count,
                               std::vector<std::int32_t>& selected);
  // The row the keys act on in a pane (0 the sidebar), −1 when none.
  std::int32_t accessibility_current_row(std::int32_t pane);
  // The placeholder of a locked note, which stands where its text would: its rectangle in view
  // DIPs while it shows, whether it has the keys, and asking for the password as Enter does.
  bool accessibility_locked_bounds(double& x, double& y, double& width, double& height) const;
  bool accessibility_locked_focused() const;
  void accessibility_open_locked();
  web::Host* web_host();
  // Every slot's blocks take the look the view shows them in, the appearance and the slot's
  // note colour, whatever is open: their pictures of another look go.
  void follow_web_look();
  void sync_web_blocks();
  // Pages hidden under a dialog cannot take a new look: the shown blocks are drawn in it off
  // screen, once per look, and their pictures stand in for them.
  void picture_hidden_blocks(EditorSlot& slot, const std::vector<editor::WebBlockFrame>& frames);
  bool modal_ui_still_open();
  // Keys passing over the notes of a list build no pages for them: each page brings a web
  // page's accessible tree that a screen reader would read and drop at every step. The pages
  // of the shown note come once the selection rests, or at once when the note is opened.
  void hold_web_pages();
  void release_web_pages();
  void web_block_changed(const std::string& key, const std::u16string& table_html);
  // Replaces the slot's web block `key` with the table of `table_html` (`name` names a new
  // embed), as a page's edit; nothing when the slot has no such block or the table is the same.
  void apply_table_edit(EditorSlot& slot, const std::string& key,
                        const std::u16string& table_html, const std::u16string& name);
  // The slot where the note is open and not locked, or null.
  EditorSlot* open_slot_of(const std::string& note_id) const;
  // Takes into its note a cell edit that a table page reported but has not ended (its cell
  // still has the caret): those of the pages of slot `slot_id`, or of every slot when -1.
  void commit_web_edits(std::int32_t slot_id);
  // The pages of a closing slot keep their tables under keys of their own, whose later reports
  // go to the note where it is open again, else into the stored note.
  void close_web_pages(std::int32_t slot_id);
  // A report of the closed page `page_key` (a key of `web_closed_pages`).
  void closed_table_edit(const std::string& page_key, const std::u16string& table_html);
  void save_closed_table_edit(const std::string& note_id, const std::string& key,
                              const std::u16string& table_html, const std::u16string& name);
  void table_menu(const std::string& key, std::int32_t row, std::int32_t column);
  void web_panel(const std::string& key);
  std::int32_t popup_menu(const std::vector<MenuItem>& items, double x, double y);

  // ---- Web parts (main_view_web.cpp) ----
  // Frame in DIPs of the editor's content; (ox, oy) its origin in the view in DIPs, (px, py)
  // the canvas origin in the window in pixels.
  web::Want web_block_rect(const editor::WebBlockFrame& frame, double ox, double oy, double px,
                           double py) const;
  // Whether a snapshot was taken at the block's present width; the block's snapshot when it
  // was, none otherwise.
  bool snapshot_fits(const gfx::Image& shot, const editor::WebBlockFrame& frame) const;
  std::shared_ptr<const gfx::Image> fitting_snapshot(const editor::WebBlockFrame& frame) const;
  // A click on a web block drawn by the editor: its page comes live and takes the click at
  // (x, y), DIPs in the page; a chart's or formula's opens its sheet. A negative x: no point.
  void activate_web_block(std::int32_t slot_id, const std::string& key, double x, double y);
  // Enter on a web block the editor's selection covers whole: a table's page comes live with
  // the caret in its first cell, a chart or formula opens its sheet. False for any other
  // selection.
  bool enter_selected_web_block();
  void web_height_changed(const std::string& key, std::int32_t height);
  // The page with the keys keeps its caret in sight: the note scrolls as for its own caret.
  void show_page_caret(const std::string& key);
  void schedule_heights_save(std::int32_t slot_id);
  void table_menu_choice(const std::string& key, std::int32_t row, std::int32_t column,
                         std::int32_t id);
  void table_menu_call(const std::string& key, std::int32_t row, std::int32_t column,
                       std::string_view function, std::string_view extra);
  const core::dialect::Block* find_embed_block(std::int32_t slot_id, const std::u16string& name,
                                               core::dialect::EmbedKind kind,
                                               std::int32_t* index) const;
  using SheetDone = std::function<void(DialogResult, const DialogValues&)>;
  SheetDone chart_sheet_done(std::int32_t slot_id, std::u16string name);
  SheetDone math_sheet_done(std::int32_t slot_id, std::u16string name);
  SheetDone nested_note_done(std::int32_t slot_id, std::u16string name, bool read_only);
  // Shows the sheet of the embed block `name` of the slot, unless that block's sheet is open or
  // waiting already.
  void show_block_sheet(std::int32_t slot_id, core::dialect::EmbedKind kind,
                        const std::u16string& name, const DialogSpec& form, SheetDone done);
  // The sketch window's end: its PNG (empty when abandoned) and its drawing. `edited` is the
  // drawing being changed; none for a new one, inserted at the selection of the opening.
  std::function<void(std::string png, const core::drawing::State& state)> finish_drawing(
      std::int32_t slot_id, std::optional<core::dialect::AttachmentRef> edited,
      std::int32_t anchor, std::int32_t caret);

  // ---- Members, in teardown order (last destroyed first) ----
  std::function<void()> on_feedback;
  std::function<void()> on_redraw;
  // What changed since the last frame: nothing named (the cause is unknown), the named
  // rectangles (DIPs, a few that cover them), or the whole window.
  enum class Damage : std::int32_t { unknown = 0, named = 1, whole = 2 };
  Damage damage_state = Damage::unknown;
  std::vector<gfx::Rect> damaged;
  std::function<double()> current_window_width;
  std::function<void(double)> resize_window;
  std::function<bool()> is_fullscreen;
  std::function<void(const std::u16string&)> on_title;
  std::function<void()> on_failure_told;

  std::int32_t window_id;
  std::shared_ptr<int> alive;
  std::string detached_id;
  // The host's type lives in the web layer; its deleter is defined beside the web parts.
  struct HostDeleter {
    void operator()(web::Host* host) const;
  };
  std::unique_ptr<web::Host, HostDeleter> host;
  std::string web_focus_key;
  // The note (slot id) each page's block was last shown for: a page's report that arrives after
  // another note came up still reaches its own note.
  std::map<std::string, std::int32_t> web_page_slots;
  // Pages of notes that were closed, by the key each page took then: the note, and the table
  // as the page last stood for it (its key is the table's key in the note).
  struct ClosedPage {
    std::string note_id;
    core::dialect::Block table;
  };
  std::map<std::string, ClosedPage> web_closed_pages;
  // The table of the open table menu; it follows the table through an edit that ends while the
  // menu shows.
  std::string web_menu_key;
  // A click that the page of `key` takes once it shows and is ready.
  struct WebPress {
    std::string key;
    double x = 0;
    double y = 0;
  };
  std::optional<WebPress> web_press;
  // The page of `key` lost its web process, or is about to: tells the keyboard's owner, and
  // moves the caret and the window's focus where it sends the keys.
  void web_page_gone(const std::string& key, const web::PageGone& gone);
  // The note's bar says a table closed with the keys; it goes when a table is opened again.
  bool web_closed_bar = false;
  void hide_web_closed_bar();
  // The embed blocks whose sheet is open or waiting, as slot, kind and name.
  std::set<std::string> block_sheets;
  std::uint64_t heights_timer = 0;
  bool web_pages_held = false;
  // The pages went for a dialog or menu: frames come slowly until it closes, which no event of
  // the view's tells, and the pages then come back.
  bool web_pages_modal = false;
  std::uint64_t web_rest_timer = 0;
  // The slot and look the blocks were last drawn in by their pages, on screen or off: pages
  // hidden under a dialog missed a change of it.
  std::int32_t web_drawn_slot = -1;
  NoteAttachments::WebLook web_drawn_look;
  // The look the view's own off-screen batch draws the shown blocks in; none without one.
  std::optional<NoteAttachments::WebLook> web_batch_look;
  std::string engine;

  anim::Animator animator;
  tamble::NoteSwap detail_stack;
  tamble::FindBarAnim find_bar;
  tamble::DetailButtons detail_buttons;
  std::vector<std::unique_ptr<EditorSlot>> slots;

  // Find bar.
  std::u16string find_text;
  std::int32_t find_caret = 0;
  bool find_all_selected = false;
  std::vector<editor::OffsetRange> find_matches;
  std::int32_t find_current = -1;
  std::uint64_t find_timer = 0;
  std::int32_t find_hover = 0;
  // Tag completion.
  std::vector<std::u16string> tag_suggestions;  // lower-case label names, no "#"
  std::int32_t tag_choice = 0;
  double tag_anchor_x = 0;
  double tag_anchor_y = 0;
  std::string pending_tag;
  std::uint64_t spelling_timer = 0;
  bool capture_excluded = false;

  std::int32_t focus = focus_list;
  bool window_active = true;
  std::uint64_t open_generation = 0;
  std::string note_to_type_in;  // just created: opens with the caret in it
  // Which editor has each key, and the keys held for one not ready yet (a new note the store
  // may be busy making): the view keeps what each held key was, the owner where it goes.
  KeyboardOwner keyboard;
  struct HeldKey {
    bool unit = false;  // a character, else a key press
    std::int32_t code = 0;
    KeyState keys;
  };
  std::map<std::uint64_t, HeldKey> held_keys;
  std::uint64_t keys_typed = 0;
  // Holds a key or character typed while a new note is awaited; false when none is.
  bool hold_key(const HeldKey& key);
  // A key the window keeps (its event) while a table page is awaited: the id by which
  // `give_window_key` hands it on, once the owner says where it goes; 0 when none is awaited.
  std::uint64_t hold_window_key();
  std::function<void(std::uint64_t key, const KeyTarget& to)> give_window_key;
  // A key the window passes to the page with the keys: the id by which its return, declined by
  // the page, is asked about; 0 when no page has them.
  std::uint64_t key_to_page();
  // The window's canvas took the keyboard: from a page with the keys, they are the view's again.
  void canvas_took_keys();
  // A key passed to a page came back from it unhandled: the editor the owner gives it to, none
  // when it reaches no editor; nothing for a key the owner does not know.
  std::optional<KeyTarget> key_declined(std::uint64_t id);
  // The page with the keys lies dead in the window, and the view has not heard yet: keys typed
  // now wait for where its end sends them.
  void page_stopped_with_keys();
  // Applies what an event did to the keys: the held ones given now go where the owner says, in
  // order, and the person hears why keys went elsewhere.
  void apply_keys(const KeysMoved& moved);
  // Says in the note's bar why keys went elsewhere than where they were typed for.
  void tell_keys(KeysBack told);
  // The editor the owner knows for the view's focus target.
  KeyTarget key_target(std::int32_t target) const;
  bool replaying_keys = false;
  std::string remembered_note;
  std::int32_t remembered_anchor = 0;
  std::int32_t remembered_caret = 0;

  std::map<std::string, double> pending_doubles;
  std::map<std::string, bool> pending_bools;
  std::uint64_t prefs_timer = 0;
  std::unique_ptr<tamble::SkiaSidebarMetrics> metrics;
  tamble::SidebarPalette palette;
  tamble::SplitLayout split;
  tamble::Sidebar sidebar;
  tamble::SidebarAutoscroll autoscroll;
  tamble::NotesHeaderState header;
  tamble::NoteListController list;

  std::int32_t width_px = 0;
  std::int32_t height_px = 0;
  float scale = 1.0f;
  bool offscreen = false;
  bool dark = false;
  double sidebar_scroll = 0;
  Hit hover_hit = Hit::none;
  Hit pressed_hit = Hit::none;
  DragState drag = DragState::none;
  std::int32_t header_hover = 0;
  std::pair<double, double> drag_origin{0, 0};
  std::int32_t pressed_row = -1;
  tamble::NoteCell* pressed_star = nullptr;
  tamble::NoteCell* hovered_star = nullptr;
  std::int32_t dragged_divider = -1;
  std::int32_t search_caret = 0;
  std::pair<std::int32_t, std::int32_t> press_screen{0, 0};
  std::pair<double, double> press_point{0, 0};
  std::vector<std::string> drag_ids;
  std::string drop_key;
  std::pair<double, double> drag_point{0, 0};

  std::uint64_t refresh_generation = 0;
  // The rows the newest refresh asks for (section, sort, search), and the generation shown last:
  // an update that a newer one of the same rows overtook still shows, so that rows coming in
  // faster than they are made show as they land.
  std::string refresh_key;
  std::uint64_t applied_generation = 0;
  // The generation of the newest refresh, read by the store worker to skip superseded ones.
  std::shared_ptr<std::atomic<std::uint64_t>> newest_refresh =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  bool list_loaded = false;
  bool first_screen_shown = false;  // the rows of show_first_screen, until the store's come
  // Whether the view has drawn a frame: a list that arrives before its first frame has nothing
  // to come in from, and shows at once.
  bool frame_drawn = false;
  std::string selected_key;
  std::vector<std::string> selected_ids;
  std::string current_note;
  std::string pending_reveal;
  std::u16string search_text;
  // Sidebar content.
  std::vector<std::pair<std::string, std::string>> sections;  // label id, section name
  std::vector<std::string> starred_ids;
  std::vector<std::pair<std::string, std::string>> tag_rows;  // label id, name
  std::vector<std::pair<std::string, std::int32_t>> tag_counts;
  std::string starred_label;
  std::string trash_label;
  std::string all_label;
  std::vector<tamble::NoteItem> last_rows;
  // What the sidebar last showed: a refresh that leaves them be changes the list's rows alone.
  std::vector<core::LabelRow> last_labels;
  std::vector<core::NoteListItem> last_starred;

  std::map<std::u16string, std::pair<std::uint64_t, std::shared_ptr<const gfx::Image>>>
      thumbnails;

  // The feedback button as last drawn, with what it was drawn for.
  struct ButtonImage {
    double scale = 0;
    bool dark = false;
    gfx::Color face = 0;
    double fx = 0, fy = 0;  // the centre's sub-pixel offset
    int margin = 0;         // from the image's corner to the centre's whole pixel
    std::shared_ptr<const gfx::Image> image;
  };
  ButtonImage button_image;

 private:
  tamble::SplitPrefs make_split_prefs();
  void schedule_prefs_flush();
  void flush_prefs();
  void wire_parts();
  void show_find_matches();
  void find_insert(const std::u16string& text);
  void draw_divider(gfx::Canvas& canvas, double x, gfx::Color line, bool right_edge,
                    gfx::Color column, bool dark_base);
  void draw_feedback_button(gfx::Canvas& canvas);
  void draw_load_status(gfx::Canvas& canvas, bool dark);
  void apply_appearance(bool now_dark);
  friend void finish_save(const std::shared_ptr<SaveAttempt>& attempt);
  // A failed save reached this view: the text stays unsaved, the person hears of it once, and
  // attachments that could not be written leave the note.
  void save_failed(EditorSlot* slot, const SaveAttempt& attempt);
  std::unique_ptr<EditorSlot> take_slot(std::int32_t id);
  // Web blocks of the shown note to draw off screen, and where their pictures go.
  struct OffscreenWork;
  // Draws `work`'s blocks, showing the wait when it is long and naming what could not be
  // drawn; then `then`, unless the person cancelled.
  void draw_off_screen(OffscreenWork work, std::function<void()> then, const char16_t* caption);
};

// The "create-sample-notes" command: asks, then has the note service add the sample notes.
// The window record is not used.
struct AppWindow;
// `MainView::show_form_over_note` for window `window`, or the form alone where it has no view.
void show_form_over_note(int window, const DialogSpec& form, MainView::FormDone done);

void create_sample_notes(int window_id, AppWindow* record);

// The new name of a label whose rename waits to be saved (a full disk), or none: the sidebar
// shows it at once, while its notes still carry the old one.
std::optional<std::string> waiting_label_name(const std::string& name);
// Loads, edits and saves each note on the store worker; only notes `edit` changed are saved.
// Logs each failure and "<log_name>: <saved> of <n>", and tells the views when any was saved.
void edit_notes(std::vector<std::string> ids, std::function<bool(core::NotePackage&)> edit,
                const char* log_name);
// The seat pointer's screen position in device pixels; (0, 0) without a display.
std::pair<double, double> pointer_on_screen();
// A label name as typed into the rename form: trimmed, "New" when blank, inner spaces "_".
std::u16string label_name_from_form(const std::u16string& typed);

// A menu item of the command table's command: its label for the window, id and states; an
// empty item with id 0 for a name the table lacks.
MenuItem command_menu_item(std::int32_t window, const char* name);
// A submenu titled with the command's label; an empty title for a name the table lacks.
MenuItem command_submenu(const char* name, std::vector<MenuItem> children);

// A file name from any text: controls and " * / : < > ? \ | become "_".
std::u16string safe_file_name(std::u16string_view name);
// The name of an attachment's copy: its safe name, ending in the extension of its stored file
// (compared without case); "attachment" + that extension for an empty, "." or ".." name.
std::u16string attachment_file_name(const core::dialect::AttachmentRef& ref);
// folder/name, or the first free "stem N.ext" for N from 2 to 999; empty when all are taken.
// A path that cannot be examined ends the search there.
std::filesystem::path export_file_path(const std::filesystem::path& folder,
                                       const std::u16string& name);

namespace mainview_testing {
// The spelling checker of the view's spelling operations; an empty member uses the desktop's.
struct SpellingChecker {
  std::function<bool()> available;
  std::function<std::vector<SpellingError>(std::u16string_view)> errors;
  std::function<std::vector<std::u16string>(const std::u16string&)> suggestions;
  std::function<void(const std::u16string&)> ignore;
  std::function<void(const std::u16string&)> learn;
};
void set_spelling_checker(SpellingChecker checker);
// The clock of views made from now on; empty restores the monotonic clock.
void set_clock(std::function<anim::Nanos()> clock);
// Drops the kept date formats, so the next list date reads the time zone and language anew.
void reset_date_formats();
// Runs on the attachment worker before each file of `attach_files_later` is read; empty: none.
void set_attachment_read_gate(std::function<void(const std::u16string&)> gate);
// Runs `job` on the thread that makes the list's rows, after every row-making asked for so far:
// a refresh goes store worker, rows thread, window, so a wait for it takes the same road.
void after_list_rows(std::function<void()> job);
}  // namespace mainview_testing

}  // namespace wren
