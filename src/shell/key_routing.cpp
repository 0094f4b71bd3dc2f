#include "shell/key_routing.hpp"

#include <deque>
#include <optional>
#include <gtk/gtk.h>

#include <set>

#include "app/core_hooks.hpp"
#include "app/services_hub.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/main_view.hpp"
#include "shell/base/virtual_key.hpp"
#include "shell/forms/sheet.hpp"
#include "shell/shell_log.hpp"
#include "shell/input_method.hpp"
#include "shell/window_input.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"
#include "web/backend.hpp"

namespace wrenshell {

namespace {

namespace vk = wren::vk;

constexpr std::int32_t kProcessKey = 0xE5;

bool is_modifier(std::int32_t key) {
  return (key >= 0x10 && key <= 0x12) || (key >= 0xA0 && key <= 0xA5) || key == 0x5B ||
         key == 0x5C;
}

bool is_function(std::int32_t key) { return key >= vk::f1 && key <= vk::f24; }

bool is_arrow(std::int32_t key) { return key >= vk::left && key <= vk::down; }

bool is_navigation(std::int32_t key) {
  switch (key) {
    case vk::back: case vk::tab: case vk::clear: case vk::enter: case vk::pause:
    case vk::caps_lock: case vk::escape: case vk::print_screen: case vk::insert: case vk::del:
    case vk::apps: case vk::num_lock: case vk::scroll_lock:
      return true;
    default:
      return key >= vk::page_up && key <= vk::down;
  }
}

// The view's path for a press in one phase: 0 before the shortcuts, 1 after them. `through`
// is set when the key must reach the toolkit untouched.
bool canvas_key(const KeyFacts& key, int phase, const KeyActions& actions, bool* through,
                KeyRoute* route) {
  if (!key.canvas_focused || is_modifier(key.key) || !actions.view_key) return false;
  // Keys with Ctrl wait for the shortcuts and come back after them.
  auto direct = [&] { return key.ctrl == (phase == 1) && actions.view_key(); };
  if (phase == 1 || !key.text_input_active || key.key == kProcessKey || is_function(key.key)) {
    return direct();
  }
  if (key.ctrl && !key.alt) return direct();
  if (key.alt && !key.ctrl && !is_arrow(key.key)) return direct();
  // AltGr arrives with neither Ctrl nor Alt, so Ctrl+Alt is always a chord here.
  if (key.ctrl && key.alt && !is_navigation(key.key)) return direct();
  // The input method sees a composition's keys, dead keys and typed keys before anyone else.
  auto composed = [&] {
    if (!actions.input_method || !actions.input_method()) return false;
    *route = KeyRoute::input_method;
    return true;
  };
  if (key.composing) {
    if (composed()) return true;
    *through = true;
    return false;
  }
  // A navigation key the view declines goes on: asking again would get the same answer.
  if (is_navigation(key.key)) return actions.view_key();
  if (composed()) return true;
  if (key.typed == 0) return false;  // a dead key no input method took
  if (!actions.type_character || !actions.type_character()) return false;
  *route = KeyRoute::character;
  return true;
}

}  // namespace

const wren::Accelerator* find_accelerator(const std::vector<wren::Accelerator>& accelerators,
                                          std::int32_t key, bool ctrl, bool alt, bool shift) {
  using A = wren::Accelerator;
  for (const A& entry : accelerators) {
    if (entry.key != key) continue;
    if (((entry.flags & A::ctrl) != 0) != ctrl || ((entry.flags & A::alt) != 0) != alt ||
        ((entry.flags & A::shift) != 0) != shift) {
      continue;
    }
    return &entry;
  }
  return nullptr;
}

KeyRoute route_key(const KeyFacts& key, const std::vector<wren::Accelerator>& accelerators,
                   const KeyActions& actions) {
  if (!key.press) return KeyRoute::pass_on;
  bool through = false;
  KeyRoute route = KeyRoute::view_now;
  if (canvas_key(key, 0, actions, &through, &route)) return route;
  if (through) return KeyRoute::pass_on;

  if (key.shell_window && !key.sheet_showing && actions.run) {
    // F10 chords: plain, Ctrl and Ctrl+Shift; Shift+F10 is the context-menu key's chord.
    if (key.key == vk::function_key(10) && !key.alt && (!key.shift || key.ctrl)) {
      const wren::KeyChord chord{static_cast<std::uint16_t>(key.key), key.ctrl, false, key.shift};
      const std::int32_t index = wren::menu_command_for_chord(chord);
      if (index >= 0) {
        actions.run(wren::menu_command_id(index));
        return KeyRoute::accelerator;
      }
    }
    const bool text_chord = key.ctrl && key.alt && !key.shift && !is_function(key.key) &&
                            key.text_entry_focused;
    if (!text_chord) {
      if (const wren::Accelerator* entry =
              find_accelerator(accelerators, key.key, key.ctrl, key.alt, key.shift)) {
        actions.run(entry->command);
        return KeyRoute::accelerator;
      }
    }
  }

  // A chord no shortcut took may start a composition (Ctrl+Shift+U) before the view sees it.
  if (key.canvas_focused && key.text_input_active && key.ctrl && !is_modifier(key.key) &&
      actions.input_method && actions.input_method()) {
    return KeyRoute::input_method;
  }
  if (canvas_key(key, 1, actions, &through, &route)) return KeyRoute::view_later;
  // A key that types, with the focus on the canvas but no editor taking text: as a character.
  if (key.canvas_focused && !key.ctrl && !key.alt && key.typed >= 0x20 && key.typed != 0x7F &&
      !key.text_input_active && actions.type_character && actions.type_character()) {
    return KeyRoute::character;
  }
  return KeyRoute::pass_on;
}

// ---- The event handler ----------------------------------------------------------------------

namespace {

std::vector<wren::Accelerator>& accelerator_table() {
  static std::vector<wren::Accelerator> table;
  return table;
}

// Held hardware keys: GDK has no repeat flag, so a press of a held key is a repeat. The event
// handler keeps them as the keyboard has them, whoever consumes a key.
std::set<guint16>& held_keys() {
  static std::set<guint16> keys;
  return keys;
}

// The key the toolkit is dispatching and whether its press repeats a held key.
struct DispatchedKey {
  const GdkEventKey* event = nullptr;
  bool repeat = false;
};
DispatchedKey dispatched_key;

// Keys are routed only between install_key_hook and remove_key_hook.
bool routing_keys = false;

XamlWindow* shell_window_of(GdkEvent* event) {
  GdkWindow* gdk_window = event->any.window;
  if (!gdk_window) return nullptr;
  GdkWindow* top = gdk_window_get_toplevel(gdk_window);
  gpointer data = nullptr;
  gdk_window_get_user_data(top, &data);
  if (!data || !GTK_IS_WINDOW(data)) return nullptr;
  return find_window_by_hwnd(GTK_WINDOW(data));
}

bool canvas_has_focus(const XamlWindow* window) {
  return window && window->canvas_host && !window->closing &&
         gtk_window_get_focus(window->window) == window->canvas_host;
}

// A text field of the toolkit or an editor of the view takes typing.
bool text_entry_focused(const XamlWindow* window) {
  if (!window) return false;
  GtkWidget* focus = gtk_window_get_focus(window->window);
  if (focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus))) return true;
  wren::MainView* view = wren::window_view(window->id);
  if (!view) return false;
  if (view->focus == wren::MainView::focus_search && view->header.search_shown()) return true;
  if (view->editor_has_focus()) return true;
  return view->find_has_focus() && view->shown_editor() != nullptr;
}

