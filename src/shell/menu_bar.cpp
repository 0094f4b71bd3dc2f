/*
 * Turns the flat menu command table into a GTK menu bar and keeps the items in step with their
 * commands. Building records the command items in the window's menu_items; sync_menu_state walks
 * that list when a top-level menu is selected and after a rebuild. A click is not run on the spot:
 * it is queued with the window's id and retried until the menus are off the screen. Handlers and
 * queued sources carry that id instead of a pointer and look the window up when they fire, since
 * it may have gone by then. Recent files are kept apart from menu_items and replaced when their
 * list changes.
 */
#include "shell/menu_bar.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "app/app_commands.hpp"
#include "app/core_hooks.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/key_codes.hpp"
#include "mainview/main_view.hpp"
#include "mainview/menu_commands.hpp"
#include "shell/forms/sheet.hpp"
#include "shell/shell_log.hpp"
#include "shell/window_features.hpp"
#include "shell/window_registry.hpp"
#include "shell/window_render.hpp"

namespace wrenshell {

namespace {

// Object data key under which an item keeps its title label, so that a sync can rewrite the text.
constexpr char kLabelKey[] = "wren-menu-label";
// Deepest table row that is built; deeper rows are skipped. The slots array in build_menu_bar is
// sized from it.
constexpr int kMaxDepth = 6;
// Number of 16 ms waits before a command runs although a menu still seems open: 30 make about half
// a second.
constexpr int kMenuWaits = 30;

// Set while the states are written, so that a check item's own "activate" runs nothing.
bool syncing = false;

// The one focus return of the process: a newer click replaces an older one.
guint focus_timer = 0;

// One queued command. It is allocated for each source and belongs to that source, whose destroy
// function frees it.
struct Pending {
  int window;
  int command;
  int attempt;
};

// Runs once per source. A further wait is a new source with a Pending of its own, so this one can
// be freed on return.
gboolean run_pending(gpointer data) {
  const Pending* p = static_cast<Pending*>(data);
  run_menu_command(p->window, p->command, p->attempt);
  return G_SOURCE_REMOVE;
}

void free_pending(gpointer data) { delete static_cast<Pending*>(data); }

gboolean return_focus(gpointer data) {
  // Cleared first, because the source ends with this call; a stale id would make the next click
  // remove a source that no longer exists.
  focus_timer = 0;
  guarded_callback("the menu's focus return", [&] {
    const int id = GPOINTER_TO_INT(data);
    XamlWindow* window = find_window(id);
    // A sheet the command opened keeps the focus.
    if (!window || !window->canvas_host || window->closing || wrenwinui::sheet_showing()) return;
    // Both the toolkit and the application must still hold this window as the active one; if the
    // user moved on within the delay, the focus stays where it is.
    if (window->window && gtk_window_is_active(window->window) && wren::active_window() == id) {
      gtk_widget_grab_focus(window->canvas_host);
    }
  });
  return G_SOURCE_REMOVE;
}

void clicked(int window_id, int command) {
  // At low priority the command waits behind pending input and drawing, which lets the menu close
  // first.
  g_idle_add_full(G_PRIORITY_LOW, run_pending, new Pending{window_id, command, 0}, free_pending);
  if (focus_timer != 0) g_source_remove(focus_timer);
  // Counted from the latest click: a second click 100 ms after the first moves the focus return to
  // 250 ms after the first.
  focus_timer = g_timeout_add(150, return_focus, GINT_TO_POINTER(window_id));
}

// The command id rides on the item; the window's id on the handler.
constexpr char kCommandKey[] = "wren-menu-command";

void on_activate(GtkMenuItem* item, gpointer data) {
  if (syncing) return;
  const int window_id = GPOINTER_TO_INT(data);
  const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey));
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    // The toolkit flipped the check on the click; the command decides it.
    syncing = true;
    // Setting a different state emits "activate" again and would re-enter this handler; `syncing`
    // stops that. The command has not run yet, so this restores the state from before the click,
    // and a later sync shows the new one.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item),
                                   wren::command_checked(window_id, command));
    syncing = false;
  }
  clicked(window_id, command);
}

// Selecting one top-level menu refreshes the items of all the window's menus, since the sync does
// not know which one opens.
void on_top_select(GtkMenuItem*, gpointer data) {
  guarded_callback("the menus' state", [&] {
    if (XamlWindow* window = find_window(GPOINTER_TO_INT(data))) sync_menu_state(*window);
  });
}

