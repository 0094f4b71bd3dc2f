// One file of the data folder damaged at a time: the store degrades as designed and every
// other note stays intact.
#include <gtest/gtest.h>

#include "core/store/note_lock.hpp"
#include "core/store/package.hpp"
#include "store_fixture.hpp"

namespace {

using namespace wren::core;
using wren::testing::read_bytes;
using wren::testing::StoreTest;
using wren::testing::write_bytes;
namespace fs = std::filesystem;

// Every test starts from the same five saved notes: A, B and C are plain, D carries an attachment
// and L is locked. Counts and id lists in the tests rely on that set, so a note added here changes
// them too.
class DamagedDisk : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* id : {"A", "B", "C"})
      save(note(id, std::string("# Note ") + id + "\n#kept body " + id + "\n"));
    NotePackage with_file = note("D", "# Files\n[doc](attachments/doc.txt)\n");
    with_file.files["attachments/doc.txt"] = "attached";
    AttachmentEntry e;
    e.file = "attachments/doc.txt";
    e.name = "doc";
    with_file.meta.attachments["doc"] = e;
    save(with_file);
    auto locked = crypto::lock_note(note("L", "# Secret\n"), u"pw", 10);
    ASSERT_TRUE(locked.ok()) << locked.error();
    save(locked.value());
  }

  fs::path folder(const std::string& id) { return store->package_folder(id); }

  // Looks at both sides of the store: the folder must load and the index must hold exactly one row
  // for the id. It does not compare contents, so a note with a damaged body still passes.
  void expect_intact(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      auto loaded = store->load(id);
      ASSERT_TRUE(loaded.ok()) << id << ": " << loaded.error();
      EXPECT_EQ(scalar("SELECT count(*) FROM notes WHERE zguid = ?1", id), 1) << id;
    }
  }
};

TEST_F(DamagedDisk, CorruptNoteJsonDropsOnlyThatRow) {
  // The JSON stops in the middle of a word, so it cannot be parsed, while note.md beside it is
  // left alone.
  write_bytes(folder("B") / "note.json", "{\"format\": \"wrenfolio\", tru");
  reopen();
  auto stats = store->reconcile();
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats.value().unreadable, 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM notes WHERE zguid = 'B'"), 0);
  // Losing the index row must not cost the user the text still on disk.
  EXPECT_TRUE(fs::exists(folder("B") / "note.md"));
  bool logged = false;
  for (const auto& line : log)
    logged |= line.find("note folder B cannot be read") != std::string::npos;
  EXPECT_TRUE(logged);
  expect_intact({"A", "C", "D", "L"});
}

TEST_F(DamagedDisk, BrokenIndexIsRebuiltWithEveryNote) {
  for (int damage = 0; damage < 2; ++damage) {
    SCOPED_TRACE(damage);
    // The store is let go first, so that no open connection works on the index while its bytes
    // change.
    store.reset();
    const fs::path index = tmp / "index.sqlite";
    if (damage == 0) {
      fs::resize_file(index, 3000);
    } else {
      // The first 4096 bytes stay, SQLite's file header among them, so the file still starts like
      // a database and the damage lies further in.
      std::string bytes = read_bytes(index);
      for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
      write_bytes(index, bytes);
    }
    // Emptied so that log[0] is the first line written by this reopening.
    log.clear();
    reopen();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("index: ", 0), 0u);
    auto stats = store->reconcile();
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(scalar("SELECT count(*) FROM notes"), 5);
    expect_intact({"A", "B", "C", "D", "L"});
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      if (entry.path().filename().string().starts_with("index.sqlite.broken-"))
        fs::remove(entry.path());
  }
}

TEST_F(DamagedDisk, DamagedBodiesLoadWithoutCrashing) {
  // The explicit length carries the text past its NUL byte, where a plain C string would end. FF
  // FE and the encoded surrogate ED A0 80 are not valid UTF-8.
  write_bytes(folder("A") / "note.md", std::string("\xFF\xFE\x00# \xED\xA0\x80 broken\r", 14));
  write_bytes(folder("D") / "attachments" / "doc.txt", "changed on disk");
  std::string enc = read_bytes(folder("L") / "content.enc");
  ASSERT_FALSE(enc.empty());
  // One flipped bit keeps the length. Loading does not notice it, and only unlocking with the
  // right password does.
  enc[enc.size() / 2] = static_cast<char>(enc[enc.size() / 2] ^ 0x40);
  write_bytes(folder("L") / "content.enc", enc);

  reopen();
  auto stats = store->reconcile();
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats.value().unreadable, 0);
  expect_intact({"A", "B", "C", "D", "L"});
  auto locked = store->load("L");
  ASSERT_TRUE(locked.ok());
  auto opened = crypto::unlock(locked.value(), u"pw");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "content.enc cannot be decrypted (wrong key or altered file)");
  auto saved = store->save(store->load("A").value(), 0);
  EXPECT_TRUE(saved.ok()) << saved.error();
}

}  // namespace
