// The eleven note colours: lookup by the name stored in note.json, and the forms the user
// interface and the index need (RGB, packed ARGB, the label's components text and key).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wren::core {

struct NoteColor {
  std::string_view name;   // as stored in notes, lower case
  std::string_view label;  // English word shown to the user
  double hue;              // degrees
  double saturation;
  double value;

  struct Rgb {
    double red, green, blue;
  };

  // The row whose name equals `name` byte for byte.
  static std::optional<NoteColor> find(std::string_view name);
  // The row named `name`, else yellow (the default colour).
  static NoteColor named(std::string_view name);
  static const std::array<NoteColor, 11>& all();

  Rgb rgb() const;
  std::uint32_t argb() const;           // 0xAARRGGBB, alpha 0xFF
  std::string components_text() const;  // "r,g,b,1.00", two decimals, C locale
  std::string label_key() const;        // "#color#_" + name
};

}  // namespace wren::core
