// Whatever the edit primitives make survives save and reload: `to_markdown` of an edited
// document parses back to the same editable text and the same block kinds.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/dialect/parse.hpp"
#include "core/dialect/paste.hpp"
#include "core/dialect/serialize.hpp"
#include "core/edit/document_edit.hpp"
#include "core/edit/edit_record.hpp"
#include "foundation/text.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;
using K = BlockKind;

using wren::testing::doc_of;

std::u16string reloaded_text(const Document& d) {
  return editable_text(Document{parse(to_markdown(d))});
}

void type(Document& d, BlockPosition a, BlockPosition b, std::u16string_view text) {
  replace_text(d, a, b, text, std::nullopt);
}

InlineRun run(InlineKind kind, std::int32_t start, std::int32_t end, std::u16string url = {}) {
  InlineRun r;
  r.kind = kind;
  r.start = start;
  r.end = end;
  r.url = std::move(url);
  return r;
}

// ---- One row per repaired case -------------------------------------------------------------

struct Row {
  const char* name;
  std::u16string_view markdown;
  std::function<void(Document&)> edit;
  std::u16string_view saved;
  std::u16string_view reloaded;
};

TEST(EditsSurviveReload, EachRepairedCase) {
  const Row rows[] = {
      {"Enter after a bullet item", u"- a", [](Document& d) { type(d, {0, 1}, {0, 1}, u"\n"); },
       u"- a\n- ", u"a\n"},
      {"Enter after a numbered item", u"2. a", [](Document& d) { type(d, {0, 1}, {0, 1}, u"\n"); },
       u"2. a\n3. ", u"a\n"},
      {"Enter after a checkbox item", u"[x] a",
       [](Document& d) { type(d, {0, 1}, {0, 1}, u"\n"); }, u"[x] a\n[ ] ", u"a\n"},
      {"Enter after a quote", u"> a", [](Document& d) { type(d, {0, 1}, {0, 1}, u"\n"); },
       u"> a\n> ", u"a\n"},
      {"empty line made a heading", u"",
       [](Document& d) { convert_block(d, 0, BlockTarget{1, 2, false}); }, u"##  ", u""},
      {"heading ending in #", u"# Learning C",
       [](Document& d) { type(d, {0, 10}, {0, 10}, u"#"); }, u"# Learning C# #", u"Learning C#"},
      {"heading ending in # before its closing run", u"# abc ##",
       [](Document& d) { type(d, {0, 3}, {0, 3}, u"#"); }, u"# abc# ##", u"abc#"},
      {"tail of a # without a space", u"# abc#",
       [](Document& d) { type(d, {0, 3}, {0, 3}, u"#"); }, u"# abc# ##", u"abc#"},
      {"link target holding )", u"x",
       [](Document& d) {
         InlineText t(u"Mercury");
         t.runs.push_back(run(InlineKind::link, 0, 7, u"https://example.org/w/Mercury_(planet)"));
         d.blocks[0] = Block::paragraph(std::move(t));
       },
       u"[Mercury](https://example.org/w/Mercury_(planet%29)", u"Mercury"},
      {"divider under a line of text", u"abc",
       [](Document& d) { insert_object_block(d, {0, 3}, {0, 3}, Block::rule(u"---")); },
       u"abc\n ---", u"abc\n\uFFFC"},
      {"two dividers in a row", u"",
       [](Document& d) {
         EditRecord r = insert_object_block(d, {0, 0}, {0, 0}, Block::rule(u"---"));
         r = insert_object_block(d, *r.caret, *r.caret, Block::rule(u"---"));
         type(d, *r.caret, *r.caret, u"x");
       },
       u"---\n ---\nx", u"\uFFFC\n\uFFFC\nx"},
      {"blank line deleted above an old divider", u"abc\n\n---",
       [](Document& d) { type(d, {0, 3}, {1, 0}, u""); }, u"abc\n ---", u"abc\n\uFFFC"},
      {"edited emphasis over an asterisk", u"_2*3_ is six",
       [](Document& d) { type(d, {0, 10}, {0, 10}, u"."); }, u"_2*3_ is six.", u"2*3 is six."},
      {"attachment converted to code", u"see ![a](attachments/a.png)",
       [](Document& d) { convert_block(d, 0, BlockTarget{6, 1, false}); },
       u"```\nsee ![a](attachments/a.png)\n```", u"see ![a](attachments/a.png)"},
      {"empty paste over a selection", u"abc",
       [](Document& d) { d.blocks = splice_markdown(d.blocks, {0, 1}, {0, 2}, u"").blocks; },
       u"ac", u"ac"},
      {"paste of line breaks only", u"abc",
       [](Document& d) { d.blocks = splice_markdown(d.blocks, {0, 1}, {0, 1}, u"\r\n\n").blocks; },
       u"abc", u"abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Document d = doc_of(row.markdown);
    row.edit(d);
    EXPECT_EQ(to_markdown(d), row.saved);
    EXPECT_EQ(reloaded_text(d), row.reloaded);
  }
}

TEST(EditsSurviveReload, PastingNothingPutsTheCaretWhereTheSelectionWas) {
  const Document d = doc_of(u"ab\ncd");
  const auto r = splice_markdown(d.blocks, {1, 1}, {0, 1}, u"\n");
  EXPECT_EQ(to_markdown(r.blocks), u"ad");
  EXPECT_EQ(r.caret, (BlockPosition{0, 1}));
}

TEST(EditsSurviveReload, RepairsLeaveParsedNotesAsWritten) {
  // Lines of a marker and blanks now read as empty items and quotes; they, and their
  // neighbours that already had a reading, write back byte for byte.
  for (const char16_t* md :
       {u"- ", u"-  \t", u"2. ", u"[ ] ", u"  + ", u"> ", u">>  ", u"- \r", u">x", u"# ",
        u"##  ", u"# C# #", u"# abc#", u"[a](u(x)) b", u"abc\n\n---", u"- a\n- \nb"}) {
    EXPECT_EQ(to_markdown(doc_of(md)), md) << wren::core::narrow(md);
  }
  const std::vector<Block> items = parse(u"- \nb\n>  \n- \r\n# ");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].kind, K::list_item);
  EXPECT_EQ(items[0].marker_space, u" ");
  EXPECT_EQ(items[1].kind, K::paragraph);  // an empty item takes no continuation line
  EXPECT_EQ(items[2].kind, K::quote);
  EXPECT_EQ(items[2].marker_space, u"  ");
  EXPECT_EQ(items[2].inline_text.text, u"");
  EXPECT_EQ(items[3].kind, K::paragraph);
  EXPECT_EQ(items[4].kind, K::paragraph);
  // A link target still ends at its first ")".
  const Block link = parse(u"[a](u(x)) b")[0];
  EXPECT_EQ(link.inline_text.text, u"a) b");
}

