// Reading the command line: which arguments that look like switches or links are requests
// to pass on as they are.
#pragma once

#include <string>
#include <string_view>

namespace wren {

// True for "--new-note" and for an argument beginning "wrenfolio:", both with ASCII letters
// compared regardless of case; false for null and everything else.
bool is_open_command(const char16_t* argument);
// The same for an argument as the process received it (bytes, UTF-8 as a rule).
bool is_open_command(std::string_view argument);

// A file name as the process was given it, in UTF-16 without loss: each byte that is no part
// of UTF-8 travels as a lone surrogate U+DC80–U+DCFF, so that "report\xff.md" never turns
// into the name of another file ("report\uFFFD.md").
std::u16string file_name_text(std::string_view bytes);
// The bytes of a name `file_name_text` made; any other text as UTF-8.
std::string file_name_bytes(std::u16string_view name);

// A path as another process must be told it to mean what it means here: what goes through
// this process's own entries (/proc/self, /proc/<own id>, /proc/thread-self, /dev/fd, /dev/std*),
// by name or through a link, resolved; every other path as it is.
std::string own_path_resolved(const std::string& full_path);

}  // namespace wren
