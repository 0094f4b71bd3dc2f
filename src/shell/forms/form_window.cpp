/*
 * Shows a form as a GTK dialog and blocks in a nested main loop until it ends. `run` drives it: it
 * builds the widgets, makes the other windows insensitive, loops until `done_` is set, undoes all
 * that and copies the values out. `values_.fields` is the state everything shares, and a row is
 * known by its index in it. Input arrives through the `FormHost` calls, goes to the caller's
 * callbacks, and `refresh` then writes the fields back into the controls with `updating_` set.
 * Endings asked for by a button, Esc, the window's close or a hook meet in `finish`, which may
 * refuse them.
 */
#include "shell/forms/form_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "dialogs/form_input.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "shell/forms/form_support.hpp"
#include "shell/forms/form_widgets.hpp"

namespace wren {
namespace {

using wrenwinui::FieldBinding;

std::string utf8(const std::u16string& s) { return to_utf8(s); }

// A window held without keeping it alive, with the control that had its focus: turning a
// window insensitive drops its focus, which it gets back when the form ends.
struct WeakWindow {
  // Both pointers are registered with GObject as weak pointers, so they turn null by themselves
  // when the window or control goes away. Test them before each use.
  GtkWidget* widget = nullptr;
  GtkWidget* focus = nullptr;
  // Handler ids, set only for the entries of `key_blocked_`; they stay 0 in the others.
  gulong key_press = 0, key_release = 0;

