/*
 * Turns pointer positions, typed numbers and key presses into changes of a DialogField. The hue
 * functions work on its four stops as angles on a circle, so a range may cross 0. SliderScale::of
 * must build the scale before position and value can convert between a slider's whole positions
 * and the row's number. A chord key goes first through route_chord_key, whose answer is then
 * handed to record_chord.
 */
#include "dialogs/form_input.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "dialogs/hue.hpp"

namespace wrenwinui {
namespace {

// The remainder of a negative number is negative in C++, hence the added turn: -30 gives 330, and
// 720 gives 0.
std::int32_t degrees(std::int64_t v) { return static_cast<std::int32_t>((v % 360 + 360) % 360); }

// Inner left, inner right and outer right in order going round from the outer left.
bool in_order(const std::array<std::int32_t, 4>& h) {
  // Measuring from the outer left hue removes the wrap at 0: stops 315, 345, 15, 45 become 30, 60,
  // 90. Equal neighbours count as in order.
  const std::int32_t a = degrees(std::int64_t{h[1]} - h[0]);
  const std::int32_t b = degrees(std::int64_t{h[2]} - h[0]);
  const std::int32_t c = degrees(std::int64_t{h[3]} - h[0]);
  return a <= b && b <= c;
}

}  // namespace

std::int32_t hue_hit_test(const wren::DialogField& field, double x, double y, double width) {
  if (!field.hue_range_editable) return -1;
  const double left_hue = std::isfinite(field.value) ? field.value : 0.0;
  // From y 28 up to 30 handles and band overlap. A handle within reach wins there, and otherwise
  // the band still answers below.
  if (y >= 28) {
    std::int32_t best = -1;
    double best_distance = 7;
    for (std::int32_t i = 0; i < 4; ++i) {
      const double handle = std::round(wren::hue_x(field.hue_stops[i], left_hue, width));
      const double distance = std::fabs(x - handle);
      if (distance <= best_distance) best = i, best_distance = distance;
    }
    if (best >= 0) return best;
  }
  return y >= 0 && y < 30 ? 4 : -1;
}

bool set_hue(wren::DialogField& field, std::int32_t handle, std::int64_t angle) {
  if (handle < 0 || handle > 3) return false;
  const std::int32_t hue = degrees(angle);
  if (field.hue_stops[handle] == hue) return false;
  auto next = field.hue_stops;
  next[handle] = hue;
  // Tried on a copy, so a refused move leaves the row as it was. With stops 315, 345, 15, 45,
  // moving handle 1 to 20 gives 65, 60, 90 and is refused.
  if (!in_order(next)) return false;
  field.hue_stops = next;
  return true;
}

bool rotate_hues(wren::DialogField& field, const std::array<std::int32_t, 4>& start,
                 std::int64_t offset) {
  bool changed = false;
  for (int i = 0; i < 4; ++i) {
    // Works from `start`, not from the current stops, so repeated calls during one drag do not add
    // up. Reducing the offset first keeps the sum from overflowing, and a common turn keeps the
    // stops in order.
    const std::int32_t hue = degrees(start[i] + offset % 360);
    changed |= field.hue_stops[i] != hue;
    field.hue_stops[i] = hue;
  }
  return changed;
}

std::u16string color_title(std::u16string_view label) {
  while (!label.empty() &&
         (label.back() == u':' || label.back() == u' ' || label.back() == u'\uFF1A'))
    label.remove_suffix(1);
  return label.empty() ? u"Color Picker" : std::u16string(label);
}

}  // namespace wrenwinui

