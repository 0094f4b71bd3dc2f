// The web host on WebKitGTK in a real window: a test window whose canvas is blue carries the
// pages in an overlay, as the shell's canvas host does. One web context serves every test.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"
#include "support/main_loop.hpp"
#include "support/seed.hpp"
#include "web/host.hpp"
#include "web/resources.hpp"
#include "web/table_content.hpp"
#include "web/webkit_backend.hpp"

namespace wren::web {
namespace {

using core::dialect::Block;
using core::dialect::EmbedKind;
using testing::loop_until;

struct Counts {
  int ink = 0, red = 0, blue = 0, light = 0, total = 0;
};

// Pixel classes of an image's BGRA bytes within a rectangle.
Counts count_pixels(const std::uint8_t* data, int stride, int channels, bool bgra, int x0, int y0,
                    int x1, int y1) {
  Counts c;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t* p = data + y * stride + x * channels;
      const int r = bgra ? p[2] : p[0], g = p[1], b = bgra ? p[0] : p[2];
      ++c.total;
      if (r < 110 && g < 110 && b < 110) ++c.ink;
      if (r > 200 && g < 150 && b < 150) ++c.red;
      if (b > 200 && r < 60 && g < 60) ++c.blue;
      if (r > 220 && g > 220 && b > 220) ++c.light;
    }
  }
  return c;
}

Counts count_image(const PageImage& image) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(image->width()) * image->height() * 4);
  image->read_pixels(pixels.data(), image->width() * 4, gfx::AlphaType::premul);
  return count_pixels(pixels.data(), image->width() * 4, 4, true, 0, 0, image->width(),
                      image->height());
}

void save(const PageImage& image, const std::string& name) {
  cairo_surface_write_to_png(image->cairo_surface(),
                             (std::string(WREN_TEST_OUTPUT) + "/" + name + ".png").c_str());
}

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

bool webkit_mapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libwebkit2gtk") != std::string::npos;
}

// Before any page the process holds no engine; the first engine asked for brings it.
TEST(WebEngine, IsMappedOnlyOnceAPageNeedsIt) {
  EXPECT_FALSE(webkit_loaded());
#ifndef __SANITIZE_ADDRESS__  // the sanitizer build maps the engine's libraries at start
  EXPECT_FALSE(webkit_mapped());
#endif
  set_resource_folder(WREN_PROGRAM_FOLDER);  // the program's folder: the build's module is there
  ASSERT_NE(make_webkit_backend(), nullptr);
  EXPECT_TRUE(webkit_loaded());
  EXPECT_TRUE(webkit_mapped());
}

class WebDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    set_resource_folder(WREN_PROGRAM_FOLDER);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 600, 460);
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    overlay_ = gtk_overlay_new();
    GtkWidget* canvas = gtk_drawing_area_new();
    g_signal_connect(canvas, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                       cairo_set_source_rgb(cr, 0, 0, 1);
                       cairo_paint(cr);
                       return FALSE;
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(overlay_), canvas);
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    gtk_widget_show_all(window_);
    set_overlay_lookup([](NativeWindow w) {
      return w == GTK_WINDOW(window_) ? GTK_OVERLAY(overlay_) : nullptr;
    });
    ensure_runtime({});
    loop_until([] { return runtime_status() >= 2; });
  }

  void SetUp() override {
    ASSERT_EQ(runtime_status(), 2) << core::narrow(runtime_message());
    HostCallbacks c;
    c.on_height = [this](const std::string& k, int h) { heights_[k] = h; };
    c.on_cell_edited = [this](const std::string& k, const std::u16string& h) {
      cells_.emplace_back(k, core::narrow(h));
    };
    c.on_menu = [this](const std::string&, int row, int) { menu_rows_.push_back(row); };
    c.on_press = [this](const std::string& k) { presses_.push_back(k); };
    c.on_snapshot = [this](const std::string& k, PageImage image) { snapshots_[k] = image; };
    c.on_focus = [this](const std::string& k) { focuses_.push_back(k); };
    c.on_escape = [this] { ++escapes_; };
    c.on_wheel = [this](double steps) { wheels_.push_back(steps); };
    c.on_changed = [this] { ++changes_; };
    host_ = std::make_unique<Host>(c);
  }

  void TearDown() override { host_.reset(); }

  void sync(const std::vector<Want>& wants, Rect visible = {0, 0, 600, 460}) {
    host_->sync(GTK_WINDOW(window_), wants, visible, false, core::NoteColor::named("red"),
                false);
  }

  // Where a window pixel is on the screen.
  static void screen_point(int x, int y, int* sx, int* sy) {
    gdk_window_get_origin(gtk_widget_get_window(window_), sx, sy);
    *sx += x;
    *sy += y;
  }

  static inline GtkWidget* window_ = nullptr;
  static inline GtkWidget* overlay_ = nullptr;
  std::unique_ptr<Host> host_;
  std::map<std::string, int> heights_;
  std::vector<std::pair<std::string, std::string>> cells_;
  std::vector<int> menu_rows_;
  std::vector<std::string> presses_, focuses_;
  std::map<std::string, PageImage> snapshots_;
  std::vector<double> wheels_;
  int escapes_ = 0, changes_ = 0;

  Block table_ = core::dialect::parse(u"| Header | Other |\n| --- | --- |\n| cell | 2 |")[0];
  Block chart_ = Block::embed(EmbedKind::chart, u"c", u"x,A,B,C\nSales,5,8,3\n",
                              {{u"type", u"bar"}});
  Block formula_ = Block::embed(EmbedKind::math, u"m",
                                u"$$x = {-b \\pm \\sqrt{b^2-4ac} \\over 2a}$$", {});
};

TEST_F(WebDisplayTest, ThreePagesReportHeightsAndSnapshotsOfTheirContent) {
  const std::vector<Want> wants = {{"t", PageKind::table, &table_, {10, 10, 310, 110}},
                                   {"c", PageKind::chart, &chart_, {10, 130, 410, 330}},
                                   {"m", PageKind::formula, &formula_, {320, 10, 590, 110}}};
  sync(wants);
  ASSERT_TRUE(loop_until([&] { return heights_.size() == 3; }))
      << heights_.size() << " heights";
  EXPECT_GT(heights_["t"], 40);
  EXPECT_GT(heights_["c"], 100);
  EXPECT_GT(heights_["m"], 20);
  ASSERT_TRUE(loop_until([&] { return snapshots_.size() == 3; })) << snapshots_.size();
  for (const auto& [key, image] : snapshots_) save(image, "web_snapshot_" + key);
  const Counts table = count_image(snapshots_["t"]);
  const Counts chart = count_image(snapshots_["c"]);
  const Counts formula = count_image(snapshots_["m"]);
  EXPECT_GT(table.ink, 20) << "header text";
  EXPECT_GT(table.light, table.total / 3) << "white table page";
  EXPECT_GT(chart.red, 500) << "red bars";
  EXPECT_GT(formula.ink, 50) << "formula ink";
  EXPECT_EQ(host_->shown_page_keys().size(), 3u);
}

TEST_F(WebDisplayTest, ADarkNoteShowsItsTableOnTheDarkBackgroundWithLightText) {
  host_->sync(GTK_WINDOW(window_), {{"t", PageKind::table, &table_, {10, 10, 310, 110}}},
              {0, 0, 600, 460}, /*dark=*/true, core::NoteColor::named("red"), false);
  ASSERT_TRUE(loop_until([&] { return snapshots_.count("t") > 0; }));
  save(snapshots_["t"], "web_snapshot_dark_t");
  const Counts dark = count_image(snapshots_["t"]);
  EXPECT_GT(dark.ink, dark.total * 3 / 4) << "dark page";
  EXPECT_GT(dark.light, 20) << "light header text";
}

