// Pings a window as a window manager does (_NET_WM_PING every 0.25 s) from a connection and a
// thread of its own, and keeps the longest the window took to answer: a window whose thread is
// stuck answers late or not at all.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace wren::testing {

// Measures how promptly a window's thread handles messages. The constructor connects, looks up the
// atoms and starts a thread. That thread sends numbered pings, records each send time under its
// stamp in waiting_, and matches the answers arriving at the root window by stamp. The worst delay
// gathers in longest_, which the caller may read while the thread still runs. Read the final
// figure after stop(), because that call adds the pings still without an answer.
class WindowPing {
 public:
  using Clock = std::chrono::steady_clock;

  explicit WindowPing(std::uint32_t window) : window_(window) {
    connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for. No
    // thread starts then, and started() stays false.
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // The answer goes to the root window, to whoever listens for its children's changes.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    protocols_ = atom("WM_PROTOCOLS");
    ping_ = atom("_NET_WM_PING");
    if (!protocols_ || !ping_) return;
    // Started last, since the thread reads the root window and both atoms without a lock.
    thread_ = std::thread([this] { run(); });
  }

  ~WindowPing() {
    // The thread must be joined before the connection it uses is closed.
    stop();
    xcb_disconnect(connection_);
  }

  // Ends the pings; an unanswered one counts as late as it is old now.
  void stop() {
    // Covers a thread that never started and a second call, as from the destructor after an
    // explicit stop().
    if (!thread_.joinable()) return;
    running_ = false;
    thread_.join();
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // A ping sent 3 s ago with no answer raises the longest to at least 3 s, so a stuck window
    // can't pass for a quick one.
    for (const auto& [stamp, sent] : waiting_) longest_ = std::max(longest_, now - sent);
    waiting_.clear();
  }

  // The count keeps this true after stop() has joined the thread, provided a ping went out.
  bool started() const { return thread_.joinable() || sent_ > 0; }
  int sent() const { return sent_; }
  int answered() const { return answered_; }
  std::chrono::milliseconds longest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : 0;
    std::free(reply);
    return a;
  }

  void send(std::uint32_t stamp) {
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window_;
    event.type = protocols_;
    event.data.data32[0] = ping_;
    event.data.data32[1] = stamp;
    event.data.data32[2] = window_;
    xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection_);
  }

  void run() {
    auto next = Clock::now();
    std::uint32_t stamp = 1000;
    while (running_) {
      if (Clock::now() >= next) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Recorded before sending, so that an answer finds its entry. The first stamp used is
          // 1001.
          waiting_[++stamp] = Clock::now();
        }
        send(stamp);
        ++sent_;
        // Counted from the previous due time, not from now, so small delays in the loop don't add
        // up.
        next += std::chrono::milliseconds(250);
      }
      pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
      ::poll(&fd, 1, 10);
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit of the type marks an event sent by another client, as the answers are, and
        // must be masked off before comparing.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
          auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
          if (message->window == root_ && message->data.data32[0] == ping_) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = waiting_.find(message->data.data32[1]);
            if (it != waiting_.end()) {
              longest_ = std::max(longest_, Clock::now() - it->second);
              waiting_.erase(it);
              ++answered_;
            }
          }
        }
        std::free(event);
      }
    }
  }

  std::uint32_t window_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t protocols_ = 0, ping_ = 0;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::atomic<int> sent_{0}, answered_{0};
  // Guards waiting_ and longest_, which the ping thread and the caller's thread both touch.
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Clock::time_point> waiting_;
  Clock::duration longest_{};
};

}  // namespace wren::testing
