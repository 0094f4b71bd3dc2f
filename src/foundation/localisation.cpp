// Sections: 1 state, 2 languages, 3 table lookups, 4 translating, 5 plurals, 6 formatting.
//
// The active column is an atomic read without the lock on every lookup; the lock guards the
// active code and the three caches. The caches are node-based maps that are filled on demand
// and never emptied, which is what keeps the pointers they hand out valid. The state is made
// on first use and never destroyed, so texts stay valid even while static objects are torn
// down at exit.
#include "foundation/localisation.hpp"

#include <glib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "foundation/settings.hpp"
#include "foundation/string_table.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

// ---- 1 State ----------------------------------------------------------------------------

constexpr const char* kEllipsis = "\xE2\x80\xA6";  // "…"
// The UTF-8 length of kEllipsis, which tr_wide cuts off the end of a key; the two constants have
// to change together.
constexpr std::size_t kEllipsisBytes = 3;
// Indexed by Category, so both orders must agree, and both must match the numbers plural_category
// returns.
constexpr const char* kPluralSuffixes[4] = {"#one", "#few", "#many", "#other"};
enum Category { kOne = 0, kFew = 1, kMany = 2, kOther = 3 };

struct State {
  // Not recursive, so a function that holds it must not call another that takes it.
  std::mutex lock;
  std::string active_code;                                        // written under the lock
  std::atomic<int> active_column{-1};                             // -1: English
  // The key index is below the key count, so a slot belongs to exactly one pair of column and key.
  std::unordered_map<std::uint64_t, std::string> string_cache;    // column * keys + index
  // The separator ends the column digits, so column 1 with key "1x" and column 11 with key "x"
  // stay apart.
  std::unordered_map<std::u16string, std::u16string> wide_cache;  // column U+001F key
  // Holds the translated texts themselves. Equal texts share one entry whatever the language, so
  // no column is needed in the key.
  std::unordered_set<std::u16string> plural_cache;
};

State& state() {
  static State* s = new State;  // never destroyed: see the file comment
  return *s;
}

// ---- 2 Languages ------------------------------------------------------------------------

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // Equal lengths also keep b[i] within bounds in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

int code_index(std::string_view code) {
  for (std::size_t i = 0; i < strings::language_count; ++i)
    if (equal_ignoring_case(code, strings::language_codes[i])) return static_cast<int>(i);
  return -1;
}

// Columns are numbered apart from language_codes, so a language index must not be used as a
// column. A code without a column gives -1, which the lookups take as English.
int column_of(const char* table_code) {
  for (std::size_t c = 0; c < strings::column_count; ++c)
    if (std::strcmp(strings::column_codes[c], table_code) == 0) return static_cast<int>(c);
  return -1;
}

// ---- 3 Table lookups --------------------------------------------------------------------

const char* entry(int column, int index) {
  // Passes on the -1 of a failed search as null, so callers can hand over the result of
  // find_string_key unchecked.
  if (column < 0 || index < 0) return nullptr;
  return strings::columns[column][index];
}

// The active column's text for `key`, or null.
const char* find_translation(const char* key) {
  // Read once per lookup, so a language switch in another thread cannot mix two columns within one
  // call.
  int column = state().active_column.load(std::memory_order_acquire);
  if (column < 0) return nullptr;
  return entry(column, l10n::find_string_key(key));
}

// The text of `plural_key` + the suffix of `category` in `column`, falling back to "#other"
// and then to the plain key; null when none of them is translated.
const char* tr_plural(int column, const char* plural_key, int category) {
  if (column < 0 || !plural_key) return nullptr;
  std::string key(plural_key);
  // For the key "%d files" and kFew this tries "%d files#few", then "%d files#other", then "%d
  // files".
  std::string suffixed = key + kPluralSuffixes[category];
  if (const char* t = entry(column, l10n::find_string_key(suffixed.c_str()))) return t;
  if (category != kOther) {
    suffixed = key + kPluralSuffixes[kOther];
    if (const char* t = entry(column, l10n::find_string_key(suffixed.c_str()))) return t;
  }
  return entry(column, l10n::find_string_key(key.c_str()));
}

