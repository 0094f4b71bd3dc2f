/*
 * Checks the HTML that goes to and comes from the clipboard. One way, clipboard_set_html puts a
 * CF_HTML header of byte offsets in front of a page and cf_html_fragment finds the copied part
 * again through those offsets. The other way, clipboard_html_from_data accepts CF_HTML, UTF-8 and
 * UTF-16 and gives the copied part as UTF-8, or nothing. Beside it, clipboard_html_origin and
 * html_may_read_local_files work out where the HTML came from and whether its local pictures may
 * be read. The last test covers line ends in plain text.
 */
#include "editor/clipboard_html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wren {
namespace {

using namespace std::string_literals;

// The four offsets of a CF_HTML header.
struct Offsets {
  // All four count bytes from the start of the CF_HTML text, header included; each end is one past
  // the last byte.
  std::size_t start_html, end_html, start_fragment, end_fragment;
};

Offsets header_offsets(const std::string& cf) {
  auto number = [&](const char* key) {
    // Takes the ten characters right after the key, the fixed width in which clipboard_set_html
    // writes its numbers.
    const std::size_t at = cf.find(key) + std::char_traits<char>::length(key);
    return static_cast<std::size_t>(std::stoull(cf.substr(at, 10)));
  };
  return {number("StartHTML:"), number("EndHTML:"), number("StartFragment:"),
          number("EndFragment:")};
}

TEST(ClipboardSetHtml, WrapsHtmlWithoutBodyInAPageOfItsOwn) {
  const std::string bold = "<b>bold</b>";
  const std::string cf = clipboard_set_html(bold);
  const Offsets o = header_offsets(cf);
  // The header is always 105 bytes: 13 for the version line, then 22, 20, 26 and 24 for the four
  // fields with ten digits and a line end each. "<html><body>" adds 12 and the start marker 20,
  // which gives 137 for the fragment.
  EXPECT_EQ(o.start_html, 105u);
  EXPECT_EQ(o.start_fragment, 137u);
  EXPECT_EQ(o.end_fragment, 137u + bold.size());
  // The HTML ends exactly with the string; no terminator is counted.
  EXPECT_EQ(o.end_html, cf.size());
  EXPECT_EQ(cf.substr(105), "<html><body><!--StartFragment-->" + bold +
                                "<!--EndFragment--></body></html>");
  EXPECT_EQ(cf.substr(o.start_fragment, o.end_fragment - o.start_fragment), bold);
  EXPECT_EQ(cf_html_fragment(cf), bold);
}

TEST(ClipboardSetHtml, MarksTheBodyOfAPage) {
  const std::string page =
      "<html><head><title>t</title></head><body class=\"note\"><p>one</p></body></html>";
  const std::string cf = clipboard_set_html(page);
  const Offsets o = header_offsets(cf);
  // A page with a body is not wrapped again: the markers go just inside its body tags, and the
  // head and the body's attributes stay.
  EXPECT_EQ(cf.substr(105), "<html><head><title>t</title></head><body class=\"note\">"
                            "<!--StartFragment--><p>one</p><!--EndFragment--></body></html>");
  EXPECT_EQ(cf.substr(o.start_fragment, o.end_fragment - o.start_fragment), "<p>one</p>");
  EXPECT_EQ(o.end_html, cf.size());
}

TEST(ClipboardSetHtml, MisorderedOrUnclosedBodyIsWrapped) {
  // An end tag before the start tag, a start tag that is never finished and a body that is never
  // closed all count as having no body, so the whole input becomes the fragment.
  for (const std::string& html : {"</body><body>x"s, "<body x"s, "<body>x"s}) {
    const std::string cf = clipboard_set_html(html);
    EXPECT_EQ(cf_html_fragment(cf), html) << html;
  }
}

// CF_HTML text whose header holds the given numbers as they are, each field padded with
// spaces after the number so that the header's length never changes.
std::string cf_html(const std::string& start_html, const std::string& end_html,
                    const std::string& start_fragment, const std::string& end_fragment,
                    const std::string& body) {
  // A value may have at most 40 characters, since the subtraction would wrap below zero for a
  // longer one; the longest used here has 30.
  auto field = [](const std::string& value) { return value + std::string(40 - value.size(), ' '); };
  return "Version:0.9\r\nStartHTML:" + field(start_html) + "\r\nEndHTML:" + field(end_html) +
         "\r\nStartFragment:" + field(start_fragment) + "\r\nEndFragment:" +
         field(end_fragment) + "\r\n" + body;
}

TEST(CfHtmlFragment, ReadsOffsetsFromForeignHeaders) {
  // The letters take bytes 12 to 20 of the body, which is what at(12) and at(20) point to.
  const std::string body = "<html><body>ABCDEFGH</body></html>";
  // The fixed padding lets the header be measured with empty fields: its size is the same once the
  // numbers are in.
  const std::size_t header = cf_html("", "", "", "", "").size();
  auto at = [&](std::size_t offset) { return std::to_string(header + offset); };
  const std::string all = at(body.size());
  // The fragment pair is tried first, then the HTML pair, and with both unusable the result is
  // nothing. The number 18446744073709551617 is 2^64 + 1, which would become 1 if it wrapped.
  struct Case {
    std::string start_html, end_html, start_fragment, end_fragment;
    std::optional<std::string> expected;
  } cases[] = {
      // the fragment pair, with leading zeros or without
      {at(0), all, at(12), at(20), "ABCDEFGH"},
      {at(0), all, "000" + at(12), "0" + at(20), "ABCDEFGH"},
      // EndFragment past the end of the data: the HTML pair
      {at(0), all, at(12), at(body.size() + 1), body},
      // EndFragment before StartFragment: the HTML pair
      {at(0), all, at(20), at(12), body},
      // numbers of 30 digits and past 2^64 fail without wrapping round
      {at(0), all, at(12), std::string(30, '9'), body},
      {at(0), all, "18446744073709551617", at(20), body},
      // no digits right after the key count as missing
      {at(0), all, " " + at(12), at(20), body},
      {at(0), all, "", at(20), body},
      // both pairs bad: nothing, never bytes outside the data
      {at(0), at(body.size() + 1), at(12), "99999", std::nullopt},
      {all, at(0), at(20), at(12), std::nullopt},
      {"", "", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string data =
        cf_html(c.start_html, c.end_html, c.start_fragment, c.end_fragment, body);
    EXPECT_EQ(cf_html_fragment(data), c.expected)
        << c.start_html << " " << c.end_html << " " << c.start_fragment << " " << c.end_fragment;
  }
}

TEST(CfHtmlFragment, StopsAtTheFirstNul) {
  const std::string cf = clipboard_set_html("<i>x</i>");
  // The last 14 bytes are the two closing tags, so the cut falls after the fragment, whose own
  // offsets still fit.
  const std::size_t nul = cf.size() - 10;  // inside the closing tags: EndHTML is now past the end
  std::string data = cf;
  data[nul] = '\0';
  EXPECT_EQ(cf_html_fragment(data), "<i>x</i>");
  // Byte 120 lies between the header's end at 105 and the fragment's start at 137, so both pairs
  // now point past the end.
  data = cf.substr(0, 120) + '\0' + cf.substr(121);  // before EndFragment's place
  EXPECT_EQ(cf_html_fragment(data), std::nullopt);
}

TEST(ClipboardHtmlFromData, ReadsEveryFormOfHtmlOtherProgramsOffer) {
  // The literal is split before the "e" because a hex escape would otherwise take it in as one
  // more digit.
  const std::string html = "<p>Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80</p>";  // "Grüße 😀"
  std::string utf16le = "\xFF\xFE"s, utf16be = "\xFE\xFF"s;
  // Goes through UTF-16 units, so the emoji contributes its two surrogates, each written low byte
  // first and high byte first.
  for (char16_t unit : u"<p>Grüße 😀</p>"s) {
    utf16le += static_cast<char>(unit & 0xFF);
    utf16le += static_cast<char>(unit >> 8);
    utf16be += static_cast<char>(unit >> 8);
    utf16be += static_cast<char>(unit & 0xFF);
  }
  EXPECT_EQ(clipboard_html_from_data(html), html);
  EXPECT_EQ(clipboard_html_from_data(html + '\0' + "rest"), html);
  EXPECT_EQ(clipboard_html_from_data(utf16le), html);
  // The s suffix keeps the zero bytes in the string; a plain literal would end at the first. In
  // UTF-16 the text stops at a whole zero unit.
  EXPECT_EQ(clipboard_html_from_data(utf16le + "\0\0<b>"s), html);
  EXPECT_EQ(clipboard_html_from_data(utf16be), html);
  EXPECT_EQ(clipboard_html_from_data(clipboard_set_html(html)), html);
  EXPECT_EQ(clipboard_html_from_data(""), std::nullopt);
  // A byte order mark with no text after it counts as empty.
  EXPECT_EQ(clipboard_html_from_data("\xFF\xFE"), std::nullopt);
  EXPECT_EQ(clipboard_html_from_data("Version:0.9\r\nno offsets"), std::nullopt);
}

// What was copied, of the HTML other programs offer: an office suite's whole document gives its
// body, a browser's page what stands between its fragment markers; a bare fragment stays whole.
TEST(ClipboardHtmlFromData, TakesTheCopiedPartOfAWholeDocument) {
  // Tag names match in any case, and "<bodytext>" is not a body. An unclosed body runs to the end
  // of the data, unlike in clipboard_set_html, while an unfinished body tag or a start marker
  // without its end leaves the data whole.
  const std::pair<std::string, std::string> cases[] = {
      {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<HTML><HEAD>"
       "<STYLE>p { color: #000000 }</STYLE></HEAD>\n<BODY LANG=\"en-US\" TEXT=\"#000000\">"
       "<table><tr valign=\"top\"><td>a</td></tr></table>\n</BODY>\n</HTML>",
       "<table><tr valign=\"top\"><td>a</td></tr></table>\n"},
      {"<html><body>\n<!--StartFragment--><table><tr><td>a</td></tr></table><!--EndFragment-->\n"
       "</body>\n</html>",
       "<table><tr><td>a</td></tr></table>"},
      {"<meta charset='utf-8'><table><tr><td>a</td></tr></table>",
       "<meta charset='utf-8'><table><tr><td>a</td></tr></table>"},
      {"<html><body/>x", "x"},
      {"<bodytext>x</bodytext>", "<bodytext>x</bodytext>"},
      {"<body>x", "x"},
      {"<body class=a", "<body class=a"},
      {"<!--StartFragment-->x", "<!--StartFragment-->x"},
  };
  for (const auto& [data, fragment] : cases)
    EXPECT_EQ(clipboard_html_from_data(data), fragment) << data;
  // A single space is still content, but an empty body gives nothing.
  EXPECT_EQ(clipboard_html_from_data("<html><body> </body></html>"), " ");
  EXPECT_EQ(clipboard_html_from_data("<html><body></body></html>"), std::nullopt);

  // The body of a page with a <base> still counts as that page's.
  const std::string page =
      "<html><head><base href=\"https://e.example/\"></head><body><img src=\"file:///p.png\">"
      "</body></html>";
  // The origin has to be taken from the whole page: the base stands in the head, which is gone
  // from the fragment. With an empty origin the same fragment would be allowed its local picture.
  const std::string origin = clipboard_html_origin(page, "");
  EXPECT_EQ(origin, "https://e.example/");
  EXPECT_FALSE(html_may_read_local_files(origin, *clipboard_html_from_data(page)));
}

TEST(ClipboardHtmlOrigin, OnlyHtmlFromNoWebPageMayReadLocalPictures) {
  std::string page16;
  // Builds UTF-16 with the low byte first and no byte order mark by putting a zero after each
  // character. Only the first line is the address; the title after it is dropped.
  for (char c : std::string("https://e.example/p\r\nTitle")) page16 += std::string{c, '\0'};
  const std::string cf = "Version:0.9\r\nSourceURL:https://e.example/a\r\nStartHTML:0\r\n<p>x</p>";
  EXPECT_EQ(clipboard_html_origin(cf, ""), "https://e.example/a");
  EXPECT_EQ(clipboard_html_origin("<p>x</p>", page16), "https://e.example/p");
  EXPECT_EQ(clipboard_html_origin("<p>x</p>", "file:///home/u/a.html\n"), "file:///home/u/a.html");
  EXPECT_EQ(clipboard_html_origin("<p>x</p>", ""), "");

  // Local reading needs an origin that is empty or a file on this computer, and a base, if there
  // is one, that does not lead elsewhere. Case and leading spaces do not matter, a relative base
  // keeps the page's origin, and "<basefont" is not taken for a base.
  const struct {
    std::string origin, html;
    bool local;
  } cases[] = {
      {"", "<img src=\"file:///p.png\">", true},
      {"file:///home/u/page.html", "<img src=\"file:///p.png\">", true},
      {" HTTPS://e.example/", "<img src=\"file:///p.png\">", false},
      {"http://e.example/", "", false},
      {"", "<BASE HREF = 'https://e.example/'><img src=\"file:///p.png\">", false},
      {"", "<base href=//e.example/><img>", false},
      {"", "<basefont href=\"https://e.example/\"><base href=\"file:///d/\">", true},
      // A page from elsewhere by any other scheme, or on another computer.
      {"blob:https://e.example/4f1e", "<img src=\"file:///p.png\">", false},
      {"about:srcdoc", "<img src=\"file:///p.png\">", false},
      {"about:blank", "", false},
      {"data:text/html,<img src=file:///p.png>", "", false},
      {"ftp://e.example/p.html", "", false},
      {"wrenfolio://note/1", "", false},
      {"file://server/share/p.html", "", false},
      {"page.html", "", false},
      {" FILE://localhost/home/u/p.html", "", true},
      {"file:/home/u/p.html", "", true},
      {"", "<base href=\"blob:https://e.example/\"><img src=\"file:///p.png\">", false},
      {"", "<base href='about:srcdoc'>", false},
      {"", "<base href=\"file://server/d/\">", false},
      {"file:///home/u/p.html", "<base href=\"pictures/\">", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(html_may_read_local_files(c.origin, c.html), c.local) << c.origin << " " << c.html;
}

TEST(ClipboardLf, TurnsEveryLineEndIntoALineFeed) {
  // A carriage return and line feed together make one line end, and a lone carriage return also
  // makes one: after "d" come a lone one, a pair and another lone one, so three line feeds.
  EXPECT_EQ(clipboard_lf(u"a\r\nb\rc\nd\r\r\n\r"), u"a\nb\nc\nd\n\n\n");
  EXPECT_EQ(clipboard_lf(u""), u"");
}

}  // namespace
}  // namespace wren
