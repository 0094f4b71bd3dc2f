/*
 * Checks the steps between an exported note and the disk or printer. Names are first adapted to
 * the chosen type, then write_export_files stores either one file or a folder of members, and
 * left_out_message reports what the format could not hold. Write failures are injected through a
 * counter that stays in force between calls, so the tests set it back to zero. The remaining tests
 * cover pictures turned into PNG and the choice of pages and margins for printing.
 */
#include "export/export_files.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "gfx/image.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;
using core::exp::Format;
using testing::read_bytes;
using testing::TempFolder;

// One message: what went in as plain text on one line, what was left out on the next, each
// kind by its name with a count where there are several; nothing when nothing was lost.
TEST(LeftOutMessage, SaysWhatWentInAsTextAndWhatWasLeftOut) {
  using core::exp::Loss;
  const std::u16string head =
      u"The file is written, but its format cannot hold everything in the note.";
  // No losses give an empty message, without even the opening sentence.
  EXPECT_EQ(left_out_message({}), u"");
  EXPECT_EQ(left_out_message({{Loss::table_as_text, 2}, {Loss::list_as_text, 1},
                              {Loss::image, 3}, {Loss::chart, 1}, {Loss::formula, 2}}),
            head + u"\nWritten as plain text: Table (2), Lists\nLeft out: Image (3), Chart, "
                   u"Formula (2)");
  // A line appears only when it has something to list, so "Written as plain text" is missing here.
  EXPECT_EQ(left_out_message({{Loss::drawing, 1}, {Loss::file, 2}, {Loss::code, 1}}),
            head + u"\nLeft out: Sketch, File (2), Code");
  EXPECT_EQ(left_out_message({{Loss::note_as_text, 4}}), head + u"\nWritten as plain text: Note (4)");
  set_ui_language("de");
  const std::u16string german = left_out_message({{Loss::table_as_text, 1}, {Loss::image, 1}});
  // The language is global, so it is set back before the checks and later tests see English again.
  set_ui_language("en");
  EXPECT_EQ(german.find(u"Written"), std::u16string::npos) << to_utf8(german);
  EXPECT_NE(german.find(u"Weggelassen:"), std::u16string::npos) << to_utf8(german);
}

// An entry with an empty name is written at the path itself. As soon as an entry has a name, the
// path becomes a folder, and the folders inside a member's name are created too.
TEST(WriteExportFiles, OneUnnamedFileIsThePathAndMembersNestInTheFolder) {
  TempFolder dir;
  std::u16string error;
  ASSERT_TRUE(write_export_files({{"", "plain"}}, dir / "Trip.txt", error));
  EXPECT_EQ(read_bytes(dir / "Trip.txt"), "plain");

  ASSERT_TRUE(write_export_files({{"info.json", "{}"}, {"assets/a/b.png", "png"}},
                                 dir / "Trip.textbundle", error));
  EXPECT_EQ(read_bytes(dir / "Trip.textbundle/info.json"), "{}");
  EXPECT_EQ(read_bytes(dir / "Trip.textbundle/assets/a/b.png"), "png");
  // One named member is a folder too.
  ASSERT_TRUE(write_export_files({{"text.md", "x"}}, dir / "One", error));
  EXPECT_TRUE(fs::is_directory(dir / "One"));
  EXPECT_TRUE(error.empty());
}

TEST(WriteExportFiles, AFailureMidwayKeepsTheFilesBefore) {
  TempFolder dir;
  std::u16string error;
  // Makes the second write fail: a.txt succeeds, b.txt fails, and c.txt is not tried.
  core::detail::inject_write_failure(2, ENOSPC);
  EXPECT_FALSE(write_export_files({{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}},
                                  dir / "Out", error));
  core::detail::inject_write_failure(0, 0);
  EXPECT_EQ(read_bytes(dir / "Out/a.txt"), "1");
  EXPECT_FALSE(fs::exists(dir / "Out/b.txt"));
  EXPECT_FALSE(fs::exists(dir / "Out/c.txt"));
  EXPECT_NE(error.find(u"b.txt"), std::u16string::npos);
}

