/*
 * Builds GTK widgets for the rows of a form and keeps them and the form's values in step. make_row
 * creates a row's widgets by its kind, fills them, connects their signals and records a binding.
 * From then on a signal handler finds its field through live, stores the new value and reports the
 * row with field_changed, while write_binding carries values the other way. Both directions share
 * the host's updating flag: it is on while code writes to widgets, and live then drops the signals
 * those writes raise. Handlers hold the host weakly and the row by number, so widgets may go on
 * emitting after the form is gone.
 */
#include "shell/forms/form_widgets.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "dialogs/form_input.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "shell/base/virtual_key.hpp"
#include "shell/forms/form_support.hpp"

namespace wrenwinui {
namespace {

using wren::DialogField;

// What a signal handler of a row holds.
struct RowHandler {
  // Weak, so that a connected signal does not keep the form alive; live locks it for the length of
  // one call.
  std::weak_ptr<FormHost> host;
  std::size_t row = 0;
  // Set for radio buttons alone, where several widgets share a row.
  std::int32_t choice = -1;
  // Drags of a hue band or a histogram.
  std::int32_t part = -1;
  // The pointer and the hues as they were at the press. Turning the whole band is computed from
  // these at each motion, so rounding errors do not add up along the drag.
  double press_x = 0;
  std::array<std::int32_t, 4> press_hues{};
};

// The connection owns its record and frees it when the handler goes away. Each connection has a
// record of its own, so handlers that must share state, as a drag's do, go through connect_drag
// instead. The cast hides the handler's type from the compiler: its parameters must match the
// signal by hand.
template <typename Handler>
void connect(GtkWidget* w, const char* signal, Handler handler, const std::shared_ptr<FormHost>& host,
             std::size_t row, std::int32_t choice = -1, bool after = false) {
  auto* data = new RowHandler{host, row, choice};
  g_signal_connect_data(w, signal, G_CALLBACK(handler), data,
                        [](gpointer p, GClosure*) { delete static_cast<RowHandler*>(p); },
                        after ? G_CONNECT_AFTER : GConnectFlags(0));
}

// The live host and row of a handler, or null when the form is gone, is writing, or the row
// no longer exists.
struct Live {
  // Keeps the form alive while a handler works. The field beside it points into the host's vector,
  // so it is good just until the rows are replaced; take a new Live after anything that may do
  // that.
  std::shared_ptr<FormHost> host;
  DialogField* field = nullptr;
  explicit operator bool() const { return field != nullptr; }
};

// Draw handlers pass true for even_updating: painting writes nothing back, and a repaint during an
// update must still show the row. Handlers that change values leave it false, which is what stops
// a widget write from coming back as user input.
Live live(gpointer data, bool even_updating = false) {
  auto* h = static_cast<RowHandler*>(data);
  Live out;
  out.host = h->host.lock();
  if (!out.host || (!even_updating && out.host->updating())) return {};
  auto& fields = out.host->values().fields;
  // The form may have been given fewer rows since the widget was made.
  if (h->row >= fields.size()) return {};
  out.field = &fields[h->row];
  return out;
}

// The caller owns the one reference returned. Position -1 appends, so a row's number in the store
// equals the choice's index, which the combo box handlers rely on for `selected`.
GtkListStore* new_choice_store(const std::vector<std::u16string>& choices) {
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  GtkTreeIter iter;
  for (const auto& c : choices)
    gtk_list_store_insert_with_values(store, &iter, -1, 0, wren::to_utf8(c).c_str(), -1);
  return store;
}

// A number box's text: the box of a sheet's slider shows every decimal.
std::u16string number_text(const FormHost& host, const DialogField& f, double v) {
  return f.kind == 10 && host.fixed_slider_digits() ? wren::slider_text(f, v) : f.format(v);
}

std::u16string entry_text(GtkWidget* entry) {
  return wren::to_utf16(gtk_entry_get_text(GTK_ENTRY(entry)));
}

// The buffer hands out a newly allocated UTF-8 copy, which is freed here once converted.
std::u16string text_view_text(GtkWidget* view) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::u16string out = wren::to_utf16(text);
  g_free(text);
  return out;
}

// Text that is already right is left alone, so the cursor and selection stay where the user put
// them and no "changed" signal is raised.
void set_entry_text(GtkWidget* entry, const std::u16string& text) {
  const std::string t = wren::to_utf8(text);
  if (t != gtk_entry_get_text(GTK_ENTRY(entry))) gtk_entry_set_text(GTK_ENTRY(entry), t.c_str());
}

// ---- Plumbing of drawn rows ----

void draw_pixels(cairo_t* cr, const wren::FormPixels& p, double scale, double x, double y) {
  if (p.empty()) return;
  // RGB24 keeps a pixel in a native 32-bit word with the top byte unused, so the 0xRRGGBB words
  // are copied as they are.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Cairo chooses the row length in bytes, so the picture is copied row by row and not as one
  // block.
  const int stride = cairo_image_surface_get_stride(s);
  for (int row = 0; row < p.height; ++row)
    std::copy_n(&p.pixels[static_cast<std::size_t>(row) * p.width], p.width,
                reinterpret_cast<std::uint32_t*>(data + row * stride));
  // Together with the flush above this brackets the direct writes; without it cairo may go on
  // using what it knew of the surface before.
  cairo_surface_mark_dirty(s);
  // The pixels are device pixels: at scale 2 an image of 400 by 86 covers 200 by 43 units of the
  // widget. The position passed below is in those units.
  cairo_surface_set_device_scale(s, scale, scale);
  cairo_set_source_surface(cr, s, x, y);
  cairo_paint(cr);
  cairo_surface_destroy(s);
}

// A drawing area gets no button events unless it asks for them. Motion is asked for with button 1
// down, so plain hovering does not wake the handlers.
GtkWidget* drawing_area(std::int32_t width, std::int32_t height) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, width, height);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_BUTTON1_MOTION_MASK);
  return area;
}

gboolean band_draw(GtkWidget* w, cairo_t* cr, gpointer data) {
  // A row that is gone is still painted: the painter then gets a null field and the colours come
  // from the widget's theme.
  Live l = live(data, true);
  const double scale = gtk_widget_get_scale_factor(w);
  const auto width = static_cast<std::int32_t>(gtk_widget_get_allocated_width(w) * scale);
  const auto height = static_cast<std::int32_t>(gtk_widget_get_allocated_height(w) * scale);
  const wren::FormColours colours = l ? l.host->colours() : theme_colours(w);
  draw_pixels(cr, wren::paint_band_pixels(l.field, width, height, scale, colours), scale, 0, 0);
  return TRUE;
}

// Part 4 turns all hues together, by the distance from the press: 60 pixels right on a band 240
// wide is 90 degrees. Parts 0 to 3 move one hue to the pointer: x = 120 on that band is 180
// degrees plus the hue at the left edge. The turn is not clamped, so it may go on past the band's
// ends, while a single hue stops there.
void band_follow(GtkWidget* w, RowHandler* h, Live& l, double x) {
  const double width = std::max(1, gtk_widget_get_allocated_width(w));
  bool changed = false;
  if (h->part == 4) {
    changed = rotate_hues(*l.field, h->press_hues,
                          std::lround((x - h->press_x) / width * 360));
  } else if (h->part >= 0) {
    // The field's value is the hue at the left edge; one that is not finite counts as 0, since
    // rounding it to an integer would have no defined result.
    const double left = std::isfinite(l.field->value) ? l.field->value : 0.0;
    changed = set_hue(*l.field, h->part,
                      std::lround(std::clamp(x, 0.0, width) / width * 360 + left));
  }
  if (!changed) return;
  gtk_widget_queue_draw(w);
  l.host->field_changed(h->row);
}

