// UTF-8 <-> UTF-16 conversions and the small text tests shared by the parsers, the store and
// the search code. Everything here is stateless and reentrant except the two UI hooks,
// which are installed once before other threads start.
//
// Offsets and lengths count UTF-16 units. Invalid input is never rejected: each maximal
// ill-formed UTF-8 subsequence and each lone surrogate becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wren {

std::string to_utf8(const std::u16string& text);
std::u16string to_utf16(const std::string& text);
// A count as the person reads it: "50,100".
std::string grouped(std::size_t n);

}  // namespace wren

namespace wren::core {

std::string narrow(std::u16string_view text);
std::string wide_to_utf8(const std::u16string& text);
std::u16string widen(std::string_view text);
std::u16string utf8_to_wide(std::string_view text);
// Appends one code point (below 0x110000, not a surrogate: the caller checks) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

bool is_space(char16_t unit);
bool is_tag_terminator(char16_t unit);
// Punctuation as the wide-character classification reads it: the Unicode punctuation (P*) and
// symbol (S*) categories, so $ + < = > ^ ` | ~ count. Surrogates and controls do not.
bool is_punctuation(char16_t unit);
// Per code point; supplementary planes included.
bool is_grapheme_extend(char32_t code_point);
// True when every unit is white space; the empty text is blank.
bool is_blank(std::u16string_view text);
// Unicode's White_Space property as ICU reports it: unlike `is_space`, U+0085 is white space
// and U+001C-U+001F are not.
bool is_unicode_space(char16_t unit);

std::u16string trim(std::u16string_view text);
std::u16string trim_left(std::u16string_view text);
// Tabs and space separators: what trim_blanks strips.
bool is_blank_unit(char16_t unit);
// Strips tabs and space separators only; line breaks at either end stay.
std::u16string trim_blanks(std::u16string_view text);

// ASCII letters only; every other byte unchanged (keys, schemes, extensions, ids).
std::string ascii_lower(std::string_view text);
// One unit lower-cased in ASCII only.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char16_t ascii_lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}
std::string ascii_upper(std::string_view text);
// The same fold for UTF-16: A-Z only, so offsets found in the result are offsets in the input.
std::u16string ascii_lower(std::u16string_view text);

// Lower case code point by code point, independent of any locale; the length never changes.
std::u16string to_lower(std::u16string_view text);
// The same in place; lower-casing never changes the length.
void lower_in_place(std::u16string& text);
std::string to_lower_utf8(std::string_view text);

// Lines split at LF, CR, CR LF, U+0085, U+2028 and U+2029; always at least one line.
std::vector<std::u16string> split_lines(std::u16string_view text);
bool is_line_break(char16_t unit);  // one of split_lines's breaks
// The line of `text` that starts at `from` (at most the text's length), as split_lines cuts it,
// without copying: a view into `text`, where the next line starts, and whether it is the last.
struct LineView {
  std::u16string_view line;
  std::size_t next = 0;
  bool last = true;
};
LineView line_at(std::u16string_view text, std::size_t from);
// Lines split at LF, CR and CR LF only.
std::vector<std::u16string> split_lines_crlf(std::u16string_view text);
// CR LF and lone CR become LF.
std::u16string to_line_feeds(std::u16string_view text);

// Offsets of grapheme-cluster boundaries, from 0 to the text's length inclusive.
std::vector<std::uint64_t> grapheme_boundaries(std::u16string_view text);
// The first n + 1 clusters followed by "..." when the text has more than n + 1 clusters.
std::u16string truncate_with_ellipsis(std::u16string_view text, unsigned n);

// Hooks through which the portable core reaches the translations.
using TranslateHook = std::u16string (*)(const std::u16string& text);
using PluralHook = std::u16string (*)(const char16_t* singular, const char16_t* plural,
                                      std::int32_t count);

// Call once at start-up, before any other thread runs.
void set_ui_hooks(TranslateHook translate, PluralHook plural);
std::u16string ui_text(const char16_t* text);
std::u16string ui_text(const std::u16string& text);
std::u16string ui_plural(const char16_t* singular, const char16_t* plural, std::int32_t count);

}  // namespace wren::core
