/*
 * Parses wrenfolio links into a NoteLink and resolves a link to the id of a note, first by id and
 * then by title. Parsing is compared through the text that describe gives, and resolving gets
 * lambdas in place of a store, so no database is needed.
 */
#include "core/store/note_link.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wren::core;

std::string show(const std::optional<NoteLink>& l) { return l ? NoteLink::describe(*l) : "absent"; }

// Scheme, host and parameter names ignore case, the first id wins, and what follows # is dropped.
// A note link with neither an id nor a title that is more than blanks is absent. In the last row
// %41 becomes A, while the broken escapes %4 and %zz and the plus sign stay as they are.
TEST(NoteLink, ParsesTheGrammarLeniently) {
  struct Case {
    const char* url;
    const char* described;
  } cases[] = {
      {"wrenfolio://note?id=ABC", "wrenfolio://note (id ABC)"},
      {"WRENFOLIO://NOTE?ID=ABC", "wrenfolio://note (id ABC)"},
      {"wrenfolio:note?id=ABC", "wrenfolio://note (id ABC)"},
      {"wrenfolio:///note/?id=ABC", "wrenfolio://note (id ABC)"},
      {"wrenfolio://note/anything?id=ABC", "wrenfolio://note (id ABC)"},
      {"wrenfolio://note?title=My%20List", "wrenfolio://note (title \u201CMy List\u201D)"},
      {"wrenfolio://note?id=A1&title=Groceries",
       "wrenfolio://note (id A1, title \u201CGroceries\u201D)"},
      {"wrenfolio://note?title=%20%20", "absent"},
      {"wrenfolio://note?id=", "absent"},
      {"wrenfolio://note?id=A&id=B", "wrenfolio://note (id A)"},
      {"wrenfolio://note?id=A#title=B", "wrenfolio://note (id A)"},
      {"wrenfolio://notes?id=A", "wrenfolio://notes"},
      {"wrenfolio://noted?id=A", "absent"},
      {"note?id=A", "absent"},
      {":note", "absent"},
      {"", "absent"},
      {"mailto:note?id=A", "absent"},
      {"wrenfolio://note?&&id=%41%4%zz+b", "wrenfolio://note (id A%4%zz+b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(NoteLink::parse(c.url)), c.described) << c.url;
}

TEST(NoteLink, ResolvesByIdThenByTitle) {
  NoteLink by_id{0, "X", "Groceries"};
  // Records whether the candidates were asked for: a link found by its id must not cause a
  // listing.
  bool asked = false;
  auto found = [](const std::string& id) { return std::optional<std::string>(id + "!"); };
  auto none = [](const std::string&) { return std::optional<std::string>(); };
  auto listing = [&](std::vector<LinkCandidate> list) {
    return [&asked, list] {
      asked = true;
      return list;
    };
  };
  EXPECT_EQ(resolve_link(by_id, found, listing({})), "X!");
  EXPECT_FALSE(asked);

  NoteLink by_title{0, std::nullopt, "Groceries"};
  // An equal title, ignoring case, beats a title that merely begins with the text, even from a
  // later place. Among equal ones the first listed wins, so "2" is chosen before "3".
  EXPECT_EQ(resolve_link(by_title, none,
                         listing({{"1", "Groceries 2"}, {"2", "groceries"}, {"3", "Groceries"}})),
            "2");
  EXPECT_EQ(resolve_link(by_title, none, listing({{"1", "Groceries 2"}})), "1");
  EXPECT_EQ(resolve_link(by_title, none, listing({{"1", "Shopping"}})), std::nullopt);
  // A candidate whose third member is true is passed over, so the weaker match in second place is
  // taken.
  EXPECT_EQ(
      resolve_link(by_title, none, listing({{"1", "Groceries", true}, {"2", "Groceries list"}})),
      "2");
  EXPECT_EQ(resolve_link(by_id, none, listing({{"5", "groceries"}})), "5");  // id falls back
  // The first member is 1 instead of 0 here, and such a link leads to no note even with a lookup
  // that would succeed.
  EXPECT_EQ(resolve_link(NoteLink{1, {}, {}}, found, listing({})), std::nullopt);
  // Empty callbacks must be tolerated and count as finding nothing.
  EXPECT_EQ(resolve_link(by_title, nullptr, nullptr), std::nullopt);
}

}  // namespace
