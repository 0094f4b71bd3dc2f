/*
 * Saves and imports notes through the store, then compares three places that must agree: the
 * note's folder, its row in `notes`, and its row in `notes_fts`. Most tests save a first version,
 * change one thing and save again, so what counts is what the second save keeps, replaces or
 * removes. A save writes the folder before the index, and several tests rely on `reconcile` to
 * bring the index back in line with the folder. The tests near the end cover file modes, ids given
 * to imports, and label counts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/store/note_store.hpp"
#include "core/store/note_json.hpp"
#include "core/store/note_zip.hpp"
#include "core/store/package.hpp"
#include "store_fixture.hpp"

namespace {

using namespace wren::core;
using wren::testing::read_bytes;
using wren::testing::StoreTest;
using wren::testing::TempFolder;
using wren::testing::write_bytes;
namespace fs = std::filesystem;

// A note file of `meta` with a body and extra members.
std::string note_file(const NoteMeta& meta, const std::string& body,
                      std::vector<std::pair<std::string, std::string>> extra = {}) {
  // `value()` is taken without a check, so the entries must have names the zip writer accepts.
  std::vector<std::pair<std::string, std::string>> entries{{"note.json", write_note_json(meta)},
                                                           {"note.md", body}};
  for (auto& e : extra) entries.push_back(std::move(e));
  return write_zip(entries).value();
}

// Every entry under `root` with its mode, for comparing a folder before and after.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Folders are listed under a fixed marker, so an empty folder left behind shows up as a
  // difference too.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[e.path().lexically_relative(root).string()] =
        e.is_regular_file() ? read_bytes(e.path()) : std::string("<folder>");
  return out;
}

using SaveTest = StoreTest;

TEST_F(SaveTest, RefusesIdsThatAreNotPlainFolderNames) {
  for (const char* id : {"", "..", "a/b", ".hidden"}) {
    auto r = store->save(note(id, "Body"), 0);
    ASSERT_FALSE(r.ok()) << id;
    // Only the empty id has a message of its own; `*id` is the terminating zero there and selects
    // it.
    EXPECT_EQ(r.error(), *id ? "invalid note id: " + std::string(id) : "a note without an id");
  }
  // The refusal has to come before a folder is made, or an id like ".hidden" would leave one here.
  EXPECT_TRUE(fs::is_empty(tmp / "notes"));
  EXPECT_EQ(store->count(), 0);
}

// The mode decides whose revision and clock win. Mode 0 is a local edit: it keeps the stored 9 and
// ignores the 5 in the package. Mode 2 takes the package as it is, so the same edit then stores 5.
// Mode 1 leaves the pristine flag set, where mode 0 clears it.
TEST_F(SaveTest, ModeZeroCarriesRevisionAndClockOverAndClearsPristine) {
  NotePackage first = note("N1", "Title");
  first.meta.revision = 9;
  first.meta.vclock = {{"b", -1}, {"a", 3}};
  first.meta.pristine = true;
  EXPECT_TRUE(save(first, 1).meta.pristine);
  // The clock was given as b, a and is stored in key order, so equal clocks give equal text.
  EXPECT_EQ(text("SELECT vclock FROM notes WHERE zguid = ?1", "N1"), R"({"a":3,"b":-1})");

  NotePackage edit = note("N1", "Title\nmore");
  edit.meta.revision = 5;
  edit.meta.pristine = true;
  NotePackage saved = save(edit, 0);
  EXPECT_EQ(saved.meta.revision, 9);
  EXPECT_EQ(saved.meta.vclock, (IntMap{{"a", 3}, {"b", -1}}));
  EXPECT_FALSE(saved.meta.pristine);
  EXPECT_EQ(scalar("SELECT revision FROM notes WHERE zguid = ?1", "N1"), 9);

  // An empty clock is stored as NULL, not as "{}".
  edit.meta.vclock.clear();
  EXPECT_EQ(save(edit, 2).meta.revision, 5);
  EXPECT_EQ(text("SELECT vclock FROM notes WHERE zguid = ?1", "N1"), std::nullopt);
  EXPECT_EQ(read_note_json_in(tmp / "notes" / "N1").value().revision, 5);
}

TEST_F(SaveTest, ConflictLabelStaysUntilTheBodyChanges) {
  NotePackage copy = note("C1", "Plan");
  copy.meta.conflict = "Laptop";
  // Mode 2 brings the label in. The mode 0 save after it has the same body, so the label stays.
  save(copy, 2);
  EXPECT_EQ(save(copy, 0).meta.conflict, "Laptop");
  EXPECT_EQ(text("SELECT conflict_label FROM notes WHERE zguid = ?1", "C1"), "Laptop");

  // `copy` still carries "Laptop" in its metadata, so it is the save that drops the label, in the
  // row as well as in note.json.
  copy.markdown = "Plans";
  EXPECT_EQ(save(copy, 0).meta.conflict, std::nullopt);
  EXPECT_EQ(text("SELECT conflict_label FROM notes WHERE zguid = ?1", "C1"), std::nullopt);
  EXPECT_EQ(read_note_json_in(tmp / "notes" / "C1").value().conflict, std::nullopt);
}

TEST_F(SaveTest, LockedNoteHasARowButNoFullTextRow) {
  // A locked package has a lock and sealed content but no markdown, so there is no text to index.
  NotePackage locked = note("L1", "secret");
  locked.markdown.reset();
  locked.meta.lock = LockInfo{};
  locked.content_enc = std::string("sealed");
  save(locked, 2);
  EXPECT_EQ(scalar("SELECT is_locked FROM notes WHERE zguid = ?1", "L1"), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 0);
}

TEST_F(SaveTest, EditorTextIsKeptBySavesWithoutOne) {
  // The third argument is the editor text. The second save passes none, which must leave the
  // column alone rather than clear it.
  ASSERT_TRUE(store->save(note("E1", "x"), 1, "samples-1").ok());
  save(note("E1", "y"));
  EXPECT_EQ(text("SELECT editor FROM notes WHERE zguid = ?1", "E1"), "samples-1");
}

// One id is the beginning of the other. Replacing the row of "my-note" by a prefix or a single
// word would also remove the row of "my-note-2", and "beta" would no longer be found.
TEST_F(SaveTest, SavedNoteKeepsOtherNotesFullTextRows) {
  save(note("my-note", "alpha"));
  save(note("my-note-2", "beta"));
  save(note("my-note", "gamma"));
  EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 2);
  EXPECT_EQ(store->search("beta", false), std::vector<std::string>{"my-note-2"});
  EXPECT_EQ(store->search("gamma", false), std::vector<std::string>{"my-note"});
  EXPECT_TRUE(store->search("alpha", false).empty());
}

// Full-text rows hold the id in lower case. Writing and removing a row must fold É in the same
// way, or the second save misses the first row and the count becomes 2.
TEST_F(SaveTest, NonAsciiIdLeavesNoOrphanFullTextRow) {
  save(note("ÉTÉ", "one"));
  save(note("ÉTÉ", "two"));
  EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 1);
  EXPECT_EQ(store->search("two", false), std::vector<std::string>{"ÉTÉ"});
}

// A full-text row that is deleted and inserted again gets a new row id, so an unchanged row id
// shows that the row was not rewritten.
TEST_F(SaveTest, SavesThatKeepTheTextKeepTheFullTextRow) {
  std::string body = "Big note\nfirst words\n";
  while (body.size() < 400'000)
    body += "A line of *plain* words and a [link](https://example.org)\n";
  NotePackage big = save(note("BIG", body));
  // A later note takes the highest full-text row id: a rewritten row would come after it.
  save(note("OTHER", "other"));
  const std::string rowid_of_big = "SELECT rowid FROM notes_fts WHERE zguid = 'big'";
  const std::int64_t rowid = scalar(rowid_of_big);
  // The later checks mean something only if BIG starts below OTHER: a rewritten row would then
  // land above it.
  ASSERT_LT(rowid, scalar("SELECT rowid FROM notes_fts WHERE zguid = 'other'"));

  struct Case {
    const char* name;
    void (*change)(NotePackage&);
  };
  const Case cases[] = {
      {"star", [](NotePackage& p) { p.meta.starred = true; }},
      {"colour", [](NotePackage& p) { p.meta.color = "green"; }},
      {"trash", [](NotePackage& p) { p.meta.trashed = true; }},
      {"same text", [](NotePackage& p) { p.meta.modified += 1000; }},
  };
  // The changes add up, because each save's result is the input of the next. From the third case
  // on the note is in the trash.
  for (const Case& c : cases) {
    c.change(big);
    big = save(big);
    EXPECT_EQ(scalar(rowid_of_big), rowid) << c.name;
    EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 2) << c.name;
  }
  EXPECT_EQ(scalar("SELECT is_star FROM notes WHERE zguid = ?1", "BIG"), 1);
  EXPECT_EQ(store->search("first words", true), std::vector<std::string>{"BIG"});

  *big.markdown += "closing remark\n";
  save(big);
  // New text does rewrite the row, and the count of 2 shows that the old one is gone.
  EXPECT_GT(scalar(rowid_of_big), rowid);
  EXPECT_EQ(scalar("SELECT count(*) FROM notes_fts"), 2);
  EXPECT_EQ(store->search("closing remark", true), std::vector<std::string>{"BIG"});
  EXPECT_EQ(store->search("first words", true), std::vector<std::string>{"BIG"});

  // A title change alone rewrites the row too.
  *big.markdown =
      "Renamed note\nfirst words\n" + big.markdown->substr(big.markdown->find("A line"));
  // The cut at "A line" drops the old title and second line, and the new head puts the same second
  // line back, so only the title differs.
  save(big);
  EXPECT_EQ(store->search("renamed", true), std::vector<std::string>{"BIG"});
  // The full-text table keeps the title in lower case too.
  EXPECT_EQ(text("SELECT title FROM notes_fts WHERE zguid = ?1", "big"), "renamed note");
}

TEST_F(SaveTest, VersionClockTextEscapesKeys) {
  EXPECT_EQ(vclock_json({}), "{}");
  EXPECT_EQ(vclock_json({{"a\"\\\n", 1}, {"\xC3\xA9", -2}}), "{\"a\\\"\\\\\\u000a\":1,\"\xC3\xA9\":-2}");
}

TEST_F(SaveTest, HeightsAreWrittenOnceAndKeepTheNoteUnchangedForReconcile) {
  save(note("H1", "x"));
  const fs::path folder = tmp / "notes" / "H1";
  ASSERT_TRUE(store->save_heights("H1", {{"k", 40}}).ok());
  const auto stamp = NoteStore::note_json_time(folder);
  // Writing heights changes the time of note.json, so the row's stamp must move with it. Otherwise
  // the next reconcile would take the note for changed and index it again.
  EXPECT_EQ(scalar("SELECT folder_stamp FROM notes WHERE zguid = ?1", "H1"), stamp);
  EXPECT_EQ(read_note_json_in(folder).value().heights, (IntMap{{"k", 40}}));

  // With the file read-only and the folder closed to new entries, neither writing in place nor
  // replacing the file can work, so success means that equal heights cause no write.
  fs::permissions(folder / "note.json", fs::perms::owner_read);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(store->save_heights("H1", {{"k", 40}}).ok());  // nothing to write
  // The folder needs its rights back before the temporary folder can be removed.
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(NoteStore::note_json_time(folder), stamp);
  EXPECT_EQ(store->reconcile().value().indexed, 0);
  EXPECT_FALSE(store->save_heights("nope", {}).ok());
}

// The running count of renders is the check: 1 after two saves with the same image, 2 after its
// bytes change, 3 for the table, and 4 for the same table in the dark look.
TEST_F(SaveTest, ThumbnailIsRenderedOnlyWhenItsSourceChanges) {
  NotePackage p = note("T1", "Pic\n![](attachments/a.png)");
  AttachmentEntry image;
  image.kind = AttachmentKind::image;
  image.file = "attachments/a.png";
  image.name = "a.png";
  image.type = "image/png";
  p.meta.attachments["a.png"] = image;
  p.files["attachments/a.png"] = "AAAA";
  EXPECT_EQ(save(p).thumbnail, "png:attachments/a.png");
  p.markdown = "Pic changed\n![](attachments/a.png)";
  save(p);
  EXPECT_EQ(renderer.calls.size(), 1u);
  // The path stays the same and only the bytes differ, so comparing paths would miss this change.
  p.files["attachments/a.png"] = "BBBB";
  save(p);
  EXPECT_EQ(renderer.calls.size(), 2u);
  EXPECT_TRUE(fs::exists(tmp / "notes" / "T1" / "thumb.png"));

  p.markdown = "Table\n\n| a | b |\n| --- | --- |\n| 1 | 2 |\n";
  save(p);
  dark = true;
  save(p);
  EXPECT_EQ(renderer.calls.size(), 4u);  // a table thumbnail follows the light or dark look

  // Without an image or a table there is no source, and the old thumb.png has to go.
  p.markdown = "No picture";
  p.meta.attachments.clear();
  p.files.clear();
  EXPECT_EQ(save(p).thumbnail, std::nullopt);
  EXPECT_FALSE(fs::exists(tmp / "notes" / "T1" / "thumb.png"));
}

TEST_F(SaveTest, FailedIndexWriteRollsBackAndReconcileRepairs) {
  save(note("R1", "old words"));
  // A temporary trigger belongs to this connection, so it refuses the store's own update and is
  // never stored in the index file.
  ASSERT_TRUE(store->exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON notes "
                          "BEGIN SELECT RAISE(ABORT, 'refused'); END").ok());
  auto r = store->save(note("R1", "new words"), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "index note: refused");
  // The folder already holds "new words" here, while the rolled-back index still finds "old".
  EXPECT_EQ(store->search("old", false), std::vector<std::string>{"R1"});
  // No transaction was left open.
  EXPECT_NE(sqlite3_get_autocommit(store->db), 0);
  ASSERT_TRUE(store->exec("DROP TRIGGER refuse").ok());
  EXPECT_EQ(store->reconcile().value().indexed, 1);
  EXPECT_EQ(store->search("new", false), std::vector<std::string>{"R1"});
}

TEST_F(SaveTest, ImportsWhoseIdsDifferOnlyInLetterCaseKeepTheirOwnSearchRows) {
  NoteMeta meta;
  // The literal is split because a hex escape takes every hex digit after it and would swallow the
  // 1.
  meta.id = "\xC3\x89" "1";  // É1
  auto first = store->import_package(note_file(meta, "alpha words"));
  ASSERT_TRUE(first.ok()) << first.error();
  meta.id = "\xC3\xA9" "1";  // é1
  auto second = store->import_package(note_file(meta, "beta words"));
  ASSERT_TRUE(second.ok()) << second.error();
  const std::string a = first.value().meta.id, b = second.value().meta.id;
  EXPECT_EQ(a, "\xC3\x89" "1");
  // The two ids are equal once folded to one case, so the second import gets another id. Sharing
  // one would let each note overwrite the other's full-text row.
  EXPECT_NE(b, meta.id);
  // The empty string checks the state right after the imports; the next two rounds save each note
  // again and check that the other keeps its row.
  for (const std::string& resaved : {std::string(), a, b}) {
    SCOPED_TRACE(resaved);
    if (!resaved.empty()) save(store->load(resaved).value());
    EXPECT_EQ(store->search("alpha", false), std::vector<std::string>{a});
    EXPECT_EQ(store->search("beta", false), std::vector<std::string>{b});
  }
}

TEST_F(SaveTest, ALinkAtTheTemporaryNameIsNeverWrittenThrough) {
  TempFolder elsewhere;
  write_bytes(elsewhere / "x", "keep");
  save(note("N1", "first"));
  const fs::path d = tmp / "notes" / "N1";
  // Saves write to these temporary names first. Opening one through the link would replace "keep"
  // in the other folder.
  fs::create_symlink(elsewhere / "x", d / ".note.json.tmp");
  fs::create_symlink(elsewhere / "x", d / ".note.md.tmp");
  save(note("N1", "second"));
  EXPECT_EQ(read_bytes(elsewhere / "x"), "keep");
  // `symlink_status` does not follow links, so a note.json that had become a link would fail here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d / "note.json")));
  EXPECT_EQ(read_bytes(d / "note.md"), "second");
  EXPECT_EQ(store->reconcile().value().unreadable, 0);
  EXPECT_EQ(store->search("second", false), std::vector<std::string>{"N1"});
}

TEST_F(SaveTest, MemberPathsWithAnEmptySegmentAreRefusedWhole) {
  const std::string member = "attachments//a.png";
  NotePackage p = note("N1", "body");
  AttachmentEntry entry;
  entry.kind = AttachmentKind::image;
  entry.file = member;
  p.meta.attachments["a"] = entry;

  // Our writer refuses the name: write another of its length and rename it in the bytes.
  const std::string stand_in = "attachments/xa.png";
  std::string file = note_file(p.meta, "body", {{stand_in, "png"}});
  // A zip holds each name twice, before the data and in the directory at the end, so the loop
  // replaces every occurrence.
  for (std::size_t at; (at = file.find(stand_in)) != std::string::npos;)
    file.replace(at, stand_in.size(), member);
  auto imported = store->import_package(file);
  EXPECT_EQ(imported.error(), "invalid member name: " + member);
  EXPECT_EQ(store->count(), 0);
  EXPECT_TRUE(fs::is_empty(tmp / "notes"));

  save(note("N1", "before"));
  // The refused save must leave every file as it was, so names have to be checked before the first
  // write.
  const auto before = snapshot(tmp / "notes");
  p.files[member] = "png";
  EXPECT_EQ(store->save(p, 0).error(), "invalid member name: " + member);
  EXPECT_EQ(snapshot(tmp / "notes"), before);
  EXPECT_EQ(store->search("before", false), std::vector<std::string>{"N1"});
}

TEST_F(SaveTest, AStrayFileNoMemberCanNameNeverDropsTheNote) {
  save(note("N1", "kept"));
  const fs::path d = tmp / "notes" / "N1";
  fs::create_directories(d / "attachments");
  write_bytes(d / "attachments" / "scan\\2026.pdf", "%PDF");
  // Moving note.json five seconds ahead makes its time differ from the stored stamp, so the
  // reconcile below reads this folder again instead of skipping it.
  fs::last_write_time(d / "note.json", fs::last_write_time(d / "note.json") + std::chrono::seconds(5));
  auto loaded = store->load("N1");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // The backslash makes the name unfit for a member, so loading passes over the file instead of
  // failing.
  EXPECT_TRUE(loaded.value().files.empty());
  auto r = store->reconcile();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().unreadable, 0);
  EXPECT_TRUE(store->item("N1"));
  // The next save's clean-up removes it with every file the note does not list.
  save(loaded.value());
  EXPECT_FALSE(fs::exists(d / "attachments" / "scan\\2026.pdf"));
}

// This test opens its own store instead of using the fixture, because the umask has to be set
// before the data folder is made.
TEST(DataFolderModes, EveryEntryIsPrivateUnderTheUsualUmask) {
  // Under 022 the default modes would be 0755 and 0644, so the private modes found below must be
  // set by the store.
  const mode_t old = ::umask(022);
  {
    TempFolder tmp;
    NoteStore::Options o;
    o.data_folder = tmp / "data";
    auto opened = NoteStore::open(std::move(o));
    ASSERT_TRUE(opened.ok()) << opened.error();
    NoteStore& store = *opened.value();
    ASSERT_TRUE(store.reconcile().ok());
    NotePackage p;
    p.meta.id = "N1";
    p.markdown = "body";
    p.files["attachments/sub/a.png"] = "png";
    AttachmentEntry entry;
    entry.file = "attachments/sub/a.png";
    p.meta.attachments["a"] = entry;
    ASSERT_TRUE(store.save(p, 0).ok());
    ASSERT_TRUE(store.save_heights("N1", {{"k", 1}}).ok());
    // The write-ahead log is there while the store is open, so the walk below covers it as well.
    ASSERT_TRUE(fs::exists(tmp / "data" / "index.sqlite-wal"));
    int seen = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp / "data")) {
      ++seen;
      struct stat st {};
      ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << e.path();
    }
    // Keeps the loop from passing on an almost empty tree: four folders (notes, N1, attachments,
    // sub) and four files (note.json, note.md, a.png, index.sqlite) already make 8.
    EXPECT_GE(seen, 8);

    // An index left readable by an earlier build is made private when opened.
    opened.value().reset();
    fs::permissions(tmp / "data" / "index.sqlite", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
    NoteStore::Options again;
    again.data_folder = tmp / "data";
    ASSERT_TRUE(NoteStore::open(std::move(again)).ok());
    EXPECT_EQ(fs::status(tmp / "data" / "index.sqlite").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
  }
  ::umask(old);
}

TEST_F(SaveTest, ImportedNotesNeverTakeAnIdInUse) {
  auto file = [](NoteMeta meta, std::optional<std::string> body, std::optional<std::string> enc) {
    std::vector<std::pair<std::string, std::string>> entries{{"note.json", write_note_json(meta)}};
    if (body) entries.emplace_back("note.md", *body);
    if (enc) entries.emplace_back("content.enc", *enc);
    return write_zip(entries).value();
  };
  NotePackage existing = note("abc", "first");
  existing.meta.revision = 4;
  existing.meta.vclock = {{"d", 2}};
  // Mode 2 stores revision 4 and the clock as given.
  save(existing, 2);

  struct Case {
    const char* id;
    bool keeps_id;
  };
  // "ABC" is taken because ids that differ only in case count as the same, and "../escape" is not
  // a plain folder name. Both are imported under a new id rather than refused.
  for (const Case& c : {Case{"fresh", true}, Case{"ABC", false}, Case{"abc", false},
                        Case{"../escape", false}}) {
    NoteMeta meta = existing.meta;
    meta.id = c.id;
    auto r = store->import_package(file(meta, "imported", std::nullopt));
    ASSERT_TRUE(r.ok()) << c.id << ": " << r.error();
    const NoteMeta& got = r.value().meta;
    EXPECT_EQ(got.id == c.id, c.keeps_id) << c.id;
    // A note under a new id starts with revision 0 and an empty clock, since the history in the
    // file belongs to the old id.
    EXPECT_EQ(got.revision, c.keeps_id ? 4 : 0) << c.id;
    EXPECT_EQ(got.vclock.empty(), !c.keeps_id) << c.id;
    EXPECT_TRUE(fs::is_directory(tmp / "notes" / got.id));
  }
  // A folder outside the index that differs only in case takes the id too.
  fs::create_directories(tmp / "notes" / "Loose");
  NoteMeta loose = existing.meta;
  loose.id = "LOOSE";
  EXPECT_NE(store->import_package(file(loose, "x", std::nullopt)).value().meta.id, "LOOSE");

  NoteMeta locked = existing.meta;
  locked.lock = LockInfo{};
  auto r = store->import_package(file(locked, std::nullopt, std::string("sealed")));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r.value().meta.id, "abc");
  // The lock still names the id from the file, although the note now has another.
  EXPECT_EQ(r.value().meta.lock->aad, "abc");
  // The first note, four cases, the LOOSE import and the locked one make 7; the bare "Loose"
  // folder has no row.
  EXPECT_EQ(store->count(), 7);
}

// Each save moves only its own note's share of the label counts; after every step of a note's
// life the stored counts equal counting every link again, and no tag or colour label is left
// without notes.
TEST_F(SaveTest, LabelCountsFollowEachSaveAsAFullCountWould) {
  // Compares each stored count with a fresh one over the links. Type 20, the trash, counts trashed
  // notes, and every other label counts only notes outside the trash.
  auto counts_agree = [this](const std::string& step) {
    SqlStatement st(
        store->db,
        "SELECT l.name, l.note_count, (SELECT COUNT(*) FROM note_labels nl JOIN notes n ON "
        "n.zguid = nl.note_zguid WHERE nl.label_zguid = l.zguid AND n.to_delete != 1 AND (CASE "
        "WHEN l.label_typex = 20 THEN n.is_trash > 0 ELSE n.is_trash = 0 END)), l.label_typex "
        "FROM labels l");
    while (st.step() == SQLITE_ROW) {
      EXPECT_EQ(st.column_int64(1), st.column_int64(2)) << step << ": " << st.column_text(0);
      // Types up to 1 are tags and colours. Once their last note outside the trash is gone, the
      // label itself must go.
      if (st.column_int64(3) <= 1) {
        EXPECT_GT(st.column_int64(1), 0) << step << ": " << st.column_text(0);
      }
    }
  };
  struct Step {
    const char* what;
    const char* id;
    const char* body;
    const char* color;
    bool starred, trashed;
  };
  // Order matters, as each step starts from what the one before left. At "trash", for example, b
  // was the last note with red, so that label must vanish, and "recover" has to bring b back under
  // work and green.
  const Step steps[] = {
      {"new", "a", "A\n#work #home", "red", false, false},
      {"second note", "b", "B\n#work", "red", true, false},
      {"same again", "b", "B\n#work", "red", true, false},
      {"star and recolour", "a", "A\n#work #home", "blue", true, false},
      {"drop a tag", "a", "A\n#work", "blue", true, false},
      {"trash", "b", "B\n#work #later", "red", true, true},
      {"edit in the trash", "b", "B\n#later", "green", false, true},
      {"recover", "b", "B\n#work", "green", false, false},
      {"trash one", "a", "A\n#work", "blue", true, true},
      {"trash every note", "b", "B\n#work", "green", false, true},
  };
  for (const Step& s : steps) {
    NotePackage p = note(s.id, s.body);
    p.meta.color = s.color;
    p.meta.starred = s.starred;
    p.meta.trashed = s.trashed;
    save(std::move(p));
    counts_agree(s.what);
  }
  auto counts = label_counts();
  EXPECT_EQ(counts["Trash/"], 2);
  EXPECT_EQ(counts["Notes/"], 0);
  // Both notes are in the trash by now, so the tag is gone although both bodies still contain it.
  EXPECT_FALSE(counts.count("work/"));
}

}  // namespace
