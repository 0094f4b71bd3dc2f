/*
 * Fills a store through the StoreTest fixture and checks what its listing, search, trash and link
 * lookups return. Packages come from note(), are changed where a test needs it and go in through
 * save(); the results are mostly compared as ordered lists of ids. The largest test holds the
 * search inside list() against a plain listing filtered by search(), so the two ways must agree.
 * The fixture's log is checked as well, because a refused search leaves its trace there and not in
 * the result.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/store/note_store.hpp"
#include "store_fixture.hpp"

namespace {

using namespace wren::core;
using wren::testing::StoreTest;

using ListTest = StoreTest;

// Keeps the order of the rows, so comparing the ids checks the sorting along with the content.
std::vector<std::string> ids(const std::vector<NoteListItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST_F(ListTest, ReadsRowsWithColourTagsAndLockedTitles) {
  NotePackage plain = note("A", "Groceries #b #a");
  // An empty colour is stored here and must come back as yellow. The tags stand as #b #a in the
  // text but are expected in alphabetical order.
  plain.meta.color = "";
  save(plain);
  NotePackage locked = note("L", "");
  // A locked note is built by hand: no markdown, a lock and some sealed content. The content is
  // never decrypted, so placeholder bytes will do.
  locked.markdown.reset();
  locked.meta.lock = LockInfo{};
  locked.meta.conflict = "Laptop";
  locked.content_enc = std::string("sealed");
  locked.meta.color = "blue";
  save(locked, 2);

  auto a = store->item("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Groceries #b #a");
  EXPECT_EQ(a->color, "yellow");
  EXPECT_EQ(a->tags, (std::vector<std::string>{"a", "b"}));
  auto l = store->item("L");
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->locked);
  EXPECT_EQ(l->title, "");
  EXPECT_EQ(l->color, "blue");
  // The row's title stays empty for a locked note, and the shown title is made up on request.
  // Clearing the conflict on the row is enough to change it.
  EXPECT_EQ(l->display_title(), "Locked Note (Conflicted Laptop)");
  l->conflict.reset();
  EXPECT_EQ(l->display_title(), "Locked Note");
  EXPECT_FALSE(store->item("missing"));
}

TEST_F(ListTest, SortOrders) {
  struct Note {
    const char* id;
    const char* title;
    std::int64_t date, created;
    bool starred;
  };
  // The values contain ties: notes 2 and 3 share the created time 7, and "plan" and "Plan" are
  // equal titles. In the expected lists the tied note with the later date comes first, 2 before 3
  // and 4 before 1.
  for (const Note& n : {Note{"1", "plan", 50, 5, false}, Note{"2", "Banana", 40, 7, false},
                        Note{"3", "apple", 30, 7, false}, Note{"4", "Plan", 60, 1, false},
                        Note{"5", "cherry", 10, 3, true}}) {
    NotePackage p = note(n.id, n.title, n.date);
    p.meta.created = n.created;
    p.meta.starred = n.starred;
    save(p);
  }
  struct Case {
    std::int32_t sort;
    bool starred_first;
    std::vector<std::string> expected;
  };
  // Sort 0 goes by date and sort 1 by created time, both newest first, and sort 2 goes by title.
  // Putting starred notes first only moves note 5 to the front; the others keep their order.
  for (const Case& c : {Case{0, false, {"4", "1", "2", "3", "5"}},
                        Case{1, false, {"2", "3", "1", "5", "4"}},
                        Case{2, false, {"3", "2", "5", "4", "1"}},
                        Case{2, true, {"5", "3", "2", "4", "1"}},
                        Case{0, true, {"5", "4", "1", "2", "3"}}}) {
    NoteListQuery q;
    q.sort = c.sort;
    q.starred_first = c.starred_first;
    auto r = store->list(q);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(ids(r.value()), c.expected) << c.sort << c.starred_first;
    // list_order is the predicate the list is sorted by.
    const auto& items = r.value();
    // Asks whether an item belongs before its predecessor, which must be false. Asking the other
    // way round would fail on ties, where neither goes first.
    for (std::size_t i = 1; i < items.size(); ++i)
      EXPECT_FALSE(store->list_order(q, items[i], items[i - 1])) << c.sort << " at " << i;
  }
  // Case is ignored. Plain byte order would put "Banana" before "apple", since B is 66 and a is
  // 97.
  EXPECT_EQ(compare_titles("apple", "Banana"), -1);
  EXPECT_EQ(compare_titles("Plan", "plan"), 0);
  EXPECT_EQ(compare_titles("b", "a"), 1);

  // The recents label lists newest first whatever the sort.
  NoteListQuery recents;
  recents.sort = 2;
  recents.label = store->first_label_of_type(label_recents);
  EXPECT_EQ(ids(store->list(recents).value()), (std::vector<std::string>{"4", "1", "2", "3", "5"}));
}

TEST_F(ListTest, TrashIsListedAndSearchedApart) {
  save(note("In", "kept words", 20));
  NotePackage gone = note("Out", "trashed words", 10);
  gone.meta.trashed = true;
  save(gone);
  // The count includes the trashed note, unlike the default listing.
  EXPECT_EQ(store->count(), 2);
  NoteListQuery trash;
  trash.trash = true;
  EXPECT_EQ(ids(store->list(trash).value()), std::vector<std::string>{"Out"});
  EXPECT_EQ(ids(store->list({}).value()), std::vector<std::string>{"In"});
  EXPECT_EQ(store->search("trashed", false), std::vector<std::string>{});
  // The flag of search() adds the trash to the hits, whereas the trash flag of a list query shows
  // the trash alone.
  EXPECT_EQ(store->search("words", true), (std::vector<std::string>{"In", "Out"}));
  EXPECT_TRUE(store->exists("In"));
  // exists() compares ids with their case; the lookup for links, find_by_id, does not.
  EXPECT_FALSE(store->exists("in"));
}

TEST_F(ListTest, SearchMatchesTextNotIds) {
  save(note("4F2A9C1E-0000-4000-8000-00000000ABCD", "Budget for e-mail and c++ version 3.5", 20));
  save(note("B", "Hello World", 10));
  const std::string budget = "4F2A9C1E-0000-4000-8000-00000000ABCD";
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // The first four texts occur only in the id, two of them spelled like a column filter of the
  // full-text index, and must find nothing. The others show that punctuation does not break a
  // query and that the start of a word is enough, as "wor" finds World.
  for (const Case& c : {Case{"4f2a9c1e", {}}, Case{"abcd", {}}, Case{"zguid:4f2a9c1e", {}},
                        Case{"zguid : abcd", {}}, Case{"e-mail", {budget}},
                        Case{"c++", {budget}}, Case{"3.5", {budget}}, Case{"  HELLO wor ", {"B"}},
                        Case{"bud", {budget}}, Case{"hello!", {"B"}}, Case{"\"world\"", {"B"}}}) {
    EXPECT_EQ(store->search(c.text, false), c.expected) << c.text;
  }
  // None of the odd texts above may have caused a logged error. The blank text is different: it is
  // refused with one log line and gives no hits.
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(store->search("   ", false).empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("cannot search_into_index ")) << log[0];
}

// The list's search in one query gives the rows and the order of the listing filtered by the
// full-text hits, under every scope, sort and filter the list has.
TEST_F(ListTest, SearchedListEqualsTheListingFilteredByHits) {
  struct Note {
    const char* id;
    const char* body;
    std::int64_t date, created;
    bool starred, trashed;
    const char* color;
  };
  // The dates are distinct, N2 and N3 share a created time, and N4 is in the trash. N3 has its
  // match only on the second line, outside the title, and N7 contains no form of "plan".
  for (const Note& n : {Note{"N1", "Plan apples #work", 50, 5, false, false, "blue"},
                        Note{"N2", "banana plan #home", 40, 7, true, false, ""},
                        Note{"N3", "Apple pie\nplanning notes", 30, 7, false, false, "red"},
                        Note{"N4", "plan B #work", 60, 1, false, true, ""},
                        Note{"N5", "cherry PLAN", 10, 3, true, false, "blue"},
                        Note{"n6", "Élan plan", 45, 9, false, false, ""},
                        Note{"N7", "nothing to see", 35, 2, false, false, ""}}) {
    NotePackage p = note(n.id, n.body, n.date);
    p.meta.created = n.created;
    p.meta.starred = n.starred;
    p.meta.trashed = n.trashed;
    p.meta.color = n.color;
    save(p);
  }
  // The sealed bytes contain the word "plan", yet the locked note must not turn up as a hit, as
  // the title-ordered list near the end confirms.
  NotePackage locked = note("L1", "", 55);
  locked.markdown.reset();
  locked.meta.lock = LockInfo{};
  locked.content_enc = std::string("sealed plan");
  save(locked, 2);

  // A query filters by a label's zguid, so the name or code is first looked up in the table.
  auto label = [&](const std::string& sql) {
    auto id = text(sql, "");
    EXPECT_TRUE(id) << sql;
    return id.value_or("");
  };
  const std::string work = label("SELECT zguid FROM labels WHERE name = 'work' OR ?1 = 'x'");
  const std::string blue = label("SELECT zguid FROM labels WHERE code = 'blue' OR ?1 = 'x'");
  const auto recents = store->first_label_of_type(label_recents);
  const auto starred = store->first_label_of_type(label_star);
  ASSERT_TRUE(recents && starred);

  // Three sorts with and without starred first, four labels and the trash make 11 queries. With 8
  // search texts that gives 88 comparisons.
  std::vector<NoteListQuery> queries;
  for (std::int32_t sort : {0, 1, 2})
    for (bool first : {false, true}) {
      NoteListQuery q;
      q.sort = sort;
      q.starred_first = first;
      queries.push_back(q);
    }
  for (const std::string& l : {work, blue, *recents, *starred}) {
    NoteListQuery q;
    q.label = l;
    q.sort = 2;
    queries.push_back(q);
  }
  NoteListQuery trash;
  trash.trash = true;
  queries.push_back(trash);

  for (const char* search : {"plan", "PLAN", "appl", "élan", "plan apples", "c++", "#work", "zzz"}) {
    for (const NoteListQuery& q : queries) {
      auto all = store->list(q);
      auto found = store->list(q, search);
      ASSERT_TRUE(all.ok() && found.ok());
      // For the trash query the hits also include notes outside it, which does no harm: only ids
      // that the listing holds are kept.
      const std::vector<std::string> hits = store->search(search, q.trash);
      std::vector<std::string> expected;
      // The order comes from the listing and the hits only decide membership, so the order in
      // which search() returns them plays no part.
      for (const auto& item : all.value())
        if (std::find(hits.begin(), hits.end(), item.id) != hits.end()) expected.push_back(item.id);
      EXPECT_EQ(ids(found.value()), expected)
          << search << " sort " << q.sort << " starred first " << q.starred_first << " label "
          << q.label.value_or("-");
    }
  }
  // The table is not vacuous: the prefix reaches five notes in the order of titles.
  NoteListQuery by_title;
  by_title.sort = 2;
  // The titles run Apple, banana, cherry, Élan, Plan. The accented letter sorts with e; by its
  // bytes it would come after Plan.
  EXPECT_EQ(ids(store->list(by_title, "pla").value()),
            (std::vector<std::string>{"N3", "N2", "N5", "n6", "N1"}));
  // A blank search text gives an empty list, not the unfiltered one.
  EXPECT_TRUE(store->list(by_title, "   ").value().empty());
  EXPECT_EQ(log.size(), 1u);  // the blank text's refusal, logged once
}

TEST_F(ListTest, ResolvesLinksByIdInAnyCaseAndByTitle) {
  // The newest is neither first nor last in id order, nor first or last saved.
  save(note("ABC-3", "Trip plan", 10));
  save(note("ABC-2", "Trip plan", 30));
  save(note("ABC-1", "Trip plan", 20));
  // The result is the id as it was stored, not as the link spelled it, so it can be passed on to
  // calls that compare case.
  EXPECT_EQ(store->resolve(*NoteLink::parse("wrenfolio://note?id=abc-1")), "ABC-1");
  EXPECT_EQ(store->find_by_id("abc-2"), "ABC-2");
  // The candidates come newest first. Title matching takes the first of several equal titles, and
  // so a shared title leads to the newest note.
  EXPECT_EQ(store->link_candidates().front().id, "ABC-2");
  auto by_title = NoteLink::parse("wrenfolio://note?title=Trip%20plan");
  ASSERT_TRUE(by_title);
  EXPECT_EQ(store->resolve(*by_title), "ABC-2");
  EXPECT_EQ(store->find_by_id("nope"), std::nullopt);
}

}  // namespace
