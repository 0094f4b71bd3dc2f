// Sections: 1 conversions, 2 character tests, 3 trimming and case, 4 lines,
// 5 grapheme clusters, 6 UI hooks.
#include "foundation/text.hpp"

#include <unicode/uchar.h>

#include <array>
#include <climits>
#include <cstring>

#include "foundation/unicode_tables.hpp"

namespace wren::core {
namespace {

using unicode::CodeRange;

constexpr char16_t kReplacement = 0xFFFD;
// Longer input, in bytes or in units, converts to an empty string in either direction rather than
// to a cut-off result.
constexpr std::size_t kMaxUnits = INT_MAX;

// ---- 1 Conversions ----------------------------------------------------------------------
//
// UTF-8 -> UTF-16 runs as a count pass that is exact for valid input (every byte that is not
// a continuation byte starts one unit, a four-byte lead one more), then a strict decode into
// a string of that length. When the decode meets an ill-formed sequence the count was only a
// guess, so the slow pass counts exactly and decodes again: valid text pays two tight loops,
// invalid text three.

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// For F0 9F 98 80 the lead adds 1 + 1 and the three continuation bytes add 0, which gives the two
// units of a surrogate pair. A stray continuation byte adds 0 here yet decodes to one U+FFFD, so
// for invalid input the result can be too small.
std::size_t guess_utf16_length(const unsigned char* p, std::size_t n) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < n; ++i)
    units += static_cast<std::size_t>(!is_continuation(p[i])) + (p[i] >= 0xF0);
  return units;
}

// Decodes one code point at p (< end). Returns the bytes taken: a well-formed sequence, or
// the maximal ill-formed subpart (at least one byte), for which `cp` is U+FFFD.
inline std::size_t decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& cp) {
  unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // Set first so that each early return below reports a replacement; only a complete sequence
  // overwrites it.
  cp = kReplacement;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
  // cannot lead. They all reach the last branch and cost one byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // After E0 a second byte below A0 would be an overlong form of something under U+0800; after
    // ED one above 9F would encode a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // The same limits for four bytes: F0 with less than 90 is overlong, F4 with more than 8F lies
    // beyond U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  // The offending byte is not consumed, since it may start the next character: C3 41 gives U+FFFD
  // and then "A".
  if (p + 1 >= end || p[1] < lo || p[1] > hi) return 1;
  // The mask keeps the lead's payload: 5, 4 or 3 bits for need 1, 2 or 3. E2 82 AC starts as 2,
  // becomes 0x82 and ends as 0x20AC.
  char32_t value = b0 & (0x3F >> need);
  value = (value << 6) | (p[1] & 0x3F);
  for (std::size_t k = 2; k <= need; ++k) {
    // The k bytes so far were a valid prefix and are replaced together: E2 82 41 gives one U+FFFD,
    // then "A".
    if (p + k >= end || !is_continuation(p[k])) return k;
    value = (value << 6) | (p[k] & 0x3F);
  }
  cp = value;
  return need + 1;
}

