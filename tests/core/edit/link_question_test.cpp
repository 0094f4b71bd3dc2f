#include "core/edit/link_question.hpp"

#include <gtest/gtest.h>

#include <random>

#include "foundation/text.hpp"
#include "support/link_cases.hpp"
#include "support/seed.hpp"

namespace wren::core::edit {
namespace {

struct Case {
  LinkText text;
  std::u16string target;
  bool asks;
};

LinkText whole(std::u16string text) { return LinkText::whole(std::move(text)); }

// The piece `piece` of `line` (its first occurrence) is the link.
LinkText piece(std::u16string line, std::u16string_view piece) {
  const std::size_t at = line.find(piece);
  return LinkText{std::move(line), at, at + piece.size()};
}

void expect_answers(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::u16string_view link =
        std::u16string_view(c.text.line).substr(c.text.start, c.text.end - c.text.start);
    EXPECT_EQ(link_question(c.text, c.target).has_value(), c.asks)
        << to_utf8(c.text.line) << " [" << to_utf8(std::u16string(link)) << "] -> " << to_utf8(c.target);
  }
}

TEST(LinkQuestion, AsksForEveryTextThatShowsOneSiteAndOpensAnother) {
  expect_answers({
      // Look-alike targets: no letter is taken for another.
      {whole(u"https://wallet.example"), u"https://wa11et.example/login", true},
      {whole(u"https://modern.example"), u"https://rnodern.example/", true},
      {whole(u"https://ape.example"), u"https://\u0430\u0440\u0435.example/", true},
      {whole(u"https://sea.example"), u"https://\u0455\u0435\u0430.example/", true},
      {whole(u"https://\u0430\u0440\u0435.example"), u"https://ape.example/", true},
      {whole(u"https://\u0455\u0435\u0430.example"), u"https://sea.example/", true},
      // Combining marks hide in the underline.
      {whole(u"https\u0332://bank.example"), u"https://evil.test/login", true},
      {whole(u"b\u0332ank.example"), u"https://evil.test/login", true},
      {whole(u"h\u0323ttps://bank.example"), u"https://evil.test/login", true},
      // An address inside a sentence.
      {whole(u"Sign in at https://bank.example"), u"https://evil.test/login", true},
      {whole(u"https://bank.example (secure)"), u"https://evil.test/login", true},
      {whole(u"https://bank.example\u00A0/login"), u"https://evil.test/login", true},
      {whole(u"\U0001F512 bank.example"), u"https://evil.test/login", true},
      {whole(u"bank.example!"), u"https://evil.test/login", true},
      {whole(u"https//bank.example"), u"https://evil.test/login", true},
      // Split links: the neighbours read with the piece clicked.
      {piece(u"https://bank.example/login", u"/login"), u"https://evil.test/login", true},
      {piece(u"https://bank\u200B.example", u"https://bank"), u"https://evil.test/", true},
      {piece(u"https://bank\u200B.example", u".example"), u"https://evil.test/", true},
      // A mail link writes to the address its text shows, or asks.
      {whole(u"ceo@bank.example"), u"mailto:thief@evil.test", true},
  });
}

TEST(LinkQuestion, HonestLinksOpenUnasked) {
  expect_answers({
      {whole(u"https://bank.example/login"), u"https://bank.example/login", false},
      {whole(u"bank.example"), u"https://bank.example/login", false},
      {whole(u"See bank.example for the rates."), u"https://bank.example/rates", false},
      {whole(u"my notes"), u"https://evil.test/", false},
      {whole(u"the bank"), u"javascript:alert(1)", false},
      {whole(u""), u"https://evil.test/", false},
      {piece(u"https://bank.example/login", u"https://bank.example"), u"https://bank.example/", false},
      {piece(u"Read bank.example/rates today", u"rates"), u"https://bank.example/rates", false},
      {piece(u"bank.example [here]", u"here"), u"https://evil.test/", false},
      {whole(u"ceo@bank.example"), u"mailto:ceo@bank.example", false},
      {whole(u"Write to CEO@Bank.Example."), u"mailto:ceo@bank.example?subject=Hi", false},
      {whole(u"https://b\u00FCcher.example"), u"https://xn--bcher-kva.example/", false},
      {whole(u"\u0430\u0440\u0435.example"), u"https://\u0410\u0420\u0415.example/", false},
  });
}

// Every case the earlier rounds of attacks tried still holds; look-alikes are no longer folded
// together, so a text and a target in different letters ask whichever way round.
TEST(LinkQuestion, AsksWhenTheTextShowsAnotherSiteHoweverItIsWritten) {
  const std::u16string long_text = u"https://bank.example/" + std::u16string(4980, u'a');
  expect_answers({
      {whole(u"https://bank.example.com/login"), u"https://evil.example.net/steal", true},
      {whole(u"www.bank.example.com"), u"https://evil.example.net", true},
      {whole(u"HTTP://Bank.Example.com"), u"https://bank.example.com.@evil.example.net/", true},
      {whole(u"https://bank.example.com"), u"mailto:a@bank.example.com", true},
      // Invisible, format and bidirectional characters hide nothing.
      {whole(u"\u200Bhttps://bank.example"), u"https://evil.test/login", true},
      {whole(u"\uFEFFhttps://bank.example"), u"https://evil.test/login", true},
      {whole(u"\u2060https://bank.example"), u"https://evil.test/login", true},
      {whole(u"\u2066https://bank.example\u2069"), u"https://evil.test/login", true},
      {whole(u"\u202Dhttps://bank.example"), u"https://evil.test/login", true},
      {whole(u"\u2067https://bank.example"), u"https://evil.test/login", true},
      {whole(u"\u04BBttps://bank.example"), u"https://evil.test/login", true},
      {whole(u"https://bank\u200B.example"), u"https://evil.test/login", true},
      {whole(u"\u00ADhttps://ba\u200Cn\u180Ek\u200D.example\uFE0F\U000E0041"), u"https://evil.test/", true},
      {whole(u"\u061C\u202Ahttps://bank.example\u202C\U000E0001"), u"https://evil.test/", true},
      {whole(u"\u00A0https://bank.example"), u"https://evil.test/", true},
      // Full-width, superscript and other compatibility letters read as the plain ones.
      {whole(u"\uFF48\uFF54\uFF54\uFF50\uFF53://bank.example"), u"https://evil.test/", true},
      {whole(u"\uFF42\uFF41\uFF4E\uFF4B\uFF0E\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45"), u"https://evil.test/", true},
      {whole(u"\u1D34\u1D40\u1D40\u1D3E\u02E2://bank.example"), u"https://evil.test/", true},
      {whole(u"bank\u2024example"), u"https://evil.test/", true},
      // A login part that reads as a host is a host the reader sees.
      {whole(u"https://bank.example@evil.test/"), u"https://evil.test/", true},
      {whole(u"https://bank.example:pin@evil.test/"), u"https://evil.test/", true},
      {whole(u"https://bank.example%2f@evil.test/"), u"https://evil.test/", true},
      {whole(u"https://bank.example"), u"https://bank.example%2f@evil.test/", true},
      {whole(u"https://bank.example"), u"https://bank.example:pw@evil.test/", true},
      // Slashes as a browser takes them, and an address in brackets.
      {whole(u"https:\\\\bank.example"), u"https://evil.test/", true},
      {whole(u"https:/\\bank.example"), u"https://evil.test/", true},
      {whole(u"https:/bank.example"), u"https://evil.test/", true},
      {whole(u"https:bank.example"), u"https://evil.test/", true},
      {whole(u"//bank.example"), u"https://evil.test/", true},
      {whole(u"<https://bank.example>"), u"https://evil.test/", true},
      {whole(u"(bank.example)"), u"https://evil.test/", true},
      {whole(u"Bank.Example/login"), u"https://evil.test/login", true},
      {whole(long_text), u"https://evil.test/", true},
      {whole(u"x" + long_text), u"https://evil.test/", true},
      // Said secure, going plain.
      {whole(u"https://bank.example"), u"http://bank.example", true},
      {whole(u"HTTPS://bank.example/pay"), u"http://bank.example/pay", true},
      {whole(u"https://example.com:1/x"), u"http://www.example.com", true},
      // A look-alike, however either side is written, is another site.
      {whole(u"https://bank.example"), u"https://b\u0430nk.example", true},
      {whole(u"https://bank.example"), u"https://xn--bnk-6cd.example/", true},
      {whole(u"b\u0430nk.example"), u"https://bank.example", true},
      {whole(u"https://bucher.example"), u"https://b\u00FCcher.example", true},
      {whole(u"https://bank.example"), u"https://%65vil.test/", true},
      {whole(u"http://0x7f.1/"), u"http://10.0.0.1/", true},
      // "Exactly" is exactly: another name under the same site is another host.
      {whole(u"www.example.com"), u"https://example.com/", true},
      {whole(u"192.168.0.1"), u"https://evil.example.net", true},
      // A link to no host asks whenever its text names one.
      {whole(u"https://bank.example"), u"javascript:alert(1)", true},
      {whole(u"bank.example"), u"data:text/html,<b>bank</b>", true},
      // The same site, however written.
      {whole(u"https://bank.example.com/login"), u"https://BANK.example.com./other?x", false},
      {whole(u" example.com "), u"https://user:pw@example.com:8443/a", false},
      {whole(u"http://bank.example"), u"https://bank.example", false},
      {whole(u"https://b\u200Bank.example"), u"https://bank.example/", false},
      {whole(u"bank.example"), u"http://bank.example", false},
      {whole(u"https://\uFF42\uFF41\uFF4E\uFF4B.example"), u"https://bank.example/", false},
      {whole(u"https://bank\u3002example."), u"https://Bank.Example/", false},
      {whole(u"https://user@bank.example"), u"https://bank.example/", false},
      {whole(u"<https://bank.example>"), u"https://bank.example/", false},
      {whole(u"https://bank.example"), u"https:/\\bank.example/", false},
      {whole(u"https://bank.example"), u"https://%62ank.example/", false},
      {whole(u"http://127.0.0.1/"), u"http://0x7f.1/", false},
      {whole(u"http://127.0.0.1/"), u"http://2130706433/", false},
      // Text that is no address promises nothing.
      {whole(u"my bank"), u"https://evil.example.net", false},
      {whole(u"e.g."), u"https://evil.example.net", false},
      {whole(u"version 1.2"), u"https://evil.example.net", false},
      {whole(u"our site"), u"https://evil.example.net", false},
  });
}

TEST(LinkQuestion, NamesEveryShownAddressWithItsHostInAsciiBesideHowItLooks) {
  const auto question = link_question(whole(u"Sign in at https://ape.example or \u0455\u0435\u0430.example"),
                                      u"https://\u0430\u0440\u0435.example/login");
  ASSERT_TRUE(question);
  EXPECT_EQ(question->shown, (std::vector<std::u16string>{
                                 u"https://ape.example", u"xn--80aj9g.example (\u0455\u0435\u0430.example)"}));
  EXPECT_EQ(link_as_shown(u"https://\u0430\u0440\u0435.example/login"),
            u"\u2066xn--80ak6a.example (\u0430\u0440\u0435.example)\u2069\n"
            u"\u2066https://xn--80ak6a.example/login\u2069");
  const auto mail = link_question(whole(u"ceo@bank.example"), u"mailto:thief@\u0430\u0440\u0435.example");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->shown, std::vector<std::u16string>{u"ceo@bank.example"});
  EXPECT_EQ(link_as_shown(u"mailto:thief@\u0430\u0440\u0435.example"),
            u"\u2066thief@xn--80ak6a.example (\u0430\u0440\u0435.example)\u2069\n"
            u"\u2066mailto:thief@\u0430\u0440\u0435.example\u2069");
}