gboolean band_press(GtkWidget* w, GdkEventButton* e, gpointer data) {
  auto* h = static_cast<RowHandler*>(data);
  Live l = live(data);
  // A double click also sends a GDK_2BUTTON_PRESS, which is refused here so that it does not begin
  // a second drag.
  if (!l || e->button != 1 || e->type != GDK_BUTTON_PRESS || !l.field->enabled) return FALSE;
  h->part = hue_hit_test(*l.field, e->x, e->y, gtk_widget_get_allocated_width(w));
  if (h->part < 0) return FALSE;
  h->press_x = e->x;
  h->press_hues = l.field->hue_stops;
  // A single hue jumps to the pointer at once. The whole band waits for motion, as a turn by no
  // distance changes nothing.
  if (h->part < 4) band_follow(w, h, l, e->x);
  return TRUE;
}

gboolean band_motion(GtkWidget* w, GdkEventMotion* e, gpointer data) {
  auto* h = static_cast<RowHandler*>(data);
  Live l = live(data);
  // The row is tested again at each motion, because the report of the last one may have disabled
  // it. The button mask covers a release that never reached this widget.
  if (!l || h->part < 0 || !(e->state & GDK_BUTTON1_MASK) || !l.field->enabled ||
      !l.field->hue_range_editable)
    return FALSE;
  band_follow(w, h, l, e->x);
  return TRUE;
}

// A part of -1 means no drag. The host is not needed for that, so this works while the form is
// updating, when live would refuse. FALSE lets other handlers see the release.
gboolean drag_end(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<RowHandler*>(data)->part = -1;
  return FALSE;
}

// A drag's press, motion, release and lost grab share one record, the drag's state: the
// widget owns it.
void connect_drag(GtkWidget* area, GCallback press, GCallback motion,
                  const std::shared_ptr<FormHost>& host, std::size_t row) {
  auto* data = new RowHandler{host, row};
  // The area frees the record, and the four connections below merely borrow it. Call this once for
  // an area: a second call would store a new record under the same key and free the one that the
  // first handlers still use.
  g_object_set_data_full(G_OBJECT(area), "wren-drag", data,
                         [](gpointer p) { delete static_cast<RowHandler*>(p); });
  g_signal_connect(area, "button-press-event", press, data);
  g_signal_connect(area, "motion-notify-event", motion, data);
  g_signal_connect(area, "button-release-event", G_CALLBACK(drag_end), data);
  g_signal_connect(area, "grab-broken-event", G_CALLBACK(drag_end), data);
}

gboolean histogram_draw(GtkWidget* w, cairo_t* cr, gpointer data) {
  Live l = live(data, true);
  const double scale = gtk_widget_get_scale_factor(w);
  const auto width = static_cast<std::int32_t>(gtk_widget_get_allocated_width(w) * scale);
  const auto height = static_cast<std::int32_t>(gtk_widget_get_allocated_height(w) * scale);
  const wren::FormColours colours = l ? l.host->colours() : theme_colours(w);
  draw_pixels(cr, wren::paint_histogram_pixels(l.field, width, height, scale, colours), scale,
              0, 0);
  return TRUE;
}

void histogram_follow(GtkWidget* w, RowHandler* h, Live& l, double x) {
  // Tested here and not at the press, so a press on a disabled histogram is still consumed but
  // leaves the value alone.
  if (!l.field->enabled) return;
  const double level = wren::histogram_level(*l.field, x, gtk_widget_get_allocated_width(w));
  if (level == l.field->value) return;
  l.field->value = level;
  gtk_widget_queue_draw(w);
  l.host->field_changed(h->row);
}

gboolean histogram_press(GtkWidget* w, GdkEventButton* e, gpointer data) {
  auto* h = static_cast<RowHandler*>(data);
  Live l = live(data);
  if (!l || e->button != 1 || e->type != GDK_BUTTON_PRESS) return FALSE;
  // A histogram has a single thing to drag, so 0 just marks the drag as running; drag_end sets it
  // back to -1.
  h->part = 0;
  histogram_follow(w, h, l, e->x);
  return TRUE;
}

gboolean histogram_motion(GtkWidget* w, GdkEventMotion* e, gpointer data) {
  auto* h = static_cast<RowHandler*>(data);
  Live l = live(data);
  if (!l || h->part < 0 || !(e->state & GDK_BUTTON1_MASK)) return FALSE;
  histogram_follow(w, h, l, e->x);
  return TRUE;
}

// ---- Control handlers ----

void text_changed(GtkEditable* e, gpointer data) {
  if (Live l = live(data)) {
    l.field->content = entry_text(GTK_WIDGET(e));
    l.host->field_changed(static_cast<RowHandler*>(data)->row);
  }
}

void text_view_changed(GtkTextBuffer*, gpointer data) {
  if (Live l = live(data)) {
    // The signal comes from the buffer, which does not know its view; the row's binding does. A
    // row without a binding is ignored.
    FieldBinding* b = l.host->binding(static_cast<RowHandler*>(data)->row);
    if (!b) return;
    l.field->content = text_view_text(b->main);
    l.host->field_changed(b->row);
  }
}

// A multi-line field passes Tab and Shift+Tab on to the next and previous field, as every other
// field of a form does; Ctrl+Tab types the tab that a note's text or a chart's data may hold.
gboolean text_area_key(GtkWidget* view, GdkEventKey* e, gpointer) {
  const bool tab = e->keyval == GDK_KEY_Tab || e->keyval == GDK_KEY_KP_Tab;
  // The mask leaves out Caps Lock and Num Lock, so Ctrl+Tab works with them on. The exact
  // comparison below still refuses Ctrl+Shift+Tab, which falls through to GTK like plain Tab.
  const guint held = e->state & gtk_accelerator_get_default_mod_mask();
  if (!tab || held != GDK_CONTROL_MASK || !gtk_text_view_get_editable(GTK_TEXT_VIEW(view)))
    return FALSE;
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  // Deleting the selection and typing the tab count as one user action. The interactive calls
  // respect text that is marked as not editable.
  gtk_text_buffer_begin_user_action(buffer);
  gtk_text_buffer_delete_selection(buffer, TRUE, TRUE);
  gtk_text_buffer_insert_interactive_at_cursor(buffer, "\t", 1, TRUE);
  gtk_text_buffer_end_user_action(buffer);
  gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(view), gtk_text_buffer_get_insert(buffer));
  return TRUE;
}

// The box of a number or slider row: its typed number, unclamped, while typing.
void number_changed(GtkEditable* e, gpointer data) {
  Live l = live(data);
  if (!l) return;
  double v = 0;
  // Half-typed text such as a lone minus sign is no number: the field keeps its last good value
  // and the form hears nothing.
  if (!wren::parse_number(entry_text(GTK_WIDGET(e)), v)) return;
  l.field->value = v;
  const std::size_t row = static_cast<RowHandler*>(data)->row;
  if (l.field->kind == 10) {
    if (FieldBinding* b = l.host->binding(row)) {
      // Without the flag the slider's signal would run slider_moved, which rounds to the nearest
      // stop and would overwrite the number being typed. live returned a row, so the flag was off
      // before, and false is the right value to restore.
      l.host->set_updating(true);
      gtk_range_set_value(GTK_RANGE(b->main), wren::SliderScale::of(*l.field).position(v));
      l.host->set_updating(false);
    }
  }
  l.host->field_changed(row);
}

