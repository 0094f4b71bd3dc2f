// The sketch window on GTK: a modal dialog-type window over its owner with one drawing area.
// Input is turned into device pixels and handed to `sketch::Sketch`; painting draws into a
// software surface of the area's device size.
#include "mainview/sketch_window.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "editor/glyph_drawing.hpp"
#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "gfx/font.hpp"
#include "gfx/image.hpp"
#include "mainview/drawing_render.hpp"
#include "shell/base/window_dpi.hpp"

namespace wren {

namespace sketch {

namespace {

// Any failure to read or decode gives null, which `paint` treats as a button without a picture.
// The row length is four bytes per pixel with no padding.
std::shared_ptr<const gfx::Image> load_sketch_icon(const char* name) {
  auto bytes = core::read_file(std::filesystem::path(exe_folder()) / "drawing" / name, 0xFFFFF);
  if (!bytes.ok() || bytes.value().empty()) return nullptr;
  std::int32_t w = 0;
  std::int32_t h = 0;
  std::vector<std::uint8_t> pixels;
  bool alpha = false;
  if (!decode_image(bytes.value(), w, h, pixels, alpha) || w <= 0 || h <= 0) return nullptr;
  return gfx::Image::from_bgra(pixels.data(), w, h, static_cast<std::size_t>(w) * 4,
                               gfx::AlphaType::unpremul);
}

// `x` is the left edge, the middle or the right edge of the text, depending on the flags, and `y`
// is its vertical middle. With an ascent of -16 and a descent of 4 the baseline lands 6 below `y`,
// so the text reaches from y - 10 to y + 10.
void draw_label(gfx::Canvas& canvas, const char16_t* text, double x, double y, double size,
                int weight, gfx::Color colour, bool centred, bool right) {
  gfx::Font font(editor::skia_typeface(weight, false), static_cast<float>(size));
  const std::string utf8 = to_utf8(wtr(text));
  const float width = font.measure_text(utf8);
  const gfx::FontMetrics m = font.metrics();
  float left = static_cast<float>(x);
  if (centred) left -= width / 2;
  if (right) left -= width;
  canvas.draw_simple_text(utf8, left, static_cast<float>(y) - (m.ascent + m.descent) / 2, font,
                          gfx::Paint(colour));
}

}  // namespace

// Reads the sheet's place from the model without computing it, so `layout` has to run for the same
// W and H beforehand, as `on_draw` does. Bars and buttons are placed from W, H and the scale
// alone.
void paint(gfx::Canvas& canvas, const Sketch& m, const Icons& icons, double W, double H) {
  const double s = m.dpi_scale;
  const gfx::Color pen_colour = 0xFF000000u | m.colour;
  auto rect = [](double l, double t, double r, double b) {
    return gfx::Rect::ltrb(static_cast<float>(l), static_cast<float>(t), static_cast<float>(r),
                           static_cast<float>(b));
  };
  canvas.clear(0xFFAAAAAA);
  canvas.draw_rect(rect(0, 0, W, 44 * s), gfx::Paint(0xFFFFFFFF));
  canvas.draw_rect(rect(0, H - 44 * s, W, H), gfx::Paint(0xFFFFFFFF));
  draw_label(canvas, u"Close", 16 * s, 22 * s, 17 * s, 450, pen_colour, false, false);
  draw_label(canvas, u"Sketch", W / 2, 22 * s, 17 * s, 800, 0xFF000000, true, false);
  draw_label(canvas, u"Done", W - 16 * s, 22 * s, 17 * s, 450, pen_colour, false, true);

  const auto rects = toolbar_rects(W, H, s);
  // Both pens share picture 2 and differ only in their tint.
  const int icon_of[5] = {0, 1, 2, 2, 3};
  for (int b = undo; b <= eraser; ++b) {
    const Rect& r = rects[static_cast<std::size_t>(b)];
    // Undo and redo are actions, so they never show as selected; the other three map to tools 0, 1
    // and 2.
    const bool selected = b >= black_pen && m.tool == b - black_pen;
    if (selected || m.hover == b) {
      // The chosen tool gets an opaque face, a hovered button the same grey at one fifth strength
      // (0x33 of 0xFF). Selection wins when both hold.
      gfx::Paint face(selected ? 0xFFAAAAAA : 0x33AAAAAA);
      canvas.draw_round_rect(rect(r.left, r.top, r.right, r.bottom), static_cast<float>(8 * s),
                             static_cast<float>(8 * s), face);
    }
    const auto& icon = icons[static_cast<std::size_t>(icon_of[b - undo])];
    if (!icon) continue;
    // Pictures are drawn at half their pixel size in DIPs: one 48 pixels wide covers 24 DIPs, and
    // so keeps its full detail at s = 2.
    const double iw = icon->width() * 0.5 * s;
    const double ih = icon->height() * 0.5 * s;
    const double cx = (r.left + r.right) / 2.0;
    const double cy = (r.top + r.bottom) / 2.0;
    // The tint stays unset for undo, redo and the eraser, which are then drawn in their own
    // colours with no paint at all.
    gfx::Paint tint;
    if (b == black_pen) tint.tint = 0xFF000000;
    if (b == colour_pen) tint.tint = pen_colour;
    canvas.draw_image_rect(*icon, std::nullopt,
                           rect(cx - iw / 2, cy - ih / 2, cx + iw / 2, cy + ih / 2),
                           gfx::Sampling::linear, tint.tint ? &tint : nullptr);
  }

  if (m.sheet_w > 0 && m.sheet_h > 0) {
    // The clip rounds the corners and cuts off strokes that run past the sheet, since `add_point`
    // accepts points outside it. The translation lets the drawing start at its own origin; the
    // restore undoes both.
    canvas.save();
    canvas.clip_round_rect(rect(m.sheet_x, m.sheet_y, m.sheet_x + m.sheet_w, m.sheet_y + m.sheet_h),
                           static_cast<float>(6 * s), true);
    canvas.translate(static_cast<float>(m.sheet_x), static_cast<float>(m.sheet_y));
    draw_drawing(canvas, m.state, static_cast<float>(m.scale), m.current ? &*m.current : nullptr);
    canvas.restore();
  }
}

Icons load_icons() {
  // The order must match the indices in `icon_of` in `paint`.
  return {load_sketch_icon("draw_undo.png"), load_sketch_icon("draw_redo.png"),
          load_sketch_icon("pen_eraser.png"), load_sketch_icon("draw_eraser.png")};
}

}  // namespace sketch

namespace {

using Done = std::function<void(std::string, const core::drawing::State&)>;

// The record behind one open window. The signal handlers hold it as a raw pointer, and its life is
// tied to the GTK window: `sketch_window_open` creates it and `on_destroy` deletes it.
struct SketchWindow {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkWindow* owner = nullptr;
  std::unique_ptr<sketch::Sketch> model;
  Done done;
  sketch::Icons icons;
  // Who draws the current stroke: 0 the mouse, 1 a pen, else a touch sequence.
  std::uintptr_t pointer_id = 0;
  // The cursor state last applied, so that `update_hover` touches the cursor only when the pointer
  // crosses the sheet's edge.
  bool crosshair = false;
};

// At most one sketch window exists at a time. The pointer also tells `run_button` whether its
// record is still the open one.
SketchWindow* open_window = nullptr;

std::int64_t now_ms() {
  using namespace std::chrono;
  // A steady clock keeps the times within a stroke from running backwards when the system time is
  // changed.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Device pixels per GTK logical pixel, a whole number. Event positions and allocations are
// logical, while the model works in device pixels, so every position is multiplied by this first.
double device_scale(const SketchWindow& sw) {
  return std::max(1, gtk_widget_get_scale_factor(sw.area));
}

// The area's size in device pixels.
std::pair<double, double> client_size(const SketchWindow& sw) {
  // The lower bound of 1 keeps the size positive even before the area has a real allocation, so
  // `on_draw` never asks for an empty surface.
  const double f = device_scale(sw);
  return {std::max(1, gtk_widget_get_allocated_width(sw.area)) * f,
          std::max(1, gtk_widget_get_allocated_height(sw.area)) * f};
}

void invalidate(SketchWindow& sw) { gtk_widget_queue_draw(sw.area); }

void layout(SketchWindow& sw) {
  const auto [w, h] = client_size(sw);
  sw.model->layout(w, h);
}

// Everything needed later is taken out of the record first, because destroying the window deletes
// it; callers must not use `sw` afterwards. `open_window` is cleared before `done` runs, so the
// callback may open a new sketch. Without `save` the callback is dropped uncalled.
void close(SketchWindow* sw, bool save) {
  Done done = std::move(sw->done);
  core::drawing::State state = sw->model->state;
  GtkWindow* owner = sw->owner;
  open_window = nullptr;
  gtk_widget_destroy(sw->window);  // "destroy" deletes the record
  if (owner) gtk_window_present(owner);
  if (save && done) done(render_drawing_png(state), state);
}

// Shared by mouse, pen and touch. Close and Done delete the record, so those cases return at once,
// and a caller must not read the record after this call.
void run_button(SketchWindow* sw, int button) {
  sketch::Sketch& m = *sw->model;
  switch (button) {
    case sketch::close: close(sw, false); return;
    case sketch::done: close(sw, true); return;
    case sketch::undo: m.undo(); break;
    case sketch::redo: m.redo(); break;
    case sketch::black_pen:
    case sketch::colour_pen:
    // Button numbers 4, 5 and 6 become tools 0, 1 and 2. The next stroke uses the new tool; one in
    // progress keeps the preset it began with.
    case sketch::eraser: m.tool = button - sketch::black_pen; break;
    default: return;
  }
  if (open_window == sw) invalidate(*sw);
}

// Pointer motion comes often, so a repaint is queued only when the hovered button changes.
void update_hover(SketchWindow* sw, double x, double y) {
  const auto [w, h] = client_size(*sw);
  const int hover = sketch::button_at(sketch::toolbar_rects(w, h, sw->model->dpi_scale), x, y);
  if (hover != sw->model->hover) {
    sw->model->hover = hover;
    invalidate(*sw);
  }
  const bool cross = sw->model->in_sheet(x, y);
  if (cross != sw->crosshair) {
    sw->crosshair = cross;
    GdkWindow* gw = gtk_widget_get_window(sw->area);
    GdkCursor* cursor =
        cross ? gdk_cursor_new_from_name(gdk_window_get_display(gw), "crosshair") : nullptr;
    // A null cursor makes the area take its parent window's cursor again. The GDK window holds its
    // own reference, so ours is released right after.
    gdk_window_set_cursor(gw, cursor);
    if (cursor) g_object_unref(cursor);
  }
}

// What a button or motion event's device says about the press.
struct PenState {
  bool pen = false;
  float pressure = 0.5f;
  bool stylus = false;
  bool eraser = false;
};

// Plain pointers, and pens that report no pressure axis, keep the middle pressure of 0.5 with
// `stylus` false. `stylus` therefore means that the pressure was measured, while `pen` only names
// the kind of device.
PenState pen_state(GdkEvent* event) {
  PenState p;
  // The source device is the physical one; the event's ordinary device can be the master pointer,
  // which would hide that a pen is in use.
  GdkDevice* source = gdk_event_get_source_device(event);
  const GdkInputSource kind = source ? gdk_device_get_source(source) : GDK_SOURCE_MOUSE;
  if (kind != GDK_SOURCE_PEN && kind != GDK_SOURCE_ERASER) return p;
  p.pen = true;
  p.eraser = kind == GDK_SOURCE_ERASER;
  double pressure = 0;
  if (gdk_event_get_axis(event, GDK_AXIS_PRESSURE, &pressure)) {
    p.pressure = static_cast<float>(std::clamp(pressure, 0.0, 1.0));
    p.stylus = true;
  }
  return p;
}

// Lays the sheet out on every draw, so a resized window is right without a size handler. The
// picture is painted in device pixels on a surface of its own and then copied to the widget.
gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* sw = static_cast<SketchWindow*>(data);
  const auto [w, h] = client_size(*sw);
  sw->model->layout(w, h);
  auto surface = gfx::Surface::make(static_cast<int>(w), static_cast<int>(h));
  if (!surface) return TRUE;
  sketch::paint(surface->canvas(), *sw->model, sw->icons, w, h);
  cairo_surface_t* target = cairo_get_target(surface->canvas().cairo());
  // Cairo requires a flush before a surface drawn to by other means is read.
  cairo_surface_flush(target);
  const double f = device_scale(*sw);
  // Tells cairo that f surface pixels make one logical unit: at f = 2 a 700 × 788 surface covers
  // the 350 × 394 area exactly, without resampling.
  cairo_surface_set_device_scale(target, f, f);
  cairo_set_source_surface(cr, target, 0, 0);
  // SOURCE replaces what is already there instead of blending over it.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return TRUE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* sw = static_cast<SketchWindow*>(data);
  // GTK sends double and triple presses in addition to the normal ones, and they would act twice.
  // Emulated events repeat a touch that `on_touch` handles itself.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS ||
      gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event)))
    return TRUE;
  const double f = device_scale(*sw);
  const double x = event->x * f;
  const double y = event->y * f;
  const PenState pen = pen_state(reinterpret_cast<GdkEvent*>(event));
  // Only one stroke runs at a time; the pointer that begins it is remembered, and others cannot
  // extend or end it. A mouse press off the sheet does nothing here, because `on_release` runs the
  // toolbar for the mouse.
  if (!sw->model->current && sw->model->in_sheet(x, y)) {
    sw->pointer_id = pen.pen ? 1 : 0;
    if (sw->model->begin_stroke(x, y, pen.pressure, pen.stylus, pen.eraser, now_ms()))
      invalidate(*sw);
  } else if (pen.pen) {
    // A pen's touch off the sheet is a click on the toolbar.
    const auto [w, h] = client_size(*sw);
    const int b = sketch::button_at(sketch::toolbar_rects(w, h, sw->model->dpi_scale), x, y);
    if (b >= 0) run_button(sw, b);
  }
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* sw = static_cast<SketchWindow*>(data);
  if (gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event))) return TRUE;
  const double f = device_scale(*sw);
  const double x = event->x * f;
  const double y = event->y * f;
  const PenState pen = pen_state(reinterpret_cast<GdkEvent*>(event));
  // A mouse moved during a pen stroke, or the reverse, adds no points, but it still updates the
  // hover below.
  if (sw->model->current && sw->pointer_id == (pen.pen ? 1u : 0u) &&
      sw->model->add_point(x, y, pen.pressure, now_ms()))
    invalidate(*sw);
  update_hover(sw, x, y);
  return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* sw = static_cast<SketchWindow*>(data);
  if (event->button != 1 || gdk_event_get_pointer_emulated(reinterpret_cast<GdkEvent*>(event)))
    return TRUE;
  const PenState pen = pen_state(reinterpret_cast<GdkEvent*>(event));
  // Ending the stroke returns early, so a line drawn out over the toolbar and released there does
  // not press a button.
  if (sw->model->current && sw->pointer_id == (pen.pen ? 1u : 0u)) {
    sw->model->end_stroke();
    sw->pointer_id = 0;
    invalidate(*sw);
    return TRUE;
  }
  if (pen.pen) return TRUE;  // the pen's click was taken on the press
  const double f = device_scale(*sw);
  const auto [w, h] = client_size(*sw);
  // For the mouse, the place of the release chooses the button.
  const int b = sketch::button_at(sketch::toolbar_rects(w, h, sw->model->dpi_scale), event->x * f,
                                  event->y * f);
  if (b >= 0) run_button(sw, b);
  return TRUE;
}

