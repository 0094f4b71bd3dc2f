/*
 * Drives the Direct3D 12 canvas against a simulated device that can be told to refuse a call,
 * vanish or fault at a chosen point. Set-up passes through factory, adapter, device, queue,
 * context, composite probe, swap chain and back buffers, and the tests check that a failure names
 * its step and leaves nothing alive. A running canvas can lose its device; it tries to recreate
 * itself on the next frame, once, and windows that share a device are lost together. The simulator
 * has to be installed before a canvas is made, and the probe's result lasts for the process, so it
 * is reset between tests.
 */
#include "canvas/d3d12_canvas.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "canvas/canvas_engine.hpp"
#include "canvas/canvas_log.hpp"
#include "canvas/sim_device.hpp"
#include "feedback/crash_reporter.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"
#include "support/data_folder.hpp"
#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wrenwin;
using gpu::SimDevice;
using Op = SimDevice::Op;
using wren::testing::log_lines;
using wren::testing::ScopedDataFolder;
using wren::testing::ScopedEnvironment;

const std::string kUnavailable = "Direct3D 12 canvas unavailable: ";
const std::string kLost = "Direct3D 12 canvas lost: ";
const std::string kRecreated = "Direct3D 12 canvas recreated after a device loss";
const std::string kProbeOk = "GPU composite probe: verified on this device";
const std::string kDeviceOn = "Direct3D 12 device on \"Simulated GPU\"";
const std::string kActive = "Direct3D 12 canvas active (composition)";
// Opaque, so its premultiplied and plain values are the same and the pixel read back can be
// compared directly.
constexpr wren::gfx::Color kFill = 0xFF336699;

void fill(wren::gfx::Canvas* canvas) { canvas->clear(kFill); }

// The first pixel of a surface as 0xAARRGGBB.
wren::gfx::Color first_pixel(wren::gfx::Surface* surface) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(surface->width()) * surface->height() * 4);
  // A failed read gives 0, which can never equal the opaque fill colour, so the caller's
  // comparison fails.
  if (!surface->read_pixels(px.data(), surface->width() * 4u, wren::gfx::AlphaType::premul))
    return 0;
  return wren::gfx::color_argb(px[3], px[2], px[1], px[0]);
}

// Gives each test its own log folder, environment and simulated device. Members are destroyed in
// reverse order, so the simulator goes before the folder that holds the log, and canvases that are
// local to a test body go before both.
class D3D12CanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both switches are cleared, since a value left in the developer's shell would change which
    // adapter or engine is picked.
    env_.set("WREN_DEV_WARP_CANVAS", nullptr);
    env_.set("WREN_DEV_CPU_CANVAS", nullptr);
    sim_.install();
    reset_composite_probe();
  }
  void TearDown() override { reset_composite_probe(); }

  std::unique_ptr<CanvasD3D12> make(std::string* reason = nullptr, int width = 64,
                                    int height = 48) {
    // The loss callback captures the fixture and adds to one counter for every canvas made here,
    // so tests with several windows check the sum.
    return ensure_d3d12_canvas(
        width, height, sim_.attach(), [this] { ++lost_calls_; }, reason);
  }
  std::vector<std::string> log() const { return log_lines(data_); }
  bool logged(const std::string& line) const {
    auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  int count_logged(const std::string& prefix) const {
    auto lines = log();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      // Compares only the first characters, so lines count whatever reason follows the prefix. A
      // line shorter than the prefix does not match.
      return l.compare(0, prefix.size(), prefix) == 0;
    }));
  }

  ScopedDataFolder data_;
  ScopedEnvironment env_;
  SimDevice sim_;
  int lost_calls_ = 0;
};

TEST_F(D3D12CanvasTest, DrawsFramesIntoAlternatingBackBuffers) {
  auto canvas = make();
  ASSERT_TRUE(canvas);
  // The order shows the course of set-up: the device first, then the probe on it, and the canvas
  // reported as active only at the end.
  EXPECT_EQ(log(), (std::vector<std::string>{kDeviceOn, kProbeOk, kActive}));
  EXPECT_TRUE(canvas->direct_context());
  EXPECT_TRUE(canvas->device());
  EXPECT_TRUE(canvas->frame_waitable());
  EXPECT_FALSE(canvas->lost());
  ASSERT_TRUE(sim_.attached());

  ASSERT_TRUE(canvas->draw_frame(64, 48, fill));
  wren::gfx::Surface* first = sim_.last_frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first_pixel(first), kFill);
  ASSERT_TRUE(canvas->draw_frame(64, 48, fill));
  EXPECT_NE(sim_.last_frame(), first);  // the other back buffer, kept without a copy
  EXPECT_EQ(sim_.presents(), 2);
  EXPECT_EQ(sim_.resizes(), 0);
  // The frame-latency waitable counts one for the latency and one per present.
  auto waitable = canvas->frame_waitable();
  // One for the latency and two for the frames above make three waits that succeed; the fourth
  // finds none left.
  EXPECT_TRUE(waitable->wait(0));
  EXPECT_TRUE(waitable->wait(0));
  EXPECT_TRUE(waitable->wait(0));
  EXPECT_FALSE(waitable->wait(0));
}

