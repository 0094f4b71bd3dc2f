// Forms and messages shown as sheets over their window: one at a time, in request order, each
// answered once on a later turn of the main loop. A failing callback costs a log line and a
// beep, never the queue.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "app/native_window.hpp"
#include "dialogs/form_model.hpp"

struct _GdkPixbuf;
struct _GtkWidget;

namespace wrenwinui {

using SheetAnswer = std::function<void(wren::DialogResult, const wren::DialogValues&)>;

// 0 under high contrast, else 1 for light and 2 for dark colours.
int theme_mode();

// Shows `spec` as a sheet over `owner`; `done` (may be empty) gets the result and the final
// values. Without an owner, or for a form that needs its owner usable, the form window runs
// at once and answers before this returns.
void show_form_xaml(wren::NativeWindow owner, wren::DialogSpec spec, SheetAnswer done);

// A message with one "OK" button over `owner`, queued with the forms; `picture` (may be null)
// shows at 64 × 64 above the text. Without an owner a message dialog runs at once.
void show_message_xaml(wren::NativeWindow owner, std::u16string caption, std::u16string text,
                       _GdkPixbuf* picture);

// Whether a sheet is on screen.
bool sheet_showing();
// The window of the sheet on screen; null when none shows.
_GtkWidget* sheet_window();
// Redraws the current sheet's drawn controls in the theme now in force.
void sync_sheet_theme();
// At shutdown: drops every waiting sheet and closes the current one, none answered.
void close_all_sheets();

// The queue: a job opens one sheet. A job runs at once when nothing shows, else after the
// sheets before it closed.
void enqueue_sheet(std::function<void()> job);
void show_next_sheet();

namespace sheet_testing {
// The current sheet's dialog, null when none shows.
_GtkWidget* current_dialog();
std::size_t queued();
}  // namespace sheet_testing

}  // namespace wrenwinui
