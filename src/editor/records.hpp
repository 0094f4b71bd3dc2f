// The records the editor's text layout, text styles, layout engine and painter share: the
// twelve text elements, the editor theme with its element styles, one layout item per line
// group of a document, and an item's resolved font. Plain values: none owns a platform object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::editor {

// Index into Theme::elements; the settings words and labels live with the text styles.
enum class TextElement : std::int32_t {
  title = 0,
  heading2 = 1,
  heading3 = 2,
  paragraph = 3,
  bulletList = 4,
  numberedList = 5,
  checkboxList = 6,
  quote = 7,
  codeBlock = 8,
  inlineCode = 9,
  link = 10,
  tag = 11,
};
inline constexpr int kTextElementCount = 12;

// A user's override of one element; empty or 0 means "not overridden".
struct ElementStyle {
  std::u16string family;
  int weight = 0;
  double size = 0;
  std::uint32_t color = 0;  // ARGB

  // True when any field overrides something.
  bool is_set() const { return !family.empty() || weight != 0 || size > 0 || color != 0; }
  bool operator==(const ElementStyle&) const = default;
};

// Colours are ARGB with alpha in the top byte. A default-constructed theme is the light one
// with the default accent and spacings and no element overrides.
struct Theme {
  bool dark = false;
  std::uint32_t background = 0xFFFFFFFF;
  std::uint32_t text = 0xFF404040;
  std::uint32_t code_background = 0x80AAAAAA;
  std::uint32_t bullet = 0xFF000000;
  std::uint32_t checkbox_border = 0xFF4D4D4D;
  std::uint32_t number = 0xFF555555;
  std::uint32_t number_dot = 0xFFAAAAAA;
  std::uint32_t rule = 0xFFCCCCCC;
  std::uint32_t placeholder_fill = 0x1F808080;
  std::uint32_t placeholder_text = 0xFF737373;
  std::uint32_t selection = 0xFFB3D7FF;
  std::uint32_t inactive_selection = 0xFFDCDCDC;
  std::uint32_t caret = 0xFF007AFF;
  std::uint32_t accent = 0xFFF5C400;
  double paragraph_spacing = 9;
  double line_spacing = 1;
  std::array<ElementStyle, kTextElementCount> elements{};

  // The colours of light or dark mode (everything else as default-constructed).
  static Theme colours(bool dark);
  // True when some element style overrides anything.
  bool has_element_overrides() const;
};

enum class ItemKind : std::uint32_t { text = 0, rule = 1, image = 2, file = 3, web = 4, note = 5 };
enum class Decoration : std::uint32_t {
  none = 0,
  bullet = 1,
  number = 2,
  checkbox = 3,
  quote = 4,
  code = 5,
};
enum class Marker : std::uint32_t { none = 0, bullet = 1, number = 2, checkbox = 3 };

// Text style of an item: heading levels 1..6 are 0..5.
inline constexpr std::uint32_t kBodyStyle = 6;

// What an object's item names besides its text.
struct ObjectItem {
  std::u16string key;  // a web block's key, an attachment's file name, an embedded note's id
  std::u16string title;
  std::u16string web_kind;
  std::u16string path;  // an attachment's
};

inline const std::u16string kNoObjectText;

// One line group of a document as the layout engine lays it out.
struct LayoutItem {
  ItemKind kind = ItemKind::text;
  std::int32_t block = 0;
  std::int32_t line = 0;  // line within the block; 1 for the rule under a setext heading
  std::uint32_t style = kBodyStyle;
  Decoration decoration = Decoration::none;
  std::u16string text;
  std::vector<core::dialect::InlineRun> runs;  // clipped to the line, shifted to start at 0
  std::uint32_t start = 0;                     // offset of `text` within the block's editable text
  std::int32_t length = 0;  // editable units covered: 1 for objects, 0 for the setext rule
  Marker marker = Marker::none;
  std::int32_t number = 0;
  bool checked = false;
  double first_indent = 5;  // x of the first line, relative to the content column
  double indent = 5;        // x of the text layout and of wrapped lines
  bool dimmed = false;
  bool code = false;  // a code line: no inline styling
  // A later piece of a text too long to lay out whole: it goes on below the item before, with
  // no gap between them.
  bool continued = false;
  // A piece of such a text holds no copy of it: `text` is empty and the layout engine takes the
  // piece's `length` units from its block when it lays the piece out.
  bool uncopied = false;
  // Pictures, files, notes and web blocks only: a big note's many lines of text go without.
  std::unique_ptr<const ObjectItem> object;

  const std::u16string& key() const { return object ? object->key : kNoObjectText; }
  const std::u16string& title() const { return object ? object->title : kNoObjectText; }
  const std::u16string& web_kind() const { return object ? object->web_kind : kNoObjectText; }
  const std::u16string& path() const { return object ? object->path : kNoObjectText; }
};

// The resolved font of an item; an empty family is the editor's default family.
struct ItemFont {
  std::u16string family;
  std::int32_t weight = 450;
  std::int32_t bold_weight = 800;
  double size = 17;
  double line_height = 23;
  double glyph_size = 17;  // always equal to size; the baseline below a line's top

  bool operator==(const ItemFont&) const = default;
};

}  // namespace wren::editor