// A web page of the canvas's overlay has the focus: its keys are its own, as a page in a window
// of its own would have them.
bool page_focused(const XamlWindow* window) {
  if (!window || !window->window) return false;
  GtkWidget* focus = gtk_window_get_focus(window->window);
  return focus && focus != window->canvas_host &&
         g_str_has_prefix(G_OBJECT_TYPE_NAME(focus), "WebKit");
}

// An open menu of the menu bar or a popup holds the keyboard: its keys are its own, as in any
// program of the toolkit.
bool menu_holds_keys() {
  GtkWidget* grab = gtk_grab_get_current();
  if (grab && GTK_IS_MENU_SHELL(grab)) return true;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  return keyboard && gdk_display_device_is_grabbed(display, keyboard);
}

// Keys typed while a table's page is on its way to the keyboard (Return on the table, a click on
// its placeholder): the view's keyboard owner holds them for the page's cell, and the events wait
// here until it says where each goes, the page once it has the focus or the note's caret when the
// page cannot come. Given back, an event is dispatched again to whatever has the keyboard then.
struct HeldKey {
  int window = 0;
  std::uint64_t id = 0;
  GdkEvent* event = nullptr;
};
std::vector<HeldKey> held_for_page;
// Events given back and put in the queue again: they pass, whatever wait began since.
std::vector<std::pair<guint32, guint16>> given_back;