gboolean draw_swatch(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto argb = static_cast<std::uint32_t>(GPOINTER_TO_UINT(data));
  const double w = gtk_widget_get_allocated_width(widget);
  const double h = gtk_widget_get_allocated_height(widget);
  // The colour travels in the pointer itself, alpha in the top byte, then red, green and blue:
  // 0xFFFF0000 gives red 1.0, green 0, blue 0 and alpha 1.0.
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
  // A circle that fills the smaller side: a 12 by 12 area gives centre 6, 6 and radius 6.
  cairo_arc(cr, w / 2, h / 2, std::min(w, h) / 2, 0, 2 * G_PI);
  cairo_fill(cr);
  return FALSE;
}

// Object data key of the accelerator name that item_keybinding reads; the item owns the string.
constexpr char kAcceleratorKey[] = "wren-menu-accelerator";

// The toolkit's key symbol of a key code, 0 for a key without one.
guint keyval_of(std::int32_t key) {
  namespace vk = wren::vk;
  // Letters map to the lower-case symbols, 'C' to GDK_KEY_a + 2, which is GDK_KEY_c. Shift is
  // carried by the modifiers and not by the symbol.
  if (key >= 'A' && key <= 'Z') return GDK_KEY_a + static_cast<guint>(key - 'A');
  if (key >= '0' && key <= '9') return GDK_KEY_0 + static_cast<guint>(key - '0');
  if (key >= vk::f1 && key <= vk::f24) return GDK_KEY_F1 + static_cast<guint>(key - vk::f1);
  switch (key) {
    case vk::back: return GDK_KEY_BackSpace;
    case vk::tab: return GDK_KEY_Tab;
    case vk::enter: return GDK_KEY_Return;
    case vk::escape: return GDK_KEY_Escape;
    case vk::space: return GDK_KEY_space;
    case vk::page_up: return GDK_KEY_Page_Up;
    case vk::page_down: return GDK_KEY_Page_Down;
    case vk::end: return GDK_KEY_End;
    case vk::home: return GDK_KEY_Home;
    case vk::left: return GDK_KEY_Left;
    case vk::up: return GDK_KEY_Up;
    case vk::right: return GDK_KEY_Right;
    case vk::down: return GDK_KEY_Down;
    case vk::insert: return GDK_KEY_Insert;
    case vk::del: return GDK_KEY_Delete;
    // Punctuation maps to the unshifted symbol of a US keyboard, which is why plus gives equal.
    case vk::semicolon: return GDK_KEY_semicolon;
    case vk::plus: return GDK_KEY_equal;
    case vk::comma: return GDK_KEY_comma;
    case vk::minus: return GDK_KEY_minus;
    case vk::period: return GDK_KEY_period;
    case vk::slash: return GDK_KEY_slash;
    case vk::grave: return GDK_KEY_grave;
    case vk::left_bracket: return GDK_KEY_bracketleft;
    case vk::backslash: return GDK_KEY_backslash;
    case vk::right_bracket: return GDK_KEY_bracketright;
    case vk::quote: return GDK_KEY_apostrophe;
    default: return 0;
  }
}

// The shortcut as the toolkit names accelerators ("<Primary>comma"), empty when there is none.
std::string accelerator_name(const char* shortcut) {
  wren::KeyChord chord;
  if (!shortcut || !*shortcut) return {};
  // Only the part before the first "|" is named: "A|B" gives "A", and a text without a bar is
  // taken whole.
  const std::string text(shortcut, std::strcspn(shortcut, "|"));
  if (!wren::parse_key_chord(text.c_str(), &chord)) return {};
  const guint keyval = keyval_of(chord.key);
  if (!keyval) return {};
  const auto mods = static_cast<GdkModifierType>((chord.ctrl ? GDK_CONTROL_MASK : 0) |
                                                 (chord.shift ? GDK_SHIFT_MASK : 0) |
                                                 (chord.alt ? GDK_MOD1_MASK : 0));
  gchar* name = gtk_accelerator_name(keyval, mods);
  std::string out = name;
  g_free(name);
  return out;
}

// Menu items draw their shortcut in a label of their own, which the toolkit's accessible does not
// read: the accelerator part of the key binding ("mnemonic;path;accelerator") comes from the
// item's stored name instead.
const gchar* (*toolkit_keybinding)(AtkAction*, gint) = nullptr;

