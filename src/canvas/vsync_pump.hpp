// Paces a window's animation frames by its swap chain: one background thread waits for the
// frame-latency waitable and then calls the frame callback, at most once per wake-up however
// often frames were requested. Without a waitable it ticks after 16 ms.
#pragma once

#include <functional>
#include <memory>

#include "canvas/canvas.hpp"

namespace wrenwin {

class VsyncPump {
 public:
  // Starts the pump thread; throws std::system_error when it cannot.
  explicit VsyncPump(std::function<void()> on_frame);
  // Stops the thread and waits for it, unless called from the frame callback itself: then the
  // thread ends on its own once the callback returns.
  ~VsyncPump();
  VsyncPump(const VsyncPump&) = delete;
  VsyncPump& operator=(const VsyncPump&) = delete;

  // UI thread, after every render while the window animates, with the canvas's current
  // `frame_waitable()` (null when it has none). The pump keeps its own reference.
  void request_frame(const std::shared_ptr<Waitable>& waitable);
  // Drops a pending request; answers whether there was one. A wake-up already signalled
  // still brings its callback.
  bool clear_request();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace wrenwin
