/*
 * Turns GTK signals on a window's canvas into calls on that window's view, in device pixels.
 * wire_input connects the handlers with the window's id rather than its address, and a handler
 * looks the window up by that id, again after a view call that may have closed it. A press is kept
 * per window in a PressState from button down to release or lost grab, so that down and up reach
 * the view in pairs. after_input then queues drawing, updates the ticks and syncs the input
 * method. Wheel turns, drops, tooltips, focus changes, typed characters and the canvas cursor are
 * handled here too.
 */
#include "shell/window_input.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "shell/forms/form_support.hpp"
#include "shell/shell_log.hpp"
#include "shell/input_method.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"

namespace wrenshell {
using namespace wren;
namespace {

constexpr char kUriList[] = "text/uri-list";
// The keymap's modifier state has no bit for the space bar, so it is kept here and merged in by
// key_modifiers.
bool space_held = false;
shell_testing::InputTrace input_trace;

// Does nothing until a test sets a trace. The pointer and wheel handlers call it before the view
// gets the event.
void trace(const char* kind, const CanvasPointer& p, double notches = 0, bool horizontal = false) {
  if (input_trace) input_trace(kind, p, notches, horizontal);
}

// Handlers hold a reference to an entry while they work. A std::map keeps it valid when other
// windows' entries are added or erased.
std::map<int, PressState>& press_states() {
  static std::map<int, PressState> states;
  return states;
}

// Skipped during shutdown, when the input method and caret must not be touched from a late focus
// or pointer signal.
void sync_input_method() {
  if (shutting_down()) return;
  ime_sync();
  sync_system_caret();
}

// Whole milliseconds of the monotonic clock: 1234567 µs gives 1234. A change of the system's date
// cannot disturb the click intervals measured with it.
double now_ms() { return static_cast<double>(g_get_monotonic_time() / 1000); }

// The window and its view of a handler's id, both present, or null.
XamlWindow* live_window(gpointer data) {
  // The pointer carries the id itself, so a signal that comes after its window has gone finds
  // nothing instead of a dangling address.
  const int id = GPOINTER_TO_INT(data);
  XamlWindow* window = find_window(id);
  return window && !window->closing && window_view(id) ? window : nullptr;
}

double scale_of(const XamlWindow& window) {
  return window.canvas_host ? gtk_widget_get_scale_factor(window.canvas_host) : 1;
}

// GTK reports logical pixels and the view takes device pixels: at scale 2 the point (10.5, 20)
// becomes (21, 40). The screen position is rounded to whole pixels. Callers set the button
// themselves.
CanvasPointer make_canvas_pointer(const XamlWindow& window, double x, double y, double x_root,
                                  double y_root) {
  const double s = scale_of(window);
  const KeyState keys = key_modifiers();
  CanvasPointer p;
  p.x = x * s;
  p.y = y * s;
  p.time = now_ms();
  p.clicks = 1;
  p.shift = keys.shift;
  p.ctrl = keys.ctrl;
  p.alt = keys.alt;
  p.space = keys.space;
  p.screen_x = static_cast<std::int32_t>(std::lround(x_root * s));
  p.screen_y = static_cast<std::int32_t>(std::lround(y_root * s));
  return p;
}

void update_cursor(XamlWindow& window, MainView& view, double x, double y) {
  set_canvas_cursor(window, view.cursor_at(x, y));
}

// A press passes through four steps: the button is mapped, the click counted, the press recorded,
// and only then is the view told.
gboolean on_button_press(GtkWidget* host, GdkEventButton* event, gpointer data) {
  return guarded_callback("a pointer press", [&]() -> gboolean {
    XamlWindow* window = live_window(data);
    if (!window) return FALSE;
    // The shell counts clicks itself, with its own series across buttons.
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    // GDK numbers the middle button 2 and the right one 3; the view takes 0 for left, 1 for right
    // and 2 for middle. Other buttons are left to GTK.
    int button = -1;
    switch (event->button) {
      case 1: button = 0; break;
      case 3: button = 1; break;
      case 2: button = 2; break;
      default: return FALSE;
    }
    PressState& state = press_state(window->id);
    // One press at a time: a second button pressed while the first is held is swallowed and never
    // reaches the view.
    if (state.button >= 0) return TRUE;
    gtk_widget_grab_focus(host);
    // Where the popup menus of this press open.
    if (GtkWidget* top = gtk_widget_get_toplevel(host)) {
      // GTK owns the event only for the length of the signal, so a copy is stored. Storing the
      // next one frees this one through the destroy function.
      g_object_set_data_full(G_OBJECT(top), "wren-last-press",
                             gdk_event_copy(reinterpret_cast<GdkEvent*>(event)),
                             reinterpret_cast<GDestroyNotify>(gdk_event_free));
    }
    CanvasPointer p = make_canvas_pointer(*window, event->x, event->y, event->x_root,
                                          event->y_root);
    p.button = button;
    gint time_ms = 400, distance = 5;
    g_object_get(gtk_widget_get_settings(host), "gtk-double-click-time", &time_ms,
                 "gtk-double-click-distance", &distance, nullptr);
    // The toolkit's distance is in logical pixels but p.x and p.y are in device pixels, so it is
    // scaled: 5 at scale 2 allows 10.
    p.clicks = count_click(state, p.time, p.x, p.y, time_ms, distance * scale_of(*window));
    // Recorded before the view is called, so that a grab lost or released inside pointer_down
    // finds the press. The position serves a later cancel, which has no event of its own.
    state.button = button;
    state.x = p.x;
    state.y = p.y;
    MainView* view = window_view(window->id);
    trace("down", p);
    const bool changed = view->pointer_down(p);
    // The view's reaction may close the window, so the old pointers are dropped and both window
    // and view are looked up again.
    window = find_window(GPOINTER_TO_INT(data));
    if (!window) return TRUE;
    after_input(*window, changed);
    if ((view = window_view(window->id))) update_cursor(*window, *view, p.x, p.y);
    return TRUE;
  });
}

// Claims the event only while a button is held; plain hovering is passed on to other handlers.
gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  return guarded_callback("a pointer move", [&]() -> gboolean {
    XamlWindow* window = live_window(data);
    if (!window) return FALSE;
    PressState& state = press_state(window->id);
    CanvasPointer p = make_canvas_pointer(*window, event->x, event->y, event->x_root,
                                          event->y_root);
    const bool pressed = state.button >= 0;
    // Hovering also reports 0, the left button's number, so the button alone does not tell a drag
    // from a hover.
    p.button = pressed ? state.button : 0;
    state.x = p.x;
    state.y = p.y;
    trace("move", p);
    const bool changed = window_view(window->id)->pointer_move(p);
    window = find_window(GPOINTER_TO_INT(data));
    if (!window) return static_cast<gboolean>(pressed);
    after_input(*window, changed, true);
    if (MainView* view = window_view(window->id)) update_cursor(*window, *view, p.x, p.y);
    return static_cast<gboolean>(pressed);
  });
}

// Released (cancel false), or the press ended otherwise (cancel true).
void end_press(int id, bool cancel, const GdkEventButton* event) {
  XamlWindow* window = live_window(GINT_TO_POINTER(id));
  if (!window) return;
  PressState& state = press_state(id);
  // A press ends once: when a lost grab is followed by the release, the second call finds no
  // button and stops.
  if (state.button < 0) return;
  CanvasPointer p;
  if (cancel) {
    // A cancel comes with a null event, so the last position stored by the press or a move stands
    // in, with the modifiers as they are now.
    const KeyState keys = key_modifiers();
    p.x = state.x;
    p.y = state.y;
    p.time = now_ms();
    p.shift = keys.shift;
    p.ctrl = keys.ctrl;
    p.alt = keys.alt;
    p.space = keys.space;
  } else {
    p = make_canvas_pointer(*window, event->x, event->y, event->x_root, event->y_root);
  }
  p.button = state.button;
  // Cleared before the view is called, so that a grab broken during pointer_up cannot send a
  // second one.
  state.button = -1;
  trace("up", p);
  const bool changed = window_view(id)->pointer_up(p);
  window = find_window(id);
  if (!window) return;
  after_input(*window, changed);
  // The stored position may no longer be where the pointer is, so the cursor is left for the next
  // move to set.
  if (cancel) return;
  if (MainView* view = window_view(id)) update_cursor(*window, *view, p.x, p.y);
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  guarded_callback("a pointer release",
                   [&] { end_press(GPOINTER_TO_INT(data), false, event); });
  return TRUE;
}

gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken*, gpointer data) {
  guarded_callback("a lost pointer capture",
                   [&] { end_press(GPOINTER_TO_INT(data), true, nullptr); });
  return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  guarded_callback("a pointer exit", [&] {
    // The pointer went into a child window of the canvas and has not really left it.
    if (event->detail == GDK_NOTIFY_INFERIOR) return;
    XamlWindow* window = live_window(data);
    // While a button is held the press still follows the pointer outside the canvas, so the view
    // must not treat it as gone.
    if (!window || press_state(window->id).button >= 0) return;
    window_view(window->id)->pointer_exited();
    queue_frame(find_window(GPOINTER_TO_INT(data)));
  });
  return FALSE;
}

