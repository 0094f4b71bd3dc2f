/*
 * Holds the rows of a form as plain data and keeps a list of the forms now open. Builders make
 * DialogField rows told apart by a numeric kind, and DialogValues reads and changes them by key. A
 * DialogSpec keeps the starting rows, which answer_at_end compares with the live ones to decide
 * whether work would be lost. Open forms are entered by register_form and reached through hooks,
 * which may close forms while the list is being worked through, so hooks run from copies.
 */
#include "dialogs/form_model.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

#include "foundation/json.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

// The step table and format_number both rely on this range.
std::int32_t clamp_decimals(std::int32_t decimals) { return std::clamp(decimals, 0, 6); }

// The shared start of the builders: fields not set here or by the builder keep DialogField's
// defaults.
DialogField row_of(std::int32_t kind, std::string key, std::u16string label) {
  DialogField f;
  f.kind = kind;
  f.key = std::move(key);
  f.label = std::move(label);
  return f;
}

}  // namespace

// ---- Builders -------------------------------------------------------------------------------

DialogField DialogField::heading(std::u16string label) { return row_of(0, {}, std::move(label)); }

DialogField DialogField::note(std::u16string text) { return row_of(1, {}, std::move(text)); }

// A note with a key can be found and changed later through DialogValues, unlike the one above.
DialogField DialogField::note(std::string key, std::u16string text) {
  return row_of(1, std::move(key), std::move(text));
}

DialogField DialogField::separator() { return row_of(2, {}, {}); }

DialogField DialogField::text(std::string key, std::u16string label, std::u16string content) {
  DialogField f = row_of(3, std::move(key), std::move(label));
  f.content = std::move(content);
  return f;
}

DialogField DialogField::text_area(std::string key, std::u16string label, std::u16string content,
                                   std::int32_t lines, bool read_only) {
  // Has the same kind as a single-line text row; just `rows` and `read_only` set it apart.
  DialogField f = text(std::move(key), std::move(label), std::move(content));
  f.rows = lines > 0 ? lines : 1;
  f.read_only = read_only;
  return f;
}

DialogField DialogField::number(std::string key, std::u16string label, double value, double min,
                                double max, std::int32_t decimals, std::u16string unit) {
  // The value is stored as given, even outside min..max; clamping happens when it is changed
  // through set_number.
  DialogField f = row_of(4, std::move(key), std::move(label));
  f.value = value;
  f.min = min;
  f.max = max;
  f.decimals = decimals;
  f.unit = std::move(unit);
  return f;
}

DialogField DialogField::choice(std::string key, std::u16string label,
                                std::vector<std::u16string> choices, std::int32_t selected) {
  DialogField f = row_of(5, std::move(key), std::move(label));
  f.choices = std::move(choices);
  f.selected = selected;
  return f;
}

DialogField DialogField::check(std::string key, std::u16string label, bool checked) {
  DialogField f = row_of(6, std::move(key), std::move(label));
  f.checked = checked;
  return f;
}

DialogField DialogField::color(std::string key, std::u16string label, std::uint32_t rgb) {
  DialogField f = row_of(8, std::move(key), std::move(label));
  // Keeps the low 24 bits, so 0xFF336699 is stored as 0x336699.
  f.rgb = rgb & 0xFFFFFF;
  return f;
}

DialogField DialogField::slider(std::string key, std::u16string label, double value, double min,
                                double max, std::int32_t decimals, std::u16string unit) {
  DialogField f =
      number(std::move(key), std::move(label), value, min, max, decimals, std::move(unit));
  // A slider is a number row with another kind, so clamp, step and format serve it too. Its travel
  // starts equal to min..max but is stored separately and can be narrowed.
  f.kind = 10;
  f.slider_min = min;
  f.slider_max = max;
  return f;
}

DialogField DialogField::section(std::string key, std::u16string label) {
  return row_of(11, std::move(key), std::move(label));
}

DialogField DialogField::button(std::string key, std::u16string label, std::u16string caption) {
  DialogField f = row_of(12, std::move(key), std::move(label));
  // The caption sits in `content`, where a text row keeps its typed text. retext_from depends on
  // this.
  f.content = std::move(caption);
  return f;
}

DialogField DialogField::disclosure(std::string key, std::u16string label, bool expanded) {
  DialogField f = row_of(14, std::move(key), std::move(label));
  // The open state is kept in `checked`, so DialogValues::checked and set_checked work on it.
  f.checked = expanded;
  return f;
}

// ---- Number helpers of a row ----------------------------------------------------------------

double DialogField::clamp(double x) const {
  // Not std::clamp: that is undefined when min exceeds max, and it would keep a NaN.
  return std::min(std::max(min, x), max);
}