bool given_back_now(const GdkEventKey* event) {
  for (auto it = given_back.begin(); it != given_back.end(); ++it) {
    if (it->first != event->time || it->second != event->hardware_keycode) continue;
    given_back.erase(it);
    return true;
  }
  return false;
}

void give_held_key(std::uint64_t id) {
  for (auto it = held_for_page.begin(); it != held_for_page.end(); ++it) {
    if (it->id != id) continue;
    GdkEvent* event = it->event;
    held_for_page.erase(it);
    given_back.emplace_back(event->key.time, event->key.hardware_keycode);
    gdk_event_put(event);
    gdk_event_free(event);
    return;
  }
}

// Holds the key when the view awaits a table's page.
bool hold_for_page(XamlWindow* window, GdkEventKey* event) {
  if (!window || window->closing) return false;
  wren::MainView* view = wren::window_view(window->id);
  if (!view) return false;
  if (!view->give_window_key)
    view->give_window_key = [](std::uint64_t id, const wren::KeyTarget&) { give_held_key(id); };
  const std::uint64_t id = view->hold_window_key();
  if (!id) return false;
  // Keys of a window gone since were never given: they go with it.
  std::erase_if(held_for_page, [](const HeldKey& held) {
    if (wren::window_view(held.window)) return false;
    gdk_event_free(held.event);
    return true;
  });
  held_for_page.push_back({window->id, id, gdk_event_copy(reinterpret_cast<GdkEvent*>(event))});
  return true;
}

// Keys the window passed to the page with the keys, by their event: the web engine answers each
// later, and one it declines comes back through the window, where the keys may be elsewhere by
// then (a click in the note). The view's keyboard owner says where it goes.
struct SentKey {
  int window = 0;
  guint32 time = 0;
  guint16 code = 0;
  std::uint64_t id = 0;
};
std::deque<SentKey> sent_to_page;

void note_sent_to_page(const XamlWindow* window, const GdkEventKey* event) {
  wren::MainView* view = wren::window_view(window->id);
  const std::uint64_t id = view ? view->key_to_page() : 0;
  if (!id) return;
  if (sent_to_page.size() >= 256) sent_to_page.pop_front();
  sent_to_page.push_back({window->id, event->time, event->hardware_keycode, id});
}

// Whether `event` is a key sent to a page coming back declined, and where it goes then.
std::optional<wren::KeyTarget> declined_by_page(const XamlWindow* window,
                                                const GdkEventKey* event) {
  if (!window) return std::nullopt;
  for (auto it = sent_to_page.begin(); it != sent_to_page.end(); ++it) {
    if (it->window != window->id || it->time != event->time ||
        it->code != event->hardware_keycode)
      continue;
    const std::uint64_t id = it->id;
    sent_to_page.erase(it);
    wren::MainView* view = wren::window_view(window->id);
    return view ? view->key_declined(id) : std::nullopt;
  }
  return std::nullopt;
}

// The page with the keyboard lies dead in the window, its process ended and where the keyboard
// goes not yet decided: the keys wait in the view's owner like keys for a page loading.
bool ended_page_focused(const XamlWindow* window) {
  if (!window || !window->window) return false;
  GtkWidget* focus = gtk_window_get_focus(window->window);
  return focus && g_object_get_data(G_OBJECT(focus), wren::web::kEndedPageData);
}