// Notches count positive for up and left, negative for down and right. The event is claimed
// whether or not the view changed.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  return guarded_callback("a wheel turn", [&]() -> gboolean {
    XamlWindow* window = live_window(data);
    if (!window) return FALSE;
    double notches = 0;
    bool horizontal = false;
    switch (event->direction) {
      case GDK_SCROLL_UP: notches = 1; break;
      case GDK_SCROLL_DOWN: notches = -1; break;
      case GDK_SCROLL_LEFT: notches = 1; horizontal = true; break;
      case GDK_SCROLL_RIGHT: notches = -1; horizontal = true; break;
      case GDK_SCROLL_SMOOTH:
        // Smooth deltas grow downwards and to the right, hence the sign change: a delta_y of 1.5
        // gives -1.5 notches. Only a purely sideways turn is horizontal; in a diagonal one the
        // sideways part is dropped.
        if (event->delta_y == 0 && event->delta_x != 0) {
          notches = -event->delta_x;
          horizontal = true;
        } else {
          notches = -event->delta_y;
        }
        break;
    }
    KeyState keys = key_modifiers();
    // Shift, Ctrl and Alt come from the event, which holds them as they were at the turn, while
    // the keymap tells their state now. Space stays from key_modifiers.
    keys.shift = (event->state & GDK_SHIFT_MASK) != 0;
    keys.ctrl = (event->state & GDK_CONTROL_MASK) != 0;
    keys.alt = (event->state & GDK_MOD1_MASK) != 0;
    const double s = scale_of(*window);
    CanvasPointer at;
    at.x = event->x * s;
    at.y = event->y * s;
    at.shift = keys.shift;
    at.ctrl = keys.ctrl;
    at.alt = keys.alt;
    at.space = keys.space;
    trace("wheel", at, notches, horizontal);
    if (window_view(window->id)->wheel(notches, horizontal, keys, event->x * s, event->y * s)) {
      queue_render(find_window(GPOINTER_TO_INT(data)));
    }
    return TRUE;
  });
}

