/*
 * Checks the script operations that edit an existing note: adding and removing tags, replacing
 * text, formatting a paragraph and toggling a checkbox. An operation takes a document and returns
 * a Change holding the resulting document, a changed flag and details such as a count, a paragraph
 * index or an error. The source document is left as it was, so several tests run many edits from
 * one note. Results are compared as saved Markdown where formatting matters and as editable text
 * where only characters do. The last tests cover saving and reloading, and the exact wording of
 * refusals.
 */
#include "core/script/edits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/script/test_changes.hpp"
#include "foundation/text.hpp"
#include "support/documents.hpp"

namespace {

using namespace wren::core::script;

// An empty result signals refusal, so a caller can test the returned tag and then read the error.
TEST(CheckTag, NormalisesOrRefusesQuotingTheArgument) {
  struct Case {
    const char16_t* argument;
    const char16_t* tag;  // empty: refused with `error`
    const char* error;
  };
  // Surrounding blanks and leading # signs are stripped and A-Z is lowered, so "  ##Project-X "
  // gives project-x, while a # inside the tag stays. An argument with nothing left gets its own
  // message. The other refusals quote the argument as it was passed, including the leading space
  // and # of " #a,b".
  const Case cases[] = {
      {u"  ##Project-X ", u"project-x", ""},
      {u"a\\b", u"a\\b", ""},
      {u"x#y_z.1", u"x#y_z.1", ""},
      {u"\u00C4pfel", u"\u00C4pfel", ""},  // only A-Z fold
      {u"#", u"", "add_tag: the tag is empty."},
      {u" \u3000## ", u"", "add_tag: the tag is empty."},
      {u"two words", u"",
       "add_tag: \u201Ctwo words\u201D is not one tag (no spaces or punctuation other than - _ . "
       "in a tag)."},
      {u" #a,b", u"",
       "add_tag: \u201C #a,b\u201D is not one tag (no spaces or punctuation other than - _ . in "
       "a tag)."},
      // Symbols are punctuation too.
      {u"a+b", u"",
       "add_tag: \u201Ca+b\u201D is not one tag (no spaces or punctuation other than - _ . in a "
       "tag)."},
      {u"a\u0007b", u"",
       "add_tag: \u201Ca\u0007b\u201D is not one tag (no spaces or punctuation other than - _ . "
       "in a tag)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.argument));
    std::string error;
    EXPECT_EQ(check_tag(c.argument, "add_tag", error), c.tag);
    EXPECT_EQ(error, c.error);
  }
}

TEST(SplitWords, KeepsTagCharactersTogether) {
  using Words = std::vector<std::u16string>;
  EXPECT_EQ(split_words(u"#a-b #c.d\\e, f$g\u00A0h"),
            (Words{u"#a-b", u"#c.d\\e", u"f", u"g", u"h"}));
  // Unlike lines_of, which gives one empty line for empty text, blank input gives an empty list.
  EXPECT_EQ(split_words(u" \t"), Words{});
}

}  // namespace

namespace {

using wren::core::dialect::Block;
using wren::core::dialect::Document;
using wren::core::dialect::InlineKind;
using wren::core::dialect::InlineRun;
using wren::core::dialect::InlineText;

using wren::testing::doc_of;
using wren::testing::markdown_of;

// The new tag joins the last line if that line holds nothing but tags, whether it is a paragraph
// or a list item. Otherwise it gets a line of its own, as after "#a word". A note that already has
// the tag in another case is left unchanged.
TEST(AddTag, ExtendsATagLineElseAddsOne) {
  struct Case {
    const char16_t* note;
    const char16_t* tag;
    const char16_t* after;  // nullptr: unchanged
  };
  const Case cases[] = {
      {u"Text\n#a #b", u"c", u"Text\n#a #b #c"},
      {u"Text\n- #a", u"c", u"Text\n- #a #c"},
      {u"Text", u"c", u"Text\n#c"},
      {u"Text\n", u"c", u"Text\n#c"},  // a final blank line is filled
      {u"", u"c", u"#c"},
      {u"Text\n#a word", u"c", u"Text\n#a word\n#c"},
      {u"Text #Errand", u"errand", nullptr},
      {u"Text #\u00C4pfel", u"\u00C4pfel", nullptr},  // as check_tag gives it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.note));
    const Change change = add_tag(doc_of(c.note), c.tag);
    // The tag is reported even when the note already had it and nothing changed.
    EXPECT_EQ(change.tag, c.tag);
    EXPECT_EQ(change.changed, c.after != nullptr);
    EXPECT_EQ(markdown_of(change), c.after ? c.after : c.note);
  }
  // A tag line holding a line feed is not extended.
  Document two_lines{{Block::paragraph(wren::core::dialect::parse_inline(u"#a\n#b", true))}};
  const Change change = add_tag(two_lines, u"c");
  ASSERT_EQ(change.document.blocks.size(), 2u);
  EXPECT_EQ(change.document.blocks[1].inline_text.text, u"#c");
}

// A removed tag takes one neighbouring space with it, before or after, so "a #Errand b" becomes "a
// b" rather than keeping two spaces or joining the words.
TEST(RemoveTag, SwallowsOneSpaceAndDropsBlocksLeftBlank) {
  struct Case {
    const char16_t* note;
    const char16_t* tag;
    const char16_t* after;
    int count;
  };
  // The count is per occurrence: the third case removes one tag together with its line and two
  // more from the list item. A longer tag such as #errandx does not match errand, and the tag
  // inside the heading is left in place. The last three cases show that matching beyond A-Z is
  // one-sided: #Äpfel answers to both spellings, but #äpfel does not answer to Äpfel.
  const Case cases[] = {
      {u"word #errand", u"errand", u"word", 1},
      {u"#errand word", u"errand", u"word", 1},
      {u"a #Errand b", u"errand", u"a b", 1},
      {u"Keep\n#errand\n- x #errand #errand", u"errand", u"Keep\n- x", 3},
      {u"#errand", u"errand", u"", 1},
      {u"# Head #errand\n#errandx", u"errand", u"# Head #errand\n#errandx", 0},
      {u"**b** #errand", u"errand", u"**b**", 1},
      // The tag as check_tag gives it from "#\u00C4pfel", and as the parser names it.
      {u"#\u00C4pfel x", u"\u00C4pfel", u"x", 1},
      {u"#\u00C4pfel x", u"\u00E4pfel", u"x", 1},
      {u"#\u00E4pfel x", u"\u00C4pfel", u"#\u00E4pfel x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.note));
    const Change change = remove_tag(doc_of(c.note), c.tag);
    EXPECT_EQ(change.count, c.count);
    EXPECT_EQ(change.changed, c.count > 0);
    EXPECT_EQ(markdown_of(change), c.after);
    // Removing the sole line of a note still leaves a block behind, so later code can rely on
    // there being one.
    EXPECT_FALSE(change.document.blocks.empty());
  }
}

// Replacing text has to move the style runs and fragments along with it, since they refer to
// characters by offset.
TEST(InlineTextReplace, RunsFollowTheirCharacters) {
  InlineText text(u"abcdefgh");
  const auto run = [](InlineKind kind, std::int32_t start, std::int32_t end) {
    InlineRun r;
    r.kind = kind;
    r.start = start;
    r.end = end;
    return r;
  };
  text.runs = {run(InlineKind::bold, 2, 4), run(InlineKind::italic, 3, 7),
               run(InlineKind::code, 6, 8)};
  text.fragments = {{7, u"x"}};
  // The second argument is an end offset, not a length: units 1 to 4, "bcde", go and four units
  // are lost. The italic run 3-7 is cut to start at 1 and ends at 7 - 4 = 3, and the code run 6-8
  // shifts to 2-4.
  text.replace(1, 5, u"");
  EXPECT_EQ(text.text, u"afgh");
  // The bold run inside the range is gone; the italic one now starts at the range's start.
  ASSERT_EQ(text.runs.size(), 2u);
  EXPECT_EQ(text.runs[0].kind, InlineKind::italic);
  EXPECT_EQ(std::pair(text.runs[0].start, text.runs[0].end), std::pair(1, 3));
  EXPECT_EQ(std::pair(text.runs[1].start, text.runs[1].end), std::pair(2, 4));
  // The fragment lies behind the removed range and shifts by the same four units, from 7 to 3.
  EXPECT_EQ(text.fragments[0].position, 3);
}

TEST(ReplaceText, FirstOrAllCaseAndStyles) {
  struct Case {
    const char16_t* note;
    const char16_t* find;
    const char16_t* with;
    bool all, case_sensitive;
    const char16_t* after;
    int count;
  };
  // Matches are taken from left to right without overlap, so "aaa" holds one "aa" and its last
  // letter remains. Ignoring case folds A-Z but not É. A match may run across a line break and
  // join two lines, and a replacement may contain one and split a line. Replacing "same" by itself
  // still counts as a match and as a change.
  const Case cases[] = {
      {u"a x a x a", u"a", u"b", false, true, u"b x a x a", 1},
      {u"a x a x a", u"a", u"b", true, true, u"b x b x b", 3},
      {u"aaa", u"aa", u"b", true, true, u"ba", 1},
      {u"Hello hello", u"hello", u"bye", true, false, u"bye bye", 2},
      {u"\u00C9t\u00E9", u"\u00E9t\u00E9", u"x", true, false, u"\u00C9t\u00E9", 0},
      {u"one\ntwo", u"e\nt", u"E T", true, true, u"onE Two", 1},
      {u"ab", u"b", u"c\nd", true, true, u"ac\nd", 1},
      {u"same", u"same", u"same", true, true, u"same", 1},
      {u"**bold** plain", u"old", u"OLD", true, true, u"**bOLD** plain", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.note) + " / " + wren::to_utf8(c.find));
    const Change change = replace_text(doc_of(c.note), c.find, c.with, c.all, c.case_sensitive);
    EXPECT_EQ(change.count, c.count);
    EXPECT_EQ(change.changed, c.count > 0);
    // Comparing editable text leaves styles out; the bold case after the loop covers them.
    EXPECT_EQ(wren::core::dialect::editable_text(change.document),
              wren::core::dialect::editable_text(doc_of(c.after)));
  }
  // The replacement of a match that starts inside bold text is bold.
  const Change bold = replace_text(doc_of(u"**bold** plain"), u"ld pl", u"X", true, true);
  EXPECT_EQ(bold.document.blocks[0].inline_text.text, u"boXain");
  EXPECT_EQ(wren::core::exp::to_markdown(bold.document.blocks), u"**boX**ain");
}

// One call replaces at most 10,000 matches. The note holds 10,005, and the surplus five are left
// as they were with no error.
TEST(ReplaceText, StopsAtTenThousand) {
  std::u16string note;
  for (int i = 0; i < 10'005; ++i) note += u"x ";
  const Change change = replace_text(doc_of(note), u"x", u"y", true, true);
  EXPECT_EQ(change.count, 10'000);
  const std::u16string text = wren::core::dialect::editable_text(change.document);
  EXPECT_EQ(std::count(text.begin(), text.end(), u'y'), 10'000);
  EXPECT_EQ(std::count(text.begin(), text.end(), u'x'), 5);
}

TEST(ReplaceText, NeverDeletesAttachmentsOrObjectBlocks) {
  const Document note = doc_of(
      u"a ![pic](attachments/p.png) b\n***\n| h | i |\n| --- | --- |\n| 1 | 2 |\n"
      u"```wrenfolio-note inner\nbody\n```\n[f](attachments/f.pdf)");
  // In editable text U+FFFC stands for an attachment or an object block. A match that includes one
  // is skipped whole, so "a " in front of the picture stays as well.
  for (const char16_t* find : {u"\uFFFC", u"a \uFFFC", u"\uFFFC\n\uFFFC"}) {
    const Change change = replace_text(note, find, u"", true, true);
    EXPECT_EQ(change.count, 0);
    EXPECT_FALSE(change.changed);
    // The whole document is compared, because equal text alone would not show that attachments and
    // styles survived.
    EXPECT_EQ(change.document, note);
  }
  const auto objects = [](const Document& d) {
    return std::count_if(d.blocks.begin(), d.blocks.end(),
                         [](const Block& b) { return b.is_object(); });
  };
  // Without this, the comparison in the loop below could pass with no objects on either side.
  ASSERT_EQ(objects(note), 3);
  // Matches beside objects edit around them.
  for (const char16_t* find : {u"a ", u"\n", u" b\n"}) {
    // Deleting line breaks next to a rule or table would merge lines into it if done blindly. Some
    // matches have to be applied here, yet the attachments and the number of object blocks must
    // stay the same.
    const Change around = replace_text(note, find, u"", true, true);
    EXPECT_GT(around.count, 0);
    EXPECT_EQ(attachment_kinds(around.document, {}), attachment_kinds(note, {}));
    EXPECT_EQ(objects(around.document), objects(note));
  }
}

TEST(ApplyBlock, FormatsOneParagraph) {
  // The table is a single paragraph, so the list runs Title 0, Two 1, blank 2, table 3, last 4.
  const Document note = doc_of(u"Title\n## Two\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\nlast");
  Change change = apply_block(note, "h1", 0, u"", {});
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(change.paragraph, 0);
  EXPECT_EQ(change.from, "p");
  EXPECT_EQ(change.type, "h1");
  // Eight units are the new first line with its line feed, so the rest of the note is not compared
  // here.
  EXPECT_EQ(markdown_of(change).substr(0, 8), u"# Title\n");

  // With -1 as the index the text decides, ignoring case, and the Change reports the index it
  // found.
  change = apply_block(note, "bullet", -1, u"LAST", {});
  EXPECT_EQ(change.type, "bullet");
  EXPECT_EQ(change.paragraph, 4);
  EXPECT_TRUE(change.changed);

  // Asking for the format a paragraph already has is not an error. The blank line counts as p here
  // although paragraphs() lists it as "empty".
  for (auto [name, index] : {std::pair{"h2", 1}, std::pair{"p", 2}}) {
    change = apply_block(note, name, index, u"", {});
    EXPECT_FALSE(change.changed);
    EXPECT_EQ(change.error, "");
    EXPECT_EQ(change.document, note);
  }
}

// The first number counts checkbox items and the second counts paragraphs, with -1 for one that is
// not given. An empty optional flips the box, while a value sets it.
TEST(ToggleCheckbox, SetsOrFlipsOneItem) {
  const Document note = doc_of(u"[x] first\n- bullet\n[ ] second");
  Change change = toggle_checkbox(note, 0, -1, u"", std::nullopt, {});
  EXPECT_TRUE(change.changed);
  EXPECT_FALSE(change.checked);
  EXPECT_EQ(change.paragraph, 0);
  EXPECT_EQ(change.text, u"first");
  EXPECT_EQ(markdown_of(change), u"[ ] first\n- bullet\n[ ] second");

  // This starts from the original note again, where the item is still checked, so setting it to
  // true changes nothing.
  change = toggle_checkbox(note, 0, -1, u"", true, {});
  EXPECT_FALSE(change.changed);
  EXPECT_TRUE(change.checked);

  // Found by its text, the second checkbox item is reported as paragraph 2, because the bullet
  // between them counts as a paragraph.
  change = toggle_checkbox(note, -1, -1, u"second", true, {});
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(change.paragraph, 2);
  EXPECT_EQ(markdown_of(change), u"[x] first\n- bullet\n[x] second");
}

// What a script changes survives saving and reloading unchanged.
TEST(RoundTrip, ChangedNotesReloadUnchanged) {
  // Each edit below starts from this note, so indexes 1 and 3 mean the bold line and the list item
  // whatever the other edits do.
  const Document note = doc_of(u"# Title\nSome **bold** text #old\n[ ] task\n- item\n#a #b");
  const Change changes[] = {
      add_tag(note, u"new"),
      remove_tag(note, u"old"),
      replace_text(note, u"bold", u"two\nlines", true, true),
      replace_text(note, u"t", u"T", true, false),
      apply_block(note, "quote", 1, u"", {}),
      apply_block(note, "code", 3, u"", {}),
      toggle_checkbox(note, 0, -1, u"", std::nullopt, {}),
  };
  for (const Change& change : changes) {
    // An edit that did nothing would pass the checks below without testing them.
    ASSERT_TRUE(change.changed);
    const std::u16string saved = markdown_of(change);
    SCOPED_TRACE(wren::to_utf8(saved));
    // Saving again must give the same Markdown, and the reloaded text must equal the edited one.
    // The first check alone would also accept a save that loses text in a stable way.
    EXPECT_EQ(wren::core::dialect::to_markdown(doc_of(saved)), saved);
    EXPECT_EQ(wren::core::dialect::editable_text(doc_of(saved)),
              wren::core::dialect::editable_text(change.document));
  }
}

// Every refusal of these operations, byte for byte.
TEST(Refusals, ExactMessages) {
  // Paragraphs 0 to 4 are title, bullet, checkbox, rule and image, so the note has one checkbox
  // item, numbered 0.
  const Document note = doc_of(u"Title\n- bullet\n[x] done\n***\n![pic](attachments/p.png)");
  const Document no_items = doc_of(u"Title");
  struct Case {
    // The lambdas capture the notes by reference and run while both are still in scope.
    std::function<Change()> run;
    const char* error;
  };
  // The number 1 fails in two ways for toggle_checkbox: as an item it is past the end of a
  // one-item list, and as a paragraph it exists but is a bullet. A rule or an image can be
  // addressed by index but is refused by its type name, since it has no text format to change.
  const Case cases[] = {
      {[&] { return apply_block(note, "h4", 0, u"", {}); },
       "apply_block requires \"block\": one of h1, h2, h3, p, bullet, numbered, checkbox, quote, "
       "code."},
      {[&] { return apply_block(note, "quote", 3, u"", {}); },
       "apply_block: paragraph 3 is an attachment (rule); it has no block format."},
      {[&] { return apply_block(note, "quote", 4, u"", {}); },
       "apply_block: paragraph 4 is an attachment (image); it has no block format."},
      {[&] { return apply_block(note, "quote", 9, u"", {}); },
       "apply_block: the note has 5 paragraphs (0\u20264); there is no paragraph 9."},
      {[&] { return apply_block(note, "quote", -1, u" \t", {}); },
       "apply_block needs \"paragraph\" (an index from get_note with blocks:true) or \"match\" "
       "(text of the paragraph)."},
      {[&] { return apply_block(note, "quote", -1, u"Absent", {}); },
       "apply_block: no paragraph reads \u201Cabsent\u201D."},
      {[&] { return toggle_checkbox(no_items, 0, -1, u"", std::nullopt, {}); },
       "toggle_checkbox: the note has no checkbox items."},
      {[&] { return toggle_checkbox(note, 1, -1, u"", std::nullopt, {}); },
       "toggle_checkbox: the note has 1 checkbox items (0\u20260); there is no item 1."},
      {[&] { return toggle_checkbox(note, -1, 1, u"", std::nullopt, {}); },
       "toggle_checkbox: paragraph 1 is a bullet paragraph, not a checkbox item."},
      {[&] { return toggle_checkbox(note, -1, 8, u"", std::nullopt, {}); },
       "toggle_checkbox: the note has 5 paragraphs (0\u20264); there is no paragraph 8."},
      {[&] { return toggle_checkbox(note, -1, -1, u"", std::nullopt, {}); },
       "toggle_checkbox needs \"paragraph\" (an index from get_note with blocks:true) or "
       "\"match\" (text of the checkbox item)."},
      {[&] { return toggle_checkbox(note, -1, -1, u"Bullet", std::nullopt, {}); },
       "toggle_checkbox: no checkbox item reads \u201Cbullet\u201D."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Change change = c.run();
    EXPECT_EQ(change.error, c.error);
    EXPECT_FALSE(change.changed);
  }
}

}  // namespace
