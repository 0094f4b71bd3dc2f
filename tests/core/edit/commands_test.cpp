/*
 * Runs run_command on small parsed notes and checks the change it gives back: the new blocks as
 * Markdown, the new selection and the command's name. Selections are flat offsets into the text
 * without its markers, where neighbouring blocks are one offset apart and an object block such as
 * a rule or a table takes up one offset. In "abc\n\n---" the three blocks therefore start at 0, 4
 * and 5. A command that does not apply gives an empty result, which the tests treat as a refusal.
 */
#include "core/edit/commands.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::dialect;
using namespace wren::core::edit;

using wren::testing::md;

// The command's Markdown after a save and reload, so every case also shows it survives that.
std::u16string saved(const DocumentChange& change) {
  const std::u16string text = md(change.blocks);
  // The text must come out of a parse and a second write unchanged, so blocks that would read back
  // as something else fail here. This is EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  EXPECT_EQ(md(parse(text)), text);
  return text;
}

// Generated names differ from run to run, so only their shape can be checked: exactly eight
// lowercase hex digits. regex_match has to cover the whole string, so a ninth digit fails. The
// conversion is needed because std::regex works on char.
bool is_fresh_name(const std::u16string& name) {
  return std::regex_match(wren::to_utf8(name), std::regex("[0-9a-f]{8}"));
}