// A failed export names the file and the cause in plain words, never the path it went to.
TEST(WriteExportFiles, AFailureNamesTheFileAndItsCauseInPlainWords) {
  TempFolder dir;
  for (const int err : {ENOSPC, EACCES, EROFS, ENOENT, EDQUOT, EIO, ENAMETOOLONG}) {
    SCOPED_TRACE(err);
    std::u16string single, member;
    core::detail::inject_write_failure(1, err);
    // A file without a name is reported by the last part of its path, a member by its name inside
    // the export.
    EXPECT_FALSE(write_export_files({{"", "x"}}, dir / "Trip.txt", single));
    core::detail::inject_write_failure(1, err);
    EXPECT_FALSE(write_export_files({{"assets/a.png", "x"}}, dir / "Trip", member));
    core::detail::inject_write_failure(0, 0);
    EXPECT_EQ(single, u"“Trip.txt” could not be saved: " + core::failure_cause(err) + u".");
    EXPECT_EQ(member, u"“assets/a.png” could not be saved: " + core::failure_cause(err) + u".");
    EXPECT_EQ(single.find(to_utf16(dir.path().string())), std::u16string::npos);
    // Each of these causes has wording of its own and does not fall back to showing an error
    // number.
    EXPECT_EQ(core::failure_cause(err).find(u"(error"), std::u16string::npos);
  }
}

TEST(WriteExportFiles, NamesThatLeaveTheFolderAreRefusedBeforeAnythingIsWritten) {
  TempFolder dir;
  // Refused are absolute paths, parent steps, empty or single-dot parts, backslashes and embedded
  // zero bytes. The last needs an explicit length of 3, since a plain literal would end at the
  // zero and become "a".
  const std::vector<std::string> bad = {
      "/etc/evil", "../evil", "a/../../evil", "a//b", "./a", "a/.", "", "a\\b",
      std::string("a\0b", 3), "a/"};
  for (const std::string& name : bad) {
    std::u16string error;
    // The valid entry comes first, so a missing folder afterwards proves that all names are
    // checked before the first write.
    EXPECT_FALSE(write_export_files({{"first.txt", "ok"}, {name, "bad"}}, dir / "Bundle", error))
        << name;
    // 24 is the length of the fixed prefix. What follows it is left open.
    EXPECT_EQ(error.substr(0, 24), u"invalid name in export: ") << name;
    EXPECT_FALSE(fs::exists(dir / "Bundle")) << name;
  }
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
}