// Replaces the toolkit's get_keybinding for menu items. It calls the toolkit's function first and
// only adds the accelerator, so items without a stored name keep the binding they had.
const gchar* item_keybinding(AtkAction* action, gint i) {
  const gchar* given = toolkit_keybinding ? toolkit_keybinding(action, i) : nullptr;
  std::string binding = given ? given : "";
  g_free(const_cast<gchar*>(given));  // the toolkit hands over a copy it never frees
  GtkWidget* item = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
  const auto* accelerator =
      item ? static_cast<const char*>(g_object_get_data(G_OBJECT(item), kAcceleratorKey)) : nullptr;
  if (i == 0 && accelerator) {
    // Pads to two semicolons so that the accelerator lands in the third part: "f" becomes "f;;"
    // and then "f;;<Primary>comma". After the padding the string cannot be empty, so back() is
    // valid, and a binding that already ends in an accelerator is left alone.
    std::size_t parts = std::count(binding.begin(), binding.end(), ';');
    for (; parts < 2; ++parts) binding += ';';
    if (binding.back() == ';') binding += accelerator;
  }
  if (binding.empty()) return nullptr;
  // The caller gets a pointer it does not own, so the string is hung on the accessible. It lasts
  // until the next call for the same accessible replaces it.
  g_object_set_data_full(G_OBJECT(action), "wren-keybinding", g_strdup(binding.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(action), "wren-keybinding"));
}

// Patches the action interface of the menu item accessibles, once for the whole process and not
// per window.
void expose_accelerators() {
  static bool done = false;
  if (done) return;
  done = true;
  for (GType type : {GTK_TYPE_MENU_ITEM_ACCESSIBLE, GTK_TYPE_CHECK_MENU_ITEM_ACCESSIBLE}) {
    gpointer klass = g_type_class_ref(type);
    auto* iface = static_cast<AtkActionIface*>(g_type_interface_peek(klass, ATK_TYPE_ACTION));
    // When both types share one interface table, the second pass finds the function already
    // replaced. Storing it again would make item_keybinding call itself without end.
    if (iface && iface->get_keybinding != item_keybinding) {
      toolkit_keybinding = iface->get_keybinding;
      iface->get_keybinding = item_keybinding;
    }
    g_type_class_unref(klass);
  }
}

GtkWidget* build_menu_item(XamlWindow& window, const wren::MenuCommand& row, int command) {
  const std::uint32_t swatch = wren::note_color_of_command(command);
  // A colour command gets a check item even when its row is not marked checkable; a swatch of 0
  // means that the command has no colour.
  GtkWidget* item = (row.flags & wren::MenuCommand::checkable) || swatch
                        ? gtk_check_menu_item_new()
                        : gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (swatch) {
    GtkWidget* dot = gtk_drawing_area_new();
    gtk_widget_set_size_request(dot, 12, 12);
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    g_signal_connect(dot, "draw", G_CALLBACK(draw_swatch), GUINT_TO_POINTER(swatch));
    gtk_box_pack_start(GTK_BOX(box), dot, FALSE, FALSE, 0);
  }
  const std::string title = wren::to_utf8(wren::tr_wide(row.title));
  GtkWidget* label = gtk_label_new(title.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  const std::u16string keys = wren::shortcut_label(row.shortcut);
  if (!keys.empty()) {
    GtkWidget* shortcut = gtk_label_new(wren::to_utf8(keys).c_str());
    gtk_label_set_xalign(GTK_LABEL(shortcut), 1);
    gtk_style_context_add_class(gtk_widget_get_style_context(shortcut), "dim-label");
    gtk_box_pack_end(GTK_BOX(box), shortcut, FALSE, FALSE, 12);
  }
  gtk_container_add(GTK_CONTAINER(item), box);
  if (const std::string accelerator = accelerator_name(row.shortcut); !accelerator.empty()) {
    expose_accelerators();
    // The name is stored apart from the visible shortcut label: one is in the toolkit's notation
    // for item_keybinding, the other is display text.
    g_object_set_data_full(G_OBJECT(item), kAcceleratorKey, g_strdup(accelerator.c_str()), g_free);
  }
  // The label lives inside the item, so the bare pointer needs no destroy function.
  g_object_set_data(G_OBJECT(item), kLabelKey, label);
  g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(command));
  gtk_widget_set_sensitive(item, FALSE);  // the first sync enables it
  g_signal_connect(item, "activate", G_CALLBACK(on_activate), GINT_TO_POINTER(window.id));
  // The list holds plain widget pointers without a reference, so it must be emptied before the
  // items are destroyed, as rebuild_menu_bar does. The empty tooltip matches a new item, which has
  // none.
  window.menu_items.push_back({item, command, {}});
  return item;
}

