// A note's PDF export from a view in a real window: its chart and table have no snapshots yet,
// so the export draws them off screen in WebKit first, and the PDF shows them.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <sys/wait.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/dialect/plain_text.hpp"
#include "export/desktop.hpp"
#include "export/page_setup.hpp"
#include "foundation/base64.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/theme.hpp"
#include "main_view_notes_fixture.hpp"
#include "support/file_printer.hpp"
#include "support/temp_folder.hpp"
#include "support/web_processes.hpp"
#include "web/host.hpp"
#include "web/resources.hpp"
#include "web/webkit_backend.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;
using testing::kill_web_processes;
using testing::web_process_ids;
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


// A decoded picture, four bytes (B, G, R, A) a pixel.
struct Picture {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> px;
  bool read(const std::string& bytes) {
    bool alpha = false;
    return decode_image(bytes, width, height, px, alpha);
  }
};

// A line of text's dark ink: its rows [top, bottom] and columns [left, right].
struct InkBand {
  int top = 0, bottom = 0, left = 0, right = 0;
};

// Bands of rows inside the columns [x0, x1) that hold dark ink: one per line of text. Ink a
// few rows apart (the flag of a "1" over its stem, up to 10) is one band.
std::vector<InkBand> ink_lines(const Picture& p, int x0, int x1) {
  std::vector<InkBand> bands;
  int last_ink = -100;
  for (int y = 0; y < p.height; ++y) {
    int left = -1, right = -1;
    for (int x = std::max(x0, 0); x < std::min(x1, p.width); ++x) {
      const std::uint8_t* c = &p.px[(static_cast<std::size_t>(y) * p.width + x) * 4];
      if (c[0] < 110 && c[1] < 110 && c[2] < 110) {
        if (left < 0) left = x;
        right = x;
      }
    }
    if (left < 0) continue;
    if (y - last_ink > 10) bands.push_back({y, y, left, right});
    InkBand& band = bands.back();
    band.bottom = y;
    band.left = std::min(band.left, left);
    band.right = std::max(band.right, right);
    last_ink = y;
  }
  return bands;
}

int ink_bands(const Picture& p, int x0, int x1) {
  return static_cast<int>(ink_lines(p, x0, x1).size());
}

Picture picture_of(const gfx::Image& image);
std::array<double, 3> mean_colour(const Picture& p);

// Whether `piece` is the lower part of `whole` (the rest of a picture cut by a page), give or
// take the row or two by which the PDF pads a cut.
bool piece_of(const Picture& piece, const Picture& whole) {
  if (piece.width != whole.width || piece.height >= whole.height || piece.height < 8) return false;
  const std::size_t row = static_cast<std::size_t>(whole.width) * 4;
  for (int pad = -3; pad <= 3; ++pad) {
    const int from = whole.height - piece.height + pad;
    if (from < 0) continue;
    int differing = 0;
    // The piece's middle rows, clear of its padded edges.
    for (int y = 3; y < piece.height - 3 && from + y < whole.height; ++y) {
      const std::uint8_t* a = &piece.px[y * row];
      const std::uint8_t* b = &whole.px[(from + y) * row];
      for (std::size_t i = 0; i < row; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 8) ++differing;
    }
    if (differing * 1000 < piece.height * whole.width) return true;  // under one in 250 pixels
  }
  return false;
}

// The pictures of a PDF in page order (extracted into `folder` as img-000.png and on), each once (a picture cut across pages is listed on
// each), with the resolution it is drawn at across and down.
struct PdfPicture {
  Picture picture;
  std::string object;
  double x_ppi = 0, y_ppi = 0;
};
std::vector<PdfPicture> pdf_pictures(const fs::path& pdf, const fs::path& folder) {
  std::vector<PdfPicture> out;
  std::istringstream list(run("pdfimages -list '" + pdf.string() + "'"));
  std::string line;
  std::getline(list, line);
  std::getline(list, line);
  while (std::getline(list, line)) {
    std::istringstream row(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp, id;
    PdfPicture p;
    row >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >>
        p.object >> id >> p.x_ppi >> p.y_ppi;
    if (type == "image") out.push_back(p);
  }
  fs::create_directories(folder);
  run("pdfimages -png '" + pdf.string() + "' '" + (folder / "img").string() + "'");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".png") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i < files.size() && i < out.size(); ++i)
    out[i].picture.read(testing::read_bytes(files[i]));
  std::vector<PdfPicture> once;
  for (auto& p : out)
    if (std::none_of(once.begin(), once.end(), [&](const auto& o) { return o.object == p.object; }))
      once.push_back(std::move(p));
  return once;
}

// Every page of a PDF as pictures at 72 dots per inch, saved beside the test's output.
std::vector<Picture> pdf_pages(const fs::path& pdf, const fs::path& folder,
                               const std::string& name) {
  fs::create_directories(folder);
  run("pdftoppm -r 72 -png '" + pdf.string() + "' '" + (folder / "page").string() + "'");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".png") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<Picture> pages;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::error_code ec;
    fs::copy_file(files[i],
                  fs::path(WREN_TEST_OUTPUT) / (name + "_page" + std::to_string(i + 1) + ".png"),
                  fs::copy_options::overwrite_existing, ec);
    pages.emplace_back();
    pages.back().read(testing::read_bytes(files[i]));
  }
  return pages;
}


