// A note's PDF export from a view in a real window: its chart and table have no snapshots yet,
// so the export draws them off screen in WebKit first, and the PDF shows them.
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "export/desktop.hpp"
#include "foundation/image_codec.hpp"
#include "main_view_notes_fixture.hpp"
#include "support/temp_folder.hpp"
#include "web/host.hpp"
#include "web/resources.hpp"
#include "web/webkit_backend.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;
using core::exp::Format;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

GtkWidget* window = nullptr;
GtkWidget* overlay = nullptr;

// The fake shell, with the test window as the view's window.
class WindowShell : public testing::FakeShellOps {
 public:
  bool canvas_origin(int, NativeWindow* handle, double* x, double* y) override {
    if (handle) *handle = GTK_WINDOW(window);
    if (x) *x = 0;
    if (y) *y = 0;
    return true;
  }
};

class ExportPdfDisplay : public MainViewNotes {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    web::set_resource_folder(WREN_PROGRAM_FOLDER);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), gtk_drawing_area_new());
    gtk_container_add(GTK_CONTAINER(window), overlay);
    gtk_widget_show_all(window);
    web::set_overlay_lookup(
        [](NativeWindow w) { return w == GTK_WINDOW(window) ? GTK_OVERLAY(overlay) : nullptr; });
    web::ensure_runtime({});
    testing::loop_until([] { return web::runtime_status() >= 2; },
                        std::chrono::milliseconds(30000));
  }
  void SetUp() override {
    MainViewNotes::SetUp();
    ASSERT_EQ(web::runtime_status(), 2) << core::narrow(web::runtime_message());
    app_internal::set_shell(&window_shell);
    export_testing::script_reveal([this](const fs::path& p) { revealed.push_back(p); });
  }
  void TearDown() override {
    export_testing::script_save_dialog(nullptr);
    export_testing::script_reveal(nullptr);
    MainViewNotes::TearDown();
  }

  WindowShell window_shell;
  testing::TempFolder out;
  std::vector<fs::path> revealed;
};

TEST_F(ExportPdfDisplay, AChartWithoutSnapshotIsDrawnOffScreenAndShowsInThePdf) {
  const std::string id = create_note(
      "Sales\n\n```wrenfolio-chart c1 type=bar\nx,A,B,C\nSales,5,8,3\n```\n\n"
      "| Year | Sales |\n| --- | --- |\n| 2020 | 5 |\n",
      "red");
  auto view = std::make_unique<MainView>(1);
  view->set_size(1100, 700, 1);
  wait_for_list(*view);
  open(*view, id);
  const fs::path pdf = out / "Sales.pdf";
  export_testing::script_save_dialog(
      [&](const std::vector<Format>&, Format, const std::u16string&, fs::path& p, Format& f) {
        p = pdf;
        f = Format::pdf;
        return true;
      });
  view->export_dialog(false);
  ASSERT_TRUE(testing::loop_until([&] { return !revealed.empty(); },
                                  std::chrono::milliseconds(30000)));
  ASSERT_EQ(revealed, std::vector<fs::path>{pdf});
  EXPECT_TRUE(shell.messages.empty());
  EXPECT_TRUE(window_shell.messages.empty());
  const std::string log = log_text();
  EXPECT_EQ(count(log, "notes: export: 2 web page(s) without a snapshot, drawing them off screen"),
            1u)
      << log;

  const std::string info = run("pdfinfo '" + pdf.string() + "'");
  EXPECT_NE(info.find("Creator:         Wrenfolio\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           Sales\n"), std::string::npos) << info;
  run("pdftoppm -r 72 -f 1 -l 1 -png '" + pdf.string() + "' '" + (out / "page").string() + "'");
  fs::path page;
  for (const auto& e : fs::directory_iterator(out.path()))
    if (e.path().extension() == ".png") page = e.path();
  ASSERT_FALSE(page.empty());
  std::error_code ec;
  fs::copy_file(page, fs::path(WREN_TEST_OUTPUT) / "export_pdf_page1.png",
                fs::copy_options::overwrite_existing, ec);
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> px;
  bool alpha = false;
  ASSERT_TRUE(decode_image(testing::read_bytes(page), w, h, px, alpha));
  int red = 0;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    if (px[i + 2] > 200 && px[i + 1] < 150 && px[i] < 150) ++red;
  EXPECT_GT(red, 300) << "the chart's bars are missing from " << page;

  // The snapshots stay with the note: a second export draws nothing off screen.
  revealed.clear();
  view->export_dialog(false);
  EXPECT_EQ(revealed.size(), 1u);  // at once
  EXPECT_EQ(count(log_text(), "web page(s) without a snapshot"), 1u);
}

}  // namespace
}  // namespace wren