std::u16string DialogField::format(double x) const { return format_number(x, decimals); }

double DialogField::step() const {
  // Indexed by the number of decimals: 2 gives 0.01. The seven entries must match the range of
  // clamp_decimals.
  static constexpr double steps[] = {1, 0.1, 0.01, 0.001, 0.0001, 0.00001, 0.000001};
  return steps[clamp_decimals(decimals)];
}

void DialogField::slider_range(double& low, double& high) const {
  // The travel is the overlap of the slider's range, the row's limits and one million either side
  // of zero.
  low = std::max({slider_min, min, -1e6});
  high = std::min({slider_max, max, 1e6});
  // Callers divide by high - low, so an empty or reversed range becomes one unit wide: 5..5 turns
  // into 5..6.
  if (!(high > low)) high = low + 1;
}

void DialogField::retext_from(const DialogField& other) {
  label = other.label;
  tooltip = other.tooltip;
  // The selection is an index, so new choices are taken only when their number is the same and the
  // index still fits.
  if ((kind == 5 || kind == 7) && choices.size() == other.choices.size()) choices = other.choices;
  // For other kinds `content` may hold what the user typed, which a change of texts must not
  // overwrite.
  if (kind == 12) content = other.content;
}

// ---- Lookups --------------------------------------------------------------------------------

DialogField* DialogValues::find(std::string_view key) {
  // Casting const away is allowed because this overload runs on a non-const object, whose fields
  // are not const either.
  return const_cast<DialogField*>(std::as_const(*this).find(key));
}

const DialogField* DialogValues::find(std::string_view key) const {
  // Headings and separators have empty keys, so an empty key must not match one of them. Among
  // rows with the same key the first wins.
  if (key.empty()) return nullptr;
  for (const DialogField& f : fields)
    if (f.key == key) return &f;
  return nullptr;
}

bool DialogValues::checked(std::string_view key) const {
  // This and the getters below answer a missing key with false, zero or empty text, which a caller
  // cannot tell from a stored value. They do not check the row's kind.
  const DialogField* f = find(key);
  return f && f->checked;
}

std::uint32_t DialogValues::color(std::string_view key) const {
  const DialogField* f = find(key);
  return f ? f->rgb : 0;
}

std::int32_t DialogValues::selected_index(std::string_view key) const {
  const DialogField* f = find(key);
  return f ? f->selected : 0;
}

double DialogValues::number(std::string_view key) const {
  const DialogField* f = find(key);
  return f ? f->value : 0;
}

std::u16string DialogValues::text(std::string_view key) const {
  const DialogField* f = find(key);
  return f ? f->content : std::u16string();
}

void DialogValues::set_checked(std::string_view key, bool flag) {
  if (DialogField* f = find(key)) f->checked = flag;
}

void DialogValues::set_color(std::string_view key, std::uint32_t rgb) {
  if (DialogField* f = find(key)) f->rgb = rgb & 0xFFFFFF;
}

void DialogValues::set_enabled(std::string_view key, bool flag) {
  if (DialogField* f = find(key)) f->enabled = flag;
}

void DialogValues::set_number(std::string_view key, double number) {
  // The clamp also handles NaN, which becomes the row's minimum, or its maximum if the limits are
  // reversed. Like the other setters, this ignores an unknown key.
  if (DialogField* f = find(key)) f->value = f->clamp(number);
}

void DialogValues::set_text(std::string_view key, std::u16string text) {
  if (DialogField* f = find(key)) f->content = std::move(text);
}

std::int32_t DialogValues::set_choices(std::string_view key, std::vector<std::u16string> choices,
                                       std::int32_t select) {
  DialogField* f = find(key);
  if (!f) return 0;
  f->choices = std::move(choices);
  // A negative `select` keeps the current selection, which the steps below then fit to the new
  // list: index 4 with three choices becomes 2, and an empty list gives 0.
  if (select >= 0) f->selected = select;
  // The count is compared as 64 bits: a list longer than any selection still clamps right.
  const auto count = static_cast<std::int64_t>(f->choices.size());
  if (f->selected >= count)
    f->selected = static_cast<std::int32_t>(std::max<std::int64_t>(count - 1, 0));
  if (f->selected < 0) f->selected = 0;
  return f->selected;
}

// ---- Form helpers ---------------------------------------------------------------------------

bool DialogSpec::needs_win32() const {
  return std::any_of(fields.begin(), fields.end(),
                     [](const DialogField& f) { return f.kind == 12 && f.owner_usable; });
}

