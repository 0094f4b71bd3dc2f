/*
 * Builds a document that mentions attachments in paragraphs, headings, table cells, lists, quotes
 * and code, then compares the collected references with a hand-written list. Duplicates are
 * recognised by path, and the first mention decides both position and content.
 */
#include "core/dialect/attachment_refs.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wren::core::dialect;

// An inline text of one U+FFFC per reference.
InlineText with_refs(std::initializer_list<AttachmentRef> refs) {
  InlineText text;
  for (const AttachmentRef& ref : refs) {
    InlineRun run;
    run.kind = InlineKind::attachment;
    // Taken before the placeholder is appended, so it is that character's index: a second
    // reference gets start 1 and end 2.
    run.start = static_cast<std::int32_t>(text.text.size());
    run.end = run.start + 1;
    run.attachment = ref;
    text.text += kObjectChar;
    text.runs.push_back(run);
  }
  return text;
}

TEST(AttachmentRefs, EachPathOnceInOrderOfFirstUse) {
  const AttachmentRef a = AttachmentRef::image(u"a", u"attachments/a.png");
  // Shares its path with a but has another label and kind, so it must vanish in favour of a.
  const AttachmentRef a_again = AttachmentRef::file(u"other label", u"attachments/a.png");
  const AttachmentRef b = AttachmentRef::file(u"b", u"attachments/b.pdf");
  const AttachmentRef c = AttachmentRef::image(u"c", u"attachments/c.png");
  const AttachmentRef in_cell = AttachmentRef::image(u"d", u"attachments/d.png");
  // Differs from a in letter case alone and still counts as a separate path.
  const AttachmentRef upper = AttachmentRef::image(u"A", u"attachments/A.png");

  Block table;
  table.kind = BlockKind::table;
  table.header_cells().resize(1);
  table.header_cells()[0].content = with_refs({c});
  table.rows() = {std::vector<TableCell>(2)};
  table.rows()[0][1].content = with_refs({in_cell, b});

  // A run of another kind, and an attachment run without its reference, count for nothing.
  InlineText odd = with_refs({upper});
  odd.runs.push_back(InlineRun{});
  odd.runs.back().kind = InlineKind::attachment;
  odd.runs.push_back(InlineRun{});
  odd.runs.back().kind = InlineKind::link;
  odd.runs.back().url = u"attachments/z.png";

  std::vector<Block> blocks = {
      Block::paragraph(with_refs({a, b})),
      Block::code(u"![x](attachments/code.png)", u""),
      Block::heading(2, with_refs({a_again})),
      table,
      Block::list_item(ListType::bullet, with_refs({a}), false),
      Block::quote(odd),
  };
  // The paragraph gives a and b, the table header c, its row in_cell (b is already known), and the
  // quote upper. The image syntax in the code block gives nothing.
  std::vector<AttachmentRef> want = {a, b, c, in_cell, upper};
  EXPECT_EQ(attachment_refs(blocks), want);
  EXPECT_TRUE(attachment_refs({}).empty());
}

}  // namespace