TEST_F(WebDisplayTest, ABlockHalfScrolledOutShowsPagePixelsInItsClipAndCanvasBesideIt) {
  // The table's top half lies above the visible area, which starts at y = 100.
  sync({{"t", PageKind::table, &table_, {50, 40, 350, 160}}}, {0, 100, 600, 460});
  ASSERT_TRUE(loop_until([&] { return !snapshots_.empty(); }));
  GdkPixbuf* shot = nullptr;
  ASSERT_TRUE(loop_until([&] {
    if (shot) g_object_unref(shot);
    shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window_), 0, 0, 600, 460);
    return shot && count_pixels(gdk_pixbuf_get_pixels(shot), gdk_pixbuf_get_rowstride(shot),
                                gdk_pixbuf_get_n_channels(shot), false, 60, 105, 340, 155)
                           .light > 1000;
  }));
  gdk_pixbuf_save(shot, (std::string(WREN_TEST_OUTPUT) + "/web_clipped.png").c_str(), "png",
                  nullptr, nullptr);
  const auto* px = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), n = gdk_pixbuf_get_n_channels(shot);
  const Counts above = count_pixels(px, stride, n, false, 60, 45, 340, 95);
  const Counts beside = count_pixels(px, stride, n, false, 360, 105, 590, 155);
  EXPECT_EQ(above.blue, above.total) << "the clip cuts the page above the visible area";
  EXPECT_EQ(beside.blue, beside.total);
  g_object_unref(shot);
}

TEST_F(WebDisplayTest, TypingInACellComesBackCtrlZRevertsItAndTheWheelScrollsTheNote) {
  // The cell's "\|" shows as its pipe and is stored back so; the other body cell shows its
  // link's text and keeps the link through the edit.
  const Block linked = core::dialect::parse(
      u"| Header | Other |\n| --- | --- |\n| ls \\| cell | [Mars](https://example.org/mars) |")[0];
  sync({{"t", PageKind::table, &linked, {20, 20, 420, 140}}});
  ASSERT_TRUE(loop_until([&] { return heights_.count("t") && !host_->shown_page_keys().empty(); }));
  int sx, sy;
  screen_point(20 + 100, 20 + heights_["t"] - 12, &sx, &sy);  // the body cell "ls | cell"
  xdotool("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1");
  ASSERT_TRUE(loop_until([&] { return !presses_.empty() && !focuses_.empty(); }));
  xdotool("key End");
  xdotool("type --delay 30 abc");
  xdotool("key Tab");
  ASSERT_TRUE(loop_until([&] { return !cells_.empty(); }));
  EXPECT_EQ(cells_.back().first, "t");
  EXPECT_NE(cells_.back().second.find(">ls | cellabc<"), std::string::npos)
      << cells_.back().second;
  EXPECT_NE(cells_.back().second.find(">Mars</span>"), std::string::npos) << cells_.back().second;
  EXPECT_EQ(core::dialect::block_to_markdown(table_from_html(core::widen(cells_.back().second),
                                                              &linked, u"t")),
            u"| Header | Other |\n| --- | --- |\n"
            u"| ls \\| cellabc | [Mars](https://example.org/mars) |");
  const std::size_t edits = cells_.size();
  xdotool("key ctrl+z");
  ASSERT_TRUE(loop_until([&] { return cells_.size() > edits; }));
  EXPECT_EQ(cells_.back().second.find("abc"), std::string::npos) << cells_.back().second;
  EXPECT_NE(cells_.back().second.find(">ls | cell<"), std::string::npos) << cells_.back().second;
  xdotool("key Escape");
  ASSERT_TRUE(loop_until([&] { return escapes_ == 1; }));
  // The bridge script runs under the pages' policy: a wheel turn over the page scrolls the note.
  xdotool("click 4");
  ASSERT_TRUE(loop_until([&] { return !wheels_.empty(); }));
  EXPECT_GT(wheels_[0], 0);
}