// The active language's text for `count` of the family `plural_key`, or null. The rule comes
// from the same column read as the text, never from the active code, which another thread
// may be rewriting.
const char* tr_plural_of_count(const char* plural_key, std::int32_t count) {
  int column = state().active_column.load(std::memory_order_acquire);
  if (column < 0) return nullptr;
  return tr_plural(column, plural_key, plural_category(strings::column_codes[column], count));
}

// ---- 5 Plurals --------------------------------------------------------------------------

// The singular for exactly 1 (when given), else the plural.
template <class Char>
const Char* english_choice(const Char* singular, const Char* plural, std::int32_t count) {
  // Only +1 takes the singular; 0 and -1 take the plural. The result is null when the text it
  // settles on is null.
  return (count == 1 && singular) ? singular : plural;
}

// The chosen text translated by the active language's plural rule (UTF-8).
const char* choose_plural(const char* singular, const char* plural, std::int32_t count) {
  // The table is searched by the plural text alone; the singular matters only for the English
  // fallback.
  const char* t = tr_plural_of_count(plural, count);
  return t ? t : english_choice(singular, plural, count);
}

template <class String>
String replace_count(String text, std::int32_t count) {
  using Char = typename String::value_type;
  const Char pattern[3] = {Char('%'), Char('d'), Char(0)};
  // Finds the bare "%d" only, and only the first: "%d of %d" with 3 becomes "3 of %d", and "%5d"
  // stays as it is.
  std::size_t at = text.find(pattern);
  if (at == String::npos) return text;
  std::string digits = std::to_string(count);
  // Copying by iterators widens each character to Char, which is correct because digits and the
  // minus sign are ASCII.
  text.replace(at, 2, String(digits.begin(), digits.end()));
  return text;
}

// ---- 6 Formatting -----------------------------------------------------------------------

// vsnprintf into a string: measure, size, format. Empty on failure.
std::string vformat(const char* format, va_list args) {
  va_list measure;
  // The measuring pass uses up its argument list, so it gets a copy and `args` stays fresh for the
  // second pass.
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  // The extra byte is for the terminating NUL, which lands on the string's own terminator. A
  // length that differs from the measured one counts as failure.
  if (std::vsnprintf(out.data(), out.size() + 1, format, args) != n) return {};
  return out;
}

// Coarser than ArgKind: integers of either width and characters share one class, so a translation
// that writes "%d" for an English "%ld" still matches.
enum class KindClass { string, floating, other };

KindClass kind_class(l10n::ArgKind k) {
  if (k == l10n::ArgKind::string) return KindClass::string;
  if (k == l10n::ArgKind::floating) return KindClass::floating;
  return KindClass::other;
}

// Takes the next argument of the kind `spec` names and formats it alone with the conversion's
// own text, cut at 63 bytes. A string is used as it is (width and precision ignored); a null
// string gives the empty text.
std::string format_one_argument(const char* format, const l10n::FormatSpec& spec, va_list& args) {
  // `args` is a reference so that each call moves the caller's list on by one argument; calls must
  // follow the order of the conversions.
  if (spec.kind == l10n::ArgKind::string) {
    const char* s = va_arg(args, const char*);
    return s ? s : "";
  }
  std::string conversion(format + spec.begin, spec.end - spec.begin);
  char buffer[64];
  int n = -1;
  switch (spec.kind) {
    case l10n::ArgKind::floating:
      n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), va_arg(args, double));
      break;
    case l10n::ArgKind::int64:
      // The type given to va_arg must be the one the caller passed, so the length modifier picks
      // it: "z" first, then a single "l", then "ll".
      if (spec.size)
        n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), va_arg(args, std::size_t));
      else if (spec.longs == 1)
        n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), va_arg(args, long));
      else
        n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), va_arg(args, long long));
      break;
    default:  // 32-bit integers and characters travel as int
      n = std::snprintf(buffer, sizeof buffer, conversion.c_str(), va_arg(args, int));
      break;
  }
  // snprintf returns the full length even when it cut the text, so `n` serves only to detect
  // failure and the length comes from the terminator in the buffer.
  return n < 0 ? std::string() : std::string(buffer);
}

}  // namespace

// ---- 2 Languages ------------------------------------------------------------------------

