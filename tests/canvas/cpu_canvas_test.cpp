/*
 * Covers the choice between the graphics card and the processor, and the software canvas that
 * choice falls back to. `choose_canvas` weighs the environment switch, then the stored preference,
 * then the result of a factory, and reports through its return value, the reason text and the log;
 * the tests compare all three. The software canvas is then driven frame by frame, with a sink that
 * records the pixels it is handed. Preferences and log lines live in the scoped data folder, so it
 * must be set up before a canvas is made or a setting written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "canvas/canvas_engine.hpp"
#include "canvas/canvas_log.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "gfx/canvas.hpp"
#include "support/data_folder.hpp"
#include "support/environment.hpp"
#include "support/seed.hpp"

namespace {

using namespace wrenwin;
using wren::testing::log_lines;
using wren::testing::ScopedDataFolder;
using wren::testing::ScopedEnvironment;

// A stand-in for the Direct3D 12 canvas: only what the engine choice looks at.
class FakeGpuCanvas final : public CanvasD3D12 {
 public:
  // One flag drives every answer: with a context the fake is healthy, without one it is both lost
  // and beyond recovery.
  explicit FakeGpuCanvas(bool has_context) : has_context_(has_context) {}
  wren::gfx::Canvas* begin_frame(int, int) override { return nullptr; }
  void present() override {}
  bool draw_frame(int, int, const CanvasPaint&) override { return false; }
  gpu::DirectContext* direct_context() const override {
    // The address of the flag stands for a context because callers here only compare it with null.
    // It must never be dereferenced.
    return has_context_ ? reinterpret_cast<gpu::DirectContext*>(const_cast<bool*>(&has_context_))
                        : nullptr;
  }
  gpu::Device* device() const override { return nullptr; }
  std::shared_ptr<Waitable> frame_waitable() const override { return nullptr; }
  bool lost() const override { return !has_context_; }
  bool recovery_failed() const override { return !has_context_; }
  const std::string& last_error() const override { return error_; }
  void set_scale(float) override {}
  void set_release_callback(std::function<void()>) override {}
  void release() override {}

 private:
  bool has_context_;
  std::string error_;
};

const std::string kCpuActive = "Software (CPU) canvas active (Cairo raster): ";
const std::string kFallback = "canvas engine: Direct3D 12 unavailable, drawing with the CPU (";

TEST(CanvasEngine, ChoiceFollowsSwitchPreferenceAndFailures) {
  enum class Got { cpu, gpu, none };
  enum class Factory { ok, fails, fails_silently, absent };
  struct Case {
    const char* name;
    // Only the exact text "1" forces the CPU. "11", "true" and "0" count as no switch at all, and
    // the preference decides.
    const char* env;            // WREN_DEV_CPU_CANVAS, null: unset
    // Matching is by exact lower-case text. "D3D12" and "gpu" are unknown values and act as
    // automatic, so a failure there still falls back instead of leaving no canvas.
    const char* pref;           // wren_canvas_engine, null: never set
    // `fails` returns null with a reason, `fails_silently` returns null and leaves the reason
    // empty, and `absent` passes an empty `std::function`. The last two get the general text
    // "Direct3D 12 setup failed".
    Factory factory;
    Got got;
    bool factory_called;
    // Filled only when no canvas comes back. After an automatic fallback it stays empty, and the
    // cause is found in the log alone.
    std::string reason;         // what *reason holds afterwards
    std::vector<std::string> log;
  } cases[] = {
      {"forced", "1", "d3d12", Factory::ok, Got::cpu, false, "",
       {kCpuActive + "forced by WREN_DEV_CPU_CANVAS=1 (development)"}},
      {"switch 11", "11", nullptr, Factory::ok, Got::gpu, true, "", {}},
      {"switch true", "true", "cpu", Factory::ok, Got::cpu, false, "",
       {kCpuActive + "Preferences > General > Graphics engine: Software (CPU)"}},
      {"switch 0", "0", nullptr, Factory::ok, Got::gpu, true, "", {}},
      {"cpu", nullptr, "cpu", Factory::ok, Got::cpu, false, "",
       {kCpuActive + "Preferences > General > Graphics engine: Software (CPU)"}},
      {"upper case is automatic", nullptr, "D3D12", Factory::fails, Got::cpu, true, "",
       {kFallback + "the only adapter is the software renderer (WARP))",
        kCpuActive + "automatic fallback"}},
      {"gpu is automatic", nullptr, "gpu", Factory::ok, Got::gpu, true, "", {}},
      {"auto without a factory", nullptr, "auto", Factory::absent, Got::cpu, false, "",
       {kFallback + "Direct3D 12 setup failed)", kCpuActive + "automatic fallback"}},
      {"d3d12 works", nullptr, "d3d12", Factory::ok, Got::gpu, true, "", {}},
      {"d3d12 fails", nullptr, "d3d12", Factory::fails, Got::none, true,
       "the only adapter is the software renderer (WARP)",
       {"canvas engine: Direct3D 12 only (Preferences), no CPU fallback"}},
      {"d3d12 fails silently", nullptr, "d3d12", Factory::fails_silently, Got::none, true,
       "Direct3D 12 setup failed",
       {"canvas engine: Direct3D 12 only (Preferences), no CPU fallback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataFolder data;
    ScopedEnvironment env;
    // Set or cleared in every case, so a value exported by the developer's shell cannot decide the
    // outcome.
    env.set("WREN_DEV_CPU_CANVAS", c.env);
    if (c.pref) wren::set_setting_string("wren_canvas_engine", c.pref);
    bool called = false;
    D3D12CanvasFactory factory;
    // For `absent` the function object stays empty; calling it would throw
    // `std::bad_function_call`, so the choice has to test it first.
    if (c.factory != Factory::absent) {
      factory = [&](std::string* why) -> std::unique_ptr<CanvasD3D12> {
        called = true;
        if (c.factory == Factory::ok) return std::make_unique<FakeGpuCanvas>(true);
        if (c.factory == Factory::fails) *why = "the only adapter is the software renderer (WARP)";
        return nullptr;
      };
    }
    std::string reason;
    auto canvas = choose_canvas(factory, [](void*, int, int, std::size_t) {}, &reason);
    EXPECT_EQ(called, c.factory_called);
    EXPECT_EQ(reason, c.reason);
    switch (c.got) {
      case Got::none: EXPECT_EQ(canvas, nullptr); break;
      case Got::gpu:
        ASSERT_TRUE(canvas);
        EXPECT_TRUE(canvas->direct_context());
        break;
      case Got::cpu:
        ASSERT_TRUE(canvas);
        EXPECT_FALSE(canvas->direct_context());
        EXPECT_EQ(canvas_engine_label(canvas.get()), "Software rendering (CPU)");
        break;
    }
    // Compares the whole log, so an extra line or a changed order fails too. Choosing the graphics
    // card adds no line of its own here.
    EXPECT_EQ(log_lines(data), c.log);
  }
}

TEST(CanvasEngine, LostCanvasFallsBackUnlessTheGraphicsCardIsRequired) {
  for (const char* pref : {"auto", "cpu", "d3d12"}) {
    SCOPED_TRACE(pref);
    ScopedDataFolder data;
    wren::set_setting_string("wren_canvas_engine", pref);
    // Called when a running canvas is gone for good. Unlike the first choice it returns a canvas
    // for "cpu" with the same two log lines as for "auto"; only "d3d12" gets null, and then
    // nothing is logged.
    auto canvas = canvas_lost_fallback("the device was removed (reason 0x887A0005)", nullptr);
    if (std::string(pref) == "d3d12") {
      EXPECT_EQ(canvas, nullptr);
      EXPECT_TRUE(log_lines(data).empty());
    } else {
      ASSERT_TRUE(canvas);
      EXPECT_EQ(log_lines(data),
                (std::vector<std::string>{
                    kFallback + "lost at run time: the device was removed (reason 0x887A0005))",
                    kCpuActive + "automatic fallback after a device loss"}));
    }
  }
}

TEST(CanvasEngine, PreferenceIsStoredAsTextAndReadEveryTime) {
  ScopedDataFolder data;
  EXPECT_EQ(canvas_engine_pref(), canvas_engine_auto);
  // 7 is outside the known values: it is stored as "auto" and reads back as 0, so a bad number
  // never reaches the settings file.
  for (auto [value, text] : {std::pair{1, "d3d12"}, {2, "cpu"}, {0, "auto"}, {7, "auto"}}) {
    set_canvas_engine_pref(value);
    EXPECT_EQ(wren::setting_string("wren_canvas_engine", ""), text);
    EXPECT_EQ(canvas_engine_pref(), value == 7 ? 0 : value);
  }
  // A change between two choices applies to the second.
  set_canvas_engine_pref(canvas_engine_cpu);
  int made = 0;
  auto factory = [&](std::string*) -> std::unique_ptr<CanvasD3D12> {
    ++made;
    return std::make_unique<FakeGpuCanvas>(true);
  };
  EXPECT_FALSE(choose_canvas(factory, nullptr, nullptr)->direct_context());
  set_canvas_engine_pref(canvas_engine_auto);
  EXPECT_TRUE(choose_canvas(factory, nullptr, nullptr)->direct_context());
  // The first choice ran under the CPU preference and did not call the factory; only the second
  // one did, so the changed preference was read without a restart.
  EXPECT_EQ(made, 1);
}

TEST(CanvasEngine, LabelAndRequiredMessage) {
  // The language is global to the process, so the test sets it before reading any text and puts
  // English back at the end for the tests after it.
  wren::set_ui_language("en");
  FakeGpuCanvas ready(true), lost(false);
  // Having no canvas counts as the graphics card; only a canvas without a context is labelled as
  // software.
  EXPECT_EQ(canvas_engine_label(nullptr), "Graphics card (GPU)");
  EXPECT_EQ(canvas_engine_label(&ready), "Graphics card (GPU)");
  EXPECT_EQ(canvas_engine_label(&lost), "Software rendering (CPU)");
  const std::u16string base =
      u"The graphics card is not available on this PC, and Edit ▸ Preferences… ▸ General ▸ "
      u"Graphics engine is set to Graphics card (GPU). Choose Automatic or Software (CPU) there "
      u"to draw the canvas with the processor.";
  EXPECT_EQ(d3d12_required_message(""), base);
  // The reason arrives as UTF-8 and is widened: the two bytes C3 A9 must become the single UTF-16
  // unit é, not two characters.
  EXPECT_EQ(d3d12_required_message("no DXGI adapter at all \xC3\xA9"),
            base + u"\n\n(no DXGI adapter at all é)");
  wren::set_ui_language("de");
  EXPECT_EQ(canvas_engine_label(nullptr), "Grafikkarte (GPU)");
  EXPECT_EQ(canvas_engine_label(&lost), "Softwaredarstellung (CPU)");
  // `rfind` with position 0 can match only at the start, so this checks the beginning of the text.
  EXPECT_EQ(d3d12_required_message("x").rfind(u"Die Grafikkarte", 0), 0u);
  wren::set_ui_language("en");
}

// The top row is copied because later frames overwrite the same memory. `pixels` is only the
// address the sink was given, readable as long as the canvas keeps that surface.
struct Frame {
  std::vector<std::uint8_t> top_row;
  const void* pixels = nullptr;
  int width = 0, height = 0;
  std::size_t row_bytes = 0;
};

TEST(CpuCanvas, FramesReachTheSinkTopRowFirstAndReuseTheSurface) {
  ScopedDataFolder data;
  std::vector<Frame> frames;
  auto canvas = make_cpu_canvas(
      [&](void* px, int w, int h, std::size_t rb) {
        auto* bytes = static_cast<std::uint8_t*>(px);
        // Copies `w * 4` bytes and not `rb`, since a row may be padded: three pixels need 12
        // bytes, and the stride may be larger.
        frames.push_back({{bytes, bytes + w * 4}, px, w, h, rb});
      },
      "test");
  EXPECT_EQ(log_lines(data), std::vector<std::string>{kCpuActive + "test"});
  EXPECT_FALSE(canvas->direct_context() || canvas->device() || canvas->frame_waitable());
  EXPECT_FALSE(canvas->lost() || canvas->recovery_failed());
  EXPECT_EQ(canvas->last_error(), "");

  // Covers the first row with red over blue, so the order of the rows can be told from the sink's
  // data.
  auto red_top = [](wren::gfx::Canvas* c) {
    c->clear(0xFF0000FF);
    c->draw_rect(wren::gfx::Rect::ltrb(0, 0, 3, 1), wren::gfx::Paint(0xFFFF0000));
  };
  ASSERT_TRUE(canvas->draw_frame(3, 2, red_top));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 3);
  EXPECT_EQ(frames[0].height, 2);
  EXPECT_GE(frames[0].row_bytes, 12u);
  EXPECT_EQ(frames[0].top_row, (std::vector<std::uint8_t>{0, 0, 255, 255, 0, 0, 255, 255, 0, 0,
                                                          255, 255}));  // BGRA red
  // Steps by the stride it was given, because the second row need not start at byte 12.
  const auto* second_row = static_cast<const std::uint8_t*>(frames[0].pixels) + frames[0].row_bytes;
  EXPECT_EQ(second_row[0], 255);  // blue below

  // The same size draws on the same pixels, which keep the last frame.
  ASSERT_TRUE(canvas->draw_frame(3, 2, [](wren::gfx::Canvas*) {}));
  EXPECT_EQ(frames[1].pixels, frames[0].pixels);
  EXPECT_EQ(frames[1].top_row, frames[0].top_row);

  // No frame for an empty size: the paint is not called and the old surface stays.
  bool painted = false;
  EXPECT_FALSE(canvas->draw_frame(0, 10, [&](wren::gfx::Canvas*) { painted = true; }));
  EXPECT_EQ(canvas->begin_frame(10, -1), nullptr);
  EXPECT_FALSE(painted);
  // The refused sizes left the 3 × 2 surface in place, so this hands the old picture to the sink
  // once more. The Direct3D canvas differs: there a present with no frame begun does nothing.
  canvas->present();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].width, 3);
  EXPECT_EQ(frames[2].top_row, frames[0].top_row);

  ASSERT_TRUE(canvas->draw_frame(5, 4, [](wren::gfx::Canvas*) {}));
  EXPECT_EQ(frames[3].width, 5);
  // 5 pixels × 4 bytes are 20 zero bytes. Old content would show here if the surface were reused
  // across a change of size.
  EXPECT_EQ(frames[3].top_row, std::vector<std::uint8_t>(20, 0));  // a new, empty surface

  // A surface that cannot be made: no frame, and the canvas stays usable.
  EXPECT_FALSE(canvas->draw_frame(100000, 100000, [](wren::gfx::Canvas*) {}));
  EXPECT_TRUE(canvas->draw_frame(2, 2, [](wren::gfx::Canvas*) {}));
}

// A canvas given frame memory draws each frame in it, the sink receiving that very memory,
// and the frames come out as those of a canvas drawing in memory of its own: whole frames and
// clipped ones painting over the last, across changes of size. A target with no memory to give
// leaves the canvas drawing in its own, until the target gives some again.
TEST(CpuCanvas, FramesAreDrawnInTheTargetsMemoryAsInTheirOwn) {
  ScopedDataFolder data;
  const unsigned seed = wren::testing::test_seed(20261218);
  std::mt19937 rng(seed);
  // Gives 0 to n − 1. `n` must be positive, since the remainder by zero is undefined.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

  struct Seen {
    const void* pixels = nullptr;
    std::vector<std::uint32_t> rows;  // width × height, top row first
  };
  auto sink_into = [](Seen& seen) {
    return [&seen](void* px, int w, int h, std::size_t rb) {
      seen.pixels = px;
      seen.rows.clear();
      // Walks by stride and keeps `w` pixels of each row. The padding is dropped, so two canvases
      // with different strides can be compared directly.
      for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<std::uint8_t*>(px) +
                                                                 y * rb);
        seen.rows.insert(seen.rows.end(), row, row + w);
      }
    };
  };
  // The window's image: memory kept while the size holds, new and empty when it changes, with
  // rows wider than the frame; none while `give` is false.
  std::vector<std::uint32_t> memory;
  int memory_width = 0, memory_height = 0;
  bool give = true;
  // Three spare pixels make a 7-pixel row 40 bytes long instead of 28, so code that took the width
  // for the stride would shear the picture.
  constexpr int kSpare = 3;
  FrameTarget target = [&](int w, int h) -> FrameMemory {
    // An empty `FrameMemory` has no pixels, which tells the canvas to use a surface of its own.
    if (!give) return {};
    if (w != memory_width || h != memory_height) {
      // `assign` may move the buffer, so an address from an earlier frame can be stale after a
      // change of size. While the size holds the content is left alone, as the clipped frames
      // paint over it.
      memory.assign(static_cast<std::size_t>((w + kSpare) * h), 0u);
      memory_width = w;
      memory_height = h;
    }
    return {memory.data(), static_cast<std::size_t>(w + kSpare) * 4};
  };
  Seen in_place, own;
  auto canvas = make_cpu_canvas(sink_into(in_place), "in place", target);
  auto reference = make_cpu_canvas(sink_into(own), "its own");

  // 7 × 5 is listed three times, so two rounds in a row have the same size in 11 of 25 cases.
  // Those are the rounds where the last frame must survive.
  const int sizes[][2] = {{7, 5}, {7, 5}, {7, 5}, {4, 9}, {1, 1}};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(::testing::Message() << "WREN_TEST_SEED=" << seed << " round " << round);
    const int* size = sizes[pick(5)];
    const int w = size[0], h = size[1];
    const std::uint32_t color = 0xFF000000u | static_cast<std::uint32_t>(rng() & 0xFFFFFF);
    const bool clipped = pick(2) == 0;
    // A single pixel somewhere inside the frame. The rest of a clipped frame must show the
    // previous content, or zeros after a change of size.
    const wren::gfx::Rect area =
        wren::gfx::Rect::xywh(static_cast<float>(pick(w)), static_cast<float>(pick(h)), 1, 1);
    // The paint runs twice, once on each canvas, so the random values are drawn before it. Drawing
    // them inside would give the two canvases different pictures and shift the sequence.
    const CanvasPaint paint = [&](wren::gfx::Canvas* c) {
      if (!clipped) return c->clear(color);
      c->save();
      c->clip_rects({area});
      c->clear(color);
      c->restore();
    };
    ASSERT_TRUE(canvas->draw_frame(w, h, paint));
    ASSERT_TRUE(reference->draw_frame(w, h, paint));
    // Checks the address as well as the pixels: a canvas that drew elsewhere and copied the result
    // over would pass the comparison of rows alone.
    EXPECT_EQ(in_place.pixels, memory.data());
    EXPECT_EQ(in_place.rows, own.rows);
  }

  // No memory to give: the canvas draws in its own, and in the target's again once it gives.
  give = false;
  const CanvasPaint white = [](wren::gfx::Canvas* c) { c->clear(0xFFFFFFFF); };
  ASSERT_TRUE(canvas->draw_frame(2, 2, white));
  // Null is ruled out separately, because it would also differ from the target's address and pass
  // the next check.
  EXPECT_NE(in_place.pixels, nullptr);
  EXPECT_NE(in_place.pixels, memory.data());
  EXPECT_EQ(in_place.rows, std::vector<std::uint32_t>(4, 0xFFFFFFFFu));
  give = true;
  ASSERT_TRUE(canvas->draw_frame(2, 2, white));
  EXPECT_EQ(in_place.pixels, memory.data());
  EXPECT_EQ(in_place.rows, std::vector<std::uint32_t>(4, 0xFFFFFFFFu));
}

TEST(CpuCanvas, ReleaseRunsTheCallbackOnceAndDestructionNever) {
  ScopedDataFolder data;
  int released = 0;
  auto canvas = make_cpu_canvas(nullptr, "test");
  canvas->present();  // no surface, no sink: nothing happens
  ASSERT_TRUE(canvas->draw_frame(4, 4, [](wren::gfx::Canvas* c) { c->clear(0xFFFFFFFF); }));
  canvas->set_release_callback([&] { ++released; });
  canvas->release();
  // The second release finds nothing left to give up, so the count stays at 1.
  canvas->release();
  EXPECT_EQ(released, 1);
  std::vector<std::uint8_t> seen;
  auto again = make_cpu_canvas([&](void* px, int, int, std::size_t) {
    seen.assign(static_cast<std::uint8_t*>(px), static_cast<std::uint8_t*>(px) + 4);
  }, "again");
  again->set_release_callback([&] { ++released; });
  // Destroying a canvas that has a callback set leaves the count unchanged. The Direct3D canvas
  // does run its callback when it is destroyed while ready, so an owner cannot rely on it for both
  // kinds.
  again.reset();
  EXPECT_EQ(released, 1);

  // After release the next frame starts on a new, empty surface.
  auto third = make_cpu_canvas([&](void* px, int, int, std::size_t) {
    seen.assign(static_cast<std::uint8_t*>(px), static_cast<std::uint8_t*>(px) + 4);
  }, "third");
  third->draw_frame(1, 1, [](wren::gfx::Canvas* c) { c->clear(0xFFFFFFFF); });
  third->release();
  // The paint does nothing, so the one pixel shows what the surface started with: four zero bytes
  // if it is new, four times 255 if the white frame had survived. It also shows that this canvas
  // can draw again after a release.
  third->draw_frame(1, 1, [](wren::gfx::Canvas*) {});
  EXPECT_EQ(seen, std::vector<std::uint8_t>(4, 0));
}

TEST(Waitable, SignalsAreConsumedByWaits) {
  // Waiting with 0 only polls. The signals do not add up: two before a wait satisfy one wait,
  // unlike the frame waitable of the Direct3D canvas, which counts.
  auto w = Waitable::make();
  ASSERT_TRUE(w);
  EXPECT_GE(w->fd(), 0);
  EXPECT_FALSE(w->wait(0));
  w->signal();
  w->signal();
  EXPECT_TRUE(w->wait(100));
  EXPECT_FALSE(w->wait(0));  // both signals were one wake-up
}

}  // namespace
