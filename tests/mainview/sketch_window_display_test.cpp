// The sketch window on a 1920 × 1080 screen: its size and pixels, strokes drawn with xdotool,
// undo and redo keys, and which ways out hand the drawing back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/dialect/drawing_state.hpp"
#include "mainview/sketch_window.hpp"
#include "support/main_loop.hpp"

namespace wren {
namespace {

// Runs one command through the shell. ASSERT_EQ returns from this helper only, so after a failed
// command the caller carries on with the test already marked as failed.
void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// Each test gets its own owner window, and whatever the sketch window hands back lands in the
// done_ fields. GTK itself is started once for the whole suite.
class SketchWindowDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);  // the accessibility bus keeps its buffers to the end
    // GTK reads the environment while it starts, so the variable above has to be set before this
    // call.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }

  void SetUp() override {
    owner = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(owner, 300, 200);
    gtk_widget_show_all(GTK_WIDGET(owner));
    // Showing a window only asks the window system for it. The loop has to run until the window is
    // really on screen, or the sketch window would open over an owner that is not there yet.
    ASSERT_TRUE(testing::loop_until([&] {
      GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(owner));
      return w && gdk_window_is_viewable(w);
    }));
  }
  void TearDown() override {
    // A test may end with the sketch window still open, as the first one does after reopening. It
    // is destroyed before the owner it was opened on.
    if (GtkWidget* w = mainview_testing::sketch_window()) gtk_widget_destroy(w);
    gtk_widget_destroy(GTK_WIDGET(owner));
  }

  void open(std::optional<core::drawing::State> state = std::nullopt) {
    // The colour is written alpha first: 0xFFFF0000 is opaque red. The saved stroke carries the
    // same colour with alpha last, "#FF0000FF".
    ASSERT_TRUE(sketch_window_open(owner, std::move(state), 0xFFFF0000,
                                   [this](std::string png, const core::drawing::State& s) {
                                     ++done_calls;
                                     done_png = std::move(png);
                                     done_state = s;
                                     // Noted inside the callback, because afterwards the window
                                     // would be gone in either order. True means that it had
                                     // closed before the drawing was handed over.
                                     window_gone_at_done = !mainview_testing::sketch_window();
                                   }));
    ASSERT_TRUE(testing::loop_until([&] {
      GtkWidget* w = mainview_testing::sketch_window();
      GdkWindow* g = w ? gtk_widget_get_window(w) : nullptr;
      return g && gdk_window_is_viewable(g);
    }));
    // Viewable means mapped, not painted, so the loop runs a little longer before a test draws or
    // reads pixels.
    testing::loop_for(std::chrono::milliseconds(100));
  }
  GdkWindow* sketch_gdk() { return gtk_widget_get_window(mainview_testing::sketch_window()); }
  // The window's pixels, read back from the screen; also written to
  // <temp>/wren_mainview_frames/sketch_<name>.png.
  GdkPixbuf* grab(const char* name) {
    // Gives keys and strokes sent just before time to arrive and be painted; the pixels come from
    // the screen, not from the drawing's data.
    testing::loop_for(std::chrono::milliseconds(80));
    GdkWindow* g = sketch_gdk();
    // The caller owns the returned pixbuf and must unref it. It can be null, in which case nothing
    // is written.
    GdkPixbuf* pb =
        gdk_pixbuf_get_from_window(g, 0, 0, gdk_window_get_width(g), gdk_window_get_height(g));
    const auto dir = std::filesystem::temp_directory_path() / "wren_mainview_frames";
    std::error_code ec;
    // Saving the picture is only a help to the reader: errors from here and from the save are
    // dropped and do not fail the test.
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / (std::string("sketch_") + name + ".png")).string();
    if (pb) gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
    return pb;
  }
  // Packs a pixel as 0xRRGGBB and leaves out any alpha. Rows may be padded, so y is multiplied by
  // the rowstride and not by the width. The point must lie inside the picture.
  static std::uint32_t px(GdkPixbuf* pb, int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) +
                      x * gdk_pixbuf_get_n_channels(pb);
    return (p[0] << 16) | (p[1] << 8) | p[2];
  }
  // A drag in window coordinates, ending where it ends.
  void drag(int x0, int y0, int x1, int y1) {
    int ox = 0, oy = 0;
    // xdotool moves the pointer in screen coordinates, so the window's origin is added to each
    // point.
    gdk_window_get_origin(sketch_gdk(), &ox, &oy);
    xdotool("mousemove " + std::to_string(ox + x0) + " " + std::to_string(oy + y0) +
            " mousedown 1");
    // Ten moves give the window a path to follow instead of one jump. From x 200 to 560 each step
    // is 36 pixels. Multiplying before dividing makes step 10 land exactly on the end point.
    for (int i = 1; i <= 10; ++i)
      xdotool("mousemove " + std::to_string(ox + x0 + (x1 - x0) * i / 10) + " " +
              std::to_string(oy + y0 + (y1 - y0) * i / 10));
    xdotool("mouseup 1");
    testing::loop_for(std::chrono::milliseconds(100));
  }
  void click(int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(sketch_gdk(), &ox, &oy);
    // Does not run the main loop, so the click has no effect until the caller waits for its
    // result.
    xdotool("mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 1");
  }

  GtkWindow* owner = nullptr;
  // Counts calls, so a test can tell a drawing handed back twice from one handed back once.
  int done_calls = 0;
  std::string done_png;
  core::drawing::State done_state;
  bool window_gone_at_done = false;
};

