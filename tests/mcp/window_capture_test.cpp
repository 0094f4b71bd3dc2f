// render_window's pieces that need no window, and its file-safety rules through the channel.
#include "mcp/window_capture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "foundation/settings.hpp"
#include "mcp/args.hpp"
#include "mcp/channel.hpp"
#include "support/main_loop.hpp"
#include "support/notes_fixture.hpp"
#include "support/temp_folder.hpp"

namespace wren::mcp::cmd::capture {
namespace {

namespace fs = std::filesystem;

// Only a Refusal becomes text; another exception type leaves this function and fails the test. The
// fixed text for a normal return cannot match an expected refusal, so a missing one shows up in
// the comparison.
std::string refusal_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Refusal& r) {
    return r.what();
  }
  return "(no refusal)";
}

// Reads in binary so the bytes compare exactly. A file that cannot be opened gives an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The starting state for the plan tests: visible flags keep their defaults, and each test changes
// its own copy.
WindowState window_1440x900() {
  WindowState s;
  s.content_width = 1440;
  s.content_height = 900;
  s.outer_width = 1440;
  s.outer_height = 926;  // a menu bar of 26 DIPs
  return s;
}

TEST(WindowCapturePlan, ResizesOnlyWhenTheSizeDiffers) {
  const WindowState s = window_1440x900();
  Plan p = plan(s, std::nullopt, std::nullopt, false);
  EXPECT_FALSE(p.resize);
  EXPECT_FALSE(p.width);

  // The missing height comes from the current content, 900. The outer size adds what the window
  // has around its content: 1200 + (1440 - 1440) = 1200 and 900 + (926 - 900) = 926.
  p = plan(s, 1200, std::nullopt, false);
  EXPECT_TRUE(p.resize);
  EXPECT_EQ(*p.width, 1200);
  EXPECT_EQ(*p.height, 900);
  EXPECT_EQ(p.outer_width, 1200);
  EXPECT_EQ(p.outer_height, 926);

  WindowState close = s;
  // A fractional content size does not count as a difference when it is close: 0.2 DIP off 1440 is
  // left alone, 0.3 is resized.
  close.content_width = 1440.2;
  EXPECT_FALSE(plan(close, 1440, std::nullopt, false).resize);
  close.content_width = 1440.3;
  EXPECT_TRUE(plan(close, 1440, std::nullopt, false).resize);
}

TEST(WindowCapturePlan, Refusals) {
  const WindowState s = window_1440x900();
  // Several rows set two flags to show which refusal comes first. Full screen is reported before
  // maximised, and for the "window" method a minimised window is reported before the maximised
  // state that would forbid the width. Giving one side is enough to ask for a size.
  struct Case {
    const char* name;
    std::function<void(WindowState&)> state;
    std::optional<std::int64_t> width, height;
    bool window_method;
    std::string error;
  } cases[] = {
      {"under the minimum", [](WindowState&) {}, 500, std::nullopt, false,
       "render_window: the main window cannot be smaller than 998 \u00d7 674 DIPs."},
      {"maximised", [](WindowState& w) { w.maximized = true; }, 1200, std::nullopt, false,
       "render_window: the main window is maximized; restore it to give it a size, or leave out "
       "width and height."},
      {"full screen", [](WindowState& w) { w.full_screen = w.maximized = true; }, std::nullopt, 800,
       false,
       "render_window: the main window is in full screen; leave full screen to give it a size, or "
       "leave out width and height."},
      {"minimised, window method", [](WindowState& w) { w.minimized = w.maximized = true; }, 1200,
       std::nullopt, true,
       "render_window: method \"window\" needs the window on screen (the main window is "
       "minimized)."},
      {"hidden, window method", [](WindowState& w) { w.visible = false; }, std::nullopt,
       std::nullopt, true,
       "render_window: method \"window\" needs the window on screen (the main window is not "
       "shown)."},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so the flags set by one do not reach the next.
    WindowState state = s;
    c.state(state);
    EXPECT_EQ(refusal_of([&] { plan(state, c.width, c.height, c.window_method); }), c.error)
        << c.name;
  }
  // Maximised and minimised windows are still drawn when nothing is resized.
  WindowState maximised = s;
  maximised.maximized = maximised.minimized = true;
  EXPECT_FALSE(plan(maximised, std::nullopt, std::nullopt, false).resize);
}

TEST(WindowCapturePixels, SizesAndTheirLimit) {
  EXPECT_EQ(pixel_size(1440, 900, 2), std::make_pair(2880, 1800));
  // 100.25 times 2 is 200.5, which becomes 201.
  EXPECT_EQ(pixel_size(100.25, 10, 2), std::make_pair(201, 20));  // halves away from zero
  // 2100 times 4 is 8400, above 8192. The height of 4000 would be allowed, but one side over the
  // limit is enough, and the message gives both.
  EXPECT_EQ(refusal_of([] { pixel_size(2100, 1000, 4); }),
            "render_window: 8400 \u00d7 4000 pixels; each side must be 1\u20268192 (lower the "
            "scale or the size).");
}

