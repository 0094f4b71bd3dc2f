// A form shown as a modal window of its own, for the forms that cannot be a sheet: asked while
// no window is open, needing the owner usable while open, or queued for a window that closed.
// It behaves as the sheet does: the same values, callbacks and result.
#pragma once

#include "app/native_window.hpp"
#include "dialogs/form_model.hpp"

namespace wren {

// Shows `spec` over `owner` (may be null) and returns once the form ends; `values`, when
// given, receives the form's final values, also after a cancel. Runs a nested main loop: the
// application's other windows, timers and posted work go on meanwhile. When the application
// quits while the form is open the form ends with `cancel` and the quit is passed on.
DialogResult run_form_win32(NativeWindow owner, const DialogSpec& spec, DialogValues* values);

}  // namespace wren
