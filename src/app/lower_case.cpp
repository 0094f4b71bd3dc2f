/*
 * Lowers its own copy of the text in place through ICU.
 */
#include "app/lower_case.hpp"

#include <unicode/uchar.h>

namespace wren {

std::u16string lower_case_wide(std::u16string text) {
  for (auto& unit : text) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    const UChar32 lowered = u_tolower(unit);
    // A result above U+FFFF would need two units, so the original stays.
    if (lowered <= 0xFFFF) unit = static_cast<char16_t>(lowered);
  }
  return text;
}

}  // namespace wren