bool offers_uri_list(GdkDragContext* context) {
  // Equal names intern to the same atom, so comparing atoms is enough.
  const GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == wanted) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // An action of 0 tells the source that the drop is refused here.
  gdk_drag_status(context, offers_uri_list(context) ? GDK_ACTION_COPY : GdkDragAction(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* host, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
  if (!offers_uri_list(context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // Only asks for the data; on_drag_data receives it and finishes the drag.
  gtk_drag_get_data(host, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

// Collects the local paths, finishes the drag, and hands the paths to app_drop_files through
// post_to_ui, by id because the window may have closed by then.
void on_drag_data(GtkWidget* host, GdkDragContext* context, gint x, gint y,
                  GtkSelectionData* selection, guint, guint time, gpointer data) {
  std::vector<std::u16string> paths;
  guarded_callback("a drop", [&] {
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** it = uris; it && *it; ++it) {
      gchar* host_name = nullptr;
      gchar* path = g_filename_from_uri(*it, &host_name, nullptr);
      if (path && (!host_name || g_ascii_strcasecmp(host_name, "localhost") == 0)) {
        paths.push_back(to_utf16(path));
      }
      g_free(path);
      g_free(host_name);
    }
    g_strfreev(uris);
  });
  gtk_drag_finish(context, TRUE, FALSE, time);
  const int id = GPOINTER_TO_INT(data);
  const double s = gtk_widget_get_scale_factor(host);
  const double px = x * s, py = y * s;
  CanvasPointer at;
  at.x = px;
  at.y = py;
  trace("drop", at);
  notes::post_to_ui([id, paths = std::move(paths), px, py] { app_drop_files(id, paths, px, py); });
}

// Where the link under the pointer goes, as the view words it.
gboolean on_query_tooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                          gpointer data) {
  return guarded_callback("a tooltip", [&]() -> gboolean {
    XamlWindow* window = live_window(data);
    // A tooltip asked for by keyboard has no pointer position to look up.
    if (!window || keyboard) return FALSE;
    const double s = scale_of(*window);
    const std::u16string text = window_view(window->id)->tooltip_at(x * s, y * s);
    if (text.empty()) return FALSE;
    // Wrapped anywhere, as the question words it: a host longer than a line would otherwise
    // run off the screen before its end, where the real site is named.
    gtk_tooltip_set_custom(tooltip, wrenwinui::message_label(wren::to_utf8(text)));
    return TRUE;
  });
}

gboolean on_focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  guarded_callback("the canvas's focus", [&] {
    const int id = GPOINTER_TO_INT(data);
    if (!find_window(id)) return;
    // Taken from a page by the toolkit (a menu's command done, a bar that went): the keyboard's
    // owner hears it, as it hears a click.
    if (event->in)
      if (wren::MainView* view = wren::window_view(id)) view->canvas_took_keys();
    // canvas_took_keys may close the window, so it is looked up once more. Losing the focus syncs
    // the input method as well as gaining it.
    if (find_window(id)) sync_input_method();
  });
  return FALSE;
}

const char* cursor_name(int kind) {
  switch (kind) {
    case 1: return "pointer";
    case 2:
    case 7: return "move";
    case 3: return "ew-resize";
    case 4: return "ns-resize";
    case 5: return "nwse-resize";
    case 6: return "nesw-resize";
    case 8: return "crosshair";
    case 9: return "text";
    case 10: return "not-allowed";
    default: return "default";
  }
}

// Folds kinds that look alike: 7 becomes 2, both "move", and unknown kinds become 0, the default
// arrow. Switching between 2 and 7 therefore sets no new cursor.
int cursor_shape(int kind) {
  switch (kind) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 8: case 9: case 10: return kind;
    case 7: return 2;
    default: return 0;
  }
}

GdkCursor* cached_cursor(GdkDisplay* display, int shape) {
  static std::map<int, GdkCursor*> cursors;  // kept for the process, as the toolkit's are
  auto it = cursors.find(shape);
  if (it != cursors.end()) return it->second;
  GdkCursor* cursor = gdk_cursor_new_from_name(display, cursor_name(shape));
  // A cursor that could not be loaded is not stored, so the next request tries again.
  if (cursor) cursors[shape] = cursor;
  return cursor;
}

}  // namespace

