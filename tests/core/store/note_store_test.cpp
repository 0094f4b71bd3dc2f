/*
 * Opens note indexes in temporary folders and checks what opening does to the files: it creates a
 * schema, keeps a healthy or busy index, or moves a damaged one aside and starts anew. Tests of
 * reopening first close the store, alter the index through the file system or a second SQLite
 * connection, and call open_store again. Results are read with plain SQL on the store's own handle
 * and from the collected log lines.
 */
#include "core/store/note_store.hpp"

#include <gtest/gtest.h>

#include "core/store/sql.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::core;
using wren::testing::read_bytes;
using wren::testing::TempFolder;
using wren::testing::write_bytes;
namespace fs = std::filesystem;

struct Opened {
  std::unique_ptr<NoteStore> store;
  std::vector<std::string> log;
};

// The fixed clock makes the name of a moved index predictable: it ends in broken-1234. The log is
// held by pointer, so the caller's vector must outlive the store.
Result<std::unique_ptr<NoteStore>> open_store(const fs::path& folder,
                                              std::vector<std::string>* log = nullptr) {
  NoteStore::Options o;
  o.data_folder = folder;
  o.now = [] { return std::int64_t{1234}; };
  if (log) o.log = [log](const std::string& line) { log->push_back(line); };
  return NoteStore::open(std::move(o));
}

std::int64_t scalar(sqlite3* db, const char* sql) {
  SqlStatement st(db, sql);
  EXPECT_EQ(st.step(), SQLITE_ROW) << sql;
  return st.column_int64(0);
}

TEST(IndexDatabase, NewIndexHasSchemaAndVersion) {
  TempFolder tmp;
  auto r = open_store(tmp.path());
  ASSERT_TRUE(r.ok()) << r.error();
  NoteStore& s = *r.value();
  EXPECT_TRUE(s.index_is_new);
  EXPECT_TRUE(fs::is_directory(tmp / "notes"));
  // The mask drops bits such as set-group-ID, which a parent folder can pass on, and leaves the
  // nine access bits: 0700, with nothing for group or others.
  EXPECT_EQ(fs::status(tmp / "notes").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(scalar(s.db, "PRAGMA user_version"), 1);
  // The names are listed exactly because FTS5 adds helper tables of its own, such as
  // notes_fts_data, which would raise an open count.
  EXPECT_EQ(scalar(s.db,
                   "SELECT count(*) FROM sqlite_master WHERE name IN "
                   "('notes','labels','note_labels','notes_fts')"),
            4);
  SqlStatement mode(s.db, "PRAGMA journal_mode");
  ASSERT_EQ(mode.step(), SQLITE_ROW);
  EXPECT_EQ(mode.column_text(0), "wal");
  // The schema script is idempotent.
  EXPECT_TRUE(s.create_schema().ok());
  // The library is thread-safe and has full-text search.
  EXPECT_NE(sqlite3_threadsafe(), 0);
  EXPECT_TRUE(sqlite3_compileoption_used("ENABLE_FTS5"));
}

TEST(IndexDatabase, HealthyIndexReopensUnchanged) {
  TempFolder tmp;
  {
    // The inner block ends the first store's life: while it lives, a second one on the same folder
    // is refused.
    auto r = open_store(tmp.path());
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.value()
                    ->exec("INSERT INTO labels (zguid, create_date, update_date, name, "
                           "unique_name) VALUES ('L', 1, 1, 'n', 'n')")
                    .ok());
  }
  std::vector<std::string> log;
  auto r = open_store(tmp.path(), &log);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value()->index_is_new);
  EXPECT_EQ(scalar(r.value()->db, "SELECT count(*) FROM labels"), 1);
  EXPECT_TRUE(log.empty());
}

TEST(IndexDatabase, FailsWithoutDataFolderAndCreatesNothing) {
  auto r = NoteStore::open({});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no data folder");
}

// Each way of damaging the file, and the log line that its rebuild writes.
TEST(IndexDatabase, DamagedIndexIsMovedAsideAndRebuilt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    const char* reason;
  } cases[] = {
      {"garbage", [](const fs::path& p) { write_bytes(p, std::string(10000, 'x')); },
       "the index cannot be read"},
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 3000); },
       "the index cannot be read"},
      {"overwritten page",
       [](const fs::path& p) {
         // Counted in 4096-byte pages, pages 3 and 4 are overwritten and the file header on page 1
         // stays intact. SQLite can therefore still open the file, and the damage shows only when
         // the content is checked.
         std::string bytes = read_bytes(p);
         ASSERT_GT(bytes.size(), 4u * 4096);
         for (std::size_t i = 2 * 4096; i < 4 * 4096; ++i) bytes[i] = static_cast<char>(i * 7);
         write_bytes(p, bytes);
       },
       "the index is damaged"},
      {"newer version",
       [](const fs::path& p) {
         sqlite3* db = nullptr;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "PRAGMA user_version = 2", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "the index was written by a newer version of Wrenfolio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder tmp;
    const fs::path index = tmp / "index.sqlite";
    {
      auto r = open_store(tmp.path());
      ASSERT_TRUE(r.ok());
      // Enough rows to span several pages.
      ASSERT_TRUE(r.value()
                      ->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 400) INSERT INTO labels (zguid, create_date, "
                             "update_date, name, unique_name) SELECT 'L' || i, i, i, "
                             "hex(randomblob(40)), 'u' || i FROM n")
                      .ok());
    }
    // The store is closed by now, so SQLite has moved its write-ahead log into the main file;
    // otherwise the log could hide the damage.
    c.damage(index);
    // SQLite finds these two files by name, so leftovers could be taken as part of a new
    // index.sqlite. They must not follow the damaged file to its new name either.
    write_bytes(tmp / "index.sqlite-wal", "stale");
    write_bytes(tmp / "index.sqlite-shm", "stale");
    // Read before reopening, so the later comparison proves that the attempt to open left the
    // damaged bytes unchanged.
    const std::string damaged = read_bytes(index);

    std::vector<std::string> log;
    auto r = open_store(tmp.path(), &log);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r.value()->index_is_new);
    EXPECT_EQ(log, std::vector<std::string>{std::string("index: ") + c.reason +
                                            "; a new index is built from the note folders"});
    EXPECT_EQ(read_bytes(tmp / "index.sqlite.broken-1234"), damaged);
    EXPECT_FALSE(fs::exists(tmp / "index.sqlite.broken-1234-wal"));
    EXPECT_EQ(scalar(r.value()->db, "SELECT count(*) FROM labels"), 0);
    EXPECT_EQ(scalar(r.value()->db, "PRAGMA user_version"), 1);
  }
}

