// ATK objects over the accessibility model. ATK counts text offsets in code points while the
// model counts UTF-16 units, and the note's text shows each attachment by its name where the
// model has one object character: each editor object keeps, for the text version it last saw,
// where the astral characters and the named attachments sit, and converts at the boundary.
// A screen reader reads a line as its text says it, so a picture's line says "Image: …".
#include "shell/accessibility_atk.hpp"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/core_hooks.hpp"
#include "core/dialect/document.hpp"
#include "editor/editor.hpp"
#include "foundation/text.hpp"
#include "shell/accessibility_model.hpp"
#include "shell/base/window_dpi.hpp"
#include "shell/canvas_host.hpp"
#include "shell/window_registry.hpp"

namespace {

using wren::uia::Span;

// ---- Shared pieces ----

// Sets the parent without a reference: parents keep their children, and a child kept by a
// client past its parent must not keep the parent alive nor see it dangling.
void set_weak_parent(AtkObject* child, AtkObject* parent) {
  if (child->accessible_parent)
    g_object_remove_weak_pointer(G_OBJECT(child->accessible_parent),
                                 reinterpret_cast<gpointer*>(&child->accessible_parent));
  child->accessible_parent = parent;
  if (parent)
    g_object_add_weak_pointer(G_OBJECT(parent),
                              reinterpret_cast<gpointer*>(&child->accessible_parent));
}

void drop_weak_parent(AtkObject* self) { set_weak_parent(self, nullptr); }

AtkAttributeSet* class_attributes(const char* name) {
  auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  attribute->name = g_strdup("class");
  attribute->value = g_strdup(name);
  return g_slist_append(nullptr, attribute);
}

// Screen rectangles in the coordinate system asked for; a failure is all zeros.
void place_extents(AtkObject* self, bool ok, double x, double y, double w, double h, gint* ox,
                   gint* oy, gint* ow, gint* oh, AtkCoordType coords) {
  if (!ok) {
    *ox = *oy = *ow = *oh = 0;
    return;
  }
  double bx = 0, by = 0;
  if (coords == ATK_XY_WINDOW) {
    AtkObject* top = self;
    while (atk_object_get_parent(top)) top = atk_object_get_parent(top);
    if (GTK_IS_ACCESSIBLE(top)) {
      GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(top));
      GdkWindow* surface = widget ? gtk_widget_get_window(gtk_widget_get_toplevel(widget)) : nullptr;
      if (surface) {
        int wx = 0, wy = 0;
        gdk_window_get_origin(surface, &wx, &wy);
        bx = wx, by = wy;
      }
    }
  } else if (coords == ATK_XY_PARENT) {
    AtkObject* parent = atk_object_get_parent(self);
    if (parent && ATK_IS_COMPONENT(parent)) {
      gint px = 0, py = 0, pw = 0, ph = 0;
      atk_component_get_extents(ATK_COMPONENT(parent), &px, &py, &pw, &ph, ATK_XY_SCREEN);
      bx = px, by = py;
    }
  }
  *ox = static_cast<gint>(std::lround(x - bx));
  *oy = static_cast<gint>(std::lround(y - by));
  *ow = static_cast<gint>(std::lround(std::max(w, 0.0)));
  *oh = static_cast<gint>(std::lround(std::max(h, 0.0)));
}

// Which drawn object has the keys: the one place that decides it. Every object's FOCUSED state
// and every focus event come from this answer, so the tree never holds two focused objects.
struct FocusHolder {
  enum Kind { none, editor, locked, search, find, list, row } kind = none;
  int list_kind = 0;  // for a list or a row
  int index = -1;  // for a row
  friend bool operator==(const FocusHolder&, const FocusHolder&) = default;
};

// The drawn objects have the keys only while the canvas's host widget has them: a form's
// window, a table's page, an open menu (which grabs them) or another program takes them from the
// whole canvas. A window without a host (as the unit tests make) is judged by its view alone.
bool host_has_keys(int window) {
  const wrenshell::XamlWindow* record = wrenshell::find_window(window);
  if (!record || !record->canvas_host) return true;
  if (!gtk_widget_has_focus(record->canvas_host)) return false;
  if (GtkWidget* grab = gtk_grab_get_current();
      grab && !gtk_widget_is_ancestor(record->canvas_host, grab))
    return false;
  GdkDisplay* display = gtk_widget_get_display(record->canvas_host);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  return !keyboard || !gdk_display_device_is_grabbed(display, keyboard);
}

// The drawn object the view gives the keys to, whether or not the host has them now.
FocusHolder view_focus_holder(int window) {
  if (wren::uia::editor_focused(window)) return {FocusHolder::editor};
  if (wren::uia::locked_focused(window)) return {FocusHolder::locked};
  if (wren::uia::search_focused(window)) return {FocusHolder::search};
  if (wren::uia::find_focused(window)) return {FocusHolder::find};
  for (int kind : {wren::uia::kNotesList, 0}) {
    if (!wren::uia::list_focused(window, kind)) continue;
    // One row has the keys however many are selected: the one they act on.
    const std::int32_t current = wren::uia::list_current(window, kind);
    return current < 0 ? FocusHolder{FocusHolder::list, kind}
                       : FocusHolder{FocusHolder::row, kind, current};
  }
  return {};
}

FocusHolder focus_holder(int window) {
  return host_has_keys(window) ? view_focus_holder(window) : FocusHolder{};
}

bool holds_focus(int window, FocusHolder holder) { return focus_holder(window) == holder; }

}  // namespace

namespace wrenshell {
// What clients were last told of a list's selected rows and of the object with the focus; null
// and false before anything was told (objects no window registered answer from the model).
const std::vector<std::int32_t>* told_selection(int window, int kind);
bool told_focus(int window, AtkObject*& focused);
}  // namespace wrenshell

namespace {

// Every answer about selection and focus is what clients were last told, and a sync tells the
// rows' selection before the focus: a reader that asks after a row's focus event, or asks a
// list which rows are selected, never finds a row the keys reached whose selection it was not
// yet told, as the model itself, ahead of the events, would answer. Before anything is told the
// model answers.
bool answers_focused(int window, AtkObject* object, FocusHolder holder) {
  if (AtkObject* told = nullptr; wrenshell::told_focus(window, told)) return told == object;
  return holds_focus(window, holder);
}

bool answers_selected(int window, int kind, std::int32_t row, bool model) {
  const std::vector<std::int32_t>* told = wrenshell::told_selection(window, kind);
  return told ? std::binary_search(told->begin(), told->end(), row) : model;
}

}  // namespace

// ---- Rows ----

struct WrenAtkRow {
  AtkObject parent_instance;
  int window;
  int kind;
  int index;
};
struct WrenAtkRowClass {
  AtkObjectClass parent_class;
};

static void wren_atk_row_component_init(AtkComponentIface* iface);
G_DEFINE_TYPE_WITH_CODE(WrenAtkRow, wren_atk_row, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, wren_atk_row_component_init))

namespace {
WrenAtkRow* as_row(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, wren_atk_row_get_type(), WrenAtkRow);
}
// The row the object stands for, read by its index alone: one row's question costs one row.
// On the screen only for its extents; its name and states never ask for the window's origin.
bool row_of(WrenAtkRow* self, wren::uia::Element& out, bool on_screen = false) {
  return on_screen ? wren::uia::list_row(self->window, self->kind, self->index, out)
                   : wren::uia::list_row_in_view(self->window, self->kind, self->index, out);
}
}  // namespace

static const gchar* wren_atk_row_get_name(AtkObject* object) {
  wren::uia::Element row;
  const std::string name = row_of(as_row(object), row) ? wren::to_utf8(row.name) : std::string();
  // ATK hands out a pointer it does not free: keep the last name on the object.
  g_object_set_data_full(G_OBJECT(object), "wren-name", g_strdup(name.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "wren-name"));
}

static AtkStateSet* wren_atk_row_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(wren_atk_row_parent_class)->ref_state_set(object);
  WrenAtkRow* self = as_row(object);
  atk_state_set_add_states(set, std::array{ATK_STATE_ENABLED, ATK_STATE_SENSITIVE,
                                           ATK_STATE_SELECTABLE, ATK_STATE_FOCUSABLE,
                                           ATK_STATE_VISIBLE}.data(), 5);
  wren::uia::Element row;
  if (row_of(self, row)) {
    if (!row.offscreen) atk_state_set_add_state(set, ATK_STATE_SHOWING);
    if (answers_selected(self->window, self->kind, self->index, row.selected))
      atk_state_set_add_state(set, ATK_STATE_SELECTED);
    if (answers_focused(self->window, object, {FocusHolder::row, self->kind, self->index}))
      atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  }
  return set;
}

static gint wren_atk_row_get_index_in_parent(AtkObject* object) { return as_row(object)->index; }

static AtkAttributeSet* wren_atk_row_get_attributes(AtkObject*) {
  return class_attributes("WrenfolioListItem");
}

static void wren_atk_row_finalize(GObject* object) {
  drop_weak_parent(ATK_OBJECT(object));
  G_OBJECT_CLASS(wren_atk_row_parent_class)->finalize(object);
}

static void wren_atk_row_class_init(WrenAtkRowClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wren_atk_row_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = wren_atk_row_get_name;
  atk->ref_state_set = wren_atk_row_ref_state_set;
  atk->get_index_in_parent = wren_atk_row_get_index_in_parent;
  atk->get_attributes = wren_atk_row_get_attributes;
}

static void wren_atk_row_init(WrenAtkRow* self) {
  self->window = 0;
  self->kind = 0;
  self->index = 0;
  ATK_OBJECT(self)->role = ATK_ROLE_LIST_ITEM;
}

static void wren_atk_row_get_extents(AtkComponent* component, gint* x, gint* y, gint* w, gint* h,
                                     AtkCoordType coords) {
  WrenAtkRow* self = as_row(component);
  wren::uia::Element row;
  const bool ok = row_of(self, row, true) && !row.offscreen;
  place_extents(ATK_OBJECT(component), ok, row.x, row.y, row.width, row.height, x, y, w, h,
                coords);
}

static void wren_atk_row_component_init(AtkComponentIface* iface) {
  iface->get_extents = wren_atk_row_get_extents;
}

// ---- Lists ----

