/*
 * Checks that removing, renaming or adding a tag leaves the rest of a note as it was. The
 * functions take the note as UTF-16 text and return the new text, with a count or a flag through
 * an optional last pointer.
 */
#include "core/edit/tags.hpp"

#include <gtest/gtest.h>

#include "foundation/text.hpp"

namespace {

using wren::core::add_tag_to_note;
using wren::core::remove_tag_in_note;
using wren::core::rename_tag_in_note;

// Removal takes out the # and the name but not the spaces around them, so "a #Errand b" keeps two
// spaces. A match in a heading or a table cell stays and is not counted.
TEST(Tags, RemoveAndRename) {
  struct Case {
    const char16_t* in;
    const char16_t* old_name;
    const char16_t* new_name;  // nullptr: remove
    const char16_t* out;
    int count;
  };
  const Case cases[] = {
      {u"Buy milk #errand", u"errand", nullptr, u"Buy milk ", 1},
      {u"a #Errand b #ERRAND", u"#errand", nullptr, u"a  b ", 2},
      {u"- item #errand\n> q #errand", u"errand", nullptr, u"- item \n> q ", 2},
      {u"a #Errand", u"errand", u"Later", u"a #later", 1},
      {u"a #errand and **bold** #errand x", u"errand", u"go", u"a #go and **bold** #go x", 2},
      {u"# Head #errand\n\n| a | b |\n| --- | --- |\n| #errand | c |", u"errand", nullptr,
       u"# Head #errand\n\n| a | b |\n| --- | --- |\n| #errand | c |", 0},
      // Untouched notes keep even text the writer would change.
      {u"*  odd   spacing*\r\n#other", u"errand", u"x", u"*  odd   spacing*\r\n#other", 0},
      {u"#errandx #errand", u"errand", nullptr, u"#errandx ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wren::to_utf8(c.in));
    // No case expects -1, so a call that leaves the count unset fails even where 0 is due.
    int count = -1;
    const std::u16string out = c.new_name ? rename_tag_in_note(c.in, c.old_name, c.new_name, &count)
                                          : remove_tag_in_note(c.in, c.old_name, &count);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(count, c.count);
  }
}

// Each rename cuts 7 units (9 to 2), so the bold run has to move 14 to the left.
TEST(Tags, RenameKeepsLaterRunsInPlace) {
  // The bold run after the tags still covers "bold" though the text got shorter.
  EXPECT_EQ(rename_tag_in_note(u"#longname #longname *it* **bold**", u"longname", u"s"),
            u"#s #s *it* **bold**");
}

TEST(Tags, Add) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
    bool added;
  };
  const Case cases[] = {
      {u"a #ErRand", u"a #ErRand", false},
      {u"word", u"word\n#errand", true},
      {u"word\n", u"word\n#errand", true},
      {u"", u"#errand", true},
      {u"# heading #errand", u"# heading #errand\n#errand", true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected flag, so the call has to write it.
    bool added = !c.added;
    EXPECT_EQ(add_tag_to_note(c.in, u"#Errand", &added), c.out) << wren::to_utf8(c.in);
    EXPECT_EQ(added, c.added) << wren::to_utf8(c.in);
  }
  EXPECT_EQ(add_tag_to_note(u"x", u"errand"), u"x\n#errand");
}

// Each leading # is dropped, so a name made only of them ends up empty.
TEST(Tags, NamesLowerUnitByUnit) {
  EXPECT_EQ(wren::core::normalize_tag_name(u"##\u00c9T\u00c9"), u"\u00e9t\u00e9");
  EXPECT_EQ(wren::core::normalize_tag_name(u"###"), u"");
}

}  // namespace
