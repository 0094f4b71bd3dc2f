#include "core/dialect/inline_parse.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::dialect;

InlineRun parsed_run(InlineKind kind, std::int32_t start, std::int32_t end, std::u16string url = {}) {
  InlineRun r;
  r.kind = kind;
  r.start = start;
  r.end = end;
  r.url = std::move(url);
  r.from_source = true;
  return r;
}

using Fragments = std::vector<SourceFragment>;
using Runs = std::vector<InlineRun>;

TEST(ParseInline, EmptyText) {
  EXPECT_EQ(parse_inline(u"", true), InlineText());
}

TEST(ParseInline, BoldAndItalic) {
  const InlineText bold = parse_inline(u"**a**", false);
  EXPECT_EQ(bold.text, u"a");
  EXPECT_EQ(bold.runs, (Runs{parsed_run(InlineKind::bold, 0, 1)}));
  EXPECT_EQ(bold.fragments, (Fragments{{0, u"**"}, {1, u"**"}}));

  const InlineText both = parse_inline(u"***a***", false);
  EXPECT_EQ(both.text, u"a");
  EXPECT_EQ(both.runs, (Runs{parsed_run(InlineKind::bold, 0, 1), parsed_run(InlineKind::italic, 0, 1)}));
  EXPECT_EQ(both.fragments, (Fragments{{0, u"***"}, {1, u"***"}}));

  const InlineText under = parse_inline(u"__init__ and _x_", false);
  EXPECT_EQ(under.text, u"init and x");
  EXPECT_EQ(under.runs, (Runs{parsed_run(InlineKind::bold, 0, 4), parsed_run(InlineKind::italic, 9, 10)}));
}

TEST(ParseInline, SpansThatAreNotStyled) {
  struct Case {
    std::u16string source;
    const char* why;
  };
  for (const Case& c : {Case{u"*  *", "blank content"}, Case{u"**a\nb**", "bold across a line"},
                        Case{u"*a\u2028b*", "italic across a line separator"},
                        Case{u"~~a\n\nb~~", "strikethrough over a blank line"},
                        Case{u"**", "no content"}, Case{u"` `", "blank code"}}) {
    const InlineText t = parse_inline(c.source, false);
    EXPECT_EQ(t.text, c.source) << c.why;
    EXPECT_TRUE(t.runs.empty()) << c.why;
  }
  // A backslash escapes nothing.
  EXPECT_EQ(parse_inline(u"\\*a*", false).text, u"\\a");
  const InlineText strike = parse_inline(u"~~a\nb~~", false);
  EXPECT_EQ(strike.text, u"a\nb");
  EXPECT_EQ(strike.runs, (Runs{parsed_run(InlineKind::strikethrough, 0, 3)}));
}

TEST(ParseInline, ItalicPassSkipsDoubleDelimiters) {
  // The unpaired "**" would open an italic span at "*a *": rejected, the scan moves past it.
  const InlineText t = parse_inline(u"**a *b* c", false);
  EXPECT_EQ(t.text, u"**a *b* c");
  EXPECT_TRUE(t.runs.empty());
}

TEST(ParseInline, CodePassesRunAfterEmphasis) {
  const InlineText t = parse_inline(u"`a*b*c`", false);
  EXPECT_EQ(t.text, u"abc");
  EXPECT_EQ(t.runs, (Runs{parsed_run(InlineKind::code, 0, 3), parsed_run(InlineKind::italic, 1, 2)}));

  const InlineText triple = parse_inline(u"```x```", false);
  EXPECT_EQ(triple.text, u"`x`");
  EXPECT_EQ(triple.runs, (Runs{parsed_run(InlineKind::code, 1, 2)}));

  const InlineText pair = parse_inline(u"``a b``", false);
  EXPECT_EQ(pair.text, u"a b");
  EXPECT_EQ(pair.runs, (Runs{parsed_run(InlineKind::code, 0, 3)}));
  // Content runs to the next backtick, so a lone backtick inside ends a pair early.
  const InlineText early = parse_inline(u"``a`b``", false);
  EXPECT_EQ(early.text, u"`ab``");
  EXPECT_EQ(early.runs, (Runs{parsed_run(InlineKind::code, 1, 2)}));
  // Single-backtick code stops at a line end; the triple pass does not.
  EXPECT_TRUE(parse_inline(u"`a\nb`", false).runs.empty());
  EXPECT_EQ(parse_inline(u"```a\nb```", false).runs, (Runs{parsed_run(InlineKind::code, 0, 3)}));
}

