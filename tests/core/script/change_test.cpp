/*
 * Checks the helpers that script edits build on: listing a document as paragraphs, finding one by
 * index or text, carrying a selection across an edit, and the table of block names. Most documents
 * are parsed from Markdown, listed by paragraphs(), and the list is then either compared field by
 * field or handed to pick_paragraph. Offsets count UTF-16 units in the document's editable text,
 * where consecutive lines are one unit apart. A failed pick is a null pointer plus a message in
 * the caller's error string.
 */
#include "core/script/change.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "foundation/text.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::script;
using wren::core::dialect::Document;
using wren::core::dialect::parse;

using wren::testing::doc_of;

// The expected form of one Paragraph. The index is left out because expect_lines takes it from the
// position in the list.
struct Line {
  std::int32_t block, start, end;
  std::u16string text;
  std::string type;
};

// A size mismatch returns from this helper before the loop can index past the shorter list, but
// the calling test carries on.
void expect_lines(const std::vector<Paragraph>& list, const std::vector<Line>& lines) {
  ASSERT_EQ(list.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[i].index, static_cast<std::int32_t>(i));
    EXPECT_EQ(list[i].block, lines[i].block);
    EXPECT_EQ(list[i].start, lines[i].start);
    EXPECT_EQ(list[i].end, lines[i].end);
    EXPECT_EQ(list[i].text, lines[i].text);
    EXPECT_EQ(list[i].type, lines[i].type);
  }
}

TEST(Paragraphs, BlankDocumentsListNothingAndATrailingBlankLineIsDropped) {
  EXPECT_TRUE(paragraphs(Document{}, {}).empty());
  EXPECT_TRUE(paragraphs(doc_of(u""), {}).empty());
  // The line feed opens a second, blank line, which is dropped when it comes last, so "abc" still
  // ends at 3.
  expect_lines(paragraphs(doc_of(u"abc\n"), {}), {{0, 0, 3, u"abc", "p"}});
  // Two blank lines: only the last goes.
  expect_lines(paragraphs(doc_of(u"abc\n\n"), {}),
               {{0, 0, 3, u"abc", "p"}, {1, 4, 4, u"", "empty"}});
}

TEST(Paragraphs, LinesOfOneBlockShareItAndOffsetsAreEditableText) {
  using wren::core::dialect::Block;
  using wren::core::dialect::InlineText;
  // Built by hand so that one block holds a line feed. Both its lines report block 0, and the
  // break between blocks takes one unit just like the line feed: a is 0-1, b is 2-3, c is 4-5.
  const Document two_lines{{Block::paragraph(InlineText(u"a\nb")), Block::quote(InlineText(u"c"))}};
  expect_lines(paragraphs(two_lines, {}),
               {{0, 0, 1, u"a", "p"}, {0, 2, 3, u"b", "p"}, {1, 4, 5, u"c", "quote"}});
}

TEST(Paragraphs, TypeNames) {
  // Seven hashes are capped at h6, and a line underlined with === becomes h1. The table and the
  // fenced code each count as one paragraph although they span several source lines, so the
  // picture lands at index 10.
  const auto list = paragraphs(
      doc_of(u"####### deep\nTitle\n===\n[x] done\n[ ] open\n1. one\n> q\n\n***\n"
             u"| a | b |\n| --- | --- |\n| 1 | 2 |\n```\ncode\n```\n![pic](attachments/p.png)\n"
             u"[doc](attachments/d.pdf)\n```wrenfolio-note inner\nbody\n```\nplain"),
      {});
  std::vector<std::string> types;
  for (const Paragraph& p : list) types.push_back(p.type);
  EXPECT_EQ(types, (std::vector<std::string>{"h6", "h1", "checkbox", "checkbox", "numbered",
                                             "quote", "empty", "rule", "table", "code", "image", "file",
                                             "attachment", "p"}));
  EXPECT_EQ(list[2].checked, true);
  EXPECT_EQ(list[3].checked, false);
  // The value is unset outside checkbox items, so false can be read as an open box.
  EXPECT_FALSE(list[4].checked.has_value());
  EXPECT_EQ(list[10].text, u"");
  // The predicate decides between "drawing" and "image". The empty one used above leaves the same
  // picture an "image".
  const IsDrawing drawing = [](const auto&) { return true; };
  EXPECT_EQ(paragraphs(doc_of(u"![pic](attachments/p.png)"), drawing)[0].type, "drawing");
}

TEST(AttachmentKinds, OnePerElementInDocumentOrder) {
  // Two pictures in one paragraph give two entries; repeats are kept. The note fence is named
  // "note" here, whereas paragraphs() lists it as "attachment".
  EXPECT_EQ(attachment_kinds(doc_of(u"![a](attachments/a.png) x ![b](attachments/b.png)\n"
                                    u"```wrenfolio-note n\nbody\n```\n```wrenfolio-math m\nx\n```"),
                             {}),
            (std::vector<std::string>{"image", "image", "note", "attachment"}));
}

TEST(PickParagraph, IndexBeatsMatchAndEqualityBeatsContainment) {
  const auto list = paragraphs(doc_of(u"Buy groceries\nGroceries\n\u00C4pfel"), {});
  std::string error;
  // Index 0 wins although the text equals paragraph 1.
  EXPECT_EQ(pick_paragraph(list, 0, u"groceries", "t", {}, "paragraph", error), &list[0]);
  // The text is trimmed and folded first. Paragraph 0 also contains it and comes earlier, but an
  // equal paragraph is preferred to a containing one.
  EXPECT_EQ(pick_paragraph(list, -1, u"  GROCERIES ", "t", {}, "paragraph", error), &list[1]);
  EXPECT_EQ(pick_paragraph(list, -1, u"buy", "t", {}, "paragraph", error), &list[0]);
  EXPECT_EQ(error, "");
  // Only A-Z fold.
  EXPECT_EQ(pick_paragraph(list, -1, u"\u00E4pfel", "t", {}, "paragraph", error), nullptr);
  EXPECT_EQ(error, "t: no paragraph reads \u201C\u00E4pfel\u201D.");
}

