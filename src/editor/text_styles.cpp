/*
 * Works out how each text element looks by layering stored settings over the paragraph's style and
 * the built-in defaults, and turns the result into editor themes. text_style gives the resolved
 * style, and the family, weight and size setters compare against it, so picking a value already
 * inherited stores nothing. make_theme starts from the raw stored values instead and touches only
 * elements that have some. Weight names tie the two halves together: they are offered from a
 * family's faces and turned back into numbers by weight_value.
 */
#include "editor/text_styles.hpp"

#include <pango/pango.h>

#include <algorithm>
#include <iterator>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/lower_case.hpp"
#include "editor/text_layout.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"

namespace wren {

bool name_contains(const std::u16string& text, const std::u16string& word) {
  return text.find(word) != std::u16string::npos;
}

bool font_name_less(const std::u16string& a, const std::u16string& b) {
  return lower_case_wide(a) < lower_case_wide(b);
}

// Without a font map the list is just "System". Names that differ only in case count as one
// family, and the first spelling met is kept.
std::vector<std::u16string> list_font_families() {
  std::vector<std::u16string> names;
  PangoFontMap* map = editor::font_context().font_map();
  if (map) {
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    std::vector<std::u16string> lowered;
    for (int i = 0; i < count; ++i) {
      const char* raw = pango_font_family_get_name(families[i]);
      if (!raw || !*raw || raw[0] == '@') continue;
      std::u16string name = to_utf16(raw);
      std::u16string low = lower_case_wide(name);
      // fontconfig's generic aliases are not families a user picks.
      if (low == u"sans" || low == u"serif" || low == u"monospace" || low == u"system-ui") continue;
      if (std::find(lowered.begin(), lowered.end(), low) != lowered.end()) continue;
      lowered.push_back(std::move(low));
      names.push_back(std::move(name));
    }
    // Only the array is the caller's to free; the families in it belong to the font map.
    g_free(families);
  }
  std::stable_sort(names.begin(), names.end(), font_name_less);
  // Put in after the sort, so that "System" stays first whatever the other names are.
  std::vector<std::u16string> result{u"System"};
  result.insert(result.end(), std::make_move_iterator(names.begin()),
                std::make_move_iterator(names.end()));
  return result;
}

}  // namespace wren

