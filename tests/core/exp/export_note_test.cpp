/*
 * Checks the step from a chosen format and a Source to finished files, and the list of what a
 * format loses. export_note returns either named files or a message, and the tests compare both
 * for every format value, for notes with and without attachments allowed, and for callbacks that
 * are absent or throw. The second half compares left_out and markdown_left_out with counts worked
 * out by hand, then with the placeholders found in the Markdown written for random notes.
 */
#include "core/exp/export_note.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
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
#include "support/seed.hpp"

namespace {

using namespace wren::core::exp;
using namespace wren::core::dialect;
using wren::core::narrow;

// Lives at namespace scope because the data callback hands out a pointer to it, which must stay
// valid while the exporter reads.
const std::string kImage = "\x89PNG image";
const std::string kSnapshot = "chart png";

// Holds one picture with bytes, one web link and one chart, so each way of treating attachments
// has something to act on. Only the flag differs between a normal note and a protected one.
Source note(bool attachments_allowed) {
  Source source;
  source.blocks = parse(
      u"# Title\nw1 ![pic](attachments/p.png) [l](https://e.com)\n"
      u"```wrenfolio-chart c1\n{}\n```\n");
  source.title = u"Title";
  // A null pointer tells the exporter that there are no bytes for the path. The callback lends its
  // string and does not give it away.
  source.data = [](const std::u16string& path) -> const std::string* {
    return path == u"attachments/p.png" ? &kImage : nullptr;
  };
  source.mime_type = [](const std::u16string&) { return std::string("image/png"); };
  // Only embed blocks have a snapshot; nullopt stands for a block that has none.
  source.web_snapshot = [](const Block& block) -> std::optional<std::string> {
    if (block.kind == BlockKind::embed) return kSnapshot;
    return std::nullopt;
  };
  source.attachments_allowed = attachments_allowed;
  return source;
}

// The messages are compared whole, so rewording one in the exporter means changing it here too.
const std::string kPassword =
    "The attachments of a note protected by a password stay inside Wrenfolio. Remove the "
    "password first, or choose a format without attachments.";
const std::string kRtfd =
    "RTF with Attachments is a macOS package format that Linux apps cannot open. Use RTF, "
    "DOCX or HTML with Attachments instead.";
const std::string kDoc =
    "The old Word 97 format (.doc) is not available in Wrenfolio for Linux. Use Open Docx "
    "instead: every version of Word opens it.";

// Each name is put in quotes to tell one file without a name, shown as '', from no files at all,
// shown as an empty string. Formats that make a single file leave its name empty.
std::string names_of(const ExportFiles& files) {
  std::string s;
  for (const auto& [name, bytes] : files) s += (s.empty() ? "" : ",") + ("'" + name + "'");
  return s;
}

// Every value from -1 to 12, with and without attachments allowed: the message, or the
// names of the files made.
TEST(ExportNote, EveryValueRefusesOrNamesItsFiles) {
  // The asset is called pic.png, after the picture's label in the Markdown and not after its path,
  // attachments/p.png.
  const std::string bundle_md = "'info.json','text.md','assets/pic.png'";
  const std::string bundle_html = "'info.json','text.html','assets/pic.png'";
  const std::string not_available = "This format is not available.";
  struct Case {
    int value;
    std::string allowed;     // names, or the message
    std::string protected_;  // the same with attachments_allowed false
  };
  // -1 and 12 lie just outside the valid values 0 to 11. Values 1, 2 and 6 carry attachments and
  // are the ones the password blocks. 4, 8 and 9 are refused either way, and their own message
  // wins over the one about the password.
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
      // Names and messages share one column, so a case fails both when an export is refused
      // against expectation and when it succeeds against it.
      EXPECT_EQ(result.ok() ? names_of(result.value()) : result.error(), want);
    }
  }
}