TEST(ParseInline, LinkKeepsTargetInFragment) {
  const InlineText t = parse_inline(u"[docs](https://ex.am/p)", true);
  EXPECT_EQ(t.text, u"docs");
  EXPECT_EQ(t.runs, (Runs{parsed_run(InlineKind::link, 0, 4, u"https://ex.am/p")}));
  EXPECT_EQ(t.fragments, (Fragments{{0, u"["}, {4, u"](https://ex.am/p)"}}));

  const InlineText spaced = parse_inline(u"[a](b c) tail", false);
  EXPECT_EQ(spaced.text, u"a tail");
  EXPECT_EQ(spaced.runs, (Runs{parsed_run(InlineKind::link, 0, 1, u"b c")}));

  const InlineText empty = parse_inline(u"[](x)", false);
  EXPECT_EQ(empty.text, u"");
  EXPECT_EQ(empty.runs, (Runs{parsed_run(InlineKind::link, 0, 0, u"x")}));

  // A "[" inside the text abandons the outer candidate; a "]" without "(" does not end it.
  const InlineText nested = parse_inline(u"[a [b](c) d](e) [f]g](h)", false);
  EXPECT_EQ(nested.text, u"[a b d](e) f]g");
}

TEST(ParseInline, ImageTargetEndsAtLastParenthesisBeforeSpace) {
  const InlineText t = parse_inline(u"![alt](u(1)) x", false);
  EXPECT_EQ(t.text, u"alt x");
  EXPECT_EQ(t.runs, (Runs{parsed_run(InlineKind::image, 0, 3, u"u(1)")}));
  EXPECT_EQ(t.fragments, (Fragments{{0, u"!["}, {3, u"](u(1))"}}));
  // No ")" before the space: the search moves on to a later "](".
  const InlineText later = parse_inline(u"![a](b c](d)", false);
  EXPECT_EQ(later.text, u"a](b c");
  EXPECT_EQ(later.runs, (Runs{parsed_run(InlineKind::image, 0, 6, u"d")}));
}

TEST(ParseInline, AttachmentReferences) {
  const InlineText img = parse_inline(u"![](attachments/x.png)", false);
  EXPECT_EQ(img.text, u"\uFFFC");
  ASSERT_EQ(img.runs.size(), 1u);
  EXPECT_EQ(img.runs[0].kind, InlineKind::attachment);
  EXPECT_EQ(img.runs[0].start, 0);
  EXPECT_EQ(img.runs[0].end, 1);
  EXPECT_FALSE(img.runs[0].from_source);
  AttachmentRef expected;
  expected.kind = AttachmentKind::image;
  expected.path = u"attachments/x.png";
  expected.markdown = u"![](attachments/x.png)";
  EXPECT_EQ(img.runs[0].attachment, expected);
  EXPECT_TRUE(img.fragments.empty());

  // With a space the image target ends early, so it is no image; as a link the space is fine.
  EXPECT_TRUE(parse_inline(u"![](attachments/x y.png)", false).runs.empty() ||
              parse_inline(u"![](attachments/x y.png)", false).runs[0].kind != InlineKind::image);
  const InlineText file = parse_inline(u"see [my doc](attachments/my doc.pdf)!", false);
  EXPECT_EQ(file.text, u"see \uFFFC!");
  ASSERT_EQ(file.runs.size(), 1u);
  EXPECT_EQ(file.runs[0].attachment->kind, AttachmentKind::file);
  EXPECT_EQ(file.runs[0].attachment->name, u"my doc");
  EXPECT_EQ(file.runs[0].attachment->path, u"attachments/my doc.pdf");
  EXPECT_EQ(file.runs[0].start, 4);
}

// A file link around an image reference is one reference: the image inside is part of its
// Markdown and must not surface as a second reference on the next character.
TEST(ParseInline, ReferenceInsideReferenceIsDropped) {
  const std::u16string source =
      u"[![i](attachments/a.png) x](attachments/b.pdf)![](attachments/c.png)\uFFFC";
  const InlineText t = parse_inline(source, false);
  EXPECT_EQ(t.text, u"\uFFFC\uFFFC\uFFFC");
  ASSERT_EQ(t.runs.size(), 2u);
  EXPECT_EQ(t.runs[0].attachment->path, u"attachments/b.pdf");
  EXPECT_EQ(t.runs[0].attachment->markdown, u"[![i](attachments/a.png) x](attachments/b.pdf)");
  EXPECT_EQ(t.runs[1].start, 1);
  EXPECT_EQ(t.runs[1].attachment->path, u"attachments/c.png");
  EXPECT_EQ(inline_to_markdown(t), source);

  // An ordinary image inside a file link leaves no run behind either.
  const InlineText plain = parse_inline(u"[![i](http://p) x](attachments/b.pdf)", false);
  ASSERT_EQ(plain.runs.size(), 1u);
  EXPECT_EQ(plain.runs[0].kind, InlineKind::attachment);
}

