// What the user's keys and pointer do to a form's rows, decided without a toolkit so that
// every renderer of a form answers alike: hue handles, number steps, slider positions and
// the keys of a key-chord recorder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dialogs/form_model.hpp"
#include "mainview/key_codes.hpp"

namespace wrenwinui {

// The region of a hue band under (x, y), in the band's own units (`width` wide): a handle 0..3,
// 4 for the band itself, -1 for none (always -1 unless the row's range is editable). Handles
// are looked for from y 28 down, the nearest within 7, a later one winning a tie; else the
// band answers for 0 <= y < 30.
std::int32_t hue_hit_test(const wren::DialogField& field, double x, double y, double width);

// Stores `angle` (normalised to 0..359) as handle `handle`'s hue when the range stays in
// order (measured round from the outer left hue, inner left, inner right and outer right
// follow each other). True only when it stored a changed hue.
bool set_hue(wren::DialogField& field, std::int32_t handle, std::int64_t angle);

// Every hue becomes its angle in `start` plus `offset`, normalised; true when any changed.
bool rotate_hues(wren::DialogField& field, const std::array<std::int32_t, 4>& start,
                 std::int64_t offset);

// The title of a row's colour dialog: its label without trailing ":", "：" and spaces, or
// "Color Picker" when nothing is left.
std::u16string color_title(std::u16string_view label);

}  // namespace wrenwinui

namespace wren {

// A slider row's positions 0..count over its travel [low, high].
struct SliderScale {
  double low = 0;
  double high = 1;
  double step = 1;
  std::int32_t count = 1;  // 1..10000

  static SliderScale of(const DialogField& field);
  std::int32_t position(double value) const;
  // The value at a position: rounded to the step, half away from zero, then clamped by the
  // row.
  double value(const DialogField& field, std::int32_t position) const;
};

// The number box beside a sheet's slider: `value` rounded to the row's step, half away from
// zero, with exactly the row's decimals ("1.50"), never "-0".
std::u16string slider_text(const DialogField& field, double value);

// Up (+1) or Down (-1) on a number box showing `text`: the row's value moved by one step (ten
// with Shift) from the typed number (the stored value when it does not parse), rounded to
// the step, clamped and stored. False, with nothing changed, on a disabled or read-only row.
bool step_number(DialogField& field, std::u16string_view text, std::int32_t direction,
                 bool shift);

// What a key press (a `vk` code) in a key-chord recorder does.
enum class ChordKey {
  dialog,  // keeps its meaning for the form: plain Tab, Shift+Tab, plain Enter, plain Esc
  ignore,  // a modifier alone, or a row that takes no input
  clear,   // Backspace or Delete alone
  hook,    // offered to the row's chord hook
};

ChordKey route_chord_key(const DialogField& field, std::uint32_t key, bool ctrl, bool alt,
                         bool shift);

// Applies a `clear` or `hook` press to the row: the hook's chord text and an empty message
// when it accepts; the text kept, its message and true in `refused` otherwise (a hook
// holding no function refuses with no message).
void record_chord(DialogField& field, ChordKey route, std::uint32_t key, bool ctrl, bool alt,
                  bool shift, bool& refused);

}  // namespace wren
