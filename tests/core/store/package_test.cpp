/*
 * Saves note packages into real temporary folders, then checks what stands on disk and what a load
 * gives back. The usual path is save_package, a change made by hand to the folder, and then
 * load_package or a second save_package, which must keep, replace or remove the right members. The
 * tests of interrupted saves switch on a hook in wren::core::detail before one save and reset it
 * afterwards, so that later saves run whole. They depend on the order in which a save writes:
 * note.json comes after the members it describes, and the rename of encrypted content comes after
 * note.json.
 */
#include "core/store/package.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "foundation/files.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::core;
using wren::testing::read_bytes;
using wren::testing::TempFolder;
using wren::testing::write_bytes;
namespace fs = std::filesystem;

// Only a.png has an entry in the metadata; sub/b.txt is a bare file in a nested folder, so a round
// trip covers both sorts. Callers vary nothing but the body, which leaves every other member byte
// for byte the same between two saves.
NotePackage plain_note(std::string body = "# Hello\n") {
  NotePackage p;
  p.meta.id = "N1";
  p.meta.title = "Hello";
  p.markdown = std::move(body);
  p.files["attachments/a.png"] = "png bytes";
  p.files["attachments/sub/b.txt"] = "text";
  AttachmentEntry e;
  e.kind = AttachmentKind::image;
  e.file = "attachments/a.png";
  p.meta.attachments["a"] = e;
  p.thumbnail = "thumb";
  return p;
}

TEST(NoteId, PlainFolderNamesOnly) {
  // Dots inside a name pass, as in "a..b", and so do letters outside ASCII.
  for (const char* ok : {"ABC", "a..b", "my-note", "é"}) EXPECT_TRUE(check_note_id(ok).ok()) << ok;
  // The last name needs its explicit length of 3: built from the bare literal, the string would
  // end at the zero byte and become plain "a". The expected message carries the whole name, zero
  // byte included.
  for (std::string bad : {std::string(), std::string("."), std::string(".."),
                          std::string(".hidden"), std::string("a/b"), std::string("a\0b", 3)})
    EXPECT_EQ(check_note_id(bad).error, "invalid note id: " + bad);
}

TEST(PackageFolder, SavesAndLoadsBack) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  NotePackage p = plain_note();
  ASSERT_TRUE(save_package(p, d).ok());
  auto loaded = load_package(d);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value(), p);
  EXPECT_EQ(read_bytes(d / "attachments" / "sub" / "b.txt"), "text");
}

TEST(PackageFolder, MissingOrBrokenPieces) {
  TempFolder tmp;
  fs::create_directory(tmp / "empty");
  EXPECT_EQ(load_package(tmp / "empty").error(),
            "missing note.json in " + (tmp / "empty").string());
  // Something called note.json exists here, but it is a folder. That counts as missing, so a check
  // for mere existence would not be enough.
  fs::create_directories(tmp / "dir" / "note.json");
  EXPECT_EQ(load_package(tmp / "dir").error(), "missing note.json in " + (tmp / "dir").string());

  NotePackage p = plain_note();
  ASSERT_TRUE(save_package(p, tmp / "n").ok());
  // The metadata still lists a.png, so the load fails instead of returning a note whose entry
  // points at nothing.
  fs::remove(tmp / "n" / "attachments" / "a.png");
  EXPECT_EQ(load_package(tmp / "n").error(), "missing attachment: attachments/a.png");
  EXPECT_EQ(write_note_json_in(p.meta, tmp / "nowhere").error,
            "missing note.json in " + (tmp / "nowhere").string());
}

TEST(PackageFolder, SecondSaveLeavesUnchangedAttachmentsAlone) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  ASSERT_TRUE(save_package(plain_note(), d).ok());
  const fs::path a = d / "attachments" / "a.png";
  // Moving the time five hours back makes a rewrite visible, since a rewritten file would get the
  // present time. Without this, two quick saves could carry the same time. The value is read back
  // afterwards because the file system may round it.
  fs::last_write_time(a, fs::file_time_type::clock::now() - std::chrono::hours(5));
  const auto before = fs::last_write_time(a);
  ASSERT_TRUE(save_package(plain_note("changed"), d).ok());
  EXPECT_EQ(fs::last_write_time(a), before);
  EXPECT_EQ(read_bytes(d / "note.md"), "changed");
}

