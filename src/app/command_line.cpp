#include "app/command_line.hpp"

#include <string_view>

namespace wren {
namespace {

template <class Char>
Char fold(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

// Whether `text` begins with `lower` (lower-case ASCII), letters compared regardless of case.
template <class Char>
bool starts_folded(std::basic_string_view<Char> text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (fold(text[i]) != static_cast<Char>(lower[i])) return false;
  }
  return true;
}

template <class Char>
bool open_command(std::basic_string_view<Char> argument) {
  constexpr std::string_view new_note = "--new-note";
  return (argument.size() == new_note.size() && starts_folded(argument, new_note)) ||
         starts_folded(argument, "wrenfolio:");
}

}  // namespace

bool is_open_command(const char16_t* argument) {
  return argument && open_command(std::u16string_view(argument));
}

bool is_open_command(std::string_view argument) { return open_command(argument); }

}  // namespace wren
