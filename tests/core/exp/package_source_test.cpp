/*
 * Checks that package_source turns a note package into a record whose source an exporter can read.
 * A fixture package supplies Markdown, files and attachment entries; the first test probes the
 * title, blocks, colour and lookup callbacks, then runs a Markdown export on the same source. The
 * second test covers packages with nothing to show, one locked and one with empty Markdown.
 */
#include "core/exp/package_source.hpp"

#include <gtest/gtest.h>

#include "core/exp/export_note.hpp"
#include "core/store/note_color.hpp"

namespace {

using wren::core::AttachmentEntry;
using wren::core::AttachmentKind;
using wren::core::NotePackage;
using wren::core::dialect::AttachmentRef;
using wren::noteexp::package_source;

// Entries "a" and "z" share attachments/a.png but differ in name and type, so the expected
// "photo.png" and "image/png" prove that the first key wins.
NotePackage package_with_attachments() {
  NotePackage package;
  package.meta.id = "n1";
  package.meta.color = "blue";
  package.markdown = "- Trip plan\n\n![photo](attachments/a.png) [sketch](attachments/b.png)\n";
  package.files["attachments/a.png"] = "PNG-A";
  package.files["attachments/b.png"] = "PNG-B";
  package.files["attachments/b.json"] = "{}";
  // Map order decides between two entries naming the same file.
  const auto entry = [](AttachmentKind kind, const char* file, const char* name, const char* type) {
    AttachmentEntry e;
    e.kind = kind;
    e.file = file;
    e.name = name;
    e.type = type;
    return e;
  };
  package.meta.attachments["a"] =
      entry(AttachmentKind::image, "attachments/a.png", "photo.png", "image/png");
  package.meta.attachments["z"] =
      entry(AttachmentKind::file, "attachments/a.png", "other.bin", "text/plain");
  package.meta.attachments["b"] =
      entry(AttachmentKind::drawing, "attachments/b.png", "Sketch", "image/png");
  package.meta.attachments["b"].state = "attachments/b.json";
  return package;
}

TEST(PackageSource, ReadsBlocksTitleColourAndAttachmentsFromThePackage) {
  const auto record = package_source(package_with_attachments());
  const auto& source = record->source;
  // The Markdown opens with the list item "- Trip plan"; the title keeps the text without the
  // marker.
  EXPECT_EQ(source.title, u"Trip plan");
  EXPECT_FALSE(source.blocks.empty());
  const auto blue = wren::core::NoteColor::named("blue").rgb();
  ASSERT_TRUE(source.color);
  EXPECT_EQ(source.color->blue, blue.blue);
  EXPECT_TRUE(source.attachments_allowed);
  EXPECT_FALSE(source.web_snapshot);

  ASSERT_NE(source.data(u"attachments/a.png"), nullptr);
  EXPECT_EQ(*source.data(u"attachments/a.png"), "PNG-A");
  EXPECT_EQ(source.data(u"attachments/missing.png"), nullptr);
  EXPECT_EQ(source.file_name(u"attachments/a.png"), u"photo.png");
  EXPECT_EQ(source.mime_type(u"attachments/a.png"), "image/png");
  // A path that no entry names gives an empty name and the generic binary type, not an error.
  EXPECT_EQ(source.file_name(u"attachments/missing.png"), u"");
  EXPECT_EQ(source.mime_type(u"attachments/missing.png"), "application/octet-stream");
  // These references are all built as images, so their own kind cannot tell them apart: the answer
  // comes from the package's entries.
  EXPECT_TRUE(source.is_drawing(AttachmentRef::image(u"Sketch", u"attachments/b.png")));
  EXPECT_FALSE(source.is_drawing(AttachmentRef::image(u"photo", u"attachments/a.png")));
  EXPECT_FALSE(source.is_drawing(AttachmentRef::image(u"x", u"attachments/none.png")));

  // The callbacks read the record, which outlives the package it was made from.
  const auto files = wren::core::exp::export_note(wren::core::exp::Format::markdown, source);
  ASSERT_TRUE(files.ok());
}

TEST(PackageSource, ALockedOrEmptyNoteHasNoBlocksAndTheStarTitle) {
  NotePackage locked;
  locked.meta.lock = wren::core::LockInfo{};
  locked.content_enc = "ciphertext";
  locked.meta.color = "no such colour";
  const auto record = package_source(std::move(locked));
  EXPECT_TRUE(record->source.blocks.empty());
  EXPECT_EQ(record->source.title, u"***");
  EXPECT_TRUE(record->source.attachments_allowed);
  // The unknown colour name set above falls back to yellow instead of leaving the colour unset.
  const auto yellow = wren::core::NoteColor::named("yellow").rgb();
  EXPECT_EQ(record->source.color->red, yellow.red);

  NotePackage empty;
  empty.markdown = "";
  EXPECT_EQ(package_source(std::move(empty))->source.title, u"***");
}

}  // namespace