// Leaving a number box: the number clamped and shown formatted.
gboolean number_left(GtkWidget* entry, GdkEvent*, gpointer data) {
  Live l = live(data);
  if (!l) return FALSE;
  double v = l.field->value;
  // Unreadable text falls back to the stored value, which is then shown in its place. It is read
  // again here because a failed parse may have touched v.
  if (!wren::parse_number(entry_text(entry), v)) v = l.field->value;
  if (l.field->kind == 10 && l.host->fixed_slider_digits())
    v = std::round(v / l.field->step()) * l.field->step();
  const double clamped = l.field->clamp(v);
  // In a row whose range ends at 10, a typed 12 was stored and reported as 12 while typing; now it
  // becomes 10 and is reported again. A typed 7 needs no second report.
  l.field->value = clamped;
  l.host->set_updating(true);
  set_entry_text(entry, number_text(*l.host, *l.field, clamped));
  l.host->set_updating(false);
  if (clamped != v) l.host->field_changed(static_cast<RowHandler*>(data)->row);
  // GTK's own handler must still run, or the entry would go on behaving as if it had the focus.
  return FALSE;
}

gboolean number_key(GtkWidget* entry, GdkEventKey* e, gpointer data) {
  if (e->keyval != GDK_KEY_Up && e->keyval != GDK_KEY_Down && e->keyval != GDK_KEY_KP_Up &&
      e->keyval != GDK_KEY_KP_Down)
    return FALSE;
  Live l = live(data);
  // The arrow is consumed even when there is nothing to step, since GTK would otherwise use it to
  // move the focus to another widget.
  if (!l) return TRUE;
  const bool up = e->keyval == GDK_KEY_Up || e->keyval == GDK_KEY_KP_Up;
  // Both the step and the form's reaction to it run inside guarded, so an exception is logged and
  // does not unwind through GTK's C frames.
  guarded("number step", [&] {
    if (!wren::step_number(*l.field, entry_text(entry), up ? 1 : -1,
                           (e->state & GDK_SHIFT_MASK) != 0))
      return;
    const std::size_t row = static_cast<RowHandler*>(data)->row;
    // One stretch of the flag covers both the box and the slider, so the step is reported once, by
    // the call after it.
    l.host->set_updating(true);
    set_entry_text(entry, number_text(*l.host, *l.field, l.field->value));
    // With the whole number selected, typing after a step replaces it.
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    if (FieldBinding* b = l.host->binding(row); b && l.field->kind == 10)
      gtk_range_set_value(GTK_RANGE(b->main),
                          wren::SliderScale::of(*l.field).position(l.field->value));
    l.host->set_updating(false);
    l.host->field_changed(row);
  });
  return TRUE;
}

void slider_moved(GtkRange* range, gpointer data) {
  Live l = live(data);
  if (!l) return;
  const auto scale = wren::SliderScale::of(*l.field);
  // The slider moves over whole positions from 0 to the scale's count, and SliderScale turns a
  // position into the row's value.
  const double v =
      scale.value(*l.field, static_cast<std::int32_t>(std::lround(gtk_range_get_value(range))));
  // A move that ends on the same value is dropped here, so the box is not rewritten and the form
  // is not told.
  if (v == l.field->value) return;
  l.field->value = v;
  const std::size_t row = static_cast<RowHandler*>(data)->row;
  if (FieldBinding* b = l.host->binding(row)) {
    // The box shows a formatted number, which may have fewer digits than v. Without the flag
    // number_changed would read that text back and store it in place of v.
    l.host->set_updating(true);
    set_entry_text(b->second, number_text(*l.host, *l.field, v));
    l.host->set_updating(false);
  }
  l.host->field_changed(row);
}

void choice_changed(GtkComboBox* combo, gpointer data) {
  if (Live l = live(data)) {
    // GTK answers -1 when no choice is active, and the field stores that as it is.
    l.field->selected = gtk_combo_box_get_active(combo);
    l.host->field_changed(static_cast<RowHandler*>(data)->row);
  }
}

void check_toggled(GtkToggleButton* button, gpointer data) {
  if (Live l = live(data)) {
    l.field->checked = gtk_toggle_button_get_active(button);
    l.host->field_changed(static_cast<RowHandler*>(data)->row);
  }
}

void radio_toggled(GtkToggleButton* button, gpointer data) {
  // A group emits twice: for the button turned off and the one turned on.
  if (!gtk_toggle_button_get_active(button)) return;
  if (Live l = live(data)) {
    l.field->selected = static_cast<RowHandler*>(data)->choice;
    l.host->field_changed(static_cast<RowHandler*>(data)->row);
  }
}

void button_clicked(GtkButton*, gpointer data) {
  // A button has no value to store; the report by itself tells the form that it was pressed.
  if (Live l = live(data)) l.host->field_changed(static_cast<RowHandler*>(data)->row);
}

// Rewrites the caption in the button's own label, which keeps its alignment and weight
// (setting the button's label would replace it with a plain one).
void set_disclosure_caption(GtkWidget* button, const DialogField& f) {
  const std::string caption = wren::to_utf8(disclosure_caption(f));
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  if (GTK_IS_LABEL(child)) {
    if (caption != gtk_label_get_text(GTK_LABEL(child)))
      gtk_label_set_text(GTK_LABEL(child), caption.c_str());
  } else {
    gtk_button_set_label(GTK_BUTTON(button), caption.c_str());
  }
}

void disclosure_clicked(GtkButton* button, gpointer data) {
  Live l = live(data);
  if (!l) return;
  const std::size_t row = static_cast<RowHandler*>(data)->row;
  l.field->checked = !l.field->checked;
  // The changed row is not written back: its caption follows here.
  set_disclosure_caption(GTK_WIDGET(button), *l.field);
  // The value is reported first and the toggle second. Both calls take the row number, because the
  // field pointer may be stale once the first has returned.
  l.host->field_changed(row);
  l.host->disclosure_toggled(row);
}

gboolean swatch_draw(GtkWidget* w, cairo_t* cr, gpointer data) {
  Live l = live(data, true);
  // A row that is gone is drawn black, and a disabled one in the theme's shadow colour instead of
  // its own.
  std::uint32_t rgb = l ? l.field->rgb : 0;
  if (l && !l.field->enabled) rgb = l.host->colours().shadow;
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
  cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(w),
                  gtk_widget_get_allocated_height(w));
  cairo_fill(cr);
  return TRUE;
}

void swatch_clicked(GtkButton*, gpointer data) {
  Live l = live(data);
  if (!l) return;
  std::uint32_t chosen = 0;
  if (!wren::choose_color_win32(l.host->window(), l.field->label, l.field->rgb, &chosen)) return;
  // The dialog ran a loop of its own: the form may be gone or changed.
  l = live(data);
  // The record behind data is still valid even if the button was destroyed meanwhile, since GLib
  // holds a closure while its handler runs. The old field pointer has no such protection, so the
  // row is looked up again by its number.
  if (!l) return;
  l.field->rgb = chosen & 0xFFFFFF;
  if (FieldBinding* b = l.host->binding(static_cast<RowHandler*>(data)->row))
    gtk_widget_queue_draw(b->main);
  l.host->field_changed(static_cast<RowHandler*>(data)->row);
}

