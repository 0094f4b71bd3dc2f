/*
 * Checks how a language is chosen, how counts pick a plural form, and how the translation
 * functions look up and format texts. set_ui_language stores one language for the whole process
 * and the tr and wtr functions read it, so tests that change it use the fixture that resets it;
 * the others pass a language code or set environment variables. The expected texts are entries of
 * the translation table and have to change along with it.
 */
#include "foundation/localisation.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>

#include "foundation/text.hpp"

namespace wren {
namespace {


// Every test starts and ends in English so the process-wide language never leaks.
class Localisation : public ::testing::Test {
 protected:
  void SetUp() override { set_ui_language("en"); }
  void TearDown() override { set_ui_language("en"); }
};

// Case is ignored, and a region is dropped when the language has one entry, so "de-AT" gives 1.
// Chinese has two entries and needs a script or a region to choose: "zh-SG" gives 10, "ZH-tw"
// gives 11 and "zh" alone gives -1. The language part must match as a whole, so "deu" is not "de".
TEST(LanguageIndex, MatchesCodesRegionsAndScripts) {
  struct Case {
    const char* code;
    int index;
  };
  const Case cases[] = {
      {"ZH-tw", 11},   {"zh-SG", 10}, {"zh", -1},   {"zh-Hans-CN", 10}, {"zh-hant", 11},
      {"zh-Latn", -1}, {"pt-PT", 6},  {"pt", 6},    {"PT-br", 6},       {"de-AT", 1},
      {"EN", 0},       {"en-GB", 0},  {"fr-CA", 3}, {"sr-Latn", -1},    {"", -1},
      {"de", 1},       {"deu", -1},   {"ja-JP", 8}, {"ko", 9},          {"-de", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(language_index(c.code), c.index) << c.code;
}

TEST_F(Localisation, UnknownCodeActivatesEnglish) {
  set_ui_language("de-CH");
  EXPECT_EQ(active_language(), "de");
  EXPECT_STREQ(tr("%d notes"), "%d Notizen");
  // German is active at this point, so this shows that an unknown code switches to English and
  // does not keep the previous language.
  set_ui_language("sr-Latn");
  EXPECT_EQ(active_language(), "en");
  EXPECT_STREQ(tr("%d notes"), "%d notes");
}

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // The optional tells an unset variable from an empty one, so the destructor can remove the
      // first and restore the second. The value is copied because later setenv calls may change
      // what getenv returned.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~LocaleEnvironment() {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
  }
  // All four variables are cleared first, so the settings of the machine running the test cannot
  // decide the result. An empty argument leaves its variable unset.
  void set(const char* language, const char* lc_all) {
    for (const char* name : kNames) unsetenv(name);
    if (*language) setenv("LANGUAGE", language, 1);
    if (*lc_all) setenv("LC_ALL", lc_all, 1);
  }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(SystemLanguage, FollowsTheLocaleVariables) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* expected;
  };
  // The encoding and the modifier after @ are ignored. LANGUAGE is a list that goes before LC_ALL:
  // Serbian has no entry, so Japanese is taken although LC_ALL names English. The C and POSIX
  // locales name no language and give an empty string.
  const Case cases[] = {
      {"", "de_AT.UTF-8@euro", "de"},
      {"", "pt_PT.UTF-8", "pt-BR"},
      {"", "zh_TW.UTF-8", "zh-Hant"},
      {"", "C", ""},
      {"", "POSIX", ""},
      {"sr_RS@latin:ja_JP", "en_US.UTF-8", "ja"},  // the first usable one wins
      {"", "sr_RS.UTF-8", ""},
  };
  LocaleEnvironment env;
  for (const Case& c : cases) {
    env.set(c.language, c.lc_all);
    EXPECT_EQ(system_ui_language(), c.expected) << c.language << " / " << c.lc_all;
  }
}

TEST(PluralCategory, FollowsEachLanguagesRule) {
  enum { one = 0, few = 1, many = 2, other = 3 };
  // Russian looks at the last two digits, without the sign: 21 ends in 1 and is "one", but 11 and
  // 111 end in 11 and are "many"; 104 ends in 4 and is "few", but 14 is "many".
  const std::int32_t ru_counts[] = {1, 2, 5, 11, 12, 21, 22, 25, 111, 0, 14, 104, -1, -3};
  const int ru_expected[] = {one,  few,  many, many, many, one, few,
                             many, many, many, many, few,  one, few};
  for (std::size_t i = 0; i < std::size(ru_counts); ++i)
    EXPECT_EQ(plural_category("ru", ru_counts[i]), ru_expected[i]) << ru_counts[i];
  EXPECT_EQ(plural_category("fr", 0), one);
  EXPECT_EQ(plural_category("fr", 1), one);
  EXPECT_EQ(plural_category("pt-BR", 2), other);
  EXPECT_EQ(plural_category("de", 0), other);
  EXPECT_EQ(plural_category("de", 1), one);
  EXPECT_EQ(plural_category("en", -1), one);
  // These languages have no separate singular, so even 1 gives "other"; an empty code is treated
  // the same way.
  for (const char* code : {"ja", "ko", "zh-Hans", "zh-Hant", ""})
    EXPECT_EQ(plural_category(code, 1), other) << code;
  // The absolute value is 2147483648, one more than an int can hold. It ends in 8, hence "many".
  EXPECT_EQ(plural_category("ru", INT_MIN), many);  // |INT_MIN| does not overflow
}

TEST_F(Localisation, TrCountPicksTheFormByTheActiveLanguage) {
  struct Case {
    const char* language;
    std::int32_t count;
    const char* expected;
  };
  const Case cases[] = {
      {"en", 1, "1 note"},      {"en", 0, "0 notes"},   {"en", -1, "-1 notes"},
      {"de", 1, "1 Notiz"},     {"de", 0, "0 Notizen"}, {"fr", 0, "0 note"},
      {"ru", 21, "21 заметка"}, {"ru", 3, "3 заметки"}, {"ru", 11, "11 заметок"},
      {"ja", 1, "1 件のメモ"},  {"pt-BR", 1, "1 nota"}, {"ko", 7, "메모 7개"},
  };
  for (const Case& c : cases) {
    set_ui_language(c.language);
    EXPECT_EQ(tr_count("%d note", "%d notes", c.count), c.expected) << c.language << c.count;
  }
  // A plural text the table does not know falls back to the English choice.
  set_ui_language("ko");
  // Korean would take the "other" form for 1, but with no translation the text is English and so
  // is the rule.
  EXPECT_EQ(tr_count("%d widget", "%d widgets", 1), "1 widget");
  EXPECT_EQ(tr_count(nullptr, nullptr, 1), "");
}

// The first number picks the form; the arguments after it fill the English plural, so the count is
// passed twice.
TEST_F(Localisation, TrPluralFormatDropsTheArgumentsATranslationLeavesOut) {
  set_ui_language("de");
  EXPECT_EQ(tr_plural_format("%d file in %s", "%d files in %s", 1, 1, "Docs"), "1 Datei in Docs");
  EXPECT_EQ(tr_plural_format("%d file in %s", "%d files in %s", 3, 3, "Docs"), "3 Dateien in Docs");
  set_ui_language("ru");
  EXPECT_EQ(tr_plural_format("%d file in %s", "%d files in %s", 2, 2, "Docs"), "2 файла в Docs");
  set_ui_language("en");
  // An English singular may drop conversions too: the count, then an argument of another kind.
  EXPECT_EQ(tr_plural_format("One file in %s", "%d files in %s", 1, 1, "Docs"), "One file in Docs");
  // The arguments are an int, a string and a double, but the singular wants the double alone.
  // Handing them straight to printf would make it read the wrong one.
  EXPECT_EQ(tr_plural_format("one file of %.1f MB", "%d files, %s, %.1f MB", 1, 1, "a", 2.5),
            "one file of 2.5 MB");
  // Width and precision come from the English plural; a string is taken whole.
  EXPECT_EQ(tr_plural_format(nullptr, "%05d items, %.2f%%, %.2s", 7, 7, 12.5, "abc"),
            "00007 items, 12.50%, abc");
  // Five billion does not fit in 32 bits, so an argument read with too small a type would give a
  // different number.
  EXPECT_EQ(
      tr_plural_format(nullptr, "%ld of %zu, %lld", 2, 5000000000L, std::size_t{9}, -5000000000LL),
      "5000000000 of 9, -5000000000");
  EXPECT_EQ(tr_plural_format(nullptr, "%d and %c", 2, 2, 'x'), "2 and x");
}

TEST_F(Localisation, TrFormatFormatsTheTranslation) {
  EXPECT_EQ(tr_format("%.1f MB", 1.5), "1.5 MB");
  EXPECT_EQ(tr_format("%s", ""), "");
  // The result is longer than 5000 characters, so a formatter with a small fixed buffer would cut
  // it off.
  std::string long_text(5000, 'x');
  EXPECT_EQ(tr_format("%s and %d", long_text.c_str(), 4), long_text + " and 4");
  set_ui_language("de");
  EXPECT_EQ(tr_format("%d notes", 3), "3 Notizen");
}

TEST_F(Localisation, TrReturnsTheTranslationOrTheKeyItself) {
  const char* key = "%d notes";
  // This compares addresses, not text: an untranslated key comes back as the same pointer.
  // EXPECT_STREQ below compares the characters.
  EXPECT_EQ(tr(key), key);
  EXPECT_EQ(tr(nullptr), nullptr);
  set_ui_language("it");
  EXPECT_STREQ(tr(key), "%d note");
  const char* unknown = "Not a key of the table";
  EXPECT_EQ(tr(unknown), unknown);
  EXPECT_EQ(tr("%d notes#few"), std::string_view("%d notes#few"));  // a null entry
}

TEST_F(Localisation, TrStringHandsOutOneCachedStringPerTranslation) {
  std::string key = "%d notes";
  // Without a translation the result refers to the argument itself, so a temporary string must not
  // be passed if the reference is kept.
  EXPECT_EQ(&tr_string(key), &key);
  set_ui_language("nl");
  const std::string& first = tr_string(key);
  EXPECT_EQ(first, "%d notities");
  set_ui_language("ru");
  EXPECT_EQ(tr_string(key), "%d заметок");
  set_ui_language("nl");
  // The key is a temporary here, yet the address matches the earlier one: the cached string
  // belongs to the translation and survives a change of language.
  EXPECT_EQ(&tr_string(std::string(key)), &first);
  std::string unknown = "Not a key of the table";
  EXPECT_EQ(&tr_string(unknown), &unknown);
}

TEST_F(Localisation, TrWideRestoresTheEllipsisOfAKeyThatOnlyExistsWithoutIt) {
  EXPECT_EQ(tr_wide("%d notes…"), u"%d notes…");
  set_ui_language("de");
  EXPECT_EQ(tr_wide("%d notes"), u"%d Notizen");
  EXPECT_EQ(tr_wide("%d notes…"), u"%d Notizen…");
  EXPECT_EQ(tr_wide("…"), u"…");
  EXPECT_EQ(tr_wide("Unknown…"), u"Unknown…");
  EXPECT_EQ(tr_wide(nullptr), u"");
}

TEST_F(Localisation, WtrPointersStayTheSameAcrossLanguageChanges) {
  const char16_t* key = u"%d notes";
  EXPECT_EQ(wtr(key), key);
  set_ui_language("de");
  const char16_t* first = wtr(key);
  EXPECT_EQ(std::u16string(first), u"%d Notizen");
  // The key is a fresh copy at another address, so the lookup goes by its characters. Callers can
  // therefore hold on to a translated pointer.
  EXPECT_EQ(wtr(std::u16string(key).c_str()), first);
  set_ui_language("fr");
  EXPECT_EQ(std::u16string(wtr(key)), u"%d notes");
  set_ui_language("de");
  EXPECT_EQ(wtr(key), first);
  EXPECT_EQ(tr_wstring(key), u"%d Notizen");
  const char16_t* unknown = u"Not a key of the table";
  EXPECT_EQ(wtr(unknown), unknown);
  EXPECT_EQ(wtr(nullptr), nullptr);
}

TEST_F(Localisation, WtrPluralInternsTheChosenTranslation) {
  const char16_t* singular = u"%d note";
  const char16_t* plural = u"%d notes";
  EXPECT_EQ(wtr_plural(singular, plural, 1), singular);
  EXPECT_EQ(wtr_plural(singular, plural, 2), plural);
  set_ui_language("ru");
  // 22 and 3 both take the Russian "few" form, so the two calls must return the same pointer.
  const char16_t* few = wtr_plural(singular, plural, 22);
  EXPECT_EQ(std::u16string(few), u"%d заметки");
  EXPECT_EQ(wtr_plural(singular, plural, 3), few);
  EXPECT_EQ(wtr_count(singular, plural, 22), u"22 заметки");
  set_ui_language("es");
  EXPECT_EQ(wtr_count(singular, plural, 1), u"1 nota");
  // The singular has a Spanish translation, but the pair is unknown because of its plural, so the
  // English singular is used and not "nota".
  EXPECT_EQ(wtr_count(singular, u"%d widgets", 1), u"1 note");  // not in the table: English
}

TEST_F(Localisation, ServesThePortableLayerThroughItsHooks) {
  core::set_ui_hooks(&tr_wstring, &wtr_count);
  set_ui_language("de");
  EXPECT_EQ(core::ui_text(u"%d notes"), u"%d Notizen");
  EXPECT_EQ(core::ui_plural(u"%d note", u"%d notes", 1), u"1 Notiz");
  // The hooks are global as well and the fixture does not reset them, so they are cleared by hand
  // for the tests that follow.
  core::set_ui_hooks(nullptr, nullptr);
}

}  // namespace
}  // namespace wren
