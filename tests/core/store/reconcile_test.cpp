#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/store/note_store.hpp"
#include "core/store/package.hpp"
#include "store_fixture.hpp"

namespace {

using namespace wren::core;
using wren::testing::StoreTest;
namespace fs = std::filesystem;

class ReconcileTest : public StoreTest {
 protected:
  // A note folder written behind the store's back.
  void put(const std::string& id, const std::string& body, bool trashed = false,
           const std::string& color = "yellow") {
    NotePackage p = derive_index_fields(note(id, body));
    p.meta.trashed = trashed;
    p.meta.color = color;
    ASSERT_TRUE(save_package(p, tmp / "notes" / id).ok());
  }

  ReconcileStats run() {
    auto r = store->reconcile();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : ReconcileStats{};
  }

  void touch(const std::string& id) {
    auto file = tmp / "notes" / id / "note.json";
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  }
};

TEST_F(ReconcileTest, IndexesNewFoldersOnceAndSkipsNonNotes) {
  put("A", "alpha #x");
  put("B", "beta #x");
  put("C", "gamma");
  fs::create_directories(tmp / "notes" / ".hidden");
  fs::create_directories(tmp / "notes" / "empty");
  std::ofstream(tmp / "notes" / "stray.txt") << "x";
  ReconcileStats first = run();
  EXPECT_TRUE(first.index_was_new);
  EXPECT_EQ(first.indexed, 3);
  EXPECT_EQ(first.removed, 0);
  EXPECT_EQ(first.unreadable, 0);
  ReconcileStats second = run();
  EXPECT_FALSE(second.index_was_new);
  EXPECT_EQ(second.indexed + second.removed + second.unreadable, 0);
  EXPECT_EQ(store->search("beta", false), std::vector<std::string>{"B"});
}

TEST_F(ReconcileTest, PicksUpAddedChangedAndRemovedFoldersInOneRun) {
  put("A", "alpha #solo");
  put("B", "beta");
  run();
  EXPECT_EQ(label_counts()["solo/"], 1);
  put("C", "gamma");
  put("B", "beta changed");
  touch("B");
  fs::remove_all(tmp / "notes" / "A");
  ReconcileStats s = run();
  EXPECT_EQ(s.indexed, 2);
  EXPECT_EQ(s.removed, 1);
  EXPECT_FALSE(store->exists("A"));
  EXPECT_TRUE(store->search("alpha", false).empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM note_labels WHERE note_zguid = ?1", "A"), 0);
  EXPECT_EQ(label_counts().count("solo/"), 0u);  // the tag only A carried is gone
  EXPECT_EQ(label_counts()["Notes/"], 2);
  EXPECT_EQ(store->search("changed", false), std::vector<std::string>{"B"});

  // Touching without change re-indexes that note alone.
  touch("C");
  EXPECT_EQ(run().indexed, 1);
}

TEST_F(ReconcileTest, UnreadableFoldersAreLoggedAndDropOutOfTheList) {
  put("A", "alpha");
  put("B", "beta");
  run();
  std::ofstream(tmp / "notes" / "A" / "note.json") << "not json";
  touch("A");
  NotePackage other = note("Z", "zeta");
  ASSERT_TRUE(write_note_json_in(other.meta, tmp / "notes" / "B").ok());
  ReconcileStats s = run();
  EXPECT_EQ(s.unreadable, 2);
  EXPECT_EQ(s.removed, 2);
  EXPECT_EQ(store->count(), 0);
  EXPECT_TRUE(fs::exists(tmp / "notes" / "A" / "note.json"));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].starts_with("index: the note folder A cannot be read (")) << log[0];
  EXPECT_EQ(log[1], "index: the note folder B cannot be read (its id is Z); it stays on disk, "
                    "out of the list");
}

TEST_F(ReconcileTest, FoldersWhoseIdsDifferOnlyInLetterCaseShareNoSearchRows) {
  put("abc", "beta words");
  run();
  // The folder with a row keeps the id, though Abc comes first in id order.
  put("Abc", "alpha words");
  put("Xyz", "gamma words");
  put("xyz", "delta words");
  log.clear();
  ReconcileStats s = run();
  EXPECT_EQ(s.indexed, 1);
  EXPECT_EQ(s.unreadable, 2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "index: the note folder Abc cannot be read (its id differs from abc only in "
                    "letter case); it stays on disk, out of the list");
  EXPECT_EQ(log[1], "index: the note folder xyz cannot be read (its id differs from Xyz only in "
                    "letter case); it stays on disk, out of the list");
  EXPECT_EQ(store->search("beta", false), std::vector<std::string>{"abc"});
  EXPECT_EQ(store->search("gamma", false), std::vector<std::string>{"Xyz"});
  EXPECT_TRUE(store->search("alpha", false).empty());
  EXPECT_TRUE(store->search("delta", false).empty());
  EXPECT_TRUE(fs::exists(tmp / "notes" / "Abc" / "note.md"));
  EXPECT_TRUE(fs::exists(tmp / "notes" / "xyz" / "note.md"));

  save(store->load("Xyz").value());
  EXPECT_EQ(store->search("gamma", false), std::vector<std::string>{"Xyz"});
  EXPECT_EQ(run().indexed, 0);
  EXPECT_EQ(store->search("gamma", false), std::vector<std::string>{"Xyz"});
}