// Whether the log says that one of the processes in `killed` ended, and how; `how` (as " (...)")
// must follow its id where given. A line may name other processes that ended before.
bool names_a_killed_process(const std::string& log, const std::vector<pid_t>& killed,
                            const std::string& how = "") {
  for (std::size_t at = log.find("webview: web process "); at != std::string::npos;
       at = log.find("webview: web process ", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    if (line.find(" ended: it crashed or was killed") == std::string::npos) continue;
    for (pid_t pid : killed)
      if (line.find(" " + std::to_string(pid) + how) != std::string::npos) return true;
  }
  return false;
}

// A note titled `title` holding one table of `rows` rows named "r1", "r2" … with their numbers.
std::string rows_note(const std::string& title, int rows) {
  std::string md = title + "\n\n| Name | Value |\n| --- | --- |\n";
  for (int i = 1; i <= rows; ++i)
    md += "| r" + std::to_string(i) + " | " + std::to_string(i) + " |\n";
  return md;
}

// The print dialog's answer: the toolkit's file printer, writing a PDF of A4 pages to `path`.
std::optional<export_testing::PrintChoice> print_to_file(
    const fs::path& path, const char* paper = GTK_PAPER_NAME_A4,
    GtkPageOrientation orientation = GTK_PAGE_ORIENTATION_PORTRAIT) {
  testing::FilePrint how;
  how.paper = paper;
  how.orientation = orientation;
  return testing::print_to_file(path, how);
}

GtkWidget* window = nullptr;
GtkWidget* overlay = nullptr;

// The fake shell, with the test window as the view's window.
class WindowShell : public testing::FakeShellOps {
 public:
  bool modal = false;  // a dialog of the window's is open
  bool modal_ui_open(int) override { return modal; }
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

  // Turns the loop until `done`, or until the person is told or asked something instead (an
  // error, a block that could not be drawn), which fails at once with what was said. The host
  // ends a batch of pages that makes no progress for its stall time and the export tells it,
  // so the limit past that is only for a program that hangs.
  bool until_written(const std::function<bool()>& done) {
    std::string said;
    auto told = [&] {
      said.clear();
      for (const testing::FakeShellOps* ops : {static_cast<const testing::FakeShellOps*>(&shell),
                                      static_cast<const testing::FakeShellOps*>(&window_shell)}) {
        for (const auto& m : ops->messages) said += core::narrow(m.text) + "\n";
        // A question (a block that could not be drawn); the progress shown meanwhile is none.
        for (const auto& d : ops->confirm_details) said += core::narrow(d) + "\n";
        if (!ops->confirm_done.empty() && ops->confirm_details.empty()) said += "a question\n";
      }
      return !said.empty();
    };
    const bool ended = testing::loop_until(
        [&] { return done() || told(); },
        std::chrono::milliseconds(web::Host::kStallMs + 30000));
    EXPECT_TRUE(said.empty()) << said;
    EXPECT_TRUE(ended) << "the export neither ended nor told anything";
    return done();
  }

  // A view of its own in a wide window showing a new note of `markdown` in `color`.
  std::unique_ptr<MainView> view_of(const std::string& markdown, const std::string& color = "") {
    const std::string id = create_note(markdown, color);
    auto view = std::make_unique<MainView>(1);
    view->set_size(1100, 700, 1);
    wait_for_list(*view);
    open(*view, id);
    return view;
  }

  // A view of its own drawn on `canvas`, showing a new note that holds one table; `key` is the
  // table's.
  std::unique_ptr<MainView> view_of_a_table(testing::Window& canvas, std::string& key) {
    const std::string id =
        create_note("Soup\n\n| Name | Value |\n| --- | --- |\n| salt | 2 |\n| leek | 3 |\n", "");
    auto view = std::make_unique<MainView>(1);
    canvas.draw(*view, 1100, 700, 1);
    wait_for_list(*view);
    open(*view, id);
    MainView::EditorSlot* slot = view->shown_slot();
    if (slot && slot->editor)
      for (const auto& block : slot->editor->blocks())
        if (auto k = core::dialect::embed_key(block)) key = *k;
    return view;
  }

  // Until the table's page is loaded in a live web view and its block pictured from it.
  bool table_pictured(MainView& view, testing::Window& canvas, const std::string& key) {
    return testing::loop_until(
        [&] {
          canvas.draw(view, 1100, 700, 1);
          web::Host::Page* page = view.web_host()->find_page(key);
          MainView::EditorSlot* slot = view.shown_slot();
          return page && page->state.ready && page->view->has_view() && slot &&
                 slot->attachments && slot->attachments->web_snapshot(key);
        },
        std::chrono::milliseconds(30000));
  }

  // Exports the shown note to `path` as the save dialog's answer; true once it was written and
  // shown in the file manager, which waits for whatever the export draws first.
  bool export_as(MainView& view, const fs::path& path, Format format) {
    export_testing::script_save_dialog(
        [path, format](const std::vector<Format>&, Format, const std::u16string&, fs::path& p,
                       Format& f) {
          p = path;
          f = format;
          return true;
        });
    revealed.clear();
    view.export_dialog(false);
    return until_written([&] { return !revealed.empty(); });
  }

  WindowShell window_shell;
  testing::TempFolder out;
  std::vector<fs::path> revealed;
};

TEST_F(ExportPdfDisplay, AChartWithoutSnapshotIsDrawnOffScreenAndShowsInThePdf) {
  auto view = view_of(
      "Sales\n\n```wrenfolio-chart c1 type=bar\nx,A,B,C\nSales,5,8,3\n```\n\n"
      "| Year | Sales |\n| --- | --- |\n| 2020 | 5 |\n",
      "red");
  const fs::path pdf = out / "Sales.pdf";
  ASSERT_TRUE(export_as(*view, pdf, Format::pdf));
  ASSERT_EQ(revealed, std::vector<fs::path>{pdf});
  EXPECT_TRUE(shell.messages.empty());
  EXPECT_TRUE(window_shell.messages.empty());
  const std::string log = log_text();
  EXPECT_EQ(count(log, "notes: export: 2 web page(s) drawn off screen for paper"), 1u) << log;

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

  // The pictures stay with the note while its blocks stand: a second export draws nothing.
  revealed.clear();
  view->export_dialog(false);
  EXPECT_FALSE(view->web_host()->batch_running());
  EXPECT_TRUE(until_written([&] { return revealed.size() == 1u; }));
  EXPECT_EQ(count(log_text(), "web page(s) drawn off screen"), 1u);
}

// A note opened and never scrolled, its blocks never laid out on screen and no heights kept:
// the HTML with attachments, the PDF and the printout hold every row of the 30-row table and
// the whole chart, each picture at its own proportions. The HTML's pictures are those drawn for
// paper, which the PDF then takes without drawing them again.
TEST_F(ExportPdfDisplay, BlocksNeverShownComeOutWholeInEveryExport) {
  auto view =
      view_of(rows_note("Rows", 30) +
                  "\n```wrenfolio-chart c1 type=bar\nx,A,B,C\nSales,5,8,3\n```\n\n"
                  "```wrenfolio-math m1\n$$x = {-b \\pm \\sqrt{b^2-4ac} \\over 2a}$$\n```\n",
              "red");
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->attachments && slot->editor);
  ASSERT_TRUE(slot->attachments->heights.empty());
  std::vector<std::string> keys;
  for (const auto& block : slot->editor->blocks())
    if (auto key = core::dialect::embed_key(block)) keys.push_back(*key);
  ASSERT_EQ(keys.size(), 3u);

  // HTML with attachments: the table written as a table, the chart and the formula as their
  // pictures, drawn for the file alone.
  const fs::path html = out / "Rows.html";
  ASSERT_TRUE(export_as(*view, html, Format::html_attachments));
  EXPECT_EQ(count(log_text(), "notes: export: 2 web page(s) drawn off screen for paper"), 1u);
  const std::string page = testing::read_bytes(html);
  std::vector<Picture> embedded;
  const std::string marker = "data:image/png;base64,";
  for (std::size_t at = page.find(marker); at != std::string::npos;
       at = page.find(marker, at + 1)) {
    const std::size_t from = at + marker.size();
    const std::string data = page.substr(from, page.find('"', from) - from);
    embedded.emplace_back();
    ASSERT_TRUE(embedded.back().read(base64_decode(data)));
  }
  EXPECT_NE(page.find(">r30<"), std::string::npos);
  ASSERT_EQ(embedded.size(), 2u);
  ASSERT_TRUE(slot->paper.count(keys[1]) && slot->paper.count(keys[2]));
  const auto& chart = *slot->paper[keys[1]].pieces.front();
  EXPECT_EQ(embedded[0].height, chart.height());
  EXPECT_EQ(embedded[1].height, slot->paper[keys[2]].pieces.front()->height());
  // The chart's page keeps its width to height at 2 to 1, and it is light. Its picture holds
  // the page's margin over and under the chart as well: 18 pixels at paper's 162 ppi (1109 ×
  // 572 measured).
  EXPECT_NEAR(chart.height(), chart.width() / 2.0, 20.0) << chart.width() << " × " << chart.height();
  EXPECT_GT(mean_colour(embedded[0])[0], 128);

  const fs::path pdf = out / "Rows.pdf";
  ASSERT_TRUE(export_as(*view, pdf, Format::pdf));
  EXPECT_EQ(count(log_text(), "notes: export: 1 web page(s) drawn off screen for paper"), 1u);

  // The PDF's pictures, those drawn for paper: the table's header and its 30 rows, every
  // picture as wide as it is high at one resolution.
  const auto pictures = pdf_pictures(pdf, out / "pdf-images");
  {
    std::error_code ec;
    fs::copy_file(out / "pdf-images" / "img-000.png",
                  fs::path(WREN_TEST_OUTPUT) / "never_shown_pdf_table.png",
                  fs::copy_options::overwrite_existing, ec);
  }
  // One picture for each block on screen. The table runs onto a second page: the PDF holds it
  // whole on the first, cut by the page's edge, and its rest again on the second; such a piece
  // of the table is the table. The table's picture holds its header and its 30 rows and is the
  // one kept for paper.
  std::size_t pieces = 1;
  while (pieces < pictures.size() && piece_of(pictures[pieces].picture, pictures[0].picture))
    ++pieces;
  EXPECT_EQ(pieces, 2u) << "pieces of the table";
  ASSERT_EQ(pictures.size() - (pieces - 1), keys.size())
      << run("pdfimages -list '" + pdf.string() + "'");
  // Its rows as the page shows them: the header and the note's 30 rows, one line of text each
  // at one pitch, and the picture a row's pitch high for each of them, nothing cut off below.
  const std::vector<InkBand> rows = ink_lines(pictures[0].picture, 0, pictures[0].picture.width / 3);
  ASSERT_EQ(rows.size(), 31u);
  const double pitch = (rows.back().top - rows.front().top) / 30.0;
  std::string tops;
  for (const InkBand& row : rows) tops += std::to_string(row.top) + " ";
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_NEAR(rows[i].top - rows[i - 1].top, pitch, 0.1 * pitch) << "row tops: " << tops;
  EXPECT_NEAR(pictures[0].picture.height, 31 * pitch, pitch)
      << pictures[0].picture.height << " pixels high, rows at: " << tops;
  for (const auto& p : pictures) EXPECT_NEAR(p.x_ppi, p.y_ppi, 1.0);
  const auto pages = pdf_pages(pdf, out / "pdf-pages", "never_shown_pdf");
  ASSERT_FALSE(pages.empty());
  int page_bands = 0;
  for (const auto& shown : pages) page_bands += ink_bands(shown, 0, shown.width / 4);
  EXPECT_GE(page_bands, 32);  // the title, the header and the 30 rows

  // The printout, through the toolkit's file printer.
  install_printer_hooks();
  const fs::path printed = out / "Printed.pdf";
  export_testing::script_print_dialog([&](std::int32_t) { return print_to_file(printed); });
  view->print_note();  // at once, or once a block the PDF could not draw is drawn
  ASSERT_TRUE(until_written([&] { return testing::printed_whole(printed); }));
  export_testing::script_print_dialog(nullptr);
  page_bands = 0;
  for (const auto& shown : pdf_pages(printed, out / "print-pages", "never_shown_print"))
    page_bands += ink_bands(shown, 0, shown.width / 4);
  EXPECT_GE(page_bands, 32);
}

