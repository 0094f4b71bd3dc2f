/*
 * Checks how Markdown supplied by a script gets into and out of a note. Incoming text is
 * normalised and parsed, then inserted at a place in the note, put in place of the body, or joined
 * with a title and tags into a new one. The resulting Change reports location, inserted and caret
 * in units of editable text, so Markdown markers do not count. Outgoing text uses an export form
 * that differs from the saved one, and a reload test ties both directions together.
 */
#include "core/script/markdown_body.hpp"

#include <gtest/gtest.h>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/script/test_changes.hpp"
#include "foundation/text.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::script;
using wren::core::dialect::BlockKind;
using wren::core::dialect::Document;
using wren::core::edit::Selection;

using wren::testing::doc_of;
using wren::testing::markdown_of;

TEST(NormalizeMarkdown, LineEndsTrailingBlanksFencesAndTaskItems) {
  // CRLF and a lone CR become LF, blanks at line ends go, and so do empty lines at the end.
  EXPECT_EQ(normalize_markdown(u"a  \r\nb\t\rc \n\n"), u"a\nb\nc");
  // Blanks inside the fence and on its opening line are kept, since they may belong to the code;
  // trimming resumes after it closes.
  EXPECT_EQ(normalize_markdown(u"x \n  ```js  \ncode  \n```\ny  "), u"x\n  ```js  \ncode  \n```\ny");
  // A task item loses its bullet but keeps its indent, giving the form notes are saved in. A blank
  // is needed after the bracket, so "- [x]no" stays an ordinary list item.
  EXPECT_EQ(normalize_markdown(u"- [X] word\n  * [ ]\tlater\n- [x]no"),
            u"[x] word\n  [ ] later\n- [x]no");
  EXPECT_EQ(normalize_markdown(u" \n\t\n"), u"");
  // U+00A0 is not trimmed at line ends.
  EXPECT_EQ(normalize_markdown(u"a\u00A0"), u"a\u00A0");
}

TEST(ParseMarkdown, TaskItemArrivesChecked) {
  const Document parsed = parse_markdown(u"- [X] word");
  ASSERT_EQ(parsed.blocks.size(), 1u);
  EXPECT_TRUE(parsed.blocks[0].is_checked());
  // Empty input still parses to one block, not to a document without blocks.
  EXPECT_EQ(parse_markdown(u"").blocks.size(), 1u);
  EXPECT_TRUE(is_blank_document(parse_markdown(u"\r\n")));
}

TEST(InsertMarkdown, AtTheEnd) {
  Change change = insert_markdown(doc_of(u"abc"), u"xyz", "end", u"", std::nullopt);
  EXPECT_EQ(change.at, "end");
  EXPECT_EQ(change.location, 3);
  // The line break that sets the new text apart is counted, so "xyz" gives 4.
  EXPECT_EQ(change.inserted, 4);
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(markdown_of(change), u"abc\nxyz");

  // A place name that is not known acts like the end and is reported back as given. The final
  // blank line is filled, so the text starts at 4, behind the line feed.
  change = insert_markdown(doc_of(u"abc\n"), u"xyz", "elsewhere", u"", std::nullopt);
  EXPECT_EQ(change.at, "elsewhere");
  EXPECT_EQ(change.location, 4);
  EXPECT_EQ(markdown_of(change), u"abc\nxyz");

  change = insert_markdown(doc_of(u"abc"), u"x  \r\n```\nc  \r\n```", "end", u"", std::nullopt);
  EXPECT_EQ(markdown_of(change), u"abc\nx\n```\nc  \n```");

  // Input that is blank after normalising leaves the note alone and reports zeros instead of an
  // end position.
  change = insert_markdown(doc_of(u"abc"), u"  \n\n \t", "end", u"", std::nullopt);
  EXPECT_FALSE(change.changed);
  EXPECT_EQ(change.location, 0);
  EXPECT_EQ(change.inserted, 0);
}

TEST(InsertMarkdown, AtTheStart) {
  // Nothing of the blank note remains in front of or behind the insertion. The six units are "T",
  // a line break and "body", without the heading marker.
  Change change = insert_markdown(Document{}, u"# T\nbody", "start", u"", std::nullopt);
  EXPECT_EQ(change.document, parse_markdown(u"# T\nbody"));
  EXPECT_EQ(change.location, 0);
  EXPECT_EQ(change.inserted, 6);

  change = insert_markdown(doc_of(u"old"), u"new", "start", u"", std::nullopt);
  EXPECT_EQ(markdown_of(change), u"new\nold");
}

TEST(InsertMarkdown, AfterAHeading) {
  // In editable text the second heading ends at 5 + 1 + 4 + 1 + 13 = 24, so the insertion starts
  // at 25. Its six units are "eggs", the line break and the added blank line.
  const Document note = doc_of(u"# Intro\ntext\n## Shopping list\nmilk");
  Change change = insert_markdown(note, u"- eggs", "after_heading", u"  shopping LIST ", {});
  // A blank line keeps "milk" from reading back as the item's next line.
  EXPECT_EQ(markdown_of(change), u"# Intro\ntext\n## Shopping list\n- eggs\n\nmilk");
  EXPECT_EQ(change.location, 25);
  EXPECT_EQ(change.inserted, 6);
  // Containment when nothing is equal.
  change = insert_markdown(note, u"x", "after_heading", u"tro", {});
  EXPECT_EQ(markdown_of(change), u"# Intro\nx\ntext\n## Shopping list\nmilk");
}