// Creates the entry on first use, also for an id whose state was forgotten before.
PressState& press_state(int window_id) { return press_states()[window_id]; }

// References from press_state to this entry are invalid afterwards.
void forget_press_state(int window_id) {
  press_states().erase(window_id);
}

// Each press is measured from the one before, not from the first of the series, and the button
// plays no part. With a limit of 400 ms, presses in place at 1000, 1300 and 1650 count 1, 2, 3;
// one at 2100 comes 450 ms later and counts 1 again.
int count_click(PressState& state, double time, double x, double y, double max_ms,
                double max_distance) {
  const double dt = time - state.last_press_time;
  const bool series = dt >= 0 && dt <= max_ms && std::fabs(x - state.last_press_x) <= max_distance &&
                      std::fabs(y - state.last_press_y) <= max_distance;
  state.clicks = series ? state.clicks + 1 : 1;
  state.last_press_time = time;
  state.last_press_x = x;
  state.last_press_y = y;
  return state.clicks;
}

KeyState key_modifiers() {
  KeyState keys;
  GdkDisplay* display = gdk_display_get_default();
  if (display) {
    const guint state = gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display));
    keys.shift = (state & GDK_SHIFT_MASK) != 0;
    keys.ctrl = (state & GDK_CONTROL_MASK) != 0;
    keys.alt = (state & GDK_MOD1_MASK) != 0;
  }
  keys.space = space_held;
  return keys;
}

