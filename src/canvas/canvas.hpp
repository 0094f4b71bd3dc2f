// A window's drawing surface: one interface, drawn on the graphics card when one is usable
// (the Direct3D 12 canvas) or by the processor (the software canvas).
//
// All operations are called on the UI thread; the interface takes no lock. Sizes are
// physical pixels.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace wren::gfx {
class Canvas;
}

namespace wrenwin {

namespace gpu {
// The GPU drawing context and device of the Direct3D 12 canvas.
class DirectContext;
class Device;
}  // namespace gpu

// An event the frame pump waits on: an eventfd, shared by whoever still needs it.
class Waitable {
 public:
  // Null when the system gives no eventfd.
  static std::shared_ptr<Waitable> make();
  // A counting event starting at `initial`: each wait consumes one signal.
  static std::shared_ptr<Waitable> make_semaphore(unsigned initial);
  ~Waitable();
  Waitable(const Waitable&) = delete;
  Waitable& operator=(const Waitable&) = delete;

  int fd() const { return fd_; }
  void signal();
  // Waits up to `timeout_ms` for a signal and consumes it; true when one came.
  bool wait(int timeout_ms);

 private:
  explicit Waitable(int fd) : fd_(fd) {}
  int fd_;
};

using CanvasPaint = std::function<void(wren::gfx::Canvas*)>;
// Receives a finished software frame: premultiplied BGRA, top row first, `row_bytes` apart.
// The pixels are the canvas's own and valid only during the call.
using PresentSink = std::function<void(void* pixels, int width, int height, std::size_t row_bytes)>;
// Memory a software frame may be drawn into in place: `row_bytes` apart, at least width × 4
// and a multiple of 4. No pixels: the canvas draws into memory of its own.
struct FrameMemory {
  void* pixels = nullptr;
  std::size_t row_bytes = 0;
};
// The memory of the next `width` × `height` frame: where it is shown, so that it is neither
// allocated and faulted in twice nor copied. It must keep the last frame drawn into it, and
// stay valid until the next call or the canvas's release.
using FrameTarget = std::function<FrameMemory(int width, int height)>;

class CanvasD3D12 {
 public:
  virtual ~CanvasD3D12() = default;

  // The canvas for a frame of this size, or null (size not positive, or no surface).
  virtual wren::gfx::Canvas* begin_frame(int width, int height) = 0;
  // Shows the frame begun.
  virtual void present() = 0;
  // begin_frame, `paint` (which must hold a callable), present; false when no frame began.
  virtual bool draw_frame(int width, int height, const CanvasPaint& paint) = 0;
  virtual gpu::DirectContext* direct_context() const = 0;
  virtual gpu::Device* device() const = 0;
  virtual std::shared_ptr<Waitable> frame_waitable() const = 0;
  virtual bool lost() const = 0;
  virtual bool recovery_failed() const = 0;
  // UTF-8; empty while healthy.
  virtual const std::string& last_error() const = 0;
  virtual void set_scale(float scale) = 0;
  virtual void set_release_callback(std::function<void()> callback) = 0;
  virtual void release() = 0;
};

}  // namespace wrenwin
