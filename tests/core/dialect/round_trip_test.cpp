// The property every save relies on: parsing a text and writing it back gives the same text,
// unit for unit, for any UTF-16 input, and each block's source range covers exactly what the
// block writes.
#include <gtest/gtest.h>

#include <random>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::dialect;

// Pieces of the dialect and of awkward text, mixed at random into whole notes.
const std::vector<std::u16string>& pieces() {
  static const std::vector<std::u16string> p = {
      u"```", u"````", u"```js", u"``` ", u"```wrenfolio-chart c1 a=1",
      u"```wrenfolio-math  m", u"```wrenfolio-table t x=1 x=2", u"```wrenfolio-note n",
      u"```wrenfolio-code c b=2 a=1", u"```wrenfolio-bogus x", u"```wrenfolio-chart k=v",
      u"#", u"##", u"# ", u" ", u"  ", u"\t", u">", u">>", u"> ", u"|", u" | ", u"---", u"===",
      u"--", u"- ", u"* ", u"+ ", u"1. ", u"12.", u"[ ] ", u"[x] ", u"[X]", u"[]", u"[|] ",
      u"**", u"__", u"*", u"_", u"~~", u"`", u"``", u"<u>", u"</u>", u"<", u"u>", u"[", u"]",
      u"(", u")", u"](", u"![", u"!", u"attachments/a.png", u"attachments/b.pdf",
      u"http://x.y", u"https://a.b/c?d=e.", u"www.", u"www.q.r", u"#tag", u"#Tag", u"##x",
      u"\r", u"\r\n", u"\n", u"\n", u"\n", u"\uFFFC", u"a", u"word", u"x y", u"\u2028",
      u"\u2029", u"\u0085", u"\u00A0", std::u16string(1, u'\0'), u"\xD800", u"\xDC00",
      u"\U0001F600", u"\u3000", u",", u".", u"=", u"\\",
  };
  return p;
}

std::u16string generate(std::mt19937& rng, std::size_t max_pieces) {
  const auto& p = pieces();
  // Both bounds are inclusive, hence the - 1; a count of 0 gives the empty text.
  std::uniform_int_distribution<std::size_t> count(0, max_pieces), pick(0, p.size() - 1);
  std::u16string s;
  for (std::size_t n = count(rng); n > 0; --n) s += p[pick(rng)];
  return s;
}

// Writes back to the text, and every block's source range holds exactly its Markdown, the
// ranges following each other with one LF between.
void expect_round_trip(std::u16string_view text) {
  // A failed ASSERT leaves this helper but not the test that called it, so a caller that wants to
  // stop its loop has to look at HasFatalFailure.
  const std::vector<Block> blocks = parse(text);
  // Empty text must give a block too; blocks.back() below depends on it.
  ASSERT_FALSE(blocks.empty());
  ASSERT_EQ(to_markdown(blocks), text);
  std::int32_t expected_start = 0;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.source_start, expected_start);
    // Checked before substr, where a negative length would turn into a huge one and quietly take
    // the rest of the text.
    ASSERT_LE(b.source_start, b.source_end);
    ASSERT_EQ(text.substr(static_cast<std::size_t>(b.source_start),
                          static_cast<std::size_t>(b.source_end - b.source_start)),
              block_to_markdown(b));
    // Steps over the LF that belongs to neither block. Blocks for a, an empty line and b in
    // "a\n\nb" have the ranges 0-1, 2-2 and 3-4.
    expected_start = b.source_end + 1;
  }
  // The loop alone would not notice units left over after the last range.
  ASSERT_EQ(static_cast<std::size_t>(blocks.back().source_end), text.size());
}

TEST(RoundTrip, GeneratedNotesWriteBackUnchanged) {
  // With a fixed seed the same standard library draws the same notes again, so a failure can be
  // repeated.
  std::mt19937 rng(20261213);
  for (int i = 0; i < 20000; ++i) {
    const std::u16string text = generate(rng, 40);
    SCOPED_TRACE(wren::core::narrow(text));
    expect_round_trip(text);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(RoundTrip, GeneratedInlineTextsWriteBackUnchanged) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::u16string text = generate(rng, 30);
    for (bool tags : {false, true}) {
      const InlineText parsed = parse_inline(text, tags);
      ASSERT_EQ(inline_to_markdown(parsed), text) << wren::core::narrow(text);
      for (const InlineRun& r : parsed.runs) {
        // Runs count in the visible text, which lacks the markers, so an offset taken from the
        // Markdown could lie past its end. The end is exclusive and may equal the size.
        ASSERT_LE(0, r.start);
        ASSERT_LE(r.start, r.end);
        ASSERT_LE(r.end, static_cast<std::int32_t>(parsed.text.size()));
      }
    }
  }
}