// ---- Key-chord recorder ----

gboolean recorder_key(GtkWidget* entry, GdkEventKey* e, gpointer data) {
  Live l = live(data);
  if (!l) return TRUE;
  const bool ctrl = e->state & GDK_CONTROL_MASK, alt = e->state & GDK_MOD1_MASK,
             shift = e->state & GDK_SHIFT_MASK;
  const std::int32_t key = wren::virtual_key(e);
  // Keys without a code: Tab's own symbol under Shift is ISO_Left_Tab.
  const std::int32_t code = e->keyval == GDK_KEY_ISO_Left_Tab ? wren::vk::tab : key;
  const wren::ChordKey route = wren::route_chord_key(*l.field, code, ctrl, alt, shift);
  // FALSE passes the key on to the usual handling of the form; the other routes are consumed here,
  // so they never reach the entry or the window.
  if (route == wren::ChordKey::dialog) return FALSE;
  if (route == wren::ChordKey::ignore || code == 0) return TRUE;
  const std::size_t row = static_cast<RowHandler*>(data)->row;
  guarded("shortcut recorder", [&] {
    bool refused = false;
    wren::record_chord(*l.field, route, code, ctrl, alt, shift, refused);
    if (refused) beep(entry);
    l.host->set_updating(true);
    set_entry_text(entry, l.field->content);
    // Position -1 puts the cursor after the last character.
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    l.host->set_updating(false);
    l.host->field_changed(row);
  });
  return TRUE;
}

// Claims that the menu was shown, which keeps the keyboard from opening the entry's context menu.
gboolean swallow(GtkWidget*, gpointer) { return TRUE; }

gboolean swallow_menu_click(GtkWidget*, GdkEventButton* e, gpointer) {
  // Stops the context menu for the mouse; other buttons pass, so a click can still focus the
  // entry.
  return e->button == GDK_BUTTON_SECONDARY;
}

// GTK hides an entry's placeholder while it has the focus; the recorder's prompt shows then.
gboolean recorder_prompt(GtkWidget* entry, cairo_t* cr, gpointer) {
  if (!gtk_widget_has_focus(entry) || gtk_entry_get_text_length(GTK_ENTRY(entry)) > 0)
    return FALSE;
  GdkRectangle area;
  gtk_entry_get_text_area(GTK_ENTRY(entry), &area);
  PangoLayout* layout =
      gtk_widget_create_pango_layout(entry, wren::to_utf8(wren::wtr(u"Press the keys…")).c_str());
  GtkStyleContext* style = gtk_widget_get_style_context(entry);
  GdkRGBA colour;
  gtk_style_context_get_color(style, GTK_STATE_FLAG_INSENSITIVE, &colour);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  gdk_cairo_set_source_rgba(cr, &colour);
  // Centres the line in the text area: 16 pixels of text in an area 20 high start 2 below its top.
  cairo_move_to(cr, area.x, area.y + (area.height - h) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return FALSE;
}

// ---- Image previews ----

// The picture is read and scaled off the window's thread: it may be large, or on a slow disk.
struct Preview {
  std::u16string path;
  std::int32_t size = 64;
  std::int32_t scale = 0;    // the scale the pixels were made at; 0 for none yet
  std::int32_t pending = 0;  // the scale being made, 0 for none
  wren::FormPixels pixels{};
};

constexpr char kPreviewKey[] = "wren-preview";

// The worker thread gets copies of all it needs and touches no widget. The face colour is among
// them because reading the theme belongs to GTK's thread.
struct PreviewJob {
  std::u16string path;
  std::int32_t size = 0, scale = 0;
  std::uint32_t face = 0;
  wren::FormPixels pixels{};
};

void make_preview(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<PreviewJob*>(data);
  wren::DialogField f;
  f.content = job->path;
  // The size is in widget units: 64 at scale 2 asks for 128 pixels. A temporary field holding just
  // the path is enough for the decoder.
  job->pixels = f.image_preview(job->size * job->scale, job->face);
  g_task_return_boolean(task, TRUE);
}

// The task holds the area, so its preview (the area's data) is still there.
void preview_made(GObject* area, GAsyncResult* result, gpointer) {
  auto* job = static_cast<PreviewJob*>(g_task_get_task_data(G_TASK(result)));
  auto* p = static_cast<Preview*>(g_object_get_data(area, kPreviewKey));
  if (!p || p->pending != job->scale) return;  // superseded by a scale change
  // The callback runs in the main loop of the thread that made the task, so the worker is done
  // with the job and its pixels can be moved out.
  p->pixels = std::move(job->pixels);
  p->scale = job->scale;
  p->pending = 0;
  gtk_widget_queue_draw(GTK_WIDGET(area));
}

// The first draw starts the work, as a scale of 0 matches no monitor, and leaves the area empty.
// When the pixels arrive preview_made queues another draw, which finds the scales equal and
// paints. Marking the scale as pending keeps draws in between from starting the same job again.
// Should the scale go from 1 to 2 while a job runs, the result for 1 is discarded.
gboolean preview_draw(GtkWidget* w, cairo_t* cr, gpointer data) {
  auto* p = static_cast<Preview*>(data);
  const std::int32_t scale = gtk_widget_get_scale_factor(w);
  if (p->scale != scale && p->pending != scale) {  // remade for the monitor's scale
    p->pending = scale;
    GTask* task = g_task_new(w, nullptr, preview_made, nullptr);
    g_task_set_task_data(task, new PreviewJob{p->path, p->size, scale, theme_colours(w).face},
                         [](gpointer job) { delete static_cast<PreviewJob*>(job); });
    g_task_run_in_thread(task, make_preview);
    // The running task holds a reference of its own, so this one is no longer needed.
    g_object_unref(task);
  }
  if (p->scale != scale) return FALSE;
  // Pixels are divided by the scale to get widget units: 100 pixels at scale 2 are 50 units, which
  // in an area 64 wide start at 7. Whole units keep the picture from being blurred.
  const double x = (gtk_widget_get_allocated_width(w) - p->pixels.width / double(scale)) / 2;
  const double y = (gtk_widget_get_allocated_height(w) - p->pixels.height / double(scale)) / 2;
  draw_pixels(cr, p->pixels, scale, std::floor(x), std::floor(y));
  return FALSE;
}

// ---- Layout ----

GtkWidget* label_widget(const std::u16string& text, float xalign, bool bold = false,
                        bool wrap = false) {
  GtkWidget* l = gtk_label_new(nullptr);
  if (bold) {
    // The text goes into markup, so a caption such as "A & B" has to be escaped, or Pango would
    // refuse the string.
    gchar* escaped = g_markup_escape_text(wren::to_utf8(text).c_str(), -1);
    gtk_label_set_markup(GTK_LABEL(l), (std::string("<b>") + escaped + "</b>").c_str());
    g_free(escaped);
  } else {
    gtk_label_set_text(GTK_LABEL(l), wren::to_utf8(text).c_str());
  }
  gtk_label_set_xalign(GTK_LABEL(l), xalign);
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
  }
  return l;
}