  // Construct this before making the window insensitive: that step drops the focus, and `focus` is
  // read here.
  explicit WeakWindow(GtkWidget* w) : widget(w) {
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    focus = gtk_window_get_focus(GTK_WINDOW(w));
    if (focus) g_object_add_weak_pointer(G_OBJECT(focus), reinterpret_cast<gpointer*>(&focus));
  }
  // GObject keeps the addresses of `widget` and `focus`, so an instance must not be copied or
  // moved. This is why the vectors below hold it by `unique_ptr`: their growth moves the pointer
  // and not the object.
  WeakWindow(const WeakWindow&) = delete;
  WeakWindow& operator=(const WeakWindow&) = delete;
  ~WeakWindow() {
    if (widget) g_object_remove_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    if (focus) g_object_remove_weak_pointer(G_OBJECT(focus), reinterpret_cast<gpointer*>(&focus));
  }
  void enable() {
    if (!widget) return;
    gtk_widget_set_sensitive(widget, TRUE);
    // The focus goes back only if the control is still inside this window and nothing else in the
    // window has taken the focus meanwhile.
    if (focus && gtk_widget_get_toplevel(focus) == widget && !gtk_window_get_focus(GTK_WINDOW(widget)))
      gtk_widget_grab_focus(focus);
  }
};

// Returning TRUE ends the emission before the window's own key handling, so neither its controls
// nor its accelerators see the key.
gboolean drop_key(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

// One object serves one `run`. It has to be owned by a `shared_ptr`, because the rows and the
// hooks are given references made by `shared_from_this`.
class FormWindow : public wrenwinui::FormHost, public std::enable_shared_from_this<FormWindow> {
 public:
  // A single field of kind 11 makes the whole form sectioned, which decides the measures here and
  // the layout in `build`. From here on the live fields are those in `values_`.
  FormWindow(GtkWindow* owner, const DialogSpec& spec) : owner_(owner), spec_(spec) {
    values_.fields = spec_.fields;
    sectioned_ = std::any_of(spec_.fields.begin(), spec_.fields.end(),
                             [](const DialogField& f) { return f.kind == 11; });
    metrics_ = wrenwinui::FormMetrics::form_window(sectioned_);
  }

  ~FormWindow() override {
    // Pairs with the weak pointer `run` sets on `owner_`. If the owner was destroyed in between,
    // `owner_` is null and there is nothing to remove.
    if (owner_) g_object_remove_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
  }

  DialogResult run(DialogValues* out);

  // ---- FormHost ----
  DialogValues& values() override { return values_; }
  bool updating() const override { return updating_; }
  void set_updating(bool on) override { updating_ = on; }
  // A negative `choice` gives the row's first binding; otherwise the choice must match too, which
  // picks one radio button of a group. The result points into `bindings_`, so don't keep it while
  // rows are still being laid out or after `run` has cleared the vector.
  FieldBinding* binding(std::size_t row, std::int32_t choice) override {
    for (FieldBinding& b : bindings_)
      if (b.row == row && (choice < 0 || b.choice == choice)) return &b;
    return nullptr;
  }
  void field_changed(std::size_t row) override {
    if (done_) return;
    if (spec_.on_change) {
      // The key is copied, so it stays valid whatever the callback does to the fields.
      const std::string key = values_.fields[row].key;
      wrenwinui::guarded("on_change", [&] { spec_.on_change(values_, key); });
    }
    // The changed row is passed as `skip`, so the control the user is working in isn't rewritten
    // under the cursor.
    refresh(static_cast<std::int64_t>(row), false);
  }
  void disclosure_toggled(std::size_t row) override {
    FieldBinding* b = binding(row, -1);
    if (!b || !b->body) return;
    // The form window is not resizable: it fits itself to what is shown.
    if (values_.fields[row].checked) {
      // `gtk_widget_show_all` passes over a widget that has the no-show-all flag, so the flag must
      // be cleared first.
      gtk_widget_set_no_show_all(b->body, FALSE);
      gtk_widget_show_all(b->body);
      // `gtk_widget_show_all` reveals everything beneath the body, so bodies inside it whose own
      // row is unchecked are hidden again.
      hide_collapsed(b->body);
    } else {
      gtk_widget_hide(b->body);
    }
  }
  GtkWindow* window() override { return GTK_WINDOW(dialog_); }
  wren::FormColours colours() override { return wrenwinui::theme_colours(dialog_); }

 private:
  void build();
  void place();
  void layout_rows();
  void retext_statics();
  void heading_focused(GtkWidget* row);
  void make_buttons(GtkWidget* content);
  void select_section(std::int32_t section);
  void hide_collapsed(GtkWidget* within);
  void first_focus();
  void make_modal();
  void restore_windows();
  void refresh(std::int64_t skip, bool pressing);
  void update_owner_release();
  void finish(DialogResult result, bool from_button);
  bool commit_and_validate();
  std::int32_t flush_edits();
  void press(std::uint64_t row);
  void retext();
  void scroll_into_view(GtkWidget* w);
  void set_alt_caption(bool alt);

  static void on_button(GtkButton* button, gpointer self);
  static void on_close(GtkDialog* dialog, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_set_focus(GtkWindow*, GtkWidget* w, gpointer self);
  static gboolean on_alt_watch(gpointer self);
  static gboolean on_tick(gpointer self);
  static void on_section_selected(GtkListBox*, GtkListBoxRow* row, gpointer self);

  GtkWindow* owner_ = nullptr;
  DialogSpec spec_;
  DialogValues values_;
  bool sectioned_ = false;
  wrenwinui::FormMetrics metrics_;
  GtkWidget* dialog_ = nullptr;
  GtkWidget* scroller_ = nullptr;
  // What the scroller holds: a vertical box of section grids in a sectioned form, else the form's
  // single grid.
  GtkWidget* pane_ = nullptr;
  GtkWidget* section_list_ = nullptr;
  GtkWidget* message_ = nullptr;
  // Labels showing the form's own texts, by row: re-texted with the language.
  std::vector<std::pair<std::size_t, GtkWidget*>> statics_;
  // The labels in the section list, each with the field row its text comes from.
  std::vector<std::pair<std::size_t, GtkWidget*>> list_texts_;
  // One grid per section in field order, so an index here is the section number. An unsectioned
  // form has exactly one entry.
  std::vector<GtkWidget*> section_boxes_;
  std::vector<std::int32_t> item_section_;  // list row → section, -1 for a group heading
  // The reverse of `item_section_`: section number to list row. Group headings have no entry.
  std::vector<std::int32_t> section_item_;
  std::int32_t current_section_ = -1;
  // The most height in pixels the scroller may take, worked out in `build` from the monitor's work
  // area.
  std::int32_t max_visible_ = 160;
  std::vector<FieldBinding> bindings_;
  wrenwinui::ChoiceStores stores_;
  // Indexed by button id less one: accept, cancel, other. An entry stays null when its button
  // isn't made, so a close-only form has no `buttons_[1]`.
  GtkWidget* buttons_[3] = {};
  bool updating_ = false;
  bool done_ = false;
  DialogResult result_ = DialogResult::cancel;
  // Alt was down at the last poll, so the second button reads "Reset" and acts as such.
  bool alt_reset_ = false;
  guint alt_timer_ = 0, tick_timer_ = 0;
  // The windows `make_modal` turned insensitive, and so exactly those that `restore_windows` turns
  // back on.
  std::vector<std::unique_ptr<WeakWindow>> disabled_;
  std::vector<std::unique_ptr<WeakWindow>> key_blocked_;
  // The topmost window of the owner's transient chain, the one `update_owner_release` can open for
  // the pointer. It is null when the form has no owner or `needs_win32()` is false.
  std::unique_ptr<WeakWindow> root_owner_;
  bool owner_released_ = false;
  std::int32_t form_id_ = 0;
  // Above 0 while `run` is inside its `gtk_main`; `gtk_main_quit` is called for the form only
  // then, so that an ending outside the loop doesn't stop someone else's.
  std::int32_t loop_level_ = 0;
};

// The owner's monitor; with no owner the one under the pointer, else the primary one.
GdkMonitor* form_monitor(GtkWindow* owner) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  // An owner that isn't realised has no GdkWindow to look a monitor up by, so it is treated like
  // no owner.
  if (owner && gtk_widget_get_window(GTK_WIDGET(owner)))
    return gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(owner)));
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  // GDK may know no primary monitor, in which case the first one in its list serves.
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

void FormWindow::build() {
  dialog_ = gtk_dialog_new();
  // Takes a reference of the form's own, so `dialog_` still points to an object if GTK destroys
  // the window together with its owner. `run` releases it at the end.
  g_object_ref_sink(dialog_);
  GtkWindow* w = GTK_WINDOW(dialog_);
  gtk_window_set_title(w, utf8(spec_.title).c_str());
  if (owner_) {
    gtk_window_set_transient_for(w, owner_);
    gtk_window_set_destroy_with_parent(w, TRUE);
    // GTK grabs work within one window group, so the dialog joins the owner's group for its
    // modality to cover the owner.
    gtk_window_group_add_window(gtk_window_get_group(owner_), w);
  }
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_modal(w, TRUE);
  gtk_window_set_position(w, GTK_WIN_POS_NONE);  // place() puts it
  g_signal_connect(dialog_, "close", G_CALLBACK(on_close), this);
  g_signal_connect(dialog_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(dialog_, "destroy", G_CALLBACK(on_destroy), this);
  // Connected to run after the default handler, so the window's focus is already the new one when
  // `on_set_focus` looks.
  g_signal_connect_after(dialog_, "set-focus", G_CALLBACK(on_set_focus), this);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog_));
  gtk_container_set_border_width(GTK_CONTAINER(content), 0);
  gtk_box_set_spacing(GTK_BOX(content), 0);
  // Only a sectioned form needs a box beside its pane, for the section list.
  GtkWidget* body = content;
  if (sectioned_) {
    body = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(content), body, TRUE, TRUE, 0);
    section_list_ = gtk_list_box_new();
    gtk_widget_set_size_request(section_list_, 178, -1);
    gtk_widget_set_margin_start(section_list_, 6);
    gtk_widget_set_margin_end(section_list_, 6);
    gtk_widget_set_margin_top(section_list_, metrics_.margin);
    gtk_box_pack_start(GTK_BOX(body), section_list_, FALSE, FALSE, 0);
    g_signal_connect(section_list_, "row-selected", G_CALLBACK(on_section_selected), this);
  }
  scroller_ = gtk_scrolled_window_new(nullptr, nullptr);
  // There is no horizontal scrolling, so the rows must fit the pane's width. Vertically the
  // scroller follows the rows' natural height up to `max_visible_` and scrolls beyond it.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller_), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller_), TRUE);
  // Tall forms scroll within 85 % of the work area less room for the frame and buttons.
  std::int32_t work_height = 768;
  if (GdkMonitor* monitor = form_monitor(owner_)) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    work_height = area.height;
  }
  // A work area 1040 high gives 884 - 120 = 764, and the fallback of 768 gives 652 - 120 = 532.
  // The floor of 160 keeps some rows visible on a very low screen.
  max_visible_ = std::max(160, work_height * 85 / 100 - 120);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller_), max_visible_);
  // The 190 taken off is the section list's 178 plus its margins of 6 on either side. A sectioned
  // width of 820 leaves a pane of 630, of which the rows get 614.
  const std::int32_t pane_width =
      sectioned_ ? metrics_.content_width - 190 : metrics_.content_width;
  gtk_widget_set_size_request(scroller_, pane_width, -1);
  gtk_box_pack_start(GTK_BOX(body), scroller_, TRUE, TRUE, 0);
  if (sectioned_) {
    // The pane of a sectioned form keeps its width less the scroll bar's for the rows.
    metrics_.content_width = pane_width - 16;
    // GTK refuses a minimum above the maximum content height, hence the `min`. This is a first
    // value; `run` replaces it once the sections can be measured.
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller_),
                                               std::min(420, max_visible_));
    pane_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(scroller_), pane_);
  }
  // Has to come after `content_width` is narrowed above, because the rows take their widths from
  // `metrics_`.
  layout_rows();
  make_buttons(content);
}