TEST_F(D3D12CanvasTest, FrameEdgeCases) {
  auto canvas = make();
  ASSERT_TRUE(canvas);
  // Nothing begun: present does nothing.
  canvas->present();
  EXPECT_EQ(sim_.presents(), 0);
  // A refused size begins no frame, so the present after it has nothing to show and must not reach
  // the swap chain.
  for (auto [w, h] : {std::pair{0, 48}, {64, 0}, {-1, 5}}) {
    EXPECT_EQ(canvas->begin_frame(w, h), nullptr);
    canvas->present();
    EXPECT_FALSE(canvas->draw_frame(w, h, fill));
  }
  EXPECT_EQ(sim_.presents(), 0);
  EXPECT_EQ(sim_.resizes(), 0);
  // One present per begun frame.
  ASSERT_TRUE(canvas->begin_frame(64, 48));
  canvas->present();
  // The second call finds no frame begun, so the count stays at 1.
  canvas->present();
  EXPECT_EQ(sim_.presents(), 1);
  // Same size: no resize; another size resizes and re-applies the scale.
  canvas->set_scale(2);
  // The transform undoes the scale: at 2 the buffers have twice the pixels, so they are shown at
  // 1/2 in both directions.
  EXPECT_EQ(sim_.transform(), (std::array<float, 6>{0.5f, 0, 0, 0.5f, 0, 0}));
  ASSERT_TRUE(canvas->draw_frame(64, 48, fill));
  EXPECT_EQ(sim_.resizes(), 0);
  ASSERT_TRUE(canvas->draw_frame(100, 30, fill));
  EXPECT_EQ(sim_.resizes(), 1);
  EXPECT_EQ(sim_.last_frame()->width(), 100);
  EXPECT_EQ(sim_.transform(), (std::array<float, 6>{0.5f, 0, 0, 0.5f, 0, 0}));
  for (float bad : {0.0f, -3.0f}) {
    // A scale of zero or below is taken as 1, which gives the identity and keeps the division from
    // producing infinity or a mirrored picture.
    canvas->set_scale(bad);
    EXPECT_EQ(sim_.transform(), (std::array<float, 6>{1, 0, 0, 1, 0, 0}));
  }
}

TEST_F(D3D12CanvasTest, CacheBudgetSharesTheTotalAboveAFloor) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  std::vector<std::unique_ptr<CanvasD3D12>> canvases;
  // A total of 384 MiB is divided by the number of canvases but never goes below 96: two get 192,
  // three 128 and four 96, and five would get 76.8 and are raised to 96.
  const std::uint64_t expected[] = {384 * MiB, 192 * MiB, 128 * MiB, 96 * MiB, 96 * MiB};
  for (std::uint64_t budget : expected) {
    canvases.push_back(make());
    ASSERT_TRUE(canvases.back());
    // Every canvas draws before the budgets are read, so a canvas is held to its new share by its
    // next frame and not at the moment another one appears.
    for (auto& c : canvases) ASSERT_TRUE(c->draw_frame(16, 16, fill));
    for (auto& c : canvases) EXPECT_EQ(cache_budget_of(c.get()), budget);
  }
  EXPECT_EQ(live_context_count(), 5);
  // Destroys three canvases. The two that remain return to 192 MiB each, as seen after a further
  // frame.
  canvases.resize(2);
  EXPECT_EQ(live_context_count(), 2);
  ASSERT_TRUE(canvases[0]->draw_frame(16, 16, fill));
  EXPECT_EQ(cache_budget_of(canvases[0].get()), 192 * MiB);
  canvases.clear();
  EXPECT_EQ(live_context_count(), 0);
}

TEST_F(D3D12CanvasTest, SetUpFailuresNameTheirStepAndLeaveNothingBehind) {
  struct Case {
    const char* name;
    Op op;
    gpu::Result code;
    // The caller gets one sentence for the step. For the device, queue, buffer and wrap cases that
    // sentence is general, and the code of the failed call is found only in the log line below.
    std::string reason;
    std::string log;  // a further line, when any
  } cases[] = {
      {"factory", Op::create_factory, gpu::kFail, "CreateDXGIFactory2 failed (0x80004005)", ""},
      {"device", Op::create_device, gpu::kOutOfMemory,
       "no adapter accepted D3D12CreateDevice at feature level 11_0",
       "adapter 0 \"Simulated GPU\": D3D12CreateDevice failed (0x8007000E)"},
      {"queue", Op::create_command_queue, gpu::kFail,
       "no adapter accepted D3D12CreateDevice at feature level 11_0",
       "adapter 0: CreateCommandQueue failed (0x80004005)"},
      {"context", Op::make_context, gpu::kFail, "GrDirectContext::MakeDirect3D refused this device",
       ""},
      {"probe targets", Op::make_render_target, gpu::kFail, "render-target allocation failed",
       "GPU composite probe FAILED: render-target allocation failed"},
      {"probe read", Op::read_pixels, gpu::kFail, "readPixels failed",
       "GPU composite probe FAILED: readPixels failed"},
      {"swap chain", Op::create_swap_chain, gpu::kOutOfMemory,
       "CreateSwapChainForComposition failed (0x8007000E)", ""},
      {"swap chain 3", Op::query_swap_chain, gpu::kNoInterface,
       "IDXGISwapChain3 unavailable (0x80004002)", ""},
      {"fence", Op::create_fence, gpu::kFail, "CreateFence failed (0x80004005)", ""},
      {"buffer", Op::get_buffer, gpu::kDeviceRemoved, "wrapping the swap-chain back buffers failed",
       "GetBuffer(0) failed (0x887A0005)"},
      {"wrap", Op::wrap_render_target, gpu::kFail, "wrapping the swap-chain back buffers failed",
       "WrapBackendRenderTarget failed for back buffer 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataFolder data;
    // The two probe cases leave a remembered failure behind, which would stop each later case
    // before its own step.
    reset_composite_probe();
    sim_.fail_next(c.op, c.code);
    // A preset text, so a path that fails without writing a reason shows up in the comparison.
    std::string reason = "untouched";
    auto canvas = make(&reason);
    EXPECT_EQ(canvas, nullptr);
    EXPECT_EQ(reason, c.reason);
    auto lines = log_lines(data);
    ASSERT_FALSE(lines.empty());
    // The summary has to be the last line, after any detail about the single call.
    EXPECT_EQ(lines.back(), kUnavailable + c.reason);
    if (!c.log.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.log), lines.end()) << c.log;
    }
    EXPECT_EQ(sim_.live_swap_chains(), 0);
    EXPECT_EQ(live_context_count(), 0);
  }
}