namespace wren::editor {
namespace {

struct ElementInfo {
  const char* key;
  const char16_t* label;
  double size;  // 0: as the paragraph
  bool bold;
};
// The position here is the element index used everywhere: 0 to 3 have defaults of their own, 4 to
// 11 follow the paragraph, and 8 to 11 may take a colour. The keys become part of the setting
// names, so renaming one orphans the styles users have stored under it.
constexpr std::array<ElementInfo, kTextElementCount> kElements{{
    {"title", u"Title (H1)", 30, true},
    {"heading2", u"Heading 2", 22, true},
    {"heading3", u"Heading 3", 18, true},
    {"paragraph", u"Paragraph", 17, false},
    {"bulletList", u"Bullet List", 0, false},
    {"numberedList", u"Numbered List", 0, false},
    {"checkboxList", u"Checkbox List", 0, false},
    {"quote", u"Quote", 0, false},
    {"codeBlock", u"Code Block", 0, false},
    {"inlineCode", u"Inline Code", 0, false},
    {"link", u"Link", 0, false},
    {"tag", u"Tag", 0, false},
}};

int valid(int element) { return element >= 0 && element < kTextElementCount ? element : 3; }
bool takes_color(int element) { return element >= 8 && element <= 11; }

constexpr const char* kLineSpacingKey = "WrenfolioStyle.lineSpacing";
constexpr const char* kParagraphSpacingKey = "WrenfolioStyle.paragraphSpacing";

// The values a reset writes, "" and 0, count as nothing stored, which is how a reset element goes
// back to its defaults though its keys remain.
bool nothing_stored(const StoredTextStyle& s) {
  return s.family.empty() && s.weight_name.empty() && !(s.size > 0) && s.color_text.empty();
}

}  // namespace

std::string text_element_key(int element) { return kElements[valid(element)].key; }
std::u16string text_element_label(int element) { return kElements[valid(element)].label; }

std::string text_style_key(int element, const char* property) {
  return "WrenfolioStyle." + text_element_key(element) + "." + property;
}

StoredTextStyle stored_text_style(int element) {
  StoredTextStyle s;
  s.family = to_utf16(setting_string(text_style_key(element, "family").c_str(), ""));
  s.weight_name = to_utf16(setting_string(text_style_key(element, "weight").c_str(), ""));
  const double size = setting_double(text_style_key(element, "size").c_str(), 0);
  // Clamped only when positive, so that 0 keeps meaning "not set": 3 reads as 6, 200 as 144 and -5
  // as 0.
  s.size = size > 0 ? std::clamp(size, 6.0, 144.0) : 0;
  if (takes_color(element))
    s.color_text = setting_string(text_style_key(element, "color").c_str(), "");
  return s;
}

// The recursion is one level deep, since element 3 takes the first branch. Stored paragraph
// settings therefore reach elements 4 to 11, but not the title and headings.
TextStyle text_style(int element) {
  element = valid(element);
  TextStyle style;
  if (element <= 3) {
    const bool nunito = is_nunito_sans(default_family());
    style.family = default_family();
    style.weight_name = kElements[element].bold ? (nunito ? u"ExtraBold" : u"Bold")
                                                : (nunito ? u"Book" : u"Regular");
    style.size = kElements[element].size;
  } else {
    const TextStyle paragraph = text_style(3);
    style.family = paragraph.family;
    style.weight_name = paragraph.weight_name;
    style.size = paragraph.size;
  }
  const StoredTextStyle stored = stored_text_style(element);
  if (!stored.family.empty()) style.family = stored.family;
  // A family stored without a weight gets that family's own default weight, because the inherited
  // name, such as "Book", may not exist in it.
  if (!stored.weight_name.empty())
    style.weight_name = stored.weight_name;
  else if (!stored.family.empty())
    style.weight_name = default_weight_name(stored.family);
  if (stored.size > 0) style.size = stored.size;
  std::uint32_t rgb = 0;
  if (!stored.color_text.empty() && parse_hex_color(stored.color_text, rgb)) {
    style.color = rgb;
    style.has_color = true;
  }
  style.overridden = !nothing_stored(stored);
  return style;
}

double line_spacing() {
  const double f = setting_double(kLineSpacingKey, 1);
  return f > 0 ? std::clamp(f, 1.0, 2.0) : 1.0;
}

// Unlike line spacing, 0 is a real value here; 9 applies only when the store has none.
double paragraph_spacing() {
  return std::clamp(setting_double(kParagraphSpacingKey, 9), 0.0, 40.0);
}

// The current weight is kept if the new family has a face of that name in any case, spelt as that
// family spells it; otherwise the family's default is taken. Both keys are written, so the stored
// weight belongs to the stored family.
void set_text_style_family(int element, const std::u16string& family) {
  element = valid(element);
  const TextStyle current = text_style(element);
  if (family == current.family) return;
  std::u16string weight;
  const std::u16string wanted = lower_case_wide(current.weight_name);
  for (const auto& face : family_weights(family))
    if (lower_case_wide(face.name) == wanted) {
      weight = face.name;
      break;
    }
  if (weight.empty()) weight = default_weight_name(family);
  set_setting_string(text_style_key(element, "family").c_str(), to_utf8(family));
  set_setting_string(text_style_key(element, "weight").c_str(), to_utf8(weight));
}

// The family is stored too, even when it was inherited, so the weight stays with the family it was
// picked from. A quote made "Bold" this way no longer follows a later change of the paragraph's
// family.
void set_text_style_weight(int element, const std::u16string& name) {
  element = valid(element);
  const TextStyle current = text_style(element);
  if (name == current.weight_name) return;
  set_setting_string(text_style_key(element, "family").c_str(), to_utf8(current.family));
  set_setting_string(text_style_key(element, "weight").c_str(), to_utf8(name));
}

void set_text_style_size(int element, double size) {
  element = valid(element);
  // Rounded before clamping, so sizes are whole numbers: 12.6 becomes 13, and 5.4 becomes 5 and
  // then 6.
  const double v = std::clamp(std::round(size), 6.0, 144.0);
  if (v == text_style(element).size) return;
  set_setting_double(text_style_key(element, "size").c_str(), v);
}

void set_text_style_color(int element, bool has_color, std::uint32_t rgb) {
  if (!takes_color(element)) return;
  std::string text;
  if (has_color) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    text = buf;
  }
  set_setting_string(text_style_key(element, "color").c_str(), text);
}

