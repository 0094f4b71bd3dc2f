// The window's answers, as a benchmark sees them: a ping each millisecond on the default main
// loop, at the priority of the desktop's events, from construction to destruction. The figure
// is the longest gap between two answered pings: how long the window went unanswered.
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace wren::bench {

class MainLoopPings {
 public:
  using Clock = std::chrono::steady_clock;
  MainLoopPings() {
    g_source_set_callback(source_, &MainLoopPings::answer, this, nullptr);
    g_source_attach(source_, nullptr);
  }
  ~MainLoopPings() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  MainLoopPings(const MainLoopPings&) = delete;
  MainLoopPings& operator=(const MainLoopPings&) = delete;

  // The longest gap so far, the one up to now included.
  double worst_ms() {
    answer(this);
    return std::chrono::duration<double, std::milli>(worst_).count();
  }

 private:
  static gboolean answer(gpointer self) {
    auto* p = static_cast<MainLoopPings*>(self);
    const Clock::time_point now = Clock::now();
    p->worst_ = std::max(p->worst_, now - p->last_);
    p->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  Clock::time_point last_ = Clock::now();
  Clock::duration worst_{};
  GSource* source_ = g_timeout_source_new(1);
};

}  // namespace wren::bench