// A grid's next free line and whether its label column has a widget holding its width: one
// grid for every row of a form keeps GTK from measuring a box or two per row.
constexpr const char* kNextLine = "wren-next-line";
constexpr const char* kLabelColumn = "wren-label-column";

// A grid without the entry reads as 0, so a new grid starts at its first line. Attach rows through
// this counter alone, or two of them land on the same line.
int take_line(GtkGrid* grid) {
  const int line = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(grid), kNextLine));
  g_object_set_data(G_OBJECT(grid), kNextLine, GINT_TO_POINTER(line + 1));
  return line;
}


// A row of the label column and the field column; without a label text the label column stays
// empty, yet keeps its width.
GtkWidget* attach_labelled(GtkGrid* grid, const FormMetrics& m, const std::u16string* label,
                           GtkWidget* field) {
  const int line = take_line(grid);
  GtkWidget* l = nullptr;
  if (label) {
    l = label_widget(*label, 1.0f);
    gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
    gtk_widget_set_valign(l, GTK_ALIGN_CENTER);
  } else if (!g_object_get_data(G_OBJECT(grid), kLabelColumn)) {
    l = gtk_label_new(nullptr);
  }
  if (l) {
    gtk_widget_set_size_request(l, m.label_width, -1);
    gtk_grid_attach(grid, l, 0, line, 1, 1);
    g_object_set_data(G_OBJECT(grid), kLabelColumn, GINT_TO_POINTER(1));
  }
  gtk_widget_set_hexpand(field, TRUE);
  gtk_grid_attach(grid, field, 1, line, 1, 1);
  // The empty label stays private to the grid, so callers do not tie a field to it.
  return label ? l : nullptr;
}

// Between the controls sharing a row's field column: a box, its unit, a slider.
constexpr std::int32_t kInlineGap = 8;

// A control and its unit text side by side, or the control alone when no unit shows.
GtkWidget* with_unit(const DialogField& f, GtkWidget* control, GtkWidget** unit) {
  *unit = nullptr;
  if (f.unit.empty() || f.hide_unit) return control;
  GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kInlineGap);
  gtk_box_pack_start(GTK_BOX(line), control, FALSE, FALSE, 0);
  *unit = label_widget(f.unit, 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(*unit), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start(GTK_BOX(line), *unit, TRUE, TRUE, 0);
  return line;
}

GtkWidget* entry(const DialogField& f, std::int32_t width) {
  GtkWidget* e = gtk_entry_new();
  gtk_widget_set_size_request(e, width, -1);
  // An entry asks for room for several characters by default, and a size request cannot go below
  // that. One character lets the requested width decide.
  gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  gtk_editable_set_editable(GTK_EDITABLE(e), !f.read_only);
  return e;
}

}  // namespace

FormMetrics FormMetrics::form_window(bool sectioned) {
  FormMetrics m;
  m.sectioned = sectioned;
  m.content_width = sectioned ? 820 : 480;
  m.label_width = sectioned ? 170 : 150;
  return m;
}

ChoiceStores::~ChoiceStores() {
  // The map holds one reference for each cached store. A combo box has its own, so its list
  // outlives this object.
  for (auto& [choices, store] : stores_) g_object_unref(store);
}

GtkListStore* ChoiceStores::store(const std::vector<std::u16string>& choices) {
  // Every menu item of a drop-down holds a row reference on its model, and a store keeps
  // those in one list walked on each release: long lists shared by many drop-downs made
  // tearing the sheet down quadratic in the sum of their rows.
  if (choices.size() > kSharedChoicesLimit) return new_choice_store(choices);
  auto it = stores_.find(choices);
  if (it == stores_.end()) it = stores_.emplace(choices, new_choice_store(choices)).first;
  // Equal lists share one store, and the caller gets an extra reference to release, just as it
  // owns the fresh store returned for a long list. A shared store must not be edited:
  // write_binding gives the combo box a new one instead.
  return GTK_LIST_STORE(g_object_ref(it->second));
}

std::u16string disclosure_caption(const DialogField& f) {
  return (f.checked ? u"\u25BE  " : u"\u25B8  ") + f.label;
}

void focus_list_row(GtkListBoxRow* row) {
  // Focus entering a row that does not hold it makes the row the list's cursor.
  if (gtk_widget_has_focus(GTK_WIDGET(row))) return;
  gtk_widget_child_focus(GTK_WIDGET(row), GTK_DIR_DOWN);
}

void after_list_move(std::function<void()> settle) {
  using Job = std::function<void()>;
  // Default priority puts the job ahead of GTK's resizing and redrawing, so its result is in the
  // next frame. The copy on the heap is deleted after the single run, or when the source is
  // removed before it ran.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        guarded("list move", *static_cast<Job*>(p));
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(settle)), [](gpointer p) { delete static_cast<Job*>(p); });
}

wren::FormColours theme_colours(GtkWidget* widget) {
  wren::FormColours c;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  auto lookup = [&](const char* name, std::uint32_t& out) {
    GdkRGBA rgba;
    // A theme may lack a name; the colour then keeps the default from FormColours.
    if (!gtk_style_context_lookup_color(style, name, &rgba)) return;
    auto ch = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    out = ch(rgba.red) << 16 | ch(rgba.green) << 8 | ch(rgba.blue);
  };
  lookup("theme_bg_color", c.face);
  lookup("theme_base_color", c.window);
  lookup("borders", c.shadow);
  lookup("theme_selected_bg_color", c.highlight);
  // A dark theme draws light text on a dark face.
  const auto luma = [](std::uint32_t rgb) {
    return 0.299 * (rgb >> 16 & 0xFF) + 0.587 * (rgb >> 8 & 0xFF) + 0.114 * (rgb & 0xFF);
  };
  // A face of 0x303030 has a brightness of 48 and counts as dark; a white one has 255.
  c.dark = luma(c.face) < 128;
  return c;
}

// Gives a row's widgets stable ids for accessibility tools. A row with the key "mode" and two
// radio buttons yields "mode.0" and "mode.1"; for a slider row "zoom" the number box is "zoom" and
// the slider "zoom.slider". A row without id and key gets none.
void describe_binding(const FieldBinding& b, const DialogField& f) {
  const std::string id = f.automation_id.empty() ? f.key : f.automation_id;
  if (id.empty()) return;
  auto set = [](GtkWidget* w, const std::string& text) {
    if (w) atk_object_set_accessible_id(gtk_widget_get_accessible(w), text.c_str());
  };
  if (b.kind == 7) {
    set(b.main, id + "." + std::to_string(b.choice));
  } else if (b.kind == 10) {
    set(b.second, id);
    set(b.main, id + ".slider");
  } else {
    set(b.main, id);
  }
}

void relate_label(const FieldBinding& b, const DialogField& f) {
  if (!b.label || !GTK_IS_LABEL(b.label) || f.label.empty()) return;
  AtkObject* caption = gtk_widget_get_accessible(b.label);
  // A slider row has two controls, and both are tied to the one caption. The relation is set in
  // both directions, since a reader may start from either end.
  for (GtkWidget* w : {b.main, b.second}) {
    if (!w) continue;
    AtkObject* field = gtk_widget_get_accessible(w);
    atk_object_add_relationship(field, ATK_RELATION_LABELLED_BY, caption);
    atk_object_add_relationship(caption, ATK_RELATION_LABEL_FOR, field);
    // Text fields have no name of their own and a choice box is named by its choice: the
    // label names them, as a reader says it before the value.
    if (GTK_IS_ENTRY(w) || GTK_IS_TEXT_VIEW(w) || GTK_IS_COMBO_BOX(w) || GTK_IS_RANGE(w))
      atk_object_set_name(field, wren::to_utf8(f.label).c_str());
  }
}