void set_line_spacing(double factor) {
  // Snaps to steps of 0.05: 1.13 · 20 = 22.6, rounded to 23, gives 1.15. The comparison below
  // allows 0.001 because such steps are not exact in binary.
  const double v = std::round(std::clamp(factor, 1.0, 2.0) * 20) / 20;
  if (std::fabs(v - line_spacing()) >= 0.001) set_setting_double(kLineSpacingKey, v);
}

void set_paragraph_spacing(double dips) {
  const double v = std::clamp(std::round(dips), 0.0, 40.0);
  if (v != paragraph_spacing()) set_setting_double(kParagraphSpacingKey, v);
}

void reset_text_style(int element) {
  element = valid(element);
  set_setting_string(text_style_key(element, "family").c_str(), "");
  set_setting_string(text_style_key(element, "weight").c_str(), "");
  set_setting_double(text_style_key(element, "size").c_str(), 0);
  if (takes_color(element)) set_setting_string(text_style_key(element, "color").c_str(), "");
}

// The 1 and 9 here must match the fallbacks in line_spacing and paragraph_spacing.
void reset_text_styles() {
  for (int e = 0; e < kTextElementCount; ++e)
    if (!nothing_stored(stored_text_style(e))) reset_text_style(e);
  if (line_spacing() != 1) set_setting_double(kLineSpacingKey, 1);
  if (paragraph_spacing() != 9) set_setting_double(kParagraphSpacingKey, 9);
}

std::vector<std::u16string> font_families() {
  // Listed once per process, from the font context current at the first call; fonts installed
  // later do not appear until a restart.
  static const std::vector<std::u16string> families = list_font_families();
  return families;
}

std::vector<FaceWeight> family_faces(const std::u16string& family) {
  std::vector<FaceWeight> faces;
  PangoFontMap* map = font_context().font_map();
  if (!map || family.empty()) return faces;
  PangoFontFamily* fam = pango_font_map_get_family(map, to_utf8(family).c_str());
  if (!fam) return faces;
  PangoFontFace** list = nullptr;
  int count = 0;
  pango_font_family_list_faces(fam, &list, &count);
  std::vector<std::u16string> taken;
  for (int i = 0; i < count; ++i) {
    PangoFontFace* face = list[i];
    // Synthesised faces are ones Pango fakes from another face, so they are not real weights of
    // the family.
    if (pango_font_face_is_synthesized(face)) continue;
    PangoFontDescription* d = pango_font_face_describe(face);
    const bool upright = pango_font_description_get_style(d) == PANGO_STYLE_NORMAL &&
                         pango_font_description_get_stretch(d) == PANGO_STRETCH_NORMAL;
    const int weight = static_cast<int>(pango_font_description_get_weight(d));
    // The description is the caller's to free, and this must come before the `continue` below, or
    // skipped faces would leak theirs.
    pango_font_description_free(d);
    if (!upright) continue;
    const char* raw = pango_font_face_get_face_name(face);
    if (!raw || !*raw) continue;
    std::u16string name = to_utf16(raw);
    std::u16string low = lower_case_wide(name);
    if (std::find(taken.begin(), taken.end(), low) != taken.end()) continue;
    taken.push_back(std::move(low));
    faces.push_back({std::move(name), weight});
  }
  g_free(list);
  std::stable_sort(faces.begin(), faces.end(),
                   [](const FaceWeight& a, const FaceWeight& b) { return a.weight < b.weight; });
  return faces;
}

bool is_nunito_sans(const std::u16string& family) {
  return lower_case_wide(family) == u"nunito sans";
}

const std::vector<FaceWeight>& nunito_sans_weights() {
  static const std::vector<FaceWeight> weights{
      {u"ExtraLight", 200}, {u"Light", 300}, {u"Regular", 400},   {u"Book", 450}, {u"Medium", 500},
      {u"SemiBold", 600},   {u"Bold", 700},  {u"ExtraBold", 800}, {u"Black", 900}};
  return weights;
}

std::vector<FaceWeight> family_weights(const std::u16string& family) {
  if (is_nunito_sans(family)) return nunito_sans_weights();
  // Resolved first, so "System" lists the faces of "Segoe UI" and an empty name those of the
  // default family.
  return family_faces(resolve_family(family));
}

