// Character classes the HTML reader and writer share.
#pragma once

#include "foundation/text.hpp"

namespace wren::core::html {

// White space per the shared table, with a shortcut for the common printable ASCII.
inline bool white_space(char16_t u) { return (u > 0x20 && u < 0x80) ? false : is_space(u); }

}  // namespace wren::core::html