void retext_static(GtkWidget* label, const DialogField& f) {
  if (!label || !GTK_IS_LABEL(label)) return;
  // Headings are bold through markup, so a new text is escaped and set as markup again; as plain
  // text it would lose its weight.
  if (f.kind == 0 || f.kind == 11) {
    gchar* escaped = g_markup_escape_text(wren::to_utf8(f.label).c_str(), -1);
    gtk_label_set_markup(GTK_LABEL(label), (std::string("<b>") + escaped + "</b>").c_str());
    g_free(escaped);
  } else if (wren::to_utf8(f.label) != gtk_label_get_text(GTK_LABEL(label))) {
    gtk_label_set_text(GTK_LABEL(label), wren::to_utf8(f.label).c_str());
  }
}

void attach_full_row(GtkGrid* grid, GtkWidget* w) {
  gtk_grid_attach(grid, w, 0, take_line(grid), 2, 1);
}

GtkGrid* new_row_grid(const FormMetrics& m) {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), m.row_spacing);
  gtk_grid_set_column_spacing(GTK_GRID(grid), m.gap);
  return GTK_GRID(grid);
}

// Returns the grid that the following rows belong in, and a text widget for rows that have no
// binding. Values are put into the widgets before their signals are connected, so building a form
// does not report its rows as changed.
RowTarget make_row(const std::shared_ptr<FormHost>& host, std::size_t row, const FormMetrics& m,
                   GtkGrid* grid, std::vector<FieldBinding>& bindings, ChoiceStores& stores) {
  const wren::DialogValues& values = host->values();
  const DialogField& f = values.fields[row];
  RowTarget out{grid};
  const std::u16string* label = &f.label;
  // A null label leaves the label column empty, while an empty string still makes a label widget.
  // Radio groups and push buttons use this one.
  const std::u16string* label_if_any = f.label.empty() ? nullptr : &f.label;
  // Completes a binding and keeps it. The label must exist by then, because the accessible
  // relation is made here, so the row is attached first.
  auto bind = [&](FieldBinding b) {
    b.row = row;
    b.kind = f.kind;
    if (!f.tooltip.empty()) {
      if (b.main) gtk_widget_set_tooltip_text(b.main, wren::to_utf8(f.tooltip).c_str());
      if (b.second) gtk_widget_set_tooltip_text(b.second, wren::to_utf8(f.tooltip).c_str());
    }
    describe_binding(b, f);
    relate_label(b, f);
    bindings.push_back(std::move(b));
  };

  switch (f.kind) {
    case 0: {
      // In a form with sections, a heading that opens a section makes no widget here.
      if (m.sectioned && values.is_section_heading(row)) break;
      GtkWidget* heading = label_widget(f.label, 0.0f, true);
      gtk_widget_set_margin_top(heading, 4);
      attach_full_row(grid, heading);
      out.text = heading;
      break;
    }
    case 1: {
      GtkWidget* note = label_widget(f.label, 0.0f, false, true);
      gtk_label_set_max_width_chars(GTK_LABEL(note), 60);
      gtk_widget_set_size_request(note, m.full_width(), -1);
      if (!f.key.empty()) gtk_label_set_lines(GTK_LABEL(note), 2);
      attach_full_row(grid, note);
      // A note with a key can change later and is bound for write_binding; one without is handed
      // back as plain text of the row.
      if (f.key.empty())
        out.text = note;
      else
        bind({.main = note});
      break;
    }
    case 2: {
      GtkWidget* line = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
      gtk_widget_set_margin_top(line, m.gap);
      gtk_widget_set_margin_bottom(line, m.gap);
      attach_full_row(grid, line);
      break;
    }
    case 3: {
      if (f.rows > 1) {
        GtkWidget* view = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !f.read_only);
        // Lets Tab leave the field; text_area_key puts the tab character back for Ctrl+Tab.
        gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(view), FALSE);
        g_signal_connect(view, "key-press-event", G_CALLBACK(text_area_key), nullptr);
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)),
                                 wren::to_utf8(f.content).c_str(), -1);
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                       GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(scroller), view);
        int line = m.text_line;
        // Without a given line height the view's own font is measured. With lines of 18 pixels, 5
        // rows take 90 plus the padding.
        if (line <= 0) {
          PangoLayout* probe = gtk_widget_create_pango_layout(view, "X");
          pango_layout_get_pixel_size(probe, nullptr, &line);
          g_object_unref(probe);
        }
        const int height = m.text_padding + f.rows * line;
        GtkWidget* label_w = nullptr;
        if (f.label.empty()) {
          gtk_widget_set_size_request(scroller, m.full_width(), height);
          attach_full_row(grid, scroller);
        } else {
          gtk_widget_set_size_request(scroller, m.field_width(), height);
          label_w = attach_labelled(grid, m, label, scroller);
          gtk_widget_set_valign(label_w, GTK_ALIGN_START);
        }
        // The signal belongs to the buffer, which is no widget, so connect does not fit; the
        // record is owned by the connection in the same way.
        auto* data = new RowHandler{host, row};
        g_signal_connect_data(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed",
                              G_CALLBACK(text_view_changed), data,
                              [](gpointer p, GClosure*) { delete static_cast<RowHandler*>(p); },
                              GConnectFlags(0));
        bind({.main = view, .label = label_w});
        break;
      }
      const bool recorder = f.chord_hook && !f.password;
      const bool has_unit = !f.unit.empty() && !f.hide_unit;
      GtkWidget* e = entry(f, has_unit ? 100 : m.field_width());
      GtkWidget* unit = nullptr;
      GtkWidget* field = with_unit(f, e, &unit);
      set_entry_text(e, f.content);
      if (f.password) gtk_entry_set_visibility(GTK_ENTRY(e), FALSE);
      if (recorder) {
        // Keys reach the text through recorder_key alone, so typed characters cannot end up in the
        // entry beside the recorded chord.
        gtk_editable_set_editable(GTK_EDITABLE(e), FALSE);
        gtk_entry_set_placeholder_text(GTK_ENTRY(e), wren::to_utf8(wren::wtr(u"None")).c_str());
        connect(e, "key-press-event", recorder_key, host, row);
        g_signal_connect(e, "popup-menu", G_CALLBACK(swallow), nullptr);
        g_signal_connect(e, "button-press-event", G_CALLBACK(swallow_menu_click), nullptr);
        g_signal_connect_after(e, "draw", G_CALLBACK(recorder_prompt), nullptr);
      } else {
        gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
        connect(e, "changed", text_changed, host, row);
      }
      GtkWidget* label_w = attach_labelled(grid, m, label, field);
      bind({.main = e, .label = label_w, .unit = unit, .unit_text = f.unit});
      break;
    }
    case 4: {
      GtkWidget* e = entry(f, 100);
      gtk_entry_set_alignment(GTK_ENTRY(e), 1.0f);
      gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
      set_entry_text(e, f.format(f.value));
      GtkWidget* unit = nullptr;
      GtkWidget* field = with_unit(f, e, &unit);
      // A lone box would be stretched over the field column; one with a unit is packed in a box
      // that keeps its width.
      if (field == e) gtk_widget_set_halign(e, GTK_ALIGN_START);
      connect(e, "changed", number_changed, host, row);
      connect(e, "focus-out-event", number_left, host, row);
      connect(e, "key-press-event", number_key, host, row);
      GtkWidget* label_w = attach_labelled(grid, m, label, field);
      bind({.main = e, .label = label_w, .unit = unit, .unit_text = f.unit,
            .decimals = f.decimals});
      break;
    }
    case 5: {
      GtkListStore* store = stores.store(f.choices);
      GtkWidget* combo = gtk_combo_box_new_with_model(GTK_TREE_MODEL(store));
      // The combo box has taken its own reference, so the one from the cache is released.
      g_object_unref(store);
      GtkCellRenderer* cell = gtk_cell_renderer_text_new();
      g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
      gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(combo), cell, TRUE);
      gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(combo), cell, "text", 0);
      gtk_widget_set_size_request(combo, m.field_width(), -1);
      gtk_combo_box_set_active(GTK_COMBO_BOX(combo), f.selected);
      connect(combo, "changed", choice_changed, host, row);
      GtkWidget* label_w = attach_labelled(grid, m, label, combo);
      bind({.main = combo, .label = label_w, .choices = f.choices});
      break;
    }
    case 6: {
      GtkWidget* check = gtk_check_button_new_with_label(wren::to_utf8(f.label).c_str());
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(check)); GTK_IS_LABEL(child) && m.sectioned)
        gtk_label_set_line_wrap(GTK_LABEL(child), TRUE);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), f.checked);
      connect(check, "toggled", check_toggled, host, row);
      attach_labelled(grid, m, nullptr, check);
      bind({.main = check});
      break;
    }
    case 7: {
      // The choices stand one under the other without the rows' spacing.
      GtkWidget* group_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      GSList* group = nullptr;
      std::vector<GtkWidget*> radios;
      for (std::size_t i = 0; i < f.choices.size(); ++i) {
        GtkWidget* radio = gtk_radio_button_new_with_label(group, wren::to_utf8(f.choices[i]).c_str());
        // Joining a group puts the new button at the head of its list, so the list has to be read
        // again before the next button joins.
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(radio));
        // The first button starts active and cannot turn itself off. With `selected` at 2 it goes
        // off when button 2 is switched on; its handler is connected by then and drops the signal,
        // as the button is no longer active.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(radio),
                                     static_cast<std::int32_t>(i) == f.selected);
        gtk_box_pack_start(GTK_BOX(group_box), radio, FALSE, FALSE, 0);
        connect(radio, "toggled", radio_toggled, host, row, static_cast<std::int32_t>(i));
        radios.push_back(radio);
      }
      GtkWidget* label_w = attach_labelled(grid, m, label_if_any, group_box);
      if (label_w) gtk_widget_set_valign(label_w, GTK_ALIGN_START);
      // Each choice has a binding of its own with the same row number. The label goes to the
      // first, which keeps it from being named for every choice.
      for (std::size_t i = 0; i < radios.size(); ++i)
        bind({.choice = static_cast<std::int32_t>(i), .main = radios[i],
              .label = i == 0 ? label_w : nullptr});
      break;
    }
    case 8: {
      GtkWidget* button = gtk_button_new();
      GtkWidget* swatch = gtk_drawing_area_new();
      gtk_widget_set_size_request(swatch, 48, 24);
      gtk_container_add(GTK_CONTAINER(button), swatch);
      gtk_widget_set_halign(button, GTK_ALIGN_START);
      connect(swatch, "draw", swatch_draw, host, row);
      connect(button, "clicked", swatch_clicked, host, row);
      GtkWidget* label_w = attach_labelled(grid, m, label, button);
      bind({.main = button, .label = label_w});
      break;
    }
    case 9: {
      // The value gives the edge length of the picture; 0, a negative number and NaN all fail the
      // test and give 64.
      const std::int32_t size = f.value > 0 ? static_cast<std::int32_t>(f.value) : 64;
      GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, m.gap);
      GtkWidget* frame = gtk_frame_new(nullptr);
      gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
      GtkWidget* area = gtk_drawing_area_new();
      gtk_widget_set_size_request(area, size, size);
      gtk_container_add(GTK_CONTAINER(frame), area);
      auto* preview = new Preview{f.content, size};
      // The area owns the preview, and the draw handler borrows the same pointer.
      g_object_set_data_full(G_OBJECT(area), kPreviewKey, preview,
                             [](gpointer p) { delete static_cast<Preview*>(p); });
      g_signal_connect(area, "draw", G_CALLBACK(preview_draw), preview);
      g_signal_connect(area, "notify::scale-factor",
                       G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer) { gtk_widget_queue_draw(w); }),
                       nullptr);
      gtk_box_pack_start(GTK_BOX(line), frame, FALSE, FALSE, 0);
      GtkWidget* caption = nullptr;
      if (!f.label.empty()) {
        caption = label_widget(f.label, 0.0f, false, true);
        gtk_label_set_max_width_chars(GTK_LABEL(caption), 60);
        gtk_box_pack_start(GTK_BOX(line), caption, TRUE, TRUE, 0);
      }
      attach_full_row(grid, line);
      out.text = caption;
      break;
    }
    case 10: {
      GtkWidget* e = entry(f, 64);
      gtk_entry_set_alignment(GTK_ENTRY(e), 1.0f);
      gtk_entry_set_activates_default(GTK_ENTRY(e), TRUE);
      set_entry_text(e, number_text(*host, f, f.value));
      GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kInlineGap);
      gtk_box_pack_start(GTK_BOX(line), e, FALSE, FALSE, 0);
      GtkWidget* unit = nullptr;
      if (!f.unit.empty() && !f.hide_unit) {
        unit = label_widget(f.unit, 0.0f);
        gtk_label_set_ellipsize(GTK_LABEL(unit), PANGO_ELLIPSIZE_END);
        gtk_widget_set_size_request(unit, 40, -1);
        gtk_box_pack_start(GTK_BOX(line), unit, FALSE, FALSE, 0);
      }
      const auto scale = wren::SliderScale::of(f);
      GtkWidget* slider = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, scale.count, 1);
      gtk_scale_set_draw_value(GTK_SCALE(slider), FALSE);
      // A page step is a tenth of the range: 20 for 200 positions. For 5 the division gives 0,
      // which is raised to 1 so that the page keys still move.
      gtk_range_set_increments(GTK_RANGE(slider), 1, std::max(1, scale.count / 10));
      gtk_range_set_value(GTK_RANGE(slider), scale.position(f.value));
      // The slider gets what the box, the unit and the gaps leave: of a field 300 wide, 180 with a
      // unit and 228 without, but at least 60.
      gtk_widget_set_size_request(
          slider, std::max(60, m.field_width() - 64 - kInlineGap - (unit ? 40 + kInlineGap : 0)), -1);
      gtk_box_pack_start(GTK_BOX(line), slider, TRUE, TRUE, 0);
      connect(e, "changed", number_changed, host, row);
      connect(e, "focus-out-event", number_left, host, row);
      connect(e, "key-press-event", number_key, host, row);
      connect(slider, "value-changed", slider_moved, host, row);
      GtkWidget* label_w = attach_labelled(grid, m, label, line);
      // The slider is `main` and the box `second`; number_changed, slider_moved and write_binding
      // count on this order.
      bind({.main = slider, .second = e, .label = label_w, .unit = unit, .unit_text = f.unit,
            .decimals = f.decimals});
      break;
    }
    case 11: {
      GtkWidget* title = label_widget(f.label, 0.0f, true);
      gtk_widget_set_size_request(title, -1, 30);
      attach_full_row(grid, title);
      out.text = title;
      break;
    }
    case 12: {
      GtkWidget* button = gtk_button_new_with_label(wren::to_utf8(f.content).c_str());
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(child))
        gtk_label_set_ellipsize(GTK_LABEL(child), PANGO_ELLIPSIZE_END);
      if (f.owner_usable) {
        gtk_widget_set_size_request(button, m.field_width(), 28);
      } else {
        PangoLayout* probe = gtk_widget_create_pango_layout(button, wren::to_utf8(f.content).c_str());
        int text_width = 0;
        pango_layout_get_pixel_size(probe, &text_width, nullptr);
        g_object_unref(probe);
        // The button follows its text between two limits: a text of 40 pixels gives 96, one of 100
        // gives 128, and a long one stops at the field's width and is ellipsized.
        gtk_widget_set_size_request(button, std::min(std::max(96, text_width + 28), m.field_width()), 28);
        gtk_widget_set_halign(button, GTK_ALIGN_START);
      }
      connect(button, "clicked", button_clicked, host, row);
      GtkWidget* label_w = attach_labelled(grid, m, label_if_any, button);
      bind({.main = button, .label = label_w});
      break;
    }
    case 13: {
      GtkWidget* area = drawing_area(std::min(356, m.full_width()), 132);
      gtk_widget_set_halign(area, GTK_ALIGN_CENTER);
      connect(area, "draw", histogram_draw, host, row);
      connect_drag(area, G_CALLBACK(histogram_press), G_CALLBACK(histogram_motion), host, row);
      attach_full_row(grid, area);
      bind({.main = area});
      break;
    }
    case 14: {
      GtkWidget* button = gtk_button_new_with_label(wren::to_utf8(disclosure_caption(f)).c_str());
      gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
      if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(button)); GTK_IS_LABEL(child)) {
        gtk_label_set_xalign(GTK_LABEL(child), 0.0f);
        PangoAttrList* bold = pango_attr_list_new();
        pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_SEMIBOLD));
        gtk_label_set_attributes(GTK_LABEL(child), bold);
        pango_attr_list_unref(bold);
      }
      attach_full_row(grid, button);
      GtkGrid* body = new_row_grid(m);
      // A closed body is left out when the window calls show_all, which would otherwise open it.
      gtk_widget_set_no_show_all(GTK_WIDGET(body), !f.checked);
      attach_full_row(grid, GTK_WIDGET(body));
      connect(button, "clicked", disclosure_clicked, host, row);
      // The rows after this one go into the body, so they show and hide with it.
      out.grid = body;
      bind({.main = button, .body = GTK_WIDGET(body)});
      break;
    }
    case 15: {
      GtkWidget* area = drawing_area(std::max(120, m.field_width()), 43);
      connect(area, "draw", band_draw, host, row);
      connect_drag(area, G_CALLBACK(band_press), G_CALLBACK(band_motion), host, row);
      GtkWidget* label_w = attach_labelled(grid, m, label, area);
      gtk_widget_set_valign(label_w, GTK_ALIGN_START);
      gtk_widget_set_margin_top(label_w, 4);
      bind({.main = area, .label = label_w});
      break;
    }
    default:
      // An unknown kind makes no widget and no binding, and the next row goes into the same grid.
      break;
  }
  return out;
}