int language_index(const std::string& code) {
  if (code.empty()) return -1;
  // Whole codes come first, so "zh-Hant" or "pt-BR" is found before the code is taken apart.
  int exact = code_index(code);
  if (exact >= 0) return exact;
  std::size_t hyphen = code.find('-');
  std::string_view base = std::string_view(code).substr(0, hyphen);
  std::string_view rest =
      hyphen == std::string::npos ? std::string_view() : std::string_view(code).substr(hyphen + 1);
  if (equal_ignoring_case(base, "zh")) {
    // Only the first part after "zh" decides: "zh-Hans-CN" gives "Hans", and "zh-TW" gives "TW",
    // which means traditional script. Without a known part the script is open, hence -1.
    std::string_view sub = rest.substr(0, rest.find('-'));
    for (const char* s : {"Hans", "CN", "SG"})
      if (equal_ignoring_case(sub, s)) return code_index("zh-Hans");
    for (const char* s : {"Hant", "TW", "HK", "MO"})
      if (equal_ignoring_case(sub, s)) return code_index("zh-Hant");
    return -1;
  }
  // Stands before the hyphen test so that a bare "pt" is accepted as well as "pt-PT".
  if (equal_ignoring_case(base, "pt")) return code_index("pt-BR");
  // Without a hyphen the base is the whole code, which the exact search has already missed.
  if (hyphen == std::string::npos) return -1;
  return code_index(base);
}

std::string locale_to_code(std::string_view name) {
  // Cutting the encoding and modifier first makes "C.UTF-8" count as "C" in the next test.
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return {};
  std::string code(name);
  for (char& c : code)
    if (c == '_') c = '-';
  return code;
}

std::string system_ui_language() {
  // GLib reads the locale variables on every call and caches per value, so a changed
  // environment is seen.
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    // GLib's list also contains "C"; locale_to_code turns it into an empty code, which gives -1
    // and is passed over.
    int index = language_index(locale_to_code(*name));
    if (index >= 0) return strings::language_codes[index];
  }
  return {};
}

std::string normalize_language_code(const std::string& code) {
  int index = language_index(code);
  if (index >= 0) return strings::language_codes[index];
  std::string system = system_ui_language();
  return system.empty() ? std::string("en") : system;
}

std::string current_ui_language() {
  std::string code = normalize_language_code(setting_string("wren_ui_language", ""));
  set_ui_language(code);
  return code;
}

void set_ui_language(const std::string& code) {
  int index = language_index(code);
  // An unknown code falls back to entry 0, so English must stay first in language_codes.
  const char* table_code = strings::language_codes[index < 0 ? 0 : index];
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.active_code == table_code) return;
  s.active_code = table_code;
  // Stored while the lock is still held, so two concurrent switches cannot leave the code of one
  // language with the column of the other.
  s.active_column.store(column_of(table_code), std::memory_order_release);
}

const std::string& active_language() { return state().active_code; }

// ---- 3 Table lookups --------------------------------------------------------------------