// A table longer than a page, never shown: the PDF and the printout break their pages between
// its rows, so every line of it lies whole on one page (a line cut in two counts twice).
TEST_F(ExportPdfDisplay, ATableLongerThanAPageBreaksBetweenRowsInThePdfAndThePrint) {
  auto view = view_of(rows_note("Long", 80));
  const fs::path pdf = out / "Long.pdf";
  ASSERT_TRUE(export_as(*view, pdf, Format::pdf));
  EXPECT_TRUE(window_shell.messages.empty());
  auto lines_on_pages = [&](const fs::path& file, const std::string& name) {
    const auto pages = pdf_pages(file, out / name, name);
    EXPECT_GE(pages.size(), 2u) << name;
    int lines = 0;
    for (const auto& page : pages) lines += ink_bands(page, 0, page.width / 4);
    return lines;
  };
  EXPECT_EQ(lines_on_pages(pdf, "long_table_pdf"), 82);  // the title, the header, 80 rows
  // Its text, under the pictures, read back row after row across the break, each row once.
  std::istringstream text(run("pdftotext -enc UTF-8 '" + pdf.string() + "' -"));
  std::vector<std::string> rows;
  for (std::string line; std::getline(text, line);) {
    std::istringstream words(line);
    std::string first, second, rest;
    if (words >> first >> second && !(words >> rest) && first != "Long") rows.push_back(first + " " + second);
  }
  std::vector<std::string> want{"Name Value"};
  for (int i = 1; i <= 80; ++i) want.push_back("r" + std::to_string(i) + " " + std::to_string(i));
  EXPECT_EQ(rows, want);

  install_printer_hooks();
  const fs::path printed = out / "LongPrinted.pdf";
  export_testing::script_print_dialog([&](std::int32_t) { return print_to_file(printed); });
  view->print_note();
  ASSERT_TRUE(until_written([&] { return testing::printed_whole(printed); }));
  export_testing::script_print_dialog(nullptr);
  EXPECT_EQ(lines_on_pages(printed, "long_table_print"), 82);
}

