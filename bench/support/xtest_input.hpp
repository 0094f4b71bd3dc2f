// Input through the X server (XTest), as a user's would come, and the waits around it that the
// input-to-frame benchmarks share; every wait has a deadline. Include it after the project's
// headers: X11's macros (Status, None) clash with names there.
#pragma once

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <chrono>
#include <functional>

#include "support/brief.hpp"

namespace wren::bench {

// Turns the loop until `done` holds or `limit` passes; whether it held.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool expired = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // The answer that ended the wait is the one given: `done` may keep state.
  bool held = false;
  while (!(held = done()) && !expired && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return held;
}

// Turns the loop for at least `span`; a loop with nothing to do wakes only when the wait's
// deadline passes, 100 ms after.
inline void pause_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  pump_until([end] { return std::chrono::steady_clock::now() >= end; },
             span + std::chrono::milliseconds(100));
}

inline Display* xdisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

inline void move_pointer(int x, int y) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
  XFlush(xdisplay());
}

inline void button(bool down) {
  XTestFakeButtonEvent(xdisplay(), 1, down ? True : False, CurrentTime);
  XFlush(xdisplay());
}

inline void click(int x, int y) {
  move_pointer(x, y);
  button(true);
  button(false);
}

inline void press(unsigned keysym) {
  const KeyCode code = XKeysymToKeycode(xdisplay(), keysym);
  XTestFakeKeyEvent(xdisplay(), code, True, CurrentTime);
  XTestFakeKeyEvent(xdisplay(), code, False, CurrentTime);
  XFlush(xdisplay());
}

// Timed events per benchmark: 40, or 3 in a brief run.
inline int events() { return full_or_brief(40, 3); }

}  // namespace wren::bench