// A link whose target holds an attachment reference keeps the reference's Markdown in the
// target and in its fragments, not a lone U+FFFC.
TEST(ParseInline, ReferenceInsideLinkTargetStaysMarkup) {
  const std::u16string source = u"[a](![x](attachments/y.png) ) z";
  const InlineText t = parse_inline(source, false);
  EXPECT_EQ(t.text, u"a z");
  ASSERT_EQ(t.runs.size(), 1u);
  EXPECT_EQ(t.runs[0], parsed_run(InlineKind::link, 0, 1, u"![x](attachments/y.png) "));
  EXPECT_EQ(t.fragments, (Fragments{{0, u"["}, {1, u"](![x](attachments/y.png) )"}}));
  EXPECT_EQ(inline_to_markdown(t), source);
}

TEST(ParseInline, Autolinks) {
  const InlineText www = parse_inline(u"see www.example.com.", false);
  EXPECT_EQ(www.runs, (Runs{[] {
              InlineRun r = parsed_run(InlineKind::autolink, 4, 19, u"www.example.com");
              return r;
            }()}));
  EXPECT_TRUE(parse_inline(u"www. x", false).runs.empty());
  EXPECT_TRUE(parse_inline(u"WWW.x.com", false).runs.empty());
  // Letters running into the scheme belong to it.
  const InlineText joined = parse_inline(u"xhttps://a.b?c=d),", false);
  EXPECT_EQ(joined.runs, (Runs{parsed_run(InlineKind::autolink, 0, 16, u"xhttps://a.b?c=d")}));
  EXPECT_EQ(parse_inline(u"<http://a>", false).runs,
            (Runs{parsed_run(InlineKind::autolink, 1, 9, u"http://a")}));
  EXPECT_TRUE(parse_inline(u"http:// x", false).runs.empty());
  // Inside a link's text the URL is the link's, not an autolink.
  const InlineText linked = parse_inline(u"[http://a.b](http://c.d)", false);
  EXPECT_EQ(linked.runs, (Runs{parsed_run(InlineKind::link, 0, 10, u"http://c.d")}));
}

TEST(ParseInline, Underline) {
  EXPECT_EQ(parse_inline(u"<u>x", false).text, u"<u>x");
  const InlineText empty = parse_inline(u"<u></u>", false);
  EXPECT_EQ(empty.text, u"");
  EXPECT_EQ(empty.runs, (Runs{parsed_run(InlineKind::underline, 0, 0)}));
  EXPECT_EQ(empty.fragments, (Fragments{{0, u"<u></u>"}}));
  const InlineText pair = parse_inline(u"a<u>b</u>c<u>d</u>", false);
  EXPECT_EQ(pair.text, u"abcd");
  EXPECT_EQ(pair.runs, (Runs{parsed_run(InlineKind::underline, 1, 2), parsed_run(InlineKind::underline, 3, 4)}));
  // Removing a pair joins "<" and "u>" into a new marker, which the next round takes.
  const InlineText joined = parse_inline(u"<<u>u>x</u>y</u>", false);
  EXPECT_EQ(joined.text, u"xy");
  EXPECT_EQ(joined.runs, (Runs{parsed_run(InlineKind::underline, 0, 2), parsed_run(InlineKind::underline, 0, 1)}));
  EXPECT_EQ(inline_to_markdown(joined), u"<<u>u>x</u>y</u>");
}

TEST(ParseInline, Tags) {
  const InlineText on = parse_inline(u"a #Tag b", true);
  InlineRun tag;
  tag.kind = InlineKind::tag;
  tag.start = 2;
  tag.end = 6;
  tag.tag = u"tag";
  EXPECT_EQ(on.runs, (Runs{tag}));
  EXPECT_TRUE(parse_inline(u"a #Tag b", false).runs.empty());
  EXPECT_TRUE(parse_inline(u"##x # a#b", true).runs.empty());
  // Tags are found in the visible text, after markup is gone.
  const InlineText bold = parse_inline(u"**#x**", true);
  ASSERT_EQ(bold.runs.size(), 2u);
  EXPECT_EQ(bold.runs[1].tag, u"x");
}

// Up to `max_pieces` pieces of the list, at random.
std::u16string random_text(std::mt19937& rng, const std::vector<std::u16string>& pieces,
                           std::size_t max_pieces) {
  std::uniform_int_distribution<std::size_t> len(0, max_pieces), pick(0, pieces.size() - 1);
  std::u16string s;
  for (std::size_t n = len(rng); n > 0; --n) s += pieces[pick(rng)];
  return s;
}

