/*
 * Checks how a new attachment is built from a name, a type and bytes, and how it then enters a
 * note package. The builders return a New whose link, entry and bytes hang together by one id;
 * add_to_package files the entry under that id and the bytes under the entry's path. The last test
 * swaps the id source for a counter, so the order of its draws matters, and it takes the counter
 * out again at its end.
 */
#include "core/store/attachment_intake.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/text.hpp"

namespace {

using namespace wren::core;
using namespace wren::core::att;

// Checks the form alone, since a drawn id cannot be known beforehand: exactly eight digits, lower
// case, so "0000000A" fails.
bool is_hex_id(const std::string& id) {
  return id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(AttachmentMake, ImagesAndFiles) {
  New photo = make(u"Holiday photo.JPG", "image/jpeg", "jpeg bytes", "");
  ASSERT_TRUE(is_hex_id(photo.id)) << photo.id;
  // The expected path has to be put together from the drawn id; the ending comes from the name,
  // lower-cased from ".JPG".
  const std::u16string path = u"attachments/" + wren::to_utf16(photo.id) + u".jpg";
  EXPECT_EQ(photo.ref, dialect::AttachmentRef::image(u"Holiday photo.JPG", path));
  EXPECT_EQ(photo.ref.markdown, u"![Holiday photo.JPG](" + path + u")");
  EXPECT_EQ(photo.entry.kind, AttachmentKind::image);
  EXPECT_EQ(photo.entry.file, wren::to_utf8(path));
  EXPECT_EQ(photo.entry.type, "image/jpeg");
  EXPECT_EQ(photo.bytes, "jpeg bytes");
  // The digests start unset, and only a sketch has a state member.
  EXPECT_FALSE(photo.entry.state || photo.entry.sha256 || photo.entry.stateSha256);
  EXPECT_TRUE(photo.extra_files.empty());

  // The name's extension wins, and the type decides only when there is none: "pasted" with
  // image/png ends in ".png", while "notes" with application/pdf gets the fallback ".bin".
  struct Case {
    std::u16string_view name;
    std::string_view type;
    std::u16string_view ending;
    AttachmentKind kind;
    std::string_view stored_type;
  } cases[] = {
      {u"notes", "application/pdf", u".bin", AttachmentKind::file, "application/pdf"},
      {u"report.PDF", "application/pdf", u".pdf", AttachmentKind::file, "application/pdf"},
      {u"drawing.svg", "image/svg+xml", u".svg", AttachmentKind::file, "image/svg+xml"},
      {u"pasted", "image/png", u".png", AttachmentKind::image, "image/png"},
      {u"blob", "", u".bin", AttachmentKind::file, "application/octet-stream"},
  };
  for (const Case& c : cases) {
    New made = make(c.name, c.type, "", "id1");
    EXPECT_TRUE(made.ref.path.ends_with(c.ending)) << wren::to_utf8(made.ref.path);
    EXPECT_EQ(made.entry.kind, c.kind);
    // The two kinds are separate enums, so their image and file values must keep the same numbers.
    EXPECT_EQ(static_cast<int>(made.ref.kind), static_cast<int>(c.kind));
    EXPECT_EQ(made.entry.type, c.stored_type);
  }
  EXPECT_EQ(make(u"[]()", "image/png", "", "x").ref.name, u"image");
  EXPECT_EQ(make(u"", "text/plain", "", "x").ref.name, u"file");
}

TEST(AttachmentMake, Sketches) {
  New sketch = make_sketch("png bytes", "{}", "", u"");
  ASSERT_TRUE(is_hex_id(sketch.id));
  // The picture and its editable state share one stem, so a single id names both members.
  const std::string stem = "attachments/" + sketch.id;
  EXPECT_EQ(sketch.ref, dialect::AttachmentRef::image(u"Sketch", wren::to_utf16(stem + ".png")));
  EXPECT_EQ(sketch.entry.kind, AttachmentKind::drawing);
  EXPECT_EQ(sketch.entry.file, stem + ".png");
  EXPECT_EQ(sketch.entry.type, "image/png");
  EXPECT_EQ(sketch.entry.state, stem + ".drawing.json");
  EXPECT_EQ(sketch.bytes, "png bytes");
  EXPECT_EQ(sketch.extra_files,
            (std::map<std::string, std::string>{{stem + ".drawing.json", "{}"}}));
  EXPECT_EQ(make_sketch("", "", "given", u"My (sketch)").ref.name, u"My sketch");
}

TEST(AttachmentMake, AddingStoresEntryAndMembers) {
  NotePackage package;
  New first = make(u"a.png", "image/png", "one", "same");
  // A digest set before adding must not survive it, or it would describe other bytes.
  first.entry.sha256 = "stale";
  add_to_package(package, first);
  EXPECT_FALSE(package.meta.attachments.at("same").sha256);
  add_to_package(package, make(u"b.pdf", "application/pdf", "two", "same"));
  // A caller-given id replaces the entry; the earlier member stays (saving prunes it).
  ASSERT_EQ(package.meta.attachments.size(), 1u);
  EXPECT_EQ(package.meta.attachments.at("same").file, "attachments/same.pdf");
  EXPECT_EQ(package.files.at("attachments/same.pdf"), "two");
  // Adding stores the entry and its members but leaves the note's body unset; the link in ref is
  // not written into it.
  EXPECT_FALSE(package.markdown);

  New sketch = make_sketch("png", "state", "", u"");
  sketch.entry.stateSha256 = "stale";
  add_to_package(package, sketch);
  const AttachmentEntry& entry = package.meta.attachments.at(sketch.id);
  EXPECT_EQ(entry.kind, AttachmentKind::drawing);
  EXPECT_EQ(entry.type, "image/png");
  EXPECT_FALSE(entry.stateSha256);
  EXPECT_EQ(package.files.at(entry.file), "png");
  EXPECT_EQ(package.files.at(*entry.state), "state");
}

// Draws "00000000", "00000001", … and starts over at every reset.
int g_next_id = 0;
// Eight hex digits and the closing NUL fill the nine chars: a count of 10 gives "0000000a".
std::string counting_id() {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", g_next_id++);
  return text;
}

TEST(AttachmentMake, DrawnIdsNeverReplaceAnotherAttachment) {
  wren::core::att::detail::set_id_source(counting_id);
  NotePackage package;
  g_next_id = 0;
  add_to_package(package, make(u"a.png", "image/png", "", "", &package));  // 00000000
  // A member named like a file of the next id, with no entry: that id is skipped too.
  package.files["attachments/00000001.png"] = "stray";
  package.files["attachments/00000003.drawing.json"] = "stray";

  // Starting over makes the draw meet taken ids: 0 has an entry, 1 has the stray picture, and 2 is
  // the first free one.
  g_next_id = 0;
  New image = make(u"b.png", "image/png", "", "", &package);
  EXPECT_EQ(image.id, "00000002");
  add_to_package(package, image);

  g_next_id = 0;
  New sketch = make_sketch("", "", "", u"", &package);
  EXPECT_EQ(sketch.id, "00000004");  // 3 would overwrite the stray state member

  // Without a package, or with an id given, nothing is checked.
  g_next_id = 0;
  EXPECT_EQ(make(u"c.png", "image/png", "", "").id, "00000000");
  // A given id is kept even though the package already holds an entry under it.
  EXPECT_EQ(make(u"c.png", "image/png", "", "00000000", &package).id, "00000000");
  // Without this, later tests in the process would go on drawing from the counter.
  wren::core::att::detail::set_id_source(nullptr);
  EXPECT_TRUE(is_hex_id(make(u"c.png", "image/png", "", "", &package).id));
}

}  // namespace
