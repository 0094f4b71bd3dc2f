// Forms described as data. A `DialogSpec` lists the rows of a form, its button captions and
// its callbacks; a renderer shows it and edits a `DialogValues` (one copy of every row) until
// the form ends with a `DialogResult`. Code that asks the user for values only describes the
// form and reads values, so a form behaves alike whichever renderer shows it.
//
// Also here: the number helpers both renderers share (numbers are written and read the same
// way in every language), the re-texting of an open form after a language change, and the
// registry of open forms. Everything runs on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/native_window.hpp"

namespace wren {

class DialogValues;
struct DialogSpec;

// Opaque pixels 0xFFRRGGBB, rows top-down; empty (0 × 0) for no picture.
struct FormPixels {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;

  bool empty() const { return pixels.empty(); }
  std::uint32_t at(std::int32_t x, std::int32_t y) const {
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
};

enum class DialogResult : std::int32_t {
  cancel = 0,  // the cancelling button, Escape, closing the window, or a form not shown
  ok = 1,      // the accepting button once `validate` accepted
  other = 2,   // the third button, when the form has no `other_key`
};

// Offered each key press of a key-chord recorder: (key code, Ctrl, Alt, Shift, chord text,
// message). True accepts the chord text; false refuses and fills the message.
using ChordHook = std::function<bool(std::uint32_t key, bool ctrl, bool alt, bool shift,
                                     std::u16string& chord, std::u16string& message)>;

// One row of a form. `kind`: 0 heading, 1 note, 2 separator, 3 text, 4 number, 5 drop-down,
// 6 check box, 7 radio group, 8 colour, 9 image, 10 slider, 11 section, 12 button,
// 13 histogram, 14 disclosure, 15 hue band; kinds above 15 get no control.
struct DialogField {
  std::int32_t kind = 1;
  std::string key;  // rows with an empty key are never found by key
  std::u16string label;
  std::u16string content;
  std::u16string unit;
  double value = 0;
  double min = -1e300;
  double max = 1e300;
  std::int32_t decimals = 0;  // every use clamps it to 0..6
  std::vector<std::u16string> choices;
  std::int32_t selected = 0;
  bool checked = false;
  std::uint32_t rgb = 0xFFFFFF;  // 0xRRGGBB, always masked to 24 bits
  bool enabled = true;
  double slider_min = -1e300;
  double slider_max = 1e300;
  std::int32_t rows = 1;
  bool read_only = false;
  std::vector<std::uint32_t> series;  // histogram bins, or colour stops of a hue band
  bool owner_usable = false;
  std::array<std::int32_t, 4> hue_stops{};  // degrees, in circular order
  bool hue_range_editable = false;
  bool password = false;
  std::u16string tooltip;
  std::shared_ptr<ChordHook> chord_hook;  // copies of the row share it
  std::u16string chord_message;
  std::string automation_id;  // the key stands in when empty
  bool hide_unit = false;

  // ---- Builders: a default row with the given members set ----
  static DialogField heading(std::u16string label);
  static DialogField note(std::u16string text);
  static DialogField note(std::string key, std::u16string text);
  static DialogField separator();
  static DialogField text(std::string key, std::u16string label, std::u16string content);
  // A line count not above 0 becomes 1.
  static DialogField text_area(std::string key, std::u16string label, std::u16string content,
                               std::int32_t lines, bool read_only);
  // The value is stored as given, unclamped.
  static DialogField number(std::string key, std::u16string label, double value, double min,
                            double max, std::int32_t decimals, std::u16string unit);
  static DialogField choice(std::string key, std::u16string label,
                            std::vector<std::u16string> choices, std::int32_t selected);
  static DialogField check(std::string key, std::u16string label, bool checked);
  static DialogField color(std::string key, std::u16string label, std::uint32_t rgb);
  // The slider travels over the value range.
  static DialogField slider(std::string key, std::u16string label, double value, double min,
                            double max, std::int32_t decimals, std::u16string unit);
  static DialogField section(std::string key, std::u16string label);
  static DialogField button(std::string key, std::u16string label, std::u16string caption);
  static DialogField disclosure(std::string key, std::u16string label, bool expanded);

  // ---- Number helpers ----
  // `max` wins when `min` exceeds it, and a NaN becomes `min` (or `max` when lower).
  double clamp(double x) const;
  std::u16string format(double x) const;
  // What an arrow key or the slider's small change moves the value by: 1, 0.1 … 0.000001.
  double step() const;
  // The slider's travel: within the value range, the slider range and ±1,000,000, and never
  // empty.
  void slider_range(double& low, double& high) const;

  // Takes over the texts of the same row of a rebuilt form; values stay.
  void retext_from(const DialogField& other);

  // The image file at `content` fitted into a `size` pixel square (shrunk, never enlarged,
  // nearest neighbour) over `background` (0xRRGGBB); empty when the file is missing, empty,
  // 64 MiB or larger, or no image.
  FormPixels image_preview(std::int32_t size, std::uint32_t background) const;
};

class DialogValues {
 public:
  std::vector<DialogField> fields;

  // Lookups find the first row whose non-empty key equals `key`; without one they answer the
  // defaults and setters do nothing.
  DialogField* find(std::string_view key);
  const DialogField* find(std::string_view key) const;
  bool checked(std::string_view key) const;
  std::uint32_t color(std::string_view key) const;
  std::int32_t selected_index(std::string_view key) const;
  double number(std::string_view key) const;
  std::u16string text(std::string_view key) const;

