// The rules every entry of the user-interface string table follows. The checks are written
// as functions over one column so that a small hand-made column can show that each of them
// catches its fault; the real table must give no complaint at all.
#include "foundation/string_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/localisation.hpp"

namespace wren {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::array<const char*, 4> kSuffixes = {"#few", "#many", "#one", "#other"};
enum { kOne = 0, kFew = 1, kMany = 2, kOther = 3 };

// The plural category a suffix names, or -1 for a key without one.
int suffix_category(std::string_view key) {
  if (key.ends_with("#one")) return kOne;
  if (key.ends_with("#few")) return kFew;
  if (key.ends_with("#many")) return kMany;
  if (key.ends_with("#other")) return kOther;
  return -1;
}

std::string_view family_of(std::string_view key) { return key.substr(0, key.rfind('#')); }

std::vector<l10n::ArgKind> kinds(const char* text) {
  std::vector<l10n::ArgKind> out;
  for (const auto& spec : l10n::parse_format_specs(text)) out.push_back(spec.kind);
  return out;
}

// The categories the language's rule gives for any count.
std::set<int> asked_categories(const std::string& code) {
  std::set<int> asked;
  for (std::int32_t n = -1000; n <= 1000; ++n) asked.insert(plural_category(code, n));
  return asked;
}

// One complaint per entry that breaks a rule: conversions differ from its key's (in order and
// kind; a plural form may drop the count, the first integer conversion); an entry that the
// language's rule never asks for is not null; a complete column has a null anywhere else.
std::vector<std::string> column_problems(std::span<const char* const> keys,
                                         std::span<const char* const> column,
                                         const std::string& code, bool complete) {
  std::vector<std::string> problems;
  std::set<std::string_view> families;
  for (const char* key : keys)
    if (suffix_category(key) >= 0) families.insert(family_of(key));
  std::set<int> asked = asked_categories(code);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string_view key = keys[i];
    int category = suffix_category(key);
    bool plural_form = category >= 0 || families.count(key) > 0;
    const char* entry = column[i];
    std::string where = code + " \"" + std::string(key) + "\": ";
    if (category >= 0 && !asked.count(category)) {
      if (entry) problems.push_back(where + "the plural rule never asks for it; must be null");
      continue;
    }
    if (!entry) {
      if (complete) problems.push_back(where + "missing in a complete column");
      continue;
    }
    std::string english(category >= 0 ? family_of(key) : key);
    std::vector<l10n::ArgKind> want = kinds(english.c_str());
    std::vector<l10n::ArgKind> got = kinds(entry);
    if (got == want) continue;
    if (plural_form) {
      auto count = std::find(want.begin(), want.end(), l10n::ArgKind::int32);
      if (count != want.end()) want.erase(count);
      if (got == want) continue;
    }
    problems.push_back(where + "conversions differ from the key's: \"" + entry + "\"");
  }
  return problems;
}

std::span<const char* const> table_keys() { return {strings::keys, strings::key_count}; }

TEST(StringTable, KeysAreStrictlyAscendingAndEachIsFoundByTheLookup) {
  ASSERT_EQ(strings::key_count, 629u);
  for (std::size_t i = 0; i + 1 < strings::key_count; ++i)
    EXPECT_LT(std::strcmp(strings::keys[i], strings::keys[i + 1]), 0)
        << '"' << strings::keys[i] << "\" / \"" << strings::keys[i + 1] << '"';
  for (std::size_t i = 0; i < strings::key_count; ++i)
    EXPECT_EQ(l10n::find_string_key(strings::keys[i]), static_cast<int>(i)) << strings::keys[i];
  EXPECT_EQ(l10n::find_string_key("%d notes#"), -1);
  EXPECT_EQ(l10n::find_string_key(""), -1);
  EXPECT_EQ(l10n::find_string_key(nullptr), -1);
  EXPECT_THAT((std::vector<std::string>(strings::keys + strings::key_count - 4, strings::keys + strings::key_count)),
              ElementsAre("…", "⏳ queued", "✓ sent", "✗ failed"));
}