void sync_recent_menu(XamlWindow& window) {
  if (!window.recent_menu) return;
  const std::vector<std::u16string> paths = wren::recent_file_list();
  // An unchanged list keeps its widgets, so opening a menu usually costs only this comparison.
  if (paths == window.recent_paths) return;
  GtkMenuShell* shell = GTK_MENU_SHELL(window.recent_menu);
  // Removes as many items from the front as the last fill inserted, separator included. The
  // children are fetched anew each time because the first one has just gone; the menu's fixed
  // items follow and stay.
  for (int n = 0; n < window.recent_count; ++n) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    if (!children) break;
    gtk_widget_destroy(GTK_WIDGET(children->data));
    g_list_free(children);
  }
  window.recent_count = 0;
  for (std::size_t n = 0; n < paths.size() && n < 10; ++n) {
    const int command = wren::kFirstRecentFileId + static_cast<int>(n);
    // These items do not enter menu_items: they remain enabled, and only the next change of the
    // list replaces them.
    GtkWidget* item =
        gtk_menu_item_new_with_label(wren::to_utf8(wren::command_label(window.id, command)).c_str());
    g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(command));
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), GINT_TO_POINTER(window.id));
    // The count doubles as the insert position: three files take places 0 to 2 and the separator
    // 3, which leaves a count of 4 for the next removal.
    gtk_menu_shell_insert(shell, item, window.recent_count++);
    gtk_widget_show_all(item);
  }
  if (window.recent_count > 0) {
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_insert(shell, separator, window.recent_count++);
    gtk_widget_show(separator);
  }
  // The whole list is stored, not just the ten entries shown, because the comparison above is with
  // the whole list.
  window.recent_paths = paths;
}

// Searches the submenus at every depth. A flag ends the loop instead of a return, so that the list
// of children is freed on either outcome.
bool any_menu_mapped(GtkWidget* shell) {
  bool open = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l && !open; l = l->next) {
    if (!GTK_IS_MENU_ITEM(l->data)) continue;
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(l->data));
    if (submenu && (gtk_widget_get_mapped(submenu) || any_menu_mapped(submenu))) open = true;
  }
  g_list_free(children);
  return open;
}

}  // namespace

// "Edit" with key 1 gives "E_dit"; "a_b" with key -1 gives "a__b", where the doubled underscore
// shows as one.
std::string mnemonic_label(const std::u16string& title, int key) {
  std::u16string out;
  for (int i = 0; i < static_cast<int>(title.size()); ++i) {
    if (i == key) out += u'_';
    out += title[i];
    if (title[i] == u'_') out += u'_';
  }
  return wren::to_utf8(out);
}

void build_menu_bar(XamlWindow& window) {
  if (!window.menu_bar) return;
  std::int32_t count = 0;
  const wren::MenuCommand* rows = wren::menu_commands(&count);
  // slots[d] is the menu that takes rows of depth d, null when none is open there. A menu row at
  // depth 6 writes slots[7], hence two places more than kMaxDepth.
  std::array<GtkWidget*, kMaxDepth + 2> slots{};
  std::u16string used;
  for (std::int32_t i = 0; i < count; ++i) {
    const wren::MenuCommand& row = rows[i];
    const int command = wren::menu_command_id(i);
    if (row.depth > kMaxDepth) continue;
    if (row.depth == 0) {
      if (row.kind != wren::MenuCommand::menu) continue;
      const std::u16string title = wren::tr_wide(row.title);
      const int key = wren::pick_access_key(title, used);
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(mnemonic_label(title, key).c_str());
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
      g_signal_connect(item, "select", G_CALLBACK(on_top_select), GINT_TO_POINTER(window.id));
      gtk_menu_shell_append(GTK_MENU_SHELL(window.menu_bar), item);
      // Forgets the previous top-level menu's submenus, so that a deep row cannot land in one of
      // them.
      slots.fill(nullptr);
      slots[1] = menu;
      continue;
    }
    GtkWidget* into = slots[row.depth];
    // A row without an open parent menu is dropped.
    if (!into) continue;
    switch (row.kind) {
      case wren::MenuCommand::menu: {
        GtkWidget* item = gtk_menu_item_new_with_label(wren::to_utf8(wren::tr_wide(row.title)).c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(into), item);
        // A new submenu closes the deeper ones before it: after a menu at depth 1 only slots 1 and
        // 2 are open, and a row of depth 3 needs a new menu at depth 2 first.
        for (std::size_t d = row.depth + 1; d < slots.size(); ++d) slots[d] = nullptr;
        slots[row.depth + 1] = menu;
        // Remembers the menu for sync_recent_menu and resets its records, so that the next sync
        // fills it from an empty state.
        if (row.flags & wren::MenuCommand::filled_at_run_time) {
          window.recent_menu = menu;
          window.recent_paths.clear();
          window.recent_count = 0;
        }
        break;
      }
      case wren::MenuCommand::command:
        gtk_menu_shell_append(GTK_MENU_SHELL(into), build_menu_item(window, row, command));
        break;
      case wren::MenuCommand::divider:
        gtk_menu_shell_append(GTK_MENU_SHELL(into), gtk_separator_menu_item_new());
        break;
      default:
        break;
    }
  }
  gtk_widget_show_all(window.menu_bar);
}