TEST(EditsSurviveReload, MarkerTextsAreUnchanged) {
  // The markers of a kind stay those of its table; only whole runs are written otherwise.
  InlineRun italic = run(InlineKind::italic, 0, 3);
  EXPECT_EQ(run_open_marker(italic), u"*");
  InlineRun link = run(InlineKind::link, 0, 1, u"a)b");
  EXPECT_EQ(run_close_marker(link), u"](a)b)");
  InlineText t(u"a*b");
  t.runs = {run(InlineKind::bold, 0, 3)};
  EXPECT_EQ(inline_to_markdown(t), u"__a*b__");
  t.text = u"a*_";
  EXPECT_EQ(inline_to_markdown(t), u"**a*_**");
}

// ---- The property over random edits -----------------------------------------------------------

BlockPosition random_inside_position(std::mt19937& rng, const Document& d) {
  const auto n = static_cast<std::int32_t>(d.blocks.size());
  BlockPosition p{std::uniform_int_distribution<std::int32_t>(0, n - 1)(rng), 0};
  p.offset = std::uniform_int_distribution<std::int32_t>(
      0, d.blocks[static_cast<std::size_t>(p.block)].text_length())(rng);
  return p;
}

std::string describe(BlockPosition a, BlockPosition b) {
  return "(" + std::to_string(a.block) + "," + std::to_string(a.offset) + ")-(" +
         std::to_string(b.block) + "," + std::to_string(b.offset) + ")";
}

// One edit as the editor makes it; `what` names it for the failure message.
void random_editor_edit(std::mt19937& rng, Document& d, std::string& what) {
  static const std::u16string texts[] = {u"x", u"ab", u"a1", u"\n", u"a\nb", u"\n\n", u"#"};
  static const StyleSet styles[] = {std::nullopt, std::set<std::int32_t>{0},
                                    std::set<std::int32_t>{1}, std::set<std::int32_t>{0, 1}};
  const BlockPosition a = random_inside_position(rng, d);
  const BlockPosition b =
      std::uniform_int_distribution<int>(0, 2)(rng) ? a : random_inside_position(rng, d);
  const int op = std::uniform_int_distribution<int>(0, 9)(rng);
  what = "op " + std::to_string(op) + " " + describe(a, b);
  switch (op) {
    case 0: {
      const BlockTarget target{std::uniform_int_distribution<int>(0, 6)(rng),
                               std::uniform_int_distribution<int>(1, 3)(rng),
                               std::uniform_int_distribution<int>(0, 1)(rng) == 1};
      what += " convert to " + std::to_string(target.target);
      convert_block(d, a.block, target);
      return;
    }
    case 1: set_checked(d, a.block); return;
    case 2:
      if (auto r = end_block_on_enter(d, a))
        apply_replacement(d, std::move(r->first), r->second, TypingKind::line_break);
      return;
    case 3: insert_object_block(d, a, b, Block::rule(u"---")); return;
    default: {
      const std::u16string& text = texts[std::uniform_int_distribution<std::size_t>(0, 6)(rng)];
      const StyleSet& style = styles[std::uniform_int_distribution<std::size_t>(0, 3)(rng)];
      what += " type " + wren::core::narrow(text) + (style ? " styled" : "");
      replace_text(d, a, b, text, style);
      return;
    }
  }
}

// Each block of `edited` comes back in `reloaded` with its kind and text.
bool same_blocks(const std::vector<Block>& edited, const std::vector<Block>& reloaded) {
  if (edited.size() != reloaded.size()) return false;
  for (std::size_t i = 0; i < edited.size(); ++i)
    if (edited[i].kind != reloaded[i].kind || edited[i].text() != reloaded[i].text()) return false;
  return true;
}

TEST(EditsSurviveReload, RandomEditsFromTheEmptyNote) {
  std::mt19937 rng(37);
  for (int note = 0; note < 1500; ++note) {
    Document d{{Block::empty({})}};
    std::string history;
    for (int step = 0; step < 12; ++step) {
      std::string what;
      random_editor_edit(rng, d, what);
      history += what + "\n";
      const std::u16string saved = to_markdown(d);
      const std::vector<Block> reloaded = parse(saved);
      ASSERT_EQ(editable_text(Document{reloaded}), editable_text(d))
          << history << "saved: " << wren::core::narrow(saved);
      ASSERT_TRUE(same_blocks(d.blocks, reloaded))
          << history << "saved: " << wren::core::narrow(saved);
    }
  }
}

}  // namespace
