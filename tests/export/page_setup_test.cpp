/*
 * Checks what a page is before anything is printed: its size, the metrics taken from a printer,
 * and which notes get a layout. The Paper tests steer default_page_setup through state that
 * outlives a single call (printer hooks, measurement override, print settings), so each sets that
 * state first and the fixture clears it afterwards. The PrintLayoutFor tests load one note into an
 * editor, pass it on in a PrintSlot, draw page 0 on a white surface and judge the result by its
 * pixels. The last test gives render_pdf impossible page sizes and expects an empty string.
 */
#include "export/page_setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "editor/editor_fixture.hpp"
#include "editor/test_attachments.hpp"
#include "gfx/pixels.hpp"

namespace wren {
namespace {

// Restores the printer hooks, the settings and the measurement after each test.
struct Paper : ::testing::Test {
  ~Paper() override {
    set_printer_hooks({});
    set_measurement_override(std::nullopt);
    print_settings() = PrintSettings{};
  }
};

// Fakes one printer whose printable area is its whole sheet. The hooks keep the bare pointer
// `asked`, so that string must live until they are replaced.
PrinterHooks printer(const std::u16string& name, double dpi, int w, int h,
                     std::u16string* asked = nullptr) {
  PrinterHooks hooks;
  hooks.default_printer_name = [name] { return name; };
  hooks.printer_caps = [=](const std::u16string& n, const PrintSettings&) {
    if (asked) *asked = n;
    return std::optional<PrinterCaps>(PrinterCaps{dpi, dpi, 0, 0, w, h, w, h});
  };
  return hooks;
}

// Letter at 600 dpi is 5100 / 600 * 72 = 612 points wide and wins over every measurement. The
// strip is 72 points wide, too narrow to be used, so the measurement decides as if there were no
// printer.
TEST_F(Paper, LocaleAndPrinterDecideTheSize) {
  const struct {
    std::optional<int> measurement;
    int printer;  // 0 none, 1 Letter at 600 dpi, 2 a page of 72 × 842 points
    double width, height;
  } cases[] = {
      {1, 0, 595, 842}, {2, 0, 612, 792}, {std::nullopt, 0, 595, 842},
      {1, 1, 612, 792}, {2, 1, 612, 792}, {std::nullopt, 1, 612, 792},
      {1, 2, 595, 842}, {2, 2, 612, 792}, {std::nullopt, 2, 595, 842},
  };
  for (const auto& c : cases) {
    set_measurement_override(c.measurement);
    if (c.printer == 1) set_printer_hooks(printer(u"Office", 600, 5100, 6600));
    if (c.printer == 2) set_printer_hooks(printer(u"Strip", 72, 72, 842));
    if (c.printer == 0) set_printer_hooks({});
    editor::PageSetup setup = default_page_setup();
    EXPECT_DOUBLE_EQ(setup.width, c.width) << c.measurement.value_or(0) << " " << c.printer;
    EXPECT_DOUBLE_EQ(setup.height, c.height) << c.measurement.value_or(0) << " " << c.printer;
    EXPECT_EQ(setup.margin_left + setup.margin_top + setup.margin_right + setup.margin_bottom, 0);
  }
}

TEST_F(Paper, ChosenPrinterWinsOverTheDefault) {
  std::u16string asked;
  set_printer_hooks(printer(u"Default", 600, 5100, 6600, &asked));
  EXPECT_EQ(current_printer_name(), u"Default");
  print_settings().printer = u"Chosen";
  EXPECT_EQ(current_printer_name(), u"Chosen");
  // The setup is dropped; the call is made so that the caps hook runs and records the name it was
  // given.
  default_page_setup();
  EXPECT_EQ(asked, u"Chosen");
  EXPECT_EQ(print_settings().margin_left, 10);
}

TEST(PageMetrics, FromPrinterCaps) {
  PageMetrics none = page_metrics(PrinterCaps{});
  EXPECT_EQ(none.dpi_x, 1);  // raised to 1
  EXPECT_EQ(none.dpi_y, 1);
  EXPECT_EQ(none.page_width, 595);  // no physical size: the default stays
  EXPECT_EQ(none.page_height, 842);

  // The page comes from the physical size, not the printable one: 4960 / 600 * 72 = 595.2 and 7016
  // / 600 * 72 = 841.92.
  PageMetrics a4 = page_metrics(PrinterCaps{600, 600, 100, 120, 4760, 6776, 4960, 7016});
  EXPECT_NEAR(a4.page_width, 595.2, 1e-9);
  EXPECT_NEAR(a4.page_height, 841.92, 1e-9);
  EXPECT_EQ(a4.offset_y, 120);
  EXPECT_EQ(a4.printable_width, 4760);
}

struct PrintLayoutFor : editor::testing::EditorFixture {
  testing::TestAttachments source;
  PrintLayoutFor() {
    source.sizes[u"attachments/p.png"] = {100, 100};
    source.images[u"attachments/p.png"] = testing::solid_image(100, 100, 0xFF00C000);
    load(u"# Title\n\n![p](attachments/p.png)\n\n> quoted words");
  }
  PrintSlot slot() {
    PrintSlot s;
    s.editor = &editor;
    s.color_name = "blue";
    s.attachments = &source;
    return s;
  }
  // One pixel per point. Null when print_layout_for refuses the slot, so callers that expect a
  // page check it first.
  std::unique_ptr<gfx::Surface> page(const PrintSlot& s, bool for_pdf) {
    auto layout = print_layout_for(s, {400, 400, 20, 20, 20, 20}, for_pdf);
    if (!layout) return nullptr;
    auto surface = gfx::Surface::make(400, 400);
    surface->canvas().clear(0xFFFFFFFF);
    layout->draw_page(&surface->canvas(), 0);
    return surface;
  }
  static long green(gfx::Surface& s) {
    return s.width() * s.height() - testing::count_not(s, 0xFF00C000);
  }
};

TEST_F(PrintLayoutFor, NeedsAnOpenUnlockedNote) {
  PrintSlot s = slot();
  s.locked = true;
  EXPECT_EQ(print_layout_for(s, default_page_setup(), false), nullptr);
  s = slot();
  s.editor = nullptr;
  EXPECT_EQ(print_layout_for(s, default_page_setup(), true), nullptr);
  EXPECT_EQ(note_pdf(s, u"t"), "");
}

TEST_F(PrintLayoutFor, DecryptedNotesKeepTheirPicturesOutOfPdf) {
  PrintSlot s = slot();
  s.decrypted = true;
  auto printed = page(s, false);
  auto pdf = page(s, true);
  ASSERT_TRUE(printed && pdf);
  EXPECT_GT(green(*printed), 5000);  // the picture itself
  EXPECT_EQ(green(*pdf), 0);         // only its placeholder
  // The same PDF path with the flag off shows the picture again, so it is the flag that holds it
  // back.
  s.decrypted = false;
  EXPECT_GT(green(*page(s, true)), 5000);
}

TEST_F(PrintLayoutFor, AlwaysLightWithTheNoteAccent) {
  editor.set_theme(editor::Theme::colours(true));
  PrintSlot s = slot();
  auto blue = page(s, true);
  // Dark window or not, the paper stays white around the text.
  EXPECT_EQ(testing::pixel(*blue, 5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(testing::pixel(*blue, 395, 395), 0xFFFFFFFFu);
  s.color_name = "no such colour";  // yellow
  auto yellow = page(s, true);
  // Both pages hold the same note, so only the accent can make pixels differ.
  const long differing = [&] {
    long n = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; ++x)
        n += testing::pixel(*blue, x, y) != testing::pixel(*yellow, x, y);
    return n;
  }();
  EXPECT_GT(differing, 20);  // the quote bar takes the accent
}

TEST(RenderPdf, PageSizesThatAreNoPageGiveNothing) {
  editor::Theme theme;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each value is tried as width and then as height beside a good one. NaN needs its own case
  // because a test such as `w <= 0` is false for it.
  for (double w : {0.0, -1.0, nan, inf}) {
    editor::PrintLayout layout({}, theme, nullptr, {w, 842, 0, 0, 0, 0});
    EXPECT_EQ(render_pdf(layout, u"t"), "") << w;
    editor::PrintLayout tall({}, theme, nullptr, {595, w, 0, 0, 0, 0});
    EXPECT_EQ(render_pdf(tall, u"t"), "") << w;
  }
}

}  // namespace
}  // namespace wren
