#include "core/exp/export_note.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/exp/docx.hpp"
#include "core/exp/html_page.hpp"
#include "core/exp/markdown.hpp"
#include "core/exp/odt.hpp"
#include "core/exp/plain_text.hpp"
#include "core/exp/rtf.hpp"
#include "foundation/base64.hpp"
#include "foundation/text.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
using wren::core::narrow;

const std::string kImage = "\x89PNG image";
const std::string kSnapshot = "chart png";

Source note(bool attachments_allowed) {
  Source source;
  source.blocks = parse(
      u"# Title\nw1 ![pic](attachments/p.png) [l](https://e.com)\n"
      u"```wrenfolio-chart c1\n{}\n```\n");
  source.title = u"Title";
  source.data = [](const std::u16string& path) -> const std::string* {
    return path == u"attachments/p.png" ? &kImage : nullptr;
  };
  source.mime_type = [](const std::u16string&) { return std::string("image/png"); };
  source.web_snapshot = [](const Block& block) -> std::optional<std::string> {
    if (block.kind == BlockKind::embed) return kSnapshot;
    return std::nullopt;
  };
  source.attachments_allowed = attachments_allowed;
  return source;
}

const std::string kPassword =
    "The attachments of a note protected by a password stay inside Wrenfolio. Remove the "
    "password first, or choose a format without attachments.";
const std::string kRtfd =
    "RTF with Attachments is a macOS package format that Linux apps cannot open. Use RTF, "
    "DOCX or HTML with Attachments instead.";
const std::string kDoc =
    "The old Word 97 format (.doc) is not available in Wrenfolio for Linux. Use Open Docx "
    "instead: every version of Word opens it.";

std::string names_of(const ExportFiles& files) {
  std::string s;
  for (const auto& [name, bytes] : files) s += (s.empty() ? "" : ",") + ("'" + name + "'");
  return s;
}

// Every value from -1 to 12, with and without attachments allowed: the message, or the
// names of the files made.
TEST(ExportNote, EveryValueRefusesOrNamesItsFiles) {
  const std::string bundle_md = "'info.json','text.md','assets/pic.png'";
  const std::string bundle_html = "'info.json','text.html','assets/pic.png'";
  const std::string not_available = "This format is not available.";
  struct Case {
    int value;
    std::string allowed;     // names, or the message
    std::string protected_;  // the same with attachments_allowed false
  };
  const Case cases[] = {
      {-1, not_available, not_available},
      {0, "''", "''"},
      {1, bundle_md, kPassword},
      {2, bundle_html, kPassword},
      {3, "''", "''"},
      {4, kRtfd, kRtfd},
      {5, "''", "''"},
      {6, "''", kPassword},
      {7, "''", "''"},
      {8, "PDF is drawn by the app.", "PDF is drawn by the app."},
      {9, kDoc, kDoc},
      {10, "''", "''"},
      {11, "''", "''"},
      {12, not_available, not_available},
  };
  for (const Case& c : cases) {
    for (const bool allowed : {true, false}) {
      SCOPED_TRACE(std::to_string(c.value) + (allowed ? " allowed" : " protected"));
      const auto result = export_note(static_cast<Format>(c.value), note(allowed));
      const std::string& want = allowed ? c.allowed : c.protected_;
      EXPECT_EQ(result.ok() ? names_of(result.value()) : result.error(), want);
    }
  }
}

TEST(ExportNote, SingleFilesAreWhatTheirWritersWrite) {
  const Source source = note(false);
  auto bytes = [&](Format f) { return export_note(f, source).value().front().second; };
  EXPECT_EQ(bytes(Format::text), narrow(write_plain_text(source.blocks)));
  EXPECT_EQ(bytes(Format::rtf), write_rtf(source.blocks));
  EXPECT_EQ(bytes(Format::markdown), narrow(to_markdown(source.blocks, source.is_drawing)));
  EXPECT_EQ(bytes(Format::docx), write_docx(source));
  EXPECT_EQ(bytes(Format::odt), write_odt(source));
  HtmlOptions plain;
  plain.title = source.title;
  EXPECT_EQ(bytes(Format::html), write_html(source.blocks, plain));
  EXPECT_EQ(bytes(Format::html).find("data:"), std::string::npos);
}

TEST(ExportNote, HtmlWithAttachmentsEmbedsImagesAndSnapshots) {
  const Source source = note(true);
  const std::string html = export_note(Format::html_attachments, source).value().front().second;
  EXPECT_NE(html.find("data:image/png;base64," + wren::base64_encode(kImage)), std::string::npos);
  EXPECT_NE(html.find(wren::base64_encode(kSnapshot)), std::string::npos);

  // Without bytes or a snapshot callback the page is still made, without them.
  Source bare = note(true);
  bare.data = nullptr;
  bare.web_snapshot = nullptr;
  const auto page = export_note(Format::html_attachments, bare);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page.value().front().second.find("base64,"), std::string::npos);
}

TEST(ExportNote, ACallbackThatThrowsIsAMessage) {
  Source source = note(true);
  source.data = [](const std::u16string&) -> const std::string* {
    throw std::runtime_error("disk gone");
  };
  const auto result = export_note(Format::html_attachments, source);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "The note could not be exported: disk gone");
}

}  // namespace