// Centred across the work area of its monitor, a third of the spare height down.
void FormWindow::place() {
  GdkMonitor* monitor = form_monitor(owner_);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  // The size the window asks of the screen (its first size while it is not shown yet).
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(dialog_), &width, &height);
  const auto [x, y] =
      wrenwinui::form_origin(area.x, area.y, area.width, area.height, width, height);
  gtk_window_move(GTK_WINDOW(dialog_), x, y);
}

// Walks the fields once. Sections and their group headings become entries of the section list,
// every other field a row made by `make_row`. `top` is the current section's grid and `grid` the
// place for the next row, which differs from `top` after a disclosure. Group heading, section A,
// section B give `item_section_` {-1, 0, 1} and `section_item_` {1, 2}.
void FormWindow::layout_rows() {
  // One grid per section; an unsectioned form's one grid is the pane itself.
  auto section_grid = [&]() {
    GtkWidget* grid = GTK_WIDGET(wrenwinui::new_row_grid(metrics_));
    gtk_widget_set_margin_start(grid, metrics_.margin);
    gtk_widget_set_margin_end(grid, metrics_.margin);
    gtk_widget_set_margin_top(grid, metrics_.margin);
    gtk_widget_set_margin_bottom(grid, metrics_.margin);
    // In a sectioned form `build` has already made `pane_`, so grids are packed into it. Otherwise
    // it is still null and the first grid becomes the pane.
    if (pane_)
      gtk_box_pack_start(GTK_BOX(pane_), grid, FALSE, FALSE, 0);
    else
      gtk_container_add(GTK_CONTAINER(scroller_), pane_ = grid);
    section_boxes_.push_back(grid);
    return GTK_GRID(grid);
  };
  GtkGrid* grid = section_grid();
  GtkGrid* top = grid;
  // The message goes into the first grid, so a sectioned form shows it only with its first
  // section.
  if (!spec_.message.empty()) {
    message_ = wrenwinui::message_label(utf8(spec_.message));
    gtk_widget_set_size_request(message_, metrics_.full_width(), -1);
    gtk_widget_set_margin_bottom(message_, metrics_.gap);
    wrenwinui::attach_full_row(grid, message_);
  }
  wrenwinui::describe_window_by(dialog_, message_);
  auto self = shared_from_this();
  bool first_section = true;
  for (std::size_t i = 0; i < values_.fields.size(); ++i) {
    const DialogField& f = values_.fields[i];
    if (f.kind == 0 || f.kind == 11 || f.kind == 14) grid = top;  // a disclosure's body ends
    if (sectioned_ && (f.kind == 11 || values_.is_section_heading(i))) {
      const bool heading = f.kind != 11;
      if (!heading) {
        // The first section takes over the grid made before the loop, so rows standing before any
        // section are shown with it.
        if (!first_section) top = grid = section_grid();
        first_section = false;
      }
      GtkWidget* item = gtk_label_new(nullptr);
      gtk_label_set_xalign(GTK_LABEL(item), 0.0f);
      gtk_label_set_ellipsize(GTK_LABEL(item), PANGO_ELLIPSIZE_END);
      gtk_widget_set_margin_start(item, heading ? 4 : 10);
      gtk_widget_set_size_request(item, -1, 30);
      if (heading) gtk_style_context_add_class(gtk_widget_get_style_context(item), "dim-label");
      gtk_list_box_insert(GTK_LIST_BOX(section_list_), item, -1);
      list_texts_.push_back({i, item});
      if (heading) {
        // The list box wraps the inserted label in a row of its own, which has to be fetched to
        // change it. Its index equals the size of `item_section_` because that vector grows only
        // afterwards; keep this order.
        GtkListBoxRow* row = gtk_list_box_get_row_at_index(
            GTK_LIST_BOX(section_list_), static_cast<int>(item_section_.size()));
        gtk_list_box_row_set_selectable(row, FALSE);
        gtk_list_box_row_set_activatable(row, FALSE);
        item_section_.push_back(-1);
      } else {
        // `section_item_` must be filled before `item_section_` grows, since the size before the
        // push is this entry's list row.
        section_item_.push_back(static_cast<std::int32_t>(item_section_.size()));
        item_section_.push_back(static_cast<std::int32_t>(section_boxes_.size() - 1));
      }
      continue;
    }
    wrenwinui::RowTarget target = wrenwinui::make_row(self, i, metrics_, grid, bindings_, stores_);
    if (target.text) statics_.push_back({i, target.text});
    // After a disclosure this is its body, so the following rows land there until a heading,
    // section or disclosure resets it.
    grid = target.grid;
  }
  // The list labels were made without text; this fills them in by the same path a language change
  // uses.
  retext_statics();
}