  void set_checked(std::string_view key, bool flag);
  void set_color(std::string_view key, std::uint32_t rgb);
  void set_enabled(std::string_view key, bool flag);
  // Clamped by the row's range.
  void set_number(std::string_view key, double number);
  void set_text(std::string_view key, std::u16string text);
  // Replaces the choices; a `select` of 0 or more becomes the selection, a lower one keeps
  // the old; the selection is then clamped into the list. Answers the selection, 0 when the
  // row is missing.
  std::int32_t set_choices(std::string_view key, std::vector<std::u16string> choices,
                           std::int32_t select);

  // A heading directly followed by a section: on a sectioned form it is a group of the
  // section list, not a row.
  bool is_section_heading(std::size_t row) const;
};

struct DialogSpec {
  std::u16string title;  // also the caption of validation warnings
  std::u16string message;
  std::vector<DialogField> fields;
  std::u16string ok_text;      // empty: "OK", or "Close" for a close-only form
  std::u16string cancel_text;  // empty: "Cancel"
  std::u16string other_text;   // empty: no third button
  // Called with an empty key once the form is shown, then with the key of each changed or
  // pressed row, and with `other_key` for the third button.
  std::function<void(DialogValues&, const std::string& key)> on_change;
  // A non-empty answer refuses the accepting button and is shown as a warning.
  std::function<std::u16string(const DialogValues&)> validate;
  bool clear_backdrop = false;
  std::string focus_key;
  // When set, Alt turns the cancelling button into "Reset", which calls this and keeps the form.
  std::function<void(DialogValues&)> on_reset;
  std::string start_section;
  bool close_only = false;
  // The cancelling button is the default and has the focus: for questions whose accepting
  // answer loses words or opens what the person has not seen.
  bool cancel_default = false;
  std::int32_t tick_ms = 0;
  // True when it changed the values.
  std::function<bool(DialogValues&)> on_tick;
  // Builds the same form in the current language; without it a form keeps its texts.
  std::function<DialogSpec()> rebuild;
  std::function<void(DialogValues&)> on_retexted;
  // When set, the third button calls `on_change` with it instead of ending the form.
  std::string other_key;
  // The accepting button writes what was typed into a note: when the program is ended from
  // outside, a changed form is accepted rather than its typing lost.
  bool saves_typing = false;

  // True when a button row leaves the owner window usable: only the form window can.
  bool needs_win32() const;
};

// The same number of rows with, row by row, the same kind and key.
bool same_layout(const std::vector<DialogField>& a, const std::vector<DialogField>& b);

// Takes the texts of `new_spec` (a `rebuild` of `spec`) into an open form's spec and values,
// keeping every value. True when at least one value row took over texts.
bool retext_form(DialogSpec& spec, DialogValues& values, const DialogSpec& new_spec);

// ---- Numbers, the same in every language ----

// `x` with `decimals` (clamped to 0..6) digits after a point, trailing zeros and then a
// trailing point removed; "-0" becomes "0". Never grouped, never a comma, never cut.
std::u16string format_number(double x, std::int32_t decimals);

// Reads the number at the start of `text` once spaces, no-break spaces and narrow no-break
// spaces are removed and commas turned into points; what follows it is ignored ("12pt" is
// 12). False, with `out` untouched, when no finite number starts there. The caller clamps.
bool parse_number(std::u16string_view text, double& out);

// ---- Registry of open forms ----

// What a renderer supplies for an open form.
struct FormHooks {
  // Stores typed but uncommitted edits into the values; answers how many rows it stored.
  std::function<std::int32_t()> commit;
  // Acts as if the row at that index had been changed or pressed.
  std::function<void(std::uint64_t row)> press;
  // Ends the form as if that button had been pressed.
  std::function<void(DialogResult)> finish;
  // Re-texts the form after a language change.
  std::function<void()> retext;
};

struct OpenForm {
  std::int32_t id = 0;
  const char* kind = "";           // "xaml" for sheets, "win32" for form windows
  DialogSpec* spec = nullptr;      // not owned
  DialogValues* values = nullptr;  // not owned
  NativeWindow window = nullptr;   // null for sheets
  FormHooks hooks;
};

// Appends a record and answers its id: ids count up from 1 for the life of the process and
// are never reused. A null `kind` is kept as empty.
std::int32_t register_form(DialogSpec* spec, DialogValues* values, const char* kind,
                           NativeWindow window, FormHooks hooks);
// Removes every record with that id; an unknown id does nothing.
void unregister_form(std::int32_t id);
// Ends the open form whose values these are, as if `result`'s button had been pressed: a form
// that waits for work elsewhere closes itself once the work is done. False when no open form
// holds them.
bool finish_form(const DialogValues* values, DialogResult result);
// How an open form is answered when the program is ended from outside (a logout, a kill): a
// form that saves typing is accepted once a row differs from the form as it opened and its
// validator takes the values; every other form, and one with nothing typed, is cancelled, as
// its close button does.
DialogResult answer_at_end(const DialogSpec& spec, const DialogValues& values);
// Answers every open form so: each first stores what was typed but not yet committed. Forms
// without values (the file choosers) are cancelled. True when one was open.
bool answer_forms_at_end();
// Re-texts every open form that has a `retext` hook, in registry order. A hook may close or
// open forms: only forms still open, and open before the call, are re-texted.
void forms_language_changed();

// For tests: an open form's record, and the id of the newest one still open (0 for none).
namespace forms_testing {
OpenForm* find_form(std::int32_t id);
std::int32_t newest_form_id();
}  // namespace forms_testing

}  // namespace wren