struct WrenAtkList {
  AtkObject parent_instance;
  int window;
  int kind;
  std::vector<AtkObject*>* rows;  // owned references, by row index; never shrunk
};
struct WrenAtkListClass {
  AtkObjectClass parent_class;
};

static void wren_atk_list_component_init(AtkComponentIface* iface);
static void wren_atk_list_selection_init(AtkSelectionIface* iface);
G_DEFINE_TYPE_WITH_CODE(WrenAtkList, wren_atk_list, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, wren_atk_list_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION,
                                                  wren_atk_list_selection_init))

namespace {
WrenAtkList* as_list(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, wren_atk_list_get_type(), WrenAtkList);
}
AtkObject* list_item(WrenAtkList* self, int index) {
  while (static_cast<int>(self->rows->size()) <= index) {
    auto* row = static_cast<WrenAtkRow*>(g_object_new(wren_atk_row_get_type(), nullptr));
    row->window = self->window;
    row->kind = self->kind;
    row->index = static_cast<int>(self->rows->size());
    set_weak_parent(ATK_OBJECT(row), ATK_OBJECT(self));
    self->rows->push_back(ATK_OBJECT(row));
  }
  return (*self->rows)[static_cast<std::size_t>(index)];
}
}  // namespace

static const gchar* wren_atk_list_get_name(AtkObject* object) {
  const std::string name = wren::to_utf8(wren::uia::list_name(as_list(object)->kind));
  g_object_set_data_full(G_OBJECT(object), "wren-name", g_strdup(name.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "wren-name"));
}

// The row count and the selected rows (as last told), without building any row.
static std::vector<std::int32_t> list_selected(WrenAtkList* self, std::int32_t& count) {
  std::vector<std::int32_t> selected;
  wren::uia::list_selection(self->window, self->kind, count, selected);
  if (const std::vector<std::int32_t>* told = wrenshell::told_selection(self->window, self->kind))
    std::erase_if(selected = *told, [count](std::int32_t row) { return row >= count; });
  return selected;
}

// While several rows are selected, their count ("3 selected").
static const gchar* wren_atk_list_get_description(AtkObject* object) {
  WrenAtkList* self = as_list(object);
  const std::string text = wren::to_utf8(wren::uia::list_description(self->window, self->kind));
  g_object_set_data_full(G_OBJECT(object), "wren-description", g_strdup(text.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "wren-description"));
}

static gint wren_atk_list_get_n_children(AtkObject* object) {
  std::int32_t count = 0;
  list_selected(as_list(object), count);
  return count;
}

static AtkObject* wren_atk_list_ref_child(AtkObject* object, gint i) {
  WrenAtkList* self = as_list(object);
  if (i < 0 || i >= wren_atk_list_get_n_children(object)) return nullptr;
  return ATK_OBJECT(g_object_ref(list_item(self, i)));
}

static AtkStateSet* wren_atk_list_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(wren_atk_list_parent_class)->ref_state_set(object);
  WrenAtkList* self = as_list(object);
  // Its rows are ordinary children, so the bridge hands them to clients in bulk with their roles
  // and places: a reader counting ten thousand rows then asks nothing over the bus.
  atk_state_set_add_states(set, std::array{ATK_STATE_ENABLED, ATK_STATE_SENSITIVE,
                                           ATK_STATE_FOCUSABLE}.data(), 3);
  if (self->kind == wren::uia::kNotesList)
    atk_state_set_add_state(set, ATK_STATE_MULTISELECTABLE);
  // A list whose row has the keys says so too, as the toolkit's lists do: a reader follows the
  // row as the focused list's active descendant.
  bool focused = false;
  if (AtkObject* told = nullptr; wrenshell::told_focus(self->window, told)) {
    focused = told && (told == object || atk_object_get_parent(told) == object);
  } else {
    const FocusHolder holder = focus_holder(self->window);
    focused = (holder.kind == FocusHolder::list || holder.kind == FocusHolder::row) &&
              holder.list_kind == self->kind;
  }
  if (focused) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (wren::uia::list_present(self->window, self->kind)) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  return set;
}

// The canvas lists the sidebar, the notes list, the editor, the search field and the find
// bar's field in that order, each while present.
static gint canvas_child_index(int window, int slot) {
  const auto present = [window](int which) {
    if (which < 2) return wren::uia::list_present(window, which);
    if (which == 2)
      return wren::uia::editor_present(window) || wren::uia::locked_present(window);
    return which == 3 ? wren::uia::search_present(window) : wren::uia::find_present(window);
  };
  if (!present(slot)) return -1;
  gint index = 0;
  for (int before = 0; before < slot; ++before) index += present(before);
  return index;
}

static gint wren_atk_list_get_index_in_parent(AtkObject* object) {
  WrenAtkList* self = as_list(object);
  return canvas_child_index(self->window, self->kind == wren::uia::kNotesList ? 1 : 0);
}

static AtkAttributeSet* wren_atk_list_get_attributes(AtkObject*) {
  return class_attributes("WrenfolioList");
}

static void wren_atk_list_finalize(GObject* object) {
  WrenAtkList* self = as_list(object);
  for (AtkObject* row : *self->rows) {
    set_weak_parent(row, nullptr);
    g_object_unref(row);
  }
  delete self->rows;
  drop_weak_parent(ATK_OBJECT(object));
  G_OBJECT_CLASS(wren_atk_list_parent_class)->finalize(object);
}

static void wren_atk_list_class_init(WrenAtkListClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wren_atk_list_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = wren_atk_list_get_name;
  atk->get_description = wren_atk_list_get_description;
  atk->get_n_children = wren_atk_list_get_n_children;
  atk->ref_child = wren_atk_list_ref_child;
  atk->ref_state_set = wren_atk_list_ref_state_set;
  atk->get_index_in_parent = wren_atk_list_get_index_in_parent;
  atk->get_attributes = wren_atk_list_get_attributes;
}

static void wren_atk_list_init(WrenAtkList* self) {
  self->window = 0;
  self->kind = 0;
  self->rows = new std::vector<AtkObject*>();
  ATK_OBJECT(self)->role = ATK_ROLE_LIST;
}

static void wren_atk_list_get_extents(AtkComponent* component, gint* x, gint* y, gint* w, gint* h,
                                      AtkCoordType coords) {
  WrenAtkList* self = as_list(component);
  double bx = 0, by = 0, bw = 0, bh = 0;
  const bool ok = wren::uia::list_bounds(self->window, self->kind, bx, by, bw, bh);
  place_extents(ATK_OBJECT(component), ok, bx, by, bw, bh, x, y, w, h, coords);
}

static void wren_atk_list_component_init(AtkComponentIface* iface) {
  iface->get_extents = wren_atk_list_get_extents;
}

static gboolean wren_atk_list_add_selection(AtkSelection* selection, gint i) {
  WrenAtkList* self = as_list(selection);
  wren::uia::select_row(self->window, self->kind, i);
  return TRUE;
}
static gboolean wren_atk_list_remove_selection(AtkSelection*, gint) { return TRUE; }
static gboolean wren_atk_list_no(AtkSelection*) { return FALSE; }

static gint wren_atk_list_get_selection_count(AtkSelection* selection) {
  std::int32_t count = 0;
  return static_cast<gint>(list_selected(as_list(selection), count).size());
}

static AtkObject* wren_atk_list_ref_selection(AtkSelection* selection, gint i) {
  WrenAtkList* self = as_list(selection);
  std::int32_t count = 0;
  const std::vector<std::int32_t> selected = list_selected(self, count);
  if (i < 0 || i >= static_cast<gint>(selected.size())) return nullptr;
  return ATK_OBJECT(g_object_ref(list_item(self, selected[static_cast<std::size_t>(i)])));
}

static gboolean wren_atk_list_is_child_selected(AtkSelection* selection, gint i) {
  std::int32_t count = 0;
  const std::vector<std::int32_t> selected = list_selected(as_list(selection), count);
  return std::find(selected.begin(), selected.end(), i) != selected.end();
}

static void wren_atk_list_selection_init(AtkSelectionIface* iface) {
  iface->add_selection = wren_atk_list_add_selection;
  iface->remove_selection = wren_atk_list_remove_selection;
  iface->clear_selection = wren_atk_list_no;
  iface->select_all_selection = wren_atk_list_no;
  iface->get_selection_count = wren_atk_list_get_selection_count;
  iface->ref_selection = wren_atk_list_ref_selection;
  iface->is_child_selected = wren_atk_list_is_child_selected;
}

// ---- Attachments ----

struct WrenAtkAttachment {
  AtkObject parent_instance;
  int window;
  int key;
};
struct WrenAtkAttachmentClass {
  AtkObjectClass parent_class;
};

static void wren_atk_attachment_component_init(AtkComponentIface* iface);
static void wren_atk_attachment_action_init(AtkActionIface* iface);
G_DEFINE_TYPE_WITH_CODE(WrenAtkAttachment, wren_atk_attachment, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT,
                                              wren_atk_attachment_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION,
                                                  wren_atk_attachment_action_init))

namespace {
WrenAtkAttachment* as_attachment(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, wren_atk_attachment_get_type(), WrenAtkAttachment);
}
}  // namespace

static const gchar* wren_atk_attachment_get_name(AtkObject* object) {
  WrenAtkAttachment* self = as_attachment(object);
  const std::string name = wren::to_utf8(wren::uia::attachment_name(self->window, self->key));
  g_object_set_data_full(G_OBJECT(object), "wren-name", g_strdup(name.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "wren-name"));
}

static AtkRole wren_atk_attachment_get_role(AtkObject* object) {
  WrenAtkAttachment* self = as_attachment(object);
  switch (wren::uia::attachment_role(self->window, self->key)) {
    case 0: return ATK_ROLE_IMAGE;
    case 1: return ATK_ROLE_PUSH_BUTTON;
    default: return ATK_ROLE_EMBEDDED;
  }
}

// Visible while the shown note holds it; showing while any of it lies inside the note's pane.
static AtkStateSet* wren_atk_attachment_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(wren_atk_attachment_parent_class)->ref_state_set(object);
  atk_state_set_add_state(set, ATK_STATE_ENABLED);
  atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  WrenAtkAttachment* self = as_attachment(object);
  const auto keys = wren::uia::attachment_keys(self->window);
  if (std::find(keys.begin(), keys.end(), self->key) == keys.end()) return set;
  atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  double x = 0, y = 0, w = 0, h = 0, ex = 0, ey = 0, ew = 0, eh = 0;
  if (wren::uia::attachment_bounds(self->window, self->key, x, y, w, h) &&
      wren::uia::editor_bounds(self->window, ex, ey, ew, eh) && x < ex + ew && ex < x + w &&
      y < ey + eh && ey < y + h)
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  return set;
}

