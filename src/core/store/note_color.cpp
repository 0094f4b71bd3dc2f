/*
 * Keeps the fixed colour table and converts a row's hue, saturation and value into the forms
 * callers need. Rows are found by exact name. argb and components_text both start from rgb, whose
 * parts run from 0 to 1, and then round separately: one to whole bytes, the other to two decimals.
 */
#include "core/store/note_color.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "foundation/text.hpp"

namespace wren::core {
namespace {

// Yellow must stay first, because `named` falls back to row 0.
constexpr std::array<NoteColor, 11> kColors = {{
    {"yellow", "Yellow", 50, 1, 1},
    {"red", "Red", 0, 1, 1},
    {"orange", "Orange", 35, 1, 1},
    {"green", "Green", 130, 1, 0.8},
    {"blue", "Blue", 210, 1, 1},
    {"cyan", "Cyan", 190, 1, 1},
    {"magenta", "Magenta", 307, 1, 1},
    {"purple", "Purple", 270, 1, 1},
    {"brown", "Brown", 34, 1, 0.5},
    {"black", "Black", 270, 0, 0.4},
    {"white", "White", 270, 0, 0.7},
}};

// Halves round away from zero: yellow's green is exactly 212.5 and must become 213.
std::uint32_t channel(double c) {
  return static_cast<std::uint32_t>(std::clamp(std::round(c * 255.0), 0.0, 255.0));
}

void append_fixed2(std::string& out, double v) {
  char buf[32];
  // to_chars ignores the locale, so the decimal point cannot turn into a comma and blur the
  // comma-separated list.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  out.append(buf, r.ptr);
}

}  // namespace

const std::array<NoteColor, 11>& NoteColor::all() { return kColors; }

std::optional<NoteColor> NoteColor::find(std::string_view name) {
  for (const auto& c : kColors)
    if (c.name == name) return c;
  return std::nullopt;
}

NoteColor NoteColor::named(std::string_view name) { return find(name).value_or(kColors[0]); }

// The order of operations matters: hue / 60 instead of hue / 360 * 6 moves cyan across a
// rounding half.
NoteColor::Rgb NoteColor::rgb() const {
  const double h = hue / 360 * 6;
  const double i = std::floor(h);
  const double f = h - i;
  // Green, for example: hue 130 gives h = 2.17, so sector 2 and f = 0.17. With s = 1 and v = 0.8,
  // p is 0 and t is 0.13, which makes {0, 0.8, 0.13}.
  const int sector = static_cast<int>(i) % 6;
  const double v = value, s = saturation;
  const double p = (1 - s) * v;
  const double q = (1 - f * s) * v;
  const double t = (1 - (1 - f) * s) * v;
  switch (sector) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

std::uint32_t NoteColor::argb() const {
  Rgb c = rgb();
  // Each channel is at most 255, so the sums cannot carry into the next byte.
  return 0xFF000000u + channel(c.red) * 65536u + channel(c.green) * 256u + channel(c.blue);
}

std::string NoteColor::components_text() const {
  Rgb c = rgb();
  std::string out;
  for (double v : {c.red, c.green, c.blue, 1.0}) {
    if (!out.empty()) out += ',';
    append_fixed2(out, v);
  }
  return out;
}

std::string NoteColor::label_key() const { return "#color#_" + to_lower_utf8(name); }

}  // namespace wren::core