std::vector<std::u16string> font_weight_names(const std::u16string& family) {
  std::vector<std::u16string> names;
  for (const auto& f : family_weights(family)) names.push_back(f.name);
  if (names.empty()) names.push_back(u"Regular");
  return names;
}

// Prefers a face named "Regular", else the weight nearest 400. Faces come in ascending order and
// the test is strict, so a tie goes to the lighter: of 300 and 500, 300 wins.
std::u16string default_weight_name(const std::u16string& family) {
  const auto faces = family_weights(family);
  if (faces.empty()) return u"Regular";
  for (const auto& f : faces)
    if (lower_case_wide(f.name) == u"regular") return f.name;
  const FaceWeight* best = &faces.front();
  for (const auto& f : faces)
    if (std::abs(f.weight - 400) < std::abs(best->weight - 400)) best = &f;
  return best->name;
}

// A face of the family with this name decides first. Otherwise the weight is read from words in
// the name with spaces removed, and the order of tests matters: longer words come before those
// they contain. "Semi Bold Italic" becomes "semibolditalic" and gives 600, where testing "bold"
// first would give 700. A name with no known word gives 400.
int weight_value(const std::u16string& family, const std::u16string& name) {
  const std::u16string low = lower_case_wide(name);
  for (const auto& f : family_weights(family))
    if (lower_case_wide(f.name) == low) return f.weight;
  std::u16string w;
  for (char16_t c : low)
    if (c != u' ') w += c;
  const auto len = w.size();
  if (len > 9 && name_contains(w, u"ultralight")) return 200;
  if (len > 9 && name_contains(w, u"extralight")) return 200;
  if (len > 7 && name_contains(w, u"hairline")) return 200;
  if (len > 3 && name_contains(w, u"thin")) return 100;
  if (len > 8 && name_contains(w, u"semilight")) return 350;
  if (len >= 5 && name_contains(w, u"light")) return 300;
  if (name_contains(w, u"semibold") || name_contains(w, u"demibold") || w == u"demi") return 600;
  if (name_contains(w, u"extrabold") || name_contains(w, u"ultrabold") ||
      name_contains(w, u"heavy"))
    return 800;
  if (name_contains(w, u"black")) return 900;
  if (name_contains(w, u"bold")) return 700;
  if (name_contains(w, u"medium")) return 500;
  if (name_contains(w, u"book")) return 450;
  return 400;
}

bool parse_hex_color(const std::string& text, std::uint32_t& rgb) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 6 && t.size() != 8) return false;
  const std::string six(t.substr(0, 6));
  char* end = nullptr;
  const unsigned long v = std::strtoul(six.c_str(), &end, 16);
  // All six characters must be used, so "12345G" fails and `rgb` is left as it was. strtoul itself
  // accepts a "0x" prefix, so "0x12AB" passes as 0x0012AB.
  if (end != six.c_str() + 6) return false;
  rgb = static_cast<std::uint32_t>(v & 0xFFFFFF);
  return true;
}

Theme make_theme(bool dark, std::uint32_t accent) {
  Theme theme = Theme::colours(dark);
  theme.accent = accent;
  theme.line_spacing = line_spacing();
  theme.paragraph_spacing = paragraph_spacing();
  const StoredTextStyle paragraph = stored_text_style(3);
  for (int e = 0; e < kTextElementCount; ++e) {
    const StoredTextStyle stored = stored_text_style(e);
    // Elements with nothing stored keep what Theme::colours gave them.
    if (nothing_stored(stored)) continue;
    ElementStyle& style = theme.elements[static_cast<std::size_t>(e)];
    style.family = stored.family;
    // Only elements from 4 up borrow the paragraph's stored family. The family is settled before
    // the weight, since weight_value looks the name up among that family's faces.
    if (style.family.empty() && e >= 4) style.family = paragraph.family;
    if (style.family.empty()) style.family = default_family();
    if (!stored.weight_name.empty())
      style.weight = weight_value(style.family, stored.weight_name);
    else if (!stored.family.empty())
      style.weight = weight_value(style.family, default_weight_name(stored.family));
    style.size = stored.size;
    std::uint32_t rgb = 0;
    if (!stored.color_text.empty() && parse_hex_color(stored.color_text, rgb))
      style.color = 0xFF000000u | rgb;
  }
  return theme;
}

}  // namespace wren::editor