TEST_F(D3D12CanvasTest, RefusedAttachLeavesNoSwapChain) {
  // The swap chain already exists when the attach step is refused, so set-up has to take it down
  // again.
  sim_.refuse_attach(true);
  std::string reason;
  EXPECT_EQ(make(&reason), nullptr);
  EXPECT_EQ(reason, "the SwapChainPanel refused the composition swap chain");
  EXPECT_EQ(sim_.live_swap_chains(), 0);
  // An empty attach callback is a refusal too.
  auto canvas = ensure_d3d12_canvas(8, 8, nullptr, nullptr, &reason);
  EXPECT_EQ(canvas, nullptr);
  EXPECT_EQ(reason, "the SwapChainPanel refused the composition swap chain");
}

TEST_F(D3D12CanvasTest, WithoutFrameLatencyTheCanvasHasNoWaitable) {
  // Frame latency is optional: its failure does not fail set-up. Callers must therefore accept a
  // null waitable and still draw.
  sim_.fail_next(Op::set_frame_latency, gpu::kFail);
  auto canvas = make();
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->frame_waitable(), nullptr);
  EXPECT_TRUE(canvas->draw_frame(8, 8, fill));
}

TEST_F(D3D12CanvasTest, AdapterChoiceFollowsTheWarpSwitch) {
  const SimDevice::AdapterConfig hardware{u"Card", 0x10DE, 0x2204, 0};
  const SimDevice::AdapterConfig warp_flag{u"Basic Render", 0x1414, 0x8C,
                                           gpu::kAdapterFlagSoftware};
  // Has the software flag cleared, so the adapter can be recognised by its vendor and device ids
  // alone. The one above carries the flag as well.
  const SimDevice::AdapterConfig warp_ids{u"Basic Render", 0x1414, 0x8C, 0};
  // An adapter whose description cannot be read is not counted, so when it is the only one the
  // reason is the same as for an empty list.
  const SimDevice::AdapterConfig broken{u"Broken", 0x10DE, 1, 0, gpu::kFail};
  const std::string kWarpLine =
      "WREN_DEV_WARP_CANVAS=1: development-only WARP canvas, not the shipped GPU path";
  const std::string kSkip =
      " \"Basic Render\" is the software renderer (WARP) - skipped by design (the CPU canvas is "
      "the software path)";
  struct Case {
    const char* name;
    // The switch is on for "1", "1x" and "1234567", and off for null, "", "0" and the eight
    // characters of "12345678". A value longer than seven characters is thus taken as unset, even
    // though it begins with 1.
    const char* env;
    // The switch works in both directions. Off, the software adapter is skipped; on, a hardware
    // adapter is passed over even when it is first, and set-up fails if there is no other.
    std::vector<SimDevice::AdapterConfig> adapters;
    std::string device_on;  // empty: set-up fails with `reason`
    std::string reason;
    std::vector<std::string> lines;  // lines before the device or the failure
  } cases[] = {
      {"hardware", nullptr, {warp_flag, hardware}, "Card", "", {"adapter 0" + kSkip}},
      {"only warp",
       nullptr,
       {warp_ids},
       "",
       "the only adapter is the software renderer (WARP)",
       {"adapter 0" + kSkip}},
      {"none", nullptr, {}, "", "no DXGI adapter at all", {}},
      {"undescribed only", nullptr, {broken}, "", "no DXGI adapter at all", {}},
      {"warp wanted", "1", {hardware, warp_ids}, "Basic Render", "", {kWarpLine}},
      {"warp 1x", "1x", {hardware, warp_flag}, "Basic Render", "", {kWarpLine}},
      {"warp 7 chars", "1234567", {warp_flag}, "Basic Render", "", {kWarpLine}},
      {"warp wanted, none there",
       "1",
       {hardware},
       "",
       "no adapter accepted D3D12CreateDevice at feature level 11_0",
       {kWarpLine}},
      {"8 chars",
       "12345678",
       {warp_flag},
       "",
       "the only adapter is the software renderer (WARP)",
       {"adapter 0" + kSkip}},
      {"zero", "0", {hardware}, "Card", "", {}},
      {"empty", "", {hardware}, "Card", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataFolder data;
    ScopedEnvironment env;
    env.set("WREN_DEV_WARP_CANVAS", c.env);
    sim_.set_adapters(c.adapters);
    std::string reason;
    auto canvas = make(&reason);
    // Starts with the lines special to the case and adds the common ending, so the comparison
    // below covers the whole log in order.
    std::vector<std::string> expected = c.lines;
    if (c.device_on.empty()) {
      EXPECT_EQ(canvas, nullptr);
      EXPECT_EQ(reason, c.reason);
      expected.push_back(kUnavailable + c.reason);
    } else {
      EXPECT_TRUE(canvas);
      expected.push_back("Direct3D 12 device on \"" + c.device_on + "\"");
      expected.push_back(kProbeOk);
      expected.push_back(kActive);
    }
    EXPECT_EQ(log_lines(data), expected);
    // The canvas goes before the next case swaps the adapters, and the probe's result is dropped
    // because the expected lines include the probe's own.
    canvas.reset();
    reset_composite_probe();
  }
}

TEST_F(D3D12CanvasTest, ReleaseCallbackRunsAtEachTeardownOfAReadyCanvas) {
  int released = 0;
  {
    auto canvas = make();
    canvas->set_release_callback([&] { ++released; });
    sim_.fail_next(Op::present, gpu::kDeviceRemoved);
    // The paint and submission succeeded and only the present failed, so the frame counts as
    // drawn. The loss shows in `lost()` and the callback, not in the return value.
    EXPECT_TRUE(canvas->draw_frame(8, 8, fill));  // a failed present still drew
    EXPECT_EQ(released, 1);
    // Recreation keeps the callback that was set and does not run it. That is why the destruction
    // below can bring the count to 2.
    ASSERT_TRUE(canvas->draw_frame(8, 8, fill));  // recreated
    EXPECT_EQ(released, 1);
  }
  EXPECT_EQ(released, 2);  // destroyed while ready, after the recreation
  {
    auto canvas = make();
    canvas->set_release_callback([&] { ++released; });
    sim_.fail_next(Op::present, gpu::kFail);
    canvas->draw_frame(8, 8, fill);
    // The teardown at the loss already ran the callback. The destructor finds a canvas that is not
    // ready and leaves the count at 3, so resources are given up once for each time they were
    // built.
    EXPECT_EQ(released, 3);
  }
  EXPECT_EQ(released, 3);  // destroyed while lost
}

TEST_F(D3D12CanvasTest, ReleasedCanvasStaysDown) {
  auto canvas = make();
  // A release is deliberate: the canvas reports itself lost, but not as a failed recovery, so an
  // owner that waits for `recovery_failed()` does not fall back. Later frames are refused and do
  // not recreate it.
  canvas->release();
  EXPECT_TRUE(canvas->lost());
  EXPECT_FALSE(canvas->recovery_failed());
  EXPECT_EQ(canvas->last_error(), "released");
  EXPECT_EQ(canvas->direct_context(), nullptr);
  EXPECT_EQ(canvas->device(), nullptr);
  EXPECT_EQ(canvas->frame_waitable(), nullptr);
  EXPECT_EQ(canvas->begin_frame(8, 8), nullptr);
  EXPECT_FALSE(canvas->draw_frame(8, 8, fill));
  EXPECT_EQ(sim_.live_swap_chains(), 0);
  EXPECT_EQ(live_context_count(), 0);
}

// The states of loss and recovery, walked in order.
TEST_F(D3D12CanvasTest, LossAndRecoveryStates) {
  auto canvas = make();
  // healthy
  EXPECT_FALSE(canvas->lost());
  EXPECT_FALSE(canvas->recovery_failed());
  EXPECT_EQ(canvas->last_error(), "");
  ASSERT_TRUE(canvas->draw_frame(8, 8, fill));
  // lost, not yet retried: a removal at the start of a frame
  sim_.remove_device(gpu::kDeviceHung);
  // The removal is noticed before painting, so no frame is drawn. Recreation waits for the next
  // call, which lets the owner see the lost state in between.
  EXPECT_FALSE(canvas->draw_frame(8, 8, fill));
  const std::string loss = "the device was removed (reason 0x887A0006)";
  EXPECT_TRUE(canvas->lost());
  EXPECT_FALSE(canvas->recovery_failed());
  EXPECT_EQ(canvas->last_error(), loss);
  EXPECT_EQ(lost_calls_, 1);
  EXPECT_TRUE(logged(kLost + loss));
  // The panel no longer holds the dead swap chain once the loss has been handled.
  EXPECT_EQ(sim_.attached(), nullptr);
  // recreated, at the size of the frame that recreated it
  ASSERT_TRUE(canvas->draw_frame(20, 10, fill));
  EXPECT_TRUE(logged(kRecreated));
  EXPECT_FALSE(canvas->lost());
  EXPECT_FALSE(canvas->recovery_failed());
  EXPECT_EQ(canvas->last_error(), "");
  EXPECT_EQ(sim_.last_frame()->width(), 20);
  // lost again after recreation: final
  sim_.fail_next(Op::present, gpu::kFail);
  EXPECT_TRUE(canvas->draw_frame(20, 10, fill));
  EXPECT_EQ(canvas->last_error(), "Present failed (0x80004005)");
  // This device was already a replacement, so the second loss is final at once, without another
  // try. The count of recreated lines below stays at 1.
  EXPECT_TRUE(canvas->recovery_failed());
  EXPECT_FALSE(canvas->draw_frame(20, 10, fill));
  EXPECT_EQ(count_logged(kRecreated), 1);
  EXPECT_EQ(lost_calls_, 2);
  // released while lost keeps its text and answers
  canvas->release();
  EXPECT_EQ(canvas->last_error(), "Present failed (0x80004005)");
  EXPECT_TRUE(canvas->recovery_failed());
}

TEST_F(D3D12CanvasTest, FailedRecreationReportsRecoveryFailed) {
  auto canvas = make();
  sim_.fail_next(Op::present, gpu::kDeviceReset);  // on a device that reports no removal
  EXPECT_TRUE(canvas->draw_frame(8, 8, fill));
  // The present returned a reset while the device itself reports no removal, so the text carries
  // the code of the call and a reason of zero.
  const std::string loss = "the device was removed or reset (0x887A0007, reason 0x00000000)";
  EXPECT_EQ(canvas->last_error(), loss);
  // Armed after the loss, so it hits the recreation and not the first set-up.
  sim_.fail_next(Op::create_swap_chain, gpu::kOutOfMemory);
  EXPECT_FALSE(canvas->draw_frame(8, 8, fill));
  const std::string why = "CreateSwapChainForComposition failed (0x8007000E)";
  // Both causes are joined, the loss first, so the text handed to the fallback explains why the
  // device went and why it did not come back.
  EXPECT_EQ(canvas->last_error(), loss + "; recreating the device failed: " + why);
  EXPECT_TRUE(canvas->recovery_failed());
  EXPECT_TRUE(logged("Direct3D 12 canvas could not be recreated: " + why));
  EXPECT_EQ(sim_.live_swap_chains(), 0);
  // The window then falls back to the software canvas.
  wren::set_setting_string("wren_canvas_engine", "auto");
  // The replacement is made before the old canvas is released, while its error text can still be
  // read.
  auto fallback = canvas_lost_fallback(canvas->last_error(), nullptr);
  canvas->release();
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->draw_frame(8, 8, fill));
}