TEST(ExportNames, TypeChangeRenamesAndTheDefaultExtensionIsAdded) {
  // Only the part after the last dot is replaced, so a.b.c becomes a.b.rtf. A leading dot belongs
  // to the name, which makes .txt into .txt.textbundle, and an empty name stays empty.
  struct Case {
    std::u16string name, extension, renamed;
  } cases[] = {
      {u"Trip notes.txt", u"md", u"Trip notes.md"},
      {u"Trip notes", u"md", u"Trip notes.md"},
      {u"Note.txt", u"textbundle", u"Note.textbundle"},
      {u".txt", u"textbundle", u".txt.textbundle"},
      {u"a.b.c", u"rtf", u"a.b.rtf"},
      {u"", u"md", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(renamed_for_type(c.name, c.extension), c.renamed);

  // An extension typed by the user is kept even if it is not the default one. A dot in a folder
  // name or at the start of the file name does not count as an extension.
  struct Path {
    const char* typed;
    const char* final_path;
  } paths[] = {
      {"/out/Trip", "/out/Trip.md"},
      {"/out/Trip.md", "/out/Trip.md"},
      {"/out/Trip.txt", "/out/Trip.txt"},
      {"/out/.hidden", "/out/.hidden.md"},
      {"/out.d/Trip", "/out.d/Trip.md"},
  };
  for (const Path& p : paths)
    EXPECT_EQ(with_default_extension(p.typed, u"md"), fs::path(p.final_path)) << p.typed;
}

TEST(ExportNames, APackageAlwaysEndsInItsExtensionComparedExactly) {
  const auto& bundle = core::exp::format_info(Format::textbundle_markdown);
  EXPECT_EQ(export_target("/out/Trip", bundle), fs::path("/out/Trip.textbundle"));
  EXPECT_EQ(export_target("/out/Trip.textbundle", bundle), fs::path("/out/Trip.textbundle"));
  // Case matters here, so .TEXTBUNDLE is not taken as the extension and the exact one is added
  // behind it.
  EXPECT_EQ(export_target("/out/Trip.TEXTBUNDLE", bundle),
            fs::path("/out/Trip.TEXTBUNDLE.textbundle"));
  // A format that is a single file gets its path back unchanged.
  EXPECT_EQ(export_target("/out/Trip", core::exp::format_info(Format::docx)), fs::path("/out/Trip"));
}

TEST(SnapshotToPng, DecodesBackToTheSamePixels) {
  EXPECT_FALSE(snapshot_to_png(nullptr));
  // Straight BGRA: opaque red, half-transparent green, clear, opaque white.
  const std::vector<std::uint8_t> straight = {0, 0, 255, 255, 0, 200, 0, 128,
                                              0, 0, 0,   0,   255, 255, 255, 255};
  // Two by two pixels with 8 bytes to a row, four for each pixel.
  auto image = gfx::Image::from_bgra(straight.data(), 2, 2, 8, gfx::AlphaType::unpremul);
  ASSERT_TRUE(image);
  auto png = snapshot_to_png(image);
  ASSERT_TRUE(png);
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> back;
  bool alpha = false;
  ASSERT_TRUE(decode_image(*png, w, h, back, alpha));
  ASSERT_EQ(w, 2);
  ASSERT_EQ(h, 2);
  // Premultiplying rounds the half-transparent channel; one step either way is the same pixel.
  for (std::size_t i = 0; i < straight.size(); ++i) {
    // Finds the alpha byte of the pixel that byte i belongs to: for i = 5 that is byte 7. Clear
    // pixels are skipped because premultiplying by an alpha of 0 loses their colour.
    if (straight[(i / 4) * 4 + 3] != 0) {
      EXPECT_NEAR(back[i], straight[i], 1) << i;
    }
  }
  // Byte 11 is the alpha of the third pixel, 2 * 4 + 3, which must still be fully clear.
  EXPECT_EQ(back[11], 0);
}

TEST(PrintPages, RangesKeepOrderAndRepeatsInsideTheLayout) {
  // No ranges means the whole layout. Pages count from 0 here.
  EXPECT_EQ(print_page_list(std::nullopt, 3), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(print_page_list(std::vector<PageRange>{{1, 4}}, 3), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(print_page_list(std::vector<PageRange>{{0, 0}, {0, 0}}, 3),
            (std::vector<std::int32_t>{0, 0}));
  // Ranges are followed in the order given. {5, 7} lies outside the three pages and {2, 1} runs
  // backwards, so neither adds a page.
  EXPECT_EQ(print_page_list(std::vector<PageRange>{{2, 2}, {0, 1}, {5, 7}, {2, 1}}, 3),
            (std::vector<std::int32_t>{2, 0, 1}));
}

TEST(PrintPages, MarginsNeverReachIntoTheUnprintableBorder) {
  PrintSettings settings;  // 10 points each
  // A4 at 300 dpi with a quarter-inch border all round.
  PrinterCaps caps{300, 300, 75, 75, 2481 - 150, 3508 - 150, 2481, 3508};
  editor::PageSetup setup = printing_setup(page_metrics(caps), settings);
  EXPECT_NEAR(setup.width, 595.44, 0.01);
  // The border of 18 wins over the chosen 10, since the larger of the two is used.
  EXPECT_NEAR(setup.margin_left, 18, 1e-9);
  EXPECT_NEAR(setup.margin_top, 18, 1e-9);
  EXPECT_NEAR(setup.margin_right, 18, 1e-9);
  EXPECT_NEAR(setup.margin_bottom, 18, 1e-9);
  settings.margin_left = settings.margin_top = settings.margin_right = settings.margin_bottom = 72;
  setup = printing_setup(page_metrics(caps), settings);
  // 72 points already clear the border, so the chosen margin stays as it is and the border is not
  // added to it.
  EXPECT_EQ(setup.margin_left, 72);
  EXPECT_EQ(setup.margin_bottom, 72);
}

}  // namespace
}  // namespace wren