static gint wren_atk_attachment_get_index_in_parent(AtkObject* object) {
  WrenAtkAttachment* self = as_attachment(object);
  const auto keys = wren::uia::attachment_keys(self->window);
  const auto it = std::find(keys.begin(), keys.end(), self->key);
  return it == keys.end() ? -1 : static_cast<gint>(it - keys.begin());
}

static AtkAttributeSet* wren_atk_attachment_get_attributes(AtkObject*) {
  return class_attributes("WrenfolioAttachment");
}

static void wren_atk_attachment_finalize(GObject* object) {
  drop_weak_parent(ATK_OBJECT(object));
  G_OBJECT_CLASS(wren_atk_attachment_parent_class)->finalize(object);
}

static void wren_atk_attachment_class_init(WrenAtkAttachmentClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wren_atk_attachment_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = wren_atk_attachment_get_name;
  atk->get_role = wren_atk_attachment_get_role;
  atk->ref_state_set = wren_atk_attachment_ref_state_set;
  atk->get_index_in_parent = wren_atk_attachment_get_index_in_parent;
  atk->get_attributes = wren_atk_attachment_get_attributes;
}

static void wren_atk_attachment_init(WrenAtkAttachment* self) {
  self->window = 0;
  self->key = 0;
}

static void wren_atk_attachment_get_extents(AtkComponent* component, gint* x, gint* y, gint* w,
                                            gint* h, AtkCoordType coords) {
  WrenAtkAttachment* self = as_attachment(component);
  double bx = 0, by = 0, bw = 0, bh = 0;
  const bool ok = wren::uia::attachment_bounds(self->window, self->key, bx, by, bw, bh);
  place_extents(ATK_OBJECT(component), ok, bx, by, bw, bh, x, y, w, h, coords);
}

static void wren_atk_attachment_component_init(AtkComponentIface* iface) {
  iface->get_extents = wren_atk_attachment_get_extents;
}

static gint wren_atk_attachment_get_n_actions(AtkAction* action) {
  WrenAtkAttachment* self = as_attachment(action);
  return wren::uia::attachment_invokable(self->window, self->key) ? 1 : 0;
}

static gboolean wren_atk_attachment_do_action(AtkAction* action, gint i) {
  WrenAtkAttachment* self = as_attachment(action);
  if (i != 0 || !wren::uia::attachment_invokable(self->window, self->key)) return FALSE;
  wren::uia::invoke_attachment(self->window, self->key);
  return TRUE;
}

static const gchar* wren_atk_attachment_get_action_name(AtkAction* action, gint i) {
  return i == 0 && wren_atk_attachment_get_n_actions(action) ? "click" : nullptr;
}

static void wren_atk_attachment_action_init(AtkActionIface* iface) {
  iface->get_n_actions = wren_atk_attachment_get_n_actions;
  iface->do_action = wren_atk_attachment_do_action;
  iface->get_name = wren_atk_attachment_get_action_name;
}

// ---- The note ----

namespace {

// Where one text version's code points and UTF-16 units part ways: its astral characters (two
// units, one point) and its named attachments (one object character, the name's points). A text
// without either converts as the identity.
struct TextIndex {
  struct Run {
    std::int32_t unit = 0, units = 0;    // where it starts and how many units it covers
    std::int32_t point = 0, points = 0;  // the same in code points of the text as read
    std::u16string name;                 // an attachment's name; empty for an astral character
  };
  const wren::editor::Editor* editor = nullptr;
  std::uint64_t version = 0;
  bool valid = false;
  std::vector<Run> runs;   // in text order
  std::int32_t length = 0; // UTF-16 units

  // The run at or before a place; null before the first.
  template <typename Key>
  const Run* run_before(std::int32_t at, Key key) const {
    const auto it = std::upper_bound(runs.begin(), runs.end(), at,
                                     [key](std::int32_t v, const Run& r) { return v < key(r); });
    return it == runs.begin() ? nullptr : &*(it - 1);
  }
  // A point inside a run stands for the run's start; `up` takes its end instead.
  std::int32_t to_units(std::int32_t cp, bool up = false) const {
    const Run* r = run_before(cp, [](const Run& run) { return run.point; });
    if (!r) return cp;
    if (cp == r->point) return r->unit;
    if (cp < r->point + r->points) return up ? r->unit + r->units : r->unit;
    return r->unit + r->units + (cp - r->point - r->points);
  }
  std::int32_t to_points(std::int32_t units) const {
    const Run* r = run_before(units, [](const Run& run) { return run.unit; });
    if (!r) return units;
    if (units < r->unit + r->units) return r->point;
    return r->point + r->points + (units - r->unit - r->units);
  }
};

struct EditorState {
  TextIndex index;
  std::map<int, AtkObject*> attachments;  // owned references, by key
  bool has_copy = false;
  std::u16string copy;  // the text as last announced, for the change events
  const void* copy_of = nullptr;  // the editor whose text `copy` is
};

std::int32_t count_points(std::u16string_view text) {
  std::int32_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++n)
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      ++i;
  return n;
}

}  // namespace

struct WrenAtkEditor {
  AtkObject parent_instance;
  int window;
  EditorState* state;
};
struct WrenAtkEditorClass {
  AtkObjectClass parent_class;
};

static void wren_atk_editor_component_init(AtkComponentIface* iface);
static void wren_atk_editor_text_init(AtkTextIface* iface);
// No hypertext: a reader says "link" after every link of a line, and an attachment is none.
G_DEFINE_TYPE_WITH_CODE(WrenAtkEditor, wren_atk_editor, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, wren_atk_editor_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, wren_atk_editor_text_init))

namespace {

WrenAtkEditor* as_editor(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, wren_atk_editor_get_type(), WrenAtkEditor);
}

// The index of the shown text, rebuilt once per version of it.
const TextIndex& text_index(WrenAtkEditor* self) {
  TextIndex& index = self->state->index;
  wren::editor::Editor* ed = wren::uia::shown_editor(self->window);
  if (!ed) {
    index = TextIndex{};
    return index;
  }
  if (index.valid && index.editor == ed && index.version == ed->version()) return index;
  index.editor = ed;
  index.version = ed->version();
  index.valid = true;
  index.runs.clear();
  const std::int32_t len = wren::uia::text_length(self->window);
  const std::u16string& text = ed->plain_text();
  const auto size = std::min(len, static_cast<std::int32_t>(text.size()));
  index.length = len;
  // Each attachment's object character, the first in its block, read by its name.
  std::map<std::int32_t, std::u16string> named;
  for (const std::int32_t key : wren::uia::attachment_keys(self->window)) {
    Span span;
    if (!wren::uia::block_span(self->window, key, span)) continue;
    for (std::int32_t i = std::max(span.start, 0); i < std::min(span.end, size); ++i) {
      if (text[static_cast<std::size_t>(i)] != wren::core::dialect::kObjectChar) continue;
      std::u16string name = wren::uia::attachment_name(self->window, key);
      if (!name.empty()) named.emplace(i, std::move(name));
      break;
    }
  }
  std::int32_t shift = 0;  // points minus units so far
  const auto add = [&](std::int32_t unit, std::int32_t units, std::int32_t points,
                       std::u16string name) {
    index.runs.push_back({unit, units, unit + shift, points, std::move(name)});
    shift += points - units;
  };
  for (std::int32_t i = 0; i < size; ++i) {
    const char16_t c = text[static_cast<std::size_t>(i)];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size) {
      add(i, 2, 1, {});
      ++i;
    } else if (c == wren::core::dialect::kObjectChar) {
      const auto it = named.find(i);
      if (it != named.end()) add(i, 1, count_points(it->second), it->second);
    }
  }
  return index;
}

// The text of a span of units as it is read: each named attachment by its name.
std::u16string read_text(int window, const TextIndex& index, Span span) {
  const Span clamped = wren::uia::clamp_span(window, span);
  std::u16string text = wren::uia::text(window, clamped, -1);
  for (auto r = index.runs.rbegin(); r != index.runs.rend(); ++r) {
    if (r->name.empty() || r->unit < clamped.start || r->unit >= clamped.end) continue;
    const auto at = static_cast<std::size_t>(r->unit - clamped.start);
    if (at < text.size()) text.replace(at, 1, r->name);
  }
  return text;
}

gchar* span_text(int window, const TextIndex& index, Span span) {
  return g_strdup(wren::to_utf8(read_text(window, index, span)).c_str());
}

std::int32_t unit_of(AtkTextGranularity granularity) {
  switch (granularity) {
    case ATK_TEXT_GRANULARITY_CHAR: return wren::uia::unit_character;
    case ATK_TEXT_GRANULARITY_WORD: return wren::uia::unit_word;
    case ATK_TEXT_GRANULARITY_LINE: return wren::uia::unit_line;
    default: return wren::uia::unit_paragraph;  // sentences read as paragraphs
  }
}

std::int32_t unit_of(AtkTextBoundary boundary) {
  switch (boundary) {
    case ATK_TEXT_BOUNDARY_CHAR: return wren::uia::unit_character;
    case ATK_TEXT_BOUNDARY_WORD_START:
    case ATK_TEXT_BOUNDARY_WORD_END: return wren::uia::unit_word;
    case ATK_TEXT_BOUNDARY_LINE_START:
    case ATK_TEXT_BOUNDARY_LINE_END: return wren::uia::unit_line;
    default: return wren::uia::unit_paragraph;
  }
}

// The unit at a code point, and the text of it; -1 before: the unit before it, 1: after it.
gchar* unit_text(AtkText* text, gint offset, std::int32_t unit, int where, gint* start,
                 gint* end) {
  WrenAtkEditor* self = as_editor(text);
  const TextIndex& index = text_index(self);
  const std::int32_t len = index.length;
  Span at = wren::uia::expand(self->window, unit, {index.to_units(offset), index.to_units(offset)});
  if (where < 0) at = at.start > 0 ? wren::uia::expand(self->window, unit, {at.start - 1, at.start - 1})
                                  : Span{0, 0};
  if (where > 0) at = at.end < len ? wren::uia::expand(self->window, unit, {at.end, at.end})
                                  : Span{len, len};
  *start = index.to_points(at.start);
  *end = index.to_points(at.end);
  return span_text(self->window, index, at);
}

}  // namespace

