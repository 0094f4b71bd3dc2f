// The keyboard's owner, driven by random runs of the events that move the keys, with keys typed
// between them: every key reaches the editor it was typed for (the one with the keys then, or
// the one awaited, once ready), or goes back where it was typed from and the person is told;
// none is lost, repeated or reordered, and none reaches an editor that cannot take it. A key a
// page declines after the keys moved on reaches no other editor.
#include "mainview/keyboard_owner.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "support/seed.hpp"

namespace wren {
namespace {

using web::PageEnd;

std::string target_name(const KeyTarget& t) {
  static const char* const kinds[] = {"none", "note", "cell", "sheet", "list", "field", "form"};
  return std::string(kinds[static_cast<int>(t.editor)]) + (t.id.empty() ? "" : ":" + t.id);
}

// Runs the owner and checks each event's answer against what the person saw when each key was
// typed.
struct OwnerRun {
  KeyboardOwner owner;
  std::uint64_t typed = 0;
  std::map<std::uint64_t, KeyTarget> typed_for;
  std::vector<std::uint64_t> given_order;
  std::set<std::string> dead_cells;  // pages that ended and were not asked for again
  std::set<std::string> unmade;      // new notes that could not be made
  std::ostringstream log;

  void apply(const std::string& what, const KeysMoved& moved) {
    log << what << " -> " << target_name(moved.focus) << " told " << static_cast<int>(moved.told)
        << "\n";
    for (const KeyGiven& g : moved.given) {
      ASSERT_TRUE(typed_for.count(g.key)) << "key " << g.key << " given twice or never typed";
      const KeyTarget meant = typed_for[g.key];
      typed_for.erase(g.key);
      given_order.push_back(g.key);
      if (g.to != meant)
        ASSERT_NE(moved.told, KeysBack::nothing)
            << "key " << g.key << " typed for " << target_name(meant) << " reached " << target_name(g.to)
            << " unsaid";
      if (g.to.editor == KeyEditor::cell)
        ASSERT_FALSE(dead_cells.count(g.to.id)) << "key given to the ended page " << g.to.id;
      if (g.to.editor == KeyEditor::note)
        ASSERT_FALSE(unmade.count(g.to.id)) << "key given to the unmade note " << g.to.id;
    }
    for (std::size_t i = 1; i < given_order.size(); ++i)
      ASSERT_LT(given_order[i - 1], given_order[i]) << "keys reordered";
    ASSERT_EQ(moved.focus, owner.focused());
  }

  // A key typed while a page's cell has the keys goes to the page itself; it may come back
  // declined later, and then reaches that page's editor while it has the keys, no other editor.
  std::map<std::uint64_t, std::string> with_pages;
  void type_in_page() {
    const KeyTarget at = owner.focused();
    const bool page_has_keys = at.editor == KeyEditor::cell && !owner.awaited();
    const std::uint64_t k = ++typed;
    ASSERT_EQ(owner.sent_to_page(k), page_has_keys) << "key " << k << " at " << target_name(at);
    if (page_has_keys) with_pages[k] = at.id;
    log << "key " << k << " to the page\n";
  }
  void declined(std::uint64_t k) {
    const std::string page = with_pages.at(k);
    with_pages.erase(k);
    const KeyTarget before = owner.focused();
    const bool kept = before == KeyTarget{KeyEditor::cell, page} && !owner.awaited();
    const KeysMoved moved = owner.declined(k);
    log << "declined " << k << " -> " << (moved.given.empty() ? "-" : target_name(moved.given[0].to))
        << "\n";
    ASSERT_EQ(moved.given.size(), 1u) << "declined key " << k << " lost";
    EXPECT_EQ(moved.given[0].to, kept ? before : KeyTarget{})
        << "key " << k << " typed in page " << page << " came back to another editor";
    EXPECT_EQ(moved.focus, before);
    EXPECT_TRUE(owner.declined(k).given.empty()) << "key " << k << " came back twice";
  }

