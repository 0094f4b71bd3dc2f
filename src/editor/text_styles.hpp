// The user's text styles: the twelve text elements' family, weight, size (and a colour for
// four of them), the line and paragraph spacing, kept in the settings store under
// "WrenfolioStyle.<element>.<property>"; the font families and weights offered for them; and
// the editor theme built from them. Readers read the store at every call, so a theme built
// after a setter sees the change. Setters write only on a change; resets write "" and 0 and
// never remove keys. Out-of-range stored values are clamped where they are read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/records.hpp"

namespace wren::editor {

struct StoredTextStyle {
  std::u16string family;
  std::u16string weight_name;
  double size = 0;         // 0 when not set, else 6..144
  std::string color_text;  // elements 8..11 only
};

struct TextStyle {
  std::u16string family;
  std::u16string weight_name;
  double size = 0;
  std::uint32_t color = 0;  // 24-bit RGB
  bool has_color = false;
  bool overridden = false;
};

struct FaceWeight {
  std::u16string name;
  int weight = 400;
  bool operator==(const FaceWeight&) const = default;
};

// Element index outside 0..11 reads as the paragraph (3).
std::string text_element_key(int element);
std::u16string text_element_label(int element);
std::string text_style_key(int element, const char* property);

StoredTextStyle stored_text_style(int element);
TextStyle text_style(int element);
double line_spacing();
double paragraph_spacing();

void set_text_style_family(int element, const std::u16string& family);
void set_text_style_weight(int element, const std::u16string& name);
void set_text_style_size(int element, double size);
void set_text_style_color(int element, bool has_color, std::uint32_t rgb);
void set_line_spacing(double factor);
void set_paragraph_spacing(double dips);
void reset_text_style(int element);
void reset_text_styles();

// "System" first, then the families of the font context sorted by their lower-case names.
std::vector<std::u16string> font_families();
// Upright, unsynthesised, normal-width faces of a family, by weight (stable).
std::vector<FaceWeight> family_faces(const std::u16string& family);
std::vector<FaceWeight> family_weights(const std::u16string& family);
std::vector<std::u16string> font_weight_names(const std::u16string& family);
std::u16string default_weight_name(const std::u16string& family);
int weight_value(const std::u16string& family, const std::u16string& name);
bool is_nunito_sans(const std::u16string& family);
const std::vector<FaceWeight>& nunito_sans_weights();
// "#RRGGBB" or "#RRGGBBAA" (alpha ignored), "#" optional; strtoul's laxness kept for stored
// settings written by older versions.
bool parse_hex_color(const std::string& text, std::uint32_t& rgb);

Theme make_theme(bool dark, std::uint32_t accent);

}  // namespace wren::editor

namespace wren {
// The order of font names: lower-cased, then by UTF-16 code units, a prefix first.
bool font_name_less(const std::u16string& a, const std::u16string& b);
// The font families of the editor's font context (uncached): "System" then the sorted rest
// by font_name_less.
std::vector<std::u16string> list_font_families();
// True when `text` contains `word`.
bool name_contains(const std::u16string& text, const std::u16string& word);
}  // namespace wren
