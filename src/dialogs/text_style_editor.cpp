/*
 * Builds the form rows for the note editor's text styles and carries changes in them back to the
 * editor. The editor's settings are the only lasting state: add_styles_section reads them into
 * rows, apply_style_change writes one changed row to them, and refresh_style_rows then reads them
 * again into the open form. Row keys tie the three together, since style_row_key makes them and
 * parse_style_row_key takes them apart. Elements are plain numbers from 0 to 11, and several
 * functions choose their behaviour by ranges of these numbers.
 */
#include "dialogs/text_style_editor.hpp"

#include <algorithm>
#include <utility>

#include "app/app_core.hpp"
#include "core/store/note_color.hpp"
#include "editor/text_styles.hpp"
#include "foundation/localisation.hpp"
#include "foundation/theme.hpp"

namespace wren {

namespace {

// Loops over all elements stop here, while takes_color, note_text, default_style_color and the
// groups in add_styles_section name the numbers themselves. A change to the numbering has to reach
// all of them.
constexpr int kElements = 12;
constexpr std::string_view kPrefix = "st.";

// Handing out a reference lets set_font_families write straight into the static list. An empty
// list means no override, so the editor's own families are used.
std::vector<std::u16string>& family_override() {
  static std::vector<std::u16string> families;
  return families;
}

// Read afresh at each call. store_family turns a position into a name, so this must give the same
// order as when the drop-down was filled.
std::vector<std::u16string> installed_families() {
  return family_override().empty() ? editor::font_families() : family_override();
}

bool takes_color(int element) { return element >= 8 && element <= 11; }

// Elements 0 to 3 have nothing to inherit from and get no note, 4 to 8 point to Paragraph, and 9
// to 11 to the surrounding text. The note goes away once the element has a style of its own.
std::u16string note_text(int element, const editor::TextStyle& style) {
  if (element <= 3 || style.overridden) return {};
  return element <= 8 ? wtr(u"As Paragraph") : wtr(u"As the text around it");
}

// A stored weight that the family does not offer is put first, so the drop-down still shows what
// is stored. The names stay untranslated because apply_element stores the chosen item's text as it
// is.
std::vector<std::u16string> weight_choices(const editor::TextStyle& style, std::int32_t& selected) {
  std::vector<std::u16string> names = editor::font_weight_names(style.family);
  auto it = std::find(names.begin(), names.end(), style.weight_name);
  if (it == names.end()) {
    names.insert(names.begin(), style.weight_name);
    it = names.begin();
  }
  selected = static_cast<std::int32_t>(it - names.begin());
  return names;
}

// Besides filling the colour row, this is the colour that becomes the element's own when "Own
// colour" is ticked.
std::uint32_t shown_color(int element, const editor::TextStyle& style) {
  return style.has_color ? style.color : default_style_color(element);
}

// Works from the position in the drop-down, because family_choices may have translated an item's
// text. With System, A and B installed and X stored, the drop-down reads X, System, A, B; position
// 2 becomes 1 after the extra first item is taken off, which gives A.
void store_family(int element, std::int32_t index) {
  const editor::TextStyle style = editor::text_style(element);
  const std::vector<std::u16string> families = installed_families();
  const bool installed =
      std::find(families.begin(), families.end(), style.family) != families.end();
  if (!installed) {
    if (index == 0) return;  // the first item is the family already stored
    --index;
  }
  // A position outside the list, such as a negative one, writes the present family back instead of
  // reading past the end.
  const bool in_range = index >= 0 && static_cast<std::size_t>(index) < families.size();
  editor::set_text_style_family(element, in_range ? families[index] : style.family);
}

// True when the property changes a setting (so the rows and the notes follow).
bool apply_element(DialogValues& values, const std::string& key, const StyleRow& row) {
  const int e = row.element;
  const std::string& p = row.property;
  if (p == "family") {
    store_family(e, values.selected_index(key));
  } else if (p == "weight") {
    // The name is taken from the row itself, so the position is checked against the row's own
    // choices before it is used.
    const DialogField* f = values.find(key);
    if (f && f->selected >= 0 && static_cast<std::size_t>(f->selected) < f->choices.size())
      editor::set_text_style_weight(e, f->choices[f->selected]);
  } else if (p == "size") {
    editor::set_text_style_size(e, values.number(key));
  } else if (p == "own") {
    // Ticking the box keeps the colour the row already shows: an element without its own gets
    // default_style_color, so element 10 starts from the yellow. Unticking passes false along with
    // the colour last shown.
    editor::set_text_style_color(e, values.checked(key), shown_color(e, editor::text_style(e)));
  } else if (p == "color") {
    // Picking a colour also makes it the element's own, whatever the check box said.
    editor::set_text_style_color(e, true, values.color(key));
  } else if (p == "reset") {
    editor::reset_text_style(e);
  } else {
    return false;  // "open" and anything unknown store nothing
  }
  return true;
}

}  // namespace

std::string style_row_key(int element, std::string_view property) {
  std::string key(kPrefix);
  key += editor::text_element_key(element);
  key += '.';
  key += property;
  return key;
}

// The first dot after the prefix ends the element's word, so that word must not hold a dot, while
// the property may. The property is not checked here; apply_element ignores one it does not know.
std::optional<StyleRow> parse_style_row_key(std::string_view key) {
  if (key.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = key.substr(kPrefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view word = rest.substr(0, dot);
  for (int e = 0; e < kElements; ++e) {
    if (editor::text_element_key(e) == word) return StyleRow{e, std::string(rest.substr(dot + 1))};
  }
  return std::nullopt;
}

// Colours in these rows carry no alpha, hence the mask on the named colour. The theme is asked at
// each call, so the result can differ after a theme change.
std::uint32_t default_style_color(int element) {
  if (element == 10 || element == 11) return core::NoteColor::named("yellow").argb() & 0xFFFFFF;
  return is_dark_theme() ? 0xFFFFFF : 0x404040;
}

std::vector<std::u16string> family_choices(const std::u16string& current, std::int32_t& selected) {
  std::vector<std::u16string> items = installed_families();
  auto it = std::find(items.begin(), items.end(), current);
  if (it == items.end()) {
    items.insert(items.begin(), current);
    it = items.begin();
  }
  selected = static_cast<std::int32_t>(it - items.begin());
  // Translation has to come after the search above, which compares with the stored, untranslated
  // name. It changes only the text shown and leaves the positions as they were.
  for (auto& item : items) {
    if (item == u"System") item = wtr(u"System");
  }
  return items;
}

// Looks at the stored style, where an empty text or a size of 0 means nothing was set, and not at
// text_style, which has values to show for untouched elements too. Spacings of 1 and 9 count as
// the defaults.
bool styles_customized() {
  for (int e = 0; e < kElements; ++e) {
    const editor::StoredTextStyle s = editor::stored_text_style(e);
    if (!s.family.empty() || !s.weight_name.empty() || s.size > 0 || !s.color_text.empty())
      return true;
  }
  return editor::line_spacing() != 1 || editor::paragraph_spacing() != 9;
}

// Keys and property words here must match those in refresh_style_rows and apply_element, or a row
// would no longer update or store. The note under the colour has no key: its text depends on the
// element alone and never needs a refresh.
void add_style_rows(DialogSpec& spec, int element) {
  const editor::TextStyle style = editor::text_style(element);
  auto& rows = spec.fields;
  rows.push_back(DialogField::disclosure(style_row_key(element, "open"),
                                         tr_wstring(editor::text_element_label(element)), false));
  rows.push_back(DialogField::note(style_row_key(element, "note"), note_text(element, style)));
  std::int32_t selected = 0;
  std::vector<std::u16string> families = family_choices(style.family, selected);
  rows.push_back(DialogField::choice(style_row_key(element, "family"), wtr(u"Family:"),
                                     std::move(families), selected));
  std::vector<std::u16string> weights = weight_choices(style, selected);
  rows.push_back(DialogField::choice(style_row_key(element, "weight"), wtr(u"Weight:"),
                                     std::move(weights), selected));
  rows.push_back(DialogField::number(style_row_key(element, "size"), wtr(u"Size:"), style.size, 6,
                                     144, 0, u"pt"));
  if (takes_color(element)) {
    rows.push_back(
        DialogField::check(style_row_key(element, "own"), wtr(u"Own colour"), style.has_color));
    DialogField color = DialogField::color(style_row_key(element, "color"), wtr(u"Colour:"),
                                           shown_color(element, style));
    // Without a colour of its own the element still shows the default one here, but the row stays
    // disabled until the box above is ticked.
    color.enabled = style.has_color;
    rows.push_back(std::move(color));
    rows.push_back(DialogField::note(element >= 10 ? wtr(u"Otherwise the note's colour")
                                                   : wtr(u"Otherwise the text colour")));
  }
  DialogField reset =
      DialogField::button(style_row_key(element, "reset"), u"", wtr(u"Back to the default"));
  reset.enabled = style.overridden;
  rows.push_back(std::move(reset));
}

void add_styles_section(DialogSpec& spec) {
  auto& rows = spec.fields;
  // The order on the form, not the numeric order. Each number from 0 to 11 appears once; one left
  // out would have no rows.
  const std::pair<const char16_t*, std::vector<int>> groups[] = {
      {u"Headings", {0, 1, 2}},
      {u"Text", {3, 7, 8, 9, 10, 11}},
      {u"Lists", {4, 5, 6}},
  };
  for (const auto& [heading, elements] : groups) {
    rows.push_back(DialogField::heading(wtr(heading)));
    for (int e : elements) add_style_rows(spec, e);
  }
  rows.push_back(DialogField::heading(wtr(u"Spacing")));
  rows.push_back(DialogField::slider("line_spacing", wtr(u"Line spacing"), editor::line_spacing(),
                                     1, 2, 2, u"×"));
  rows.push_back(DialogField::number("paragraph_spacing", wtr(u"Paragraph spacing"),
                                     editor::paragraph_spacing(), 0, 40, 0, u"pt"));
  rows.push_back(DialogField::note(wtr(
      u"Line spacing adds room between the lines of a paragraph (1× is none). Paragraph spacing "
      u"comes after every paragraph and heading, and after a whole list, quote or code block: "
      u"the items of a list and the lines of a quote or a code block stay together, and a blank "
      u"line gets none.")));
  rows.push_back(DialogField::separator());
  DialogField reset = DialogField::button("styles_reset", u"", wtr(u"Reset to Defaults"));
  reset.enabled = styles_customized();
  rows.push_back(std::move(reset));
  rows.push_back(DialogField::note(
      wtr(u"Lists, quotes and code blocks use the Paragraph style until you change them; inline "
          u"code, links and tags take the style of the text they are in. Links and tags without a "
          u"colour of their own take the note's colour. Open notes change at once; a note is saved "
          u"with its new look at its next edit.")));
}

// Goes through all elements and not just the changed one, because others may inherit from it: a
// new Paragraph family also shows in lists that have none of their own. The disclosure rows are
// left alone.
void refresh_style_rows(DialogValues& values) {
  for (int e = 0; e < kElements; ++e) {
    const editor::TextStyle style = editor::text_style(e);
    if (DialogField* note = values.find(style_row_key(e, "note")))
      note->label = note_text(e, style);
    std::int32_t selected = 0;
    std::vector<std::u16string> families = family_choices(style.family, selected);
    values.set_choices(style_row_key(e, "family"), std::move(families), selected);
    // The weights on offer depend on the family, so a new family needs a new list as well as a new
    // selection.
    std::vector<std::u16string> weights = weight_choices(style, selected);
    values.set_choices(style_row_key(e, "weight"), std::move(weights), selected);
    values.set_number(style_row_key(e, "size"), style.size);
    if (takes_color(e)) {
      values.set_checked(style_row_key(e, "own"), style.has_color);
      values.set_color(style_row_key(e, "color"), shown_color(e, style));
      values.set_enabled(style_row_key(e, "color"), style.has_color);
    }
    values.set_enabled(style_row_key(e, "reset"), style.overridden);
  }
  values.set_number("line_spacing", editor::line_spacing());
  values.set_number("paragraph_spacing", editor::paragraph_spacing());
  values.set_enabled("styles_reset", styles_customized());
}

// The order matters: the setting is stored first, the rows are then filled from what the editor
// kept, and the rest of the program is told last.
bool apply_style_change(DialogValues& values, const std::string& key) {
  bool stored = true;
  if (key == "line_spacing") {
    editor::set_line_spacing(values.number(key));
  } else if (key == "paragraph_spacing") {
    editor::set_paragraph_spacing(values.number(key));
  } else if (key == "styles_reset") {
    editor::reset_text_styles();
  } else if (auto row = parse_style_row_key(key)) {
    stored = apply_element(values, key, *row);
  } else {
    return false;
  }
  // An "open" row belongs to the section but stores nothing, so it skips the refresh and the
  // notification and still returns true.
  if (stored) {
    refresh_style_rows(values);
    app_preferences_changed();
  }
  return true;
}

namespace style_editor_testing {
void set_font_families(std::vector<std::u16string> families) {
  family_override() = std::move(families);
}
}  // namespace style_editor_testing

}  // namespace wren