TEST(StringTable, PluralFamiliesAreTheNineCompleteOnes) {
  std::vector<std::string> families;
  for (std::size_t i = 0; i < strings::key_count; ++i) {
    std::string_view key = strings::keys[i];
    if (suffix_category(key) < 0) {
      EXPECT_EQ(key.find('#'), std::string_view::npos) << key;
      continue;
    }
    std::string_view family = family_of(key);
    if (key.ends_with(kSuffixes[0])) {
      // The plain key, then the four suffixed keys in table order.
      families.emplace_back(family);
      ASSERT_GT(i, 0u);
      EXPECT_EQ(family, strings::keys[i - 1]);
      for (std::size_t s = 0; s < kSuffixes.size(); ++s) {
        ASSERT_LT(i + s, strings::key_count);
        EXPECT_EQ(std::string(strings::keys[i + s]), std::string(family) + kSuffixes[s]);
      }
      i += kSuffixes.size() - 1;
    } else {
      ADD_FAILURE() << "a suffixed key outside a complete family: " << key;
    }
  }
  EXPECT_THAT(families, ElementsAre("%d bytes", "%d files in %s", "%d layers", "%d notes",
                                    "%d reports sending in the background", "%d selected",
                                    "%d tools — zt_commands lists what this build implements.",
                                    "Add Tag to %d Notes",
                                    "Up to %d screenshots per report — nothing was added."));
}

TEST(StringTable, ColumnsAreInTableOrder) {
  std::vector<std::string> codes(strings::column_codes,
                                 strings::column_codes + strings::column_count);
  EXPECT_THAT(codes, ElementsAre("de", "es", "fr", "it", "ja", "ko", "nl", "pt-BR", "ru", "zh-Hans",
                                 "zh-Hant"));
}

TEST(StringTable, EveryColumnFollowsTheRulesOfItsEntries) {
  for (std::size_t c = 0; c < strings::column_count; ++c) {
    std::span<const char* const> column(strings::columns[c], strings::key_count);
    EXPECT_THAT(column_problems(table_keys(), column, strings::column_codes[c],
                                strings::column_complete[c]),
                IsEmpty());
  }
}

// Entries that may read exactly as their English text, with the columns that write them so
// (empty: any column). Any other entry equal to its English text was left untranslated.
const std::map<std::string_view, std::string_view> kSameAsEnglish = {
    // Nothing to translate: conversions, digits, signs and unit symbols.
    {"%.1f MB", ""},
    {"%.2f GB", ""},
    {"%d KB", ""},
    {"…", ""},
    // Names kept as they are.
    {"Markdown", ""},
    {"MathJax", ""},
    {"Open Doc", ""},
    {"Open Docx", ""},
    {"Open Odt", ""},
    {"TeX:", ""},
    {"Text Bundle Html", ""},
    {"Text Bundle Markdown", ""},
    {"URL", ""},
    // Words these languages spell as English does (loanwords and shared words).
    {"%d bytes", "es nl pt-BR"},
    {"%d notes", "fr"},
    {"Client:", "de it nl"},
    {"Code", "de fr nl"},
    {"Cyan", "de fr"},
    {"Editor", "de es it nl pt-BR"},
    {"Feedback", "de it nl"},
    {"File", "it"},
    {"File: %s", "it"},
    {"Formula", "it"},
    {"General", "es"},
    {"Help", "nl"},
    {"Image", "fr"},
    {"Later", "nl"},
    {"Link", "de it pt-BR"},
    {"Links", "de pt-BR"},
    {"Magenta", "de es fr it nl pt-BR"},
    {"Name:", "de"},
    {"Note", "fr"},
    {"Notes", "fr"},
    {"OK", "de fr it ja nl pt-BR"},
    {"Orange", "de fr"},
    {"Password:", "it"},
    {"Radar", "fr it nl pt-BR"},
    {"Software (CPU)", "de es it nl pt-BR"},
    {"Spelling", "nl"},
    {"Styles", "fr"},
    {"Substitutions", "fr"},
    {"Support", "de"},
    {"System", "de"},
    {"Tag", "de fr it nl"},
    {"Tags", "de fr nl"},
    {"Text", "de"},
    {"Transformations", "fr"},
    {"Type", "fr nl"},
    {"Type:", "nl"},
    {"Version %s (%s)", "de fr"},
    {"Zoom", "de es fr it pt-BR"},
};