void FormWindow::retext_statics() {
  if (message_) {
    gtk_label_set_text(GTK_LABEL(message_), utf8(spec_.message).c_str());
    wrenwinui::describe_window_by(dialog_, message_);
  }
  for (const auto& [row, label] : statics_) wrenwinui::retext_static(label, values_.fields[row]);
  for (const auto& [row, item] : list_texts_) {
    const DialogField& f = values_.fields[row];
    if (f.kind == 11) {
      gtk_label_set_text(GTK_LABEL(item), utf8(f.label).c_str());
    } else {
      // Pango rejects markup with a bare ampersand or angle bracket in it, so the label is escaped
      // before the bold tags go around it.
      gchar* escaped = g_markup_escape_text(utf8(f.label).c_str(), -1);
      gtk_label_set_markup(GTK_LABEL(item), (std::string("<b>") + escaped + "</b>").c_str());
      g_free(escaped);
    }
  }
}

void FormWindow::make_buttons(GtkWidget* content) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, metrics_.gap);
  gtk_widget_set_margin_start(row, metrics_.margin);
  gtk_widget_set_margin_end(row, metrics_.margin);
  gtk_widget_set_margin_top(row, metrics_.gap);
  gtk_widget_set_margin_bottom(row, metrics_.margin);
  gtk_box_pack_end(GTK_BOX(content), row, FALSE, FALSE, 0);
  // The id is stored on the button for `on_button` to read back, and also picks the slot in
  // `buttons_`.
  auto button = [&](int id, const std::u16string& caption, int width) {
    GtkWidget* b = gtk_button_new_with_label(utf8(caption).c_str());
    gtk_widget_set_size_request(b, width, 28);
    g_object_set_data(G_OBJECT(b), "wren-form-button", GINT_TO_POINTER(id));
    g_signal_connect(b, "clicked", G_CALLBACK(on_button), this);
    atk_object_set_accessible_id(gtk_widget_get_accessible(b),
                                 (std::string("button.") + std::to_string(id)).c_str());
    buttons_[id - 1] = b;
    return b;
  };
  if (!spec_.other_text.empty())
    gtk_box_pack_start(GTK_BOX(row), button(3, spec_.other_text, 126), FALSE, FALSE, 0);
  GtkWidget* ok = nullptr;  // the default button
  if (spec_.close_only) {
    ok = button(1, spec_.ok_text.empty() ? wtr(u"Close") : spec_.ok_text, 96);
    gtk_box_pack_end(GTK_BOX(row), ok, FALSE, FALSE, 0);
  } else {
    // Boxes pack from the end inwards, so the button packed first stands outermost: the cancelling
    // button at the edge, the accepting one beside it.
    gtk_box_pack_end(GTK_BOX(row),
                     button(2, spec_.cancel_text.empty() ? wtr(u"Cancel") : spec_.cancel_text, 96),
                     FALSE, FALSE, 0);
    GtkWidget* accept = button(1, spec_.ok_text.empty() ? wtr(u"OK") : spec_.ok_text, 96);
    gtk_box_pack_end(GTK_BOX(row), accept, FALSE, FALSE, 0);
    ok = spec_.cancel_default ? buttons_[1] : accept;
  }
  // GTK accepts a widget as the window's default only once it can be one, so this precedes
  // `gtk_window_set_default`. With `cancel_default` Enter thus reaches the cancelling button.
  gtk_widget_set_can_default(ok, TRUE);
  gtk_window_set_default(GTK_WINDOW(dialog_), ok);
}

// Works only on bodies strictly inside `within`: a widget doesn't count as its own ancestor, so
// passing a body never hides that body itself.
void FormWindow::hide_collapsed(GtkWidget* within) {
  for (FieldBinding& b : bindings_)
    if (b.body && !values_.fields[b.row].checked && gtk_widget_is_ancestor(b.body, within))
      gtk_widget_hide(b.body);
}

void FormWindow::select_section(std::int32_t section) {
  if (!sectioned_ || section < 0 || section >= static_cast<std::int32_t>(section_boxes_.size()) ||
      section == current_section_)
    return;
  GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_));
  gtk_adjustment_set_value(v, 0);
  for (std::size_t i = 0; i < section_boxes_.size(); ++i)
    gtk_widget_set_visible(section_boxes_[i], static_cast<std::int32_t>(i) == section);
  // Set before the list row is selected below: that selection raises "row-selected", which comes
  // back here through `on_section_selected` and stops at the check for the current section.
  current_section_ = section;
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(section_list_),
                                                     section_item_[section]);
  if (row && gtk_list_box_get_selected_row(GTK_LIST_BOX(section_list_)) != row)
    gtk_list_box_select_row(GTK_LIST_BOX(section_list_), row);
}

void FormWindow::on_section_selected(GtkListBox*, GtkListBoxRow* row, gpointer p) {
  auto* self = static_cast<FormWindow*>(p);
  // The list box also reports a null row, when its selection is cleared; the section shown then
  // stays.
  if (!row) return;
  const int index = gtk_list_box_row_get_index(row);
  if (index >= 0 && index < static_cast<int>(self->item_section_.size()))
    self->select_section(self->item_section_[index]);
}