TEST(PackageFolder, HiddenFilesAndFoldersAndLinks) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  ASSERT_TRUE(save_package(plain_note(), d).ok());
  const fs::path att = d / "attachments";
  write_bytes(att / ".cache.png", "hidden");
  fs::create_directory(att / ".old");
  write_bytes(att / ".old" / "y.png", "old");
  write_bytes(tmp / "outside.txt", "secret");
  fs::create_symlink(tmp / "outside.txt", att / "link.txt");
  // This link leads to a folder that contains the link itself, so a walk that followed it would go
  // round in circles and pick up files from outside the package.
  fs::create_directory_symlink(tmp.path(), att / "dirlink");
  // The text is not valid JSON, so the load below succeeds only if this file is left alone.
  write_bytes(d / ".note.json.tmp", "{stale");

  auto loaded = load_package(d);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value().files.size(), 2u);  // only a.png and sub/b.txt

  NotePackage fewer = plain_note();
  // Leaving out one attachment makes the second save clean up. Files missing from the package go,
  // even inside a hidden folder, while a hidden file directly in attachments, the folders
  // themselves and the links stay. A removed entry must never reach through a link to its target.
  fewer.files.erase("attachments/sub/b.txt");
  ASSERT_TRUE(save_package(fewer, d).ok());
  EXPECT_TRUE(fs::exists(att / ".cache.png"));
  EXPECT_FALSE(fs::exists(att / ".old" / "y.png"));
  EXPECT_TRUE(fs::is_directory(att / ".old"));
  EXPECT_FALSE(fs::exists(att / "sub" / "b.txt"));
  EXPECT_TRUE(fs::is_directory(att / "sub"));
  EXPECT_TRUE(fs::is_symlink(att / "link.txt"));
  EXPECT_EQ(read_bytes(tmp / "outside.txt"), "secret");
}

TEST(PackageFolder, NoWriteThroughALinkedFolder) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  fs::create_directories(d);
  fs::create_directory(tmp / "elsewhere");
  // The link resolves to a real folder, so creating "attachments" could seem to have succeeded.
  // The save must refuse it, or the files would land in the other folder; error 20 is ENOTDIR.
  fs::create_directory_symlink(tmp / "elsewhere", d / "attachments");
  auto r = save_package(plain_note(), d);
  EXPECT_EQ(r.error, "cannot create " + (d / "attachments").string() +
                         ": something else stands where the folder belongs (error 20)");
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(PackageFolder, LockedSaveRemovesPlainMembers) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  ASSERT_TRUE(save_package(plain_note(), d).ok());
  // A locked package carries only metadata and encrypted content. The save has to delete the plain
  // members left by the previous one, or the text would stay readable beside the ciphertext.
  NotePackage locked;
  locked.meta.id = "N1";
  locked.meta.lock = LockInfo{};
  locked.content_enc = "cipher";
  ASSERT_TRUE(save_package(locked, d).ok());
  EXPECT_FALSE(fs::exists(d / "note.md"));
  EXPECT_FALSE(fs::exists(d / "thumb.png"));
  EXPECT_FALSE(fs::exists(d / "attachments" / "a.png"));
  EXPECT_EQ(read_bytes(d / "content.enc"), "cipher");
  ASSERT_TRUE(load_package(d).ok());
}