int l10n::find_string_key(const char* key) {
  if (!key || !*key) return -1;
  // Binary search: strings::keys must be sorted in strcmp order or existing keys are missed. The
  // bounds are signed because `hi` reaches -1 when the key sorts before the first entry.
  int lo = 0, hi = static_cast<int>(strings::key_count) - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = std::strcmp(strings::keys[mid], key);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

// ---- 4 Translating ----------------------------------------------------------------------

const char* tr(const char* key) {
  if (!key) return nullptr;
  const char* t = find_translation(key);
  return t ? t : key;
}

const std::string& tr_string(const std::string& key) {
  State& s = state();
  int column = s.active_column.load(std::memory_order_acquire);
  // Without a translation the caller's own object comes back, not a copy; tr_wide compares
  // addresses to recognise this.
  if (column < 0) return key;
  int index = l10n::find_string_key(key.c_str());
  const char* t = entry(column, index);
  // Must come before the slot is computed, since `index` may be -1 here.
  if (!t) return key;
  // With 1000 keys, for example, column 2 and index 5 would give slot 2005.
  std::uint64_t slot =
      static_cast<std::uint64_t>(column) * strings::key_count + static_cast<std::uint64_t>(index);
  std::lock_guard<std::mutex> guard(s.lock);
  // try_emplace keeps an entry that is already there, so threads asking for the same text get the
  // same string.
  return s.string_cache.try_emplace(slot, t).first->second;
}

std::u16string tr_wide(const char* key) {
  if (!key) return {};
  // The full key is tried first, so a table entry that includes the "…" wins over the shortened
  // one.
  if (const char* t = find_translation(key)) return to_utf16(t);
  std::size_t n = std::strlen(key);
  // Strictly greater, so a key that is nothing but "…" is not cut down to an empty key.
  if (n > kEllipsisBytes && std::strcmp(key + n - kEllipsisBytes, kEllipsis) == 0) {
    std::string bare(key, n - kEllipsisBytes);
    const std::string& t = tr_string(bare);
    // A different address means that tr_string found a translation: "Open…" is looked up as "Open"
    // and the translated text gets its "…" back.
    if (&t != &bare) return to_utf16(t + kEllipsis);
  }
  return to_utf16(key);
}

const char16_t* wtr(const char16_t* key) {
  State& s = state();
  int column = s.active_column.load(std::memory_order_acquire);
  if (!key || !*key || column < 0) return key;
  std::u16string wide_key = core::widen(std::to_string(column));
  wide_key += u'\x1F';
  wide_key += key;
  {
    // The inner block releases the lock before the conversion and table search, and it has to be
    // free again for the second lock below.
    std::lock_guard<std::mutex> guard(s.lock);
    auto hit = s.wide_cache.find(wide_key);
    if (hit != s.wide_cache.end()) return hit->second.c_str();
  }
  const char* t = entry(column, l10n::find_string_key(to_utf8(key).c_str()));
  // A miss is not cached, so an untranslated key goes through the table search on every call.
  if (!t) return key;
  std::u16string translated = to_utf16(t);
  std::lock_guard<std::mutex> guard(s.lock);
  // Another thread may have stored the same key since the first look; its entry is then kept and
  // returned, so earlier pointers remain good.
  return s.wide_cache.try_emplace(std::move(wide_key), std::move(translated)).first->second.c_str();
}

// wtr may return the pointer it was given, so the result is copied into a new string while `key`
// is still alive.
std::u16string tr_wstring(const std::u16string& key) { return wtr(key.c_str()); }

// ---- 5 Plurals --------------------------------------------------------------------------

int plural_category(const std::string& code, std::int32_t count) {
  int index = language_index(code);
  std::string_view lang = index < 0 ? "" : strings::language_codes[index];
  // Widened before the sign is dropped, because -2147483648 has no positive counterpart in 32
  // bits.
  std::int64_t n = count < 0 ? -static_cast<std::int64_t>(count) : count;
  if (code.empty() || lang == "ja" || lang == "ko" || lang == "zh-Hans" || lang == "zh-Hant")
    return kOther;
  if (lang == "ru") {
    // 1, 21 and 101 are "one" but 11 is not; 2 to 4 and 22 are "few" but 12 to 14 are not; 0, 5
    // and 11 are "many".
    if (n % 10 == 1 && n % 100 != 11) return kOne;
    if (n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14)) return kFew;
    return kMany;
  }
  // Zero counts as singular here, unlike in the rule below, where 0 gives "other".
  if (lang == "fr" || lang == "pt-BR") return n <= 1 ? kOne : kOther;
  return n == 1 ? kOne : kOther;
}

std::string tr_count(const char* singular, const char* plural, std::int32_t count) {
  const char* text = choose_plural(singular, plural, count);
  return text ? replace_count(std::string(text), count) : std::string();
}

const char16_t* wtr_plural(const char16_t* singular, const char16_t* plural, std::int32_t count) {
  const char16_t* text = english_choice(singular, plural, count);
  State& s = state();
  // A null plural must be caught before to_utf8. If the language changes to English after this
  // test, the lookup below gives null and the English text is still returned.
  if (s.active_column.load(std::memory_order_acquire) < 0 || !plural) return text;
  // The converted key is a temporary that ends with this statement; `t` points into the string
  // table, not into it.
  const char* t = tr_plural_of_count(to_utf8(plural).c_str(), count);
  if (!t) return text;
  std::u16string translated = to_utf16(t);
  std::lock_guard<std::mutex> guard(s.lock);
  return s.plural_cache.insert(std::move(translated)).first->c_str();
}

std::u16string wtr_count(const char16_t* singular, const char16_t* plural, std::int32_t count) {
  const char16_t* text = wtr_plural(singular, plural, count);
  return text ? replace_count(std::u16string(text), count) : std::u16string();
}