static const gchar* wren_atk_editor_get_name(AtkObject* object) {
  const std::string name = wren::to_utf8(wren::uia::editor_name());
  g_object_set_data_full(G_OBJECT(object), "wren-name", g_strdup(name.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "wren-name"));
}

static AtkObject* attachment_object(WrenAtkEditor* self, int key) {
  auto& map = self->state->attachments;
  auto it = map.find(key);
  if (it == map.end()) {
    auto* object =
        static_cast<WrenAtkAttachment*>(g_object_new(wren_atk_attachment_get_type(), nullptr));
    object->window = self->window;
    object->key = key;
    const std::string id = "wrenfolio.attachment." + std::to_string(key);
    atk_object_set_accessible_id(ATK_OBJECT(object), id.c_str());
    set_weak_parent(ATK_OBJECT(object), ATK_OBJECT(self));
    it = map.emplace(key, ATK_OBJECT(object)).first;
  }
  return it->second;
}

static gint wren_atk_editor_get_n_children(AtkObject* object) {
  return static_cast<gint>(wren::uia::attachment_keys(as_editor(object)->window).size());
}

static AtkObject* wren_atk_editor_ref_child(AtkObject* object, gint i) {
  WrenAtkEditor* self = as_editor(object);
  const auto keys = wren::uia::attachment_keys(self->window);
  if (i < 0 || i >= static_cast<gint>(keys.size())) return nullptr;
  return ATK_OBJECT(g_object_ref(attachment_object(self, keys[static_cast<std::size_t>(i)])));
}

static AtkStateSet* wren_atk_editor_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(wren_atk_editor_parent_class)->ref_state_set(object);
  WrenAtkEditor* self = as_editor(object);
  atk_state_set_add_states(set, std::array{ATK_STATE_ENABLED, ATK_STATE_SENSITIVE,
                                           ATK_STATE_FOCUSABLE, ATK_STATE_MULTI_LINE}.data(), 4);
  if (!wren::uia::read_only(self->window)) atk_state_set_add_state(set, ATK_STATE_EDITABLE);
  if (answers_focused(self->window, object, {FocusHolder::editor}))
    atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (wren::uia::editor_present(self->window)) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  return set;
}

static gint wren_atk_editor_get_index_in_parent(AtkObject* object) {
  return canvas_child_index(as_editor(object)->window, 2);
}

static AtkAttributeSet* wren_atk_editor_get_attributes(AtkObject*) {
  return class_attributes("WrenfolioEditor");
}

static void wren_atk_editor_finalize(GObject* object) {
  WrenAtkEditor* self = as_editor(object);
  for (auto& [key, child] : self->state->attachments) {
    set_weak_parent(child, nullptr);
    g_object_unref(child);
  }
  delete self->state;
  drop_weak_parent(ATK_OBJECT(object));
  G_OBJECT_CLASS(wren_atk_editor_parent_class)->finalize(object);
}

static void wren_atk_editor_class_init(WrenAtkEditorClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wren_atk_editor_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = wren_atk_editor_get_name;
  atk->get_n_children = wren_atk_editor_get_n_children;
  atk->ref_child = wren_atk_editor_ref_child;
  atk->ref_state_set = wren_atk_editor_ref_state_set;
  atk->get_index_in_parent = wren_atk_editor_get_index_in_parent;
  atk->get_attributes = wren_atk_editor_get_attributes;
}

static void wren_atk_editor_init(WrenAtkEditor* self) {
  self->window = 0;
  self->state = new EditorState();
  ATK_OBJECT(self)->role = ATK_ROLE_DOCUMENT_TEXT;
  atk_object_set_accessible_id(ATK_OBJECT(self), "wrenfolio.editor");
}

static void wren_atk_editor_get_extents(AtkComponent* component, gint* x, gint* y, gint* w,
                                        gint* h, AtkCoordType coords) {
  WrenAtkEditor* self = as_editor(component);
  double bx = 0, by = 0, bw = 0, bh = 0;
  const bool ok = wren::uia::editor_bounds(self->window, bx, by, bw, bh);
  place_extents(ATK_OBJECT(component), ok, bx, by, bw, bh, x, y, w, h, coords);
}

static gboolean wren_atk_editor_grab_focus(AtkComponent* component) {
  const int window = as_editor(component)->window;
  if (wrenshell::XamlWindow* record = wrenshell::find_window(window); record && record->canvas_host)
    gtk_widget_grab_focus(record->canvas_host);
  wren::uia::focus_editor(window);
  return TRUE;
}

static void wren_atk_editor_component_init(AtkComponentIface* iface) {
  iface->get_extents = wren_atk_editor_get_extents;
  iface->grab_focus = wren_atk_editor_grab_focus;
}

// ---- AtkText ----

// The text between two code points as it is read; an offset inside an attachment's name cuts
// the name there.
static std::u32string points_between(WrenAtkEditor* self, gint start, gint end) {
  const TextIndex& index = text_index(self);
  start = std::max(start, 0);
  const std::int32_t a = index.to_units(start);
  const std::int32_t b = end < 0 ? index.length : index.to_units(end, true);
  const std::u16string units = read_text(self->window, index, {a, b});
  std::u32string points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    points.push_back(c);
  }
  const auto skip = static_cast<std::size_t>(std::max(0, start - index.to_points(a)));
  if (skip >= points.size()) return {};
  points.erase(0, skip);
  if (end >= 0)
    points.resize(std::min(points.size(), static_cast<std::size_t>(std::max(0, end - start))));
  return points;
}

static gchar* wren_atk_editor_get_text(AtkText* text, gint start, gint end) {
  const std::u32string points = points_between(as_editor(text), start, end);
  gchar* out = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(points.data()),
                              static_cast<glong>(points.size()), nullptr, nullptr, nullptr);
  return out ? out : g_strdup("");
}

static gunichar wren_atk_editor_get_character_at_offset(AtkText* text, gint offset) {
  if (offset < 0) return 0;
  const std::u32string point = points_between(as_editor(text), offset, offset + 1);
  return point.empty() ? 0 : point[0];
}

static gint wren_atk_editor_get_character_count(AtkText* text) {
  const TextIndex& index = text_index(as_editor(text));
  return index.to_points(index.length);
}

static gint wren_atk_editor_get_caret_offset(AtkText* text) {
  WrenAtkEditor* self = as_editor(text);
  return text_index(self).to_points(wren::uia::selection(self->window).end);
}

static gboolean wren_atk_editor_set_caret_offset(AtkText* text, gint offset) {
  WrenAtkEditor* self = as_editor(text);
  const std::int32_t u = text_index(self).to_units(offset);
  wren::uia::select(self->window, {u, u});
  return wren::uia::editor_present(self->window);
}

static gint wren_atk_editor_get_n_selections(AtkText* text) {
  const Span s = wren::uia::selection(as_editor(text)->window);
  return s.start != s.end ? 1 : 0;
}

static gchar* wren_atk_editor_get_selection(AtkText* text, gint n, gint* start, gint* end) {
  WrenAtkEditor* self = as_editor(text);
  const Span s = wren::uia::selection(self->window);
  if (n != 0 || s.start == s.end) {
    *start = *end = 0;
    return nullptr;
  }
  const TextIndex& index = text_index(self);
  *start = index.to_points(s.start);
  *end = index.to_points(s.end);
  return span_text(self->window, index, s);
}

static gboolean wren_atk_editor_set_selection(AtkText* text, gint n, gint start, gint end) {
  WrenAtkEditor* self = as_editor(text);
  if (n != 0 || !wren::uia::editor_present(self->window)) return FALSE;
  const TextIndex& index = text_index(self);
  wren::uia::select(self->window, {index.to_units(start), index.to_units(end)});
  return TRUE;
}

static gboolean wren_atk_editor_add_selection(AtkText* text, gint start, gint end) {
  return wren_atk_editor_set_selection(text, 0, start, end);
}

static gboolean wren_atk_editor_remove_selection(AtkText* text, gint n) {
  WrenAtkEditor* self = as_editor(text);
  if (n != 0 || !wren::uia::editor_present(self->window)) return FALSE;
  const Span s = wren::uia::selection(self->window);
  wren::uia::select(self->window, {s.end, s.end});
  return TRUE;
}

static gchar* wren_atk_editor_get_string_at_offset(AtkText* text, gint offset,
                                                   AtkTextGranularity granularity, gint* start,
                                                   gint* end) {
  return unit_text(text, offset, unit_of(granularity), 0, start, end);
}

static gchar* wren_atk_editor_get_text_at_offset(AtkText* text, gint offset,
                                                 AtkTextBoundary boundary, gint* start,
                                                 gint* end) {
  return unit_text(text, offset, unit_of(boundary), 0, start, end);
}

static gchar* wren_atk_editor_get_text_before_offset(AtkText* text, gint offset,
                                                     AtkTextBoundary boundary, gint* start,
                                                     gint* end) {
  return unit_text(text, offset, unit_of(boundary), -1, start, end);
}

static gchar* wren_atk_editor_get_text_after_offset(AtkText* text, gint offset,
                                                    AtkTextBoundary boundary, gint* start,
                                                    gint* end) {
  return unit_text(text, offset, unit_of(boundary), 1, start, end);
}

// The first rectangle of a span in the coordinates asked for.
static void span_extents(AtkText* text, Span span, gint* x, gint* y, gint* w, gint* h,
                         AtkCoordType coords) {
  WrenAtkEditor* self = as_editor(text);
  const std::vector<double> rects = wren::uia::text_rects(self->window, span);
  if (rects.size() < 4) {
    place_extents(ATK_OBJECT(text), false, 0, 0, 0, 0, x, y, w, h, coords);
    return;
  }
  double left = rects[0], top = rects[1], right = rects[0] + rects[2], bottom = rects[1] + rects[3];
  for (std::size_t i = 4; i + 3 < rects.size(); i += 4) {
    left = std::min(left, rects[i]);
    top = std::min(top, rects[i + 1]);
    right = std::max(right, rects[i] + rects[i + 2]);
    bottom = std::max(bottom, rects[i + 1] + rects[i + 3]);
  }
  place_extents(ATK_OBJECT(text), true, left, top, right - left, bottom - top, x, y, w, h, coords);
}

