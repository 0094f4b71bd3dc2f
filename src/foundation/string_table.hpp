// The compiled-in table of user-interface texts. The English text is the key; each of the
// eleven other languages owns one column of translations, entry i translating key i.
//
// The keys and the columns are generated at build time from the data files in
// foundation/strings/ (one file per language) by tools/gen_string_table.py.
//
// - Keys are unique and in ascending strcmp order, so a binary search finds them.
// - A plural family is a plain key (an English text with a count) followed in the table by
//   the same key with "#few", "#many", "#one" and "#other" appended. The suffixed keys are
//   never shown in English.
// - An entry is a UTF-8 text or null (no translation: the English key is shown). It keeps its
//   key's printf conversions in order and kind; a plural form may drop the count.
// - Suffixed entries that the language's plural rule never asks for are null. A column marked
//   complete has no other null.
#pragma once

#include <array>
#include <cstddef>

namespace wren::strings {

inline constexpr std::size_t key_count = 629;
inline constexpr std::size_t column_count = 11;
inline constexpr std::size_t language_count = 12;

extern const char* const keys[key_count];
// Columns in the order of column_codes: de, es, fr, it, ja, ko, nl, pt-BR, ru, zh-Hans, zh-Hant.
extern const char* const columns[column_count][key_count];
extern const char* const column_codes[column_count];
// True for a column whose data file says it is complete.
extern const bool column_complete[column_count];

// The languages in the order the language preference lists them; English has no column.
inline constexpr std::array<const char*, language_count> language_codes = {
    "en", "de", "es", "fr", "it", "nl", "pt-BR", "ru", "ja", "ko", "zh-Hans", "zh-Hant"};
inline constexpr std::array<const char16_t*, language_count> language_names = {
    u"English",
    u"Deutsch",
    u"Español",
    u"Français",
    u"Italiano",
    u"Nederlands",
    u"Português (Brasil)",
    u"Русский",
    u"日本語",
    u"한국어",
    u"简体中文",
    u"繁體中文"};

}  // namespace wren::strings
