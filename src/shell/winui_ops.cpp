/*
 * Carries out what the core asks of a window by its id: dialogs, menus, full screen, the warning
 * bar, focus, title and closing. A call looks the record up first, and for an unknown id most do
 * nothing, while dialogs fall back to the first open window. Answers to questions come back
 * through the caller's function. Two things outlast a call: a full-screen request, kept by id
 * until GTK reports a change, and the bar's action, kept in the window's record.
 */
#include "shell/winui_ops.hpp"

#include <gtk/gtk.h>

#include <map>

#include "foundation/text.hpp"
#include "mainview/menu_commands.hpp"
#include "shell/base/window_frame.hpp"
#include "shell/canvas_host.hpp"
#include "shell/forms/form_window.hpp"
#include "shell/forms/sheet.hpp"
#include "shell/key_routing.hpp"
#include "shell/menu_bar.hpp"
#include "shell/shell_log.hpp"
#include "shell/share/share_files.hpp"
#include "shell/window_features.hpp"
#include "shell/window_create.hpp"
#include "shell/window_input.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"

namespace wrenshell {
using namespace wren;

namespace {

// The window of the id, else the open window with the lowest id, else none.
XamlWindow* owner_of(int window) {
  XamlWindow* record = find_window(window);
  return record ? record : first_window();
}

// Null when no window is open at all, so a dialog can be asked for without an owner.
NativeWindow owner_handle(int window) {
  XamlWindow* owner = owner_of(window);
  return owner ? owner->hwnd : nullptr;
}

// The program icon for the about sheet; null when it cannot be read.
GdkPixbuf* about_picture() {
  cairo_surface_t* surface = app_icon_bitmap(128);
  if (!surface) return nullptr;
  GdkPixbuf* picture = gdk_pixbuf_get_from_surface(surface, 0, 0, 128, 128);
  // The pixbuf has its own copy of the pixels, so the surface can go.
  cairo_surface_destroy(surface);
  return picture;
}

// A full-screen request answers until the window manager reports the new state.
struct FullScreenRequest {
  // The state last asked for; is_full_screen answers with it while `pending` is set.
  bool on = false;
  bool pending = false;
};
std::map<int, FullScreenRequest>& full_screen_requests() {
  static std::map<int, FullScreenRequest> requests;
  return requests;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  // Maximizing, focus and other state changes arrive by the same signal and must not end a waiting
  // request.
  if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
  const int id = GPOINTER_TO_INT(data);
  // Erased before the menus are brought up to date, so that from here on is_full_screen reads the
  // window itself.
  full_screen_requests().erase(id);
  guarded_callback("the menus' state", [&] {
    if (XamlWindow* window = find_window(id)) sync_menu_state(*window);
  });
  // FALSE lets other handlers see the event as well.
  return FALSE;
}

}  // namespace

void WinUIOps::message(int window, const std::u16string& caption, const std::u16string& text,
                       bool) {
  wrenwinui::show_message_xaml(owner_handle(window), caption, text, nullptr);
}

void WinUIOps::about(int window, const std::u16string& caption, const std::u16string& text) {
  GdkPixbuf* picture = about_picture();
  wrenwinui::show_message_xaml(owner_handle(window), caption, u"Wrenfolio\n" + text, picture);
  // Drops the reference that about_picture handed over.
  if (picture) g_object_unref(picture);
}

void WinUIOps::refresh_menus() {
  // Once the main loop has returned, the menus are left as they are.
  if (shutting_down()) return;
  for (auto& [id, window] : window_registry()) sync_menu_state(*window);
}

void WinUIOps::rebuild_menus() {
  set_accelerators(build_accelerators());
  for (auto& [id, window] : window_registry()) {
    // Each window is rebuilt under a guard of its own and not one around the loop. The capture is
    // spelled out because a structured binding cannot be captured plainly before C++20.
    guarded_callback("menu rebuild", [&window = window] { rebuild_menu_bar(*window); });
  }
}

void WinUIOps::set_full_screen(int window, bool on) {
  XamlWindow* record = find_window(window);
  if (!record || !record->window) return;
  // The mark on the widget keeps repeated calls from connecting the watch twice. The handler's
  // data is the id, so destroy_window disconnects it with the others.
  if (!g_object_get_data(G_OBJECT(record->window), "wren-full-screen-watch")) {
    g_object_set_data(G_OBJECT(record->window), "wren-full-screen-watch", GINT_TO_POINTER(1));
    g_signal_connect(record->window, "window-state-event", G_CALLBACK(on_window_state),
                     GINT_TO_POINTER(window));
  }
  // Recorded before GTK is asked, because the window manager answers later. Turning it on and
  // asking at once gives true, and a quick second toggle then turns it off.
  full_screen_requests()[window] = {on, true};
  if (on) {
    gtk_window_fullscreen(record->window);
  } else {
    gtk_window_unfullscreen(record->window);
  }
}

bool WinUIOps::is_full_screen(int window) {
  XamlWindow* record = find_window(window);
  if (!record || !record->window) return false;
  auto it = full_screen_requests().find(window);
  if (it != full_screen_requests().end() && it->second.pending) return it->second.on;
  // With no request waiting, the window's real state counts, including changes made through the
  // window manager.
  return window_full_screen(record->hwnd);
}

bool WinUIOps::modal_ui_open(int window) {
  // A sheet showing anywhere counts for all windows; an open menu counts only for its own.
  if (wrenwinui::sheet_showing()) return true;
  XamlWindow* record = find_window(window);
  return record && menu_flyout_open(*record);
}

void WinUIOps::show_form(int window, const DialogSpec& form,
                         std::function<void(DialogResult, const DialogValues&)> done) {
  wrenwinui::show_form_xaml(owner_handle(window), form, std::move(done));
}

void WinUIOps::confirm(int window, const std::u16string& title, const std::u16string& text,
                       const std::u16string& detail, const std::u16string& accept_label,
                       const std::u16string& cancel_label, std::function<void(bool)> done,
                       bool cancel_default) {
  DialogSpec form = confirm_form(title, text, detail, accept_label, cancel_label);
  if (cancel_default) form.cancel_default = true;
  show_form(window, form,
            [done = std::move(done)](DialogResult result, const DialogValues&) {
              // Only the accepting answer gives true; any other result is passed on as a no.
              if (done) done(result == DialogResult::ok);
            });
}

void WinUIOps::confirm_over_form(int window, const std::u16string& title,
                                 const std::u16string& text, const std::u16string& detail,
                                 const std::u16string& accept_label,
                                 const std::u16string& cancel_label,
                                 std::function<void(bool)> done) {
  GtkWidget* sheet = wrenwinui::sheet_window();
  // With no sheet open there is nothing to stand over, so the question is asked as an ordinary
  // sheet.
  if (!sheet || !GTK_IS_WINDOW(sheet))
    return confirm(window, title, text, detail, accept_label, cancel_label, std::move(done), true);
  // A sheet waits for the one before it to close: the question runs now, in a window of its
  // own over the form, which waits under it.
  DialogValues values;
  const DialogResult result = run_form_win32(
      GTK_WINDOW(sheet), confirm_form(title, text, detail, accept_label, cancel_label), &values);
  // The answer is already known here, so `done` runs before this function returns.
  if (done) done(result == DialogResult::ok);
}

DialogSpec confirm_form(const std::u16string& title, const std::u16string& text,
                        const std::u16string& detail, const std::u16string& accept_label,
                        const std::u16string& cancel_label) {
  DialogSpec form;
  form.title = title;
  // A text that only repeats the title is left out, so that it does not appear twice.
  form.message = text == title ? std::u16string() : text;
  // With both present, a blank line parts text and detail. If the text was dropped above, the
  // detail stands alone without leading blank lines.
  if (!detail.empty()) form.message = form.message.empty() ? detail : form.message + u"\n\n" + detail;
  form.ok_text = accept_label;
  form.cancel_text = cancel_label;
  // Every question asked this way risks something on its accepting answer: Return declines.
  form.cancel_default = true;
  return form;
}

namespace {

// A bar button that hides, or a bar that goes, while it holds the keyboard would take the keys
// typed next with it: they go back to the note.
void keys_back_from_bar(XamlWindow* record) {
  if (!record->window || !record->canvas_host) return;
  GtkWidget* focus = gtk_window_get_focus(record->window);
  // Covers the bar itself and anything inside it; focus elsewhere is left where it is. The bar
  // must exist, which both callers make sure of.
  if (focus && (focus == record->bar || gtk_widget_is_ancestor(focus, record->bar)))
    gtk_widget_grab_focus(record->canvas_host);
}

}  // namespace

void WinUIOps::show_bar(int window, const std::u16string& text, const std::u16string& action,
                        std::function<void()> on_action) {
  XamlWindow* record = find_window(window);
  if (!record || !record->root) return;
  // Built on first use and then kept; later calls only change its texts and action.
  if (!record->bar) {
    record->bar = gtk_info_bar_new();
    gtk_info_bar_set_message_type(GTK_INFO_BAR(record->bar), GTK_MESSAGE_WARNING);
    record->bar_label = gtk_label_new("");
    gtk_label_set_line_wrap(GTK_LABEL(record->bar_label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(record->bar_label), 0.0f);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(record->bar))),
                      record->bar_label);
    record->bar_button = gtk_info_bar_add_button(GTK_INFO_BAR(record->bar), "", 1);
    // A click on Retry leaves the keys where the person was typing.
    gtk_widget_set_focus_on_click(record->bar_button, FALSE);
    g_signal_connect(record->bar, "response",
                     G_CALLBACK(+[](GtkInfoBar*, gint, gpointer id) {
                       XamlWindow* w = find_window(GPOINTER_TO_INT(id));
                       if (!w || !w->bar_action) return;
                       // The copy also keeps the function alive while it runs: a call of show_bar
                       // or hide_bar from inside it assigns to bar_action and would destroy the
                       // running one.
                       const auto action = w->bar_action;  // it may replace the bar
                       action();
                     }),
                     GINT_TO_POINTER(window));
    gtk_grid_attach(GTK_GRID(record->root), record->bar, 0, 2, 1, 1);
  }
  // May be empty; the response handler then does nothing.
  record->bar_action = std::move(on_action);
  gtk_label_set_text(GTK_LABEL(record->bar_label), to_utf8(text).c_str());
  gtk_button_set_label(GTK_BUTTON(record->bar_button), to_utf8(action).c_str());
  // Must come before the button hides: GTK takes the focus off a hidden widget, and the test would
  // no longer find it in the bar.
  if (action.empty()) keys_back_from_bar(record);
  gtk_widget_set_visible(record->bar_button, !action.empty());
  gtk_widget_show(record->bar_label);
  gtk_widget_show(record->bar);
}