static void wren_atk_editor_get_character_extents(AtkText* text, gint offset, gint* x, gint* y,
                                                  gint* w, gint* h, AtkCoordType coords) {
  const TextIndex& index = text_index(as_editor(text));
  span_extents(text, {index.to_units(offset), index.to_units(offset + 1)}, x, y, w, h, coords);
}

static void wren_atk_editor_get_range_extents(AtkText* text, gint start, gint end,
                                              AtkCoordType coords, AtkTextRectangle* rect) {
  const TextIndex& index = text_index(as_editor(text));
  span_extents(text, {index.to_units(start), index.to_units(end)}, &rect->x, &rect->y,
               &rect->width, &rect->height, coords);
}

static gint wren_atk_editor_get_offset_at_point(AtkText* text, gint x, gint y,
                                                AtkCoordType coords) {
  WrenAtkEditor* self = as_editor(text);
  // The point back into screen coordinates: the offset of the system asked for.
  gint bx = 0, by = 0, bw = 0, bh = 0;
  place_extents(ATK_OBJECT(text), true, 0, 0, 0, 0, &bx, &by, &bw, &bh, coords);
  std::int32_t offset = 0;
  if (!wren::uia::position_at(self->window, x - bx, y - by, offset)) return -1;
  return text_index(self).to_points(offset);
}

static gboolean wren_atk_editor_scroll_substring_to(AtkText* text, gint start, gint end,
                                                    AtkScrollType) {
  WrenAtkEditor* self = as_editor(text);
  if (!wren::uia::editor_present(self->window)) return FALSE;
  const TextIndex& index = text_index(self);
  wren::uia::scroll_into_view(self->window, {index.to_units(start), index.to_units(end)});
  return TRUE;
}

static AtkAttributeSet* wren_atk_editor_get_run_attributes(AtkText* text, gint, gint* start,
                                                           gint* end) {
  *start = 0;
  *end = wren_atk_editor_get_character_count(text);
  return nullptr;
}

static void wren_atk_editor_text_init(AtkTextIface* iface) {
  iface->get_text = wren_atk_editor_get_text;
  iface->get_text_after_offset = wren_atk_editor_get_text_after_offset;
  iface->get_text_at_offset = wren_atk_editor_get_text_at_offset;
  iface->get_character_at_offset = wren_atk_editor_get_character_at_offset;
  iface->get_text_before_offset = wren_atk_editor_get_text_before_offset;
  iface->get_caret_offset = wren_atk_editor_get_caret_offset;
  iface->get_run_attributes = wren_atk_editor_get_run_attributes;
  iface->get_character_extents = wren_atk_editor_get_character_extents;
  iface->get_character_count = wren_atk_editor_get_character_count;
  iface->get_offset_at_point = wren_atk_editor_get_offset_at_point;
  iface->get_n_selections = wren_atk_editor_get_n_selections;
  iface->get_selection = wren_atk_editor_get_selection;
  iface->add_selection = wren_atk_editor_add_selection;
  iface->remove_selection = wren_atk_editor_remove_selection;
  iface->set_selection = wren_atk_editor_set_selection;
  iface->set_caret_offset = wren_atk_editor_set_caret_offset;
  iface->get_range_extents = wren_atk_editor_get_range_extents;
  iface->get_string_at_offset = wren_atk_editor_get_string_at_offset;
  iface->scroll_substring_to = wren_atk_editor_scroll_substring_to;
}

// ---- The one-line fields: the note list's search field and the find bar's ----

struct WrenAtkSearch {
  AtkObject parent_instance;
  int window;
  int field;  // 0 the note list's search field, 1 the find bar's field
};
struct WrenAtkSearchClass {
  AtkObjectClass parent_class;
};

static void wren_atk_search_component_init(AtkComponentIface* iface);
static void wren_atk_search_text_init(AtkTextIface* iface);
G_DEFINE_TYPE_WITH_CODE(WrenAtkSearch, wren_atk_search, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, wren_atk_search_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, wren_atk_search_text_init))

namespace {
WrenAtkSearch* as_search(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, wren_atk_search_get_type(), WrenAtkSearch);
}
std::u16string field_text(const WrenAtkSearch* f) {
  return f->field ? wren::uia::find_text(f->window) : wren::uia::search_text(f->window);
}
std::int32_t field_caret(const WrenAtkSearch* f) {
  return f->field ? wren::uia::find_caret(f->window) : wren::uia::search_caret(f->window);
}
bool field_present(const WrenAtkSearch* f) {
  return f->field ? wren::uia::find_present(f->window) : wren::uia::search_present(f->window);
}
// The field's text as code points, which ATK counts in.
std::u32string search_points(const WrenAtkSearch* f) {
  const std::u16string text = field_text(f);
  std::u32string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}
gchar* points_text(const std::u32string& text, gint start, gint end) {
  const auto n = static_cast<gint>(text.size());
  start = std::clamp(start, 0, n);
  end = end < 0 ? n : std::clamp(end, start, n);
  gchar* out = g_ucs4_to_utf8(reinterpret_cast<const gunichar*>(text.data()) + start, end - start,
                              nullptr, nullptr, nullptr);
  return out ? out : g_strdup("");
}
}  // namespace

static const gchar* wren_atk_search_get_name(AtkObject* object) {
  const std::string name =
      wren::to_utf8(as_search(object)->field ? wren::uia::find_name() : wren::uia::search_name());
  g_object_set_data_full(G_OBJECT(object), "wren-name", g_strdup(name.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "wren-name"));
}

static AtkStateSet* wren_atk_search_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(wren_atk_search_parent_class)->ref_state_set(object);
  const WrenAtkSearch* self = as_search(object);
  atk_state_set_add_states(set, std::array{ATK_STATE_ENABLED, ATK_STATE_SENSITIVE,
                                           ATK_STATE_FOCUSABLE, ATK_STATE_EDITABLE,
                                           ATK_STATE_SINGLE_LINE}.data(), 5);
  if (answers_focused(self->window, object,
                      {self->field ? FocusHolder::find : FocusHolder::search}))
    atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  if (field_present(self)) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  return set;
}

// The find bar's field tells its count of matches ("2 of 5") as its description.
static const gchar* wren_atk_search_get_description(AtkObject* object) {
  const WrenAtkSearch* self = as_search(object);
  const std::string text = self->field ? wren::to_utf8(wren::uia::find_description(self->window)) : "";
  g_object_set_data_full(G_OBJECT(object), "wren-description", g_strdup(text.c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "wren-description"));
}

static void wren_atk_search_finalize(GObject* object) {
  drop_weak_parent(ATK_OBJECT(object));
  G_OBJECT_CLASS(wren_atk_search_parent_class)->finalize(object);
}


static gint wren_atk_search_get_index_in_parent(AtkObject* object) {
  return canvas_child_index(as_search(object)->window, as_search(object)->field ? 4 : 3);
}

static void wren_atk_search_class_init(WrenAtkSearchClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wren_atk_search_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = wren_atk_search_get_name;
  atk->get_description = wren_atk_search_get_description;
  atk->ref_state_set = wren_atk_search_ref_state_set;
  atk->get_index_in_parent = wren_atk_search_get_index_in_parent;
}

static void wren_atk_search_init(WrenAtkSearch* self) {
  self->window = 0;
  self->field = 0;
  ATK_OBJECT(self)->role = ATK_ROLE_ENTRY;
}

static void wren_atk_search_get_extents(AtkComponent* component, gint* x, gint* y, gint* w,
                                        gint* h, AtkCoordType coords) {
  double bx = 0, by = 0, bw = 0, bh = 0;
  const WrenAtkSearch* self = as_search(component);
  const bool ok = self->field ? wren::uia::find_bounds(self->window, bx, by, bw, bh)
                              : wren::uia::search_bounds(self->window, bx, by, bw, bh);
  place_extents(ATK_OBJECT(component), ok, bx, by, bw, bh, x, y, w, h, coords);
}

static void wren_atk_search_component_init(AtkComponentIface* iface) {
  iface->get_extents = wren_atk_search_get_extents;
}

static gchar* wren_atk_search_get_text(AtkText* text, gint start, gint end) {
  return points_text(search_points(as_search(text)), start, end);
}

static gint wren_atk_search_get_character_count(AtkText* text) {
  return static_cast<gint>(search_points(as_search(text)).size());
}

static gint wren_atk_search_get_caret_offset(AtkText* text) {
  const WrenAtkSearch* self = as_search(text);
  const std::u16string units = field_text(self);
  return count_points(std::u16string_view(units).substr(
      0, static_cast<std::size_t>(std::clamp(field_caret(self), 0,
                                             static_cast<std::int32_t>(units.size())))));
}

static gunichar wren_atk_search_get_character_at_offset(AtkText* text, gint offset) {
  const std::u32string points = search_points(as_search(text));
  return offset >= 0 && offset < static_cast<gint>(points.size())
             ? points[static_cast<std::size_t>(offset)]
             : 0;
}

// One line: a character is itself, every larger unit is the whole field.
static gchar* wren_atk_search_get_string_at_offset(AtkText* text, gint offset,
                                                   AtkTextGranularity granularity, gint* start,
                                                   gint* end) {
  const std::u32string points = search_points(as_search(text));
  const auto n = static_cast<gint>(points.size());
  if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
    *start = std::clamp(offset, 0, n);
    *end = std::min(*start + 1, n);
  } else {
    *start = 0;
    *end = n;
  }
  return points_text(points, *start, *end);
}

static gchar* wren_atk_search_get_text_at_offset(AtkText* text, gint offset,
                                                 AtkTextBoundary boundary, gint* start,
                                                 gint* end) {
  return wren_atk_search_get_string_at_offset(
      text, offset,
      boundary == ATK_TEXT_BOUNDARY_CHAR ? ATK_TEXT_GRANULARITY_CHAR : ATK_TEXT_GRANULARITY_LINE,
      start, end);
}

// The fields hold a caret and never a selection: none to tell (a reader takes an unanswered
// count for a selection of some other object's).
static gint wren_atk_search_get_n_selections(AtkText*) { return 0; }
static gchar* wren_atk_search_get_selection(AtkText*, gint, gint* start, gint* end) {
  *start = *end = 0;
  return nullptr;
}