gboolean on_touch(GtkWidget*, GdkEventTouch* event, gpointer data) {
  auto* sw = static_cast<SketchWindow*>(data);
  const double f = device_scale(*sw);
  const double x = event->x * f;
  const double y = event->y * f;
  // Setting bit 1 keeps a touch id from ever being 0 or 1, the values for mouse and pen. Update
  // and end compute the same value from the same sequence.
  const auto id = reinterpret_cast<std::uintptr_t>(event->sequence) | 2u;
  sketch::Sketch& m = *sw->model;
  switch (event->type) {
    case GDK_TOUCH_BEGIN:
      if (!m.current && m.in_sheet(x, y)) {
        sw->pointer_id = id;
        if (m.begin_stroke(x, y, 0.5f, false, false, now_ms())) invalidate(*sw);
      } else {
        // A finger acts on the toolbar as soon as it lands. This also holds for a second finger
        // during a stroke, since the first condition fails then.
        const auto [w, h] = client_size(*sw);
        const int b = sketch::button_at(sketch::toolbar_rects(w, h, m.dpi_scale), x, y);
        // `m` refers into the record, which Close and Done delete, so nothing after this call may
        // use it.
        if (b >= 0) run_button(sw, b);
      }
      break;
    case GDK_TOUCH_UPDATE:
      if (m.current && sw->pointer_id == id && m.add_point(x, y, 0.5f, now_ms())) invalidate(*sw);
      break;
    case GDK_TOUCH_END:
    // A cancelled touch keeps what was drawn, exactly like a lifted finger.
    case GDK_TOUCH_CANCEL:
      if (m.current && sw->pointer_id == id) {
        m.end_stroke();
        sw->pointer_id = 0;
        invalidate(*sw);
      }
      break;
    default: break;
  }
  return TRUE;
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* sw = static_cast<SketchWindow*>(data);
  // With Shift held the key arrives as a capital; lowering it lets `key_action` compare with 'z'
  // and tell redo from undo by the Shift flag.
  guint keyval = gdk_keyval_to_lower(event->keyval);
  // Escape also lies above 0x7f, so it is excepted here and mapped to 0x1b below. When the
  // translation finds nothing, the original symbol is kept and matches no shortcut.
  if (keyval > 0x7f && keyval != GDK_KEY_Escape) {
    // Non-Latin layouts: the key's group-0 symbol.
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(sw->window));
    guint latin = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                            static_cast<GdkModifierType>(event->state), 0, &latin,
                                            nullptr, nullptr, nullptr))
      keyval = gdk_keyval_to_lower(latin);
  }
  const std::uint32_t key = keyval == GDK_KEY_Escape ? 0x1b : keyval;
  switch (sketch::key_action(key, event->state & GDK_CONTROL_MASK, event->state & GDK_SHIFT_MASK)) {
    case sketch::KeyAction::close: close(sw, false); break;
    case sketch::KeyAction::undo:
      if (sw->model->undo()) invalidate(*sw);
      break;
    case sketch::KeyAction::redo:
      if (sw->model->redo()) invalidate(*sw);
      break;
    // FALSE passes the key on to GTK's own handling; handled keys stop here.
    case sketch::KeyAction::none: return FALSE;
  }
  return TRUE;
}