// The mean of each colour over a picture: (B, G, R).
std::array<double, 3> mean_colour(const Picture& p) {
  std::array<double, 3> sum{};
  const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) sum[c] += p.px[i * 4 + c];
  for (double& v : sum) v /= std::max<std::size_t>(n, 1);
  return sum;
}

Picture picture_of(const gfx::Image& image) {
  Picture p;
  p.width = image.width();
  p.height = image.height();
  p.px.resize(static_cast<std::size_t>(p.width) * p.height * 4);
  image.read_pixels(p.px.data(), p.width * 4, gfx::AlphaType::premul);
  return p;
}

// Paper is light and as wide as the page's text, whatever the window shows: a table, a chart
// and a formula drawn anew for each PDF, in Light, with the table's cell page live over its
// block, in Dark, and from a window narrowed until the note is half as wide, come out the same (at no less than 150 pixels to the inch), and so
// does the printout; the screen keeps its dark pictures.
TEST_F(ExportPdfDisplay, PaperIsLightAndAsWideAsThePageWhateverTheWindowShows) {
  std::string md = "Grid\n\n| Name | Value |\n| --- | --- |\n";
  for (int i = 1; i <= 6; ++i) md += "| g" + std::to_string(i) + " | " + std::to_string(i) + " |\n";
  md += "\n```wrenfolio-chart c1 type=bar\nx,Income,Costs\n";
  for (const char* month : {"January", "February", "March", "April", "May", "June"})
    md += std::string(month) + ",120000,95000\n";
  md += "```\n\n```wrenfolio-math m1\n$$x = {-b \\pm \\sqrt{b^2-4ac} \\over 2a}$$\n```\n";
  const std::string id = create_note(md, "");
  auto view = std::make_unique<MainView>(1);
  testing::Window canvas;
  int width = 1100;
  canvas.draw(*view, width, 700, 1);
  wait_for_list(*view);
  open(*view, id);
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor && slot->attachments);
  std::string table;
  for (const auto& block : slot->editor->blocks())
    if (auto k = core::dialect::embed_key(block); k && table.empty()) table = *k;
  // Frames until the table on screen has a picture of its present width and appearance.
  auto settle = [&](bool dark) {
    std::shared_ptr<const gfx::Image> shot;
    const bool settled = testing::loop_until(
        [&] {
          canvas.draw(*view, width, 700, 1);
          for (const auto& frame : slot->editor->web_block_frames(1e9))
            if (frame.key == table) shot = view->fitting_snapshot(frame);
          return shot && (mean_colour(picture_of(*shot))[0] < 128) == dark;
        },
        std::chrono::milliseconds(30000));
    EXPECT_TRUE(settled) << (dark ? "dark" : "light");
    return shot;
  };
  auto table_width = [&] {
    for (const auto& frame : slot->editor->web_block_frames(1e9))
      if (frame.key == table) return frame.width;
    return 0.0;
  };
  struct Paper {
    std::vector<PdfPicture> pictures;
    std::size_t pages = 0;
  };
  auto export_pdf = [&](const std::string& name) {
    SCOPED_TRACE(name);
    slot->paper.clear();  // drawn anew, as after an edit
    const fs::path pdf = out / (name + ".pdf");
    EXPECT_TRUE(export_as(*view, pdf, Format::pdf));
    Paper paper{pdf_pictures(pdf, out / name),
                pdf_pages(pdf, out / (name + "-pages"), name).size()};
    for (std::size_t i = 0; i < paper.pictures.size(); ++i) {
      std::error_code ec;
      fs::copy_file(out / name / ("img-00" + std::to_string(i) + ".png"),
                    fs::path(WREN_TEST_OUTPUT) / (name + "_picture" + std::to_string(i) + ".png"),
                    fs::copy_options::overwrite_existing, ec);
    }
    return paper;
  };
  auto same_paper = [](const Paper& a, const Paper& b) {
    EXPECT_EQ(a.pages, b.pages);
    ASSERT_EQ(a.pictures.size(), 3u);
    ASSERT_EQ(b.pictures.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const Picture &x = a.pictures[i].picture, &y = b.pictures[i].picture;
      EXPECT_EQ(x.width, y.width);
      EXPECT_EQ(x.height, y.height);
      EXPECT_GE(b.pictures[i].x_ppi, 150);
      EXPECT_GE(b.pictures[i].y_ppi, 150);
      const auto m = mean_colour(x), n = mean_colour(y);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], n[c], 2.0) << "colour " << c;
      EXPECT_GT(n[0], 200) << "a dark picture on paper";
    }
  };

  settle(false);
  const Paper light = export_pdf("paper_light");
  ASSERT_EQ(light.pictures.size(), 3u);
  // The table's header and six rows, dark on light.
  EXPECT_EQ(ink_bands(light.pictures[0].picture, 0, light.pictures[0].picture.width / 3), 7);

  // The table clicked, its cell page live over its block, and the keys back in the text: the
  // page stays over the block while the PDF is drawn, and the paper is the same.
  view->activate_web_block(slot->id, table, -1, -1);
  ASSERT_TRUE(testing::loop_until(
      [&] {
        canvas.draw(*view, width, 700, 1);
        return slot->attachments->live_blocks.count(table) > 0;
      },
      std::chrono::milliseconds(20000)));
  slot->editor->select(0, 0);
  canvas.draw(*view, width, 700, 1);
  ASSERT_EQ(slot->attachments->live_blocks.count(table), 1u);
  same_paper(light, export_pdf("paper_clicked"));
  canvas.draw(*view, width, 700, 1);
  EXPECT_EQ(slot->attachments->live_blocks.count(table), 1u) << "the export took the page away";

  set_theme_preference(2);
  settle(true);
  same_paper(light, export_pdf("paper_dark"));
  const double wide = table_width();
  width = 900;  // the note half as wide
  ASSERT_TRUE(testing::loop_until(
      [&] {
        canvas.draw(*view, width, 700, 1);
        return table_width() < wide * 0.75;
      },
      std::chrono::milliseconds(30000)));
  same_paper(light, export_pdf("paper_dark_narrow"));

  // The printout of the narrow dark window, on A4 with the printer's margins.
  slot->paper.clear();
  install_printer_hooks();
  const fs::path printed = out / "Printed.pdf";
  export_testing::script_print_dialog([&](std::int32_t) { return print_to_file(printed); });
  view->print_note();  // once the pictures are drawn
  ASSERT_TRUE(until_written([&] { return testing::printed_whole(printed); }));
  export_testing::script_print_dialog(nullptr);
  const auto print_pictures = pdf_pictures(printed, out / "print-pictures");
  ASSERT_EQ(print_pictures.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The printer's PDF may pad a picture by a pixel or two on each side.
    EXPECT_NEAR(print_pictures[i].picture.width, light.pictures[i].picture.width, 4);
    EXPECT_GE(print_pictures[i].x_ppi, 150);
    EXPECT_GT(mean_colour(print_pictures[i].picture)[0], 200);
  }

  // The screen kept its own pictures: dark, and as wide as the narrowed note.
  std::shared_ptr<const gfx::Image> on_screen = slot->attachments->web_snapshot(table);
  ASSERT_TRUE(on_screen);
  EXPECT_LT(mean_colour(picture_of(*on_screen))[0], 128);
  set_theme_preference(0);
}