TEST(PackageFolder, MemberLimits) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  ASSERT_TRUE(save_package(plain_note(), d).ok());
  // Two sparse files of 300 MiB: the second passes the 512 MiB total.
  for (const char* name : {"big1.bin", "big2.bin"}) {
    std::ofstream(d / "attachments" / name).close();
    fs::resize_file(d / "attachments" / name, 300u << 20);
  }
  // One file of 314,572,800 bytes fits under the total of 536,870,912, two make 629,145,600. The
  // message names big2.bin, so big1.bin has to be counted first.
  EXPECT_EQ(load_package(d).error(),
            "file too large: " + (d / "attachments" / "big2.bin").string());
  // Both big files go first, so that the size limit cannot answer in place of the member count.
  // note.json is not part of that count.
  fs::remove(d / "attachments" / "big1.bin");
  fs::remove(d / "attachments" / "big2.bin");
  for (int i = 0; i < 4094; ++i) write_bytes(d / "attachments" / ("f" + std::to_string(i)), "");
  // note.md, thumb.png, a.png, sub/b.txt and 4094 files: 4098 members.
  EXPECT_EQ(load_package(d).error(), "too many members in " + d.string());
}

TEST(PackageFolder, NameThatIsNotUtf8SurvivesAReload) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  NotePackage p = plain_note();
  // The byte E9 opens a three-byte sequence in UTF-8 and a full stop cannot continue it, so the
  // name is invalid there. It must come back as the same bytes to be found under the same key.
  const std::string odd = "attachments/caf\xE9.txt";
  p.files[odd] = "latin-1 name";
  ASSERT_TRUE(save_package(p, d).ok());
  auto loaded = load_package(d);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value().files.at(odd), "latin-1 name");
}

// A save cut off at each of its writes leaves every file wholly old or wholly new and the
// previous note.json, and the folder loads with the old or the new body.
TEST(PackageFolder, InterruptedSaveKeepsAConsistentFolder) {
  // Four members differ between the two notes: the body, a.png, the thumbnail and note.json. The
  // unchanged sub/b.txt needs no write, so failures 1 to 4 cover the whole save; another changed
  // member would need a higher bound.
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    TempFolder tmp;
    const fs::path d = tmp / "N1";
    NotePackage old_note = plain_note("old body");
    ASSERT_TRUE(save_package(old_note, d).ok());
    const std::string old_json = read_bytes(d / "note.json");

    NotePackage next = plain_note("new body");
    next.meta.title = "New";
    next.files["attachments/a.png"] = "new png";
    next.thumbnail = "new thumb";
    wren::core::detail::inject_write_failure(nth, EIO);
    auto r = save_package(next, d);
    // The reset comes before the assertions, because a failing ASSERT leaves the test at once and
    // would keep the failure armed for the tests after it.
    wren::core::detail::inject_write_failure(0, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error.find("(error 5)"), std::string::npos) << r.error;
    EXPECT_EQ(read_bytes(d / "note.json"), old_json);
    for (const char* f : {"note.md", "thumb.png"}) {
      std::string now = read_bytes(d / f);
      EXPECT_TRUE(now == *old_note.markdown || now == *next.markdown || now == "thumb" ||
                  now == "new thumb")
          << f << ": " << now;
    }
    auto loaded = load_package(d);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(loaded.value().markdown == old_note.markdown ||
                loaded.value().markdown == next.markdown);
    // The title comes from note.json, which is still the old one, even where the body is already
    // new.
    EXPECT_EQ(loaded.value().meta.title, "Hello");
  }
}

NotePackage locked_note(std::string cipher, std::string nonce) {
  NotePackage p;
  p.meta.id = "N1";
  p.meta.lock = LockInfo{};
  p.meta.lock->nonce = std::move(nonce);
  p.content_enc = std::move(cipher);
  return p;
}