bool lists_code(std::string_view codes, std::string_view code) {
  while (!codes.empty()) {
    std::size_t end = std::min(codes.find(' '), codes.size());
    if (codes.substr(0, end) == code) return true;
    codes.remove_prefix(std::min(end + 1, codes.size()));
  }
  return false;
}

TEST(StringTable, NoEntryRepeatsItsEnglishTextUnlessAllowed) {
  std::vector<std::string> untranslated;
  std::set<std::pair<std::string_view, std::string_view>> used;
  for (std::size_t c = 0; c < strings::column_count; ++c) {
    std::string_view code = strings::column_codes[c];
    for (std::size_t i = 0; i < strings::key_count; ++i) {
      std::string_view key = strings::keys[i];
      std::string_view english = suffix_category(key) >= 0 ? family_of(key) : key;
      const char* entry = strings::columns[c][i];
      if (!entry || english != entry) continue;
      auto allowed = kSameAsEnglish.find(english);
      if (allowed != kSameAsEnglish.end() &&
          (allowed->second.empty() || lists_code(allowed->second, code))) {
        used.emplace(english, code);
        continue;
      }
      untranslated.push_back(std::string(code) + " \"" + std::string(key) + '"');
    }
  }
  EXPECT_THAT(untranslated, IsEmpty());
  // The list names no column that has since been translated, so it stays exact.
  for (const auto& [english, codes] : kSameAsEnglish) {
    for (std::string_view code : strings::column_codes) {
      if (!codes.empty() && lists_code(codes, code)) {
        EXPECT_TRUE(used.count({english, code})) << code << " \"" << english << "\" is translated";
      }
    }
  }
}

// Whether `text` starts with a capitalised word (an upper-case letter followed by a lower-case
// one, so that an acronym such as SVG does not count), skipping quotation marks, conversions
// and punctuation.
bool starts_capitalised(std::string_view text) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 first = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (!first && c == '%' && i < length) {
      ++i;  // the conversion's letter
      continue;
    }
    if (!u_isalpha(c)) {
      if (first) return false;
      continue;
    }
    if (first) return u_isupper(first) && u_islower(c);
    first = c;
  }
  return false;
}

TEST(StringTable, FragmentsShownAfterANameStartInLowerCase) {
  // The program shows these after “name”: and ends them with a full stop. German is left out:
  // its nouns keep their capital wherever they stand.
  const std::set<std::string_view> lower_case_columns = {"es", "fr", "it", "nl", "pt-BR", "ru"};
  const std::set<std::string_view> extra_fragments = {
      "SVG is %s, over the %s per-file limit",
      "“.%s” could not be converted to MP4",
      "“.%s” is not an image format we can send — attach a PNG, JPEG, SVG or a video such as MP4 "
      "or MOV (or paste a screenshot)"};
  std::vector<std::string> capitalised;
  for (std::size_t c = 0; c < strings::column_count; ++c) {
    if (!lower_case_columns.count(strings::column_codes[c])) continue;
    for (std::size_t i = 0; i < strings::key_count; ++i) {
      std::string_view key = strings::keys[i];
      const bool fragment = (key[0] >= 'a' && key[0] <= 'z') || extra_fragments.count(key);
      const char* entry = strings::columns[c][i];
      if (fragment && entry && starts_capitalised(entry))
        capitalised.push_back(std::string(strings::column_codes[c]) + ": " + entry);
    }
  }
  EXPECT_THAT(capitalised, IsEmpty());
  EXPECT_TRUE(starts_capitalised("«.%s» No se pudo"));
  EXPECT_FALSE(starts_capitalised("SVG ist %s groß"));
}