bool same_layout(const std::vector<DialogField>& a, const std::vector<DialogField>& b) {
  // Passing both ends makes lists of different length unequal instead of reading past the shorter
  // one. Order counts as well.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const DialogField& x, const DialogField& y) {
                      return x.kind == y.kind && x.key == y.key;
                    });
}

bool retext_form(DialogSpec& spec, DialogValues& values, const DialogSpec& new_spec) {
  // A caller may pass the form's own spec as the new one, and then there is nothing to copy.
  if (&spec != &new_spec) {
    spec.title = new_spec.title;
    spec.message = new_spec.message;
    spec.ok_text = new_spec.ok_text;
    spec.cancel_text = new_spec.cancel_text;
    spec.other_text = new_spec.other_text;
  }
  // Tells whether a live row took new texts; changed titles or button texts alone do not count.
  bool retexted = false;
  const std::vector<DialogField>& fresh = new_spec.fields;
  if (same_layout(values.fields, fresh)) {
    for (std::size_t i = 0; i < fresh.size(); ++i) values.fields[i].retext_from(fresh[i]);
    // Two empty lists also have the same layout, but then no row was changed.
    retexted = !fresh.empty();
  } else {
    // Callbacks may have added or removed rows: match what can be matched without doubt.
    for (DialogField& row : values.fields) {
      // Rows without a key cannot be told apart once the layouts differ, so they keep their old
      // texts.
      if (row.key.empty()) continue;
      const DialogField* match = nullptr;
      int matches = 0;
      for (const DialogField& candidate : fresh) {
        if (candidate.kind == row.kind && candidate.key == row.key) {
          match = &candidate;
          ++matches;
        }
      }
      // With no match, or with several rows of the same kind and key, the old texts stay.
      if (matches == 1) {
        row.retext_from(*match);
        retexted = true;
      }
    }
  }
  // So that the next re-text starts from the new texts.
  if (same_layout(spec.fields, fresh))
    for (std::size_t i = 0; i < fresh.size(); ++i) spec.fields[i].retext_from(fresh[i]);
  return retexted;
}

// ---- Numbers --------------------------------------------------------------------------------

std::u16string format_number(double x, std::int32_t decimals) {
  const std::int32_t d = clamp_decimals(decimals);
  // Room for the widest number, 1.8e308 with 6 decimals (317 characters): a cut text would
  // read back as another number.
  char buffer[512];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::fixed, d);
  // A failed conversion gives an empty text rather than part of a number.
  if (error != std::errc{}) end = buffer;
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  // With two decimals 1.50 becomes "1.5" and 2.00 becomes "2". The search for a point protects
  // whole numbers, whose zeros count.
  if (d > 0 && text.find('.') != std::string_view::npos) {
    while (text.ends_with('0')) text.remove_suffix(1);
    if (text.ends_with('.')) text.remove_suffix(1);
  }
  // Small negative numbers can end up here: -0.001 with two decimals is "-0.00", then "-0".
  if (text == "-0") text = "0";
  return std::u16string(text.begin(), text.end());
}

bool parse_number(std::u16string_view text, double& out) {
  std::u16string copy;
  copy.reserve(text.size());
  for (char16_t unit : text) {
    // Plain, no-break and narrow no-break spaces may group digits, so they are dropped anywhere in
    // the text.
    if (unit == u' ' || unit == u'\u00A0' || unit == u'\u202F') continue;
    // A comma is read as the decimal point: "1 234,5" becomes "1234.5", and "1,234" means 1.234,
    // not a thousand.
    copy.push_back(unit == u',' ? u'.' : unit);
  }
  if (copy.empty()) return false;
  const std::string narrow = core::narrow(copy);
  const char* first = narrow.data();
  const char* end = first;
  const double value = wrenwin::read_number(first, first + narrow.size(), &end);
  // Refuses text in which no number was read, and infinities and NaN. `out` is written only on
  // success, so callers may preset it with a fallback.
  if (end == first || !std::isfinite(value)) return false;
  out = value;
  return true;
}

// ---- Registry of open forms -----------------------------------------------------------------

namespace {

// Forms stand in the order they were registered. `last_id` only counts up, so the id of a closed
// form is not given to the next one.
struct Registry {
  std::vector<OpenForm> forms;
  std::int32_t last_id = 0;
};

Registry& registry() {
  // Created on first use. The list has no lock, so its users must keep to one thread.
  static Registry r;
  return r;
}

}  // namespace

