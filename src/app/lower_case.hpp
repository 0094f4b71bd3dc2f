// Case folding of UTF-16 text unit by unit, for comparing names (font families) regardless
// of case; the length never changes.
#pragma once

#include <string>

namespace wren {

// Each UTF-16 unit lowered alone (ICU's simple mapping); surrogates stay as they are.
std::u16string lower_case_wide(std::u16string text);

}  // namespace wren