TEST(InsertMarkdown, AtTheCursor) {
  // A backward selection is replaced like a forward one: "cd" goes, the location is its lower end
  // 2, and the caret follows the new text at 2 + 2 = 4.
  Change change = insert_markdown(doc_of(u"abcdef"), u"XY", "cursor", u"", Selection{4, 2});
  EXPECT_EQ(markdown_of(change), u"abXYef");
  EXPECT_EQ(change.location, 2);
  EXPECT_EQ(change.caret, 4);
  EXPECT_EQ(change.inserted, 2);

  // Offsets past the end are clamped to the text length, 3, so an outdated selection appends.
  change = insert_markdown(doc_of(u"abc"), u"Z", "cursor", u"", Selection{50, 90});
  EXPECT_EQ(markdown_of(change), u"abcZ");
  EXPECT_EQ(change.location, 3);
  EXPECT_EQ(change.caret, 4);
}

TEST(InsertMarkdown, Refusals) {
  const Document note = doc_of(u"# One\n## Two \u201Cq\u201D\ntext");
  EXPECT_EQ(insert_markdown(note, u"x", "cursor", u"", std::nullopt).error,
            "insert_markdown: \"at\": \"cursor\" needs the note open in an editor (open_note), "
            "it has no cursor otherwise.");
  // The argument is quoted untrimmed, and the headings are listed in document order without their
  // markers. A note without headings lists "none".
  EXPECT_EQ(insert_markdown(note, u"x", "after_heading", u" Three ", std::nullopt).error,
            "insert_markdown: no heading reads \u201C Three \u201D. The headings are: "
            "\u201COne\u201D, \u201CTwo \u201Cq\u201D\u201D.");
  EXPECT_EQ(insert_markdown(doc_of(u"text"), u"x", "after_heading", u"a", std::nullopt).error,
            "insert_markdown: no heading reads \u201Ca\u201D. The headings are: none.");
}

TEST(SetMarkdown, RefusesToDropAttachmentsUnlessTold) {
  const Document note = doc_of(
      u"![a](attachments/a.png)\ntext ![b](attachments/b.png)\n```wrenfolio-note n\nbody\n```");
  // The message counts every attachment but names each kind once, so two images and a note read as
  // 3 and "image, note".
  const Change refused = set_markdown(note, u"new", false, {});
  EXPECT_EQ(refused.error,
            "set_markdown: the note contains 3 attachment(s) Markdown cannot carry (image, note); "
            "rewriting the body would delete them. Edit around them (replace_text, "
            "insert_markdown, apply_block) or pass \"discard_attachments\": true.");
  const Change done = set_markdown(note, u"new\r\n", true, {});
  EXPECT_TRUE(done.changed);
  EXPECT_EQ(markdown_of(done), u"new");
  // The length is taken after normalising, so the CRLF does not count.
  EXPECT_EQ(done.length, 3);
}

TEST(SetMarkdown, SameExportMarkdownChangesNothing) {
  const Document note = doc_of(u"Title\n* item");
  // Both texts export to the same Markdown, so the original document is kept as it is instead of
  // being parsed anew.
  const Change change = set_markdown(note, u"Title\n- item  ", false, {});
  EXPECT_EQ(change.error, "");
  EXPECT_FALSE(change.changed);
  EXPECT_EQ(change.document, note);
}

TEST(CreateNoteBody, TitleMarkdownAndTagsOnce) {
  // Repeated tags are written once, in the order they first appear.
  EXPECT_EQ(create_note_body(u"", u"", {u"a", u"b", u"a"}), u"#a #b");
  // A title has to fit on one heading line, so CR and LF are each replaced by a space, which
  // leaves two.
  EXPECT_EQ(create_note_body(u"Two\r\nlines", u"body  \n\n", {u"x"}), u"# Two  lines\nbody\n#x");
  EXPECT_EQ(create_note_body(u"T", u"- [ ] task", {}), u"# T\n[ ] task");
}

TEST(NoteMarkdown, ExportFormWithPlaceholders) {
  // The export form writes a task item with a bullet, unlike the saved form, and puts a bracketed
  // kind where an attachment stands.
  const std::u16string markdown = note_markdown(doc_of(u"[x] done\n![a](attachments/a.png)"), {});
  EXPECT_TRUE(markdown.starts_with(u"- [x] done\n[image]")) << wren::to_utf8(markdown);
}

// What a script writes survives saving and reloading unchanged.
TEST(RoundTrip, ScriptResultsReloadUnchanged) {
  // The note has no attachments, so set_markdown may replace its body without being told to
  // discard them.
  const Document note = doc_of(u"# Title\ntext #tag\n[ ] task");
  const Change changes[] = {
      insert_markdown(note, u"**new** line", "end", u"", std::nullopt),
      insert_markdown(note, u"- [x] a\n- b", "after_heading", u"title", std::nullopt),
      set_markdown(note, u"> quote\n\n1. one", false, {}),
  };
  for (const Change& change : changes) {
    const std::u16string saved = markdown_of(change);
    // The saved form must be stable when saved again, and reloading it must give back the edited
    // text. A list item running into the line after it would break the second check.
    EXPECT_EQ(wren::core::dialect::to_markdown(doc_of(saved)), saved);
    EXPECT_EQ(wren::core::dialect::editable_text(doc_of(saved)),
              wren::core::dialect::editable_text(change.document));
  }
}

}  // namespace