// The underline rule stated the slow way: delete the first "<u>" and the first "</u>" after
// it from a plain string, again and again from the front. The parser must agree with it,
// including on markers that a deletion joins together.
TEST(ParseInline, UnderlineAgreesWithRepeatedSearchFromTheFront) {
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const std::u16string source = random_text(rng, {u"<", u"u>", u"<u>", u"</u>", u"</", u"/u>", u"u", u">", u"x"}, 16);
    std::u16string text = source;
    std::vector<std::int32_t> pos(text.size());
    for (std::size_t k = 0; k < pos.size(); ++k) pos[k] = static_cast<std::int32_t>(k);
    std::vector<std::pair<std::int32_t, std::int32_t>> source_runs;
    for (;;) {
      const std::size_t a = text.find(u"<u>");
      if (a == std::u16string::npos) break;
      const std::size_t c = text.find(u"</u>", a + 3);
      if (c == std::u16string::npos) break;
      source_runs.emplace_back(pos[a + 2] + 1, pos[c]);
      text.erase(c, 4);
      pos.erase(pos.begin() + static_cast<std::ptrdiff_t>(c), pos.begin() + static_cast<std::ptrdiff_t>(c) + 4);
      text.erase(a, 3);
      pos.erase(pos.begin() + static_cast<std::ptrdiff_t>(a), pos.begin() + static_cast<std::ptrdiff_t>(a) + 3);
    }
    auto visible = [&](std::int32_t s) {
      return static_cast<std::int32_t>(std::lower_bound(pos.begin(), pos.end(), s) - pos.begin());
    };
    Runs expected;
    for (const auto& [a, b] : source_runs) expected.push_back(parsed_run(InlineKind::underline, visible(a), visible(b)));
    std::stable_sort(expected.begin(), expected.end(), [](const InlineRun& x, const InlineRun& y) {
      return x.start != y.start ? x.start < y.start : x.end > y.end;
    });
    const InlineText parsed = parse_inline(source, false);
    ASSERT_EQ(parsed.text, text) << wren::core::narrow(source);
    ASSERT_EQ(parsed.runs, expected) << wren::core::narrow(source);
  }
}

// The autolink rule stated the slow way: at every position, a scheme of letters, digits, "+",
// "-" and "." running into "://", or "www.", each followed by a non-terminator; the URL runs
// to the next terminator, loses trailing punctuation, and the scan resumes after it.
TEST(ParseInline, AutolinksAgreeWithScanAtEveryPosition) {
  auto terminator = [](char16_t c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == u'<' || c == u'>';
  };
  auto letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  auto scheme_char = [&](char16_t c) {
    return letter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
  };
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const std::u16string t = random_text(rng, {u"a", u"B", u"1", u"w", u".", u":", u"/", u" ", u"\t", u"+", u"-", u")",
                                                 u"?", u"www.", u"://", u"h://", u">"},
                                           24);
    Runs expected;
    for (std::size_t p = 0; p < t.size();) {
      std::size_t end = std::u16string::npos;
      if (letter(t[p])) {
        std::size_t e = p;
        while (e < t.size() && scheme_char(t[e])) ++e;
        if (t.compare(e, 3, u"://") == 0 && e + 3 < t.size() && !terminator(t[e + 3])) end = e + 3;
      }
      if (end == std::u16string::npos && t.compare(p, 4, u"www.") == 0 && p + 4 < t.size() &&
          !terminator(t[p + 4]))
        end = p + 4;
      if (end == std::u16string::npos) {
        ++p;
        continue;
      }
      while (end < t.size() && !terminator(t[end])) ++end;
      std::size_t e = end;
      while (e > p && std::u16string_view(u".,;:!?)'\"").find(t[e - 1]) != std::u16string_view::npos) --e;
      expected.push_back(parsed_run(InlineKind::autolink, static_cast<std::int32_t>(p),
                                    static_cast<std::int32_t>(e), t.substr(p, e - p)));
      p = end;
    }
    ASSERT_EQ(parse_inline(t, false).runs, expected) << wren::core::narrow(t);
  }
}

TEST(FindTags, WordsEndAtTerminators) {
  EXPECT_EQ(find_tags(u"x,#y"), (std::vector<TagSpan>{{2, 4, u"y"}}));
  EXPECT_EQ(find_tags(u"#A-b_c.d #\u00C9t\u00E9"),
            (std::vector<TagSpan>{{0, 8, u"a-b_c.d"}, {9, 13, u"\u00E9t\u00E9"}}));
  EXPECT_TRUE(find_tags(u"").empty());
  EXPECT_TRUE(find_tags(u"# #").empty());
}

}  // namespace
