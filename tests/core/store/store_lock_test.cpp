#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"
#include "core/store/package.hpp"
#include "store_fixture.hpp"

namespace {

using namespace wren::core;
using wren::testing::read_bytes;
using wren::testing::StoreTest;
using wren::testing::write_bytes;
namespace fs = std::filesystem;

constexpr const char* kWord = "quokkaberry";

class StoreLockTest : public StoreTest {
 protected:
  fs::path index_file() const { return tmp / "index.sqlite"; }
  std::string raw_index() const {
    std::string bytes = read_bytes(index_file());
    std::error_code ec;
    if (fs::exists(fs::path(index_file().string() + "-wal"), ec))
      bytes += read_bytes(fs::path(index_file().string() + "-wal"));
    return bytes;
  }
  std::uintmax_t wal_size() const {
    std::error_code ec;
    auto n = fs::file_size(fs::path(index_file().string() + "-wal"), ec);
    return ec ? 0 : n;
  }
  NotePackage lock(const NotePackage& p) {
    auto r = crypto::lock_note(p, u"pw", 1000);
    EXPECT_TRUE(r.ok()) << r.error();
    return std::move(r).value();
  }
};

TEST_F(StoreLockTest, LockingWipesTheNotesWordsFromTheIndexFiles) {
  const std::string body = std::string("# Trip ") + kWord + "\n\nThe " + kWord + " grove. #" +
                           kWord + "\n";
  NotePackage saved = save(note("N1", body));
  ASSERT_EQ(store->search(kWord, false), std::vector<std::string>{"N1"});
  ASSERT_NE(raw_index().find(kWord), std::string::npos);

  saved = save(lock(saved));
  EXPECT_TRUE(store->search(kWord, false).empty());
  EXPECT_EQ(raw_index().find(kWord), std::string::npos);
  EXPECT_EQ(wal_size(), 0u);  // checkpointed and truncated

  // Saving a note that was already locked neither rewrites the full-text index nor
  // checkpoints.
  NotePackage again = saved;
  again.meta.starred = true;
  save(again);
  EXPECT_GT(wal_size(), 0u);
  EXPECT_EQ(raw_index().find(kWord), std::string::npos);
}

TEST_F(StoreLockTest, PlainLeftoversBesideALockedNoteAreNeverIndexedAndGetRemoved) {
  const std::string body = std::string("# ") + kWord + "\n";
  const NotePackage locked = lock(note("N1", body));
  // A first lock cut off after note.json: the plain members are still there.
  for (const bool by_save : {false, true}) {
    SCOPED_TRACE(by_save);
    const fs::path d = tmp / "notes" / (by_save ? "N2" : "N1");
    NotePackage p = by_save ? lock(note("N2", body)) : locked;
    ASSERT_TRUE(save_package(note(p.meta.id, body), d).ok());
    fs::create_directories(d / "attachments");
    write_bytes(d / "attachments" / "left.txt", kWord);
    wren::core::detail::cut_locked_save_before_rename(true);
    EXPECT_FALSE(save_package(p, d).ok());
    wren::core::detail::cut_locked_save_before_rename(false);
    log.clear();
    if (by_save) {
      auto loaded = store->load(p.meta.id);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_FALSE(loaded.value().markdown);
      save(loaded.value());
    } else {
      auto r = store->reconcile();
      ASSERT_TRUE(r.ok()) << r.error();
    }
    EXPECT_FALSE(fs::exists(d / "note.md"));
    EXPECT_FALSE(fs::exists(d / "attachments" / "left.txt"));
    EXPECT_EQ(log.size(), 2u);
    for (const std::string& line : log) EXPECT_NE(line.find("removed"), std::string::npos);
    EXPECT_TRUE(store->search(kWord, false).empty());
    EXPECT_EQ(text("SELECT title FROM notes WHERE zguid = ?1", p.meta.id), "");
  }
}

// Stamps without their sub-second part, for one test.
struct CoarseStamps {
  CoarseStamps() { wren::core::detail::coarse_stamps(true); }
  ~CoarseStamps() { wren::core::detail::coarse_stamps(false); }
};

TEST_F(StoreLockTest, LockCutOffWhereTimesRepeatIsIndexedByTheNextReconcile) {
  CoarseStamps coarse;
  const fs::path d = tmp / "notes" / "N1";
  NotePackage saved = save(note("N1", std::string("# ") + kWord + "\n"));
  struct stat before {};
  ASSERT_EQ(::stat((d / "note.json").c_str(), &before), 0);

  wren::core::detail::cut_locked_save_before_rename(true);
  EXPECT_FALSE(store->save(lock(saved), 0).ok());
  wren::core::detail::cut_locked_save_before_rename(false);
  // The new note.json carries the old one's time, as on a file system with whole-second
  // times or two writes inside one clock tick.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (d / "note.json").c_str(), times, 0), 0);
  ASSERT_TRUE(fs::exists(d / "note.md"));

  auto r = store->reconcile();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().indexed, 1);
  EXPECT_EQ(scalar("SELECT is_locked FROM notes WHERE zguid = ?1", "N1"), 1);
  EXPECT_TRUE(store->search(kWord, false).empty());
  EXPECT_EQ(raw_index().find(kWord), std::string::npos);
  EXPECT_FALSE(fs::exists(d / "note.md"));
  EXPECT_EQ(store->reconcile().value().indexed, 0);
}

// The index, not the folder, says whether a note just became locked.
TEST_F(StoreLockTest, NotesLockedOutsideOneCleanSaveLeaveNoWordsInTheIndexFiles) {
  NotePackage a = save(note("A", std::string("# ") + kWord + " one\n"));
  NotePackage b = save(note("B", std::string("# ") + kWord + " two\n"));
  NotePackage c = save(note("C", std::string("# ") + kWord + " three\n"));
  ASSERT_EQ(store->search(kWord, false).size(), 3u);

  // A and B locked in another copy of the folder: the next reconcile purges once for both.
  ASSERT_TRUE(save_package(lock(a), tmp / "notes" / "A").ok());
  ASSERT_TRUE(save_package(lock(b), tmp / "notes" / "B").ok());
  auto r = store->reconcile();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().indexed, 2);
  ASSERT_EQ(store->search(kWord, false), std::vector<std::string>{"C"});
  EXPECT_EQ(wal_size(), 0u);

  // C's lock save fails at the index: the folder is locked, the row is not. The next save of
  // the locked note purges.
  ASSERT_TRUE(store->exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON notes "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END").ok());
  EXPECT_EQ(store->save(lock(c), 0).error(), "index note: refused");
  ASSERT_TRUE(store->exec("DROP TRIGGER refuse").ok());
  auto loaded = store->load("C");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  loaded.value().meta.starred = true;
  save(loaded.value());
  EXPECT_EQ(scalar("SELECT is_locked FROM notes WHERE zguid = ?1", "C"), 1);
  EXPECT_TRUE(store->search(kWord, false).empty());
  EXPECT_EQ(raw_index().find(kWord), std::string::npos);
  EXPECT_EQ(wal_size(), 0u);
}

}  // namespace