TEST(PickParagraph, RefusalsUnderBothToolNames) {
  const auto three = paragraphs(doc_of(u"One\n- two\n[ ] Three"), {});
  const ParagraphFilter items = [](const Paragraph& p) { return p.type == "checkbox"; };
  struct Case {
    const std::vector<Paragraph>* list;
    std::int32_t index;
    const char16_t* match;
    const char* tool;
    bool filtered;
    const char* noun;
    const char* error;
  };
  const std::vector<Paragraph> none;
  // Index -1 means no index was given, and a match of blanks counts as missing too. An index error
  // gives the size and range of the whole list even when a filter is set, and an empty list prints
  // its range as 0 to 0. A failed match is quoted trimmed and lowercased.
  const Case cases[] = {
      {&three, 5, u"", "apply_block", false, "paragraph",
       "apply_block: the note has 3 paragraphs (0\u20262); there is no paragraph 5."},
      {&none, 0, u"", "apply_block", false, "paragraph",
       "apply_block: the note has 0 paragraphs (0\u20260); there is no paragraph 0."},
      {&three, -1, u"   ", "apply_block", false, "paragraph",
       "apply_block needs \"paragraph\" (an index from get_note with blocks:true) or \"match\" "
       "(text of the paragraph)."},
      {&three, -1, u" Nothing Here ", "apply_block", false, "paragraph",
       "apply_block: no paragraph reads \u201Cnothing here\u201D."},
      {&three, 1, u"", "toggle_checkbox", true, "checkbox item",
       "toggle_checkbox: paragraph 1 is a bullet paragraph, not a checkbox item."},
      {&three, 7, u"", "toggle_checkbox", true, "checkbox item",
       "toggle_checkbox: the note has 3 paragraphs (0\u20262); there is no paragraph 7."},
      {&three, -1, u"", "toggle_checkbox", true, "checkbox item",
       "toggle_checkbox needs \"paragraph\" (an index from get_note with blocks:true) or "
       "\"match\" (text of the checkbox item)."},
      {&three, -1, u"two", "toggle_checkbox", true, "checkbox item",
       "toggle_checkbox: no checkbox item reads \u201Ctwo\u201D."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_EQ(pick_paragraph(*c.list, c.index, c.match, c.tool, c.filtered ? items : nullptr,
                             c.noun, error),
              nullptr);
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  // The result points into the caller's vector, so that list has to outlive it.
  EXPECT_EQ(pick_paragraph(three, -1, u"three", "toggle_checkbox", items, "checkbox item", error),
            &three[2]);
}

TEST(MapSelection, EndsBeforeStayInsideCollapseAfterShift) {
  using wren::core::edit::Selection;
  // The texts differ by XYZ inserted at 2. An offset after the insertion moves by 3, so 4 becomes
  // 7. The selection 1-5 spans the change and collapses to 5, the end of the new text, while 1-2
  // ends where the change begins and stays. With equal texts a backward selection keeps its
  // direction.
  EXPECT_EQ(map_selection({4, 4}, u"abcdef", u"abXYZcdef"), (Selection{7, 7}));
  EXPECT_EQ(map_selection({1, 5}, u"abcdef", u"abXYZcdef"), (Selection{5, 5}));
  EXPECT_EQ(map_selection({1, 2}, u"abcdef", u"abXYZcdef"), (Selection{1, 2}));
  EXPECT_EQ(map_selection({5, 3}, u"abcdef", u"abcdef"), (Selection{5, 3}));
  EXPECT_EQ(map_selection({6, 5}, u"abcdef", u"ab"), (Selection{2, 2}));
}

TEST(Texts, TrimmedAndLines) {
  EXPECT_EQ(trimmed(u"\u0085 a b\u3000\n"), u"a b");
  // Empty text still has one line, and a final line feed opens another empty one.
  EXPECT_EQ(lines_of(u""), std::vector<std::u16string>{u""});
  EXPECT_EQ(lines_of(u"a\n"), (std::vector<std::u16string>{u"a", u""}));
  // Object placeholders are taken out before trimming, otherwise the blanks beside them would
  // remain.
  EXPECT_EQ(paragraph_text(u" \uFFFC x \uFFFC"), u"x");
}

TEST(BlockNames, NineNamesInOrderEachWithItsCommand) {
  const std::vector<std::string> expected = {"h1",       "h2",       "h3",    "p",   "bullet",
                                             "numbered", "checkbox", "quote", "code"};
  EXPECT_EQ(block_names(), expected);
  // Equal addresses show that the list is one shared object, not rebuilt per call.
  EXPECT_EQ(&block_names(), &block_names());
  // Together with the loop below, the size rules out a command without a listed name.
  ASSERT_EQ(block_commands().size(), 9u);
  for (const std::string& name : block_names()) EXPECT_TRUE(block_commands().contains(name));
  using wren::core::edit::CommandKind;
  EXPECT_EQ(block_commands().at("numbered"), CommandKind::ordered_list);
  EXPECT_EQ(block_commands().at("bullet"), CommandKind::unordered_list);
  EXPECT_EQ(block_commands().at("code"), CommandKind::code);
}

}  // namespace
