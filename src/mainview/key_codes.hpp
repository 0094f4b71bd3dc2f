// Key codes of the keys the view, the command table and the shortcuts react to. The shell maps
// each toolkit key onto one of these (punctuation by the key's unshifted symbol), so the view,
// the shortcut parser and the recorder of shortcuts all speak one set of numbers. A key without
// a code here is 0 and reaches none of them.
#pragma once

#include <cstdint>

namespace wren::vk {

inline constexpr std::int32_t back = 8;  // Backspace
inline constexpr std::int32_t tab = 9;
inline constexpr std::int32_t clear = 12;  // keypad 5 without Num Lock
inline constexpr std::int32_t enter = 13;
inline constexpr std::int32_t pause = 19;
inline constexpr std::int32_t caps_lock = 20;
inline constexpr std::int32_t escape = 27;
inline constexpr std::int32_t space = 32;
inline constexpr std::int32_t page_up = 33;
inline constexpr std::int32_t page_down = 34;
inline constexpr std::int32_t end = 35;
inline constexpr std::int32_t home = 36;
inline constexpr std::int32_t left = 37;
inline constexpr std::int32_t up = 38;
inline constexpr std::int32_t right = 39;
inline constexpr std::int32_t down = 40;
inline constexpr std::int32_t print_screen = 44;
inline constexpr std::int32_t insert = 45;
inline constexpr std::int32_t del = 46;  // Delete
inline constexpr std::int32_t apps = 93;  // the context-menu key
inline constexpr std::int32_t add = 107;       // keypad +
inline constexpr std::int32_t subtract = 109;  // keypad −
inline constexpr std::int32_t num_lock = 144;
inline constexpr std::int32_t scroll_lock = 145;

// Punctuation keys, named for their unshifted symbol on a US layout.
inline constexpr std::int32_t semicolon = 186;  // ;
inline constexpr std::int32_t plus = 187;       // = and +
inline constexpr std::int32_t comma = 188;      // ,
inline constexpr std::int32_t minus = 189;      // -
inline constexpr std::int32_t period = 190;     // .
inline constexpr std::int32_t slash = 191;      // /
inline constexpr std::int32_t grave = 192;      // `
inline constexpr std::int32_t left_bracket = 219;   // [
inline constexpr std::int32_t backslash = 220;      // backslash
inline constexpr std::int32_t right_bracket = 221;  // ]
inline constexpr std::int32_t quote = 222;          // '

// Digits 0–9 of the main row are 48–57 and letters A–Z are 65–90, their upper-case ASCII codes.
constexpr std::int32_t digit(int n) { return 48 + n; }
constexpr std::int32_t letter(char upper) { return static_cast<std::int32_t>(upper); }

// F1 is 112, F24 is 135.
constexpr std::int32_t function_key(int n) { return 111 + n; }
inline constexpr std::int32_t f1 = function_key(1);
inline constexpr std::int32_t f3 = function_key(3);
inline constexpr std::int32_t f4 = function_key(4);
inline constexpr std::int32_t f7 = function_key(7);
inline constexpr std::int32_t f11 = function_key(11);
inline constexpr std::int32_t f24 = function_key(24);

}  // namespace wren::vk
