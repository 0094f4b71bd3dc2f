#include "app/command_line.hpp"

#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "foundation/text.hpp"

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

namespace {

void put_unit(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// The length of the well-formed UTF-8 sequence at `at` (its code point in `c`); 0 for none.
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, char32_t& c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(at + i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  return length;
}

}  // namespace

std::u16string file_name_text(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    char32_t c = 0;
    if (const std::size_t n = utf8_sequence(bytes, i, c)) {
      put_unit(out, c);
      i += n;
    } else {
      out += static_cast<char16_t>(0xDC00 + b);
      ++i;
    }
  }
  return out;
}

std::string file_name_bytes(std::u16string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t u = name[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      core::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      core::append_utf8(out, 0xFFFD);
    } else {
      core::append_utf8(out, u);
    }
  }
  return out;
}

std::string own_path_resolved(const std::string& full_path) {
  namespace fs = std::filesystem;
  const std::string normal = fs::path(full_path).lexically_normal().string();
  const std::string own = "/proc/" + std::to_string(::getpid());
  bool mine = false;
  for (const std::string& root : {std::string("/proc/self"), std::string("/proc/thread-self"), own,
                                  std::string("/dev/fd"), std::string("/dev/stdin"),
                                  std::string("/dev/stdout"), std::string("/dev/stderr")})
    mine = mine || normal == root || normal.starts_with(root + "/");
  if (!mine) return full_path;
  // The kernel's reading, ".." after a link included; a missing last part stays as written.
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(full_path, error);
  return error ? full_path : resolved.string();
}

}  // namespace wren