TEST_F(WebDisplayTest, NothingInAPageReachesTheNetworkOrRunsMarkupOfTheNote) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const std::string post98 = "window.webkit.messageHandlers.msg.postMessage({doc_menu:{row:98}})";
  const std::string html =
      "<table class=\"editor_table\"><thead><tr><th><div class=\"editor_table_header\">H<script>" +
      post98 + "</script></div></th></tr></thead><tbody><tr><td><div class=\"editor_table_cell\">"
      "<img src=\"" + base + "/img\" onerror=\"window.webkit.messageHandlers.msg.postMessage("
      "{doc_menu:{row:99}})\"><a href=\"" + base + "/link\">go</a><span style=\"background:url(" +
      base + "/css)\">s</span></div></td></tr></tbody></table>";
  const Block hostile =
      Block::embed(EmbedKind::table, u"t", core::widen(html), {});
  sync({{"t", PageKind::table, &hostile, {20, 20, 420, 140}}});
  ASSERT_TRUE(loop_until([&] { return heights_.count("t") > 0; }));
  host_->execute_script(
      "t", "new Image().src='" + base + "/img2';fetch('" + base + "/fetch').catch(function(){});"
           "window.open('" + base + "/open');var a=document.createElement('a');a.href='" + base +
           "/a';document.body.appendChild(a);a.click();location.href='" + base + "/nav';"
           "setTimeout(function(){wrenPost({doc_press:7});},500);");
  ASSERT_TRUE(loop_until([&] { return !presses_.empty(); }))
      << "the page navigated away or stopped";
  sockaddr_in peer{};
  socklen_t peer_len = sizeof peer;
  EXPECT_LT(::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peer_len), 0);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_TRUE(menu_rows_.empty()) << "a script of the note ran";
  ::close(listener);
}

TEST_F(WebDisplayTest, ABatchOfThreeGivesThreeImages) {
  std::vector<Offscreen> blocks = {{"t", PageKind::table, table_, 300, 100},
                                   {"c", PageKind::chart, chart_, 400, 220},
                                   {"m", PageKind::formula, formula_, 300, 90}};
  std::optional<OffscreenImages> result;
  host_->snapshot_offscreen(GTK_WINDOW(window_), blocks, false, core::NoteColor::named("red"),
                            [&](OffscreenImages images) { result = std::move(images); });
  // The batch answers once every page is drawn or has stalled; a busy machine only delays it.
  ASSERT_TRUE(loop_until([&] { return result.has_value(); },
                         std::chrono::milliseconds(2 * Host::kStallMs)));
  ASSERT_EQ(result->size(), 3u);
  for (const auto& [key, pieces] : *result) {
    ASSERT_EQ(pieces.size(), 1u) << key;
    save(pieces.front(), "web_batch_" + key);
  }
  EXPECT_GT(count_image(result->at("c").front()).red, 500);
  EXPECT_GT(count_image(result->at("m").front()).ink, 50);
}

// The tallest an off-screen window was allocated while it lived, watched from every allocation
// the toolkit makes.
class TallestOffscreenView {
 public:
  TallestOffscreenView()
      : signal_(g_signal_lookup("size-allocate", GTK_TYPE_WIDGET)),
        hook_(g_signal_add_emission_hook(signal_, 0, &TallestOffscreenView::seen, this, nullptr)) {}
  ~TallestOffscreenView() { g_signal_remove_emission_hook(signal_, hook_); }
  int pixels() const { return tallest_; }

 private:
  static gboolean seen(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* self = static_cast<TallestOffscreenView*>(data);
    if (count < 2 || !GTK_IS_OFFSCREEN_WINDOW(g_value_get_object(&values[0]))) return TRUE;
    if (const auto* box = static_cast<const GdkRectangle*>(g_value_get_boxed(&values[1])))
      self->tallest_ = std::max(self->tallest_, box->height);
    return TRUE;
  }
  guint signal_;
  gulong hook_;
  int tallest_ = 0;
};

