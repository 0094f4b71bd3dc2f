/*
 * Checks which member names are accepted, which members go into a package, and which mismatch with
 * the metadata is reported first. The package tests share metadata with one drawing, made by
 * meta_with_drawing, and vary the members or the lock around it. package_from_members both sorts
 * the members and checks the result, so its error carries the verdict.
 */
#include "core/store/note_record.hpp"

#include <gtest/gtest.h>

namespace {

using namespace wren::core;

TEST(NoteRecord, MemberNamesStayInsideThePackage) {
  for (std::string_view name :
       {"attachments/a.png", "attachments/sub/a", "note.json", "a..b", "...", ".hidden"}) {
    EXPECT_TRUE(check_member_name(name).ok()) << name;
  }
  // The views are built explicitly so that the last one can give its length: 3 keeps the NUL and
  // the b, whereas a plain literal would end at the NUL and leave the valid name a.
  for (std::string_view name :
       {std::string_view(""), std::string_view("/x"), std::string_view("a\\b"),
        std::string_view("attachments/../x"), std::string_view("./x"), std::string_view("a/."),
        // Empty segments: on disk they would name the file without them.
        std::string_view("attachments//a"), std::string_view("a/"), std::string_view("a//"),
        std::string_view(".."), std::string_view("a\0b", 3)}) {
    auto checked = check_member_name(name);
    EXPECT_FALSE(checked.ok()) << name;
    EXPECT_EQ(checked.error, "invalid member name: " + std::string(name));
  }
}

// A drawing needs two members, its picture and its state, so either can be left out to provoke an
// error.
NoteMeta meta_with_drawing() {
  NoteMeta meta;
  AttachmentEntry drawing;
  drawing.kind = AttachmentKind::drawing;
  drawing.file = "attachments/d.png";
  drawing.state = "attachments/d.json";
  meta.attachments["d"] = drawing;
  return meta;
}

TEST(NoteRecord, PackageTakesKnownMembersOnly) {
  MemberMap members = {{"note.json", "{}"},
                       {"note.md", "# Hi"},
                       {"thumb.png", "PNG"},
                       {"content.enc", "ENC"},
                       {"attachments/d.png", "img"},
                       {"attachments/d.json", "{}"},
                       {"attachments/", "dir"},
                       {"notes.md", "x"},
                       {"x/y", "x"}};
  // The last three members match no known name but cause no error: they are left out of the
  // package.
  auto package = package_from_members(meta_with_drawing(), members);
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(package.value().markdown, "# Hi");
  EXPECT_EQ(package.value().thumbnail, "PNG");
  EXPECT_EQ(package.value().content_enc, "ENC");
  EXPECT_EQ(package.value().files,
            (MemberMap{{"attachments/d.json", "{}"}, {"attachments/d.png", "img"}}));
  EXPECT_EQ(package.value().meta, meta_with_drawing());
}

TEST(NoteRecord, CheckReportsTheFirstInconsistency) {
  // An empty error stands for success. Only presence counts, so the members are empty. A locked
  // note passes although d.png is absent, and an unlocked one may keep content.enc.
  const struct {
    MemberMap members;
    bool lock;
    std::string error;
  } cases[] = {
      {{}, true, "locked note without content.enc"},
      {{{"content.enc", ""}, {"note.md", ""}}, true, "locked note with plain members"},
      {{{"content.enc", ""}, {"attachments/x", ""}}, true, "locked note with plain members"},
      {{{"content.enc", ""}, {"thumb.png", ""}}, true, ""},
      {{{"thumb.png", ""}}, false, "missing note.md"},
      {{{"note.md", ""}}, false, "missing attachment: attachments/d.png"},
      {{{"note.md", ""}, {"attachments/d.png", ""}},
       false,
       "missing drawing state: attachments/d.json"},
      {{{"note.md", ""},
        {"attachments/d.png", ""},
        {"attachments/d.json", ""},
        {"content.enc", ""}},
       false,
       ""},
  };
  for (const auto& c : cases) {
    NoteMeta meta = meta_with_drawing();
    if (c.lock) meta.lock = LockInfo{};
    auto package = package_from_members(meta, c.members);
    EXPECT_EQ(package.error(), c.error);
    if (package.ok()) {
      EXPECT_TRUE(check_package(package.value()).ok());
    }
  }
}

TEST(NoteRecord, AttachmentKindNames) {
  EXPECT_STREQ(attachment_kind_name(AttachmentKind::image), "image");
  EXPECT_STREQ(attachment_kind_name(AttachmentKind::file), "file");
  EXPECT_STREQ(attachment_kind_name(AttachmentKind::drawing), "drawing");
  // A value outside the enum, here 7, falls back to file.
  EXPECT_STREQ(attachment_kind_name(static_cast<AttachmentKind>(7)), "file");
}

}  // namespace