// Picks the control to start in: the row named by `focus_key`, else the selected section's list
// item, else the first focusable control. For a slider that is its number box rather than the
// scale.
void FormWindow::first_focus() {
  auto focus_of = [](const FieldBinding& b) { return b.second ? b.second : b.main; };
  GtkWidget* target = nullptr;
  if (!spec_.focus_key.empty())
    for (const FieldBinding& b : bindings_)
      if (values_.fields[b.row].key == spec_.focus_key) {
        target = focus_of(b);
        break;
      }
  // The selected item itself: focusing the list would move its cursor to the group heading.
  if (!target && sectioned_)
    if (GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(section_list_)))
      target = GTK_WIDGET(row);
  if (!target)
    for (const FieldBinding& b : bindings_)
      if (gtk_widget_get_can_focus(focus_of(b))) {
        target = focus_of(b);
        break;
      }
  // A cancelling default takes the focus from the choices above, but a `focus_key` given by the
  // caller wins over it, even when no row has that key.
  if (spec_.cancel_default && spec_.focus_key.empty() && buttons_[1]) target = buttons_[1];
  if (!target) return;
  if (GTK_IS_LIST_BOX_ROW(target))
    wrenwinui::focus_list_row(GTK_LIST_BOX_ROW(target));
  else
    gtk_widget_grab_focus(target);
  // Selects the whole text, so that typing replaces it.
  if (GTK_IS_ENTRY(target)) gtk_editable_select_region(GTK_EDITABLE(target), 0, -1);
}

// Skips windows already insensitive, such as those an outer form has disabled: recording them
// would make `restore_windows` enable them while that form is still running.
void FormWindow::make_modal() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (w == dialog_ || !gtk_widget_get_visible(w) || !gtk_widget_get_sensitive(w) ||
        wrenwinui::is_xaml_helper_window(GTK_WINDOW(w)))
      continue;
    // The order matters: the entry notes the window's focus, which the next line drops.
    disabled_.push_back(std::make_unique<WeakWindow>(w));
    gtk_widget_set_sensitive(w, FALSE);
  }
  g_list_free(windows);
  if (spec_.needs_win32() && owner_) {
    GtkWidget* root = GTK_WIDGET(owner_);
    while (GtkWindow* up = gtk_window_get_transient_for(GTK_WINDOW(root))) root = GTK_WIDGET(up);
    root_owner_ = std::make_unique<WeakWindow>(root);
  }
}

void FormWindow::restore_windows() {
  // Entries whose window is gone have a null `widget`; their handlers went with the window.
  for (auto& w : key_blocked_)
    if (w->widget) {
      g_signal_handler_disconnect(w->widget, w->key_press);
      g_signal_handler_disconnect(w->widget, w->key_release);
    }
  key_blocked_.clear();
  for (auto& w : disabled_) w->enable();
  disabled_.clear();
}

void FormWindow::update_owner_release() {
  if (!root_owner_) return;
  // A checked row of kind 12 with `owner_usable` set asks for the owner to be usable with the
  // pointer while the form stays open.
  const bool wanted = std::any_of(values_.fields.begin(), values_.fields.end(), [](const DialogField& f) {
    return f.kind == 12 && f.owner_usable && f.checked;
  });
  // `refresh` calls this every time, so it acts only on a change. Otherwise the key handlers would
  // be connected again with each refresh.
  if (wanted == owner_released_) return;
  owner_released_ = wanted;
  if (wanted) {
    // A modal window holds a GTK grab that keeps pointer events from the owner, so making the
    // owner sensitive isn't enough by itself.
    gtk_window_set_modal(GTK_WINDOW(dialog_), FALSE);
    if (root_owner_->widget) gtk_widget_set_sensitive(root_owner_->widget, TRUE);
    // Pointer input reaches the owner; its keys, and every other window's, are dropped.
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (w == dialog_) continue;
      auto blocked = std::make_unique<WeakWindow>(w);
      blocked->key_press = g_signal_connect(w, "key-press-event", G_CALLBACK(drop_key), nullptr);
      blocked->key_release = g_signal_connect(w, "key-release-event", G_CALLBACK(drop_key), nullptr);
      key_blocked_.push_back(std::move(blocked));
    }
    g_list_free(windows);
  } else {
    for (auto& w : key_blocked_)
      if (w->widget) {
        g_signal_handler_disconnect(w->widget, w->key_press);
        g_signal_handler_disconnect(w->widget, w->key_release);
      }
    key_blocked_.clear();
    gtk_window_set_modal(GTK_WINDOW(dialog_), TRUE);
    if (root_owner_->widget) gtk_widget_set_sensitive(root_owner_->widget, FALSE);
    // The owner may have come to the front while it was usable, so the form is brought back up.
    gtk_window_present(GTK_WINDOW(dialog_));
  }
}

// Writes all fields into their controls except row `skip`; -1 matches no row. `pressing` is handed
// on to `write_binding`, where it also rewrites a slider's number box the user is typing in.
void FormWindow::refresh(std::int64_t skip, bool pressing) {
  if (!dialog_) return;
  // The earlier state is put back rather than false, so a refresh inside another write doesn't end
  // that one's `updating_`.
  const bool was = updating_;
  updating_ = true;
  for (FieldBinding& b : bindings_) {
    const DialogField& f = values_.fields[b.row];
    for (GtkWidget* w : {b.main, b.second, b.label, b.unit})
      if (w && gtk_widget_get_sensitive(w) != f.enabled) gtk_widget_set_sensitive(w, f.enabled);
    // Sensitivity was set above, so even the skipped row follows `enabled`. Bindings of kind 5 are
    // written although their row is skipped.
    if (static_cast<std::int64_t>(b.row) == skip && b.kind != 5) continue;
    wrenwinui::write_binding(*this, b, f, {.pressing = pressing});
    // A callback may have changed `checked` without a click, so the body is brought into line
    // here.
    if (b.kind == 14 && b.body && gtk_widget_get_visible(b.body) != f.checked)
      disclosure_toggled(b.row);
    // An empty tooltip matters only when the control still shows one, which a null text then
    // removes.
    if (!f.tooltip.empty() || gtk_widget_get_has_tooltip(b.main)) {
      const std::string tip = utf8(f.tooltip);
      for (GtkWidget* w : {b.main, b.second})
        if (w) gtk_widget_set_tooltip_text(w, tip.empty() ? nullptr : tip.c_str());
    }
  }
  updating_ = was;
  update_owner_release();
}

