/*
 * Provides the canvas that draws with the processor and the rules that pick between it and the
 * Direct3D 12 one. CpuCanvas implements the same interface as the GPU canvas, so callers hold
 * either through one pointer; a frame goes from begin_frame through the paint callback to present,
 * which passes the pixels to the sink. choose_canvas decides at start-up and canvas_lost_fallback
 * after a loss, both reading the engine preference from the settings.
 */
#include <cstdlib>
#include <cstring>

#include "canvas/app_log.hpp"
#include "canvas/canvas_engine.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "gfx/image.hpp"

namespace wrenwin {
namespace {

constexpr const char* kEngineKey = "wren_canvas_engine";

// Draws with cairo into the target's memory, else its own, and hands each finished frame to
// the sink.
class CpuCanvas final : public CanvasD3D12 {
 public:
  CpuCanvas(PresentSink sink, FrameTarget target)
      : present_sink_(std::move(sink)), target_(std::move(target)) {}

  // The target is asked for memory on each frame because its buffer may move; a new address or
  // size rebuilds the surface, otherwise the old one is reused. Without a target, or when it
  // offers no pixels, both pointers are null and the canvas keeps its own memory.
  wren::gfx::Canvas* begin_frame(int width, int height) override {
    if (width <= 0 || height <= 0) return nullptr;
    const FrameMemory memory = target_ ? target_(width, height) : FrameMemory{};
    if (!surface_ || surface_->width() != width || surface_->height() != height ||
        memory.pixels != wrapped_) {
      // The old surface goes first, so if neither wrapping nor allocating works no stale surface
      // is left for present to send.
      surface_.reset();
      wrapped_ = nullptr;
      if (memory.pixels) {
        surface_ = wren::gfx::Surface::wrap(memory.pixels, width, height, memory.row_bytes);
        if (surface_) wrapped_ = memory.pixels;
      }
      // Reached with no target memory, or when wrapping it failed; wrapped_ then stays null, so
      // offered memory is tried again on the next frame.
      if (!surface_) surface_ = wren::gfx::Surface::make(width, height);
      if (!surface_) return nullptr;
    }
    return &surface_->canvas();
  }

  void present() override {
    if (!surface_ || !present_sink_) return;
    wren::gfx::Pixmap pm = surface_->pixmap();
    if (!pm.pixels) return;
    present_sink_(pm.pixels, pm.width, pm.height, pm.row_bytes);
  }

  bool draw_frame(int width, int height, const CanvasPaint& paint) override {
    wren::gfx::Canvas* canvas = begin_frame(width, height);
    if (!canvas) return false;
    paint(canvas);
    present();
    return true;
  }

  gpu::DirectContext* direct_context() const override { return nullptr; }
  gpu::Device* device() const override { return nullptr; }
  std::shared_ptr<Waitable> frame_waitable() const override { return nullptr; }
  // Drawing here depends on no device, so the loss and recovery queries have constant answers and
  // last_error stays empty.
  bool lost() const override { return false; }
  bool recovery_failed() const override { return false; }
  const std::string& last_error() const override { return reason_; }
  void set_scale(float) override {}
  void set_release_callback(std::function<void()> callback) override {
    on_release_ = std::move(callback);
  }
  // The callback runs while the surface still exists, and is moved out first so that a second
  // release does not call it again.
  void release() override {
    if (on_release_) {
      auto callback = std::move(on_release_);
      on_release_ = nullptr;
      callback();
    }
    surface_.reset();
    wrapped_ = nullptr;
  }

 private:
  PresentSink present_sink_;
  FrameTarget target_;
  std::unique_ptr<wren::gfx::Surface> surface_;
  void* wrapped_ = nullptr;  // the target's memory surface_ draws into, if any
  std::function<void()> on_release_;
  std::string reason_;
};

void log_cpu_fallback(const std::string& reason) {
  app_log("canvas engine: Direct3D 12 unavailable, drawing with the CPU (" + reason + ")");
}

bool cpu_forced() {
  const char* v = std::getenv("WREN_DEV_CPU_CANVAS");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace

std::unique_ptr<CanvasD3D12> make_cpu_canvas(PresentSink present_sink, const std::string& reason,
                                             FrameTarget target) {
  app_log("Software (CPU) canvas active (Cairo raster): " + reason);
  return std::make_unique<CpuCanvas>(std::move(present_sink), std::move(target));
}

// Any stored text other than "d3d12" or "cpu" counts as automatic.
int canvas_engine_pref() {
  std::string v = wren::setting_string(kEngineKey, "auto");
  if (v == "d3d12") return canvas_engine_d3d12;
  if (v == "cpu") return canvas_engine_cpu;
  return canvas_engine_auto;
}

void set_canvas_engine_pref(int engine) {
  wren::set_setting_string(kEngineKey, engine == canvas_engine_d3d12 ? "d3d12"
                                       : engine == canvas_engine_cpu ? "cpu"
                                                                     : "auto");
}

// The environment variable beats the preference, and a CPU preference means the GPU factory is
// never called. Automatic turns a GPU failure into a CPU canvas and leaves *reason untouched; the
// GPU-only preference returns null and fills *reason instead.
std::unique_ptr<CanvasD3D12> choose_canvas(const D3D12CanvasFactory& make_d3d12,
                                           const PresentSink& present_sink, std::string* reason,
                                           const FrameTarget& target) {
  if (cpu_forced())
    return make_cpu_canvas(present_sink, "forced by WREN_DEV_CPU_CANVAS=1 (development)", target);
  int pref = canvas_engine_pref();
  if (pref == canvas_engine_cpu)
    return make_cpu_canvas(present_sink, "Preferences > General > Graphics engine: Software (CPU)",
                           target);
  std::string failure;
  if (make_d3d12) {
    if (auto canvas = make_d3d12(&failure)) return canvas;
  }
  if (failure.empty()) failure = "Direct3D 12 setup failed";
  if (pref == canvas_engine_d3d12) {
    app_log("canvas engine: Direct3D 12 only (Preferences), no CPU fallback");
    if (reason) *reason = failure;
    return nullptr;
  }
  log_cpu_fallback(failure);
  return make_cpu_canvas(present_sink, "automatic fallback", target);
}

// Null means the user chose the GPU only, so a lost canvas must not be replaced by the CPU one.
std::unique_ptr<CanvasD3D12> canvas_lost_fallback(const std::string& reason,
                                                  const PresentSink& present_sink,
                                                  const FrameTarget& target) {
  if (canvas_engine_pref() == canvas_engine_d3d12) return nullptr;
  log_cpu_fallback("lost at run time: " + reason);
  return make_cpu_canvas(present_sink, "automatic fallback after a device loss", target);
}

// A null canvas is labelled as GPU because choose_canvas returns null just in the GPU-only case.
std::string canvas_engine_label(const CanvasD3D12* canvas) {
  if (!canvas || canvas->direct_context()) return wren::tr("Graphics card (GPU)");
  return wren::tr("Software rendering (CPU)");
}

std::u16string d3d12_required_message(const std::string& reason) {
  std::u16string text = wren::wtr(
      u"The graphics card is not available on this PC, and Edit ▸ Preferences… ▸ General ▸ "
      u"Graphics engine is set to Graphics card (GPU). Choose Automatic or Software (CPU) there "
      u"to draw the canvas with the processor.");
  if (!reason.empty()) text += u"\n\n(" + wren::to_utf16(reason) + u")";
  return text;
}

}  // namespace wrenwin
