// The Styles section of the Preferences: one collapsible group of rows per text element of the
// note editor (family, weight, size, and a colour for code, links and tags), the two spacings
// and a reset. A changed row is stored through the editor's text styles at once; the rows are
// then brought up to date from what was stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialogs/form_model.hpp"

namespace wren {

// "st." + the element's key word + "." + property.
std::string style_row_key(int element, std::string_view property);
// The element and property of a style row's key; none for any other key.
struct StyleRow {
  int element = 0;
  std::string property;
  bool operator==(const StyleRow&) const = default;
};
std::optional<StyleRow> parse_style_row_key(std::string_view key);

// Appends one element's rows.
void add_style_rows(DialogSpec& spec, int element);
// Appends the whole Styles section after its section row.
void add_styles_section(DialogSpec& spec);
// Brings every style row, the spacings and the reset button up to date.
void refresh_style_rows(DialogValues& values);
// Stores a changed row of the section; false for a key that is not the section's.
bool apply_style_change(DialogValues& values, const std::string& key);

// Any element or spacing differs from the defaults in the stored settings.
bool styles_customized();
// The colour a colour row shows while the element has none of its own.
std::uint32_t default_style_color(int element);
// The family drop-down's items with the current family selected; a family that is not
// installed comes first.
std::vector<std::u16string> family_choices(const std::u16string& current, std::int32_t& selected);

namespace style_editor_testing {
// Replaces the installed families (in the editor's order, "System" first); empty restores.
void set_font_families(std::vector<std::u16string> families);
}  // namespace style_editor_testing

}  // namespace wren