// Uses a protected note on purpose: these formats carry no attachment bytes, so they must still
// work. Each export is compared with a direct call of its writer, which shows that export_note
// adds and changes nothing.
TEST(ExportNote, SingleFilesAreWhatTheirWritersWrite) {
  const Source source = note(false);
  auto bytes = [&](Format f) { return export_note(f, source).value().front().second; };
  EXPECT_EQ(bytes(Format::text), narrow(write_plain_text(source.blocks)));
  EXPECT_EQ(bytes(Format::rtf), write_rtf(source.blocks));
  EXPECT_EQ(bytes(Format::markdown), narrow(to_markdown(source.blocks, source.is_drawing)));
  EXPECT_EQ(bytes(Format::docx), write_docx(source));
  EXPECT_EQ(bytes(Format::odt), write_odt(source));
  // Only the title is passed on. The plain page must not contain a data: address although the
  // source could supply the picture's bytes.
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
  // Assigning nullptr empties a std::function, and calling an empty one throws. As a throw becomes
  // an error result, the ok() below holds only if the exporter tests these callbacks before it
  // calls them.
  bare.data = nullptr;
  bare.web_snapshot = nullptr;
  const auto page = export_note(Format::html_attachments, bare);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page.value().front().second.find("base64,"), std::string::npos);
}

// An exception from a callback must not leave export_note. It comes back as an error made of a
// fixed opening and the text of what().
TEST(ExportNote, ACallbackThatThrowsIsAMessage) {
  Source source = note(true);
  source.data = [](const std::u16string&) -> const std::string* {
    throw std::runtime_error("disk gone");
  };
  const auto result = export_note(Format::html_attachments, source);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "The note could not be exported: disk gone");
}

// What each format cannot carry of one note of every kind: the word processors flatten
// tables, lists and embedded notes and drop objects; Markdown keeps tables and lists and puts
// placeholders for objects (the bundle's Markdown writes its attachments as assets); a PDF of
// a protected note keeps its pictures inside the app; the others carry all or say nothing.
TEST(LeftOut, EachFormatNamesWhatItCannotCarry) {
  Source source;
  source.blocks = parse(
      u"| a | ![t](attachments/t.png) |\n| --- | --- |\n| b | c |\n\n"
      u"- one\n- two\n\n- again\n"
      u"![p](attachments/p.png) and ![s](attachments/sk.png) [f](attachments/f.pdf)\n"
      u"```wrenfolio-chart c1\n{}\n```\n"
      u"```wrenfolio-math m1\nx^2\n```\n"
      u"```wrenfolio-math m2\ny\n```\n"
      u"```wrenfolio-code k1\nint x;\n```\n"
      u"```wrenfolio-note n1\nsome note\n```\n");
  // Pictures and sketches are written alike in Markdown, so only this callback tells them apart.
  // Without it sk.png could not be counted as a drawing.
  source.is_drawing = [](const AttachmentRef& ref) { return ref.path == u"attachments/sk.png"; };
  using L = Loss;
  // The blank line before "- again" splits the items into two lists, hence the 2. The image count
  // is 1 and not 2: the picture in the table cell goes with the table, which is flattened to text.
  // The order of the entries is compared as well.
  const std::vector<LeftOut> flat = {{L::table_as_text, 1}, {L::list_as_text, 2},
                                     {L::note_as_text, 1},  {L::image, 1},
                                     {L::drawing, 1},       {L::file, 1},
                                     {L::chart, 1},         {L::formula, 2},
                                     {L::code, 1}};
  EXPECT_EQ(left_out(Format::docx, source), flat);
  EXPECT_EQ(left_out(Format::odt, source), flat);
  // The table cell's picture too: Markdown writes every attachment as a placeholder.
  EXPECT_EQ(left_out(Format::markdown, source),
            (std::vector<LeftOut>{{L::image, 2}, {L::drawing, 1}, {L::file, 1}, {L::chart, 1},
                                  {L::formula, 2}, {L::code, 1}}));
  // A bundle carries pictures, sketches and files as assets, so only the three kinds of embed
  // remain.
  EXPECT_EQ(left_out(Format::textbundle_markdown, source),
            (std::vector<LeftOut>{{L::chart, 1}, {L::formula, 2}, {L::code, 1}}));
  // doc and rtfd cannot be exported at all, yet they report no losses: the refusal comes from
  // export_note and not from this list.
  for (Format format : {Format::text, Format::rtf, Format::html, Format::html_attachments,
                        Format::textbundle_html, Format::pdf, Format::doc, Format::rtfd})
    EXPECT_TRUE(left_out(format, source).empty()) << format_info(format).key;
  // Only a protected note makes PDF lose something. The picture in the table cell, the file and
  // the embeds are not in its list.
  source.attachments_allowed = false;
  EXPECT_EQ(left_out(Format::pdf, source), (std::vector<LeftOut>{{L::image, 1}, {L::drawing, 1}}));
  // Headings and quotes are carried by all four formats, so a note made of them and plain text
  // gives an empty list and no warning.
  source.blocks = parse(u"Just words\n\n# and a heading\n> quoted");
  for (Format format : {Format::docx, Format::odt, Format::markdown, Format::pdf})
    EXPECT_TRUE(left_out(format, source).empty()) << format_info(format).key;
}

