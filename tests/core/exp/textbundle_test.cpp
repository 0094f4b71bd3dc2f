#include "core/exp/textbundle.hpp"

#include <gtest/gtest.h>

#include "foundation/text.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;

TEST(SafeFileName, Table) {
  const std::u16string hundred(100, u'x');
  // 79 letters, then a pair whose high half is unit 80.
  const std::u16string split = std::u16string(79, u'y') + u"\U0001F600tail";
  struct Case {
    std::u16string name;
    std::u16string out;
  };
  const Case cases[] = {
      {u"a/b:c?", u"a-b-c-"},
      {u"\"*<>\\|\uFFFC", u"-------"},
      {u"  report.  ", u"report"},
      {u"name\t\u3000", u"name"},
      {u"a\u0001b\u007Fc\nd", u"abcd"},
      {u"CON", u"_CON"},
      {u"CON.txt", u"_CON.txt"},
      {u"lpt1", u"_lpt1"},
      {u"Com9.md", u"_Com9.md"},
      {u"com10", u"com10"},
      {u"com0", u"com0"},
      {u"console", u"console"},
      {u"nul.tar.gz", u"_nul.tar.gz"},
      {u"Aux", u"_Aux"},
      {u"...", u"fallback"},
      {u"\u0001\u0002\u001F", u"fallback"},
      {u"", u"fallback"},
      {u" . . ", u"fallback"},
      {hundred, std::u16string(80, u'x')},
      {split, std::u16string(79, u'y')},
      {std::u16string(78, u'z') + u"\U0001F600", std::u16string(78, u'z') + u"\U0001F600"},
      {std::u16string(79, u'w') + u". more", std::u16string(79, u'w')},
      {u"Caf\u00E9 \u2192 notes", u"Caf\u00E9 \u2192 notes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(safe_file_name(c.name, u"fallback"), c.out) << wren::to_utf8(c.name);
  // The fallback comes back as given.
  EXPECT_EQ(safe_file_name(u"", u"a/b."), u"a/b.");
}

TEST(XmlEscape, Table) {
  struct Case {
    std::u16string text;
    std::string out;
  };
  const Case cases[] = {
      {u"<a & \"b\" 'c'>", "&lt;a &amp; &quot;b&quot; 'c'&gt;"},
      {u"a\rb\fc", "abc"},
      {u"\t\n", "\t\n"},
      {u"\u00E9", "\xC3\xA9"},
      {std::u16string(u"\u0000\u0008\u000B\u001F", 4), ""},
      {u"x\uFFFEy\uFFFFz\uFFFD", "xyz\xEF\xBF\xBD"},
      {u"\U0001D11E", "\xF0\x9D\x84\x9E"},
      // Lone surrogates stay well formed: each becomes U+FFFD.
      {std::u16string(1, u'\xD834') + u"a", "\xEF\xBF\xBD" "a"},
      {u"a" + std::u16string(1, u'\xDD1E'), "a\xEF\xBF\xBD"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escape(c.text), c.out) << wren::to_utf8(c.text);
}

}  // namespace