void WinUIOps::hide_bar(int window) {
  XamlWindow* record = find_window(window);
  if (!record || !record->bar) return;
  // Dropped first, so that a response arriving after this finds no action to run.
  record->bar_action = nullptr;
  // Runs while the bar is still visible, for the same reason as in show_bar.
  keys_back_from_bar(record);
  gtk_widget_hide(record->bar);
}

void WinUIOps::close_window(int window) {
  XamlWindow* record = find_window(window);
  if (!record) return;
  // Copied out because destroy_window frees the record in normal running.
  GtkWindow* widget = record->window;
  if (widget) g_object_ref(widget);  // outlives the record for the destroy below
  // Goes before the widget's destruction, so that the signals are disconnected and the canvas is
  // released while the GTK window still exists.
  destroy_window(window);
  if (widget) {
    gtk_widget_destroy(GTK_WIDGET(widget));
    g_object_unref(widget);
  }
}

void WinUIOps::set_title(int window, const std::u16string& title) {
  XamlWindow* record = find_window(window);
  if (!record || !record->window) return;
  const std::string text = to_utf8(title);
  gtk_window_set_title(record->window, text.c_str());
  // The window may also show its title in a label of its own, which GTK does not update with the
  // window's title.
  if (record->window_title && GTK_IS_LABEL(record->window_title)) {
    gtk_label_set_text(GTK_LABEL(record->window_title), text.c_str());
  }
}

