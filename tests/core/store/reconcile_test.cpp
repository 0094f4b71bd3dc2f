/*
 * Checks how reconciling brings the index of a store into line with the note folders on disk. Most
 * tests write package folders without telling the store, call reconcile, and compare its counts
 * with searches, label counts, log lines and raw table rows. The later tests deal with the stamp
 * the index keeps for each note.json, which decides whether a folder is read again; the counter
 * detail::packages_loaded shows whether a read took place. For that reason the times of note.json
 * are set by hand, and where a settled stamp is wanted they are set before the run that records
 * it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "support/seed.hpp"

#include "core/store/note_store.hpp"
#include "core/store/package.hpp"
#include "store_fixture.hpp"

namespace {

using namespace wren::core;
using wren::testing::StoreTest;
namespace fs = std::filesystem;

// What cp -a does to a data folder: every file copied anew (new inodes), times kept.
void copy_keeping_times(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  // The times are restored after the copy, since fs::copy gives the new files times of their own.
  // Folders are skipped, so only files keep theirs.
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (!entry.is_regular_file()) continue;
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    // timespec carries nanoseconds, so the copy gets the time exactly and not rounded to a second,
    // which would already count as a change.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    const fs::path copy = to / fs::relative(entry.path(), from);
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0) << copy;
  }
}

// Sets the note.json of a folder back to `st`'s times.
void set_note_json_times(const fs::path& folder, const struct stat& st) {
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "note.json").c_str(), times, 0), 0);
}

// An hour before now: long enough ago that no later write can repeat the time.
void age_note_json(const fs::path& folder) {
  // Call this before the reconcile that indexes the folder; the stamp then recorded is old enough
  // to be relied on.
  const fs::path file = folder / "note.json";
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

std::unique_ptr<NoteStore> open_reconciling_store(const fs::path& data) {
  NoteStore::Options o;
  o.data_folder = data;
  auto r = NoteStore::open(std::move(o));
  // An ASSERT cannot be used in a function that returns a value, so a failure gives a null pointer
  // and each caller asserts on it.
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? std::move(r).value() : nullptr;
}

class ReconcileTest : public StoreTest {
 protected:
  // A note folder written behind the store's back.
  void put(const std::string& id, const std::string& body, bool trashed = false,
           const std::string& color = "yellow") {
    // The trashed flag and the colour are set after the fields have been derived from the body, so
    // the values passed in are the ones saved. Nothing here goes through the store, which learns
    // of the note only at the next run.
    NotePackage p = derive_index_fields(note(id, body));
    p.meta.trashed = trashed;
    p.meta.color = color;
    ASSERT_TRUE(save_package(p, tmp / "notes" / id).ok());
  }

  ReconcileStats run() {
    auto r = store->reconcile();
    EXPECT_TRUE(r.ok()) << r.error();
    // After a failed run the counts are all zero. A test that expects zeros still fails, through
    // the EXPECT above.
    return r.ok() ? r.value() : ReconcileStats{};
  }

  void touch(const std::string& id) {
    auto file = tmp / "notes" / id / "note.json";
    // The step is added to the file's own time, not to the clock, so the result differs from the
    // old time even when both writes fall in the same instant.
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  }
};

TEST_F(ReconcileTest, IndexesNewFoldersOnceAndSkipsNonNotes) {
  put("A", "alpha #x");
  put("B", "beta #x");
  put("C", "gamma");
  // A hidden folder, a folder without note.json and a loose file are passed over silently: they
  // count neither as indexed nor as unreadable.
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
  // B was changed and C is new, which makes two indexed; A is gone, which makes one removed.
  EXPECT_EQ(s.indexed, 2);
  EXPECT_EQ(s.removed, 1);
  EXPECT_FALSE(store->exists("A"));
  EXPECT_TRUE(store->search("alpha", false).empty());
  // The tables are counted directly, because a search alone could hide rows of A that were left
  // behind.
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
  // Two ways to be unreadable: A no longer parses, and B parses but holds the id Z, which is not
  // its folder's name. Both had rows from the first run, so each counts as unreadable and also as
  // removed.
  std::ofstream(tmp / "notes" / "A" / "note.json") << "not json";
  touch("A");
  NotePackage other = note("Z", "zeta");
  ASSERT_TRUE(write_note_json_in(other.meta, tmp / "notes" / "B").ok());
  ReconcileStats s = run();
  EXPECT_EQ(s.unreadable, 2);
  EXPECT_EQ(s.removed, 2);
  EXPECT_EQ(store->count(), 0);
  // Only the row goes. The folder stays, so the user can still repair the note.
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
  // Abc loses to abc, which already has a row. Neither Xyz nor xyz has one, so the first in byte
  // order wins, and capitals sort before small letters. That makes one indexed and two refused.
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

  // Saving the winner and running again must not let the refused folder touch the full-text row,
  // whose key ignores letter case.
  save(store->load("Xyz").value());
  EXPECT_EQ(store->search("gamma", false), std::vector<std::string>{"Xyz"});
  EXPECT_EQ(run().indexed, 0);
  EXPECT_EQ(store->search("gamma", false), std::vector<std::string>{"Xyz"});
}

// An index written before such folders were told apart holds a row for each.
TEST_F(ReconcileTest, RemovingOneOfTwoRowsOfOneKeyIndexesTheKeptNoteAgain) {
  save(note("Abc", "alpha words"));
  save(note("abc", "beta words"));  // one full-text key for both: each search finds both
  // Both ids have a row, so Abc, first in order, is kept. Deleting abc also deletes the full-text
  // row the two share, so Abc has to be indexed again; otherwise the search for "alpha" would find
  // nothing.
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
  // Here the removal of Abc and the indexing of ABC meet in one run and under one full-text key.
  // The removal must not take the new note's words with it.
  put("ABC", "delta words");
  s = run();
  EXPECT_EQ(s.indexed, 1);
  EXPECT_EQ(s.removed, 1);
  EXPECT_EQ(store->search("delta", false), std::vector<std::string>{"ABC"});
}

TEST_F(ReconcileTest, FailureRollsBackTheWholeRun) {
  put("A", "alpha");
  put("B", "beta");
  // ABORT undoes only the statement that failed. If A's row is gone too, it is because the run
  // wraps all its work in one transaction.
  ASSERT_TRUE(store->exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON notes WHEN NEW.zguid = 'B' "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END").ok());
  auto r = store->reconcile();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "index note: refused");
  EXPECT_EQ(store->count(), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 0);
  // The index still counts as new, since no run has completed.
  EXPECT_TRUE(store->index_is_new);
  ASSERT_TRUE(store->exec("DROP TRIGGER refuse").ok());
  EXPECT_EQ(run().indexed, 2);
}

TEST_F(ReconcileTest, UnlistableNotesFolderRemovesNoRows) {
  put("A", "alpha");
  run();
  // A folder that cannot be listed says nothing about which notes exist. Treating it as empty
  // would drop every row, for instance while a disk is not mounted. The run still reports success.
  fs::rename(tmp / "notes", tmp / "elsewhere");
  ReconcileStats s = run();
  EXPECT_EQ(s.removed, 0);
  EXPECT_TRUE(store->exists("A"));
}

TEST_F(ReconcileTest, SavedNotesAreUnchangedForTheNextRun) {
  run();
  save(note("S", "saved"));
  // A save through the store records the stamp of the note.json it wrote, so the next run has
  // nothing to index.
  EXPECT_EQ(run().indexed, 0);
}

TEST_F(ReconcileTest, StampsOfAnEarlierBuildReadEachFolderOnce) {
  save(note("S", "saved"));
  // Earlier builds kept the bare time of note.json, in 100 ns ticks since 1601.
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "notes" / "S" / "note.json").c_str(), &st), 0);
  // The time in seconds is moved from 1970 back to 1601 and turned into ticks. A file time of 0 s
  // and 700 ns gives 116,444,736,000,000,007. The cast to 64 bits comes before the multiplication.
  const std::int64_t ticks =
      (static_cast<std::int64_t>(st.st_mtim.tv_sec) + 11'644'473'600) * 10'000'000 +
      st.st_mtim.tv_nsec / 100;
  ASSERT_TRUE(store->exec("UPDATE notes SET folder_stamp = " + std::to_string(ticks)).ok());
  // A stamp in the old form matches no present one, so the note is indexed once and gets a stamp
  // in the new form; the run after that finds it unchanged.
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

  // The second half starts from nothing: the notes, the database and its write-ahead and
  // shared-memory files all go before the store is opened again. The first counts were taken
  // beforehand.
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
  // B and D are trashed. Both A and B carry #work, but a trashed note does not count for its tags,
  // which leaves one.
  EXPECT_EQ(reconciled.at("Trash/"), 2);
  EXPECT_EQ(reconciled.at("work/"), 1);
}

TEST_F(ReconcileTest, CopiedFolderWithItsTimesReadsNoNoteAgain) {
  for (int i = 0; i < 12; ++i) {
    const std::string id = "N" + std::to_string(i);
    put(id, "word" + std::to_string(i) + " #tag");
    age_note_json(tmp / "notes" / id);
  }
  EXPECT_EQ(run().indexed, 12);
  // Closing the store before the copy keeps the database files from changing while they are read.
  store.reset();

  wren::testing::TempFolder copy;
  copy_keeping_times(tmp.path(), copy / "data");
  auto copied = open_reconciling_store(copy / "data");
  ASSERT_TRUE(copied);
  // The copies are new files with new inodes, so the stamp may rest only on what a copy keeps.
  // Comparing the counter before and after proves that no package was opened, which the counts
  // alone would not show.
  const std::uint64_t loads = detail::packages_loaded();
  auto r = copied->reconcile();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().indexed + r.value().removed + r.value().unreadable, 0);
  EXPECT_EQ(detail::packages_loaded(), loads);
  EXPECT_EQ(copied->search("word7", false), std::vector<std::string>{"N7"});
}

// The rule drawn over its cases: a changed note is indexed again, in place or in a copy, when
// its note.json's size or time differs or the indexed stamp was taken too soon to tell; an
// unchanged note with a settled stamp is not even read.
TEST(ReconcileStamps, ChangesArePickedUpAndSettledNotesAreNotRead) {
  // The order matters: change_names is indexed by these values, and the draw modulo 5 must cover
  // them all.
  enum Change { none, same_size_same_time, other_size_same_time, same_later, other_later };
  const char* const change_names[] = {"none", "same size and time", "other size, same time",
                                      "same content, later time", "other content, later time"};
  const unsigned seed = wren::testing::test_seed(20261217);
  // The generator's sequence is fixed by the standard and is used without a distribution, so the
  // printed seed repeats a failed run. A round is reached only by replaying the ones before it.
  std::mt19937 draw(seed);
  for (int round = 0; round < 40; ++round) {
    const bool settled = draw() % 2;  // indexed long after its note.json was written
    const bool copied = draw() % 2;
    const auto change = static_cast<Change>(draw() % 5);
    // A settled stamp with the same size and time cannot tell a change: the rule's known limit.
    if (settled && change == same_size_same_time) continue;
    SCOPED_TRACE("WREN_TEST_SEED=" + std::to_string(seed) + " round " + std::to_string(round) +
                 (settled ? ", settled" : ", fresh") + (copied ? ", copied, " : ", in place, ") +
                 change_names[change]);
    wren::testing::TempFolder tmp;
    const fs::path data = tmp / "data";
    // The number lies between 100 and 999, so it has three digits; "alpha123" and "bravo456" are
    // both eight bytes long.
    const std::string before = "alpha" + std::to_string(draw() % 900 + 100);
    const std::string after = "bravo" + std::to_string(draw() % 900 + 100);  // same length
    const fs::path folder = data / "notes" / "N";
    auto store = open_reconciling_store(data);
    ASSERT_TRUE(store);
    auto put = [](const std::string& body, const fs::path& into) {
      NotePackage p;
      p.meta.id = "N";
      // Fixed dates keep the clock out of note.json, so its content depends on the body alone.
      p.meta.created = p.meta.modified = p.meta.date = 1000;
      p.markdown = body;
      ASSERT_TRUE(save_package(derive_index_fields(std::move(p)), into).ok());
    };
    put(before, folder);
    if (settled) age_note_json(folder);
    ASSERT_EQ(store->reconcile().value().indexed, 1);
    struct stat indexed {};
    ASSERT_EQ(::stat((folder / "note.json").c_str(), &indexed), 0);

    fs::path where = data;
    if (copied) {
      store.reset();
      where = tmp / "copy";
      copy_keeping_times(data, where);
      store = open_reconciling_store(where);
      ASSERT_TRUE(store);
    }
    const fs::path note = where / "notes" / "N";
    const bool content_changes = change == same_size_same_time || change == other_size_same_time ||
                                 change == other_later;
    if (change != none) {
      put(content_changes ? (change == other_size_same_time ? after + " and more" : after)
                          : before,
          note);
      if (change == same_later || change == other_later) {
        // An hour ahead differs from the recorded time in both cases, the fresh one and the one
        // aged by an hour.
        fs::last_write_time(note / "note.json",
                            fs::file_time_type::clock::now() + std::chrono::hours(1));
      } else {
        // With the old times put back, only the size can still give the change away, or a stamp
        // that was too fresh.
        set_note_json_times(note, indexed);
      }
    }
    const std::uint64_t loads = detail::packages_loaded();
    auto r = store->reconcile();
    ASSERT_TRUE(r.ok()) << r.error();
    const bool stamp_changes = change == other_size_same_time || change == same_later ||
                               change == other_later;
    // With the same size and time the stamp is equal, yet one note is expected: this case only
    // gets here with a fresh stamp, which makes the run read the folder and compare.
    EXPECT_EQ(r.value().indexed, content_changes || stamp_changes ? 1 : 0);
    EXPECT_EQ(r.value().removed + r.value().unreadable, 0);
    EXPECT_EQ(store->search(content_changes ? "bravo*" : "alpha*", false),
              std::vector<std::string>{"N"});
    EXPECT_TRUE(store->search(content_changes ? "alpha*" : "bravo*", false).empty());
    // An unchanged note with a fresh stamp may be read again, as long as it is not counted as
    // indexed.
    if (settled && change == none) EXPECT_EQ(detail::packages_loaded(), loads);
    // Settled now: the next run reads nothing.
    if (change != same_later && change != other_later) {
      const std::uint64_t again = detail::packages_loaded();
      ASSERT_TRUE(store->reconcile().ok());
      if (settled) EXPECT_EQ(detail::packages_loaded(), again);
    }
  }
}

}  // namespace