// Takes over the number boxes, then asks the caller's `validate`; returns whether the form may
// end. Text that isn't a number leaves the field's value as it was.
bool FormWindow::commit_and_validate() {
  for (FieldBinding& b : bindings_) {
    DialogField& f = values_.fields[b.row];
    if (b.kind == 4 || b.kind == 10) {
      // The box is `main` for kind 4, but `second` for the slider of kind 10, whose `main` is the
      // scale.
      double v = f.value;
      if (parse_number(to_utf16(gtk_entry_get_text(GTK_ENTRY(b.kind == 4 ? b.main : b.second))), v))
        f.value = f.clamp(v);
    }
  }
  if (!spec_.validate) return true;
  std::u16string answer;
  if (!wrenwinui::guarded("validate", [&] { answer = spec_.validate(values_); })) return false;
  if (answer.empty()) return true;
  // The answer goes in through "%s", so a percent sign in it isn't taken for a format.
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(dialog_), GTK_DIALOG_MODAL,
                                          GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                          utf8(answer).c_str());
  gtk_window_set_title(GTK_WINDOW(box), utf8(spec_.title).c_str());
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return false;
}

// Brings every number box and its field into agreement and returns how many needed it. With a
// value of 5 and a limit of 10, a typed 12 is stored and shown as 10 and reported as a change. A
// typed "abc" is only put back to 5: it counts in the result, but `field_changed` isn't called.
std::int32_t FormWindow::flush_edits() {
  std::int32_t stored = 0;
  for (FieldBinding& b : bindings_) {
    DialogField& f = values_.fields[b.row];
    if (b.kind != 4 && b.kind != 10) continue;
    GtkWidget* box = b.kind == 4 ? b.main : b.second;
    const std::u16string text = to_utf16(gtk_entry_get_text(GTK_ENTRY(box)));
    double v = f.value;
    if (!parse_number(text, v)) v = f.value;
    v = f.clamp(v);
    const std::u16string shown = f.format(v);
    if (v == f.value && shown == text) continue;
    const bool changed = v != f.value;
    f.value = v;
    // Set around the writes, so that the signals they raise aren't taken for input.
    updating_ = true;
    gtk_entry_set_text(GTK_ENTRY(box), utf8(shown).c_str());
    if (b.kind == 10) gtk_range_set_value(GTK_RANGE(b.main), SliderScale::of(f).position(v));
    updating_ = false;
    ++stored;
    if (changed) field_changed(b.row);
  }
  return stored;
}

// Runs the row's `on_change` as a press would. The row comes through a hook from outside the form,
// hence the range check.
void FormWindow::press(std::uint64_t row) {
  if (row >= values_.fields.size() || done_) return;
  if (spec_.on_change) {
    const std::string key = values_.fields[row].key;
    wrenwinui::guarded("on_change", [&] { spec_.on_change(values_, key); });
  }
  refresh(-1, true);
}

void FormWindow::finish(DialogResult result, bool from_button) {
  if (done_) return;
  // With an `other_key` the third button is an action and the form stays open; without one it ends
  // the form with `other`.
  if (result == DialogResult::other && !spec_.other_key.empty()) {
    if (spec_.on_change)
      wrenwinui::guarded("other action", [&] { spec_.on_change(values_, spec_.other_key); });
    refresh(-1, false);
    return;
  }
  if (result == DialogResult::cancel && from_button && spec_.on_reset && !spec_.close_only) {
    GdkModifierType state{};
    // `alt_reset_` comes from a 100 ms poll and can lag behind, so the state of the event being
    // handled is asked as well.
    const bool alt = alt_reset_ || (gtk_get_current_event_state(&state) && (state & GDK_MOD1_MASK));
    if (alt) {
      wrenwinui::guarded("on_reset", [&] { spec_.on_reset(values_); });
      refresh(-1, true);
      return;
    }
  }
  // On a close-only form cancelling counts as accepting, so it validates too and can be refused.
  if (result == DialogResult::ok || (result == DialogResult::cancel && spec_.close_only)) {
    if (!commit_and_validate()) return;
    result = DialogResult::ok;
  }
  result_ = result;
  done_ = true;
  // If no loop is running yet, setting `done_` is enough: the `while` in `run` tests it before
  // entering one.
  if (loop_level_ > 0) gtk_main_quit();
}

void FormWindow::retext() {
  if (done_ || !dialog_) return;
  // The caller builds a new spec in the new language, from which `retext_form` updates the spec
  // and values. If the rebuild fails, the old texts stay.
  if (spec_.rebuild) {
    DialogSpec fresh;
    if (wrenwinui::guarded("language change", [&] { fresh = spec_.rebuild(); }))
      retext_form(spec_, values_, fresh);
  }
  gtk_window_set_title(GTK_WINDOW(dialog_), utf8(spec_.title).c_str());
  retext_statics();
  for (FieldBinding& b : bindings_) {
    const DialogField& f = values_.fields[b.row];
    // Kind 6 carries its text on the button itself, which the next step sets.
    if (b.label && GTK_IS_LABEL(b.label) && b.kind != 6)
      gtk_label_set_text(GTK_LABEL(b.label), utf8(f.label).c_str());
    if (b.kind == 6) gtk_button_set_label(GTK_BUTTON(b.main), utf8(f.label).c_str());
    if (b.kind == 7 && b.choice >= 0 && b.choice < static_cast<std::int32_t>(f.choices.size()))
      gtk_button_set_label(GTK_BUTTON(b.main), utf8(f.choices[b.choice]).c_str());
  }
  if (buttons_[0])
    gtk_button_set_label(GTK_BUTTON(buttons_[0]),
                         utf8(!spec_.ok_text.empty() ? spec_.ok_text
                              : spec_.close_only     ? std::u16string(wtr(u"Close"))
                                                     : std::u16string(wtr(u"OK")))
                             .c_str());
  // Goes through here so that the button keeps reading "Reset" if Alt is down during the language
  // change.
  set_alt_caption(alt_reset_);
  if (buttons_[2] && !spec_.other_text.empty())
    gtk_button_set_label(GTK_BUTTON(buttons_[2]), utf8(spec_.other_text).c_str());
  if (spec_.on_retexted) wrenwinui::guarded("language change", [&] { spec_.on_retexted(values_); });
  refresh(-1, true);
}