// Table, mathjax, chart and note have no row here; the tests further down run them.
TEST(RunCommand, EveryKind) {
  struct Case {
    // Some kinds need a range and others work from a caret. upper_case gives nothing at {2, 2},
    // while make_upper_case takes the word around the caret, so {5, 5} turns "def" into "DEF";
    // between two spaces it finds no word and gives nothing.
    CommandKind kind;
    const char16_t* in;
    // Counted in the parsed text, not in the Markdown of "in": for "## abc", offset 1 lies after
    // the "a". The ends may be reversed, as {3, 0} for strike, or lie past the text, as {0, 17}
    // over five characters.
    Selection selection;
    const char16_t* out;  // nullptr: the command gives nothing
    // Compared only when the command gives a change. For checked it also tells the direction,
    // "Checked" or "Unchecked".
    const char16_t* name;
  };
  // Bold follows the first selected character: "ab**cd**" starts plain, so all four letters become
  // bold, while {1, 6} in "**abcd** e" starts on a bold "b", so the range loses its bold and only
  // "a" keeps it. In the checked rows every checkbox gets the opposite of the first one's state,
  // and a plain line stays plain. For blockquote, {0, 5} ends where the rule starts and leaves it
  // out, while {0, 6} covers it and is refused. Code also refuses a heading, a tag or an
  // attachment.
  const Case cases[] = {
      {CommandKind::heading1, u"abc", {1, 1}, u"# abc", u"Heading"},
      {CommandKind::heading2, u"abc", {1, 1}, u"## abc", u"Heading"},
      {CommandKind::heading3, u"abc", {1, 1}, u"### abc", u"Heading"},
      {CommandKind::heading4, u"abc", {1, 1}, u"#### abc", u"Heading"},
      {CommandKind::heading5, u"abc", {1, 1}, u"##### abc", u"Heading"},
      {CommandKind::heading6, u"abc", {1, 1}, u"###### abc", u"Heading"},
      {CommandKind::paragraph, u"## abc", {1, 1}, u"abc", u"Paragraph"},
      {CommandKind::paragraph, u"abc", {1, 1}, nullptr, u""},
      {CommandKind::bold, u"abc def", {0, 3}, u"**abc** def", u"Bold"},
      {CommandKind::bold, u"ab**cd**", {0, 4}, u"**abcd**", u"Bold"},
      {CommandKind::bold, u"**abcd** e", {1, 6}, u"**a**bcd e", u"Bold"},
      {CommandKind::bold, u"abc", {1, 1}, nullptr, u""},
      {CommandKind::italic, u"abc def", {4, 7}, u"abc *def*", u"Italic"},
      {CommandKind::underline, u"abc", {0, 3}, u"<u>abc</u>", u"Underline"},
      {CommandKind::strike, u"abc", {3, 0}, u"~~abc~~", u"Strike"},
      {CommandKind::ordered_list, u"abc\ndef", {0, 7}, u"1. abc\n2. def", u"Ordered List"},
      {CommandKind::ordered_list,
       u"1. one\nabc\ndef",
       {7, 14},
       u"1. one\n2. abc\n3. def",
       u"Ordered List"},
      {CommandKind::unordered_list, u"abc", {2, 2}, u"- abc", u"Unordered List"},
      {CommandKind::checkbox_list, u"abc", {2, 2}, u"[ ] abc", u"Checkbox List"},
      {CommandKind::blockquote, u"abc", {2, 2}, u"> abc", u"Blockquote"},
      {CommandKind::blockquote, u"abc\n\n---", {0, 5}, u"> abc\n> \n ---", u"Blockquote"},
      {CommandKind::blockquote, u"abc\n\n---", {0, 6}, nullptr, u""},
      {CommandKind::code, u"a\nb\nc", {0, 5}, u"```\na\nb\nc\n```", u"Code"},
      {CommandKind::code, u"abc", {1, 1}, u"```\nabc\n```", u"Code"},
      {CommandKind::code, u"```\nabc\n```", {1, 1}, nullptr, u""},
      {CommandKind::code, u"a\n# b", {0, 3}, nullptr, u""},
      {CommandKind::code, u"a\n\n---", {0, 4}, nullptr, u""},
      {CommandKind::code, u"a #tag", {0, 3}, nullptr, u""},
      {CommandKind::code, u"see ![i](attachments/i.png)", {0, 3}, nullptr, u""},
      {CommandKind::line, u"abc", {3, 3}, u"abc\n ---", u"Line"},
      {CommandKind::line, u"", {0, 0}, u"---", u"Line"},
      {CommandKind::line, u"abcd", {2, 2}, u"ab\n ---\ncd", u"Line"},
      {CommandKind::line, u"---\nabc", {0, 2}, nullptr, u""},
      {CommandKind::line, u"abc", {0, 3}, u"---", u"Line"},
      {CommandKind::upper_case, u"abc def", {0, 3}, u"ABC def", u"Upper Case"},
      {CommandKind::upper_case, u"abc def", {2, 2}, nullptr, u""},
      {CommandKind::lower_case, u"ABC DEF", {0, 7}, u"abc def", u"Lower Case"},
      {CommandKind::title_case, u"abc def", {0, 7}, u"Abc Def", u"Title Case"},
      {CommandKind::sentence_case, u"ABC. DEF", {0, 8}, u"Abc. Def", u"Sentence Case"},
      {CommandKind::sort_ascending, u"b\nc\na", {0, 5}, u"a\nb\nc", u"Sort Ascending"},
      {CommandKind::sort_ascending, u"b\na", {0, 0}, nullptr, u""},
      {CommandKind::sort_descending, u"b\nc\na", {0, 5}, u"c\nb\na", u"Sort Descending"},
      {CommandKind::remove_duplicates, u"a\nA\nb", {0, 5}, u"a\nb", u"Remove Duplicates"},
      {CommandKind::make_one_paragraph, u"a\nb", {0, 3}, u"a. b. ", u"Make One Paragraph"},
      {CommandKind::remove_white_lines, u"a\n\nb", {0, 4}, u"a\nb", u"Remove White Lines"},
      {CommandKind::make_upper_case, u"abc def", {5, 5}, u"abc DEF", u"Make Upper Case"},
      {CommandKind::make_upper_case, u"abc  def", {4, 4}, nullptr, u""},
      {CommandKind::make_lower_case, u"ABC DEF", {1, 1}, u"abc DEF", u"Make Lower Case"},
      {CommandKind::capitalize, u"abc def", {0, 7}, u"Abc Def", u"Capitalize"},
      {CommandKind::checked, u"[x] a\n[ ] b\n[x] c", {0, 17}, u"[ ] a\n[ ] b\n[ ] c", u"Unchecked"},
      {CommandKind::checked, u"[ ] a\nplain\n[x] b", {0, 15}, u"[x] a\nplain\n[x] b", u"Checked"},
      {CommandKind::checked, u"a\nb", {0, 3}, nullptr, u""},
  };
  for (const Case& c : cases) {
    // All rows fail on the same few lines below, so the trace is what tells which row it was.
    SCOPED_TRACE(wren::to_utf8(c.in) + " kind " + std::to_string(static_cast<int>(c.kind)));
    const auto change = run_command(parse(c.in), c.selection, c.kind);
    if (!c.out) {
      EXPECT_FALSE(change);
      continue;
    }
    // ASSERT ends the whole test here, because the lines below read the change and an empty result
    // has none.
    ASSERT_TRUE(change);
    EXPECT_EQ(saved(*change), c.out);
    EXPECT_EQ(change->name, c.name);
  }
}

