/*
 * Checks how a note turns into what the index stores and how typed words turn into a search.
 * derive_index_fields fills title, snippet and tags in the metadata, and fts_row then builds the
 * lower-cased full-text row from such a note. fts_query lower-cases its words as well, so both
 * sides of a search meet in the same form.
 */
#include "core/store/index_text.hpp"

#include <gtest/gtest.h>

#include "core/dialect/plain_text.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core;

// The id mixes cases and has capitals outside ASCII, so the lower-cased zguid shows that more than
// A to Z is folded.
NotePackage note(std::string body) {
  NotePackage p;
  p.meta.id = "AbC-ÉTÉ";
  p.markdown = std::move(body);
  return p;
}

TEST(IndexText, DerivesTitleSnippetAndTags) {
  NotePackage p =
      derive_index_fields(note("# Trip #Travel\n\nPack #gear and #travel\n- Ölflasche #gear"));
  EXPECT_EQ(p.meta.title, "Trip #Travel");
  EXPECT_EQ(p.meta.snippet, "Pack #gear and #travel Ölflasche #gear");
  // Four hashtags give two tags: case and repeats are merged, and gear comes first although
  // #Travel stands earlier in the text.
  EXPECT_EQ(p.meta.tags, (std::vector<std::string>{"gear", "travel"}));

  FtsRow row = fts_row(p);
  EXPECT_EQ(row.zguid, "abc-été");
  EXPECT_EQ(row.title, "trip #travel");
  // The list item begins with U+FFFC and a tab in the body, while the snippet leaves both out.
  EXPECT_EQ(row.body, "trip #travel\n\npack #gear and #travel\n\xEF\xBF\xBC\tölflasche #gear");
}

TEST(IndexText, ABigBodyIsTheWholePlainTextLowerCased) {
  // Many stretches of blocks, each line ending in a character outside the BMP and lower-cased
  // letters of several scripts, with a list, a code block and a table between.
  std::string markdown;
  for (int i = 0; markdown.size() < 400'000; ++i)
    markdown += "Ärger ΣΟΦΙΑ Line " + std::to_string(i) + " \xF0\x9D\x90\x80\n" +
                (i % 97 == 0 ? "- Item\n```\nCODE\n```\n| A | B |\n|---|---|\n| C | D |\n\n" : "");
  const NotePackage p = note(markdown);
  const std::string body = fts_row(p).body;
  EXPECT_EQ(body, narrow(to_lower(
                      dialect::to_plain_text(dialect::Document{index_blocks(p)}))));
  // A literal check beside the computed one, so that an error shared by both sides above would
  // still show.
  EXPECT_NE(body.find("ärger σοφια line 1000 \xF0\x9D\x90\x80\n"), std::string::npos);
}

TEST(IndexText, NoBodyAndConflicts) {
  NotePackage empty;
  empty.meta.id = "X";
  NotePackage p = derive_index_fields(empty);
  EXPECT_EQ(p.meta.title, "***");
  EXPECT_EQ(p.meta.snippet, "");
  EXPECT_EQ(fts_row(p).body, "");

  NotePackage c = note("Groceries");
  c.meta.conflict = "Laptop";
  c = derive_index_fields(c);
  EXPECT_EQ(c.meta.title, "Groceries (Conflicted Laptop)");
  EXPECT_EQ(fts_row(c).title, "groceries (conflicted laptop)");
}

TEST(IndexText, LockedNotesGiveNothingAway) {
  NotePackage p = note("");
  p.markdown.reset();
  p.content_enc = "x";
  p.meta.lock = LockInfo{};
  // Readable values are planted on purpose: deriving must clear them for a locked note, yet keep
  // plain metadata such as the creation time.
  p.meta.title = "secret";
  p.meta.snippet = "secret";
  p.meta.tags = {"secret"};
  p.meta.heights["k"] = 3;
  p.meta.created = 7;
  p = derive_index_fields(p);
  EXPECT_EQ(p.meta.title, "");
  EXPECT_EQ(p.meta.snippet, "");
  EXPECT_TRUE(p.meta.tags.empty());
  EXPECT_TRUE(p.meta.heights.empty());
  EXPECT_EQ(p.meta.created, 7);
  FtsRow row = fts_row(p);
  EXPECT_EQ(row.zguid, "abc-été");
  EXPECT_EQ(row.title + row.snippet + row.body, "");
}

TEST(IndexText, SearchQueries) {
  EXPECT_EQ(fts_query("  Hello World \t"), "hello world*");
  // Quotes and apostrophes are dropped, and only the last word gets the star that makes it a
  // prefix. The capital sigma becomes σ even at the end of a word, not ς.
  EXPECT_EQ(fts_query("it's \"ÉΣ\""), "its éσ*");
  EXPECT_EQ(fts_query(""), "*");
  EXPECT_EQ(fts_query("   "), "*");
}

}  // namespace