// The sample recipe's table turns dark when Dark is chosen just as its page is being pictured
// in Light: that picture, arriving after the change, never stands in for the block.
TEST_F(ExportPdfDisplay, ATableFollowsDarkChosenWhileItsPageIsPictured) {
  const std::string md =
      testing::read_bytes(fs::path(WREN_SHIPPED_SAMPLES) / "recipe" / "note.md");
  const std::string id = create_note(md, "orange");
  auto view = std::make_unique<MainView>(1);
  testing::Window canvas;
  canvas.draw(*view, 1100, 700, 1);
  wait_for_list(*view);
  open(*view, id);
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor && slot->attachments);
  std::string key;
  for (const auto& block : slot->editor->blocks())
    if (auto k = core::dialect::embed_key(block)) key = *k;
  ASSERT_FALSE(key.empty());
  auto shot = [&]() -> std::shared_ptr<const gfx::Image> {
    for (const auto& frame : slot->editor->web_block_frames(1e9))
      if (frame.key == key) return view->fitting_snapshot(frame);
    return nullptr;
  };
  // The page shows its table; its picture is asked for, and Dark chosen before it comes back.
  web::Host::Page* page = nullptr;
  ASSERT_TRUE(testing::loop_until(
      [&] {
        canvas.draw(*view, 1100, 700, 1);
        page = view->web_host()->find_page(key);
        return page && page->shown && page->state.ready && page->loaded && page->state.height;
      },
      std::chrono::milliseconds(20000)));
  view->web_host()->capture(*page);
  set_theme_preference(2);
  canvas.draw(*view, 1100, 700, 1);  // the page reloads dark before the picture is back
  std::shared_ptr<const gfx::Image> dark;
  const bool turned = testing::loop_until(
      [&] {
        canvas.draw(*view, 1100, 700, 1);
        dark = shot();
        return dark && mean_colour(picture_of(*dark))[0] < 128;
      },
      std::chrono::milliseconds(20000));
  set_theme_preference(0);
  EXPECT_TRUE(turned) << (dark ? "the block kept its light picture" : "no picture");
}

// A chart never laid out before takes its page's height on screen, and after Save in its sheet
// is drawn again whole: its picture as high as the chart is (half its width) and the block as
// high as the picture.
TEST_F(ExportPdfDisplay, AChartSavedFromItsSheetIsDrawnWhole) {
  const std::string id =
      create_note("Sales\n\n```wrenfolio-chart c1 type=bar\nx,A,B,C\nSales,5,8,3\n```\n", "");
  auto view = std::make_unique<MainView>(1);
  testing::Window canvas;
  canvas.draw(*view, 1100, 700, 1);
  wait_for_list(*view);
  open(*view, id);
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor && slot->attachments);
  std::shared_ptr<const gfx::Image> old;
  // Frames until the block has a new picture taken at the height its page reported, which the
  // block took: its shape is then the chart's, or the test fails. A picture taken before the
  // report (at the block's earlier height) is no such state and is waited past.
  auto whole = [&] {
    std::shared_ptr<const gfx::Image> shot;
    const bool drawn = testing::loop_until(
        [&] {
          canvas.draw(*view, 1100, 700, 1);
          for (const auto& frame : slot->editor->web_block_frames(1e9))
            if (frame.key == "c1") shot = view->fitting_snapshot(frame);
          const std::optional<double> reported = slot->attachments->web_height("c1");
          return shot && shot != old && reported && *reported == double(shot->height());
        },
        std::chrono::milliseconds(20000));
    EXPECT_TRUE(drawn) << (shot ? "a picture " + std::to_string(shot->width()) + "x" +
                                      std::to_string(shot->height()) + " of the block"
                                : std::string("no picture of the block"));
    if (!shot) return shot;
    EXPECT_NEAR(shot->height(), shot->width() / 2.0, 12.0);
    for (const auto& frame : slot->editor->web_block_frames(1e9))
      if (frame.key == "c1") {
        EXPECT_EQ(frame.height, double(shot->height()));
      }
    return shot;
  };
  old = whole();
  ASSERT_TRUE(old);
  view->chart_sheet_done(slot->id, u"c1")(DialogResult::ok,
                                          testing::sheet_values({{"csv", u"x,A,B\nSales,9,2"}}));
  ASSERT_TRUE(whole());
}

