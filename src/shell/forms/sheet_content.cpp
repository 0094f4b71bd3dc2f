/*
 * Turns a form's field list into the widget tree of one sheet and keeps the two in step while the
 * sheet is open. build_content makes the pages and, for a paged form, a page list beside them;
 * show_page then swaps one page at a time into a shared scroller. A user's change reaches
 * SheetHost::field_changed, which runs the form's callback and lets push_values write the
 * resulting values back to the controls. The syncing flag keeps those writes from being taken for
 * new input, and the list of edited rows protects text still being typed. Signal handlers and
 * posted jobs hold the sheet weakly and lock it before use.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "foundation/text.hpp"
#include "shell/forms/form_support.hpp"
#include "shell/forms/sheet_record.hpp"

namespace wrenwinui {
namespace {

using wren::DialogField;

constexpr std::int32_t kRootWidth = 420;
constexpr std::int32_t kPagedWidth = 820;
constexpr std::int32_t kPagedHeight = 520;
constexpr std::int32_t kPageListWidth = 200;
constexpr std::int32_t kPagedGap = 16;

// A paged sheet's rows get 820 - 200 - 16 - 16 = 588 of width; an unpaged sheet's rows get the
// full 420 of the root box.
FormMetrics sheet_metrics(bool paged) {
  FormMetrics m;
  m.margin = 0;
  m.gap = 12;
  m.row_spacing = 10;
  m.label_width = 150;
  m.text_line = 20;
  m.text_padding = 14;
  // A paged sheet's rows fill the column beside the page list, less the scroll bar.
  m.content_width = paged ? kPagedWidth - kPageListWidth - kPagedGap - 16 : kRootWidth;
  return m;
}

// The title a page begins with: its name, 20 high, semibold.
GtkWidget* page_title(const std::u16string& text) {
  GtkWidget* title = gtk_label_new(wren::to_utf8(text).c_str());
  gtk_label_set_xalign(GTK_LABEL(title), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
  PangoAttrList* attributes = pango_attr_list_new();
  // Absolute sizes are given in Pango units, hence the scale factor; the label takes its own
  // reference to the list, so ours is dropped below.
  pango_attr_list_insert(attributes, pango_attr_size_new_absolute(20 * PANGO_SCALE));
  pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
  gtk_label_set_attributes(GTK_LABEL(title), attributes);
  pango_attr_list_unref(attributes);
  gtk_widget_set_margin_bottom(title, 4);
  return title;
}

// A row of the page list reads as its text, not as an unnamed item holding a label.
void name_list_row(GtkWidget* item, const std::u16string& text) {
  // The list box wraps an inserted label in a row of its own, so the parent exists only once the
  // label is in the list: call this after the insert.
  if (GtkWidget* row = gtk_widget_get_parent(item))
    atk_object_set_name(gtk_widget_get_accessible(row), wren::to_utf8(text).c_str());
}

// Sinking the floating reference makes the sheet an owner of the page, so a page taken out of the
// viewport survives until release_pages drops it.
GtkWidget* new_page(const FormMetrics& m) {
  GtkWidget* grid = GTK_WIDGET(new_row_grid(m));
  g_object_ref_sink(grid);
  return grid;
}

// Has to run after gtk_widget_show_all, which would otherwise leave the bodies of unchecked
// disclosures open.
void hide_collapsed(Sheet& sheet) {
  for (FieldBinding& b : sheet.controls)
    if (b.body && !sheet.values.fields[b.row].checked) gtk_widget_hide(b.body);
}

// Tab leaves the page list for the shown page (Shift+Tab for the end of the form) instead of
// walking its rows, which would choose each page in turn: only the list's arrows change pages.
gboolean on_page_list_key(GtkWidget* list, GdkEventKey* event, gpointer data) {
  // GTK reports Shift+Tab as a key of its own, ISO_Left_Tab, so the direction comes from the key
  // value and not from the Shift state.
  const bool forward = event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_KP_Tab;
  const bool backward = event->keyval == GDK_KEY_ISO_Left_Tab;
  if ((!forward && !backward) || (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) return FALSE;
  auto sheet = static_cast<std::weak_ptr<Sheet>*>(data)->lock();
  GtkWidget* top = gtk_widget_get_toplevel(list);
  if (!sheet || sheet->closing || !GTK_IS_WINDOW(top)) return FALSE;
  // The shown page gets the first chance; when nothing in it accepts the focus, the code below
  // goes on to the buttons.
  if (forward && sheet->scroller && gtk_widget_child_focus(sheet->scroller, GTK_DIR_TAB_FORWARD))
    return TRUE;
  // From nothing focused, the window's chain starts again: forward past the list, backward at
  // the form's last control.
  gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  if (backward) {
    gtk_widget_child_focus(top, GTK_DIR_TAB_BACKWARD);
    return TRUE;
  }
  // Takes the first button that exists, is visible and is sensitive. The key counts as handled
  // even if there is none, so the list never walks its rows on Tab.
  for (GtkWidget* b : sheet->buttons)
    if (b && gtk_widget_is_sensitive(b) && gtk_widget_get_visible(b)) {
      gtk_widget_grab_focus(b);
      break;
    }
  return TRUE;
}

// The row is null when the selection is cleared. show_page selects the row itself and so comes
// back here, but by then the page is already the shown one and the second call returns at once.
void on_page_selected(GtkListBox*, GtkListBoxRow* row, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<Sheet>*>(data);
  auto sheet = weak->lock();
  if (!sheet || !row || sheet->closing) return;
  const int item = gtk_list_box_row_get_index(row);
  if (item < 0 || item >= static_cast<int>(sheet->item_page.size())) return;
  show_page(*sheet, sheet->item_page[item]);
}

// The sheet's focus widget, also while another application is active.
bool focused(const Sheet& sheet, GtkWidget* w) {
  return sheet.dialog && gtk_window_get_focus(GTK_WINDOW(sheet.dialog)) == w;
}

// Handler data for one text box: the signal connection owns it and deletes it with the closure,
// and the weak pointer keeps the handler from prolonging the sheet's life.
struct RowRef {
  std::weak_ptr<Sheet> sheet;
  std::size_t row;
};

// Each new focus starts with a clean slate: the row leaves the edited list, so typing_in protects
// only text changed since the focus came in. Returning FALSE lets the entry do its own focus
// handling.
gboolean on_text_focus(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ref = static_cast<RowRef*>(data);
  if (auto sheet = ref->sheet.lock())
    sheet->edited.erase(std::remove(sheet->edited.begin(), sheet->edited.end(), ref->row),
                        sheet->edited.end());
  return FALSE;
}

// A text box the user typed into keeps its text while it has the focus.
bool typing_in(const Sheet& sheet, const FieldBinding& b) {
  // A password box is protected by focus alone, while other text boxes also need an edit since
  // they got the focus. During a refresh nothing is protected and each control takes the stored
  // value.
  if (sheet.refreshing || b.kind != 3 || !b.main || !focused(sheet, b.main)) return false;
  if (sheet.values.fields[b.row].password) return true;
  return std::find(sheet.edited.begin(), sheet.edited.end(), b.row) != sheet.edited.end();
}

// A caption of the page list took the focus from the arrow keys: the selection moves on past
// it in the direction of travel, or back to where it was at the list's end.
void caption_focused(Sheet& s, GtkWidget* row) {
  Sheet* sheet = &s;
  const int here = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(row));
  // Indexing by shown_page needs a page on show, which focused_caption has checked. With item_page
  // {0, -1, 1} and page 0 shown, from is 0 and here is 1, so the walk goes down past the caption
  // to item 2. With {-1, 0} and the caption focused, the walk upwards runs off the list and target
  // stays 1, the item it came from.
  const int from = sheet->page_item[sheet->shown_page];
  const int step = here < from ? -1 : 1;
  int target = from;
  for (int i = here; i >= 0 && i < static_cast<int>(sheet->item_page.size()); i += step)
    if (sheet->item_page[i] >= 0) {
      target = i;
      break;
    }
  GtkListBoxRow* to = gtk_list_box_get_row_at_index(GTK_LIST_BOX(sheet->page_list), target);
  show_page(*sheet, sheet->item_page[target]);
  if (to) focus_list_row(to);
}

// A drop-down whose own change is being handled gets its new choices once that is over:
// replacing its model from inside its `changed` pulls the list from under GTK's handling.
void refill_later(Sheet& sheet, std::size_t row) {
  // The job reads the field when it runs, so it writes the latest choices, and it checks
  // everything again because the sheet may have closed or been rebuilt in between.
  post_job([weak = sheet.weak_from_this(), row] {
    auto s = weak.lock();
    if (!s || !s->dialog || s->closing || row >= s->values.fields.size()) return;
    if (FieldBinding* b = s->host->binding(row, -1); b && b->kind == 5)
      write_binding(*s->host, *b, s->values.fields[row], {.pressing = s->refreshing});
  });
}

}  // namespace

// Registers the address of widget_ itself, so GObject sets it to null when the widget goes away.
WidgetRef::WidgetRef(GtkWidget* widget) : widget_(widget) {
  if (widget_) g_object_add_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
}

// Without this the widget would later write null into memory this object no longer owns. A widget
// already gone has cleared widget_, and nothing is left to remove.
WidgetRef::~WidgetRef() {
  if (widget_)
    g_object_remove_weak_pointer(G_OBJECT(widget_), reinterpret_cast<gpointer*>(&widget_));
}

Sheet::~Sheet() { release_pages(); }

// A single field of kind 11 makes the whole form paged; build_content begins a page at each such
// field.
bool Sheet::paged() const {
  return std::any_of(values.fields.begin(), values.fields.end(),
                     [](const DialogField& f) { return f.kind == 11; });
}

// Drops the references taken in new_page. The two index maps go together with the pages they point
// into, and a shown_page of -1 keeps the next show_page from mistaking page 0 for one already
// shown.
void Sheet::release_pages() {
  for (GtkWidget* page : pages) g_object_unref(page);
  pages.clear();
  item_page.clear();
  page_item.clear();
  shown_page = -1;
}

wren::DialogValues& SheetHost::values() {
  auto s = sheet_.lock();
  if (!s) {
    none_.fields.clear();
    return none_;
  }
  return s->values;
}

bool SheetHost::updating() const {
  auto s = sheet_.lock();
  return !s || s->closing || s->syncing;  // an ending or gone sheet takes no input
}

// Sets the same flag push_values uses, so field_changed ignores changes reported while it is on.
void SheetHost::set_updating(bool on) {
  if (auto s = sheet_.lock()) s->syncing = on;
}

// A negative choice accepts the row's first binding. The pointer leads into sheet.controls and is
// no longer valid once build_content clears that list.
FieldBinding* SheetHost::binding(std::size_t row, std::int32_t choice) {
  auto s = sheet_.lock();
  if (!s) return nullptr;
  for (FieldBinding& b : s->controls)
    if (b.row == row && (choice < 0 || b.choice == choice)) return &b;
  return nullptr;
}

void SheetHost::field_changed(std::size_t row) {
  auto keep = sheet_.lock();  // the callback may close the sheet
  if (!keep) return;
  Sheet& s = *keep;
  if (s.syncing || s.closing || !s.dialog || row >= s.values.fields.size()) return;
  // Noted before the callback runs, so that typing_in already knows of this edit when values are
  // pushed.
  if (FieldBinding* b = binding(row, -1); b && b->kind == 3 && focused(s, b->main) &&
                                          std::find(s.edited.begin(), s.edited.end(), row) == s.edited.end())
    s.edited.push_back(row);
  // A copy, so the key handed to the callback stays valid whatever happens to the fields
  // meanwhile.
  const std::string key = s.values.fields[row].key;
  guarded("on_change", [&] {
    if (s.spec.on_change) s.spec.on_change(s.values, key);
    // Inside the guarded call, so it runs only if on_change returned normally. Passing the row
    // leaves the control the user is working in alone, apart from a drop-down.
    push_values(s, static_cast<std::int64_t>(row));
  });
}

void SheetHost::disclosure_toggled(std::size_t row) {
  auto s = sheet_.lock();
  FieldBinding* b = binding(row, -1);
  if (!s || !b || !b->body) return;
  if (s->values.fields[row].checked) {
    // gtk_widget_show_all skips a widget that has its no-show-all flag set, so the flag must go
    // first.
    gtk_widget_set_no_show_all(b->body, FALSE);
    gtk_widget_show_all(b->body);
    // Bodies nested inside stay as their own disclosure says.
    for (FieldBinding& inner : s->controls)
      if (inner.body && inner.body != b->body && gtk_widget_is_ancestor(inner.body, b->body) &&
          !s->values.fields[inner.row].checked)
        gtk_widget_hide(inner.body);
  } else {
    gtk_widget_hide(b->body);
  }
}

GtkWindow* SheetHost::window() {
  auto s = sheet_.lock();
  return s && s->dialog ? GTK_WINDOW(s->dialog) : nullptr;
}

wren::FormColours SheetHost::colours() {
  auto s = sheet_.lock();
  if (!s || !s->dialog) return {};
  wren::FormColours c = theme_colours(s->dialog);
  // Under high contrast the dark flag is turned off, whatever the theme's colours suggest.
  if (theme_mode() == 0) c.dark = false;
  return c;
}

// Needs a sheet held by a shared_ptr, since handlers take weak_from_this, and a dialog already
// created. May run again for the same sheet: the earlier controls and pages are dropped first, and
// current_page carries the shown page over. The returned root still has its floating reference.
GtkWidget* build_content(Sheet& sheet) {
  sheet.host->attach(sheet.weak_from_this());
  sheet.controls.clear();
  sheet.release_pages();
  const bool paged = sheet.paged();
  const FormMetrics m = sheet_metrics(paged);

  GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_set_size_request(root, kRootWidth, -1);
  GtkWidget* message = nullptr;
  if (!sheet.spec.message.empty()) {
    message = message_label(wren::to_utf8(sheet.spec.message));
    gtk_box_pack_start(GTK_BOX(root), message, FALSE, FALSE, 0);
  }
  describe_window_by(sheet.dialog, message);

  sheet.scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sheet.scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // The scroller asks for the height of its content, so a short form stays short and the limit set
  // below matters only for tall ones.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(sheet.scroller), TRUE);
  if (paged) {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), kPagedGap);
    gtk_widget_set_size_request(grid, kPagedWidth, kPagedHeight);
    sheet.page_list = gtk_list_box_new();
    gtk_widget_set_size_request(sheet.page_list, kPageListWidth, -1);
    gtk_widget_set_vexpand(sheet.page_list, TRUE);
    gtk_grid_attach(GTK_GRID(grid), sheet.page_list, 0, 0, 1, 1);
    gtk_widget_set_hexpand(sheet.scroller, TRUE);
    gtk_widget_set_vexpand(sheet.scroller, TRUE);
    gtk_grid_attach(GTK_GRID(grid), sheet.scroller, 1, 0, 1, 1);
    gtk_box_pack_start(GTK_BOX(root), grid, TRUE, TRUE, 0);
    // Each of the two list handlers has its own heap-allocated weak pointer, which GLib deletes
    // through the notify function when the handler is disconnected or the list is finalised.
    auto* weak = new std::weak_ptr<Sheet>(sheet.weak_from_this());
    g_signal_connect_data(sheet.page_list, "row-selected", G_CALLBACK(on_page_selected), weak,
                          [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Sheet>*>(p); },
                          GConnectFlags{});
    g_signal_connect_data(sheet.page_list, "key-press-event", G_CALLBACK(on_page_list_key),
                          new std::weak_ptr<Sheet>(sheet.weak_from_this()),
                          [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Sheet>*>(p); },
                          GConnectFlags{});
  } else {
    // Tall forms scroll and keep the dialog inside the work area.
    std::int32_t work_height = 768;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    GtkWidget* owner = sheet.owner ? sheet.owner->get() : nullptr;
    // An owner not yet realised has no GdkWindow and so no monitor. The primary monitor is next,
    // which some displays do not report, then the first one; with none at all the height of 768
    // stands.
    if (owner && gtk_widget_get_window(owner))
      monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(owner));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
      monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area;
      gdk_monitor_get_workarea(monitor, &area);
      work_height = area.height;
    }
    // Leaves 200 for what surrounds the rows: a work area 1040 high allows 840, the default 768
    // allows 568, and anything under 360 gets the minimum of 160.
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(sheet.scroller),
                                               std::max(160, work_height - 200));
    gtk_box_pack_start(GTK_BOX(root), sheet.scroller, TRUE, TRUE, 0);
  }

  // The first page exists before the loop, so fields ahead of the first kind 11 field have a place
  // to go. That field then reuses this page instead of starting another, which keeps the number of
  // pages equal to the number of kind 11 fields.
  GtkWidget* page = new_page(m);
  sheet.pages.push_back(page);
  GtkGrid* top = GTK_GRID(page);
  GtkGrid* grid = top;
  bool first_page = true;
  for (std::size_t i = 0; i < sheet.values.fields.size(); ++i) {
    const DialogField& f = sheet.values.fields[i];
    if (f.kind == 0 || f.kind == 11 || f.kind == 14) grid = top;  // a disclosure's body ends
    if (paged && f.kind == 11) {
      if (!first_page) {
        page = new_page(m);
        sheet.pages.push_back(page);
        top = grid = GTK_GRID(page);
      }
      first_page = false;
      attach_full_row(grid, page_title(f.label));
      GtkWidget* item = gtk_label_new(wren::to_utf8(f.label).c_str());
      gtk_label_set_xalign(GTK_LABEL(item), 0.0f);
      gtk_label_set_ellipsize(GTK_LABEL(item), PANGO_ELLIPSIZE_END);
      gtk_widget_set_margin_start(item, 10);
      gtk_widget_set_size_request(item, -1, 32);
      gtk_list_box_insert(GTK_LIST_BOX(sheet.page_list), item, -1);
      name_list_row(item, f.label);
      // The size before the push is the index of the row just inserted. A caption followed by two
      // pages gives item_page {-1, 0, 1} and page_item {1, 2}: one leads from row to page, the
      // other back.
      sheet.page_item.push_back(static_cast<std::int32_t>(sheet.item_page.size()));
      sheet.item_page.push_back(static_cast<std::int32_t>(sheet.pages.size() - 1));
      continue;
    }
    if (paged && sheet.values.is_section_heading(i)) {
      // A caption of the list: focusable, so that arrow keys move onto it and on, never chosen.
      GtkWidget* item = gtk_label_new(nullptr);
      // The label text goes into markup, where a bare ampersand or angle bracket would make the
      // string invalid.
      gchar* escaped = g_markup_escape_text(wren::to_utf8(f.label).c_str(), -1);
      gtk_label_set_markup(GTK_LABEL(item),
                           (std::string("<span weight=\"600\">") + escaped + "</span>").c_str());
      g_free(escaped);
      gtk_label_set_xalign(GTK_LABEL(item), 0.0f);
      gtk_widget_set_margin_start(item, 4);
      gtk_widget_set_opacity(item, 0.7);
      gtk_widget_set_size_request(item, -1, 28);
      gtk_list_box_insert(GTK_LIST_BOX(sheet.page_list), item, -1);
      name_list_row(item, f.label);
      // The caption was appended and item_page has not grown yet, so its size is still this row's
      // index.
      GtkListBoxRow* row = gtk_list_box_get_row_at_index(
          GTK_LIST_BOX(sheet.page_list), static_cast<int>(sheet.item_page.size()));
      gtk_list_box_row_set_selectable(row, FALSE);
      gtk_list_box_row_set_activatable(row, FALSE);
      gtk_widget_set_can_focus(GTK_WIDGET(row), TRUE);
      // The mark by which focused_caption tells this row from a page row.
      g_object_set_data(G_OBJECT(row), "wren-caption", GINT_TO_POINTER(1));
      sheet.item_page.push_back(-1);
      continue;
    }
    RowTarget target = make_row(sheet.host, i, m, grid, sheet.controls, sheet.stores);
    // Later rows go into whatever grid make_row returned, until a field of kind 0, 11 or 14 brings
    // them back to the page's own grid.
    grid = target.grid;
  }
  for (const FieldBinding& b : sheet.controls)
    if (b.kind == 3 && b.main)
      g_signal_connect_data(b.main, "focus-in-event", G_CALLBACK(on_text_focus),
                            new RowRef{sheet.weak_from_this(), b.row},
                            [](gpointer p, GClosure*) { delete static_cast<RowRef*>(p); },
                            GConnectFlags{});
  // Earlier edits belonged to controls that have just been replaced.
  sheet.edited.clear();
  // Each page is shown by itself because only one at a time hangs under the root; showing the root
  // would not reach the others.
  for (GtkWidget* p : sheet.pages) gtk_widget_show_all(p);
  hide_collapsed(sheet);

  std::int32_t start = 0;
  if (paged) {
    // The page last shown wins over the form's start section, so a rebuild stays where the user
    // was. The index counts only kind 11 fields and so matches the page number; a key that is not
    // found leaves page 0.
    const std::string& wanted =
        !sheet.current_page.empty() ? sheet.current_page : sheet.spec.start_section;
    std::int32_t index = 0;
    for (const DialogField& f : sheet.values.fields) {
      if (f.kind != 11) continue;
      if (!wanted.empty() && f.key == wanted) start = index;
      ++index;
    }
  }
  show_page(sheet, start);
  return root;
}

// A page out of range is ignored, which covers the -1 of captions, and so is the page already
// shown. That second test also ends the loop between this function and on_page_selected.
void show_page(Sheet& sheet, std::int32_t page) {
  if (page < 0 || page >= static_cast<std::int32_t>(sheet.pages.size()) || page == sheet.shown_page)
    return;
  GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(sheet.scroller));
  if (!viewport) {
    viewport = gtk_viewport_new(nullptr, nullptr);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(sheet.scroller), viewport);
    gtk_widget_show(viewport);
  }
  if (GtkWidget* now = gtk_bin_get_child(GTK_BIN(viewport)))
    gtk_container_remove(GTK_CONTAINER(viewport), now);  // the page box stays held
  gtk_container_add(GTK_CONTAINER(viewport), sheet.pages[page]);
  // The scroller is shared by the pages, so without this a new page would open at the scroll
  // position of the last one.
  gtk_adjustment_set_value(
      gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(sheet.scroller)), 0);
  // Must be set before the row is selected below, because selecting emits row-selected and leads
  // straight back here.
  sheet.shown_page = page;
  if (!sheet.page_list) return;
  // Remembers the page by key and not by number, for build_content to find again.
  std::int32_t index = 0;
  for (const DialogField& f : sheet.values.fields) {
    if (f.kind != 11) continue;
    if (index++ == page) sheet.current_page = f.key;
  }
  GtkListBoxRow* row =
      gtk_list_box_get_row_at_index(GTK_LIST_BOX(sheet.page_list), sheet.page_item[page]);
  if (row && gtk_list_box_get_selected_row(GTK_LIST_BOX(sheet.page_list)) != row)
    gtk_list_box_select_row(GTK_LIST_BOX(sheet.page_list), row);
}

// A caption of the page list holding the sheet's focus, or null.
GtkWidget* focused_caption(const Sheet& sheet) {
  // The test of shown_page matters to caption_focused, which uses it as an index.
  if (sheet.closing || !sheet.dialog || !sheet.page_list || sheet.shown_page < 0) return nullptr;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(sheet.dialog));
  if (!focus || !GTK_IS_LIST_BOX_ROW(focus) || !g_object_get_data(G_OBJECT(focus), "wren-caption"))
    return nullptr;
  return focus;
}

// Acts only after the list has finished its own move. The focus is looked up again then, since it
// may have left the caption or the sheet may be gone.
void focus_moved(Sheet& sheet, GtkWidget*) {
  if (!focused_caption(sheet)) return;
  after_list_move([weak = sheet.weak_from_this()] {
    auto s = weak.lock();
    if (!s) return;
    if (GtkWidget* caption = focused_caption(*s)) caption_focused(*s, caption);
  });
}

// Writes the stored values and states to the controls. `skip` is the row whose own control caused
// the change; a negative number matches no row, so every row is considered.
void push_values(Sheet& sheet, std::int64_t skip) {
  if (!sheet.dialog) return;
  // The former value is put back at the end, so a call made while syncing is already on does not
  // switch it off for the outer one.
  const bool was = sheet.syncing;
  sheet.syncing = true;
  for (FieldBinding& b : sheet.controls) {
    if (b.row >= sheet.values.fields.size()) continue;
    const DialogField& f = sheet.values.fields[b.row];
    for (GtkWidget* w : {b.main, b.second, b.unit})
      if (w && gtk_widget_get_sensitive(w) != f.enabled) gtk_widget_set_sensitive(w, f.enabled);
    if (b.label) gtk_widget_set_opacity(b.label, f.enabled ? 1.0 : 0.5);
    const bool own = static_cast<std::int64_t>(b.row) == skip;
    // The user's own drop-down is the special case: with new choices it is refilled later, with
    // the same choices it is written now. Other controls of the skipped row are left as they are,
    // and so is text being typed.
    if (own && b.kind == 5 && b.choices != f.choices)
      refill_later(sheet, b.row);
    else if ((!own || b.kind == 5) && !typing_in(sheet, b))
      write_binding(*sheet.host, b, f, {.pressing = sheet.refreshing});
    // Called directly, as a change reported through field_changed would be ignored while syncing
    // is on. Comparing with the visible state keeps bodies already right untouched.
    if (b.kind == 14 && b.body && gtk_widget_get_visible(b.body) != f.checked)
      sheet.host->disclosure_toggled(b.row);
    // Also entered when the text is now empty but a tooltip is still set, so that the null passed
    // below removes the old one.
    if (!f.tooltip.empty() || gtk_widget_get_has_tooltip(b.main)) {
      const std::string tip = wren::to_utf8(f.tooltip);
      for (GtkWidget* w : {b.main, b.second})
        if (w) gtk_widget_set_tooltip_text(w, tip.empty() ? nullptr : tip.c_str());
    }
  }
  sheet.syncing = was;
}

}  // namespace wrenwinui