TEST(LinkQuestion, ShowsTheWholeHostFirstAndCutsOnlyThePath) {
  const std::u16string long_link = u"https://example.com/" + std::u16string(230, u'w');
  const std::u16string cut_in_pair = std::u16string(199, u'a') + u"\U0001F600" + u"b";
  const std::u16string padded_host = u"bank.example" + std::u16string(300, u'-') + u".evil.test";
  const std::u16string login = std::u16string(300, u'a');
  const auto shown = [](std::u16string_view host, std::u16string_view address) {
    return u"\u2066" + std::u16string(host) + u"\u2069\n\u2066" + std::u16string(address) + u"\u2069";
  };
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"https://example.com", shown(u"example.com", u"https://example.com")},
      {u"https://User@EXAMPLE.com:8443/a?b#c",
       shown(u"example.com", u"https://User@example.com:8443/a?b#c")},
      // An override that would show "madeup:x" as a web address is written out.
      {u"madeup:x\u202Emoc.elpmaxe//:sptth", u"\u2066madeup:x<U+202E>moc.elpmaxe//:sptth\u2069"},
      {u"a\u061Cb\u200Ec\u200Fd\u202Ae\u202Bf\u202Cg\u202Dh\u2066i\u2067j\u2068k\u2069",
       u"\u2066a<U+061C>b<U+200E>c<U+200F>d<U+202A>e<U+202B>f<U+202C>g<U+202D>h<U+2066>i<U+2067>j"
       u"<U+2068>k<U+2069>\u2069"},
      {u"mailto:\u05D0@b.example", shown(u"\u05D0@b.example", u"mailto:\u05D0@b.example")},
      {long_link, shown(u"example.com", long_link.substr(0, 200) + u"…")},
      {cut_in_pair, u"\u2066" + std::u16string(199, u'a') + u"…\u2069"},
      // The host is never cut, however long; a long login part gives way to it.
      {u"https://" + padded_host + u"/login", shown(padded_host, u"https://" + padded_host + u"…")},
      {u"https://" + login + u"@evil.test/x",
       shown(u"evil.test", u"https://" + login.substr(0, 40) + u"…@evil.test/x")},
      // Every name shows as the browser goes to it, the letters it looks like beside it.
      {u"https://b\u0430nk.example/login",
       shown(u"xn--bnk-6cd.example (b\u0430nk.example)", u"https://xn--bnk-6cd.example/login")},
      {u"https://xn--bnk-6cd.example/", shown(u"xn--bnk-6cd.example (b\u0430nk.example)",
                                             u"https://xn--bnk-6cd.example/")},
      {u"https://B\u00FCcher.example/",
       shown(u"xn--bcher-kva.example (b\u00FCcher.example)", u"https://xn--bcher-kva.example/")},
      // A host in escapes or a number's other forms shows as the browser reads it.
      {u"https://%65vil.test/x", shown(u"evil.test", u"https://evil.test/x")},
      {u"http://0x7f.1:8080/", shown(u"127.0.0.1", u"http://127.0.0.1:8080/")},
  };
  for (const auto& [link, expected] : cases) EXPECT_EQ(link_as_shown(link), expected) << to_utf8(link);
}