// The web process killed by its pid, with the note's table on screen, five times over: the
// program stays up, the log says each time which process ended and how (the signal, read
// before the system collected the process), and the table's page is made again in a new
// process and pictured.
TEST_F(ExportPdfDisplay, ATableOnScreenComesBackAfterItsWebProcessIsKilled) {
  testing::Window canvas;
  std::string key;
  auto view = view_of_a_table(canvas, key);
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor && slot->attachments);
  ASSERT_TRUE(table_pictured(*view, canvas, key));
  for (std::size_t round = 1; round <= 5; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    const std::vector<pid_t> killed = kill_web_processes();
    ASSERT_FALSE(killed.empty());
    ASSERT_TRUE(testing::loop_until(
        [&] {
          canvas.draw(*view, 1100, 700, 1);
          return count(log_text(), "webview: web process of simple_table.html ended") >= round;
        },
        std::chrono::milliseconds(30000)));
    // The block needs its page again, as after an edit: it is made in a new process.
    slot->attachments->set_web_snapshot(key, nullptr);
    ASSERT_TRUE(table_pictured(*view, canvas, key));
    const std::vector<pid_t> now = web_process_ids();
    ASSERT_FALSE(now.empty());
    for (pid_t pid : now) EXPECT_EQ(std::count(killed.begin(), killed.end(), pid), 0);
    for (pid_t pid : killed)
      EXPECT_TRUE(testing::loop_until(
          [&] {
            canvas.draw(*view, 1100, 700, 1);
            return names_a_killed_process(log_text(), {pid}, " (signal 9 (Killed))");
          },
          std::chrono::milliseconds(30000)))
          << pid << "\n" << log_text();
  }
}

// The web process killed by its pid while a PDF's pages are drawn: the blocks are drawn again
// in a new process and the PDF holds every row of the table and the chart.
TEST_F(ExportPdfDisplay, APdfIsWholeWhenTheWebProcessIsKilledWhileItsPagesAreDrawn) {
  auto view = view_of(
      rows_note("Rows", 12) + "\n```wrenfolio-chart c1 type=bar\nx,A,B,C\nSales,5,8,3\n```\n",
      "red");
  const fs::path pdf = out / "Killed.pdf";
  export_testing::script_save_dialog(
      [pdf](const std::vector<Format>&, Format, const std::u16string&, fs::path& p, Format& f) {
        p = pdf;
        f = Format::pdf;
        return true;
      });
  revealed.clear();
  view->export_dialog(false);
  // Killed once a page of the batch has loaded, before any is pictured.
  std::vector<pid_t> killed;
  ASSERT_TRUE(testing::loop_until(
      [&] {
        const auto* pages = view->web_host()->batch_pages();
        if (!killed.empty() || !pages) return !killed.empty();
        if (std::none_of(pages->begin(), pages->end(), [](const auto& p) { return p->state.ready; }))
          return false;
        killed = kill_web_processes();
        return !killed.empty();
      },
      std::chrono::milliseconds(30000)));
  EXPECT_EQ(view->web_host()->offscreen_progress().first, 0u);
  ASSERT_TRUE(testing::loop_until([&] { return !revealed.empty(); },
                                  std::chrono::milliseconds(2 * web::Host::kStallMs)));
  EXPECT_TRUE(window_shell.messages.empty());
  const auto pictures = pdf_pictures(pdf, out / "killed-images");
  ASSERT_EQ(pictures.size(), 2u) << run("pdfimages -list '" + pdf.string() + "'");
  EXPECT_EQ(ink_bands(pictures[0].picture, 0, pictures[0].picture.width / 3), 13);
  int red = 0;
  const Picture& chart = pictures[1].picture;
  for (std::size_t i = 0; i + 3 < chart.px.size(); i += 4)
    if (chart.px[i + 2] > 200 && chart.px[i + 1] < 150 && chart.px[i] < 150) ++red;
  EXPECT_GT(red, 300);
  pdf_pages(pdf, out / "killed-pages", "killed_pdf");
  EXPECT_TRUE(names_a_killed_process(log_text(), killed)) << log_text();
}

// Paper keeps one picture per block as it stands: a table edited between PDFs leaves only the
// picture of its last form, and protecting the note drops it.
TEST_F(ExportPdfDisplay, PaperKeepsOnePicturePerBlockAndNoneOnceTheNoteIsProtected) {
  auto view = view_of("Edits\n\n| Name | Value |\n| --- | --- |\n| a | 1 |\n");
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor);
  for (int edit = 1; edit <= 3; ++edit) {
    SCOPED_TRACE(edit);
    ASSERT_TRUE(export_as(*view, out / ("Edits" + std::to_string(edit) + ".pdf"), Format::pdf));
    std::string key;
    for (const auto& block : slot->editor->blocks())
      if (auto k = core::dialect::embed_key(block)) key = *k;
    ASSERT_EQ(slot->paper.size(), 1u);
    EXPECT_EQ(slot->paper.begin()->first, key);
    // The table gains a row, as a cell edit in its page would give it.
    auto cell = [](const std::string& text) {
      return u"<td><div class=\"editor_table_cell\">" + to_utf16(text) + u"</div></td>";
    };
    std::u16string html =
        u"<table class=\"editor_table\"><thead><tr><th><div class=\"editor_table_header\">Name"
        u"</div></th><th><div class=\"editor_table_header\">Value</div></th></tr></thead><tbody>";
    for (int row = 0; row <= edit; ++row)
      html += u"<tr>" + cell("r" + std::to_string(row)) + cell("1") + u"</tr>";
    view->apply_table_edit(*slot, key, html + u"</tbody></table>", u"");
    ASSERT_NE(core::narrow(slot->editor->markdown()).find("| r" + std::to_string(edit) + " |"),
              std::string::npos)
        << core::narrow(slot->editor->markdown());
  }
  ASSERT_TRUE(export_as(*view, out / "Edits4.pdf", Format::pdf));
  EXPECT_EQ(slot->paper.size(), 1u);
  view->protect_slot(slot->id, slot->note_id, std::make_shared<std::u16string>(u"a password"));
  EXPECT_TRUE(slot->paper.empty());
}