// Writes one or two units without a bounds check, so the caller must have made sure of the room.
inline char16_t* put_utf16(char16_t* out, char32_t cp) {
  if (cp < 0x10000) {
    *out++ = static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
    // DE00.
    cp -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
  return out;
}

// Uses the same decoder as decode_into, so the two agree on how many replacements an ill-formed
// stretch produces.
std::size_t exact_utf16_length(const unsigned char* p, std::size_t n) {
  const unsigned char* end = p + n;
  std::size_t units = 0;
  while (p < end) {
    char32_t cp;
    p += decode_utf8(p, end, cp);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

// Decodes into out[0, capacity). Returns false, having written garbage, when the input holds
// an ill-formed sequence and `strict` is set, or when the output would overflow.
bool decode_into(const unsigned char* p, std::size_t n, char16_t* out, std::size_t capacity,
                 bool strict) {
  const unsigned char* end = p + n;
  char16_t* out_end = out + capacity;
  while (p < end) {
    // ASCII runs, eight bytes at a time.
    while (end - p >= 8 && out_end - out >= 8) {
      // Loaded with memcpy because p need not be aligned for a 64-bit read.
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // A byte of 0x80 or more has its top bit set, in whatever byte order the word was loaded.
      // The decoder below then takes one code point and the outer loop tries the fast path again.
      if (word & 0x8080808080808080ULL) break;
      for (int k = 0; k < 8; ++k) out[k] = p[k];
      p += 8;
      out += 8;
    }
    if (p >= end) break;
    char32_t cp;
    std::size_t taken = decode_utf8(p, end, cp);
    // U+FFFD may stand in the text itself, as EF BF BD. A failed sequence led by EF takes at most
    // two bytes, so three bytes with that lead mean the real character.
    if (strict && cp == kReplacement && !(taken == 3 && p[0] == 0xEF)) return false;
    if (out_end - out < (cp >= 0x10000 ? 2 : 1)) return false;
    out = put_utf16(out, cp);
    p += taken;
  }
  // Output that falls short counts as failure too, otherwise the caller's string would keep
  // trailing NUL units.
  return out == out_end;
}

std::u16string utf8_to_utf16(std::string_view text) {
  if (text.empty() || text.size() > kMaxUnits) return {};
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::u16string out(guess_utf16_length(p, text.size()), u'\0');
  if (decode_into(p, text.size(), out.data(), out.size(), true)) return out;
  // The strict attempt may have left partial output, so the string is refilled at the exact size.
  // The lenient decode fills precisely that, which is why its result is not tested.
  out.assign(exact_utf16_length(p, text.size()), u'\0');
  decode_into(p, text.size(), out.data(), out.size(), false);
  return out;
}

inline bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Must choose the same size for each unit as utf16_to_utf8 writes: that function allocates by this
// count and then stores through a raw pointer without checks.
std::size_t utf8_length(const char16_t* p, std::size_t n) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t u = p[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (is_high(u) && i + 1 < n && is_low(p[i + 1])) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;  // BMP character, or a lone surrogate written as U+FFFD
    }
  }
  return bytes;
}

std::string utf16_to_utf8(std::u16string_view text) {
  if (text.empty() || text.size() > kMaxUnits) return {};
  const char16_t* p = text.data();
  const std::size_t n = text.size();
  std::string out(utf8_length(p, n), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
      continue;
    }
    if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    if (is_high(p[i]) && i + 1 < n && is_low(p[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
      *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      continue;
    }
    // An unpaired surrogate has no UTF-8 form. U+FFFD takes three bytes, as utf8_length counted.
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
    *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  return out;
}

// ---- 2 Character tests ------------------------------------------------------------------

constexpr std::array<CodeRange, 9> kWhiteSpace = {{
    {0x0009, 0x000D},
    {0x001C, 0x0020},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

// The white-space table without the line breaks and the controls U+001C to U+001F. Keep the ranges
// ascending, since contains() bisects them.
constexpr std::array<CodeRange, 8> kBlank = {{
    {0x0009, 0x0009},
    {0x0020, 0x0020},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

template <class Pred>
std::u16string trim_by(std::u16string_view text, Pred in_table, bool right) {
  // When every unit matches, the first loop meets the end and the result is empty. Testing single
  // units cannot split a surrogate pair, because both tables used here lie below U+D800.
  std::size_t a = 0, b = text.size();
  while (a < b && in_table(text[a])) ++a;
  while (right && b > a && in_table(text[b - 1])) --b;
  return std::u16string(text.substr(a, b - a));
}

// ---- 4 Lines ----------------------------------------------------------------------------

template <class IsBreak>
std::vector<std::u16string> split_at(std::u16string_view text, IsBreak is_break) {
  std::vector<std::u16string> lines;
  std::size_t a = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (!is_break(u)) continue;
    lines.emplace_back(text.substr(a, i - a));
    // CR LF is one break; without the skip the LF would add an empty line. "a\r\n\nb" gives "a",
    // "" and "b".
    if (u == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    a = i + 1;
  }
  // Runs for empty text and after a final break as well: "a\n" gives "a" and "".
  lines.emplace_back(text.substr(a));
  return lines;
}

// ---- 6 UI hooks -------------------------------------------------------------------------

TranslateHook g_translate = nullptr;
// Neither hook pointer is atomic; the unlocked reads rely on set_ui_hooks running before other
// threads start.
PluralHook g_plural = nullptr;

}  // namespace

std::string narrow(std::u16string_view text) { return utf16_to_utf8(text); }
std::string wide_to_utf8(const std::u16string& text) { return utf16_to_utf8(text); }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 0x02 and 0x2C, written as E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
std::u16string widen(std::string_view text) { return utf8_to_utf16(text); }
std::u16string utf8_to_wide(std::string_view text) { return utf8_to_utf16(text); }

bool is_space(char16_t unit) { return unicode::contains(kWhiteSpace, unit); }
bool is_tag_terminator(char16_t unit) { return unicode::contains(unicode::tag_terminators, unit); }
bool is_punctuation(char16_t unit) {
  // ICU turns the unit's general category into a single bit, so one AND tests all the punctuation
  // and symbol categories.
  constexpr std::uint32_t mask = U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(unit)) & mask) != 0;
}
bool is_grapheme_extend(char32_t code_point) {
  return unicode::contains(unicode::grapheme_extend, code_point);
}

bool is_blank_unit(char16_t u) { return unicode::contains(kBlank, u); }

bool is_blank(std::u16string_view text) {
  for (char16_t u : text)
    if (!is_space(u)) return false;
  return true;
}

bool is_unicode_space(char16_t unit) { return u_isUWhiteSpace(unit); }

// ---- 3 Trimming and case ----------------------------------------------------------------

std::u16string trim(std::u16string_view text) { return trim_by(text, is_space, true); }
std::u16string trim_left(std::u16string_view text) { return trim_by(text, is_space, false); }
std::u16string trim_blanks(std::u16string_view text) { return trim_by(text, is_blank_unit, true); }

std::u16string to_lower(std::u16string_view text) {
  std::u16string out(text);
  lower_in_place(out);
  return out;
}

// Uses ICU's simple one-to-one mapping, which ignores context: a capital sigma becomes the
// ordinary small sigma even at the end of a word.
void lower_in_place(std::u16string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    char16_t u = out[i];
    if (u < 0x80) {
      if (u >= u'A' && u <= u'Z') out[i] = static_cast<char16_t>(u + 32);
      continue;
    }
    if (is_high(u) && i + 1 < out.size() && is_low(out[i + 1])) {
      char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (out[i + 1] - 0xDC00);
      char32_t lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
      if (lower >= 0x10000) put_utf16(&out[i], lower);  // keep the length
      ++i;
      continue;
    }
    char32_t lower = static_cast<char32_t>(u_tolower(u));
    // A result beyond the BMP would need a second unit, so the original stays. Unpaired surrogates
    // also come here and map to themselves.
    if (lower < 0x10000) out[i] = static_cast<char16_t>(lower);
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte UTF-8 sequences fall outside A-Z whether char is signed or not, so UTF-8
  // text stays intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::u16string ascii_lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Byte offsets do not carry over to the result: the three-byte Kelvin sign U+212A becomes a
// one-byte "k", and ill-formed bytes become U+FFFD.
std::string to_lower_utf8(std::string_view text) { return narrow(to_lower(widen(text))); }

bool is_line_break(char16_t u) {
  return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

std::vector<std::u16string> split_lines(std::u16string_view text) {
  return split_at(text, is_line_break);
}

// To walk a text, start at 0 and pass `next` back until `last` is true. "a\n" gives "a" with next
// 2 and last false, then an empty last line from 2. A start beyond the length makes substr throw.
LineView line_at(std::u16string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && !is_line_break(text[end])) ++end;
  std::size_t next = end;
  if (end < text.size()) next += text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
  return {text.substr(from, end - from), next, end == text.size()};
}

std::vector<std::u16string> split_lines_crlf(std::u16string_view text) {
  return split_at(text, [](char16_t u) { return u == u'\n' || u == u'\r'; });
}

std::u16string to_line_feeds(std::u16string_view text) {
  std::u16string out;
  // The output is never longer than the input, so the appends do not reallocate.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r') {
      out += text[i];
    } else {
      out += u'\n';
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    }
  }
  return out;
}

// ---- 5 Grapheme clusters ----------------------------------------------------------------

std::vector<std::uint64_t> grapheme_boundaries(std::u16string_view text) {
  // Empty text yields just {0}, so the size minus one is the number of clusters, which
  // truncate_with_ellipsis relies on.
  std::vector<std::uint64_t> out{0};
  const std::size_t n = text.size();
  char32_t prev = 0;
  std::size_t regional_run = 0;  // regional indicators ending with `prev`
  for (std::size_t i = 0; i < n;) {
    char32_t cp = text[i];
    std::size_t width = 1;
    // Boundaries are unit offsets, so a pair advances by two; an unpaired surrogate is treated as
    // a code point of its own.
    if (is_high(text[i]) && i + 1 < n && is_low(text[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      width = 2;
    }
    const bool regional = cp >= 0x1F1E6 && cp <= 0x1F1FF;
    if (i > 0) {
      // CR LF, whatever follows a zero-width joiner, and extending code points stay with what
      // precedes them. Regional indicators pair up: for four in a row the run before each is 0, 1,
      // 2, 3, so the second and fourth join and a boundary falls before the third.
      bool joined = (prev == U'\r' && cp == U'\n') || (prev != U'\r' && prev == 0x200D) ||
                    is_grapheme_extend(cp) || (regional && regional_run % 2 == 1);
      if (!joined) out.push_back(i);
    }
    if (regional)
      ++regional_run;
    else
      regional_run = 0;
    prev = cp;
    i += width;
  }
  if (n > 0) out.push_back(n);
  return out;
}

std::u16string truncate_with_ellipsis(std::u16string_view text, unsigned n) {
  auto b = grapheme_boundaries(text);
  const std::size_t clusters = b.size() - 1;
  // With n = 2, three clusters come back whole, while five are cut at b[3], the end of the third.
  // The cut sits on a cluster boundary, so no surrogate pair or joined sequence is split.
  if (clusters > static_cast<std::size_t>(n) + 1) {
    std::u16string out(text.substr(0, b[static_cast<std::size_t>(n) + 1]));
    out += u"...";
    return out;
  }
  return std::u16string(text);
}

// ---- 6 UI hooks -------------------------------------------------------------------------

void set_ui_hooks(TranslateHook translate, PluralHook plural) {
  g_translate = translate;
  g_plural = plural;
}

std::u16string ui_text(const char16_t* text) {
  // Constructing a string from a null pointer is undefined, so null becomes empty text first.
  if (!text) return {};
  // The explicit string selects the other overload; passing the pointer on would call this one
  // again.
  return ui_text(std::u16string(text));
}

std::u16string ui_text(const std::u16string& text) {
  return g_translate ? g_translate(text) : text;
}

std::u16string ui_plural(const char16_t* singular, const char16_t* plural, std::int32_t count) {
  // The hook receives the raw arguments, nulls included, and its result is returned as is:
  // choosing the form and inserting the number are then its job.
  if (g_plural) return g_plural(singular, plural, count);
  // Zero and negative counts take the plural. A null singular falls back to the plural, and a null
  // plural gives empty text.
  const char16_t* chosen = (count == 1 && singular) ? singular : plural;
  std::u16string out = chosen ? std::u16string(chosen) : std::u16string();
  if (out.size() < 2) return out;
  std::size_t at = out.find(u"%d");
  if (at == std::u16string::npos) return out;
  std::string digits = std::to_string(count);
  // Only the first "%d" is replaced: "%d files" with 3 becomes "3 files". The digits and a minus
  // sign are ASCII, so each char widens directly to one unit.
  out.replace(at, 2, std::u16string(digits.begin(), digits.end()));
  return out;
}

}  // namespace wren::core

namespace wren {

std::string to_utf8(const std::u16string& text) { return core::narrow(text); }
std::u16string to_utf16(const std::string& text) { return core::widen(text); }

std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n), text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come: in "50100" three remain at i = 2, so the comma goes there.
    // The test for 0 keeps "100" from starting with one.
    if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

}  // namespace wren
