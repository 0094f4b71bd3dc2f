// Turning the default GLib main context in tests, as the user-interface thread would.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace wren::testing {

// Runs a real main loop on the default context until `done` holds or `limit` passes; whether
// `done` held.
inline bool loop_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  using Clock = std::chrono::steady_clock;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Watch {
    GMainLoop* loop;
    const std::function<bool()>* done;
    Clock::time_point deadline;
  } watch{loop, &done, Clock::now() + limit};
  GSource* check = g_timeout_source_new(1);
  g_source_set_callback(
      check,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if ((*w->done)() || Clock::now() >= w->deadline) g_main_loop_quit(w->loop);
        return G_SOURCE_CONTINUE;
      },
      &watch, nullptr);
  g_source_attach(check, nullptr);
  if (!done()) g_main_loop_run(loop);
  g_source_destroy(check);
  g_source_unref(check);
  g_main_loop_unref(loop);
  return done();
}

// Lets the loop run for `span`, whatever is due in it.
inline void loop_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  loop_until([end] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::milliseconds(1000));
}

}  // namespace wren::testing
