// The DPI of a shell window and the conversion of DIPs to the sizes the toolkit takes. Code
// below the shell calls these, so they need only the toolkit, not the shell.
#pragma once

#include "app/native_window.hpp"

namespace wren {

// The DPI used for the window: `WREN_FORCE_DPI` when set (read once per process, clamped to
// 48..960, ignored unless a plain decimal number), else 96 × the window's scale factor; 96
// without a window.
int window_dpi(NativeWindow window);

// `value` DIPs at the window's DPI, rounded half away from zero, as the toolkit's logical
// size: divided by the window's scale factor again.
int dips_to_pixels(NativeWindow window, double value);

namespace shell_internal {
// The override `text` asks for: 0 for none, else 48..960.
int parse_forced_dpi(const char* text);
}  // namespace shell_internal

}  // namespace wren