TEST(RunCommand, Refusals) {
  // A note without any block has nothing to convert, even for a caret at 0.
  EXPECT_FALSE(run_command({}, {0, 0}, CommandKind::heading1));
  // Neither 34 nor -1 is a command, so the number must be turned down although the selection is
  // usable.
  EXPECT_FALSE(run_command(parse(u"abc"), {0, 3}, static_cast<CommandKind>(34)));
  EXPECT_FALSE(run_command(parse(u"abc"), {0, 3}, static_cast<CommandKind>(-1)));
  // Every insertion refuses a selection touching an object block.
  for (CommandKind k : {CommandKind::line, CommandKind::table, CommandKind::mathjax,
                        CommandKind::chart, CommandKind::note})
    EXPECT_FALSE(run_command(parse(u"abc\n\n---"), {1, 6}, k));
  // A nested note does not swallow an attachment.
  EXPECT_FALSE(run_command(parse(u"a ![i](attachments/i.png)"), {0, 3}, CommandKind::note));
  EXPECT_EQ(command_name(CommandKind::italic), u"Italic");
  // An unknown kind has an empty name instead of failing.
  EXPECT_EQ(command_name(static_cast<CommandKind>(40)), u"");
}

// A caret right after a table that ends the note (or right before one) takes every insertion
// on a paragraph of its own beside the table, which stays as it was; a table next to the table
// reads back as a table of its own.
TEST(RunCommand, InsertionsAtACaretBesideATableGoNextToIt) {
  const auto blocks = parse(u"abc\n\n| a | b |\n| --- | --- |\n| 1 | 2 |");
  const auto table = blocks.size() - 1;
  ASSERT_EQ(blocks[table].kind, BlockKind::table);
  // The blocks start at 0, 4 and 5, so before is 5: the caret at 5 is left of the table and the
  // one at 6 is right of it.
  const std::int32_t before = block_starts(blocks)[table];
  const std::u16string table_md = md({blocks.back()});
  for (CommandKind k : {CommandKind::line, CommandKind::table, CommandKind::mathjax,
                        CommandKind::chart, CommandKind::note}) {
    SCOPED_TRACE(static_cast<int>(k));
    const auto below = run_command(blocks, {before + 1, before + 1}, k);
    ASSERT_TRUE(below);
    // Two blocks are added to the three: an empty one that keeps the neighbours apart, and the
    // inserted object.
    ASSERT_EQ(below->blocks.size(), table + 3);
    EXPECT_EQ(md({below->blocks[table]}), table_md);
    EXPECT_EQ(below->blocks[table + 1].kind, BlockKind::empty);
    EXPECT_TRUE(below->blocks[table + 2].is_object());
    // With the table at 5, the empty block is at 7 and the object at 8, so the caret after the
    // object is at 9, which is before + 4.
    EXPECT_EQ(below->selection, (Selection{before + 4, before + 4}));
    EXPECT_EQ(parse(saved(*below)).size(), table + 3);

    const auto above = run_command(blocks, {before, before}, k);
    ASSERT_TRUE(above);
    // Here the order is object, empty block, table. The object takes over offset 5, so the caret
    // after it is at 6.
    ASSERT_EQ(above->blocks.size(), table + 3);
    EXPECT_TRUE(above->blocks[table].is_object());
    EXPECT_EQ(md({above->blocks.back()}), table_md);
    EXPECT_EQ(above->selection, (Selection{before + 1, before + 1}));
    // The block count must survive a reload, or the object and the table would have merged in the
    // Markdown.
    EXPECT_EQ(parse(saved(*above)).size(), table + 3);
  }
}

// The blocks start at 0, 2, 5, 8, 11 and 14. A range that ends exactly on a block's start has
// selected nothing in that block, so it must not be converted.
TEST(RunCommand, RangeEndingAtBlockStartLeavesThatBlockOut) {
  const auto blocks = parse(u"a\nbb\ncc\ndd\nee\nf");
  // From the middle of block 1 to offset 0 of block 4.
  auto change = run_command(blocks, {3, 11}, CommandKind::heading1);
  ASSERT_TRUE(change);
  EXPECT_EQ(md(change->blocks), u"a\n# bb\n# cc\n# dd\nee\nf");
  // One offset further, 12 lies after the first "e" of "ee", so that block now belongs to the
  // range.
  change = run_command(blocks, {3, 12}, CommandKind::heading1);
  ASSERT_TRUE(change);
  EXPECT_EQ(md(change->blocks), u"a\n# bb\n# cc\n# dd\n# ee\nf");
}

// Offset 2 is the end of "ab", where no character follows in the block. A probe that stopped there
// would find plain text and set bold, leaving "**cd**" as it is, instead of removing it.
TEST(RunCommand, StyleProbeMovesPastBlockEnd) {
  // The selection starts at the end of "ab"; the first selected character is bold "c".
  const auto change = run_command(parse(u"ab\n**cd**"), {2, 5}, CommandKind::bold);
  ASSERT_TRUE(change);
  EXPECT_EQ(md(change->blocks), u"ab\ncd");
}

