// Reading another process's windows through the test's own display connection. Such a window can
// go at any moment (a menu closes, the program ends), and GDK ends the whole test on the X error
// that follows; every read here is made under an error trap, so a vanished window reads as nothing
// and the case fails on what it then sees. Include after GoogleTest: X11's macros clash with it.
#pragma once

#include <gdk/gdkx.h>

#include <vector>

namespace wren::testing {

// The size of window `xid`; false when it is gone.
inline bool foreign_window_size(unsigned long xid, int& width, int& height) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, xid);
  if (window) {
    width = gdk_window_get_width(window);
    height = gdk_window_get_height(window);
    g_object_unref(window);
  }
  return gdk_x11_display_error_trap_pop(display) == 0 && window;
}

// The pixels of window `xid`, null when it is gone or cannot be read.
inline GdkPixbuf* foreign_window_pixels(unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  GdkPixbuf* pixbuf = nullptr;
  if (GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, xid)) {
    pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                        gdk_window_get_height(window));
    g_object_unref(window);
  }
  if (gdk_x11_display_error_trap_pop(display) != 0 && pixbuf) {
    g_object_unref(pixbuf);
    pixbuf = nullptr;
  }
  return pixbuf;
}

// The attributes of the screen's top-level windows; one that goes while they are read is left out.
inline std::vector<XWindowAttributes> screen_windows() {
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  std::vector<XWindowAttributes> found;
  gdk_x11_display_error_trap_push(display);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (XGetWindowAttributes(x, children[i], &a)) found.push_back(a);
    }
    XFree(children);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

}  // namespace wren::testing
