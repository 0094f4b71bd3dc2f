// What the main view's tests share: the notes service on a private data folder, the recording
// fake shell, the views' animators on one test clock, and frames drawn through the
// software canvas and read back (written as PNGs to look at).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_ops.hpp"
#include "canvas/canvas_engine.hpp"
#include "core/store/note_store.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/image_codec.hpp"
#include "mainview/main_view.hpp"
#include "support/fake_shell.hpp"
#include "support/notes_fixture.hpp"

namespace wren::testing {

// The main window's size the view tests draw at, in DIPs.
inline constexpr int kW = 1100, kH = 600;

// What a block's sheet gives back: its text areas (key and text) and the chosen `type`.
inline DialogValues sheet_values(std::vector<std::pair<std::string, std::u16string>> texts,
                                 std::int32_t type = 0) {
  DialogValues values;
  for (auto& [key, text] : texts) {
    DialogField field;
    field.kind = 3;
    field.key = key;
    field.content = text;
    values.fields.push_back(field);
  }
  DialogField choice;
  choice.kind = 5;
  choice.key = "type";
  choice.selected = type;
  values.fields.push_back(choice);
  return values;
}

// One frame read back: 0xAARRGGBB per pixel, top row first.
struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t px(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
  // The pixel under a point in DIPs.
  std::uint32_t at(double x, double y, double scale) const {
    return px(static_cast<int>(std::floor(x * scale)), static_cast<int>(std::floor(y * scale)));
  }
  // Writes the frame under the system's temporary folder, wren_mainview_frames/<name>.png.
  void save(const std::string& name) const {
    const auto dir = std::filesystem::temp_directory_path() / "wren_mainview_frames";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::vector<std::uint8_t> bgra(pixels.size() * 4);
    std::memcpy(bgra.data(), pixels.data(), bgra.size());
    std::string png;
    if (encode_png(bgra, width, height, png)) {
      FILE* out = std::fopen((dir / (name + ".png")).c_str(), "wb");
      if (out) {
        std::fwrite(png.data(), 1, png.size(), out);
        std::fclose(out);
      }
    }
  }
};

// A window's software canvas, kept between frames as the shell keeps it (never cleared).
class Window {
 public:
  Window()
      : canvas_(wrenwin::make_cpu_canvas(
            [this](void* p, int w, int h, std::size_t row_bytes) {
              last_.width = w;
              last_.height = h;
              last_.pixels.resize(static_cast<std::size_t>(w) * h);
              for (int y = 0; y < h; ++y)
                std::memcpy(&last_.pixels[static_cast<std::size_t>(y) * w],
                            static_cast<const char*>(p) + y * row_bytes,
                            static_cast<std::size_t>(w) * 4);
            },
            "test")) {}

  // Sizes the view to w × h DIPs at `scale` and draws one frame; with an `area` (rectangles in
  // pixels) it repaints that alone, as the shell's partial frames do.
  Frame draw(MainView& view, int w, int h, double scale,
             std::optional<std::vector<gfx::Rect>> area = std::nullopt) {
    const int wp = static_cast<int>(std::lround(w * scale));
    const int hp = static_cast<int>(std::lround(h * scale));
    view.set_size(wp, hp, scale);
    canvas_->draw_frame(wp, hp, [&](gfx::Canvas* c) {
      if (area) {
        c->save();
        c->clip_rects(*area);
      }
      view.draw(c);
      if (area) c->restore();
    });
    return last_;
  }

 private:
  Frame last_;
  std::unique_ptr<wrenwin::CanvasD3D12> canvas_;
};

class MainViewTest : public NotesServiceTest {
 protected:
  explicit MainViewTest(bool data_folder = true) : NotesServiceTest(false, data_folder) {
    mainview_testing::set_clock([this] { return now; });
  }
  ~MainViewTest() override { mainview_testing::set_clock(nullptr); }

  void SetUp() override {
    NotesServiceTest::SetUp();
    app_internal::set_shell(&shell);
  }
  void TearDown() override {
    NotesServiceTest::TearDown();
    app_internal::set_shell(nullptr);
  }

  // Moves the test clock and runs one tick of the view's animator, as a frame would.
  void advance(MainView& view, double seconds) {
    now += static_cast<anim::Nanos>(std::llround(seconds * 1e9));
    view.animator.run_timers();
    view.animator.run_frame_callbacks(now);
    view.animator.run_timers();
  }

  // Runs `job` on the store's worker and waits for it and every reply posted before it, for
  // at most `limit`.
  void on_store(std::function<void(core::NoteStore&)> job,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::atomic<bool> done{false};
    // Past the rows thread too: a refresh the store worker took before the job reaches the
    // window after it.
    notes::with_store([&](core::NoteStore* store) {
      if (store) job(*store);
      mainview_testing::after_list_rows([&] { notes::post_to_ui([&] { done = true; }); });
    });
    ASSERT_TRUE(loop_until([&] { return done.load(); }, limit))
        << "the store's worker had not reached the job after " << limit.count() << " ms";
  }
  // Waits until the worker and the UI queue have run what was posted so far.
  void settle_store(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    on_store([](core::NoteStore&) {}, limit);
  }

  anim::Nanos now = 1'000'000'000;
  FakeShellOps shell;
};

}  // namespace wren::testing