TEST(WindowCapturePixels, FlatAllowsThreeLevelsAndIgnoresAlpha) {
  constexpr int w = 4, h = 3;
  // Four bytes a pixel, with blue first, green second and alpha last; the row stride passed below
  // is w * 4 bytes. The buffer starts as one even colour.
  std::vector<std::uint8_t> px(w * h * 4, 0x80);
  px[(1 * w + 2) * 4 + 3] = 0x00;  // alpha differs
  px[(2 * w + 3) * 4 + 1] = 0x83;  // green within 3
  // The last four arguments are the left, top, right and bottom edges, not a width and height: 2,
  // 0, 2, h below is an empty area, and an empty area is not flat.
  EXPECT_TRUE(is_flat(px.data(), w, h, w * 4, 0, 0, w, h));
  EXPECT_TRUE(is_flat(px.data(), w, h, w * 4, -5, -5, 99, 99));  // clamped
  EXPECT_FALSE(is_flat(px.data(), w, h, w * 4, 2, 0, 2, h));     // empty
  px[(2 * w + 3) * 4 + 0] = 0x7C;                                // blue off by 4
  EXPECT_FALSE(is_flat(px.data(), w, h, w * 4, 0, 0, w, h));
  // The pixel that broke the flatness is in column 3, and a right edge of 3 stops at column 2.
  EXPECT_TRUE(is_flat(px.data(), w, h, w * 4, 0, 0, 3, h));  // right edge excluded
}

TEST(WindowCapturePath, AbsoluteNormalisedPngInAFolderThatExists) {
  testing::TempFolder tmp;
  const std::string dir = tmp.path().string();
  const std::string not_absolute =
      "render_window: \"path\" must be an absolute path (/\u2026; $VARIABLES and ~ are not "
      "expanded).";
  // The shell would expand the first two, but here they are plain relative names. The empty path
  // gets the same refusal.
  for (const char* bad : {"~/shot.png", "$HOME/shot.png", "notes/shot.png", ""})
    EXPECT_EQ(refusal_of([&] { png_path(bad); }), not_absolute) << bad;
  EXPECT_EQ(refusal_of([&] { png_path(dir + "/shot.jpg"); }),
            "render_window: \"path\" must end in .png.");
  EXPECT_EQ(refusal_of([&] { png_path(dir + "/missing/shot.png"); }),
            "render_window: the folder \u201c" + dir + "/missing\u201d does not exist.");
  // White space around the path is trimmed, including the wide space U+3000 and the newline. The
  // ending is matched without regard to case, and the name keeps its spelling.
  EXPECT_EQ(png_path("\u3000 " + dir + "/Shot.PNG\n"), dir + "/Shot.PNG");
  // The folder "a" does not exist, so ".." is resolved in the text before the folder is looked
  // for.
  EXPECT_EQ(png_path(dir + "/a/../b.png"), dir + "/b.png");
}

TEST(WindowCaptureWrite, PlantedLinksAreReplacedNeverWrittenThrough) {
  testing::TempFolder tmp;
  const fs::path victim = tmp.path() / "victim.txt";
  std::ofstream(victim) << "keep me";
  const fs::path shot = tmp.path() / "x.png";

  // The name with ".tmp" is where the writer puts its data first. Opening this link as an ordinary
  // file would overwrite the victim.
  fs::create_symlink(victim, tmp.path() / "x.png.tmp");
  ASSERT_TRUE(write_png_file(shot.string(), "PNG-1"));
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(shot), "PNG-1");
  // symlink_status looks at the link itself, so a link left behind would be found even if its
  // target were gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "x.png.tmp")));

  fs::remove(shot);
  // Now the link has the final name. It must be replaced by a regular file, with the victim
  // unchanged.
  fs::create_symlink(victim, shot);
  ASSERT_TRUE(write_png_file(shot.string(), "PNG-2"));
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(shot)));
  EXPECT_EQ(read_file(shot), "PNG-2");

  // A folder that cannot take the file leaves nothing behind.
  EXPECT_FALSE(write_png_file((tmp.path() / "no" / "x.png").string(), "PNG"));
}

class WindowCaptureGate : public testing::NotesServiceTest {};

// With external control off, a picture may be written to a new file only.
TEST_F(WindowCaptureGate, ReplacingAFileNeedsControl) {
  start_notes();
  testing::TempFolder tmp;
  const fs::path existing = tmp.path() / "old.png";
  std::ofstream(existing) << "user's picture";
  // The answer comes through a callback that may run after dispatch_json returns, so the main loop
  // runs until it has arrived. Without an answer the expectation fails and the text is empty.
  auto ask = [](const std::string& text) {
    std::optional<std::string> answer;
    dispatch_json(text, [&](std::string a) { answer = std::move(a); });
    EXPECT_TRUE(testing::loop_until([&] { return answer.has_value(); }));
    return answer.value_or("");
  };
  set_setting_bool("WrenfolioAllowExternalControl", false);
  const std::string refused =
      ask(R"({"cmd":"render_window","path":")" + existing.string() + R"("})");
  // The reply must carry the control flag as false, and the old content shows that the refusal
  // came before anything was written.
  EXPECT_NE(refused.find(R"("control":false)"), std::string::npos) << refused;
  EXPECT_EQ(read_file(existing), "user's picture");
  // A new file goes on to the window (there is none here).
  EXPECT_NE(ask(R"({"cmd":"render_window","path":")" + (tmp.path() / "new.png").string() + R"("})")
                .find("the main window is not loaded."),
            std::string::npos);
  // With control on, the same request gets as far as the missing window. That error, in place of
  // the control refusal, shows the existing file no longer stops it.
  set_setting_bool("WrenfolioAllowExternalControl", true);
  EXPECT_NE(ask(R"({"cmd":"render_window","path":")" + existing.string() + R"("})")
                .find("the main window is not loaded."),
            std::string::npos);
}

}  // namespace
}  // namespace wren::mcp::cmd::capture
