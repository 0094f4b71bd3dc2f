// Reading the command line: which arguments that look like switches or links are requests
// to pass on as they are.
#pragma once

#include <string_view>

namespace wren {

// True for "--new-note" and for an argument beginning "wrenfolio:", both with ASCII letters
// compared regardless of case; false for null and everything else.
bool is_open_command(const char16_t* argument);
// The same for an argument as the process received it (bytes, UTF-8 as a rule).
bool is_open_command(std::string_view argument);

}  // namespace wren