TEST_F(D3D12CanvasTest, WindowsOnOneDeviceAreLostAndRecreatedTogether) {
  auto a = make();
  auto b = make();
  ASSERT_TRUE(a->draw_frame(8, 8, fill));
  ASSERT_TRUE(b->draw_frame(8, 8, fill));
  ASSERT_EQ(a->device(), b->device());  // one adapter, one device object
  sim_.remove_device(gpu::kDeviceHung);
  // Only `a` begins a frame. `b` has done nothing, yet it is lost in the same step and carries the
  // text of `a` inside its own.
  EXPECT_EQ(a->begin_frame(8, 8), nullptr);
  const std::string loss = "the device was removed (reason 0x887A0006)";
  EXPECT_EQ(a->last_error(), loss);
  const std::string shared = "another window lost the shared Direct3D 12 device (" + loss + ")";
  EXPECT_EQ(b->last_error(), shared);
  // One callback for each window, two in all.
  EXPECT_EQ(lost_calls_, 2);
  // Both recreate on their next frames, on a new device.
  ASSERT_TRUE(a->draw_frame(8, 8, fill));
  ASSERT_TRUE(b->draw_frame(8, 8, fill));
  EXPECT_EQ(count_logged(kRecreated), 2);
}

TEST_F(D3D12CanvasTest, LossPropagatesOnlyForARemovedDevice) {
  struct Case {
    const char* name;
    Op op;
    gpu::Result code;
    bool remove;
    // After the warm-up frames at 8 × 20, a width of 8 keeps the buffers and 30 forces a resize,
    // which is the only way to reach the two resize failures.
    int width;  // the frame's; the canvases start at 8 × 8
    std::string text;
    bool other_lost;
  } cases[] = {
      {"present removed", Op::present, gpu::kDeviceRemoved, true, 8,
       "the device was removed or reset (0x887A0005, reason 0x887A0006)", true},
      {"present failed", Op::present, gpu::kFail, false, 8, "Present failed (0x80004005)", false},
      {"resize failed", Op::resize_buffers, gpu::kOutOfMemory, false, 30,
       "ResizeBuffers 30x20 failed (0x8007000E)", false},
      {"resize wrap failed", Op::wrap_render_target, gpu::kFail, false, 30,
       "the resized back buffers could not be wrapped", false},
      {"signal failed", Op::signal, gpu::kFail, false, 8, "fence Signal failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lost_calls_ = 0;
    auto a = make();
    auto b = make();
    auto other = make();
    ASSERT_TRUE(a->draw_frame(8, 20, fill));
    ASSERT_TRUE(b->draw_frame(8, 20, fill));
    other->release();  // not ready: never lost again
    // The present fails in the frame, after the device went away during the paint.
    sim_.fail_next(c.op, c.code);
    // The failure is armed after the warm-up frames, so they cannot use it up. In the first case
    // the device also goes away during the paint, which gets past the check at the start of the
    // frame and surfaces at the present.
    a->draw_frame(c.width, 20, [&](wren::gfx::Canvas* canvas) {
      fill(canvas);
      if (c.remove) sim_.remove_device(gpu::kDeviceHung);
    });
    EXPECT_EQ(a->last_error(), c.text);
    // Only a removed device takes `b` along. A failed present, resize or signal on a device that
    // still works stays with `a`, and the released canvas never adds to the count.
    EXPECT_EQ(lost_calls_, c.other_lost ? 2 : 1);
    EXPECT_EQ(b->lost(), c.other_lost);
    EXPECT_EQ(other->last_error(), "released");
    if (c.other_lost) {
      EXPECT_EQ(b->last_error(),
                "another window lost the shared Direct3D 12 device (" + c.text + ")");
    }
    // The first loss wins: the lost canvas keeps its text through another window's loss.
    sim_.remove_device(gpu::kDeviceHung);
    // This loss belongs to `b`. `a` is either lost already or untouched by it, and its first text
    // must remain, since that names the real cause.
    b->draw_frame(8, 20, fill);
    EXPECT_EQ(a->last_error(), c.text);
  }
}

TEST_F(D3D12CanvasTest, PropagatedTextsNest) {
  auto a = make();
  auto b = make();
  auto c = make();
  // b loses c from inside its own loss; c is still ready when its turn comes in a's walk.
  sim_.remove_device(gpu::kDeviceHung);
  EXPECT_EQ(a->begin_frame(8, 8), nullptr);
  const std::string loss = "the device was removed (reason 0x887A0006)";
  const std::string once = "another window lost the shared Direct3D 12 device (" + loss + ")";
  EXPECT_EQ(b->last_error(), once);
  // The text of `c` wraps that of `b`, which wraps that of `a`. The count of three shows that each
  // canvas is still lost exactly once, although it can be reached by two routes.
  EXPECT_EQ(c->last_error(), "another window lost the shared Direct3D 12 device (" + once + ")");
  EXPECT_EQ(lost_calls_, 3);
}

// ---- Fault guard -----------------------------------------------------------------------------

TEST_F(D3D12CanvasTest, GuardedFaultsBecomeLossesWithTheirExplanation) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  const std::string memory = "GPU memory in use 512 of 4096 MB local, 3 of 8 MB shared";
  const std::string frame = "the GPU device failed in the middle of a frame";
  // Chooses where the fault strikes: inside the caller's paint, or later in the canvas's own flush
  // or submit, after the paint has returned.
  enum class Where { paint, flush, submit };
  struct Case {
    const char* name;
    Where where;
    // 0x28 and 0xFFFF lie close to address zero, as a read through a null pointer does. During
    // flush or submit they are explained by a missing descriptor heap.
    std::uint64_t address;
    // The memory sentence is added only when the simulator reports memory, so the cases without it
    // show that the text still closes properly.
    bool refuse_sampler, remove, with_memory;
    std::string text;
  } cases[] = {
      {"refused heap", Where::paint, 0x7FF000, true, false, true,
       frame +
           " (the driver refused a shader-visible sampler descriptor heap of 2048 "
           "(0x8007000E); " +
           memory + ")"},
      {"null heap in flush", Where::flush, 0x28, false, false, true,
       frame +
           " (Skia read a null descriptor heap while submitting the frame (the driver "
           "refused it, then granted the probe); " +
           memory + ")"},
      {"null heap in submit", Where::submit, 0xFFFF, false, false, false,
       frame + " (Skia read a null descriptor heap while submitting the frame (the driver "
               "refused it, then granted the probe))"},
      {"removed device", Where::paint, 0x1234, false, true, false,
       frame + " (device removed, reason 0x887A0006)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedDataFolder data;
    // Each case has its own simulator, so a refused heap, a fault or a removal cannot carry over
    // to the next one.
    SimDevice sim;
    sim.install();
    if (c.with_memory)
      sim.set_memory(std::array<gpu::MemoryInfo, 2>{gpu::MemoryInfo{4096 * MiB, 512 * MiB},
                                                    gpu::MemoryInfo{8 * MiB, 3 * MiB}});
    int lost = 0;
    auto canvas = ensure_d3d12_canvas(
        8, 8, sim.attach(), [&] { ++lost; }, nullptr);
    ASSERT_TRUE(canvas);
    // Refusals and faults are armed once the canvas exists. Armed earlier they would hit the
    // probe's drawing and fail the set-up instead of the frame.
    if (c.refuse_sampler) sim.refuse_heap(gpu::HeapType::sampler, 2048, gpu::kOutOfMemory);
    if (c.where == Where::flush) sim.fault_in(SimDevice::FaultSite::flush, c.address);
    if (c.where == Where::submit) sim.fault_in(SimDevice::FaultSite::submit, c.address);
    bool painted_after = false;
    EXPECT_FALSE(canvas->draw_frame(8, 8, [&](wren::gfx::Canvas* g) {
      fill(g);
      if (c.remove) sim.remove_device(gpu::kDeviceHung);
      if (c.where == Where::paint) gpu::raise_access_violation(c.address);
      painted_after = c.where != Where::paint;
    }));
    EXPECT_EQ(painted_after, c.where != Where::paint);
    EXPECT_EQ(canvas->last_error(), c.text);
    EXPECT_TRUE(canvas->lost());
    EXPECT_EQ(lost, 1);
    EXPECT_GE(sim.abandons(), 1);
    // The fault comes before the present, so the half-drawn frame never reaches the screen.
    EXPECT_EQ(sim.presents(), 0);
    EXPECT_EQ(seh_guard_leave(), 0);  // the guarded region was left
    auto lines = log_lines(data);
    EXPECT_EQ(lines.back(), kLost + c.text);
    // Nothing of the fault stays behind: the next frame recreates the canvas and draws.
    EXPECT_TRUE(canvas->draw_frame(8, 8, fill));
    reset_composite_probe();
  }
}

TEST_F(D3D12CanvasTest, FaultDuringSetUpFailsTheSetUpWithTheFaultText) {
  sim_.refuse_heap(gpu::HeapType::cbv_srv_uav, 256, gpu::kFail);
  // 0x10 is close to zero too, but the text names the refused heap. A refusal found on asking the
  // driver is stronger evidence than the address.
  sim_.fault_in(SimDevice::FaultSite::submit, 0x10);  // the probe's submit
  std::string reason;
  EXPECT_EQ(make(&reason), nullptr);
  const std::string text =
      "the GPU device failed in the middle of the canvas setup (the driver refused a "
      "shader-visible CBV/SRV/UAV descriptor heap of 256 (0x80004005))";
  EXPECT_EQ(reason, text);
  EXPECT_TRUE(logged("Direct3D 12 canvas: " + text));
  EXPECT_EQ(log().back(), kUnavailable + text);
  EXPECT_EQ(sim_.live_swap_chains(), 0);
  EXPECT_EQ(live_context_count(), 0);
  // The guard must be left on this path as well; a region left open would catch faults that have
  // nothing to do with the canvas.
  EXPECT_EQ(seh_guard_leave(), 0);
}

TEST_F(D3D12CanvasTest, OtherExceptionsPassThroughTheGuard) {
  auto canvas = make();
  // The guard turns only access violations into losses. An exception from the paint reaches the
  // caller, the guard is left on the way out, and the same canvas draws the next frame.
  EXPECT_THROW(canvas->draw_frame(
                   8, 8, [](wren::gfx::Canvas*) { throw std::runtime_error("paint failed"); }),
               std::runtime_error);
  EXPECT_EQ(seh_guard_leave(), 0);
  EXPECT_FALSE(canvas->lost());
  EXPECT_TRUE(canvas->draw_frame(8, 8, fill));
}

// Runs in the child process of a death test and is not expected to return. The exit codes tell the
// wrong outcomes apart: 3 when set-up failed, 4 when the fault was swallowed.
void fault_on_a_healthy_device(const char* crash_dir) {
  rlimit no_core{0, 0};
  // The crash is intended, so no core file should be written for it.
  setrlimit(RLIMIT_CORE, &no_core);
  ::setenv("WREN_CRASH_DIR", crash_dir, 1);
  SimDevice sim;
  sim.install();
  auto canvas = ensure_d3d12_canvas(8, 8, sim.attach(), nullptr, nullptr);
  if (!canvas) std::_Exit(3);
  // 0x4000 is below the 0xFFFF accepted during submit, but this fault comes from the paint, no
  // heap is refused and the device is present. With no explanation left, it must not be treated as
  // a loss.
  canvas->draw_frame(8, 8, [](wren::gfx::Canvas*) { gpu::raise_access_violation(0x4000); });
  std::_Exit(4);
}

TEST_F(D3D12CanvasTest, UnexplainedFaultGoesToTheCrashReporter) {
  wren::testing::TempFolder crash;
  // The child has to die of the signal itself. The report it wrote on the way is read afterwards
  // by the parent, from the folder passed in.
  EXPECT_EXIT(fault_on_a_healthy_device(crash.path().c_str()), ::testing::KilledBySignal(SIGSEGV),
              "");
  std::string report = wren::testing::read_bytes(crash.path() / "wrenfolio-pending-crash.txt");
  EXPECT_NE(report.find("causa: access violation dentro la tela Direct3D 12 (device sano: non e' "
                        "una perdita)\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("all'indirizzo 0x4000"), std::string::npos) << report;
}

// ---- Composite probe -------------------------------------------------------------------------

TEST_F(D3D12CanvasTest, CompositeProbeToleratesTwoStepsAndWantsOpaque) {
  struct Case {
    // The value reads as alpha, blue, green, red, against an expected rgb of 20 60 C0. 0xFFC25F21
    // is off by +1, −1 and +2 and passes; 0xFFC06023 has red off by 3 and fails; 0xFEC25F21 fails
    // on alpha alone, which has no tolerance.
    std::uint32_t pixel;
    std::string failure;
  } cases[] = {
      {0xFFC25F21, ""},
      {0xFFC06020, ""},
      {0xFEC25F21, "offscreen->target composite returned 0xFEC25F21 (expected rgb 2060C0)"},
      {0xFFC06023, "offscreen->target composite returned 0xFFC06023 (expected rgb 2060C0)"},
      {0xFF000000, "offscreen->target composite returned 0xFF000000 (expected rgb 2060C0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pixel);
    reset_composite_probe();
    sim_.set_probe_pixel(c.pixel);
    std::string reason;
    auto canvas = make(&reason);
    EXPECT_EQ(canvas == nullptr, !c.failure.empty());
    EXPECT_EQ(reason, c.failure);
  }
}

TEST_F(D3D12CanvasTest, FailedProbeHoldsForTheProcess) {
  sim_.set_probe_pixel(0xFEC25F21);
  sim_.remove_device(gpu::kDeviceHung);  // no live device yet: the probe's device is new
  std::string first, second;
  EXPECT_EQ(make(&first), nullptr);
  // From here a real probe draw would pass, so the second failure with the same text can only come
  // from the remembered result. The single log line shows that the probe was not run again.
  sim_.set_probe_pixel(std::nullopt);
  EXPECT_EQ(make(&second), nullptr);
  EXPECT_EQ(first, "offscreen->target composite returned 0xFEC25F21 (expected rgb 2060C0)");
  EXPECT_EQ(second, first);
  EXPECT_EQ(count_logged("GPU composite probe FAILED: "), 1);
}

TEST_F(D3D12CanvasTest, RealProbeDrawPasses) {
  auto canvas = make();
  EXPECT_TRUE(canvas);
  EXPECT_TRUE(logged(kProbeOk));
}

TEST_F(D3D12CanvasTest, MemoryReportNeedsTheLocalQuery) {
  EXPECT_EQ(gpu_memory_report(nullptr), "");
  std::shared_ptr<gpu::Factory> factory;
  ASSERT_EQ(sim_.create_factory(&factory), gpu::kOk);
  std::shared_ptr<gpu::Adapter> adapter;
  ASSERT_EQ(factory->enum_adapters(0, &adapter), gpu::kOk);
  // Without figures for local memory the report is empty and not a row of zeros, so callers can
  // append it only when it says something.
  EXPECT_EQ(gpu_memory_report(adapter.get()), "");
  sim_.set_memory(
      std::array<gpu::MemoryInfo, 2>{gpu::MemoryInfo{1572864, 524288}, gpu::MemoryInfo{}});
  // The first number of each pair is the budget and the second the usage. 1,572,864 bytes are 1.5
  // MiB and print as 2, while 524,288 are 0.5 MiB and print as 0: halves go to the even number.
  EXPECT_EQ(gpu_memory_report(adapter.get()),
            "GPU memory in use 0 of 2 MB local, 0 of 0 MB shared");
}

TEST(Hresult, EightUpperCaseDigitsWithoutSignExtension) {
  // The code is negative as a signed 32-bit number. Widened with its sign it would print as
  // 0xFFFFFFFF887A0005, so it must be turned into an unsigned 32-bit value first.
  EXPECT_EQ(hresult_text(gpu::kDeviceRemoved), "0x887A0005");
  EXPECT_EQ(hresult_text(0), "0x00000000");
  EXPECT_EQ(hresult_text(0x1abc), "0x00001ABC");
}

// ---- This machine: no adapter ----------------------------------------------------------------

TEST(ProductionDevice, EveryWindowFallsBackToTheSoftwareCanvas) {
  ScopedDataFolder data;
  ScopedEnvironment env;
  env.set("WREN_DEV_CPU_CANVAS", nullptr);
  env.set("WREN_DEV_WARP_CANVAS", nullptr);
  // Takes away the simulated layer an earlier test may have installed, so set-up runs on the
  // production device.
  gpu::set_layer(nullptr);
  D3D12CanvasFactory factory = [](std::string* reason) {
    return ensure_d3d12_canvas(
        64, 48, [](gpu::SwapChain*) { return true; }, nullptr, reason);
  };
  std::string reason;
  auto canvas = choose_canvas(
      factory, [](void*, int, int, std::size_t) {}, &reason);
  ASSERT_TRUE(canvas);
  EXPECT_EQ(canvas->direct_context(), nullptr);
  EXPECT_TRUE(canvas->draw_frame(8, 8, fill));
  // Three parts report in turn: the Direct3D set-up its failure, the engine choice its decision
  // with the same reason, and the software canvas its start.
  EXPECT_EQ(log_lines(data),
            (std::vector<std::string>{
                "Direct3D 12 canvas unavailable: no DXGI adapter at all",
                "canvas engine: Direct3D 12 unavailable, drawing with the CPU (no DXGI adapter at "
                "all)",
                "Software (CPU) canvas active (Cairo raster): automatic fallback"}));

  // Stored in the same scoped folder, so the next choice reads it and returns no canvas. The
  // reason it fills in then goes straight into the message for the user.
  wren::set_setting_string("wren_canvas_engine", "d3d12");
  EXPECT_EQ(choose_canvas(factory, nullptr, &reason), nullptr);
  EXPECT_EQ(reason, "no DXGI adapter at all");
  EXPECT_NE(d3d12_required_message(reason).find(u"(no DXGI adapter at all)"), std::u16string::npos);
}

}  // namespace
