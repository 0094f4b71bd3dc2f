#include "core/exp/formats.hpp"

#include <gtest/gtest.h>

#include <string>

#include "foundation/localisation.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::exp;
using wren::core::dialect::AttachmentRef;

TEST(FormatTable, HoldsTheTwelveRowsInOrder) {
  struct Row {
    const char* key;
    const char16_t* extension;
    bool available, package, attachments;
  };
  const Row rows[] = {
      {"text", u"txt", true, false, false},
      {"textbundle-markdown", u"textbundle", true, true, true},
      {"textbundle-html", u"textbundle", true, true, true},
      {"rtf", u"rtf", true, false, false},
      {"rtfd", u"rtfd", false, true, true},
      {"html", u"html", true, false, false},
      {"html-attachments", u"html", true, false, true},
      {"markdown", u"md", true, false, false},
      {"pdf", u"pdf", true, false, false},
      {"doc", u"doc", false, false, false},
      {"docx", u"docx", true, false, false},
      {"odt", u"odt", true, false, false},
  };
  const auto& table = format_table();
  ASSERT_EQ(table.size(), std::size(rows));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(static_cast<std::size_t>(table[i].id), i);
    EXPECT_EQ(table[i].key, rows[i].key);
    EXPECT_EQ(table[i].extension, rows[i].extension);
    EXPECT_EQ(table[i].available, rows[i].available);
    EXPECT_EQ(table[i].package, rows[i].package);
    EXPECT_EQ(table[i].attachments, rows[i].attachments);
    EXPECT_EQ(table[i].unavailable_message.has_value(), !rows[i].available);
    EXPECT_EQ(format_from_key(table[i].key), table[i].id);
    EXPECT_EQ(&format_info(table[i].id), &table[i]);
  }
  EXPECT_EQ(table[6].label, u"HTML with Attachments");
  EXPECT_EQ(table[10].label, u"Open Docx");
}

// Refusal texts are shown through the string table: each must be one of its keys.
TEST(FormatTable, RefusalTextsAreStringTableKeys) {
  for (const FormatInfo& info : format_table()) {
    if (info.unavailable_message) {
      const std::string message = wren::core::narrow(*info.unavailable_message);
      EXPECT_GE(wren::l10n::find_string_key(message.c_str()), 0) << info.key;
    }
  }
}

TEST(FormatTable, LooksUpByValueAndKey) {
  EXPECT_EQ(format_info(static_cast<Format>(12)).id, Format::text);
  EXPECT_EQ(format_info(static_cast<Format>(-1)).id, Format::text);
  EXPECT_EQ(format_from_key("markdown"), Format::markdown);
  EXPECT_EQ(format_from_key("Markdown"), std::nullopt);
  EXPECT_EQ(format_from_key(""), std::nullopt);
  EXPECT_EQ(format_from_key("htm"), std::nullopt);
  EXPECT_EQ(format_from_key("html-attachments"), Format::html_attachments);
}

TEST(DataUri, EncodesTheBytesWithTheSourcesType) {
  const AttachmentRef ref = AttachmentRef::image(u"p", u"attachments/p.png");
  const std::string bytes("\x89PNG\0\xff", 6);
  Source source;
  EXPECT_EQ(data_uri(source, ref), u"");
  source.data = [&](const std::u16string& path) -> const std::string* {
    return path == u"attachments/p.png" ? &bytes : nullptr;
  };
  EXPECT_EQ(data_uri(source, ref), u"data:application/octet-stream;base64,iVBORwD/");
  source.mime_type = [](const std::u16string&) { return std::string("image/png"); };
  EXPECT_EQ(data_uri(source, ref), u"data:image/png;base64,iVBORwD/");
  source.mime_type = [](const std::u16string&) { return std::string(); };
  EXPECT_EQ(data_uri(source, ref), u"data:;base64,iVBORwD/");
  EXPECT_EQ(data_uri(source, AttachmentRef::image(u"q", u"attachments/q.png")), u"");
}

}  // namespace
