#include <gtest/gtest.h>

#include "core/store/note_store.hpp"
#include "store_fixture.hpp"

namespace {

using namespace wren::core;
using wren::testing::StoreTest;

using ListTest = StoreTest;

std::vector<std::string> ids(const std::vector<NoteListItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST_F(ListTest, ReadsRowsWithColourTagsAndLockedTitles) {
  NotePackage plain = note("A", "Groceries #b #a");
  plain.meta.color = "";
  save(plain);
  NotePackage locked = note("L", "");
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
    for (std::size_t i = 1; i < items.size(); ++i)
      EXPECT_FALSE(store->list_order(q, items[i], items[i - 1])) << c.sort << " at " << i;
  }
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
  EXPECT_EQ(store->count(), 2);
  NoteListQuery trash;
  trash.trash = true;
  EXPECT_EQ(ids(store->list(trash).value()), std::vector<std::string>{"Out"});
  EXPECT_EQ(ids(store->list({}).value()), std::vector<std::string>{"In"});
  EXPECT_EQ(store->search("trashed", false), std::vector<std::string>{});
  EXPECT_EQ(store->search("words", true), (std::vector<std::string>{"In", "Out"}));
  EXPECT_TRUE(store->exists("In"));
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
  for (const Case& c : {Case{"4f2a9c1e", {}}, Case{"abcd", {}}, Case{"zguid:4f2a9c1e", {}},
                        Case{"zguid : abcd", {}}, Case{"e-mail", {budget}},
                        Case{"c++", {budget}}, Case{"3.5", {budget}}, Case{"  HELLO wor ", {"B"}},
                        Case{"bud", {budget}}, Case{"hello!", {"B"}}, Case{"\"world\"", {"B"}}}) {
    EXPECT_EQ(store->search(c.text, false), c.expected) << c.text;
  }
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(store->search("   ", false).empty());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("cannot search_into_index ")) << log[0];
}

TEST_F(ListTest, ResolvesLinksByIdInAnyCaseAndByTitle) {
  // The newest is neither first nor last in id order, nor first or last saved.
  save(note("ABC-3", "Trip plan", 10));
  save(note("ABC-2", "Trip plan", 30));
  save(note("ABC-1", "Trip plan", 20));
  EXPECT_EQ(store->resolve(*NoteLink::parse("wrenfolio://note?id=abc-1")), "ABC-1");
  EXPECT_EQ(store->find_by_id("abc-2"), "ABC-2");
  EXPECT_EQ(store->link_candidates().front().id, "ABC-2");
  auto by_title = NoteLink::parse("wrenfolio://note?title=Trip%20plan");
  ASSERT_TRUE(by_title);
  EXPECT_EQ(store->resolve(*by_title), "ABC-2");
  EXPECT_EQ(store->find_by_id("nope"), std::nullopt);
}

}  // namespace