namespace wren {
namespace {

double round_to_step(double v, double step) { return std::round(v / step) * step; }

}  // namespace

SliderScale SliderScale::of(const DialogField& field) {
  SliderScale scale;
  field.slider_range(scale.low, scale.high);
  scale.step = field.step();
  const double n = std::round((scale.high - scale.low) / scale.step);
  // A range 0..1 with step 0.01 gives 100 positions. A range of two million with step 0.000001 is
  // held to 10000, so one position then spans many steps. The finite test keeps NaN out of the
  // cast.
  scale.count = static_cast<std::int32_t>(std::clamp(std::isfinite(n) ? n : 1.0, 1.0, 10000.0));
  return scale;
}

std::int32_t SliderScale::position(double value) const {
  if (std::isnan(value)) value = low;
  const double v = std::min(std::max(value, low), high);
  // slider_range leaves `high` above `low` for ordinary numbers, and `v` lies between them, so the
  // result stays within 0..count.
  return static_cast<std::int32_t>(std::lround(count * (v - low) / (high - low)));
}

double SliderScale::value(const DialogField& field, std::int32_t position) const {
  const double raw = low + (high - low) * position / count;
  // The clamp comes after the rounding because a limit need not be a multiple of the step.
  return field.clamp(round_to_step(raw, step));
}

std::u16string slider_text(const DialogField& field, double value) {
  const std::int32_t decimals = std::clamp(field.decimals, 0, 6);
  double v = round_to_step(value, field.step());
  if (v == 0) v = 0;  // drops the sign of a negative zero
  char buffer[512];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  // Falls back to the row's own format, which may show fewer decimals, if the number does not fit
  // the buffer.
  if (error != std::errc{}) return field.format(value);
  std::string text(buffer, end);
  if (text.find_first_not_of("-0.") == std::string::npos && text.starts_with('-')) text.erase(0, 1);
  return std::u16string(text.begin(), text.end());
}

bool step_number(DialogField& field, std::u16string_view text, std::int32_t direction,
                 bool shift) {
  if (!field.enabled || field.read_only) return false;
  double v = field.value;
  if (!parse_number(text, v)) v = field.value;
  const double step = field.step();
  // With one decimal, "1.26" and Up give 1.36, which rounds to 1.4. The return value is true even
  // when the clamp leaves the number where it was.
  field.value = field.clamp(round_to_step(v + direction * step * (shift ? 10 : 1), step));
  return true;
}

ChordKey route_chord_key(const DialogField& field, std::uint32_t key, bool ctrl, bool alt,
                         bool shift) {
  switch (key) {
    case 16: case 17: case 18: case 20: case 91: case 92: case 144: case 145:
    case 160: case 161: case 162: case 163: case 164: case 165:
      return ChordKey::ignore;
    default:
      break;
  }
  // The form's own keys are tested before the row's state, so Tab, Enter and Esc still work on a
  // disabled or read-only row. With Ctrl, Tab goes on to the hook.
  if (key == vk::tab && !ctrl && !alt) return ChordKey::dialog;
  if ((key == vk::enter || key == vk::escape) && !ctrl && !alt && !shift) return ChordKey::dialog;
  if (!field.enabled || field.read_only) return ChordKey::ignore;
  if ((key == vk::back || key == vk::del) && !ctrl && !alt && !shift) return ChordKey::clear;
  return ChordKey::hook;
}

void record_chord(DialogField& field, ChordKey route, std::uint32_t key, bool ctrl, bool alt,
                  bool shift, bool& refused) {
  // Reset first, so the flag can be true only after a refused `hook` press; `clear` and the other
  // routes leave it false.
  refused = false;
  if (route == ChordKey::clear) {
    field.content.clear();
    field.chord_message.clear();
    return;
  }
  if (route != ChordKey::hook) return;
  std::u16string chord, message;
  // Both the holder and the function in it must be set before the call. If either is missing, the
  // press is refused and the empty message replaces the old one.
  const bool accepted = field.chord_hook && *field.chord_hook &&
                        (*field.chord_hook)(key & 0xFFFF, ctrl, alt, shift, chord, message);
  if (accepted) {
    field.content = std::move(chord);
    field.chord_message.clear();
  } else {
    refused = true;
    field.chord_message = std::move(message);
  }
}

}  // namespace wren