// One long session in which each step builds on the one before: the ink colour read after the
// first stroke is compared again after redo and after reopening.
TEST_F(SketchWindowDisplay, ADragInksTheSheetKeysUndoAndRedoAndDoneHandsItBack) {
  open();
  EXPECT_EQ(gdk_window_get_width(sketch_gdk()), 756);
  EXPECT_EQ(gdk_window_get_height(sketch_gdk()), 844);
  // A second open only brings the first forward.
  EXPECT_FALSE(sketch_window_open(owner, std::nullopt, 0, nullptr));

  GdkPixbuf* blank = grab("blank");
  ASSERT_TRUE(blank);
  EXPECT_EQ(px(blank, 300, 10), 0xFFFFFFu);   // top bar
  EXPECT_EQ(px(blank, 5, 400), 0xAAAAAAu);    // margin
  EXPECT_EQ(px(blank, 378, 400), 0xFFFFFFu);  // sheet
  EXPECT_EQ(px(blank, 100, 830), 0xFFFFFFu);  // bottom bar
  // The bottom row's icons from the folder beside the program, 24 pixels across in 60-pixel
  // buttons centred at x 242 + 68 k: undo and redo in their own ink, the black pen tinted
  // black, the selected colour pen tinted in the note colour on its grey face, the eraser pink.
  auto count = [&](int cx, const std::function<bool(std::uint32_t)>& is) {
    // Looks at a box of 60 × 30 pixels around the button's centre. Centres are 68 apart, so
    // neighbouring boxes do not overlap. The checks below are lower bounds, which leaves room for
    // smoothed edges.
    int n = 0;
    for (int y = 822 - 15; y < 822 + 15; ++y)
      for (int x = cx - 30; x < cx + 30; ++x) n += is(px(blank, x, y)) ? 1 : 0;
    return n;
  };
  auto channel = [](std::uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
  // Dark, with red equal to blue. Plain black passes as well.
  auto grey_ink = [&](std::uint32_t c) {
    return channel(c, 16) < 0x60 && channel(c, 16) == channel(c, 0);
  };
  EXPECT_GT(count(242, grey_ink), 40);
  EXPECT_GT(count(310, grey_ink), 40);
  EXPECT_GT(count(378, [](std::uint32_t c) { return c == 0; }), 40);
  EXPECT_GT(count(446, [](std::uint32_t c) { return c == 0xFF0000u; }), 40);
  // An icon box of 24 × 24 holds 576 pixels, so more than 600 grey ones must include the button's
  // face around the icon.
  EXPECT_GT(count(446, [](std::uint32_t c) { return c == 0xAAAAAAu; }), 600);
  // Strong red, weak green and a good deal of blue. The pure red of the colour pen, 0xFF0000,
  // fails on blue.
  EXPECT_GT(count(514, [&](std::uint32_t c) {
              return channel(c, 16) > 0xE0 && channel(c, 8) < 0xA0 && channel(c, 0) > 0x90;
            }), 20);
  g_object_unref(blank);

  drag(200, 400, 560, 400);
  GdkPixbuf* inked = grab("inked");
  // The stroke runs level at y 400, so this point is on it. The bounds ask for a clearly red pixel
  // and not for an exact shade.
  const std::uint32_t ink = px(inked, 380, 400);
  EXPECT_GT((ink >> 16) & 0xFF, 200u) << std::hex << ink;
  EXPECT_LT(ink & 0xFF, 120u) << std::hex << ink;
  g_object_unref(inked);

  // xdotool sends keys to whichever window has the focus, so the sketch window is brought forward
  // first.
  gtk_window_present(GTK_WINDOW(mainview_testing::sketch_window()));
  xdotool("key ctrl+z");
  GdkPixbuf* undone = grab("undone");
  EXPECT_EQ(px(undone, 380, 400), 0xFFFFFFu);
  g_object_unref(undone);
  xdotool("key ctrl+y");
  GdkPixbuf* redone = grab("redone");
  EXPECT_EQ(px(redone, 380, 400), ink);
  g_object_unref(redone);

  // A stroke released over Done does not press it.
  drag(600, 300, 720, 22);
  EXPECT_TRUE(mainview_testing::sketch_window());
  EXPECT_EQ(done_calls, 0);
  // Takes back the stroke just drawn towards Done, so that the drawing handed back holds the first
  // stroke alone.
  xdotool("key ctrl+z");
  testing::loop_for(std::chrono::milliseconds(50));

  click(720, 22);
  ASSERT_TRUE(testing::loop_until([&] { return done_calls > 0; }));
  // The wait above ends at the first call. Running on gives a second call the chance to show up in
  // the count.
  testing::loop_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done_calls, 1);
  EXPECT_TRUE(window_gone_at_done);
  EXPECT_FALSE(mainview_testing::sketch_window());
  // A PNG file starts with the byte 0x89, followed by these three letters.
  EXPECT_EQ(done_png.substr(1, 3), "PNG");
  ASSERT_EQ(done_state.strokes.size(), 1u);
  EXPECT_FLOAT_EQ(done_state.strokes[0].width, 8);
  EXPECT_EQ(done_state.strokes[0].color, "#FF0000FF");
  EXPECT_EQ(done_state.width, 1464);

  // Reopened with that drawing, it shows the stroke.
  open(done_state);
  GdkPixbuf* again = grab("reopened");
  EXPECT_EQ(px(again, 380, 400), ink);
  g_object_unref(again);
}

// Leaves the window three times, and one count at the end covers all three ways. The third round
// closes a sheet on which nothing was drawn.
TEST_F(SketchWindowDisplay, EscapeAndTheCloseBoxNeverHandTheDrawingBack) {
  open();
  drag(200, 400, 560, 400);
  xdotool("key Escape");
  ASSERT_TRUE(testing::loop_until([&] { return !mainview_testing::sketch_window(); }));
  open();
  drag(200, 400, 560, 400);
  GdkEvent* del = gdk_event_new(GDK_DELETE);
  // Freeing the event drops a reference on its window, so the event is given one of its own.
  del->any.window = GDK_WINDOW(g_object_ref(sketch_gdk()));
  gtk_main_do_event(del);
  gdk_event_free(del);
  ASSERT_TRUE(testing::loop_until([&] { return !mainview_testing::sketch_window(); }));
  open();
  click(40, 22);  // Close
  ASSERT_TRUE(testing::loop_until([&] { return !mainview_testing::sketch_window(); }));
  // Lets a late callback arrive before the count is checked.
  testing::loop_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done_calls, 0);
}

}  // namespace
}  // namespace wren