// Tables of any length, for paper (zoomed, in pieces when tall) or the screen, are pictured
// whole, every band of every piece holding rows' text on the page's ground, down to the last
// row; and no view the engine draws into on the window's thread is taller than a few rows,
// however tall the picture.
TEST_F(WebDisplayTest, ATablePicturedOffScreenIsWholeThoughItsViewIsAFewRowsHigh) {
  const unsigned seed = wren::testing::test_seed(20261218);
  std::mt19937 rng(seed);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  for (int round = 0; round < 3; ++round) {
    const int rows = pick(12, 240);
    const double zoom = round % 2 == 0 ? 2.25 : 1;  // paper's, in pieces when tall, and the screen's
    const int width = static_cast<int>(pick(260, 480) * zoom);  // the rows' text fits across
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round << ": "
                                      << rows << " rows, zoom " << zoom << ", " << width
                                      << " pixels wide");
    std::u16string markdown = u"| Row | Name |\n| --- | --- |\n";
    for (int r = 1; r <= rows; ++r) {
      const std::u16string n = core::widen(std::to_string(r));
      markdown += u"| row " + n + u" | name " + n + u" |\n";
    }
    const std::vector<Offscreen> blocks = {
        {"tall", PageKind::table, core::dialect::parse(markdown)[0], width, 100, zoom}};
    TallestOffscreenView view;
    std::optional<OffscreenImages> result;
    host_->snapshot_offscreen(GTK_WINDOW(window_), blocks, false, core::NoteColor::named("red"),
                              [&](OffscreenImages images) { result = std::move(images); });
    ASSERT_TRUE(loop_until([&] { return result.has_value(); },
                           std::chrono::milliseconds(2 * Host::kStallMs)));
    ASSERT_EQ(result->count("tall"), 1u) << "the table was not pictured";
    EXPECT_LE(view.pixels(), kOffscreenViewHeight) << "a view as tall as the picture";
    // A row is at least 25 CSS pixels high; a band of 60 holds one row's text whole.
    const int band = static_cast<int>(60 * zoom);
    int height = 0;
    int piece_number = 0;
    for (const PageImage& piece : result->at("tall")) {
      const PageImage pixels = piece->unpacked();
      ASSERT_TRUE(pixels);
      EXPECT_EQ(pixels->width(), width);
      height += pixels->height();
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pixels->width()) *
                                      pixels->height() * 4);
      pixels->read_pixels(bytes.data(), pixels->width() * 4, gfx::AlphaType::unpremul);
      // Text and the page's ground are opaque: a band the engine never drew has neither.
      for (int top = 0; top + band <= pixels->height(); top += band) {
        int ink = 0, ground = 0;
        for (int y = top; y < top + band; ++y)
          for (int x = 0; x < pixels->width(); ++x) {
            const std::uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) *
                                                   pixels->width() + x) * 4;
            if (p[3] != 255) continue;
            if (p[0] < 110 && p[1] < 110 && p[2] < 110) ++ink;
            if (p[0] > 220 && p[1] > 220 && p[2] > 220) ++ground;
          }
        EXPECT_TRUE(ink > 20 && ground > 20)
            << "piece " << piece_number << ", pixels " << top << " to " << top + band
            << ": ink " << ink << ", ground " << ground;
      }
      if (zoom > 1)
        save(pixels, "web_tall_table" + std::to_string(round) + "_piece" +
                         std::to_string(piece_number));
      ++piece_number;
    }
    EXPECT_GE(height, static_cast<int>(rows * 25 * zoom)) << "rows missing below the pieces";
  }
}

