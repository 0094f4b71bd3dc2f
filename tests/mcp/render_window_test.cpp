// render_window through the channel on a real main view inside a GTK window that is never
// shown: the canvas method needs no screen.
#include "mcp/render_window.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/core_hooks.hpp"
#include "foundation/settings.hpp"
#include "mainview/mainview_test_support.hpp"
#include "mcp/channel.hpp"
#include "support/temp_folder.hpp"

namespace wren {
namespace {

using testing::loop_until;
using wrenwin::JsonValue;

class RenderWindow : public testing::MainViewTest {
 protected:
  void SetUp() override {
    // No accessibility bus: its connection is the bus library's to keep until exit. Settings in
    // memory: the desktop's settings backend reads the environment on a thread of its own while
    // the next test's data folder changes it.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    MainViewTest::SetUp();
    start_notes();
    set_setting_bool("WrenfolioAllowExternalControl", true);
    toplevel = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(toplevel, 1100, 700);
    shell.handles[1] = toplevel;
    window.draw(view, 1100, 640, 1);
    CoreHooks hooks;
    hooks.window_view = [this](int id) { return id == 1 ? &view : nullptr; };
    hooks.window_ids = [] { return std::vector<int>{1}; };
    hooks.main_window = [] { return 1; };
    hooks.invalidate_window = [this](int id) { invalidated.push_back(id); };
    app_internal::set_core_hooks(&hooks);
  }
  void TearDown() override {
    app_internal::set_core_hooks(nullptr);
    gtk_widget_destroy(GTK_WIDGET(toplevel));
    MainViewTest::TearDown();
  }

  JsonValue ask(const std::string& args) {
    std::optional<std::string> answer;
    mcp::dispatch_json(R"({"cmd":"render_window","path":")" + shot.string() + "\"" + args + "}",
                       [&](std::string a) { answer = std::move(a); });
    EXPECT_TRUE(loop_until([&] { return answer.has_value(); }));
    JsonValue value;
    if (answer) JsonValue::parse(*answer, &value);
    return value;
  }

  testing::TempFolder tmp;
  std::filesystem::path shot = tmp.path() / "shot.png";
  GtkWindow* toplevel = nullptr;
  MainView view{1};
  testing::Window window;
  std::vector<int> invalidated;
};

// The width and height of a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  auto be = [&](int at) {
    return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 |
           std::uint32_t(header[at + 2]) << 8 | header[at + 3];
  };
  return {be(16), be(20)};
}

TEST_F(RenderWindow, DrawsTheViewAgainAtTheAskedScaleAndRestoresIt) {
  const JsonValue a = ask(R"(,"scale":1.5)");
  ASSERT_TRUE(a.find("ok") && a.find("ok")->boolean) << a.dump(true);
  EXPECT_EQ(a.find("method")->text, "canvas");
  EXPECT_EQ(a.find("pixel_width")->number, 1650);
  EXPECT_EQ(a.find("pixel_height")->number, 960);
  EXPECT_EQ(a.find("width")->number, 1100);
  EXPECT_FALSE(a.find("resized")->boolean);
  EXPECT_EQ(a.find("previous_width"), nullptr);
  EXPECT_EQ(a.find("bytes")->number, std::filesystem::file_size(shot));
  EXPECT_EQ(png_size(shot), std::make_pair(1650u, 960u));
  std::vector<std::string> panes;
  for (const JsonValue& p : a.find("panes")->items) panes.push_back(p.find("name")->text);
  EXPECT_EQ(panes, (std::vector<std::string>{"sidebar", "note_list"}));
  // The view is back at its own size, and the window is drawn again.
  EXPECT_EQ(view.width_px, 1100);
  EXPECT_EQ(view.scale, 1.0f);
  EXPECT_FALSE(view.offscreen);
  EXPECT_EQ(invalidated, std::vector<int>{1});
}

TEST_F(RenderWindow, AFlatPaneIsReportedAndTheDarkFillShowsWhereNothingIsDrawn) {
  set_desktop_dark(true);
  gfx::Color seen = 0;
  auto surface = gfx::Surface::make(40, 40);
  surface->canvas().clear(0xFF1E1E1E);
  // A view sized smaller than the picture leaves the fill showing outside it.
  view.set_size(20, 20, 1);
  mcp::cmd::draw_offscreen(view, &surface->canvas(), 1);
  const gfx::Pixmap pm = surface->pixmap();
  std::memcpy(&seen, pm.pixels + 30 * pm.row_bytes + 30 * 4, 4);
  EXPECT_EQ(seen, 0xFF1E1E1Eu);
  EXPECT_EQ(view.width_px, 20);

  window.draw(view, 1100, 640, 1);
  const JsonValue a = ask("");
  ASSERT_TRUE(a.find("ok") && a.find("ok")->boolean) << a.dump(true);
  // An empty store: the note list shows nothing but its background.
  ASSERT_NE(a.find("blank"), nullptr) << a.dump(true);
  EXPECT_NE(a.find("warning")->text.find("note_list"), std::string::npos);
}

TEST_F(RenderWindow, AResizeTheWindowDidNotGrantIsReported) {
  // Nothing lays the hidden window's view out again, so its size stays as it was.
  const JsonValue a = ask(R"(,"width":1200)");
  EXPECT_EQ(a.find("error")->text,
            "render_window: the main window is 1100 \u00d7 640 DIPs, not the 1200 \u00d7 640 asked "
            "for.");
  int w = 0, h = 0;
  gtk_window_get_size(toplevel, &w, &h);
  EXPECT_EQ(w, 1200);
}

}  // namespace
}  // namespace wren