  void type() {
    const std::uint64_t k = ++typed;
    typed_for[k] = owner.awaited().value_or(owner.focused());
    apply("key " + std::to_string(k), owner.key(k));
  }
};

TEST(KeyboardOwner, EveryKeyReachesItsEditorOrComesBackTold) {
  const unsigned seed = testing::test_seed(119);
  std::mt19937 rng(seed);
  const std::string notes[] = {"a", "b"};
  const std::string pages[] = {"t1", "t2"};
  const PageEnd ends[] = {PageEnd::ended, PageEnd::load_failed, PageEnd::remade};
  for (int round = 0; round < 400; ++round) {
    OwnerRun run;
    int next_note = 0;
    std::vector<std::string> asked;
    auto pick = [&](auto& from) -> const auto& { return from[rng() % std::size(from)]; };
    run.apply("shown a", run.owner.focus({KeyEditor::note, "a"}));
    for (int step = 0; step < 60 && !::testing::Test::HasFatalFailure(); ++step) {
      const unsigned draw = rng() % 19;
      if (draw < 5) {
        run.type();
      } else if (draw == 5) {
        run.apply("click in note", run.owner.focus({KeyEditor::note, pick(notes)}));
      } else if (draw == 6) {
        run.apply("list", run.owner.focus({KeyEditor::list, ""}));
      } else if (draw == 7) {
        const bool sheet = rng() % 2;
        run.apply(sheet ? "sheet" : "form",
                  run.owner.focus({sheet ? KeyEditor::sheet : KeyEditor::form, "f"}));
      } else if (draw == 8) {
        run.apply("overlay closed", run.owner.overlay_closed());
      } else if (draw == 9) {
        const std::string& n = pick(notes);
        run.apply("note shown " + n, run.owner.note_shown(n));
      } else if (draw == 10) {
        const std::string& p = pick(pages);
        run.dead_cells.erase(p);
        run.apply("loading " + p, run.owner.page_loading(p));
      } else if (draw == 11) {
        const std::string& p = pick(pages);
        run.dead_cells.erase(p);
        run.apply("ready " + p, run.owner.page_ready(p));
      } else if (draw == 12) {
        const std::string& p = pick(pages);
        const PageEnd how = pick(ends);
        const bool stopping = run.owner.awaited() == KeyTarget{KeyEditor::cell, p} &&
                              run.owner.focused() == KeyTarget{KeyEditor::cell, p};
        const bool had = run.owner.focused() == KeyTarget{KeyEditor::cell, p} &&
                         (!run.owner.awaited() || stopping);
        if (how != PageEnd::remade) run.dead_cells.insert(p);
        const KeysMoved moved = run.owner.page_ended(p, how);
        run.apply("ended " + p + " " + std::to_string(static_cast<int>(how)), moved);
        if (had && how != PageEnd::remade) {
          // Typing goes on where the person sees it, and they hear why.
          EXPECT_EQ(moved.told, KeysBack::table_closed);
          EXPECT_NE(moved.focus.editor, KeyEditor::cell);
        }
      } else if (draw == 16) {
        const std::string& p = pick(pages);
        run.apply("stopping " + p, run.owner.page_stopping(p));
      } else if (draw == 17) {
        run.type_in_page();
      } else if (draw == 18) {
        if (!run.with_pages.empty()) {
          auto it = run.with_pages.begin();
          std::advance(it, rng() % run.with_pages.size());
          run.declined(it->first);
        }
      } else if (draw == 13) {
        asked.push_back("new" + std::to_string(next_note++));
        run.apply("new note " + asked.back(), run.owner.new_note_asked(asked.back()));
      } else if (!asked.empty()) {
        const std::string id = pick(asked);
        if (draw == 14 || run.unmade.count(id)) {
          // Made, or made by a Retry after its wait ended: only an awaited note takes the keys.
          const bool awaited = run.owner.awaited() == KeyTarget{KeyEditor::note, id};
          const KeyTarget before = run.owner.focused();
          run.unmade.erase(id);
          const KeysMoved moved = run.owner.new_note_made(id);
          run.apply("made " + id, moved);
          if (!awaited) EXPECT_EQ(moved.focus, before) << "a note not awaited took the keys";
        } else {
          if (run.owner.awaited() == KeyTarget{KeyEditor::note, id}) run.unmade.insert(id);
          run.apply("failed " + id, run.owner.new_note_failed(id));
        }
      }
    }
    // The person clicks the list at last: nothing stays held.
    run.apply("list at last", run.owner.focus({KeyEditor::list, ""}));
    EXPECT_TRUE(run.typed_for.empty()) << run.typed_for.size() << " keys never given";
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "WREN_TEST_SEED=" << seed << " replays it; round " << round << ":\n"
                    << run.log.str();
      return;
    }
  }
}

// The cases the runs above met as faults, each as a person meets it.
TEST(KeyboardOwner, KeysTypedBeforeAnEditorIsReadyReachItOrComeBack) {
  KeyboardOwner owner;
  owner.focus({KeyEditor::note, "a"});
  // A click on a table's placeholder while its page loads: the keys are the cell's.
  owner.page_loading("t");
  EXPECT_TRUE(owner.key(1).given.empty());
  EXPECT_TRUE(owner.key(2).given.empty());
  KeysMoved moved = owner.page_ready("t");
  EXPECT_EQ(moved.given, (std::vector<KeyGiven>{{1, {KeyEditor::cell, "t"}},
                                                {2, {KeyEditor::cell, "t"}}}));
  // Its process dies with the keys: typing goes on at the note's caret, and is told.
  moved = owner.page_ended("t", PageEnd::ended);
  EXPECT_EQ(moved.told, KeysBack::table_closed);
  EXPECT_EQ(owner.key(3).given, (std::vector<KeyGiven>{{3, {KeyEditor::note, "a"}}}));
  // New Note fails: what was typed for it comes back to the note shown before, told.
  owner.new_note_asked("n");
  owner.key(4);
  moved = owner.new_note_failed("n");
  EXPECT_EQ(moved.given, (std::vector<KeyGiven>{{4, {KeyEditor::note, "a"}}}));
  EXPECT_EQ(moved.told, KeysBack::note_not_made);
  // A Retry makes it later: it takes neither the keyboard nor the keys typed in the note.
  moved = owner.new_note_made("n");
  EXPECT_TRUE(moved.given.empty());
  EXPECT_EQ(owner.key(5).given, (std::vector<KeyGiven>{{5, {KeyEditor::note, "a"}}}));
}

}  // namespace
}  // namespace wren