// Page breaks fall between table rows on every paper: three notes of tables (many small ones,
// one long one, one of wrapped cells) as a PDF and printed on A4, A5, Letter and A4 turned
// landscape; every line of every table lies whole on one page (a line cut in two counts twice)
// and a landscape print comes out on landscape sheets.
TEST_F(ExportPdfDisplay, PageBreaksFallBetweenTableRowsOnEveryPaper) {
  struct Note {
    std::string name, markdown;
    int lines = 1;  // the title
  };
  std::vector<Note> notes(3);
  notes[0].name = "Many";
  notes[0].markdown = "Many\n\n";
  for (int t = 1; t <= 12; ++t) {
    notes[0].markdown += "| Name | Value |\n| --- | --- |\n";
    for (int r = 1; r <= 7; ++r)
      notes[0].markdown += "| t" + std::to_string(t) + "r" + std::to_string(r) + " | " +
                           std::to_string(r) + " |\n";
    notes[0].markdown += "\n";
    notes[0].lines += 8;
  }
  notes[1].name = "Long";
  notes[1].markdown = "Long\n\n| Name | Value | Note |\n| --- | --- | --- |\n";
  for (int r = 1; r <= 120; ++r)
    notes[1].markdown += "| row " + std::to_string(r) + " | " + std::to_string(r * 7) + " | n |\n";
  notes[1].lines += 121;
  notes[2].name = "Wrapped";
  notes[2].markdown = "Wrapped\n\n| Name | Text |\n| --- | --- |\n";
  for (int r = 1; r <= 40; ++r)
    notes[2].markdown += "| w" + std::to_string(r) + " | " +
                         std::string(r % 3 == 0 ? 60 : 8, 'x') + " |\n";
  notes[2].lines += 41;
  struct Paper {
    const char* name;
    GtkPageOrientation orientation;
  };
  const Paper papers[] = {{GTK_PAPER_NAME_A4, GTK_PAGE_ORIENTATION_PORTRAIT},
                          {GTK_PAPER_NAME_A5, GTK_PAGE_ORIENTATION_PORTRAIT},
                          {GTK_PAPER_NAME_LETTER, GTK_PAGE_ORIENTATION_PORTRAIT},
                          {GTK_PAPER_NAME_A4, GTK_PAGE_ORIENTATION_LANDSCAPE}};
  install_printer_hooks();
  int breaks = 0;
  for (const Note& note : notes) {
    SCOPED_TRACE(note.name);
    auto view = view_of(note.markdown);
    auto lines = [&](const fs::path& file, const std::string& name) {
      const auto pages = pdf_pages(file, out / name, name);
      breaks += static_cast<int>(pages.size()) - 1;
      int n = 0;
      for (const auto& page : pages) n += ink_bands(page, 0, page.width / 4);
      return std::pair<int, std::size_t>{n, pages.size()};
    };
    const fs::path pdf = out / (note.name + ".pdf");
    ASSERT_TRUE(export_as(*view, pdf, Format::pdf));
    EXPECT_TRUE(window_shell.messages.empty());
    EXPECT_EQ(lines(pdf, "breaks_" + note.name + "_pdf").first, note.lines);
    for (const Paper& paper : papers) {
      const bool landscape = paper.orientation == GTK_PAGE_ORIENTATION_LANDSCAPE;
      const std::string name = "breaks_" + note.name + "_" + paper.name + (landscape ? "_l" : "");
      SCOPED_TRACE(name);
      const fs::path printed = out / (name + ".pdf");
      export_testing::script_print_dialog(
          [&](std::int32_t) { return print_to_file(printed, paper.name, paper.orientation); });
      view->print_note();
      ASSERT_TRUE(testing::loop_until([&] { return testing::printed_whole(printed); },
                                      std::chrono::milliseconds(2 * web::Host::kStallMs)));
      export_testing::script_print_dialog(nullptr);
      const auto [n, pages] = lines(printed, name);
      EXPECT_EQ(n, note.lines);
      const std::string info = run("pdfinfo '" + printed.string() + "'");
      const auto at = info.find("Page size:");
      ASSERT_NE(at, std::string::npos) << info;
      double w = 0, h = 0;
      std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h);
      EXPECT_EQ(w > h, landscape) << info;
    }
  }
  EXPECT_GE(breaks, 15);
}

// A PDF from a narrowed window: the long table's block there is far taller than the display
// holds at paper's resolution, yet the page drawn for paper is made within it and the PDF holds
// every row.
TEST_F(ExportPdfDisplay, APdfFromANarrowWindowHoldsATableTallerThanTheDisplay) {
  const std::string id = create_note(rows_note("Tall", 600), "");
  auto view = std::make_unique<MainView>(1);
  testing::Window canvas;
  canvas.draw(*view, 900, 700, 1);
  wait_for_list(*view);
  open(*view, id);
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor);
  // The block takes its page's height on screen.
  editor::WebBlockFrame table;
  ASSERT_TRUE(testing::loop_until(
      [&] {
        canvas.draw(*view, 900, 700, 1);
        for (const auto& frame : slot->editor->web_block_frames(1e9)) table = frame;
        return table.height > 15000;
      },
      std::chrono::milliseconds(30000)));
  ASSERT_GT(table.height * 2.25 * 480 / table.width, 32767) << "the window is not narrow enough";
  const fs::path pdf = out / "Tall.pdf";
  ASSERT_TRUE(export_as(*view, pdf, Format::pdf));
  EXPECT_TRUE(window_shell.messages.empty());
  const auto pages = pdf_pages(pdf, out / "tall-pages", "tall_pdf");
  int lines = 0;
  for (const auto& page : pages) lines += ink_bands(page, 0, page.width / 4);
  EXPECT_EQ(lines, 602);  // the title, the header and 600 rows
}

// A table taller than one picture holds at paper's resolution is drawn in pieces placed one
// below the other: its PDF holds every row once, in order, and no page break cuts a row.
TEST_F(ExportPdfDisplay, APdfHoldsATableTallerThanOnePictureWholeAndInOrder) {
  constexpr int kRows = 1100;
  auto view = view_of(rows_note("Taller", kRows));
  const fs::path pdf = out / "Taller.pdf";
  ASSERT_TRUE(export_as(*view, pdf, Format::pdf));
  EXPECT_TRUE(window_shell.messages.empty());
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->paper.size() == 1u);
  EXPECT_GE(slot->paper.begin()->second.pieces.size(), 2u) << "the table fits one picture";

  // The table is a picture, so its text is read from the ink: each row's name ("r1" to
  // "r1100") is as wide as its digits (give or take a glyph's own width), which only grow
  // down the rows in order.
  const auto pages = pdf_pages(pdf, out / "taller-pages", "taller_pdf");
  std::vector<InkBand> lines;
  for (const auto& page : pages)
    for (const InkBand& band : ink_lines(page, 0, page.width / 4)) lines.push_back(band);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows + 2));  // title, header, each row once
  std::vector<int> heights;
  for (std::size_t i = 2; i < lines.size(); ++i) heights.push_back(lines[i].bottom - lines[i].top);
  std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
  const int usual = heights[heights.size() / 2];
  for (int i = 1; i <= kRows; ++i) {
    const InkBand& row = lines[static_cast<std::size_t>(i + 1)];
    // A row cut by a page break leaves part of its ink on each page.
    EXPECT_GE(row.bottom - row.top, usual - 2) << "row " << i << " is cut";
    if (i > 1) {
      const InkBand& above = lines[static_cast<std::size_t>(i)];
      EXPECT_GE(row.right - row.left, above.right - above.left - 4) << "row " << i << " out of order";
    }
  }
  const int one = lines[2].right - lines[2].left, four = lines.back().right - lines.back().left;
  EXPECT_GT(four - one, 12) << "r1 and r1100 are as wide";
}

