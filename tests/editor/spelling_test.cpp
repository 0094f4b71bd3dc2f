/*
 * Checks how a dictionary language is chosen, how the locale is read from the environment, and how
 * the spell checker behaves with a real US English dictionary. The environment object points the
 * checker at a temporary folder before the first test runs, and the word list tests read en_US.dic
 * back from there. Ignored and added words act on later calls in the same process, so those tests
 * use invented words that appear in no other test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "editor/speech_spelling.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

// Every test program run finds the US English dictionary through the user's locale, and keeps
// what it learns in a word list of its own.
class SpellingEnvironment : public ::testing::Environment {
 public:
  // The folder comes first because its path goes into the environment. LC_ALL and LC_MESSAGES are
  // passed as null because either would be read before LANG, as the UserLocaleTag cases show.
  void SetUp() override {
    folder_ = std::make_unique<testing::TempFolder>();
    environment_ = std::make_unique<testing::ScopedEnvironment>();
    environment_->set("ENCHANT_CONFIG_DIR", folder_->path().c_str());
    environment_->set("LC_ALL", nullptr);
    environment_->set("LC_MESSAGES", nullptr);
    environment_->set("LANG", "en_US.UTF-8");
  }
  // Releases in the reverse order of SetUp, so the folder outlives the environment object that was
  // given its path.
  void TearDown() override {
    environment_.reset();
    folder_.reset();
  }
  // Usable only between SetUp and TearDown, since folder_ is null outside them.
  static std::filesystem::path folder() { return instance->folder_->path(); }
  static SpellingEnvironment* instance;

 private:
  std::unique_ptr<testing::TempFolder> folder_;
  std::unique_ptr<testing::ScopedEnvironment> environment_;
};
// GoogleTest owns the registered environment and hands back the same pointer, which makes the
// downcast valid. Registration happens during static initialisation, before the tests run.
SpellingEnvironment* SpellingEnvironment::instance = static_cast<SpellingEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new SpellingEnvironment));

TEST(ChooseSpellingLanguage, PrefersTheLocaleThenItsLanguage) {
  struct Case {
    std::u16string locale;
    std::vector<std::u16string> supported;
    // An index into supported. Without an equal tag, the first entry of the same language is
    // taken: "de-AT" against fr-FR, de-DE, de-CH gives 1.
    std::optional<std::size_t> expected;
  } cases[] = {
      {u"en-GB", {u"en-US", u"en-GB"}, 1},
      {u"en-GB", {u"en-US", u"fr-FR"}, 0},
      {u"de-AT", {u"de-DE", u"de-AT", u"de"}, 1},
      {u"de-AT", {u"fr-FR", u"de", u"de-DE", u"de-CH"}, 1},
      {u"de-AT", {u"fr-FR", u"de-DE", u"de-CH"}, 1},
      {u"de-AT", {u"deu", u"fr-FR"}, std::nullopt},  // "de" + "-" is the language's prefix
      {u"EN-us", {u"en-US", u"en-us", u"fr"}, 1},    // the last equal tag wins
      {u"en", {u"fr", u"en-US", u"en-GB"}, 1},
      {u"ja-JP", {u"en-US"}, std::nullopt},
      {u"en-US", {}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_spelling_language(c.locale, c.supported), c.expected)
        << std::string(c.locale.begin(), c.locale.end());
}

TEST(UserLocaleTag, ReadsTheLocaleVariablesInOrder) {
  // The first variable with a non-empty value decides, even when it is "C": LC_ALL "C" gives en-US
  // although LANG names German. The encoding and modifier are cut and the underscore becomes a
  // hyphen, so de_AT.UTF-8@euro reads as de-AT.
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "de_AT.UTF-8@euro", "de-AT"},
      {"", "fr_FR.UTF-8", "de_DE.UTF-8", "fr-FR"},
      {"pt_BR", "fr_FR.UTF-8", "de_DE.UTF-8", "pt-BR"},
      {"C", nullptr, "de_DE.UTF-8", "en-US"},
      {"C.UTF-8", nullptr, nullptr, "en-US"},
      {nullptr, "POSIX", nullptr, "en-US"},
      {nullptr, nullptr, nullptr, "en-US"},
  };
  for (const Case& c : cases) {
    testing::ScopedEnvironment environment;
    environment.set("LC_ALL", c.all);
    environment.set("LC_MESSAGES", c.messages);
    environment.set("LANG", c.lang);
    EXPECT_EQ(user_locale_tag(), c.expected) << (c.lang ? c.lang : "-");
  }
}

TEST(Spelling, UsesTheDictionaryOfTheUsersLanguage) {
  ASSERT_TRUE(spell_checker_available());
  EXPECT_EQ(spelling_language(), u"en-US");
}

TEST(Spelling, ReportsMisspelledWordsAtUtf16Offsets) {
  // The emoji takes two UTF-16 units; numbers, punctuation and CJK spaces are no words.
  const std::u16string text = u"\U0001F600 teh cat, 42 dogs\u3000and teh\U0001F600end";
  // The emoji fills units 0 and 1 and the space unit 2, so the first "teh" is 3 to 6, the end
  // being exclusive. The second one ends where the next emoji starts, without a space between.
  const std::vector<SpellingError> errors = spelling_errors(text);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], (SpellingError{3, 6, false, {}}));
  EXPECT_EQ(text.substr(errors[1].start, errors[1].end - errors[1].start), u"teh");
  EXPECT_TRUE(spelling_errors(u"").empty());
  EXPECT_TRUE(spelling_errors(u"The cat sat on the mat.").empty());
  // A lone surrogate is checked as U+FFFD and moves nothing.
  EXPECT_EQ(spelling_errors(u"\xD800 teh").at(0), (SpellingError{2, 5, false, {}}));
}

TEST(Spelling, SuggestsCorrections) {
  const std::vector<std::u16string> suggestions = spelling_suggestions(u"teh");
  EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), u"the"), suggestions.end());
  EXPECT_TRUE(spelling_suggestions(u"").empty());
}

TEST(Spelling, IgnoredWordsPassUntilExitAndAreNotStored) {
  // The word has to be reported first; otherwise the empty result further down would not show that
  // ignoring it had any effect.
  ASSERT_EQ(spelling_errors(u"a zorblaxian word").size(), 1u);
  spell_ignore_word(u"zorblaxian");
  EXPECT_TRUE(spelling_errors(u"a zorblaxian word").empty());
  EXPECT_EQ(testing::read_bytes(SpellingEnvironment::folder() / "en_US.dic").find("zorblaxian"),
            std::string::npos);
}

TEST(Spelling, AddedWordsGoToTheUsersWordList) {
  ASSERT_EQ(spelling_errors(u"the Wrenfolioish way").size(), 1u);
  // The word counts at once and is already in the file when the next lines read it. An empty word
  // is refused with false.
  EXPECT_TRUE(spell_add_word(u"Wrenfolioish"));
  EXPECT_TRUE(spelling_errors(u"the Wrenfolioish way").empty());
  EXPECT_NE(testing::read_bytes(SpellingEnvironment::folder() / "en_US.dic").find("Wrenfolioish"),
            std::string::npos);
  EXPECT_FALSE(spell_add_word(u""));
}

TEST(Spelling, SwitchesStartOffAndAreIndependent) {
  // These two checks hold only while nothing earlier in the process has turned a switch on.
  EXPECT_FALSE(check_spelling_while_typing());
  EXPECT_FALSE(correct_spelling_automatically());
  set_check_spelling_while_typing(true);
  EXPECT_TRUE(check_spelling_while_typing());
  EXPECT_FALSE(correct_spelling_automatically());
  set_correct_spelling_automatically(true);
  set_check_spelling_while_typing(false);
  EXPECT_FALSE(check_spelling_while_typing());
  EXPECT_TRUE(correct_spelling_automatically());
}

}  // namespace
}  // namespace wren
