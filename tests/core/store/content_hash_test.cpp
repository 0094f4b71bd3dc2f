/*
 * Checks which parts of a note package its stamp covers, how attachment digests are refreshed, and
 * how a conflicting copy is titled. Most tests start from sample, change a part of a copy and
 * compare the two stamps, so a part counts exactly when changing it changes the stamp.
 */
#include "core/store/content_hash.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wren::core;

// The golden text below spells out these values and their lengths; changing one here means
// changing both there.
NotePackage sample() {
  NotePackage p;
  p.meta.id = "ab-1";
  p.meta.created = -5;
  p.meta.title = "T";
  p.meta.trashed = true;
  p.meta.tags = {"x", "y"};
  AttachmentEntry e;
  e.file = "attachments/f";
  p.meta.attachments["k"] = e;
  p.markdown = "body";
  p.files["attachments/f"] = std::string("\0z", 2);
  return p;
}

// The exact stamp text pins the format that stored hashes depend on.
TEST(ContentHash, GoldenStampText) {
  using namespace std::string_literals;
  // Each field is its name, the byte length of its value and the value, with a NUL after the first
  // two: "false,true,false" has 16 bytes. The literals are split because "\0" followed by "4"
  // would read as one octal escape, and the s suffix keeps the NULs.
  const std::string stamp = "id\0" "4\0" "AB-1"
                            "created\0" "2\0" "-5"
                            "title\0" "1\0" "T"
                            "color\0" "6\0" "yellow"
                            "flags\0" "16\0" "false,true,false"
                            "tags\0" "3\0" "x\x01y"
                            "att:k\0" "49\0" "file|attachments/f||application/octet-stream|null"
                            "md\0" "4\0" "body"
                            "file:attachments/f\0" "2\0" "\0z"s;
  EXPECT_EQ(note_stamp(sample()), sha256_hex(stamp));
  // The line above hashes both sides with the same function; this fixed digest also catches a
  // change in sha256_hex.
  EXPECT_EQ(sha256_hex(stamp), "bb699ebba08537c575895b679fca335118476500ee206c82b7c80590a41368ae");
}

TEST(ContentHash, IgnoresWhatTheListDoesNotShow) {
  NotePackage a = sample(), b = sample();
  b.meta.snippet = "s";
  b.meta.modified = 9;
  b.meta.date = 9;
  b.meta.revision = 3;
  b.meta.vclock["d"] = 1;
  b.meta.heights["h"] = 4;
  b.thumbnail = "png";
  // The stamp takes the id in upper case, so "ab-1" and "AB-1" agree.
  b.meta.id = "AB-1";
  b.meta.attachments["k"].sha256 = "00";
  EXPECT_EQ(note_stamp(a), note_stamp(b));
  // Same name and same length: only the member's bytes differ.
  b.files["attachments/f"][1] = 'y';
  EXPECT_NE(note_stamp(a), note_stamp(b));
  NotePackage c = sample();
  c.markdown = "bodY";
  EXPECT_NE(note_stamp(a), note_stamp(c));
}

TEST(ContentHash, LockFieldsAndAadCase) {
  NotePackage a = sample();
  // A locked note carries its content in content_enc, so the plain parts go.
  a.markdown.reset();
  a.files.clear();
  a.meta.attachments.clear();
  a.content_enc = "enc";
  a.meta.lock = LockInfo{};
  a.meta.lock->aad = "wrenfolio-note";
  NotePackage b = a;
  b.meta.lock->aad = "WRENFOLIO-NOTE";
  EXPECT_EQ(note_stamp(a), note_stamp(b));
  b.meta.lock->nonce = "n";
  EXPECT_NE(note_stamp(a), note_stamp(b));
}

TEST(ContentHash, AttachmentDigests) {
  NotePackage p = sample();
  // With no such member in files, the old digest is removed rather than kept.
  p.meta.attachments["gone"].file = "attachments/none";
  p.meta.attachments["gone"].sha256 = "stale";
  // State and file name the same member here, so both digests must be equal.
  p.meta.attachments["k"].state = "attachments/f";
  p = refresh_attachment_digests(std::move(p));
  EXPECT_EQ(p.meta.attachments["k"].sha256, sha256_hex(std::string("\0z", 2)));
  EXPECT_EQ(p.meta.attachments["k"].stateSha256, p.meta.attachments["k"].sha256);
  EXPECT_FALSE(p.meta.attachments["gone"].sha256);

  // With a lock, the digests stay as they are.
  NotePackage locked;
  locked.meta.lock = LockInfo{};
  locked.meta.attachments["k"].sha256 = "kept";
  EXPECT_EQ(refresh_attachment_digests(locked).meta.attachments["k"].sha256, "kept");
}

TEST(ContentHash, ConflictedTitles) {
  EXPECT_EQ(conflicted_title("Groceries", "Laptop"), "Groceries (Conflicted Laptop)");
  EXPECT_EQ(conflicted_title("", "Laptop"), "Note (Conflicted Laptop)");
  // Only an empty title becomes "Note"; a blank one is kept, whereas a blank device name is
  // replaced.
  EXPECT_EQ(conflicted_title("  ", "   "), "   (Conflicted another device)");
  EXPECT_EQ(conflicted_title("T", " Pad "), "T (Conflicted  Pad )");
}

}  // namespace