static void wren_atk_search_text_init(AtkTextIface* iface) {
  iface->get_n_selections = wren_atk_search_get_n_selections;
  iface->get_selection = wren_atk_search_get_selection;
  iface->get_text = wren_atk_search_get_text;
  iface->get_character_count = wren_atk_search_get_character_count;
  iface->get_caret_offset = wren_atk_search_get_caret_offset;
  iface->get_character_at_offset = wren_atk_search_get_character_at_offset;
  iface->get_string_at_offset = wren_atk_search_get_string_at_offset;
  iface->get_text_at_offset = wren_atk_search_get_text_at_offset;
}

// ---- The locked note's placeholder ----

// A button where the note's text would be: its name the placeholder's title, its description
// the way in ("Press Enter or click…"), pressed by Enter, a click or its action.
struct WrenAtkLocked {
  AtkObject parent_instance;
  int window;
};
struct WrenAtkLockedClass {
  AtkObjectClass parent_class;
};

static void wren_atk_locked_component_init(AtkComponentIface* iface);
static void wren_atk_locked_action_init(AtkActionIface* iface);
G_DEFINE_TYPE_WITH_CODE(WrenAtkLocked, wren_atk_locked, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, wren_atk_locked_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, wren_atk_locked_action_init))

namespace {
WrenAtkLocked* as_locked(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, wren_atk_locked_get_type(), WrenAtkLocked);
}
const gchar* kept_text(AtkObject* object, const char* key, const std::u16string& text) {
  g_object_set_data_full(G_OBJECT(object), key, g_strdup(wren::to_utf8(text).c_str()), g_free);
  return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), key));
}
}  // namespace

static const gchar* wren_atk_locked_get_name(AtkObject* object) {
  return kept_text(object, "wren-name", wren::uia::locked_name());
}

static const gchar* wren_atk_locked_get_description(AtkObject* object) {
  return kept_text(object, "wren-description", wren::uia::locked_hint());
}

static AtkStateSet* wren_atk_locked_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(wren_atk_locked_parent_class)->ref_state_set(object);
  const int window = as_locked(object)->window;
  atk_state_set_add_states(set, std::array{ATK_STATE_ENABLED, ATK_STATE_SENSITIVE,
                                           ATK_STATE_FOCUSABLE}.data(), 3);
  if (wren::uia::locked_present(window)) {
    atk_state_set_add_state(set, ATK_STATE_VISIBLE);
    atk_state_set_add_state(set, ATK_STATE_SHOWING);
  }
  if (answers_focused(window, object, {FocusHolder::locked}))
    atk_state_set_add_state(set, ATK_STATE_FOCUSED);
  return set;
}

static gint canvas_child_index(int window, int slot);

static gint wren_atk_locked_get_index_in_parent(AtkObject* object) {
  return canvas_child_index(as_locked(object)->window, 2);
}

static AtkAttributeSet* wren_atk_locked_get_attributes(AtkObject*) {
  return class_attributes("WrenfolioLockedNote");
}

static void wren_atk_locked_finalize(GObject* object) {
  drop_weak_parent(ATK_OBJECT(object));
  G_OBJECT_CLASS(wren_atk_locked_parent_class)->finalize(object);
}

static void wren_atk_locked_class_init(WrenAtkLockedClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wren_atk_locked_finalize;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = wren_atk_locked_get_name;
  atk->get_description = wren_atk_locked_get_description;
  atk->ref_state_set = wren_atk_locked_ref_state_set;
  atk->get_index_in_parent = wren_atk_locked_get_index_in_parent;
  atk->get_attributes = wren_atk_locked_get_attributes;
}

static void wren_atk_locked_init(WrenAtkLocked* self) {
  self->window = 0;
  ATK_OBJECT(self)->role = ATK_ROLE_PUSH_BUTTON;
}

static void wren_atk_locked_get_extents(AtkComponent* component, gint* x, gint* y, gint* w,
                                        gint* h, AtkCoordType coords) {
  double bx = 0, by = 0, bw = 0, bh = 0;
  const bool ok = wren::uia::locked_bounds(as_locked(component)->window, bx, by, bw, bh);
  place_extents(ATK_OBJECT(component), ok, bx, by, bw, bh, x, y, w, h, coords);
}

static gboolean wren_atk_locked_grab_focus(AtkComponent* component) {
  const int window = as_locked(component)->window;
  if (!wren::uia::locked_present(window)) return FALSE;
  wren::uia::focus_locked(window);
  return TRUE;
}

static void wren_atk_locked_component_init(AtkComponentIface* iface) {
  iface->get_extents = wren_atk_locked_get_extents;
  iface->grab_focus = wren_atk_locked_grab_focus;
}

static gint wren_atk_locked_get_n_actions(AtkAction*) { return 1; }

static gboolean wren_atk_locked_do_action(AtkAction* action, gint i) {
  const int window = as_locked(action)->window;
  if (i != 0 || !wren::uia::locked_present(window)) return FALSE;
  wren::uia::open_locked(window);
  return TRUE;
}

static const gchar* wren_atk_locked_get_action_name(AtkAction*, gint i) {
  return i == 0 ? "press" : nullptr;
}

static void wren_atk_locked_action_init(AtkActionIface* iface) {
  iface->get_n_actions = wren_atk_locked_get_n_actions;
  iface->do_action = wren_atk_locked_do_action;
  iface->get_name = wren_atk_locked_get_action_name;
}

// ---- The canvas ----