void set_space_held(bool held) { space_held = held; }

// To be called once per canvas: a second call would connect each handler again and double the
// input.
void wire_input(XamlWindow& window) {
  GtkWidget* host = window.canvas_host;
  if (!host) return;
  gpointer id = GINT_TO_POINTER(window.id);
  // GDK delivers only the event kinds a widget asks for; without these the signals below would
  // stay silent.
  gtk_widget_add_events(host, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                  GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                                  GDK_FOCUS_CHANGE_MASK);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>(kUriList), 0, 0}};
  // With no default behaviours GTK answers nothing by itself, so the three drag handlers must
  // report the status, request the data and finish the drag.
  gtk_drag_dest_set(host, GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);
  g_signal_connect(host, "drag-motion", G_CALLBACK(on_drag_motion), id);
  g_signal_connect(host, "drag-drop", G_CALLBACK(on_drag_drop), id);
  g_signal_connect(host, "drag-data-received", G_CALLBACK(on_drag_data), id);
  g_signal_connect(host, "button-press-event", G_CALLBACK(on_button_press), id);
  g_signal_connect(host, "motion-notify-event", G_CALLBACK(on_motion), id);
  g_signal_connect(host, "button-release-event", G_CALLBACK(on_button_release), id);
  g_signal_connect(host, "grab-broken-event", G_CALLBACK(on_grab_broken), id);
  g_signal_connect(host, "leave-notify-event", G_CALLBACK(on_leave), id);
  g_signal_connect(host, "scroll-event", G_CALLBACK(on_scroll), id);
  // GTK emits query-tooltip only for widgets with this property set.
  gtk_widget_set_has_tooltip(host, TRUE);
  g_signal_connect(host, "query-tooltip", G_CALLBACK(on_query_tooltip), id);
  g_signal_connect(host, "focus-in-event", G_CALLBACK(on_focus_change), id);
  g_signal_connect(host, "focus-out-event", G_CALLBACK(on_focus_change), id);
}

// The ticks and the input method are brought up to date even when nothing changed. With named set,
// a change goes to queue_frame instead of queue_render.
void after_input(XamlWindow& window, bool changed, bool named) {
  if (changed) named ? queue_frame(&window) : queue_render(&window);
  update_ticks(&window);
  sync_input_method();
}

void set_canvas_cursor(XamlWindow& window, int kind) {
  if (!window.canvas_host) return;
  const int shape = cursor_shape(kind);
  if (shape == window.cursor_kind) return;
  GdkWindow* surface = gtk_widget_get_window(window.canvas_host);
  // The canvas has no GDK window until it is realized. cursor_kind is recorded only after the
  // cursor is really set, so an early return here is made good by a later call.
  if (!surface) return;
  GdkCursor* cursor = cached_cursor(gtk_widget_get_display(window.canvas_host), shape);
  if (!cursor) return;
  gdk_window_set_cursor(surface, cursor);
  window.cursor_kind = shape;
}

// An active text input takes the character first and counts as changed; otherwise the view gets it
// together with the modifiers.
void canvas_character(int window_id, char16_t unit) {
  XamlWindow* window = live_window(GINT_TO_POINTER(window_id));
  if (!window) return;
  if (text_input_active(window_id)) {
    ime_char(window_id, unit);
    if ((window = find_window(window_id))) after_input(*window, true);
    return;
  }
  const bool changed = window_view(window_id)->char_received(unit, key_modifiers());
  if ((window = find_window(window_id))) after_input(*window, changed);
}

void release_pointer(int window_id) {
  // Cleared before the ungrab, so that a grab-broken signal or a late release finds no press and
  // sends the view no pointer_up.
  press_state(window_id).button = -1;
  if (GdkDisplay* display = gdk_display_get_default()) {
    if (GdkSeat* seat = gdk_display_get_default_seat(display)) gdk_seat_ungrab(seat);
  }
}

namespace shell_testing {
// An empty function turns the reports off again.
void set_input_trace(InputTrace trace) { input_trace = std::move(trace); }
}  // namespace shell_testing

}  // namespace wrenshell