void FormWindow::set_alt_caption(bool alt) {
  alt_reset_ = alt;
  // The state above is stored even without a second button; a close-only form simply has no
  // caption to change.
  if (!buttons_[1]) return;
  const std::u16string caption = alt ? std::u16string(wtr(u"Reset"))
                                 : spec_.cancel_text.empty() ? std::u16string(wtr(u"Cancel"))
                                                             : spec_.cancel_text;
  gtk_button_set_label(GTK_BUTTON(buttons_[1]), utf8(caption).c_str());
}

// Keeps 8 pixels of space around the focused control in a scrolling, unsectioned form. With the
// view at 100 and a page of 300, a control whose bottom is at 423 needs 431, so the view moves to
// 131; one whose top is at 104 moves it to 96.
void FormWindow::scroll_into_view(GtkWidget* w) {
  if (sectioned_ || !w || !gtk_widget_is_ancestor(w, pane_)) return;
  GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller_));
  const double page = gtk_adjustment_get_page_size(v);
  if (gtk_adjustment_get_upper(v) <= page) return;
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(w, pane_, 0, 0, &x, &y)) return;
  y += gtk_widget_get_margin_top(pane_);  // the pane's grid stands inside its margin
  const double top = y, bottom = y + gtk_widget_get_allocated_height(w);
  const double pos = gtk_adjustment_get_value(v);
  // GTK has brought the control just inside the edge by now: within 8 counts as outside.
  if (top - 8 < pos) gtk_adjustment_set_value(v, top - 8);
  else if (bottom + 8 > pos + page) gtk_adjustment_set_value(v, bottom + 8 - page);
}

void FormWindow::on_button(GtkButton* button, gpointer p) {
  auto* self = static_cast<FormWindow*>(p);
  const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "wren-form-button"));
  self->finish(id == 1 ? DialogResult::ok : id == 3 ? DialogResult::other : DialogResult::cancel,
               true);
}

// The emission is stopped because GtkDialog's own handler would turn it into a delete event, and
// `finish` would run a second time through `on_delete`.
void FormWindow::on_close(GtkDialog* dialog, gpointer p) {
  // Esc acts as the cancelling button, which is `ok` on a close-only form.
  g_signal_stop_emission_by_name(dialog, "close");
  static_cast<FormWindow*>(p)->finish(DialogResult::cancel, true);
}

gboolean FormWindow::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  // Passed as not from a button, so closing the window with a shortcut that holds Alt cancels the
  // form and doesn't reset it.
  static_cast<FormWindow*>(p)->finish(DialogResult::cancel, false);
  return TRUE;  // the form decides; a refused close-only validation keeps it
}

void FormWindow::on_destroy(GtkWidget*, gpointer p) {
  auto* self = static_cast<FormWindow*>(p);
  // Reached when the window is destroyed under a running form, for instance with its owner. The
  // loop is ended as a cancel; `run` disconnects this handler before its own destroy.
  if (!self->done_) {
    self->result_ = DialogResult::cancel;
    self->done_ = true;
    self->owner_released_ = false;
    if (self->loop_level_ > 0) gtk_main_quit();
  }
}

void FormWindow::on_set_focus(GtkWindow*, GtkWidget* w, gpointer p) {
  auto* self = static_cast<FormWindow*>(p);
  if (self->sectioned_ && w && GTK_IS_LIST_BOX_ROW(w) && gtk_widget_get_parent(w) == self->section_list_)
    wrenwinui::after_list_move([weak = self->weak_from_this()] {
      auto form = weak.lock();
      if (!form || form->done_ || !form->dialog_) return;
      GtkWidget* now = gtk_window_get_focus(GTK_WINDOW(form->dialog_));
      if (now && GTK_IS_LIST_BOX_ROW(now) && gtk_widget_get_parent(now) == form->section_list_)
        form->heading_focused(now);
    });
  self->scroll_into_view(w);
}

// The keys or the pointer landed on a group heading of the section list: the section after it
// is taken going down, the one before it going up; at the list's ends the current one stays.
void FormWindow::heading_focused(GtkWidget* row) {
  const int here = gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(row));
  const int count = static_cast<int>(item_section_.size());
  if (here < 0 || here >= count || item_section_[here] >= 0) return;
  // With `item_section_` {-1, 0, 1, -1, 2}, going down from list row 2 lands on 3 and continues to
  // row 4, section 2. Going up from row 4 lands on 3 and continues to row 2, section 1. From row 1
  // up to row 0 the search runs off the list, and row 1 stays the target.
  const int current = current_section_ >= 0 ? section_item_[current_section_] : -1;
  const int step = current < 0 || here >= current ? 1 : -1;
  int target = current;
  for (int i = here; i >= 0 && i < count; i += step)
    if (item_section_[i] >= 0) {
      target = i;
      break;
    }
  if (target < 0) return;
  select_section(item_section_[target]);
  if (GtkListBoxRow* to = gtk_list_box_get_row_at_index(GTK_LIST_BOX(section_list_), target))
    wrenwinui::focus_list_row(to);
}

