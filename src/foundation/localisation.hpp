// Translation of the user interface into its twelve languages. Every visible text is written
// in English in the code and looked up at run time in the string table (string_table.hpp),
// with the English text as the key; a text without a translation shows in English.
//
// - The language: the setting "wren_ui_language" when it names one of the twelve, else the
//   first usable language of the user's locale, else English. It can be switched at run time.
// - Plural texts are chosen by count through the keys ending "#one", "#few", "#many" and
//   "#other", by each language's rule.
// - Pointers and references handed out (tr, tr_string, wtr, wtr_plural) stay valid for the
//   life of the process, also across language changes, so any thread may keep them.
// - Number conversions in the formatting functions follow LC_NUMERIC, which the program
//   keeps at "C".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wren {

// ---- Choosing the language --------------------------------------------------------------

// The code to use at start-up, which it also activates: the stored preference when it names a
// known language (in the table's spelling), else system_ui_language(), else "en".
std::string current_ui_language();
// The same choice for `code` in place of the stored preference, without activating it.
std::string normalize_language_code(const std::string& code);
// Activates the language of `code` (English when the table does not know it). Caches are kept.
void set_ui_language(const std::string& code);
// The active code ("en", "de", …); empty until a language was set.
const std::string& active_language();
// 0..11 in the order of strings::language_codes, or -1. Case does not matter; a regional
// code ("de-AT", "pt-PT", "zh-TW", "zh-Hans-CN") gives its language; a bare "zh" gives -1.
int language_index(const std::string& code);
// The table code of the first usable language of the user's locale (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG), or empty.
std::string system_ui_language();
// A locale name as the C library spells it ("de_DE.UTF-8@euro") as a language tag ("de-DE");
// empty for the C and POSIX locales and for no name.
std::string locale_to_code(std::string_view name);

// ---- Translating ------------------------------------------------------------------------

// The translation of `key` (a static text), or `key` itself. Null gives null.
const char* tr(const char* key);
// A cached translation, or `key` itself when there is none.
const std::string& tr_string(const std::string& key);
// UTF-16 of the translation or the key. A key ending in "…" that only exists without it is
// translated without it and gets the "…" back.
std::u16string tr_wide(const char* key);
// A cached translation, or `key` itself when there is none.
const char16_t* wtr(const char16_t* key);
std::u16string tr_wstring(const std::u16string& key);

// The translated `format` filled in by vsnprintf; the empty text when formatting fails.
// Translations keep the English format's conversions in order and kind.
[[gnu::format(printf, 1, 2)]] std::string tr_format(const char* format, ...);

// 0 one, 1 few, 2 many, 3 other: the plural category of `count` in the language of `code`.
int plural_category(const std::string& code, std::int32_t count);
// The singular when count is 1 (in English) or the plural, translated by the active
// language's rule, with its first "%d" replaced by the count.
std::string tr_count(const char* singular, const char* plural, std::int32_t count);
// As tr_count, then the arguments (the English plural's conversions, count included) are
// formatted into the chosen text. A translation may drop the count or another argument; the
// remaining arguments still land in the right conversions. Width and precision always come
// from the English plural.
[[gnu::format(printf, 2, 4)]] std::string tr_plural_format(const char* singular, const char* plural,
                                                           std::int32_t count, ...);
// The chosen and translated text (an interned copy, or one of the arguments).
const char16_t* wtr_plural(const char16_t* singular, const char16_t* plural, std::int32_t count);
// wtr_plural with its first "%d" replaced by the count.
std::u16string wtr_count(const char16_t* singular, const char16_t* plural, std::int32_t count);

// ---- Internals the table test shares ----------------------------------------------------

namespace l10n {

// Index of `key` in strings::keys, or -1.
int find_string_key(const char* key);

// One printf conversion of a format text, as the plural formatter understands them.
// Integers are 64-bit with "l" (long is 64-bit here), "ll" or "z" (size_t), else 32-bit.
enum class ArgKind { floating, int32, int64, character, string };
struct FormatSpec {
  std::size_t begin = 0;  // offset of the "%"
  std::size_t end = 0;    // one past the conversion letter
  ArgKind kind = ArgKind::int32;
  int longs = 0;      // number of "l"
  bool size = false;  // "z": the argument is a size_t
};
// The conversions of `format` in order: "%", any of "-+ #0123456789.", then one "h" or one
// "z" or any number of "l", then one of eEfFgG diuxX c s. "%%" and any other letter are no
// conversion.
std::vector<FormatSpec> parse_format_specs(const char* format);

}  // namespace l10n

}  // namespace wren