void write_binding(FormHost& host, FieldBinding& b, const DialogField& f,
                   const WriteOptions& options) {
  // The earlier state is put back at the end instead of a plain false, so a call made inside a
  // larger update does not switch the signals on too early.
  const bool was = host.updating();
  host.set_updating(true);
  switch (b.kind) {
    case 1:
      if (wren::to_utf8(f.label) != gtk_label_get_text(GTK_LABEL(b.main)))
        gtk_label_set_text(GTK_LABEL(b.main), wren::to_utf8(f.label).c_str());
      break;
    case 3:
      if (GTK_IS_TEXT_VIEW(b.main)) {
        if (text_view_text(b.main) != f.content)
          gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(b.main)),
                                   wren::to_utf8(f.content).c_str(), -1);
      } else {
        set_entry_text(b.main, f.content);
      }
      break;
    case 4:
    case 10: {
      GtkWidget* box = b.kind == 4 ? b.main : b.second;
      // A new unit or number of decimals rewrites the box even when the number is the same, as its
      // text is now in the wrong format.
      const bool changed_format = b.unit_text != f.unit || b.decimals != f.decimals;
      if (changed_format) {
        if (b.unit) gtk_label_set_text(GTK_LABEL(b.unit), wren::to_utf8(f.unit).c_str());
        b.unit_text = f.unit;
        b.decimals = f.decimals;
      }
      if (b.kind == 10) {
        const auto scale = wren::SliderScale::of(f);
        // The range comes first: GTK clamps a value to the current range, so position 150 set
        // while it still ended at 100 would stay at 100.
        gtk_range_set_range(GTK_RANGE(b.main), 0, scale.count);
        gtk_range_set_value(GTK_RANGE(b.main), scale.position(f.value));
      }
      double typed = 0;
      // The box of a slider row is left alone while it has the focus, or a write would replace
      // half-typed text. Setting `pressing` lifts that.
      const bool typing = b.kind == 10 && gtk_widget_has_focus(box) && !options.pressing;
      // Text that already means the value is kept as typed: "2.50" reads as 2.5 and is not
      // rewritten.
      const bool matches = wren::parse_number(entry_text(box), typed) && typed == f.value;
      const std::u16string shown = number_text(host, f, f.value);
      if (changed_format || (!typing && !matches)) set_entry_text(box, shown);
      break;
    }
    case 5:
      // A new model leaves the combo box without a choice, so the selection is restored after the
      // swap.
      if (b.choices != f.choices) {
        b.choices = f.choices;
        GtkListStore* store = new_choice_store(f.choices);
        gtk_combo_box_set_model(GTK_COMBO_BOX(b.main), GTK_TREE_MODEL(store));
        g_object_unref(store);
      }
      if (gtk_combo_box_get_active(GTK_COMBO_BOX(b.main)) != f.selected)
        gtk_combo_box_set_active(GTK_COMBO_BOX(b.main), f.selected);
      break;
    case 6:
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b.main), f.checked);
      break;
    case 7:
      // Switching the chosen button on turns the others of the group off, so their bindings have
      // nothing to do.
      if (b.choice == f.selected) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b.main), TRUE);
      break;
    case 12:
      if (wren::to_utf8(f.content) != gtk_button_get_label(GTK_BUTTON(b.main)))
        gtk_button_set_label(GTK_BUTTON(b.main), wren::to_utf8(f.content).c_str());
      break;
    case 14:
      set_disclosure_caption(b.main, f);
      break;
    case 8:
    case 13:
    case 15:
      // These rows keep no copy of the value: their draw handlers read the field, so a repaint is
      // enough.
      gtk_widget_queue_draw(b.main);
      break;
    default:
      break;
  }
  host.set_updating(was);
}

}  // namespace wrenwinui