gboolean FormWindow::on_alt_watch(gpointer p) {
  auto* self = static_cast<FormWindow*>(p);
  // Continues even when the form is done, because `run` removes the source by its id; a source
  // that removed itself would leave that id stale.
  if (self->done_) return G_SOURCE_CONTINUE;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  const bool alt = gdk_keymap_get_modifier_state(keymap) & GDK_MOD1_MASK;
  if (alt != self->alt_reset_) self->set_alt_caption(alt);
  return G_SOURCE_CONTINUE;
}

gboolean FormWindow::on_tick(gpointer p) {
  auto* self = static_cast<FormWindow*>(p);
  if (self->done_) return G_SOURCE_CONTINUE;
  // The callback reports whether it changed anything, so a quiet tick rewrites no control. If it
  // fails before answering, this stays false.
  bool changed = false;
  wrenwinui::guarded("on_tick", [&] { changed = self->spec_.on_tick(self->values_); });
  if (!changed) return G_SOURCE_CONTINUE;
  // The row holding the focus is skipped, so a tick doesn't overwrite what the user is typing.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(self->dialog_));
  std::int64_t skip = -1;
  for (const FieldBinding& b : self->bindings_)
    if (focus && (b.main == focus || b.second == focus)) skip = static_cast<std::int64_t>(b.row);
  self->refresh(skip, false);
  return G_SOURCE_CONTINUE;
}

// Returns only when the form has ended. The order of the steps counts: windows are disabled before
// the dialog shows, and sections measured before one is selected.
DialogResult FormWindow::run(DialogValues* out) {
  if (owner_) g_object_add_weak_pointer(G_OBJECT(owner_), reinterpret_cast<gpointer*>(&owner_));
  build();
  make_modal();
  // The content is shown first, so that the window's size is known where it is placed.
  gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(dialog_)));
  // Showing everything above also revealed collapsed bodies, so they are hidden before the
  // window's size is taken.
  for (GtkWidget* b : section_boxes_) hide_collapsed(b);
  place();
  gtk_widget_show(dialog_);
  if (sectioned_) {
    // The pane keeps the height of the tallest section, so choosing one never resizes.
    int tallest = 420;
    // All sections are still visible at this point. A hidden widget reports a height of 0, so
    // measuring must come before `select_section` hides all but one.
    for (GtkWidget* b : section_boxes_) {
      int minimum = 0, natural = 0;
      gtk_widget_get_preferred_height_for_width(b, metrics_.content_width, &minimum, &natural);
      tallest = std::max(tallest, natural + 2 * metrics_.margin);
    }
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroller_),
                                               std::min(tallest, max_visible_));
    std::int32_t start = 0;
    std::int32_t section = 0;
    // The section number is the count of kind 11 fields before it. A `start_section` that matches
    // no key leaves the first section.
    for (const DialogField& f : values_.fields) {
      if (f.kind != 11) continue;
      if (!spec_.start_section.empty() && f.key == spec_.start_section) start = section;
      ++section;
    }
    select_section(start);
    place();  // the pane has grown to its tallest section
  }
  first_focus();
  // An opening call with an empty key lets the callback set up rows that depend on others; the
  // refresh after it shows the result.
  if (spec_.on_change) wrenwinui::guarded("on_change", [&] { spec_.on_change(values_, ""); });
  refresh(-1, false);
  // Both timers are given a bare `this`, so they must be removed before `run` returns.
  if (spec_.on_tick && spec_.tick_ms >= 1) tick_timer_ = g_timeout_add(spec_.tick_ms, on_tick, this);
  if (spec_.on_reset && !spec_.close_only) alt_timer_ = g_timeout_add(100, on_alt_watch, this);

  FormHooks hooks;
  // The hooks are handed out and could be kept longer than the form, so they hold it weakly and do
  // nothing once it is gone.
  std::weak_ptr<FormWindow> weak = shared_from_this();
  hooks.commit = [weak] {
    auto self = weak.lock();
    return self ? self->flush_edits() : 0;
  };
  hooks.press = [weak](std::uint64_t row) {
    if (auto self = weak.lock()) self->press(row);
  };
  hooks.finish = [weak](DialogResult r) {
    if (auto self = weak.lock()) self->finish(r, false);
  };
  hooks.retext = [weak] {
    if (auto self = weak.lock()) self->retext();
  };
  // The registry receives pointers to this object's own members, so `unregister_form` must run
  // before the form goes away.
  form_id_ = register_form(&spec_, &values_, "win32", GTK_WINDOW(dialog_), std::move(hooks));

  bool quit_below = false;
  while (!done_) {
    ++loop_level_;
    gtk_main();
    --loop_level_;
    if (!done_) {  // the application quit: the form ends and the quit goes on
      result_ = DialogResult::cancel;
      done_ = true;
      quit_below = true;
    }
  }

  unregister_form(form_id_);
  // Comes before the owner is presented, so that it is sensitive again and has its focus control
  // back.
  restore_windows();
  if (tick_timer_) g_source_remove(tick_timer_);
  if (alt_timer_) g_source_remove(alt_timer_);
  // Texts typed so far count, also after a cancel: multi-line boxes hold them already.
  if (owner_) gtk_window_present(owner_);
  // Without this, the destroy below would call `on_destroy` and the focus handler.
  g_signal_handlers_disconnect_by_data(dialog_, this);
  bindings_.clear();
  gtk_widget_destroy(dialog_);
  // Gives back the reference taken in `build`.
  g_object_unref(dialog_);
  dialog_ = nullptr;
  // The values are copied out whatever the result is, so a caller that wants to drop them on a
  // cancel has to check the result.
  if (out) *out = values_;
  // This loop swallowed a quit meant for the application, so it is passed on to the loop around
  // it, if there is one.
  if (quit_below && gtk_main_level() > 0) gtk_main_quit();
  return result_;
}

}  // namespace

// Blocks until the form ends. The spec is copied into the form, so a language change doesn't alter
// the caller's.
DialogResult run_form_win32(NativeWindow owner, const DialogSpec& spec, DialogValues* values) {
  auto form = std::make_shared<FormWindow>(owner, spec);
  return form->run(values);
}

}  // namespace wren