// The form keeps the two pointers, not copies, so `spec` and `values` must stay alive until
// unregister_form is called with the returned id. Ids start at 1, which leaves 0 free to mean no
// form.
std::int32_t register_form(DialogSpec* spec, DialogValues* values, const char* kind,
                           NativeWindow window, FormHooks hooks) {
  Registry& r = registry();
  OpenForm form;
  form.id = ++r.last_id;
  form.kind = kind ? kind : "";
  form.spec = spec;
  form.values = values;
  form.window = window;
  form.hooks = std::move(hooks);
  r.forms.push_back(std::move(form));
  return r.last_id;
}

void unregister_form(std::int32_t id) {
  // An unknown id is ignored. The erase also destroys the form's hooks and can move other records,
  // so pointers to them become invalid.
  std::erase_if(registry().forms, [id](const OpenForm& f) { return f.id == id; });
}

bool finish_form(const DialogValues* values, DialogResult result) {
  for (const OpenForm& f : registry().forms) {
    // A form is recognised by the address of its values, not by their content.
    if (f.values != values || !f.hooks.finish) continue;
    // The hook may close the form and so unregister it: it runs from a copy.
    auto finish = f.hooks.finish;
    finish(result);
    // Returning at once also matters because the hook may have changed the list this loop walks
    // through.
    return true;
  }
  return false;
}

namespace forms_testing {

// The pointer is good only until the next form is registered or unregistered.
OpenForm* find_form(std::int32_t id) {
  for (OpenForm& f : registry().forms)
    if (f.id == id) return &f;
  return nullptr;
}

std::int32_t newest_form_id() {
  return registry().forms.empty() ? 0 : registry().forms.back().id;
}

}  // namespace forms_testing

namespace {

// Compares what a row can hold as an answer. Labels and tooltips are left out, so new texts for
// them do not count as a change by the user.
bool same_value(const DialogField& a, const DialogField& b) {
  return a.kind == b.kind && a.key == b.key && a.content == b.content && a.value == b.value &&
         a.selected == b.selected && a.checked == b.checked && a.rgb == b.rgb &&
         a.choices == b.choices;
}

}  // namespace

DialogResult answer_at_end(const DialogSpec& spec, const DialogValues& values) {
  // Unless the form asks for its typing to be saved, changes are dropped.
  if (!spec.saves_typing) return DialogResult::cancel;
  const bool changed =
      !std::equal(spec.fields.begin(), spec.fields.end(), values.fields.begin(),
                  values.fields.end(), same_value);
  if (!changed) return DialogResult::cancel;
  // Input the form's own check objects to is not accepted: a non-empty answer from `validate`
  // means cancel.
  if (spec.validate && !spec.validate(values).empty()) return DialogResult::cancel;
  return DialogResult::ok;
}

bool answer_forms_at_end() {
  // Ids are gathered first because hooks can add or remove forms, which would break a loop over
  // the list itself. Forms opened meanwhile are not answered.
  std::vector<std::int32_t> ids;
  for (const OpenForm& f : registry().forms) ids.push_back(f.id);
  for (std::int32_t id : ids) {
    auto& forms = registry().forms;
    auto it =
        std::find_if(forms.begin(), forms.end(), [id](const OpenForm& f) { return f.id == id; });
    // An earlier form's hook may already have closed this one.
    if (it == forms.end()) continue;
    // Copies: a hook may close its own form, which destroys the record it came from.
    const FormHooks hooks = it->hooks;
    const DialogSpec* spec = it->spec;
    const DialogValues* values = it->values;
    // Runs before the answer is worked out, so that what it writes into the values is counted.
    if (hooks.commit) hooks.commit();
    const DialogResult result =
        spec && values ? answer_at_end(*spec, *values) : DialogResult::cancel;
    if (hooks.finish) hooks.finish(result);
  }
  // Tells whether forms were open at the start, whatever became of them.
  return !ids.empty();
}

void forms_language_changed() {
  std::vector<std::int32_t> ids;
  for (const OpenForm& f : registry().forms)
    if (f.hooks.retext) ids.push_back(f.id);
  // Again by id, since a hook may close its own form or others while the loop runs.
  for (std::int32_t id : ids) {
    auto& forms = registry().forms;
    auto it =
        std::find_if(forms.begin(), forms.end(), [id](const OpenForm& f) { return f.id == id; });
    if (it == forms.end() || !it->hooks.retext) continue;
    // A copy: the hook may close its own form, which destroys the record it came from.
    std::function<void()> retext = it->hooks.retext;
    retext();
  }
}

}  // namespace wren

namespace wren {

bool DialogValues::is_section_heading(std::size_t row) const {
  // A heading row counts when a section row follows it directly. The bounds test comes first
  // because the last row has no follower to read.
  return row + 1 < fields.size() && fields[row].kind == 0 && fields[row + 1].kind == 11;
}

}  // namespace wren
