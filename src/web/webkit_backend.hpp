// The pages on WebKitGTK: one web context per process (ephemeral, sandboxed, its own URI
// scheme for the program's origin), views sharing one web process, clips in a layer over the
// window's canvas, off-screen pages in off-screen windows, GLib timers. The engine is loaded
// with its module at the first call here.
#pragma once

#include <functional>
#include <memory>

#include "web/backend.hpp"

struct _GtkOverlay;
struct _WebKitWebView;

namespace wren::web {

// The engine; when its module cannot be loaded, one whose runtime fails to start and says so.
std::unique_ptr<Backend> make_webkit_backend();

// How pages find the overlay over a window's canvas; the shell installs it. Without it, or
// when it gives null, a window carries no pages. Kept until the engine loads.
void set_overlay_lookup(std::function<_GtkOverlay*(NativeWindow)> lookup);

// A live page view, if any: a benchmark's bare view joins the same web process through it.
_WebKitWebView* live_web_view();

// Whether the engine's module is mapped into this process.
bool webkit_loaded();

namespace webkit_testing {
// Ends every page's process to make the pages again, as a screen reader's start does.
void restart_pages();
}  // namespace webkit_testing

}  // namespace wren::web