// An index written before such folders were told apart holds a row for each.
TEST_F(ReconcileTest, RemovingOneOfTwoRowsOfOneKeyIndexesTheKeptNoteAgain) {
  save(note("Abc", "alpha words"));
  save(note("abc", "beta words"));  // one full-text key for both: each search finds both
  ReconcileStats s = run();
  EXPECT_EQ(s.removed, 1);
  EXPECT_EQ(s.unreadable, 1);
  EXPECT_FALSE(store->exists("abc"));
  EXPECT_EQ(store->search("alpha", false), std::vector<std::string>{"Abc"});
  EXPECT_TRUE(store->search("beta", false).empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 1);

  // A folder renamed only in letter case, its note.json with it.
  fs::remove_all(tmp / "notes" / "abc");
  fs::remove_all(tmp / "notes" / "Abc");
  put("Abc", "gamma words");
  run();
  fs::remove_all(tmp / "notes" / "Abc");
  put("ABC", "delta words");
  s = run();
  EXPECT_EQ(s.indexed, 1);
  EXPECT_EQ(s.removed, 1);
  EXPECT_EQ(store->search("delta", false), std::vector<std::string>{"ABC"});
}

TEST_F(ReconcileTest, FailureRollsBackTheWholeRun) {
  put("A", "alpha");
  put("B", "beta");
  ASSERT_TRUE(store->exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON notes WHEN NEW.zguid = 'B' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END").ok());
  auto r = store->reconcile();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "index note: refused");
  EXPECT_EQ(store->count(), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 0);
  EXPECT_TRUE(store->index_is_new);
  ASSERT_TRUE(store->exec("DROP TRIGGER refuse").ok());
  EXPECT_EQ(run().indexed, 2);
}

TEST_F(ReconcileTest, UnlistableNotesFolderRemovesNoRows) {
  put("A", "alpha");
  run();
  fs::rename(tmp / "notes", tmp / "elsewhere");
  ReconcileStats s = run();
  EXPECT_EQ(s.removed, 0);
  EXPECT_TRUE(store->exists("A"));
}

TEST_F(ReconcileTest, SavedNotesAreUnchangedForTheNextRun) {
  run();
  save(note("S", "saved"));
  EXPECT_EQ(run().indexed, 0);
}

TEST_F(ReconcileTest, StampsOfAnEarlierBuildReadEachFolderOnce) {
  save(note("S", "saved"));
  // Earlier builds kept the bare time of note.json, in 100 ns ticks since 1601.
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "notes" / "S" / "note.json").c_str(), &st), 0);
  const std::int64_t ticks =
      (static_cast<std::int64_t>(st.st_mtim.tv_sec) + 11'644'473'600) * 10'000'000 +
      st.st_mtim.tv_nsec / 100;
  ASSERT_TRUE(store->exec("UPDATE notes SET folder_stamp = " + std::to_string(ticks)).ok());
  EXPECT_EQ(run().indexed, 1);
  EXPECT_EQ(run().indexed, 0);
  EXPECT_EQ(store->search("saved", false), std::vector<std::string>{"S"});
}

TEST_F(ReconcileTest, LabelCountsEqualThoseOfSavingNoteByNote) {
  struct NoteSpec {
    const char* id;
    const char* body;
    bool trashed;
    const char* color;
  };
  const NoteSpec specs[] = {{"A", "a #work #home", false, "blue"}, {"B", "b #work", true, "blue"},
                        {"C", "c #home", false, "red"},         {"D", "d #trip", true, "green"},
                        {"E", "e", false, "yellow"}};
  for (const NoteSpec& s : specs) put(s.id, s.body, s.trashed, s.color);
  run();
  const auto reconciled = label_counts();

  fs::remove_all(tmp / "notes");
  fs::remove(tmp / "index.sqlite");
  fs::remove(tmp / "index.sqlite-wal");
  fs::remove(tmp / "index.sqlite-shm");
  reopen();
  for (const NoteSpec& s : specs) {
    NotePackage p = note(s.id, s.body);
    p.meta.trashed = s.trashed;
    p.meta.color = s.color;
    save(p, 2);
  }
  EXPECT_EQ(label_counts(), reconciled);
  EXPECT_EQ(reconciled.at("Trash/"), 2);
  EXPECT_EQ(reconciled.at("work/"), 1);
}

}  // namespace