bool handle_key(GdkEventKey* event) {
  const bool press = event->type == GDK_KEY_PRESS;
  const bool repeat = press && dispatched_key.event == event && dispatched_key.repeat;
  const std::int32_t key = wren::virtual_key(event);

  XamlWindow* window = shell_window_of(reinterpret_cast<GdkEvent*>(event));
  if (menu_holds_keys()) return false;
  // Before a page with the focus: one about to be made again holds its keys for its successor.
  if (ended_page_focused(window))
    if (wren::MainView* view = wren::window_view(window->id)) view->page_stopped_with_keys();
  if (press) {
    // Typed for a page that no longer has the keys, it reaches no editor of the window.
    if (const auto back = declined_by_page(window, event))
      return back->editor != wren::KeyEditor::cell;
  }
  if (!given_back_now(event) && hold_for_page(window, event)) return true;
  if (page_focused(window)) {
    if (press) note_sent_to_page(window, event);
    return false;
  }
  if (!press) {
    if (!canvas_has_focus(window)) return false;
    // Releases end the code entry's modifiers, so the context hears them too.
    const bool taken = ime_filter_key(window->id, event);
    if ((window = find_window(window->id))) {
      update_ticks(window);
      if (!shutting_down()) {
        ime_sync();
        sync_system_caret();
      }
    }
    return taken;
  }
  KeyFacts facts;
  facts.key = key;
  facts.shift = (event->state & GDK_SHIFT_MASK) != 0;
  facts.ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  facts.alt = (event->state & GDK_MOD1_MASK) != 0;
  facts.repeat = repeat;
  facts.shell_window = window != nullptr;
  facts.canvas_focused = canvas_has_focus(window) && wren::window_view(window->id);
  facts.sheet_showing = wrenwinui::sheet_showing();
  facts.typed = gdk_keyval_to_unicode(event->keyval);
  if (facts.canvas_focused) {
    facts.text_input_active = wren::text_input_active(window->id);
    facts.composing = wren::text_input_composing(window->id);
  }
  if (window) facts.text_entry_focused = text_entry_focused(window);

  const int id = window ? window->id : 0;
  KeyActions actions;
  actions.view_key = [&] {
    return guarded_callback("a canvas key", [&] {
      wren::MainView* view = wren::window_view(id);
      if (!view) return false;
      wren::KeyState keys = key_modifiers();
      keys.shift = facts.shift;
      keys.ctrl = facts.ctrl;
      keys.alt = facts.alt;
      const bool handled = view->key_down(facts.key, keys, facts.repeat);
      if (XamlWindow* live = find_window(id)) after_input(*live, handled);
      return handled;
    });
  };
  actions.run = [id](int command) {
    guarded_callback("the accelerator hook", [&] { window_command(id, command); });
    return true;
  };
  actions.type_character = [&] {
    char16_t units[2];
    int count = 1;
    if (facts.typed >= 0x10000) {
      units[0] = static_cast<char16_t>(0xD800 + ((facts.typed - 0x10000) >> 10));
      units[1] = static_cast<char16_t>(0xDC00 + ((facts.typed - 0x10000) & 0x3FF));
      count = 2;
    } else {
      units[0] = static_cast<char16_t>(facts.typed);
    }
    for (int i = 0; i < count; ++i) canvas_character(id, units[i]);
    return true;
  };
  actions.input_method = [&] {
    return guarded_callback("the input method's key", [&] {
      if (!ime_filter_key(id, event)) return false;
      if (XamlWindow* live = find_window(id)) after_input(*live, true);
      return true;
    });
  };
  return route_key(facts, accelerator_table(), actions) != KeyRoute::pass_on;
}

// Keys are routed inside the toolkit's dispatch, by the shell window's own key handlers: the
// toolkit offers every key press and release to the accessibility listeners first (a screen
// reader's commands are consumed there and reach nothing else), then to the toplevel, whose
// handlers run before its mnemonics, accelerators and focus widget.
gboolean on_window_key(GtkWidget*, GdkEventKey* event, gpointer) {
  return routing_keys && handle_key(event) ? TRUE : FALSE;
}

void message_hook(GdkEvent* event, gpointer) {
  if (wren::services_pre_translate(event)) return;
  switch (event->type) {
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      const bool press = event->type == GDK_KEY_PRESS;
      bool repeat = false;
      if (press) {
        repeat = !held_keys().insert(event->key.hardware_keycode).second;
      } else {
        held_keys().erase(event->key.hardware_keycode);
      }
      if (wren::virtual_key(&event->key) == vk::space) set_space_held(press);
      const DispatchedKey outer = dispatched_key;
      dispatched_key = {&event->key, repeat};
      gtk_main_do_event(event);
      dispatched_key = outer;
      return;
    }
    case GDK_FOCUS_CHANGE:
      if (!event->focus_change.in) {
        held_keys().clear();
        set_space_held(false);
      }
      break;
    default:
      break;
  }
  gtk_main_do_event(event);
}

}  // namespace

void install_key_hook() {
  if (accelerator_table().empty()) accelerator_table() = wren::build_accelerators();
  routing_keys = true;
  gdk_event_handler_set(message_hook, nullptr, nullptr);
}

void wire_window_keys(GtkWindow* window) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_window_key), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_window_key), nullptr);
}

void remove_key_hook() {
  routing_keys = false;
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr,
                        nullptr);
}

void set_accelerators(std::vector<wren::Accelerator> accelerators) {
  if (!accelerators.empty()) accelerator_table() = std::move(accelerators);
}

}  // namespace wrenshell
