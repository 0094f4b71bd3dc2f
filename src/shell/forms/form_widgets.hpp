// The controls of a form's rows on GTK, shared by every renderer of a form: for a row and the
// renderer's measures it makes the row's widgets and one binding per interactive control, and
// it writes values back into them. Handlers hold the form weakly with their row index and
// report through `FormHost`, so a renderer decides only what its own kind of form does
// differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/form_model.hpp"
#include "dialogs/form_pictures.hpp"

struct _GtkGrid;
struct _GtkListBoxRow;
struct _GtkListStore;
struct _GtkWidget;
struct _GtkWindow;

namespace wrenwinui {

// Sizes in DIP.
struct FormMetrics {
  std::int32_t content_width = 480;
  std::int32_t label_width = 150;
  std::int32_t gap = 8;          // between the label and the field column
  std::int32_t row_spacing = 8;  // between rows
  std::int32_t margin = 16;
  // A multi-line text box is `text_padding` + rows × `text_line` high; a `text_line` of 0
  // measures the font's line.
  std::int32_t text_line = 0;
  std::int32_t text_padding = 8;
  bool sectioned = false;

  // The form window's: 480 wide with a 150 label column, or 820 and 170 when sectioned.
  static FormMetrics form_window(bool sectioned);
  std::int32_t field_width() const { return content_width - label_width - gap - 2 * margin; }
  std::int32_t full_width() const { return content_width - 2 * margin; }
};

// One interactive control of a row, with the copies its writer compares against.
struct FieldBinding {
  std::size_t row = 0;
  std::int32_t kind = 0;
  std::int32_t choice = -1;       // a radio button's choice index
  _GtkWidget* main = nullptr;     // the control; a slider's scale
  _GtkWidget* second = nullptr;   // a slider's number box
  _GtkWidget* label = nullptr;
  _GtkWidget* unit = nullptr;
  _GtkWidget* body = nullptr;     // the rows a disclosure shows or hides
  std::vector<std::u16string> choices{};
  std::u16string unit_text{};
  std::int32_t decimals = -1;
};

// The form a row's controls report to.
class FormHost {
 public:
  virtual ~FormHost() = default;
  virtual wren::DialogValues& values() = 0;
  // Set while the form writes into its controls: the signals that raises are not input.
  virtual bool updating() const = 0;
  virtual void set_updating(bool on) = 0;
  virtual FieldBinding* binding(std::size_t row, std::int32_t choice = -1) = 0;
  // The user changed the row: `on_change` with its key, then the other controls rewritten.
  virtual void field_changed(std::size_t row) = 0;
  // A disclosure flipped its `checked`; the renderer shows or hides its body.
  virtual void disclosure_toggled(std::size_t row) = 0;
  // The window dialogs opened from a row stand over.
  virtual _GtkWindow* window() = 0;
  virtual wren::FormColours colours() = 0;
  // A slider's number box shows every decimal ("1.50") rather than the trimmed number.
  virtual bool fixed_slider_digits() const { return false; }
};

// Shares one list store among drop-downs with equal short choices; a long list gets a store of
// its own.
class ChoiceStores {
 public:
  static constexpr std::size_t kSharedChoicesLimit = 16;

  ChoiceStores() = default;
  ChoiceStores(const ChoiceStores&) = delete;
  ChoiceStores& operator=(const ChoiceStores&) = delete;
  ~ChoiceStores();
  // A new reference: the caller unrefs it once the drop-down holds it.
  _GtkListStore* store(const std::vector<std::u16string>& choices);

 private:
  std::map<std::vector<std::u16string>, _GtkListStore*> stores_;
};

// The grid a form's rows go into: a label column and a field column, rows `row_spacing` apart.
_GtkGrid* new_row_grid(const FormMetrics& m);

// Puts `w` on the grid's next line, across both columns.
void attach_full_row(_GtkGrid* grid, _GtkWidget* w);

// Where the next rows go: `grid`, or after a disclosure its body, a grid of its own that the
// caller passes for the rows up to the next heading, section or disclosure. `text` is the
// label showing a text of the form that no binding holds (a heading, a note without a key, a
// section title, an image's caption), for the renderer to re-text; null for none.
struct RowTarget {
  _GtkGrid* grid = nullptr;
  _GtkWidget* text = nullptr;
};

// Makes the widgets of row `row` on the next line of `grid`, appending its bindings. A
// sectioned form's heading right before a section makes nothing (it is a group of the
// section list).
RowTarget make_row(const std::shared_ptr<FormHost>& host, std::size_t row, const FormMetrics& m,
                   _GtkGrid* grid, std::vector<FieldBinding>& bindings, ChoiceStores& stores);

// Sets the text of a `RowTarget::text` label from its row, bold where the row shows so.
void retext_static(_GtkWidget* label, const wren::DialogField& f);

// How a renderer writes values back.
struct WriteOptions {
  // Rewrite a focused slider's number box even when the user is typing in it.
  bool pressing = false;
};

// Writes the row's value into one binding, under the host's `updating`.
void write_binding(FormHost& host, FieldBinding& b, const wren::DialogField& f,
                   const WriteOptions& options);

// The caption of a disclosure: "▾  " or "▸  " and the label.
std::u16string disclosure_caption(const wren::DialogField& f);

// The id a row's controls carry for assistive technology and tests: its `automation_id`,
// else its key. Radio buttons add "." and the choice; a slider's scale adds ".slider".
void describe_binding(const FieldBinding& b, const wren::DialogField& f);
// Relates a field's label and its controls both ways and names the controls that have no name
// of their own after it.
void relate_label(const FieldBinding& b, const wren::DialogField& f);

// Gives `row` the focus and its list's cursor, selecting it when it can be: the arrow keys move
// on from the list's cursor, which grabbing a row's focus leaves where it was.
void focus_list_row(_GtkListBoxRow* row);

// Runs `settle` once the list box's own key handling is over: moving its cursor focuses the
// new row twice (as cursor, then as selection), so a handler passing the focus on at the first
// would take the second for a move back.
void after_list_move(std::function<void()> settle);

// The theme's colours around `widget`.
wren::FormColours theme_colours(_GtkWidget* widget);

}  // namespace wrenwinui