// ---- 6 Formatting -----------------------------------------------------------------------

std::vector<l10n::FormatSpec> l10n::parse_format_specs(const char* format) {
  // "%5.1f of %zu" gives two specs: a floating one from 0 to 5, and an int64 one from 9 to 12 with
  // `size` set.
  std::vector<FormatSpec> specs;
  if (!format) return specs;
  std::size_t i = 0;
  while (format[i]) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    if (format[i + 1] == '%') {
      i += 2;
      continue;
    }
    FormatSpec spec;
    // `begin` stays on the "%" while `i` moves past it. The loop below tests for the end of the
    // text first, because strchr would also find the terminating NUL.
    spec.begin = i++;
    while (format[i] && std::strchr("-+ #0123456789.", format[i])) ++i;
    if (format[i] == 'h') {
      ++i;
    } else if (format[i] == 'z') {
      spec.size = true;
      ++i;
    } else {
      while (format[i] == 'l') ++spec.longs, ++i;
    }
    char letter = format[i];
    // A text that ends in the middle of a conversion yields no spec for it.
    if (!letter) break;
    ++i;
    if (std::strchr("eEfFgG", letter)) {
      spec.kind = ArgKind::floating;
    } else if (std::strchr("diuxX", letter)) {
      spec.kind = (spec.longs > 0 || spec.size) ? ArgKind::int64 : ArgKind::int32;
    } else if (letter == 'c') {
      spec.kind = ArgKind::character;
    } else if (letter == 's') {
      spec.kind = ArgKind::string;
    } else {
      continue;  // not a conversion; it consumes no argument
    }
    spec.end = i;
    specs.push_back(spec);
  }
  return specs;
}

std::string tr_format(const char* format, ...) {
  if (!format) return {};
  va_list args;
  va_start(args, format);
  std::string out = vformat(tr(format), args);
  va_end(args);
  return out;
}

std::string tr_plural_format(const char* singular, const char* plural, std::int32_t count, ...) {
  const char* chosen = choose_plural(singular, plural, count);
  if (!chosen) return {};

  // Every argument is formatted by the English plural's own conversion.
  std::vector<l10n::FormatSpec> english = l10n::parse_format_specs(plural);
  // texts[i] is the finished text of english[i]. Arguments can only be read in order and with
  // their types known, so even those the translation drops are formatted here.
  std::vector<std::string> texts;
  texts.reserve(english.size());
  va_list args;
  va_start(args, count);
  for (const l10n::FormatSpec& spec : english)
    texts.push_back(format_one_argument(plural, spec, args));
  va_end(args);

  std::vector<l10n::FormatSpec> targets = l10n::parse_format_specs(chosen);
  // The number of arguments the translation leaves out; signed, because a translation with more
  // conversions makes it negative and then nothing is skipped.
  std::ptrdiff_t surplus =
      static_cast<std::ptrdiff_t>(english.size()) - static_cast<std::ptrdiff_t>(targets.size());
  std::string count_text = std::to_string(count);
  std::string out;
  std::size_t next_target = 0, next_arg = 0;
  for (std::size_t i = 0; chosen[i];) {
    // parse_format_specs steps over "%%" as well, so the specs stay in step with this walk.
    if (chosen[i] == '%' && chosen[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    if (next_target < targets.size() && targets[next_target].begin == i) {
      const l10n::FormatSpec& target = targets[next_target++];
      // Skip the arguments the translation dropped: another kind, or the count itself.
      while (surplus > 0 && next_arg < english.size()) {
        const l10n::FormatSpec& candidate = english[next_arg];
        bool other_kind = kind_class(candidate.kind) != kind_class(target.kind);
        // With "%d of %d", count 3 and arguments 3 and 10, a translation holding one "%d" has a
        // surplus of 1: the "3" equals the count and is skipped, so "10" is written.
        bool is_count =
            kind_class(candidate.kind) == KindClass::other && texts[next_arg] == count_text;
        if (!other_kind && !is_count) break;
        ++next_arg;
        --surplus;
      }
      // A conversion left without an argument writes nothing.
      if (next_arg < english.size()) out += texts[next_arg++];
      // Jumps over the translation's own conversion, whose width and precision therefore have no
      // effect.
      i = target.end;
      continue;
    }
    out += chosen[i++];
  }
  return out;
}

}  // namespace wren