TEST(LinkQuestion, OnlyWebMailAndNoteLinksOpenWithoutAskingForAnotherApplication) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"http://example.com", true},
      {u"HTTPS://example.com/a?attach=x", true},
      {u"wrenfolio://note?id=1", true},
      {u"mailto:a@b.example?subject=hi&body=attachment%20below", true},
      {u"MailTo:a@b.example?attach=/home/u/.ssh/id_rsa", false},
      {u"mailto:a@b.example?subject=x&Attachment=%2Fetc%2Fshadow", false},
      // Keys are judged decoded, and only those of a message open unasked.
      {u"mailto:a@b.example?%61ttach=/etc/passwd", false},
      {u"mailto:a@b.example?subject=x&%41TTACH%4dENT=/etc/passwd", false},
      {u"mailto:a@b.example?%2561ttach=/etc/passwd", false},
      {u"mailto:a@b.example?attach%=x", false},
      {u"mailto:a@b.example?X-Mailer=1", false},
      {u"mailto:a@b.example?in-reply-to=%3Cid%3E", false},
      {u"mailto:a@b.example?=x", false},
      {u"mailto:?To=a@b.example&CC=c@d.example&bcc=e@f.example&%73ubject=hi&Body=x&&", true},
      {u"mailto:a@b.example?", true},
      {u"mailto:a@b.example", true},
      {u"ms-word:ofe|u|https://example.com/d.docx", false},
      {u"vnd.libreoffice.command:.uno:Open", false},
      {u"smb://host/share", false},
      {u"apt:sl", false},
      {u"data:text/html,<script>x</script>", false},
      {u"javascript:alert(1)", false},
      {u"httpx://example.com", false},
  };
  for (const auto& [link, direct] : cases) EXPECT_EQ(opens_without_asking(link), direct) << to_utf8(link);
}

struct SeededDraw {
  std::mt19937 random;
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }
};

// Texts and targets drawn from the confusables table, combining marks, invisible characters,
// sentences and splits: whatever is drawn, the rule answers as the drawing requires.
TEST(LinkQuestion, DrawnLinksAskExactlyWhenTheirTextNamesAnotherAddress) {
  SeededDraw draw{std::mt19937(wren::testing::test_seed(122))};
  int asked = 0, opened = 0;
  for (int i = 0; i < 4000; ++i) {
    const wren::testing::LinkCase c = wren::testing::draw_link_case(draw);
    const std::string failure = wren::testing::link_case_failure(c);
    ASSERT_EQ(failure, "") << "case " << i;
    (c.answer == wren::testing::Answer::ask ? asked : opened) += 1;
  }
  // Both answers were drawn often: the test tried the rule both ways.
  EXPECT_GT(asked, 1000);
  EXPECT_GT(opened, 500);
}

}  // namespace
}  // namespace wren::core::edit
