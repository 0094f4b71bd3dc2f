/*
 * Checks the text rules behind attachments: names cleaned for links and for files, types and
 * extensions mapped to each other, data and file URLs decoded, and imports sorted by extension.
 * Each test feeds fixed inputs, mostly from a table, and shares no state with the others. Input
 * that a URL function refuses comes back as an empty value, not as an error, so the tables write a
 * refused path as an empty string.
 */
#include "core/store/attachment_names.hpp"

#include <gtest/gtest.h>

#include "foundation/text.hpp"

namespace {

using namespace wren::core::att;

// Brackets and parentheses would break the Markdown link the name goes into, so they vanish, as
// does the object replacement character; the tab becomes a single space and the ends are trimmed.
TEST(AttachmentNames, LinkNameCleansForMarkdown) {
  EXPECT_EQ(link_name(u"  Holiday\t(photo) [1]\uFFFC ", u"image"), u"Holiday photo 1");
  EXPECT_EQ(link_name(u"([])", u"image"), u"image");
  EXPECT_EQ(link_name(u"", u"file"), u"file");
  // The limit counts UTF-16 units, not characters.
  EXPECT_EQ(link_name(std::u16string(200, u'a'), u"x").size(), 120u);
  // The cut keeps a surrogate pair whole rather than leaving half of it.
  std::u16string emoji = std::u16string(119, u'a') + u"\U0001F600";
  // 119 letters and a pair make 121 units; a cut at 120 would split the pair, so both halves go.
  EXPECT_EQ(link_name(emoji, u"x"), std::u16string(119, u'a'));
  // No trimming after the cut.
  EXPECT_EQ(link_name(std::u16string(119, u'a') + u" b", u"x"), std::u16string(119, u'a') + u" ");
}

TEST(AttachmentNames, FileNameForReplacesForbiddenCharacters) {
  // Unlike in a link name, a forbidden character becomes a space here, and the ending comes from
  // the type.
  EXPECT_EQ(file_name_for(u"a/b:c", "image/png"), u"a b c.png");
  EXPECT_EQ(file_name_for(u"", "image/png"), u"image.png");
  EXPECT_EQ(file_name_for(u"\\/:*?\"<>|", "image/jpeg"), u"image.jpg");
  // The limit of 40 covers the stem alone; the ending is added after the cut, which makes 44
  // units.
  EXPECT_EQ(file_name_for(std::u16string(60, u'x'), "image/png"),
            std::u16string(40, u'x') + u".png");
  // Spaces left at the cut are dropped.
  EXPECT_EQ(file_name_for(std::u16string(39, u'x') + u" yz", "text/plain"),
            std::u16string(39, u'x') + u".plain");
}

TEST(AttachmentTypes, ExtensionOfFileNames) {
  // Only the part after the last dot counts, and it must be short and made of ASCII letters and
  // digits: eight characters pass, "verylongext" with eleven does not. An empty result means no
  // extension.
  struct Case {
    std::u16string_view name;
    std::string_view want;
  } cases[] = {
      {u"archive.tar.gz", "gz"},
      {u".profile", "profile"},
      {u"name.", ""},
      {u"a.verylongext", ""},
      {u"a.b-c", ""},
      {u"Photo.JPG", "jpg"},
      {u"noext", ""},
      {u"a.12345678", "12345678"},
      {u"Tasks.WRENFOLIO", "wrenfolio"},  // the note file keeps its extension
      {u"a.\u00E9t\u00E9", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(extension_of(c.name), c.want) << wren::to_utf8(std::u16string(c.name));
}

TEST(AttachmentTypes, ExtensionForType) {
  // Case and parameters are ignored. Types without a known ending can lend their subtype, as
  // text/plain gives "plain", but application/vnd.ms-excel falls back to "bin".
  struct Case {
    std::string_view type, want;
  } cases[] = {
      {"image/jpeg", "jpg"},    {"image/vnd.microsoft.icon", "ico"},
      {"image/x-icon", "ico"},  {"application/octet-stream", "bin"},
      {"text/plain", "plain"},  {"", "bin"},
      {"image/svg+xml", "svg"}, {"IMAGE/PNG;charset=x", "png"},
      {"png", "png"},           {"application/vnd.ms-excel", "bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_for_type(c.type), c.want) << c.type;
}

TEST(AttachmentTypes, MimeTableAndImageTest) {
  struct Case {
    std::u16string_view name;
    std::string_view want;
  } cases[] = {
      {u"photo.HEIC", "image/heic"},
      {u"a.jpeg", "image/jpeg"},
      {u"slides.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {u"clip.mov", "video/quicktime"},
      {u"x.svg", "image/svg+xml"},
      {u"note.wrenfolio", "application/vnd.tallowby.wrenfolio+zip"},
      {u"a.unknown", "application/octet-stream"},
      {u"noext", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_for_name(c.name), c.want);

  // The test ignores case and needs a full type: "image" without a subtype is refused.
  EXPECT_TRUE(is_image_type("IMAGE/PNG"));
  EXPECT_TRUE(is_image_type("image/heic"));
  EXPECT_FALSE(is_image_type("image/svg+xml"));  // SVG counts as a file
  EXPECT_FALSE(is_image_type("text/plain"));
  EXPECT_FALSE(is_image_type("image"));
}

TEST(AttachmentUrls, DataUrls) {
  // White space inside the base64 text is skipped, so the sixteen characters left decode to ten
  // bytes.
  auto png = decode_data_url(u"data:image/png;base64,iVBO\r\nRw0K GgoA\tAA==");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->type, "image/png");
  // The explicit length keeps the two closing NULs, which would otherwise end the string early.
  EXPECT_EQ(png->bytes, std::string("\x89PNG\r\n\x1A\n\0\0", 10));

  // The scheme, the type and the base64 marker match in any case, and the charset is dropped from
  // the type.
  auto text = decode_data_url(u"DATA:Text/Plain;Charset=UTF-8;BASE64,aGk=");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, "text/plain");
  EXPECT_EQ(text->bytes, "hi");

  auto untyped = decode_data_url(u"data:;base64,aGk=");
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->type, "application/octet-stream");

  for (std::u16string_view bad : {
           u"data:text/plain,hello",            // not base64
           u"data:text/plain;charset=x,aGk=",   // not base64 either
           u"data:image/png;base64,aGk\u00E9",  // a unit beyond ASCII
           u"data:image/png;base64,====",       // decodes to nothing
           u"data:image/png;base64,",
           u"data:image/png;base64aGk=",  // no comma
           u"http://example.com/a.png",
           u"data:",
       })
    EXPECT_FALSE(decode_data_url(bad)) << wren::to_utf8(std::u16string(bad));
}

TEST(AttachmentUrls, FileUrlsFollowLocalRules) {
  // Escapes are decoded as UTF-8 bytes, so "%C3%A9" becomes one letter. An escaped slash is
  // refused because decoding it would turn the one name "a%2Fb" into a folder and a file.
  struct Case {
    std::u16string_view url, want;
  } cases[] = {
      {u"file:///home/ann/My%20Files/a.png", u"/home/ann/My Files/a.png"},
      {u"FILE://localhost/tmp/x", u"/tmp/x"},
      {u"file://LocalHost/tmp/x", u"/tmp/x"},
      {u"file:///tmp/caf%C3%A9%2", u"/tmp/caf\u00E9%2"},  // a stray "%" stands for itself
      {u"file:///tmp/\U0001F600.txt", u"/tmp/\U0001F600.txt"},
      {u"file:///", u"/"},
      {u"file://otherhost/tmp/x", u""},  // only the local host
      {u"file://localhost", u""},
      {u"file:///tmp/a%00b", u""},  // NUL
      {u"file:///tmp/a%2Fb", u""},  // escaped "/"
      {u"file:///tmp/a%2fb", u""},
      {u"https://example.com/a.png", u""},
      {u"file://", u""},
      {u"file:/tmp/x", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(file_url_to_path(c.url), c.want) << wren::to_utf8(std::u16string(c.url));
  EXPECT_EQ(file_url_to_path(std::u16string(u"file:///a\0b", 11)), u"");
}

TEST(AttachmentImport, KindByExtension) {
  // The flag turns "a.txt" from 1 and "noext" from 4 into 0, yet leaves "a.pdf" at 4. The
  // extension ".markdown" does not count as ".md".
  struct Case {
    std::u16string_view name;
    bool flag;
    std::int32_t want;
  } cases[] = {
      {u"a.txt", false, 1},      {u"a.md", false, 2},  {u"a.xhtml", false, 3}, {u"a.HTM", false, 3},
      {u"a.markdown", false, 4}, {u"a.pdf", false, 4}, {u"a.pdf", true, 4},    {u"a.txt", true, 0},
      {u"noext", false, 4},      {u"noext", true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(import_kind(c.name, c.flag), c.want)
        << wren::to_utf8(std::u16string(c.name)) << c.flag;
}

}  // namespace