TEST(StringTable, RuleChecksCatchEachKindOfFault) {
  const char* const keys[] = {"%d files in %s",
                              "%d files in %s#few",
                              "%d files in %s#many",
                              "%d files in %s#one",
                              "%d files in %s#other",
                              "%s of %.1f MB",
                              "Done"};
  struct Case {
    const char* code;
    bool complete;
    std::array<const char*, 7> column;
    std::size_t problems;
  };
  const Case cases[] = {
      // Sound: the singular drops the count and keeps the folder.
      {"de",
       true,
       {"%d Dateien in %s", nullptr, nullptr, "1 Datei in %s", "%d Dateien in %s", "%s von %.1f MB",
        "Fertig"},
       0},
      // The same column missing an entry: only a complete column complains.
      {"de", false, {"%d Dateien in %s", nullptr, nullptr, nullptr, nullptr, nullptr, "Fertig"}, 0},
      {"de",
       true,
       {"%d Dateien in %s", nullptr, nullptr, nullptr, "%d Dateien in %s", "%s von %.1f MB",
        "Fertig"},
       1},
      // A form the rule never asks for, swapped conversions, a lost non-count argument, a
      // reordering through positions, a count dropped outside a plural.
      {"de", false, {nullptr, "%d Dateien", nullptr, nullptr, nullptr, nullptr, nullptr}, 1},
      {"de", false, {"%s: %d Dateien", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, 1},
      {"de", false, {nullptr, nullptr, nullptr, "%d Datei", nullptr, nullptr, nullptr}, 1},
      {"de", false, {nullptr, nullptr, nullptr, nullptr, nullptr, "%2$.1f MB: %1$s", nullptr}, 1},
      {"de", false, {nullptr, nullptr, nullptr, nullptr, nullptr, "%.1f MB", nullptr}, 1},
      {"ru", false, {nullptr, nullptr, nullptr, nullptr, "%d файлов в %s", nullptr, nullptr}, 1},
      {"ja", false, {nullptr, nullptr, nullptr, "%d 個", nullptr, nullptr, nullptr}, 1},
  };
  for (const Case& c : cases) {
    auto problems = column_problems(keys, c.column, c.code, c.complete);
    EXPECT_EQ(problems.size(), c.problems) << ::testing::PrintToString(problems);
  }
}

TEST(StringTable, ExampleRowsAreExactlyAsGiven) {
  // Columns: plain, #few, #many, #one, #other (table order).
  struct Row {
    const char* code;
    const char* family;
    std::array<const char*, 5> texts;
  };
  const Row rows[] = {
      {"de", "%d notes", {"%d Notizen", nullptr, nullptr, "1 Notiz", "%d Notizen"}},
      {"es", "%d notes", {"%d notas", nullptr, nullptr, "1 nota", "%d notas"}},
      {"fr", "%d notes", {"%d notes", nullptr, nullptr, "%d note", "%d notes"}},
      {"it", "%d notes", {"%d note", nullptr, nullptr, "1 nota", "%d note"}},
      {"ja", "%d notes", {"%d 件のメモ", nullptr, nullptr, nullptr, "%d 件のメモ"}},
      {"ko", "%d notes", {"메모 %d개", nullptr, nullptr, nullptr, "메모 %d개"}},
      {"nl", "%d notes", {"%d notities", nullptr, nullptr, "1 notitie", "%d notities"}},
      {"pt-BR", "%d notes", {"%d notas", nullptr, nullptr, "%d nota", "%d notas"}},
      {"ru", "%d notes", {"%d заметок", "%d заметки", "%d заметок", "%d заметка", nullptr}},
      {"zh-Hans", "%d notes", {"%d 条笔记", nullptr, nullptr, nullptr, "%d 条笔记"}},
      {"zh-Hant", "%d notes", {"%d 則筆記", nullptr, nullptr, nullptr, "%d 則筆記"}},
      {"de",
       "%d files in %s",
       {"%d Dateien in %s", nullptr, nullptr, "1 Datei in %s", "%d Dateien in %s"}},
      {"ru",
       "%d files in %s",
       {"%d файлов в %s", "%d файла в %s", "%d файлов в %s", "%d файл в %s", nullptr}},
  };
  for (const Row& row : rows) {
    int column = -1;
    for (std::size_t c = 0; c < strings::column_count; ++c)
      if (std::strcmp(strings::column_codes[c], row.code) == 0) column = static_cast<int>(c);
    ASSERT_GE(column, 0) << row.code;
    int first = l10n::find_string_key(row.family);
    ASSERT_GE(first, 0) << row.family;
    for (std::size_t k = 0; k < row.texts.size(); ++k) {
      const char* got = strings::columns[column][first + k];
      const char* want = row.texts[k];
      std::string where = std::string(row.code) + " " + strings::keys[first + k];
      if (want)
        EXPECT_STREQ(got, want) << where;
      else
        EXPECT_EQ(got, nullptr) << where;
    }
  }
}

}  // namespace
}  // namespace wren
