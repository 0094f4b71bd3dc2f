// Turning the default GLib main context in tests, as the user-interface thread would.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace wren::testing {

// How often a wait asks after the state it waits for, in microseconds.
inline constexpr gint64 kAskEvery = 5000;

// Runs a real main loop on the default context until `done` holds or `limit` passes; whether
// `done` held. The limit only ends a failing test: a loaded sanitizer build may need seconds.
// `done` is asked every 5 ms, or where one asking takes longer, at most a third of the time: a
// slow `done` (one that renders, say) leaves the loop most of its time, so that the program's
// lower-priority idle work (results from its workers) still runs, and a waiting test costs the
// processor little beside the work it waits for.
inline bool loop_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  using Clock = std::chrono::steady_clock;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  static GSourceFuncs funcs = {
      nullptr, nullptr,
      [](GSource*, GSourceFunc callback, gpointer data) { return callback(data); }, nullptr,
      nullptr, nullptr};
  GSource* check = g_source_new(&funcs, sizeof(GSource));
  struct Watch {
    GMainLoop* loop;
    GSource* check;
    const std::function<bool()>* done;
    Clock::time_point deadline;
    bool held;
  } watch{loop, check, &done, Clock::now() + limit, false};
  g_source_set_callback(
      check,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        const gint64 start = g_get_monotonic_time();
        w->held = (*w->done)();
        if (w->held || Clock::now() >= w->deadline) g_main_loop_quit(w->loop);
        const gint64 took = g_get_monotonic_time() - start;
        g_source_set_ready_time(w->check, start + std::max<gint64>(kAskEvery, 3 * took));
        return G_SOURCE_CONTINUE;
      },
      &watch, nullptr);
  g_source_set_ready_time(check, g_get_monotonic_time() + kAskEvery);
  g_source_attach(check, nullptr);
  // The answer that ended the wait is the one given: `done` may keep state (two looks alike in a
  // row, say), and asking once more would take a look the caller never acts on.
  watch.held = done();
  if (!watch.held) g_main_loop_run(loop);
  g_source_destroy(check);
  g_source_unref(check);
  g_main_loop_unref(loop);
  return watch.held;
}

// Lets the loop run for `span`, whatever is due in it.
inline void loop_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  loop_until([end] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::milliseconds(1000));
}

}  // namespace wren::testing