TEST(PackageFolder, LockedSaveRenamesContentIntoPlaceAfterNoteJson) {
  // Each cut leaves a note.json whose nonce goes with content.enc, or with the pending file.
  struct Cut {
    int failing_write;  // 1 = the pending content.enc, 2 = note.json; 0 = cut before the rename
    const char* nonce_in_json;
    const char* content;
    const char* pending;  // "" = none
  };
  // The order is pending file, note.json, rename. If the first write fails, everything is old. If
  // the second fails, the new cipher waits beside an old note.json. If only the rename is missing,
  // the nonce is new, content.enc is old and the matching cipher is in the pending file.
  const Cut cuts[] = {
      {1, "old", "old cipher", ""},
      {2, "old", "old cipher", "new cipher"},
      {0, "new", "old cipher", "new cipher"},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.failing_write);
    TempFolder tmp;
    const fs::path d = tmp / "N1";
    ASSERT_TRUE(save_package(locked_note("old cipher", "old"), d).ok());
    EXPECT_FALSE(fs::exists(d / content_enc_pending));
    if (cut.failing_write) wren::core::detail::inject_write_failure(cut.failing_write, EIO);
    wren::core::detail::cut_locked_save_before_rename(cut.failing_write == 0);
    auto r = save_package(locked_note("new cipher", "new"), d);
    wren::core::detail::inject_write_failure(0, 0);
    wren::core::detail::cut_locked_save_before_rename(false);
    ASSERT_FALSE(r.ok());
    auto loaded = load_package(d);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded.value().meta.lock->nonce, cut.nonce_in_json);
    // The load returns content.enc as it stands, even when the nonce belongs to the pending
    // content; a caller gets the other half from read_pending_content.
    EXPECT_EQ(loaded.value().content_enc, cut.content);
    EXPECT_EQ(read_pending_content(d).value_or(""), cut.pending);

    // The next whole save settles the folder.
    ASSERT_TRUE(save_package(locked_note("third cipher", "3rd"), d).ok());
    EXPECT_EQ(read_bytes(d / "content.enc"), "third cipher");
    EXPECT_FALSE(read_pending_content(d));
  }
}

TEST(PackageFolder, FirstLockCutBeforeTheRenameLoadsThePendingContent) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  ASSERT_TRUE(save_package(plain_note("secret body"), d).ok());
  wren::core::detail::cut_locked_save_before_rename(true);
  ASSERT_FALSE(save_package(locked_note("cipher", "nonce"), d).ok());
  wren::core::detail::cut_locked_save_before_rename(false);
  // Locked note.json, no content.enc yet, the plain members still beside it.
  EXPECT_FALSE(fs::exists(d / "content.enc"));
  auto leftovers = plain_leftovers(d);
  std::sort(leftovers.begin(), leftovers.end());  // attachments come in listing order
  EXPECT_EQ(leftovers, (std::vector<std::string>{"attachments/a.png", "attachments/sub/b.txt",
                                                 "note.md", "thumb.png"}));

  // With no content.enc to fall back on, the load itself finishes the rename, so loading changes
  // the folder here. The plain members are ignored because note.json says the note is locked.
  auto loaded = load_package(d);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value().content_enc, "cipher");
  EXPECT_FALSE(loaded.value().markdown);
  EXPECT_TRUE(loaded.value().files.empty());
  EXPECT_FALSE(loaded.value().thumbnail);
  EXPECT_EQ(read_bytes(d / "content.enc"), "cipher");
  EXPECT_FALSE(read_pending_content(d));

  auto removed = remove_plain_leftovers(d);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(removed.value().size(), 4u);
  EXPECT_FALSE(fs::exists(d / "note.md"));
  EXPECT_FALSE(fs::exists(d / "attachments" / "a.png"));
  EXPECT_TRUE(plain_leftovers(d).empty());
  EXPECT_TRUE(load_package(d).ok());
}

TEST(PackageFolder, UnlockedFolderHasNoLeftoversAndDropsAStalePendingFile) {
  TempFolder tmp;
  const fs::path d = tmp / "N1";
  ASSERT_TRUE(save_package(plain_note(), d).ok());
  // In an unlocked folder the same files are the note itself; listing them as leftovers would
  // invite their deletion.
  EXPECT_TRUE(plain_leftovers(d).empty());
  write_bytes(d / content_enc_pending, "stale");
  ASSERT_TRUE(save_package(plain_note(), d).ok());
  EXPECT_FALSE(fs::exists(d / content_enc_pending));
}

}  // namespace
