/*
 * Runs the thread that paces frames and the requests that wake it. A request stores its waitable
 * and signals `wake`; the thread then waits on that waitable or the timer, clears `pending` and
 * calls the frame callback. The pump and its thread own `State` jointly, so a thread that outlives
 * the pump still finds it. Setting `stop` ends whichever wait the thread is in.
 */
#include "canvas/vsync_pump.hpp"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "canvas/app_log.hpp"

namespace wrenwin {

struct VsyncPump::State {
  std::function<void()> on_frame;
  std::shared_ptr<Waitable> wake;  // read after each wake-up
  std::shared_ptr<Waitable> stop;  // never read: once set, it stays set
  std::mutex mutex;
  std::shared_ptr<Waitable> own;  // the waitable last requested with
  // True from a request until just before its callback; requests made meanwhile replace the
  // waitable but raise no second wake-up.
  std::atomic<bool> pending{false};
  std::thread thread;
};

namespace {

constexpr int kWaitableMs = 17;
constexpr int kTimerMs = 16;

// Polls the stop event and `fd` (-1 for none); answers whether the stop event is set or the
// wait failed. `fd_ready` tells whether `fd` became readable.
bool wait_stop_or(int stop_fd, int fd, int timeout_ms, bool* fd_ready) {
  pollfd fds[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
  int count = fd >= 0 ? 2 : 1;
  int r;
  while ((r = ::poll(fds, count, timeout_ms)) < 0 && errno == EINTR) {
  }
  if (r < 0) return true;
  // Stop is tested first, so it wins over a ready `fd`; an error event on it counts as set too.
  if (fds[0].revents) return true;
  *fd_ready = count == 2 && (fds[1].revents & POLLIN) != 0;
  return false;
}

void consume(int fd) {
  std::uint64_t value;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

void pump_thread(std::shared_ptr<VsyncPump::State> state) {
  pthread_setname_np(pthread_self(), "wren vsync");
  const int stop_fd = state->stop->fd();
  const int wake_fd = state->wake->fd();
  for (;;) {
    bool woken = false;
    if (wait_stop_or(stop_fd, wake_fd, -1, &woken) || !woken) return;
    consume(wake_fd);
    std::shared_ptr<Waitable> local;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      local = state->own;
    }
    bool ready = false;
    if (local) {
      // A timeout leaves `ready` false and the callback still runs, so a waitable that is not
      // signalled delays a frame by about 17 ms instead of stalling the animation.
      if (wait_stop_or(stop_fd, local->fd(), kWaitableMs, &ready)) return;
      if (ready) consume(local->fd());
      local.reset();
    } else if (wait_stop_or(stop_fd, -1, kTimerMs, &ready)) {
      return;
    }
    // Cleared before the callback, because a request made inside it must find `pending` false to
    // signal `wake` for the next frame.
    state->pending.store(false);
    if (!state->on_frame) continue;
    try {
      state->on_frame();
    } catch (const std::exception& e) {
      app_log(std::string("vsync pump: the frame callback failed: ") + e.what());
    } catch (...) {
      app_log("vsync pump: the frame callback failed");
    }
  }
}

}  // namespace

VsyncPump::VsyncPump(std::function<void()> on_frame) : state_(std::make_shared<State>()) {
  state_->on_frame = std::move(on_frame);
  state_->wake = Waitable::make();
  state_->stop = Waitable::make();
  if (!state_->wake || !state_->stop)
    throw std::system_error(errno, std::generic_category(), "vsync pump events");
  state_->thread = std::thread(pump_thread, state_);
}

VsyncPump::~VsyncPump() {
  state_->stop->signal();
  if (!state_->thread.joinable()) return;
  // A destructor run from the frame callback is on the pump thread, which cannot join itself.
  if (state_->thread.get_id() == std::this_thread::get_id())
    state_->thread.detach();
  else
    state_->thread.join();
}

void VsyncPump::request_frame(const std::shared_ptr<Waitable>& waitable) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->own != waitable) state_->own = waitable;
  }
  if (!state_->pending.exchange(true)) state_->wake->signal();
}

bool VsyncPump::clear_request() { return state_->pending.exchange(false); }

}  // namespace wrenwin
