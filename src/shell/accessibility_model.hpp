// What assistive technology is told about a window's drawn canvas: the lists, the shown note's
// editor, its attachments and text ranges, read from the window's view at each call. The ATK
// objects keep no state of their own and ask here. Offsets count UTF-16 units; screen values
// come from the window's origin function. UI thread only; nothing here throws on a missing
// window, view or editor: it answers false, empty, 0 or the span it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wren::editor {
class Editor;
}

namespace wren::uia {

struct Span {
  std::int32_t start = 0;
  std::int32_t end = 0;
  friend bool operator==(Span, Span) = default;
};

enum class TextEvent : std::int32_t { selection = 0, text = 1, focus = 2 };

struct Element {
  std::u16string name;
  bool selected = false;
  bool current = false;  // the row the keys act on
  bool offscreen = false;
  double x = 0, y = 0, width = 0, height = 0;
};

enum TextUnit : std::int32_t {
  unit_character = 0,
  unit_format = 1,
  unit_word = 2,
  unit_line = 3,
  unit_paragraph = 4,
  unit_page = 5,
  unit_document = 6,
};

inline constexpr std::int32_t kNotesList = 1;  // any other value means the sidebar

// Screen position of the canvas host's top-left corner and the scale from view DIPs.
using OriginFunction = std::function<bool(double& x, double& y, double& scale)>;

void set_origin(std::int32_t window, OriginFunction origin);
void forget_window(std::int32_t window);
void add_listener(std::function<void(std::int32_t window, TextEvent)> listener);

// ---- Editor element ----
bool editor_present(std::int32_t window);
bool editor_focused(std::int32_t window);
void focus_editor(std::int32_t window);
std::u16string editor_name();
bool editor_bounds(std::int32_t window, double& x, double& y, double& width, double& height);
bool editor_screen_origin(std::int32_t window, double& x, double& y, double& scale);
bool read_only(std::int32_t window);

// ---- The locked note's placeholder, shown instead of the editor ----
bool locked_present(std::int32_t window);
bool locked_focused(std::int32_t window);
void focus_locked(std::int32_t window);
void open_locked(std::int32_t window);
std::u16string locked_name();
std::u16string locked_hint();
bool locked_bounds(std::int32_t window, double& x, double& y, double& width, double& height);

// ---- Lists ----
std::u16string list_name(std::int32_t which);
bool list_present(std::int32_t window, std::int32_t which);
bool list_bounds(std::int32_t window, std::int32_t which, double& x, double& y, double& width,
                 double& height);
std::vector<Element> list_rows(std::int32_t window, std::int32_t which);
// One row, read from that row alone; false for an index outside the list.
bool list_row(std::int32_t window, std::int32_t which, std::int32_t index, Element& out);
// As list_row, its place left in view DIPs: a name or a state needs no trip to the display
// server for the window's origin, which a client caching every row of a long list would pay
// once per row.
bool list_row_in_view(std::int32_t window, std::int32_t which, std::int32_t index, Element& out);
void select_row(std::int32_t window, std::int32_t which, std::int32_t index);
bool list_focused(std::int32_t window, std::int32_t which);
// The row count of a list and its selected rows, cheaply: no names are built.
void list_selection(std::int32_t window, std::int32_t which, std::int32_t& count,
                    std::vector<std::int32_t>& selected);
// The row the keys act on, −1 when none.
std::int32_t list_current(std::int32_t window, std::int32_t which);
// What a list says beside its name: how many rows are selected, while more than one is.
std::u16string list_description(std::int32_t window, std::int32_t which);

// ---- The note list's search field, while it is shown ----
std::u16string search_name();
bool search_present(std::int32_t window);
bool search_focused(std::int32_t window);
std::u16string search_text(std::int32_t window);
std::int32_t search_caret(std::int32_t window);  // UTF-16 units
bool search_bounds(std::int32_t window, double& x, double& y, double& width, double& height);

// ---- The find bar's field, while the bar is shown over a note ----
std::u16string find_name();
bool find_present(std::int32_t window);
bool find_focused(std::int32_t window);
std::u16string find_text(std::int32_t window);
std::int32_t find_caret(std::int32_t window);  // UTF-16 units
std::u16string find_description(std::int32_t window);  // the count of matches, as drawn
bool find_bounds(std::int32_t window, double& x, double& y, double& width, double& height);

// ---- Attachments: keyed by the index of the block they sit in ----
std::vector<std::int32_t> attachment_keys(std::int32_t window);
std::vector<std::int32_t> attachment_keys_in(std::int32_t window, Span span);
std::u16string attachment_name(std::int32_t window, std::int32_t key);
// 0 image, 1 file or nested note, 2 embedded block or unknown key.
std::int32_t attachment_role(std::int32_t window, std::int32_t key);
bool attachment_invokable(std::int32_t window, std::int32_t key);
void invoke_attachment(std::int32_t window, std::int32_t key);
bool attachment_bounds(std::int32_t window, std::int32_t key, double& x, double& y, double& width,
                       double& height);
bool block_span(std::int32_t window, std::int32_t block, Span& out);
// The span of the attachment an object id names ("wrenfolio.attachment." and the key in
// decimal; reading stops at the first character that is not a digit, none reads as 0); false
// for any other id or a key outside the note.
bool span_of_child_id(std::int32_t window, const std::string& id, Span& out);
// The title a nested note's body gives: its first line that is not empty once leading '#' and
// spaces are dropped.
std::u16string nested_note_title(const std::u16string& body);

// ---- Text ----
std::int32_t text_length(std::int32_t window);
Span clamp_span(std::int32_t window, Span span);
std::u16string text(std::int32_t window, Span span, std::int32_t max_length);
Span selection(std::int32_t window);
Span visible_range(std::int32_t window);
void select(std::int32_t window, Span span);
void scroll_into_view(std::int32_t window, Span span);
std::vector<double> text_rects(std::int32_t window, Span span);
bool position_at(std::int32_t window, double x, double y, std::int32_t& offset);
bool find_text(std::int32_t window, Span span, const std::u16string& text, bool backward,
               bool ignore_case, Span& out);
std::int32_t unit_start(editor::Editor& editor, std::int32_t unit, std::int32_t offset);
std::int32_t unit_end(editor::Editor& editor, std::int32_t unit, std::int32_t offset);
Span expand(std::int32_t window, std::int32_t unit, Span span);
std::int32_t move(std::int32_t window, std::int32_t unit, std::int32_t count, Span& span);
std::int32_t move_endpoint(std::int32_t window, bool start_endpoint, std::int32_t unit,
                           std::int32_t count, Span& span);

// The editor behind the window's accessible text, or null (no view, no editor, a locked note).
editor::Editor* shown_editor(std::int32_t window);

}  // namespace wren::uia
