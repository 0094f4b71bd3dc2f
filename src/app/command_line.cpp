#include "app/command_line.hpp"

#include <unistd.h>

#include <deque>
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

namespace {

namespace fs = std::filesystem;

// Whether `path` (full, with no "." or "..") is one of this process's own entries or in one.
bool own_entry(const fs::path& path) {
  const std::string text = path.string();
  const std::string own = "/proc/" + std::to_string(::getpid());
  for (const std::string& root : {std::string("/proc/self"), std::string("/proc/thread-self"), own,
                                  std::string("/dev/fd"), std::string("/dev/stdin"),
                                  std::string("/dev/stdout"), std::string("/dev/stderr")})
    if (text == root || text.starts_with(root + "/")) return true;
  // Another thread's id names this process too.
  const std::string name = path.filename().string();
  std::error_code error;
  return path.parent_path() == "/proc" && !name.empty() &&
         name.find_first_not_of("0123456789") == std::string::npos &&
         fs::exists("/proc/self/task/" + name, error);
}

// Whether the kernel, reading `full_path` here, goes through this process's own entries: named
// in it, or reached through a link on the way (`~/me` -> /proc/self), ".." taken as it does.
bool through_own_entries(const fs::path& full_path) {
  const fs::path parts = full_path.relative_path();
  std::deque<fs::path> left(parts.begin(), parts.end());
  fs::path at = "/";
  int links = 0;
  while (!left.empty()) {
    const fs::path part = left.front();
    left.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    if (own_entry(next)) return true;
    std::error_code error;
    if (!fs::is_symlink(next, error)) {
      at = next;
      continue;
    }
    const fs::path target = fs::read_symlink(next, error);
    if (error || ++links > 40) return false;  // the kernel would not open it either
    const fs::path relative = target.relative_path();
    left.insert(left.begin(), relative.begin(), relative.end());
    if (target.is_absolute()) at = "/";
  }
  return false;
}

}  // namespace

std::string own_path_resolved(const std::string& full_path) {
  if (!through_own_entries(full_path)) return full_path;
  // The kernel's reading; a missing last part stays as written.
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(full_path, error);
  return error ? full_path : resolved.string();
}

}  // namespace wren
