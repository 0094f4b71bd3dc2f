// The pages on WebKitGTK: one web context per process (ephemeral, sandboxed, its own URI
// scheme for the program's origin), views sharing one web process, clips in a layer over the
// window's canvas, off-screen pages in off-screen windows, GLib timers.
#pragma once

#include <functional>
#include <memory>

#include "web/backend.hpp"

struct _GtkOverlay;
struct _WebKitWebContext;
struct _WebKitWebView;

namespace wren::web {

std::unique_ptr<Backend> make_webkit_backend();

// How pages find the overlay over a window's canvas; the shell installs it. Without it, or
// when it gives null, a window carries no pages.
void set_overlay_lookup(std::function<_GtkOverlay*(NativeWindow)> lookup);

// The process's web context once the runtime is ready, and a live page view, if any: a
// benchmark's bare view joins the same web process through them.
_WebKitWebContext* web_context();
_WebKitWebView* live_web_view();

// Makes the next runtime start fail with `message` (tests of the failure path).
void fail_next_runtime_start(std::u16string message);

}  // namespace wren::web
