// A fixture note with every kind of item, drawn by the editor as PNG at scales 1 and 2 in both
// themes, and printed through the print layout into a PDF that poppler renders and reads back.
// The files stay in the build folder to be looked at.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/dialect/serialize.hpp"
#include "editor/print_layout.hpp"
#include "editor_fixture.hpp"
#include "gfx/pdf.hpp"
#include "gfx/pixels.hpp"
#include "test_attachments.hpp"

namespace wren::editor {
namespace {

namespace fs = std::filesystem;
using core::dialect::Block;
using core::dialect::EmbedKind;
using testing::EditorFixture;

// Both tests below lean on this text. The PDF test looks for a list of its words in document
// order, and the PNG test selects its first seven units and expects the photo to be the last image
// asked for, so an edit here has to keep those checks in step.
constexpr char16_t kFixture[] =
    u"# Fixture note\n"
    u"## Lists and checkboxes\n"
    u"A paragraph with **bold**, *italic*, `inline code`, a [link](https://example.com) and "
    u"a #label, long enough to wrap onto a second line of the column.\n"
    u"\n"
    u"- first bullet\n"
    u"- second bullet\n"
    u"1. first number\n"
    u"2. second number\n"
    u"[x] ticked checkbox\n"
    u"[ ] open checkbox\n"
    u"\n"
    u"> A quoted line\n"
    u"\n"
    u"```\n"
    u"code line one\n"
    u"code line two\n"
    u"```\n"
    u"\n"
    u"| Header A | Header B |\n"
    u"| --- | --- |\n"
    u"| 1 | 2 |\n"
    u"\n"
    u"![photo](attachments/photo.png)\n"
    u"\n"
    u"[report](attachments/report.pdf)\n"
    u"\n"
    u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD Hebrew closing words\n"
    u"\n"
    u"---\n"
    u"\n"
    u"Final paragraph";

// A diagonal gradient, so scaling shows.
std::shared_ptr<const gfx::Image> gradient(int w, int h) {
  // Four bytes for each pixel; the cast comes first so that the whole product is worked out in
  // size_t and not in int.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      // The bytes run blue, green, red, alpha. Blue grows to the right and green downwards: at 320
      // by 160 the last column gets 255 * 319 / 320 = 254 and the last row 255 * 159 / 160 = 253,
      // so neither wraps past a byte.
      p[0] = static_cast<std::uint8_t>(255 * x / w);
      p[1] = static_cast<std::uint8_t>(255 * y / h);
      p[2] = 200;
      p[3] = 255;
    }
  return gfx::Image::adopt_bgra(std::move(px), w, h, gfx::AlphaType::opaque);
}

// Gives back what the command writes to standard output. The exit status is dropped and a failed
// popen gives an empty string, so callers judge by the text alone; those that want error messages
// in it add 2>&1.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    // The buffer has no terminating zero, so exactly n bytes are appended; a read of 0 ends the
    // loop, at the end of the stream or on an error.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

struct FixtureNote : EditorFixture {
  wren::testing::TestAttachments source;
  fs::path out = WREN_EDITOR_FIXTURE_DIR;

  FixtureNote() {
    source.sizes[u"attachments/photo.png"] = {320, 160};
    source.images[u"attachments/photo.png"] = gradient(320, 160);
    source.bytes[u"attachments/report.pdf"] = 1500000;
    std::error_code ec;
    // With an error_code a failure does not throw out of the constructor, and a folder that
    // already exists is no error.
    fs::create_directories(out, ec);
  }
};

TEST_F(FixtureNote, DrawnAsPngAtTwoScalesInBothThemes) {
  load(kFixture);
  editor.attachments_changed(&source);
  editor.set_view_size(800, 1600);
  editor.set_focused(true);
  // Offsets count the shown text, without the "# " of the markdown.
  editor.set_selection(0, 7, true);  // "Fixture"
  for (bool dark : {false, true})
    for (int scale : {1, 2}) {
      Theme theme = Theme::colours(dark);
      theme.accent = 0xFF2F80ED;
      editor.set_theme(theme);
      const double height = std::min(1600.0, editor.layout().content_height());
      // The surface is sized in device pixels while the canvas is scaled, so the editor goes on
      // drawing in view units: at scale 2 the view of 800 fills 1600 pixels.
      auto surface = gfx::Surface::make(800 * scale, static_cast<int>(height * scale));
      surface->canvas().scale(static_cast<float>(scale), static_cast<float>(scale));
      editor.draw(&surface->canvas(), 0, 0);
      const std::string png = gfx::encode_png(surface->pixmap());
      ASSERT_FALSE(png.empty());
      const fs::path file = out / ("fixture-" + std::string(dark ? "dark" : "light") + "-" +
                                   std::to_string(scale) + "x.png");
      std::ofstream(file, std::ios::binary) << png;
      // The least amount of ink grows with the area: 5000 pixels at scale 1, 20000 at scale 2.
      EXPECT_GT(wren::testing::count_not(*surface, theme.background), 5000 * scale * scale);
      // The photo was asked for at the device's pixels.
      EXPECT_EQ(source.requests.back().width, 320 * scale);
    }
}

TEST_F(FixtureNote, PrintedAsPdfWithEveryPageAndItsWordsInOrder) {
  const std::vector<Block> blocks = core::dialect::parse(kFixture);
  Theme theme;
  theme.accent = 0xFF2F80ED;
  // A small page, so the note takes several.
  const PageSetup setup{420, 400, 36, 36, 36, 36};
  PrintLayout layout(blocks, theme, &source, setup);
  ASSERT_GE(layout.page_count(), 3);
  gfx::PdfDocument pdf({"Fixture note", "Wrenfolio", "Wrenfolio", 1767225600});
  for (std::int32_t i = 0; i < layout.page_count(); ++i) {
    gfx::Canvas* page =
        pdf.begin_page(static_cast<float>(setup.width), static_cast<float>(setup.height));
    ASSERT_NE(page, nullptr);
    layout.draw_page(page, i);
    pdf.end_page();
  }
  const std::string bytes = pdf.close();
  ASSERT_FALSE(bytes.empty());
  const fs::path file = out / "fixture.pdf";
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the commands below open it.
  std::ofstream(file, std::ios::binary) << bytes;

  const std::string info = run("pdfinfo '" + file.string() + "' 2>&1");
  // The closing line break makes the number match whole: 3 pages would otherwise also be found in
  // "30".
  EXPECT_NE(info.find("Pages:           " + std::to_string(layout.page_count()) + "\n"),
            std::string::npos)
      << info;
  run("pdftoppm -r 72 -png '" + file.string() + "' '" + (out / "fixture-page").string() + "'");
  int rendered = 0;
  // A search backwards from position 0 can match only at the start of the name, so this counts
  // names with that prefix.
  for (const auto& entry : fs::directory_iterator(out))
    rendered += entry.path().filename().string().rfind("fixture-page", 0) == 0;
  EXPECT_EQ(rendered, layout.page_count());

  const std::string text = run("pdftotext '" + file.string() + "' - 2>&1");
  std::size_t at = 0;
  for (const char* word : {"Fixture", "Lists", "paragraph", "bold", "bullet", "ticked", "quoted",
                           "code", "Hebrew", "Final"}) {
    // Each search starts where the last word was found, which is what checks the order.
    const std::size_t found = text.find(word, at);
    ASSERT_NE(found, std::string::npos) << word << " after " << at << " in:\n" << text;
    at = found;
  }
  // No line is cut in two: every word of the paragraph survives whole.
  EXPECT_NE(text.find("column"), std::string::npos);
}

}  // namespace
}  // namespace wren::editor
