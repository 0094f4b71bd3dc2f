// The window a benchmark's child process opened, found through the X server: the largest mapped
// top-level window (there is no window manager under xvfb-run).
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace wren::bench {

// A window that goes between the listing and the read raises BadWindow, which Xlib's default
// handler turns into an exit; it is left out instead.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Its place and size; false when no window is mapped.
inline bool largest_window(Display* d, int& x, int& y, int& w, int& h) {
  XSync(d, False);
  const auto previous = XSetErrorHandler(ignore_x_error);
  struct Restore {
    Display* d;
    decltype(previous) handler;
    ~Restore() { XSync(d, False), XSetErrorHandler(handler); }
  } restore{d, previous};
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return false;
  long best = 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (long(a.width) * a.height > best) {
      best = long(a.width) * a.height;
      x = a.x, y = a.y, w = a.width, h = a.height;
    }
  }
  if (children) XFree(children);
  return best > 0;
}

// Clicks into the largest window, where the program shows its note and a text view probe its
// text, and gives the keyboard focus to the window under the pointer; false without a window.
inline bool click_into_largest_window(Display* d) {
  int x = 0, y = 0, w = 0, h = 0;
  if (!largest_window(d, x, y, w, h)) return false;
  XTestFakeMotionEvent(d, -1, x + w * 3 / 4, y + h / 3, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  Window root, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) && child)
    XSetInputFocus(d, child, RevertToParent, CurrentTime);
  XSync(d, False);
  return true;
}

}  // namespace wren::bench