void sync_menu_state(XamlWindow& window) {
  if (!window.menu_bar) return;
  sync_recent_menu(window);
  const int id = window.id;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        // The menus are widgets of their own: the canvas draws again only what its view
        // named as changed meanwhile, nothing when it named nothing.
        const int window = GPOINTER_TO_INT(data);
        if (wren::MainView* view = wren::window_view(window)) view->damage(wren::gfx::Rect{});
        queue_frame(find_window(window));
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(id), nullptr);
  std::int32_t count = 0;
  const wren::MenuCommand* rows = wren::menu_commands(&count);
  // Held over the whole loop, because gtk_check_menu_item_set_active emits "activate" and would
  // otherwise run the commands whose checks it updates.
  syncing = true;
  for (MenuBinding& binding : window.menu_items) {
    GtkWidget* item = binding.item;
    const bool enabled = wren::command_enabled(id, binding.command);
    // State, text and check are written only when they differ, which spares the toolkit needless
    // redraws and notifications.
    if (enabled != static_cast<bool>(gtk_widget_get_sensitive(item))) {
      gtk_widget_set_sensitive(item, enabled);
    }
    const std::int32_t index = wren::menu_command_index(binding.command);
    if (index >= 0 && index < count) {
      std::u16string label = wren::command_label(id, binding.command);
      // A command without a label of its own at the moment shows the translated title from the
      // table.
      if (label.empty()) label = wren::tr_wide(rows[index].title);
      auto* text = static_cast<GtkLabel*>(g_object_get_data(G_OBJECT(item), kLabelKey));
      const std::string utf8 = wren::to_utf8(label);
      if (text && utf8 != gtk_label_get_text(text)) gtk_label_set_text(text, utf8.c_str());
    }
    // An enabled item has an empty reason, so enabling it also takes the old explanation away.
    const std::u16string reason =
        enabled ? std::u16string() : wren::command_disabled_reason(id, binding.command);
    if (reason != binding.tooltip) {
      binding.tooltip = reason;
      const std::string utf8 = wren::to_utf8(reason);
      // Null removes the tooltip. The accessible description gets the same reason, so a screen
      // reader can tell why the item is disabled.
      gtk_widget_set_tooltip_text(item, reason.empty() ? nullptr : utf8.c_str());
      atk_object_set_description(gtk_widget_get_accessible(item), utf8.c_str());
    }
    if (GTK_IS_CHECK_MENU_ITEM(item)) {
      const bool checked = wren::command_checked(id, binding.command);
      if (checked != static_cast<bool>(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)))) {
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
      }
    }
  }
  syncing = false;
}

// Attempts 0 to 29 ask whether a menu is open and wait if so; attempt 30 runs the command
// regardless, so a menu that stays mapped cannot hold it back for good. The window is looked up on
// each attempt, and the command is dropped once it is gone or closing.
void run_menu_command(int window_id, int command, int attempt) {
  XamlWindow* window = find_window(window_id);
  if (!window || window->closing) return;
  const bool busy =
      attempt < kMenuWaits && guarded_callback("the menus' state", [&] {
        return menu_flyout_open(*window);
      });
  if (busy) {
    g_timeout_add_full(G_PRIORITY_DEFAULT, 16, run_pending,
                       new Pending{window_id, command, attempt + 1}, free_pending);
    return;
  }
  guarded_callback("a menu command", [&] { wren::run_command(window_id, command); });
}

bool menu_flyout_open(const XamlWindow& window) {
  return window.menu_bar && any_menu_mapped(window.menu_bar);
}

void rebuild_menu_bar(XamlWindow& window) {
  if (!window.menu_bar) return;
  // Closes the open menus while their widgets still exist.
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(window.menu_bar));
  // The records go before the widgets they point to, so nothing that runs during the destruction
  // finds a dead item through them.
  window.menu_items.clear();
  window.recent_menu = nullptr;
  window.recent_paths.clear();
  window.recent_count = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(window.menu_bar));
  // The list is a copy, so destroying an item while walking it does not disturb the loop.
  for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(children);
  build_menu_bar(window);
  // Needed after each build: new command items start disabled and the recent files menu starts
  // empty.
  sync_menu_state(window);
}

}  // namespace wrenshell