// A page's picture is as high as the page, its content's height rounded up, though its view is
// lower: a formula's document ends a little above its content's reported bottom, and the rows
// between come in the page's ground, as a view of the page's height drew them.
TEST_F(WebDisplayTest, APagePicturedOffScreenIsAsHighAsThePageThoughItsDocumentEndsAbove) {
  const std::vector<Offscreen> blocks = {{"m", PageKind::formula, formula_, 500, 100, 2.25},
                                         {"c", PageKind::chart, chart_, 700, 100, 2.25}};
  std::map<std::string, int> page_heights;
  std::optional<OffscreenImages> result;
  host_->snapshot_offscreen(GTK_WINDOW(window_), blocks, false, core::NoteColor::named("red"),
                            [&](OffscreenImages images) { result = std::move(images); });
  ASSERT_TRUE(loop_until(
      [&] {
        if (const auto* pages = host_->batch_pages())
          for (const auto& page : *pages) page_heights[page->key] = page->bounds.height();
        return result.has_value();
      },
      std::chrono::milliseconds(2 * Host::kStallMs)));
  for (const Offscreen& block : blocks) {
    SCOPED_TRACE(block.key);
    ASSERT_EQ(result->count(block.key), 1u) << "not pictured";
    ASSERT_EQ(result->at(block.key).size(), 1u);
    const PageImage pixels = result->at(block.key).front()->unpacked();
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->height(), page_heights[block.key]);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(pixels->width()) * pixels->height() *
                                    4);
    pixels->read_pixels(bytes.data(), pixels->width() * 4, gfx::AlphaType::unpremul);
    const std::uint8_t* last = bytes.data() + static_cast<std::size_t>(pixels->height() - 1) *
                                                  pixels->width() * 4;
    for (int x = 0; x < pixels->width(); x += 16)
      EXPECT_TRUE(last[x * 4 + 3] == 255 && last[x * 4] > 220) << "the last row at " << x;
  }
}

// A formula's glyphs come from web fonts, which a busy machine or a slow disk may load late:
// its picture for paper is taken once they are drawn, never of a sign or a bar alone. The fonts
// are held for a while after the page asked for them, as long as a page that did not wait for
// them would take to be pictured; then they come, and the picture has the ink of one taken with
// its fonts at hand.
TEST_F(WebDisplayTest, AFormulaIsPicturedForPaperOnlyOnceItsFontsHaveLoaded) {
  webkit_testing::restart_pages();  // a fresh web process, whose fonts are not loaded yet
  std::vector<std::string> asked;
  bool holding = true;
  web_testing::hold_resources([&](std::string_view url) {
    if (!holding || url.find(".woff") == std::string_view::npos) return false;
    if (std::find(asked.begin(), asked.end(), url) == asked.end()) asked.emplace_back(url);
    return true;
  });
  struct Release {
    ~Release() { web_testing::hold_resources(nullptr); }
  } release;
  const std::vector<Offscreen> blocks = {{"m", PageKind::formula, formula_, 300, 90}};
  const auto batch = [&](std::optional<OffscreenImages>& result) {
    host_->snapshot_offscreen(GTK_WINDOW(window_), blocks, false, core::NoteColor::named("red"),
                              [&](OffscreenImages images) { result = std::move(images); });
  };
  std::optional<OffscreenImages> late;
  batch(late);
  ASSERT_TRUE(loop_until([&] { return !asked.empty(); }, std::chrono::milliseconds(Host::kStallMs)))
      << "the formula asked for no font";
  loop_until([&] { return late.has_value(); }, std::chrono::milliseconds(1500));
  holding = false;
  ASSERT_TRUE(
      loop_until([&] { return late.has_value(); }, std::chrono::milliseconds(2 * Host::kStallMs)));
  std::optional<OffscreenImages> at_hand;
  batch(at_hand);
  ASSERT_TRUE(loop_until([&] { return at_hand.has_value(); },
                         std::chrono::milliseconds(2 * Host::kStallMs)));
  ASSERT_EQ(at_hand->count("m"), 1u);
  ASSERT_EQ(late->count("m"), 1u) << "the formula was not pictured once its fonts came";
  save(late->at("m").front(), "web_formula_late_fonts");
  save(at_hand->at("m").front(), "web_formula_fonts_at_hand");
  const int ink = count_image(at_hand->at("m").front()).ink;
  ASSERT_GT(ink, 50);
  EXPECT_GE(count_image(late->at("m").front()).ink, ink * 9 / 10)
      << "a picture of the formula before its glyphs were drawn";
}

}  // namespace
}  // namespace wren::web

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
