#include "core/store/index_chunks.hpp"

#include <gtest/gtest.h>

#include <random>

#include "core/dialect/parse.hpp"
#include "store_fixture.hpp"

namespace {

using namespace wren::core;

// A note of every kind of block, empty lines inside fences too, some of its pictures present.
NotePackage varied_note(std::size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  const char* shapes[] = {
      "Plain words #tag%d and more words to fill the line\n",
      "\n",
      "\n",
      "# Heading %d\n",
      "Underlined %d\n=====\n",
      "- item %d #Listed\ncarried on\n",
      "| a | b %d |\n|---|---|\n| c | d |\n",
      "```\ncode %d\n\ncode after an empty line\n```\n",
      "> quote #Quoted %d\n",
      "![pic](attachments/p%d.png)\n",
      "\xC3\x84rger \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91 %d \xF0\x9D\x90\x80\n",
  };
  NotePackage p;
  p.meta.id = "BIG-Note";
  std::string md;
  char line[160];
  for (int i = 0; md.size() < bytes; ++i) {
    std::snprintf(line, sizeof line, shapes[rng() % std::size(shapes)], i % 500);
    md += line;
  }
  p.markdown = std::move(md);
  for (int i = 0; i < 500; i += 7) p.files["attachments/p" + std::to_string(i) + ".png"] = "png";
  return p;
}

IndexText whole(const NotePackage& p) {
  return index_text(p, dialect::Document{index_blocks(p)}, true);
}

void expect_same(const IndexText& a, const IndexText& b) {
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.snippet, b.snippet);
  EXPECT_EQ(a.tags, b.tags);
  EXPECT_TRUE(a.body == b.body) << "the full-text bodies differ";
  EXPECT_TRUE(a.thumb == b.thumb);
}

// A position at a character's start.
std::size_t char_start(const std::string& s, std::size_t at) {
  while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
  return at;
}

TEST(IndexChunks, EveryEditGivesTheIndexTextOfAWholeParse) {
  NotePackage p = varied_note(320'000, 7);
  IndexText text;
  std::optional<IndexChunks> chunks = index_chunks(p, nullptr, {}, true, text);
  ASSERT_TRUE(chunks);
  EXPECT_GT(chunks->chunks.size(), 3u);
  expect_same(text, whole(p));

  // Typing, deleting and pasting anywhere, block markers and fences among them.
  const char* inserts[] = {"x", "\n", "\n\n", "```\n", "```", " #new", "===\n", "- ", "|a|b|\n",
                           "# ", "\xCE\xA3", "![p](attachments/p0.png)", "\n\n```\nopen\n"};
  std::mt19937 rng(11);
  std::string body = text.body;
  int chunkd = 0;
  for (int edit = 0; edit < 40; ++edit) {
    SCOPED_TRACE(edit);
    std::string& md = *p.markdown;
    // Edits near the front, the middle and the end alike.
    const std::size_t at = char_start(md, rng() % md.size());
    if (rng() % 3 == 0) {
      md.erase(at, char_start(md, std::min(md.size(), at + rng() % 300)) - at);
    } else {
      md.insert(at, inserts[rng() % std::size(inserts)]);
    }
    std::optional<IndexChunks> next = index_chunks(p, chunks ? &*chunks : nullptr, body, true, text);
    const IndexText expected = whole(p);
    if (next) {
      ++chunkd;
      expect_same(text, expected);
      body = text.body;
    } else {
      body = expected.body;
    }
    chunks = std::move(next);
  }
  EXPECT_GT(chunkd, 20);
}

TEST(IndexChunks, OnlyTheChangedChunksAreParsedAgain) {
  NotePackage p = varied_note(320'000, 3);
  IndexText text;
  const std::optional<IndexChunks> chunks = index_chunks(p, nullptr, {}, true, text);
  ASSERT_TRUE(chunks);
  // A stored body whose last chunk says something the note does not: taken over unread.
  std::string stored = text.body;
  const std::size_t last = stored.size() - chunks->chunks.back().body_bytes;
  stored.replace(last, 5, "ZZZZZ");
  p.markdown->insert(0, "Typed ");
  ASSERT_TRUE(index_chunks(p, &*chunks, stored, true, text));
  EXPECT_EQ(text.body.substr(text.body.size() - chunks->chunks.back().body_bytes, 5), "ZZZZZ");
  EXPECT_EQ(text.body.substr(0, 6), "typed ");
}

TEST(IndexChunks, AFenceClosedInALaterChunkIsParsedWhole) {
  NotePackage p;
  p.meta.id = "n";
  std::string md;
  while (md.size() < 300'000) md += "a line of words\n\n";
  p.markdown = md;
  IndexText text;
  std::optional<IndexChunks> chunks = index_chunks(p, nullptr, {}, true, text);
  ASSERT_TRUE(chunks);
  // A fence opened half-way that nothing closes, as while its code is typed: no fence, and the
  // rest of the note is still cut into chunks.
  p.markdown->insert(md.size() / 2 - md.size() / 2 % 17, "```\n");
  const std::string stored = text.body;
  chunks = index_chunks(p, &*chunks, stored, true, text);
  ASSERT_TRUE(chunks);
  expect_same(text, whole(p));
  EXPECT_GT(chunks->chunks.size(), 3u);
  // Closed near the end, it holds every chunk between: they cannot stand alone.
  p.markdown->insert(p.markdown->size() - 17 * 10, "```\n");
  EXPECT_FALSE(index_chunks(p, &*chunks, text.body, true, text));
}

class BigNoteSaveTest : public wren::testing::StoreTest {};

// The store's saves of a big note, each after an edit, index it as a whole parse does, also
// after the index was rewritten behind the store's back.
TEST_F(BigNoteSaveTest, SavesInChunksIndexAsAWholeParse) {
  NotePackage p = varied_note(kChunksFrom + 200'000, 5);
  p.meta.created = p.meta.modified = p.meta.date = 1000;
  const auto check = [&](const NotePackage& saved) {
    const NotePackage derived = derive_index_fields(saved);
    EXPECT_EQ(saved.meta.title, derived.meta.title);
    EXPECT_EQ(saved.meta.snippet, derived.meta.snippet);
    EXPECT_EQ(saved.meta.tags, derived.meta.tags);
    EXPECT_TRUE(text("SELECT body FROM notes_fts WHERE zguid = ?1", "big-note") ==
                fts_row(saved).body);
    EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 1);
  };
  NotePackage saved = save(p);
  check(saved);
  saved.markdown->insert(saved.markdown->size() / 2, "\nA freshly typed #Hashtag line\n");
  saved = save(saved);
  check(saved);
  EXPECT_EQ(store->search("freshly", false), std::vector<std::string>{"BIG-Note"});

  // The full-text row rewritten by someone else: the next save does not take it over.
  {
    wren::core::SqlStatement st(store->db, "UPDATE notes_fts SET body = 'stale' WHERE zguid = ?1");
    st.bind_text(1, "big-note");
    ASSERT_EQ(st.step(), SQLITE_DONE);
  }
  saved.markdown->insert(0, "Front ");
  saved = save(saved);
  check(saved);
  EXPECT_TRUE(store->search("stale", false).empty());
}

}  // namespace
