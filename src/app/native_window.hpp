// The handle of a top-level window of the desktop shell, as the services below the shell hold
// it: an opaque pointer, so that they need no toolkit header or library.
#pragma once

struct _GtkWindow;

namespace wren {

// Null when no window is meant.
using NativeWindow = _GtkWindow*;

}  // namespace wren