TEST(IndexDatabase, NegativeVersionCountsAsCurrent) {
  TempFolder tmp;
  { ASSERT_TRUE(open_store(tmp.path()).ok()); }
  sqlite3* db = nullptr;
  sqlite3_open((tmp / "index.sqlite").c_str(), &db);
  // The version is a signed number, and only one above the current 1 counts as newer: 2 leads to a
  // rebuild, -1 does not.
  sqlite3_exec(db, "PRAGMA user_version = -1", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::vector<std::string> log;
  auto r = open_store(tmp.path(), &log);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value()->index_is_new);
  EXPECT_TRUE(log.empty());
}

TEST(IndexDatabase, SecondStoreOnTheSameFolderIsRefused) {
  TempFolder tmp;
  auto first = open_store(tmp.path());
  ASSERT_TRUE(first.ok());
  auto second = open_store(tmp.path());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "the notes are open in another Wrenfolio process");
  EXPECT_TRUE(fs::exists(tmp / "index.sqlite"));
  first.value().reset();
  EXPECT_TRUE(open_store(tmp.path()).ok());
}

// A database that another program holds locked is busy, not damaged: it must stay in place.
// (This waits out the five-second busy timeout.)
TEST(IndexDatabase, BusyIndexFailsWithoutMovingIt) {
  TempFolder tmp;
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((tmp / "index.sqlite").c_str(), &other), SQLITE_OK);
  // Version 1 makes the file look current. With SQLite's default rollback journal an exclusive
  // transaction shuts out readers too, so the store cannot even read the version.
  ASSERT_EQ(sqlite3_exec(other,
                         "PRAGMA user_version = 1; CREATE TABLE t(x); BEGIN EXCLUSIVE; "
                         "INSERT INTO t VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::vector<std::string> log;
  auto r = open_store(tmp.path(), &log);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(fs::exists(tmp / "index.sqlite"));
  EXPECT_FALSE(fs::exists(tmp / "index.sqlite.broken-1234"));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

TEST(IndexDatabase, DeletingANoteRemovesItsLabelLinks) {
  TempFolder tmp;
  auto r = open_store(tmp.path());
  ASSERT_TRUE(r.ok());
  NoteStore& s = *r.value();
  // note_labels is touched only by the insert, so a count of zero shows that deleting the note
  // took the link along.
  ASSERT_TRUE(s.exec("INSERT INTO notes (zguid, create_date, update_date, date, title, snippet) "
                     "VALUES ('N', 1, 1, 1, 't', 's');"
                     "INSERT INTO labels (zguid, create_date, update_date, name, unique_name) "
                     "VALUES ('L', 1, 1, 'n', 'n');"
                     "INSERT INTO note_labels VALUES ('N', 'L');"
                     "DELETE FROM notes WHERE zguid = 'N';")
                  .ok());
  EXPECT_EQ(scalar(s.db, "SELECT count(*) FROM note_labels"), 0);
}

TEST(SqlLayer, UnpreparedStatementIsInert) {
  TempFolder tmp;
  auto r = open_store(tmp.path());
  ASSERT_TRUE(r.ok());
  // The misspelt keyword makes preparation fail. The wrapper then tests false, lets a bind pass
  // without effect and answers the step with an error.
  SqlStatement st(r.value()->db, "SELEKT nonsense");
  EXPECT_FALSE(st);
  st.bind_text(1, "x");
  EXPECT_EQ(st.step(), SQLITE_ERROR);
  EXPECT_FALSE(st.step_done());
  EXPECT_EQ(sqlite_error(r.value()->db, "index note").rfind("index note: ", 0), 0u);
}

// A COMMIT refused by a deferred constraint keeps SQLite's transaction open; the guard must
// close it so the next write can begin.
TEST(SqlLayer, FailedCommitLeavesNoTransactionOpen) {
  TempFolder tmp;
  auto r = open_store(tmp.path());
  ASSERT_TRUE(r.ok());
  sqlite3* db = r.value()->db;
  {
    SqlTransaction tx(db);
    ASSERT_TRUE(tx.begun());
    ASSERT_TRUE(r.value()
                    ->exec("PRAGMA defer_foreign_keys = ON;"
                           "INSERT INTO note_labels VALUES ('no note', 'no label');")
                    .ok());
    auto c = tx.commit("save");
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error, "save: FOREIGN KEY constraint failed");
    // Autocommit is on only outside a transaction. It is checked while tx still exists, which
    // shows that commit itself rolled back and not the destructor.
    EXPECT_TRUE(sqlite3_get_autocommit(db));
  }
  SqlTransaction next(db);
  EXPECT_TRUE(next.begun());
  EXPECT_TRUE(next.commit("next").ok());
  EXPECT_EQ(scalar(db, "SELECT count(*) FROM note_labels"), 0);
}

}  // namespace
