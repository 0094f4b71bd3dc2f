#include "core/dialect/plain_text.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"

namespace {

using namespace wren::core::dialect;

Document doc(std::u16string_view markdown) { return Document{parse(markdown)}; }

TEST(PlainText, BlocksWithoutTheirMarkdown) {
  EXPECT_EQ(plain_text(doc(u"# Title\none\n- item")), u"Title\none\n\uFFFC\titem");
  EXPECT_EQ(plain_text(doc(u"```\na\nb\n```")), u"\ta\n\tb");
  EXPECT_EQ(plain_text(doc(u"```\n```")), u"");
  EXPECT_EQ(plain_text(doc(u"x\n\n---\n| a | b |\n| --- | --- |\n| 1 | 2 |")),
            u"x\n\n\uFFFC\n\uFFFC");
  EXPECT_EQ(plain_text(doc(u"Title\n===")), u"Title\n\uFFFC");
}

TEST(PlainText, TitlesAndSnippets) {
  EXPECT_EQ(title_from_text(u"\n  \n- Groceries\nmilk"), u"Groceries");
  EXPECT_EQ(title_from_text(u" \n\t\n"), u"***");
  EXPECT_EQ(title_from_text(u"-"), u"***");
  EXPECT_EQ(title_from_text(u"\uFFFC\t"), u"***");
  EXPECT_EQ(title_from_text(u"abcdefghijklmnopqrstuvwxyz0123456789"),
            u"abcdefghijklmnopqrstuvwxyz01234...");

  std::u16string twelve;
  for (int i = 1; i <= 12; ++i) twelve += u"L" + std::u16string(1, u'a' + i) + u"\n\n";
  EXPECT_EQ(snippet_from_text(twelve), u"Lc Ld Le Lf Lg Lh Li Lj Lk");
  EXPECT_EQ(snippet_from_text(u"only"), u"");
  EXPECT_EQ(snippet_from_text(u"t\n- a\n-b"), u"a b");
  EXPECT_EQ(document_title(doc(u"")), u"***");
}

// The snippet reads only the first blocks of a note; it must equal the snippet of the whole
// note's plain text wherever the tenth line with content falls: inside a code block, after
// blank lines and rules, past lines of objects alone, or nowhere.
TEST(PlainText, SnippetOfTheFirstBlocksIsTheWholeNotesSnippet) {
  std::u16string many;
  for (char16_t c = u'a'; c <= u'p'; ++c) many += std::u16string(u"- line ") + c + u"\n\n";
  for (std::u16string_view markdown :
       {std::u16string_view(u"Title\none\ntwo"), std::u16string_view(u""),
        std::u16string_view(u"\n\n   \nTitle"), std::u16string_view(many),
        std::u16string_view(u"T\n1\n2\n3\n4\n5\n6\n7\n8\n```\n9\n10\n11\n```\nlater"),
        std::u16string_view(u"T\n---\n\n***\n| a | b |\n|---|---|\n| 1 | 2 |\n1\n2\n3\n4\n5\n6\n"
                            u"7\n8\n9\n10"),
        std::u16string_view(u"Title  \n  - a  \n\t\n-b\n> c\n# d\ne\nf\ng\nh\ni\nj\nk")}) {
    const Document d = doc(markdown);
    EXPECT_EQ(document_snippet(d), snippet_from_text(plain_text(d)))
        << std::string(markdown.begin(), markdown.end());
  }
}

// A giant note's title and summary are those of its whole plain text, made from a prefix of
// the line that holds them: blank megabytes before it, a title line longer than any prefix
// read, blanks at the text's end, objects inside the cut, a title of long clusters.
TEST(PlainText, GiantNotesGiveTheTitleAndSummaryOfTheirWholeText) {
  const std::u16string blanks(2'000'000, u' ');
  const std::u16string letters(1'000'000, u'a');
  std::u16string accents = u"e";
  for (int i = 0; i < 600; ++i) accents += u'\u0301';  // one cluster longer than a first prefix
  struct Case {
    const char* what;
    std::u16string markdown;
    std::u16string title, snippet;
  } cases[] = {
      {"blanks only", blanks, u"***", u""},
      {"blank lines, then text", blanks + u"\n" + blanks + u"\nTitle\n" + blanks + u"\nnext",
       u"Title", u"next"},
      {"a title at the end, blanks after", blanks + u"x" + std::u16string(40, u' '), u"x", u""},
      {"a dash after leading blanks", u"  \t-" + letters,
       std::u16string(30, u'a') + u"...", u""},
      {"a long first line", letters + u"\n" + u"second " + letters,
       std::u16string(31, u'a') + u"...", u"second " + letters},
      {"clusters longer than a prefix", accents + accents + u"\n2",
       accents + accents, u"2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Document d = doc(c.markdown);
    const std::u16string plain = plain_text(d);
    EXPECT_TRUE(document_title(d) == c.title);
    EXPECT_TRUE(title_from_text(plain) == c.title);
    EXPECT_TRUE(document_snippet(d) == c.snippet);
    EXPECT_TRUE(snippet_from_text(plain) == c.snippet);
  }
}

TEST(PlainText, TagsInFirstOccurrenceOrder) {
  EXPECT_EQ(collect_tags(doc(u"# Head #nope\nSee #work and #home\n> more #work\n- #list")),
            (std::vector<std::u16string>{u"work", u"home", u"list"}));
}

TEST(PlainText, EmbedKeysAndPruning) {
  Document a = doc(u"| a | b |\n| --- | --- |\n| 1 | 2 |");
  Document b = doc(u"| a | b |\n| --- | --- |\n| 1 | 2 |");
  Document c = doc(u"| a | b |\n| --- | --- |\n| 1 |  2 |");
  auto key = embed_key(a.blocks[0]);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->rfind("table-", 0), 0u);
  EXPECT_EQ(key->size(), 14u);
  EXPECT_EQ(key, embed_key(b.blocks[0]));
  EXPECT_NE(key, embed_key(c.blocks[0]));
  EXPECT_FALSE(embed_key(doc(u"text").blocks[0]));

  Document embeds;
  embeds.blocks.push_back(Block::embed(EmbedKind::chart, u"sales", u"{}", {}));
  embeds.blocks.push_back(Block::embed(EmbedKind::note, u"linked", u"", {}));
  std::map<std::string, int, std::less<>> cache{{"sales", 1}, {"linked", 2}, {"old", 3}};
  auto pruned = prune_embed_cache(cache, embeds);
  EXPECT_EQ(pruned, (std::map<std::string, int, std::less<>>{{"sales", 1}}));
}

}  // namespace