// The window manager's close button discards the drawing like Close. TRUE stops GTK's default
// handler, which would destroy the window that `close` has already destroyed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  close(static_cast<SketchWindow*>(data), false);
  return TRUE;
}

// Also reached when the owner goes first and takes the window with it.
void on_destroy(GtkWidget*, gpointer data) {
  // After `close` the pointer is already null. When the owner's end brings the window down it is
  // cleared here, so a later open does not present a dead window; `done` is deleted uncalled.
  auto* sw = static_cast<SketchWindow*>(data);
  if (open_window == sw) open_window = nullptr;
  delete sw;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* sw = static_cast<SketchWindow*>(data);
  // Places the sheet again at once, so input arriving before the next draw is matched against the
  // new geometry.
  layout(*sw);
  invalidate(*sw);
}

}  // namespace

bool sketch_window_open(NativeWindow owner, std::optional<core::drawing::State> state,
                        std::uint32_t colour, Done done) {
  // `state` and `done` are left untouched on this path, and the running sketch keeps its own.
  if (open_window) {
    gtk_window_present(GTK_WINDOW(open_window->window));
    return false;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  // An owner that is not realised has no GDK window, so the primary monitor is used. There may be
  // no primary one either, hence the fallback to monitor 0.
  GdkWindow* owner_gdk = owner ? gtk_widget_get_window(GTK_WIDGET(owner)) : nullptr;
  GdkMonitor* monitor = owner_gdk ? gdk_display_get_monitor_at_window(display, owner_gdk)
                                  : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  const int f = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const double dpi_scale = (owner ? window_dpi(owner) : 96) / 96.0;
  // The work area is in logical pixels and `opening_size` expects device pixels. A 1600 × 1000
  // area at f = 2 goes in as 3200 × 2000 and gives a width of 1400.
  const sketch::Opening size = sketch::opening_size(work.width * f, work.height * f, dpi_scale);

  // Nothing owns the record until the "destroy" handler is connected below; a return added in
  // between would have to delete it.
  auto* sw = new SketchWindow;
  sw->owner = owner;
  sw->done = std::move(done);
  sw->model =
      std::make_unique<sketch::Sketch>(std::move(state), colour, dpi_scale, size.window_width);
  sw->icons = sketch::load_icons();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  sw->window = window;
  GtkWindow* win = GTK_WINDOW(window);
  if (owner) {
    gtk_window_set_transient_for(win, owner);
    // A grab holds only its own group: the sketch joins its owner's.
    gtk_window_group_add_window(gtk_window_get_group(owner), win);
    // The sketch is destroyed with its owner, which leads to `on_destroy` and frees the record.
    gtk_window_set_destroy_with_parent(win, TRUE);
  }
  gtk_window_set_modal(win, TRUE);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(win, TRUE);
  gtk_window_set_title(win, to_utf8(wtr(u"Sketch")).c_str());
  // Back to logical pixels for GTK: a width of 1400 at f = 2 asks for 700, and the move then
  // centres it in the work area.
  gtk_window_set_default_size(win, size.window_width / f, size.window_height / f);
  gtk_window_move(win, work.x + (work.width - size.window_width / f) / 2,
                  work.y + (work.height - size.window_height / f) / 2);

  sw->area = gtk_drawing_area_new();
  gtk_widget_set_can_focus(sw->area, TRUE);
  // A drawing area receives no button, motion or touch events unless they are asked for, and this
  // has to happen before it is realised.
  gtk_widget_add_events(sw->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_POINTER_MOTION_MASK | GDK_TOUCH_MASK |
                                      GDK_KEY_PRESS_MASK);
  gtk_container_add(GTK_CONTAINER(window), sw->area);
  g_signal_connect(sw->area, "draw", G_CALLBACK(on_draw), sw);
  g_signal_connect(sw->area, "button-press-event", G_CALLBACK(on_press), sw);
  g_signal_connect(sw->area, "button-release-event", G_CALLBACK(on_release), sw);
  g_signal_connect(sw->area, "motion-notify-event", G_CALLBACK(on_motion), sw);
  g_signal_connect(sw->area, "touch-event", G_CALLBACK(on_touch), sw);
  g_signal_connect(sw->area, "notify::scale-factor", G_CALLBACK(on_scale_changed), sw);
  // Keys are taken on the window, so the shortcuts do not depend on which widget has the focus.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), sw);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), sw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), sw);

  // Set before the window is shown, so that handlers running from then on already see this record
  // as the open one.
  open_window = sw;
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(sw->area);
  gtk_window_present(win);
  return true;
}

namespace mainview_testing {
GtkWidget* sketch_window() { return open_window ? open_window->window : nullptr; }
}  // namespace mainview_testing

}  // namespace wren