// Blocks on screen follow a change with no input: the window draws a frame only when the view
// asks for one or for its clock's next step, as the shell does, and the keys are in the note
// list, so no caret blinks. Each change is made under a dialog, which closes without a frame:
// Dark turns the table and the chart dark and Light turns them back, Save in a chart's sheet
// shows its new bars and Save in a formula's sheet its new height.
TEST_F(ExportPdfDisplay, BlocksOnScreenFollowAChangeWithoutInput) {
  const std::string id = create_note(
      "Soup\n\n| Name | Amount |\n| --- | --- |\n| Tomato | 6 |\n| Onion | 1 |\n\n"
      "```wrenfolio-chart c1 type=bar\nx,A,B,C\nSales,5,8,3\n```\n\n"
      "```wrenfolio-math m1\nx\n```\n",
      "");
  auto view = std::make_unique<MainView>(1);
  testing::Window canvas;
  bool asked = true;
  view->on_redraw = [&] { asked = true; };
  bool moving = false;  // the last frame step moved something
  const auto started = std::chrono::steady_clock::now();
  const anim::Nanos start = now;
  auto frames_until = [&](const std::function<bool()>& done) {
    return testing::loop_until(
        [&] {
          now = start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
          moving = view->needs_frames() && view->advance_frame();
          if (moving) asked = true;
          if (asked) {
            asked = false;
            canvas.draw(*view, 1100, 900, 1);
          }
          return done();
        },
        std::chrono::milliseconds(20000));
  };
  canvas.draw(*view, 1100, 900, 1);
  wait_for_list(*view);
  open(*view, id);
  view->set_focus(MainView::focus_list);
  MainView::EditorSlot* slot = view->shown_slot();
  ASSERT_TRUE(slot && slot->editor && slot->attachments);
  std::string table;
  for (const auto& block : slot->editor->blocks())
    if (auto k = core::dialect::embed_key(block); k && table.empty()) table = *k;
  auto frame_of = [&](const std::string& key) -> std::optional<editor::WebBlockFrame> {
    for (const auto& frame : slot->editor->web_block_frames(1e9))
      if (frame.key == key) return frame;
    return std::nullopt;
  };
  auto shot = [&](const std::string& key) -> std::shared_ptr<const gfx::Image> {
    const auto frame = frame_of(key);
    return frame ? view->fitting_snapshot(*frame) : nullptr;
  };
  auto dark = [&](const std::string& key) {
    auto s = shot(key);
    return s && mean_colour(picture_of(*s))[0] < 128;
  };
  auto light = [&](const std::string& key) {
    auto s = shot(key);
    return s && mean_colour(picture_of(*s))[0] >= 128;
  };
  // Every block drawn from its picture, no page over it: nothing is on its way.
  auto at_rest = [&] { return slot->attachments->live_blocks.empty(); };
  // What the screen shows of each block, for a failure.
  auto seen = [&] {
    std::string text;
    for (const std::string& key : {table, std::string("c1"), std::string("m1")}) {
      const auto frame = frame_of(key);
      const auto s = shot(key);
      text += key + ": " +
              (!s ? std::string(slot->attachments->live_blocks.count(key) ? "its page"
                                                                         : "no picture")
                  : dark(key) ? "a dark picture" : "a light picture");
      if (frame) text += " " + std::to_string(int(frame->width)) + "x" +
                         std::to_string(int(frame->height));
      text += "\n";
    }
    return text;
  };
  ASSERT_TRUE(frames_until(
      [&] { return light(table) && light("c1") && light("m1") && at_rest(); }))
      << seen();

  // The dialog is open when the change is made (the program then draws every window once)
  // and while what it set going settles; it closes without a frame.
  auto under_a_dialog = [&](const std::function<void()>& change) {
    window_shell.modal = true;
    change();
    asked = true;
    ASSERT_TRUE(frames_until([&] { return !asked && !moving; }));
    settle_store();
    settle_store();  // a list reload's store step and reply
    ASSERT_TRUE(frames_until([&] { return !asked && !moving; }));
    window_shell.modal = false;
  };
  under_a_dialog([] { set_theme_preference(2); });
  const bool turned = frames_until([&] { return dark(table) && dark("c1"); });
  const std::string dark_seen = seen();
  under_a_dialog([] { set_theme_preference(0); });
  EXPECT_TRUE(turned) << "after Dark:\n" << dark_seen;
  ASSERT_TRUE(frames_until(
      [&] { return light(table) && light("c1") && light("m1") && at_rest(); }))
      << "after Light:\n" << seen();

  const std::shared_ptr<const gfx::Image> before = shot("c1");
  under_a_dialog([&] {
    view->chart_sheet_done(slot->id, u"c1")(
        DialogResult::ok, testing::sheet_values({{"csv", u"x,A,B,C,D,E\nSales,9,9,9,9,9"}}));
  });
  std::shared_ptr<const gfx::Image> after;
  EXPECT_TRUE(frames_until([&] {
    after = shot("c1");
    return after && picture_of(*after).px != picture_of(*before).px;
  })) << "after the chart's Save:\n" << seen();
  if (after)
    cairo_surface_write_to_png(after->cairo_surface(),
                               (std::string(WREN_TEST_OUTPUT) + "/chart_saved.png").c_str());
  ASSERT_TRUE(frames_until(at_rest)) << seen();

  // Five rows of a matrix make the formula's page report a new height, which its block takes
  // and its new picture fills.
  const double low = frame_of("m1")->height;
  const DialogValues tex =
      testing::sheet_values({{"tex", u"\\begin{matrix}1\\\\2\\\\3\\\\4\\\\5\\end{matrix}"}});
  under_a_dialog([&] { view->math_sheet_done(slot->id, u"m1")(DialogResult::ok, tex); });
  EXPECT_TRUE(frames_until([&] {
    const auto s = shot("m1");
    return s && frame_of("m1")->height > low + 40;
  })) << "after the formula's Save, from a height of " << low << ":\n" << seen();
}

}  // namespace
}  // namespace wren