// The caret splits "abcd" into two paragraphs around the table. They start at 0 and 5 with the
// table at 3, which puts the caret after the table at 4.
TEST(RunCommand, TableInMidParagraphSplitsIt) {
  const auto change = run_command(parse(u"abcd"), {2, 2}, CommandKind::table);
  ASSERT_TRUE(change);
  ASSERT_EQ(change->blocks.size(), 3u);
  EXPECT_EQ(change->blocks[0].text(), u"ab");
  EXPECT_EQ(change->blocks[1].kind, BlockKind::table);
  EXPECT_EQ(change->blocks[1].header_cells().size(), 3u);
  EXPECT_EQ(change->blocks[1].rows().size(), 3u);
  EXPECT_EQ(change->blocks[1].header_cells()[0].content.text, u"Header 1");
  EXPECT_EQ(change->blocks[2].text(), u"cd");
  EXPECT_EQ(change->selection, (Selection{4, 4}));  // right after the table
  EXPECT_EQ(change->name, u"Table");
  const std::u16string text = saved(*change);
  // Only the ends of the Markdown are compared, which shows that both halves stand on lines of
  // their own.
  EXPECT_EQ(text.substr(0, 3), u"ab\n");
  EXPECT_EQ(text.substr(text.size() - 3), u"\ncd");

  // Two letters selected in the middle: the text before, the table, the text after.
  const auto over = run_command(parse(u"abcdef"), {2, 4}, CommandKind::table);
  ASSERT_TRUE(over);
  ASSERT_EQ(over->blocks.size(), 3u);
  EXPECT_EQ(over->blocks[0].text(), u"ab");
  EXPECT_EQ(over->blocks[2].text(), u"ef");
}

TEST(RunCommand, EmbedsGetFreshNames) {
  struct Case {
    CommandKind kind;
    EmbedKind embed;
    const char16_t* name;
  };
  for (const Case& c : {Case{CommandKind::mathjax, EmbedKind::math, u"Mathjax"},
                        Case{CommandKind::chart, EmbedKind::chart, u"Chart"},
                        Case{CommandKind::note, EmbedKind::note, u"Note"}}) {
    // The single empty block is replaced, not kept beside the embed, so one block is left and the
    // caret after it is at 1.
    const auto change = run_command(parse(u""), {0, 0}, c.kind);
    ASSERT_TRUE(change);
    ASSERT_EQ(change->blocks.size(), 1u);
    const Block& b = change->blocks[0];
    EXPECT_EQ(b.kind, BlockKind::embed);
    EXPECT_EQ(b.embed_kind, c.embed);
    EXPECT_TRUE(is_fresh_name(b.embed_name())) << wren::to_utf8(b.embed_name());
    EXPECT_EQ(change->name, c.name);
    EXPECT_EQ(change->selection, (Selection{1, 1}));
    const auto reread = parse(saved(*change));
    ASSERT_EQ(reread.size(), 1u);
    // The name has to be the same after a reload, not just well formed.
    EXPECT_EQ(reread[0].embed_name(), b.embed_name());
  }
  const auto chart = run_command(parse(u""), {0, 0}, CommandKind::chart);
  EXPECT_EQ(chart->blocks[0].embed_attributes().at(u"type"), u"bar");
}

// A nested note splits the paragraph in the same way as a table: "ab" at 0, the embed at 3, "cd"
// at 5.
TEST(RunCommand, NestedNoteSplitsAtCaret) {
  const auto change = run_command(parse(u"abcd"), {2, 2}, CommandKind::note);
  ASSERT_TRUE(change);
  ASSERT_EQ(change->blocks.size(), 3u);
  EXPECT_EQ(change->blocks[0].text(), u"ab");
  EXPECT_EQ(change->blocks[1].embed_kind, EmbedKind::note);
  EXPECT_EQ(change->blocks[2].text(), u"cd");
  EXPECT_EQ(change->selection, (Selection{4, 4}));
}

// The caret stands on the empty line that is removed. It keeps offset 2, which is now the start of
// "b".
TEST(RunCommand, RemoveWhiteLinesWithCaretCollapses) {
  const auto change = run_command(parse(u"a\n\nb"), {2, 2}, CommandKind::remove_white_lines);
  ASSERT_TRUE(change);
  EXPECT_EQ(md(change->blocks), u"a\nb");
  EXPECT_EQ(change->selection, (Selection{2, 2}));
}

}  // namespace