// Any code units at all, markers and line breaks made frequent.
TEST(RoundTrip, RandomCodeUnitsWriteBackUnchanged) {
  const std::u16string frequent = u"\n\n\r `#>|-*_~[]()!<u/>:w.x \uFFFC";
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> len(0, 80), coin(0, 3), unit(0, 0xFFFF);
  std::uniform_int_distribution<std::size_t> pick(0, frequent.size() - 1);
  for (int i = 0; i < 20000; ++i) {
    std::u16string text;
    // coin is nonzero three times in four, so about a quarter of the units come from the full
    // 16-bit range, lone surrogates included.
    for (int n = len(rng); n > 0; --n)
      text += coin(rng) ? frequent[pick(rng)] : static_cast<char16_t>(unit(rng));
    ASSERT_EQ(to_markdown(parse(text)), text) << i;
  }
}

// The editable text and the block start table agree with each block's own text length.
TEST(RoundTrip, BlockStartsMatchEditableText) {
  std::mt19937 rng(13);
  for (int i = 0; i < 2000; ++i) {
    const Document doc{parse(generate(rng, 40))};
    const std::u16string editable = editable_text(doc);
    BlockStarts starts;
    rebuild_block_starts(starts, doc, 0);
    // The table has an entry beyond the last block, as if another block followed after an LF.
    // Blocks "ab" and "c" give "ab\nc" and the starts 0, 3 and 5, the last being 4 + 1.
    ASSERT_EQ(static_cast<std::size_t>(starts.back()), editable.size() + 1);
    for (std::size_t b = 0; b < doc.blocks.size(); ++b) {
      const auto start = static_cast<std::size_t>(starts[b]);
      ASSERT_EQ(editable.substr(start, static_cast<std::size_t>(doc.blocks[b].text_length())),
                doc.blocks[b].text());
      if (b) {
        ASSERT_EQ(editable[start - 1], u'\n');
      }
      // A start offset belongs to the block that begins there, even if the block before it is
      // empty. The parentheses keep the macro from splitting the braces at the comma.
      ASSERT_EQ(locate_offset(starts, starts[b]), (BlockPosition{static_cast<std::int32_t>(b), 0}));
    }
  }
}

TEST(RoundTrip, AwkwardWholeTextsWriteBackUnchanged) {
  const std::u16string long_line(100000, u'x');
  std::u16string long_marked;
  // Makes 80000 units with 10000 links that lack a closing parenthesis, on which a parser that
  // searches ahead from each would take quadratic time.
  for (int i = 0; i < 10000; ++i) long_marked += u"**a_[b](";
  const std::u16string cases[] = {
      u"",
      u"\n",
      u"\n\n",
      u"a\r\nb\r\n",
      u"\r",
      u"a\rb",
      u"\t \n  \t",
      std::u16string(3, u'\0'),
      u"\xD800 \xDFFF \xDC00\xD800",
      u"line\u2028same line\u2029",
      long_line,
      long_line + u"\n" + long_marked,
      u"```\nunclosed\n# heading",
      u"````\nbody\n```\n````  \t",
      u"```wrenfolio-chart  c1 z=1 a=2\nbody\n```",
      u"```wrenfolio-math m\n```",
      u"```wrenfolio-code c\n```\n```wrenfolio-table t\n\n```\n```wrenfolio-note n x\nb\n```",
      u"# \n#  \n# ##\n#  #  \n####### seven\n#\tx\t#",
      u"t\n==\n- item\n--\n# h\n---",
      u"| a | b |\n| --- | --- |\n| 1 | 2 |\n|x|y|",
      u"- one\ncontinued\n12. two\n[ ] box\n[x] done\n  | pipe",
      u"[![i](attachments/a.png) x](attachments/b.pdf)![](attachments/c.png)\uFFFC",
      u"[a](![x](attachments/y.png))",
      u"[a](![x](http://y) )z",
      u"<<u>u>x<</u>/u>",
  };
  for (const std::u16string& text : cases) {
    // Cut to 200 units to keep the 100000-unit cases from flooding the message.
    SCOPED_TRACE(wren::core::narrow(text.substr(0, 200)));
    expect_round_trip(text);
  }
}

// A note read from disk in valid UTF-8 is written back byte for byte.
TEST(RoundTrip, ValidUtf8NoteComesBackByteForByte) {
  // C3 A9 is two bytes but one UTF-16 unit, and F0 9F 98 80 is four bytes but two units, so
  // offsets differ between the two forms while the bytes must come back the same. The CRs have to
  // be kept by the blocks, since the LF is what separates them.
  const std::string note =
      "# Caf\xC3\xA9 \xF0\x9F\x98\x80 ##\r\n- [x] done #Work\r\n> quote\n\n"
      "| a | b |\n|---| --- |\n| 1 | **2** |\n```wrenfolio-math  eq size=2\nx^2\n```\n"
      "![pic](attachments/p.png) and [doc](attachments/d.pdf) <u>u</u> ~~s~~ `c`\n";
  const std::u16string wide = wren::core::widen(note);
  EXPECT_EQ(wren::core::narrow(to_markdown(parse(wide))), note);
}

}  // namespace