NativeWindow WinUIOps::hwnd(int window) {
  XamlWindow* record = find_window(window);
  return record ? record->hwnd : nullptr;
}

// A partial request: only what the view named is repainted. The null for an unknown id is accepted
// by queue_frame.
void WinUIOps::request_render(int window) { queue_frame(find_window(window)); }

bool WinUIOps::share_files(int window, const std::vector<std::u16string>& paths,
                           const std::u16string& title, std::function<void(bool)> ended) {
  return wren_share::share_files_for_window(hwnd(window), paths, title, std::move(ended));
}

void WinUIOps::activate(int window) {
  XamlWindow* record = find_window(window);
  if (!record || !record->window) return;
  present_window(record->window);
}

void WinUIOps::focus(int window) {
  XamlWindow* record = find_window(window);
  if (record && record->canvas_host) gtk_widget_grab_focus(record->canvas_host);
}

void WinUIOps::release_pointer(int window) {
  // The namespace is needed: the bare name would find this member and call it again without end.
  if (find_window(window)) wrenshell::release_pointer(window);
}

void WinUIOps::quit() {
  if (shutting_down()) return;
  // Later, from the loop, so that the caller (often a window's teardown) finishes first.
  g_idle_add(
      [](gpointer) -> gboolean {
        // The loop may have ended before this runs, and gtk_main_quit is only valid inside one.
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

bool WinUIOps::canvas_origin(int window, NativeWindow* handle, double* x, double* y) {
  // Each output may be null. For an unknown window the handle is null and the position (0, 0), so
  // only the return value tells that apart from a real origin.
  if (handle) *handle = hwnd(window);
  XamlWindow* record = find_window(window);
  double left = 0, top = 0;
  const bool found = record && canvas_offset(*record, &left, &top);
  if (x) *x = left;
  if (y) *y = top;
  return found;
}

int WinUIOps::new_window(const std::string& note_id) { return create_window(note_id); }

WinUIOps& winui_ops() {
  // Made on the first call and shared by all callers.
  static WinUIOps ops;
  return ops;
}

}  // namespace wrenshell