namespace wrenshell {

struct CanvasAccessibles {
  int window = 0;
  AtkObject* parent = nullptr;
  AtkObject* lists[2] = {nullptr, nullptr};
  AtkObject* editor = nullptr;
  AtkObject* locked = nullptr;  // the locked note's placeholder
  AtkObject* search = nullptr;
  AtkObject* find = nullptr;
  // What clients were last told, to tell them only what changed since.
  struct Told {
    std::vector<AtkObject*> children;
    std::vector<AtkObject*> attachments;  // the editor's children; they live as long as it
    std::int32_t rows[2] = {0, 0};
    std::vector<std::int32_t> selected[2];
    AtkObject* focused = nullptr;  // a list, row, editor or field: all live as long as these
    std::u16string focused_name;  // the focused row's
    std::u16string search;
    std::int32_t search_caret = 0;
    std::u16string find;
    std::int32_t find_caret = 0;
    std::u16string find_count;
    bool known = false;
  } told;
};

CanvasAccessibles* canvas_accessibles_new(int window_id, AtkObject* parent) {
  auto* peers = new CanvasAccessibles();
  peers->window = window_id;
  peers->parent = parent;
  return peers;
}

void canvas_accessibles_free(CanvasAccessibles* peers) {
  if (!peers) return;
  forget_canvas_accessibles(peers->window);
  for (AtkObject* child :
       {peers->lists[0], peers->lists[1], peers->editor, peers->locked, peers->search, peers->find}) {
    if (!child) continue;
    set_weak_parent(child, nullptr);
    g_object_unref(child);
  }
  delete peers;
}

AtkObject* canvas_list_object(CanvasAccessibles& peers, int kind) {
  const int slot = kind == wren::uia::kNotesList ? 1 : 0;
  if (!peers.lists[slot]) {
    auto* list = static_cast<WrenAtkList*>(g_object_new(wren_atk_list_get_type(), nullptr));
    list->window = peers.window;
    list->kind = slot;
    atk_object_set_accessible_id(ATK_OBJECT(list), slot ? "wrenfolio.notes" : "wrenfolio.sidebar");
    set_weak_parent(ATK_OBJECT(list), peers.parent);
    peers.lists[slot] = ATK_OBJECT(list);
  }
  return peers.lists[slot];
}

AtkObject* canvas_editor_object(CanvasAccessibles& peers) {
  if (!peers.editor) {
    auto* editor = static_cast<WrenAtkEditor*>(g_object_new(wren_atk_editor_get_type(), nullptr));
    editor->window = peers.window;
    set_weak_parent(ATK_OBJECT(editor), peers.parent);
    peers.editor = ATK_OBJECT(editor);
  }
  return peers.editor;
}

AtkObject* canvas_locked_object(CanvasAccessibles& peers) {
  if (!peers.locked) {
    auto* locked = static_cast<WrenAtkLocked*>(g_object_new(wren_atk_locked_get_type(), nullptr));
    locked->window = peers.window;
    atk_object_set_accessible_id(ATK_OBJECT(locked), "wrenfolio.locked");
    set_weak_parent(ATK_OBJECT(locked), peers.parent);
    peers.locked = ATK_OBJECT(locked);
  }
  return peers.locked;
}

AtkObject* canvas_field_object(CanvasAccessibles& peers, int field) {
  AtkObject*& object = field ? peers.find : peers.search;
  if (!object) {
    auto* made = static_cast<WrenAtkSearch*>(g_object_new(wren_atk_search_get_type(), nullptr));
    made->window = peers.window;
    made->field = field;
    atk_object_set_accessible_id(ATK_OBJECT(made), field ? "wrenfolio.find" : "wrenfolio.search");
    set_weak_parent(ATK_OBJECT(made), peers.parent);
    object = ATK_OBJECT(made);
  }
  return object;
}

AtkObject* canvas_search_object(CanvasAccessibles& peers) { return canvas_field_object(peers, 0); }

std::vector<AtkObject*> canvas_accessible_children(CanvasAccessibles& peers) {
  std::vector<AtkObject*> children;
  for (int kind : {0, 1})
    if (wren::uia::list_present(peers.window, kind))
      children.push_back(canvas_list_object(peers, kind));
  if (wren::uia::editor_present(peers.window)) children.push_back(canvas_editor_object(peers));
  else if (wren::uia::locked_present(peers.window)) children.push_back(canvas_locked_object(peers));
  if (wren::uia::search_present(peers.window)) children.push_back(canvas_search_object(peers));
  if (wren::uia::find_present(peers.window)) children.push_back(canvas_field_object(peers, 1));
  return children;
}

namespace {
AtkObject* holder_object(CanvasAccessibles& peers, FocusHolder holder) {
  switch (holder.kind) {
    case FocusHolder::editor: return canvas_editor_object(peers);
    case FocusHolder::locked: return canvas_locked_object(peers);
    case FocusHolder::search: return canvas_search_object(peers);
    case FocusHolder::find: return canvas_field_object(peers, 1);
    case FocusHolder::list: return canvas_list_object(peers, holder.list_kind);
    case FocusHolder::row:
      return list_item(as_list(canvas_list_object(peers, holder.list_kind)), holder.index);
    case FocusHolder::none: break;
  }
  return nullptr;
}
}  // namespace

AtkObject* canvas_focused_object(CanvasAccessibles& peers) {
  return holder_object(peers, focus_holder(peers.window));
}

namespace {

// A one-line field's change since `told_text` and `told_caret`, which become the field's now.
void announce_field_change(AtkObject* field, bool known, std::u16string& told_text,
                           std::int32_t& told_caret, std::u16string text, std::int32_t caret) {
  if (known && field && (text != told_text || caret != told_caret)) {
    const std::u16string& old = told_text;
    std::size_t prefix = 0;
    while (prefix < old.size() && prefix < text.size() && old[prefix] == text[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < text.size() - prefix &&
           old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
      ++suffix;
    const gint at = count_points(std::u16string_view(old).substr(0, prefix));
    const std::u16string removed = old.substr(prefix, old.size() - suffix - prefix);
    const std::u16string inserted = text.substr(prefix, text.size() - suffix - prefix);
    if (!removed.empty())
      g_signal_emit_by_name(field, "text-remove", at, count_points(removed),
                            wren::to_utf8(removed).c_str());
    if (!inserted.empty())
      g_signal_emit_by_name(field, "text-insert", at, count_points(inserted),
                            wren::to_utf8(inserted).c_str());
    g_signal_emit_by_name(field, "text-caret-moved", wren_atk_search_get_caret_offset(ATK_TEXT(field)));
  }
  told_text = std::move(text);
  told_caret = caret;
}

void emit_children_changed(AtkObject* parent, const char* how, gint index, AtkObject* child) {
  const std::string signal = std::string("children-changed::") + how;
  g_signal_emit_by_name(parent, signal.c_str(), index, child);
}

// Tells a parent's clients which of its children went (at their old places) and came.
void tell_children(AtkObject* parent, const std::vector<AtkObject*>& before,
                   const std::vector<AtkObject*>& now) {
  if (now == before) return;
  for (std::size_t i = before.size(); i-- > 0;)
    if (std::find(now.begin(), now.end(), before[i]) == now.end())
      emit_children_changed(parent, "remove", static_cast<gint>(i), before[i]);
  for (std::size_t i = 0; i < now.size(); ++i)
    if (std::find(before.begin(), before.end(), now[i]) == before.end())
      emit_children_changed(parent, "add", static_cast<gint>(i), now[i]);
}

// A list keeps its object, and each row object its index, whatever the count: a reader holding
// the list reads its new rows. Rows that came are told by one event for the last of them, which
// a client caching fewer children takes as the sign to ask the list again, so ten thousand rows
// arriving cost one event, not one each; rows that went are told one by one, last first, as no
// single event tells such a client that its children shrank (only rows made, which a client
// can hold).
void tell_row_count(WrenAtkList* list, std::int32_t was, std::int32_t now) {
  if (now > was) {
    emit_children_changed(ATK_OBJECT(list), "add", now - 1, list_item(list, now - 1));
    return;
  }
  for (auto row = std::min(was, static_cast<std::int32_t>(list->rows->size())); row-- > now;)
    emit_children_changed(ATK_OBJECT(list), "remove", row,
                          (*list->rows)[static_cast<std::size_t>(row)]);
}

}  // namespace

void sync_canvas_accessibles(CanvasAccessibles& peers) {
  CanvasAccessibles::Told& told = peers.told;
  const int window = peers.window;
  // Each list's rows and selection as the model has them now, read once for both uses below.
  std::int32_t counts[2] = {0, 0};
  std::vector<std::int32_t> selections[2];
  for (int slot : {0, 1}) wren::uia::list_selection(window, slot, counts[slot], selections[slot]);
  // The canvas's own children first: a client drops events of objects it cannot place.
  const std::vector<AtkObject*> children = canvas_accessible_children(peers);
  if (told.known && peers.parent) tell_children(peers.parent, told.children, children);
  told.children = children;
  // The note's attachments: a picture or a table added or removed, another note shown.
  if (peers.editor) {
    std::vector<AtkObject*> attachments;
    for (const std::int32_t key : wren::uia::attachment_keys(window))
      attachments.push_back(attachment_object(as_editor(peers.editor), key));
    if (told.known) tell_children(peers.editor, told.attachments, attachments);
    told.attachments = std::move(attachments);
  }

  // Rows and their selection, each told piece answered from the moment its events go out.
  bool selection_moved[2] = {false, false};
  for (int slot : {0, 1}) {
    const std::int32_t count = counts[slot];
    std::vector<std::int32_t>& selected = selections[slot];
    if (!told.known || (count == told.rows[slot] && selected == told.selected[slot])) {
      told.rows[slot] = count;
      told.selected[slot] = std::move(selected);
      continue;
    }
    AtkObject* list = canvas_list_object(peers, slot);
    tell_row_count(as_list(list), told.rows[slot], count);
    told.rows[slot] = count;
    // The rows answer their new selection from here on, as it is told.
    const std::vector<std::int32_t> was = std::exchange(told.selected[slot], selected);
    for (std::int32_t row : was)
      if (row < count && !std::binary_search(selected.begin(), selected.end(), row))
        atk_object_notify_state_change(list_item(as_list(list), row), ATK_STATE_SELECTED, FALSE);
    for (std::int32_t row : selected)
      if (!std::binary_search(was.begin(), was.end(), row))
        atk_object_notify_state_change(list_item(as_list(list), row), ATK_STATE_SELECTED, TRUE);
    selection_moved[slot] = selected != was;
    if ((selected.size() > 1) != (was.size() > 1) ||
        (selected.size() > 1 && selected.size() != was.size()))
      g_object_notify(G_OBJECT(list), "accessible-description");
  }

  // The fields' typing, as a text field's: what went, what came, where the caret is.
  announce_field_change(peers.search, told.known, told.search, told.search_caret,
                        wren::uia::search_text(window), wren::uia::search_caret(window));
  announce_field_change(peers.find, told.known, told.find, told.find_caret,
                        wren::uia::find_text(window), wren::uia::find_caret(window));
  const std::u16string find_count = wren::uia::find_description(window);
  if (told.known && peers.find && find_count != told.find_count)
    g_object_notify(G_OBJECT(peers.find), "accessible-description");
  told.find_count = find_count;

  // The focus moves after every row's selection was told, and is answered from here on.
  AtkObject* focused = canvas_focused_object(peers);
  AtkObject* left = std::exchange(told.focused, focused);
  const bool focus_stayed = told.known && focused == left;
  if (told.known && focused != left) {
    if (left) atk_object_notify_state_change(left, ATK_STATE_FOCUSED, FALSE);
    if (focused) {
      atk_object_notify_state_change(focused, ATK_STATE_FOCUSED, TRUE);
      AtkObject* holder = atk_object_get_parent(focused);
      if (holder && holder != peers.parent)
        g_signal_emit_by_name(holder, "active-descendant-changed", focused);
      if (peers.parent) g_signal_emit_by_name(peers.parent, "active-descendant-changed", focused);
    }
  }
  // A row keeps its object while the note under it changes (one deleted, one made above it):
  // the row with the keys then tells its new name, as a reader hears a move to another row.
  std::u16string focused_name;
  if (wren::uia::Element row;
      focused && G_TYPE_CHECK_INSTANCE_TYPE(focused, wren_atk_row_get_type()) &&
      row_of(as_row(focused), row))
    focused_name = std::move(row.name);
  if (focus_stayed && focused && focused_name != told.focused_name)
    g_object_notify(G_OBJECT(focused), "accessible-name");
  told.focused_name = std::move(focused_name);
  // The toolkit's own focus reports (the window coming back, a menu closing) name the object
  // left here instead of the host's panel: the one the view gives the keys to, which a report
  // made as a form's or a menu's grab lets go may come before this learns of it.
  if (peers.parent)
    g_object_set_data(G_OBJECT(peers.parent), "gail-focus-object",
                      holder_object(peers, view_focus_holder(peers.window)));
  for (int slot : {0, 1})
    if (told.known && selection_moved[slot])
      g_signal_emit_by_name(canvas_list_object(peers, slot), "selection-changed");
  told.known = true;
}

namespace {

std::map<int, CanvasAccessibles*>& registry() {
  static std::map<int, CanvasAccessibles*> map;
  return map;
}

const CanvasAccessibles::Told* told_of(int window) {
  const auto it = registry().find(window);
  return it != registry().end() && it->second && it->second->told.known ? &it->second->told
                                                                          : nullptr;
}

// The text changes as insert and remove events: the copy last announced diffed with the text
// now, by common prefix and suffix.
void announce_text_change(WrenAtkEditor* editor) {
  EditorState& state = *editor->state;
  const TextIndex& index = text_index(editor);
  const std::u16string now = read_text(editor->window, index, {0, index.length});
  // Another note's text is no edit of this one: the copy starts again from it.
  const void* shown = wren::uia::shown_editor(editor->window);
  if (!state.has_copy || state.copy_of != shown) {
    state.copy = now;
    state.has_copy = true;
    state.copy_of = shown;
    return;
  }
  const std::u16string& old = state.copy;
  std::size_t prefix = 0;
  while (prefix < old.size() && prefix < now.size() && old[prefix] == now[prefix]) ++prefix;
  if (prefix > 0 && prefix < old.size() && old[prefix] >= 0xDC00 && old[prefix] <= 0xDFFF)
    --prefix;  // never split a pair
  std::size_t suffix = 0;
  while (suffix < old.size() - prefix && suffix < now.size() - prefix &&
         old[old.size() - 1 - suffix] == now[now.size() - 1 - suffix])
    ++suffix;
  if (suffix > 0 && old.size() - suffix < old.size() &&
      old[old.size() - suffix] >= 0xDC00 && old[old.size() - suffix] <= 0xDFFF &&
      old.size() - suffix > prefix)
    --suffix;
  const std::u16string_view head(old.data(), prefix);
  const gint at = count_points(head);
  const std::u16string removed = old.substr(prefix, old.size() - suffix - prefix);
  const std::u16string inserted = now.substr(prefix, now.size() - suffix - prefix);
  AtkObject* object = ATK_OBJECT(editor);
  if (!removed.empty())
    g_signal_emit_by_name(object, "text-remove", at, count_points(removed),
                          wren::to_utf8(removed).c_str());
  if (!inserted.empty())
    g_signal_emit_by_name(object, "text-insert", at, count_points(inserted),
                          wren::to_utf8(inserted).c_str());
  state.copy = now;
}

void raise_text_event(int window, wren::uia::TextEvent event) {
  const auto it = registry().find(window);
  if (it == registry().end() || !it->second || !wren::uia::editor_present(window)) return;
  CanvasAccessibles& peers = *it->second;
  auto* editor = as_editor(canvas_editor_object(peers));
  // A note shown since the last change gives its text as the copy before anything is typed.
  if (event != wren::uia::TextEvent::text &&
      editor->state->copy_of != wren::uia::shown_editor(window))
    announce_text_change(editor);
  switch (event) {
    case wren::uia::TextEvent::selection: {
      g_signal_emit_by_name(editor, "text-caret-moved",
                            wren_atk_editor_get_caret_offset(ATK_TEXT(editor)));
      g_signal_emit_by_name(editor, "text-selection-changed");
      break;
    }
    case wren::uia::TextEvent::text: announce_text_change(editor); break;
    case wren::uia::TextEvent::focus: sync_canvas_accessibles(peers); break;
  }
}

}  // namespace

void register_canvas_accessibles(int window_id, CanvasAccessibles* peers) {
  static const bool listening = [] {
    wren::uia::add_listener(raise_text_event);
    return true;
  }();
  (void)listening;
  registry()[window_id] = peers;
  // The copy the change events diff against starts from the text as it is now.
  if (wren::uia::editor_present(window_id))
    announce_text_change(as_editor(canvas_editor_object(*peers)));
  sync_canvas_accessibles(*peers);
}

void forget_canvas_accessibles(int window_id) { registry().erase(window_id); }

const std::vector<std::int32_t>* told_selection(int window, int kind) {
  const CanvasAccessibles::Told* told = told_of(window);
  return told ? &told->selected[kind == wren::uia::kNotesList ? 1 : 0] : nullptr;
}

bool told_focus(int window, AtkObject*& focused) {
  const CanvasAccessibles::Told* told = told_of(window);
  if (told) focused = told->focused;
  return told != nullptr;
}

void sync_window_accessibles(int window_id) {
  const auto it = registry().find(window_id);
  if (it == registry().end() || !it->second) return;
  // Told once the loop is idle, after the frame and any job waiting: a burst of frames gives
  // one round of events, and telling never delays the program's own work.
  static std::map<int, guint> pending;
  if (pending.count(window_id)) return;
  pending[window_id] = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer data) -> gboolean {
        const int id = GPOINTER_TO_INT(data);
        pending.erase(id);
        const auto peers = registry().find(id);
        if (peers != registry().end() && peers->second) sync_canvas_accessibles(*peers->second);
        return G_SOURCE_REMOVE;
      },
      GINT_TO_POINTER(window_id), nullptr);
}

void register_accessibility_origin(int window_id) {
  wren::uia::set_origin(window_id, [window_id](double& x, double& y, double& scale) {
    XamlWindow* record = find_window(window_id);
    if (!record || !record->window || !record->canvas_host || record->closing) return false;
    GtkWidget* top = GTK_WIDGET(record->window);
    int left = 0, upper = 0;
    if (!gtk_widget_translate_coordinates(record->canvas_host, top, 0, 0, &left, &upper))
      return false;
    GdkWindow* surface = gtk_widget_get_window(top);
    if (!surface) return false;
    int ox = 0, oy = 0;
    gdk_window_get_origin(surface, &ox, &oy);
    x = ox + left;
    y = oy + upper;
    // View DIPs are GTK's logical pixels unless the DPI is forced away from the screen's.
    scale = wren::window_dpi(record->window) / (96.0 * gtk_widget_get_scale_factor(top));
    return true;
  });
}

}  // namespace wrenshell