// Notes drawn at random from pieces of every kind: each placeholder the Markdown writer puts
// in place of an object is counted in its list, kind by kind, embedded notes' objects included;
// a bundle's Markdown names no attachment, as it writes each one.
TEST(LeftOut, MarkdownNamesEveryPlaceholderItWrites) {
  // The seed is printed with each failure under the name WREN_TEST_SEED, together with the round
  // and its Markdown.
  const unsigned seed = wren::testing::test_seed(121);
  std::mt19937 draw(seed);
  // The embedded note is fenced with four backticks so that the three around its inner chart do
  // not close it. Its chart and picture must be counted like those outside.
  const std::u16string pieces[] = {
      u"plain words",
      u"![p](attachments/p.png)",
      u"text ![s](attachments/sk.png) between [f](attachments/f.pdf)",
      u"```wrenfolio-chart c\n{}\n```",
      u"```wrenfolio-math m\nx\n```",
      u"```wrenfolio-code k\nint x;\n```",
      u"| a | ![t](attachments/t.png) |\n| --- | --- |\n| [g](attachments/g.zip) | c |",
      u"- item ![q](attachments/q.png)",
      u"````wrenfolio-note n\n```wrenfolio-chart c\n{}\n```\n![r](attachments/r.png)\n````",
  };
  const IsDrawing is_drawing = [](const AttachmentRef& ref) {
    return ref.path == u"attachments/sk.png";
  };
  const auto occurrences = [](const std::u16string& text, std::u16string_view what) {
    std::int32_t n = 0;
    for (auto at = text.find(what); at != std::u16string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  for (int round = 0; round < 200; ++round) {
    std::u16string md;
    // Draws 0 to 8 pieces, so the empty note is covered too. The blank line after each piece keeps
    // neighbours from running into one block.
    for (int n = std::uniform_int_distribution<int>(0, 8)(draw); n > 0; --n)
      md += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(draw)] +
            u"\n\n";
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round << "\n"
                                      << wren::to_utf8(md));
    const std::vector<Block> blocks = parse(md);
    const std::u16string out = to_markdown(blocks, is_drawing);
    // Indexing the map adds a missing kind with count 0, so a loss the list does not name must
    // have no placeholder in the text.
    std::map<Loss, std::int32_t> counted;
    for (const LeftOut& item : markdown_left_out(blocks, is_drawing, false))
      counted[item.loss] = item.count;
    EXPECT_EQ(counted[Loss::image], occurrences(out, u"[image]"));
    EXPECT_EQ(counted[Loss::drawing], occurrences(out, u"[drawing]"));
    EXPECT_EQ(counted[Loss::file], occurrences(out, u"[file]"));
    // Charts, formulas and code all leave the same "[attachment]" text, so only their sum can be
    // compared with the output.
    EXPECT_EQ(counted[Loss::chart] + counted[Loss::formula] + counted[Loss::code],
              occurrences(out, u"[attachment]"));
    // With true as the last argument the attachments count as written, as in a bundle, and only
    // the embeds may still be listed.
    for (const LeftOut& item : markdown_left_out(blocks, is_drawing, true))
      EXPECT_TRUE(item.loss == Loss::chart || item.loss == Loss::formula || item.loss == Loss::code);
  }
}

}  // namespace
