// The key code (`wren::vk`) of a toolkit key event, shared by the shell's key routing and the
// recorder of shortcuts. Letters, digits and punctuation come from the key's place on the
// keyboard (its first Latin symbol without Shift), so Ctrl+S works under any layout and
// Shift+1 stays 1; every other key from its symbol.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct _GdkEventKey;

namespace wren {

// 0 for a key without a code.
std::int32_t virtual_key(const _GdkEventKey* event);

namespace shell_internal {
// The symbols (keyvals) a hardware key gives without Shift, one per layout group in order.
using KeyLevels = std::function<std::vector<unsigned>(unsigned hardware_keycode)>;
std::int32_t virtual_key_of(unsigned keyval, unsigned hardware_keycode, const KeyLevels& levels);
}  // namespace shell_internal

}  // namespace wren