// ---- The canvas host's accessible ----

struct WrenCanvasAccessible {
  GtkContainerAccessible parent_instance;
  wrenshell::CanvasAccessibles* peers;
};
struct WrenCanvasAccessibleClass {
  GtkContainerAccessibleClass parent_class;
};

G_DEFINE_TYPE(WrenCanvasAccessible, wren_canvas_accessible, GTK_TYPE_CONTAINER_ACCESSIBLE)

namespace {
WrenCanvasAccessible* as_canvas(gpointer p) {
  return G_TYPE_CHECK_INSTANCE_CAST(p, wren_canvas_accessible_get_type(), WrenCanvasAccessible);
}
// The objects under the canvas, made once the host knows its window.
wrenshell::CanvasAccessibles* canvas_peers(AtkObject* object) {
  WrenCanvasAccessible* self = as_canvas(object);
  if (self->peers) return self->peers;
  GtkWidget* host = gtk_accessible_get_widget(GTK_ACCESSIBLE(object));
  const int window = wrenshell::canvas_host_window(host);
  if (!window) return nullptr;
  self->peers = wrenshell::canvas_accessibles_new(window, object);
  wrenshell::register_canvas_accessibles(window, self->peers);
  return self->peers;
}
}  // namespace

// The toolkit counts a widget's place among the widgets alone; with its parent set it counts
// among the parent's children, which list the drawn objects first.
static void adopt_widget_child(AtkObject* object, AtkObject* child) {
  if (child && child->accessible_parent != object) atk_object_set_parent(child, object);
}

static gint wren_canvas_accessible_get_n_children(AtkObject* object) {
  const gint own = ATK_OBJECT_CLASS(wren_canvas_accessible_parent_class)->get_n_children(object);
  for (gint i = 0; i < own; ++i) {
    AtkObject* child = ATK_OBJECT_CLASS(wren_canvas_accessible_parent_class)->ref_child(object, i);
    adopt_widget_child(object, child);
    if (child) g_object_unref(child);
  }
  wrenshell::CanvasAccessibles* peers = canvas_peers(object);
  return own + (peers ? static_cast<gint>(wrenshell::canvas_accessible_children(*peers).size()) : 0);
}

static AtkObject* wren_canvas_accessible_ref_child(AtkObject* object, gint i) {
  wrenshell::CanvasAccessibles* peers = canvas_peers(object);
  if (peers) {
    const auto ours = wrenshell::canvas_accessible_children(*peers);
    if (i >= 0 && i < static_cast<gint>(ours.size()))
      return ATK_OBJECT(g_object_ref(ours[static_cast<std::size_t>(i)]));
    i -= static_cast<gint>(ours.size());
  }
  AtkObject* child = ATK_OBJECT_CLASS(wren_canvas_accessible_parent_class)->ref_child(object, i);
  adopt_widget_child(object, child);
  return child;
}

static const gchar* wren_canvas_accessible_get_name(AtkObject*) { return "Wrenfolio"; }

// The host widget has the toolkit's focus whenever a drawn object has the keys; only that
// object says so, or a reader finds two focused objects and speaks the panel.
static AtkStateSet* wren_canvas_accessible_ref_state_set(AtkObject* object) {
  AtkStateSet* set = ATK_OBJECT_CLASS(wren_canvas_accessible_parent_class)->ref_state_set(object);
  wrenshell::CanvasAccessibles* peers = canvas_peers(object);
  if (peers && focus_holder(peers->window).kind != FocusHolder::none)
    atk_state_set_remove_state(set, ATK_STATE_FOCUSED);
  return set;
}

static AtkAttributeSet* wren_canvas_accessible_get_attributes(AtkObject* object) {
  AtkAttributeSet* set =
      ATK_OBJECT_CLASS(wren_canvas_accessible_parent_class)->get_attributes(object);
  return g_slist_concat(set, class_attributes("WrenfolioCanvas"));
}

// The host's keys coming or going move the focus between the drawn object that holds them and
// whatever took them (a form, a page): that object is told, not the panel, unless no drawn
// object holds the keys.
static void wren_canvas_accessible_notify_gtk(GObject* widget, GParamSpec* pspec) {
  AtkObject* object = gtk_widget_get_accessible(GTK_WIDGET(widget));
  wrenshell::CanvasAccessibles* peers = canvas_peers(object);
  if (peers && g_strcmp0(pspec->name, "has-focus") == 0) {
    wrenshell::sync_canvas_accessibles(*peers);
    if (focus_holder(peers->window).kind != FocusHolder::none ||
        !gtk_widget_has_focus(GTK_WIDGET(widget)))
      return;
  }
  GTK_WIDGET_ACCESSIBLE_CLASS(wren_canvas_accessible_parent_class)->notify_gtk(widget, pspec);
}

// A menu's grab takes the keys without taking the host's focus, and gives them back so.
static void canvas_grab_notify(GtkWidget*, gboolean, gpointer data) {
  if (wrenshell::CanvasAccessibles* peers = canvas_peers(ATK_OBJECT(data)))
    wrenshell::sync_canvas_accessibles(*peers);
}

static void wren_canvas_accessible_initialize(AtkObject* object, gpointer data) {
  ATK_OBJECT_CLASS(wren_canvas_accessible_parent_class)->initialize(object, data);
  object->role = ATK_ROLE_PANEL;
  g_signal_connect_object(GTK_WIDGET(data), "grab-notify", G_CALLBACK(canvas_grab_notify), object,
                          GConnectFlags(0));
}

static void wren_canvas_accessible_finalize(GObject* object) {
  wrenshell::canvas_accessibles_free(as_canvas(object)->peers);
  G_OBJECT_CLASS(wren_canvas_accessible_parent_class)->finalize(object);
}

static void wren_canvas_accessible_class_init(WrenCanvasAccessibleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = wren_canvas_accessible_finalize;
  GTK_WIDGET_ACCESSIBLE_CLASS(klass)->notify_gtk = wren_canvas_accessible_notify_gtk;
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->initialize = wren_canvas_accessible_initialize;
  atk->get_n_children = wren_canvas_accessible_get_n_children;
  atk->ref_child = wren_canvas_accessible_ref_child;
  atk->get_name = wren_canvas_accessible_get_name;
  atk->ref_state_set = wren_canvas_accessible_ref_state_set;
  atk->get_attributes = wren_canvas_accessible_get_attributes;
}

static void wren_canvas_accessible_init(WrenCanvasAccessible* self) { self->peers = nullptr; }

namespace wrenshell {
GType canvas_host_accessible_get_type() { return wren_canvas_accessible_get_type(); }
}  // namespace wrenshell
