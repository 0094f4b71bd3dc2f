#include "core/script/edits.hpp"

#include <gtest/gtest.h>

#include "foundation/text.hpp"

namespace {

using namespace wren::core::script;

TEST(CheckTag, NormalisesOrRefusesQuotingTheArgument) {
  struct Case {
    const char16_t* argument;
    const char16_t* tag;  // empty: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {u"  ##Project-X ", u"project-x", ""},
      {u"a\\b", u"a\\b", ""},
      {u"x#y_z.1", u"x#y_z.1", ""},
      {u"\u00C4pfel", u"\u00C4pfel", ""},  // only A-Z fold
      {u"#", u"", "add_tag: the tag is empty."},
      {u" \u3000## ", u"", "add_tag: the tag is empty."},
      {u"two words", u"",
       "add_tag: \u201Ctwo words\u201D is not one tag (no spaces or punctuation other than - _ . "
       "in a tag)."},
      {u" #a,b", u"",
       "add_tag: \u201C #a,b\u201D is not one tag (no spaces or punctuation other than - _ . in "
       "a tag)."},
      // Symbols are punctuation too.
      {u"a+b", u"",
       "add_tag: \u201Ca+b\u201D is not one tag (no spaces or punctuation other than - _ . in a "
       "tag)."},
      {u"a\u0007b", u"",
       "add_tag: \u201Ca\u0007b\u201D is not one tag (no spaces or punctuation other than - _ . "
       "in a tag)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.argument));
    std::string error;
    EXPECT_EQ(check_tag(c.argument, "add_tag", error), c.tag);
    EXPECT_EQ(error, c.error);
  }
}

TEST(SplitWords, KeepsTagCharactersTogether) {
  using Words = std::vector<std::u16string>;
  EXPECT_EQ(split_words(u"#a-b #c.d\\e, f$g\u00A0h"),
            (Words{u"#a-b", u"#c.d\\e", u"f", u"g", u"h"}));
  EXPECT_EQ(split_words(u" \t"), Words{});
}

}  // namespace
