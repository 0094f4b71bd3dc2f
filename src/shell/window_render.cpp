/*
 * Draws a window's view on its canvas and decides when the next frame comes. Requests share one
 * idle source that calls render_now, which fits the canvas to the widget, works out the areas to
 * repaint, draws, and then brings the message, minimum size, ticks and accessibles up to date.
 * While the view animates, frames are driven by the vertical-sync pump if the canvas offers a
 * waitable, else by a GLib timer. The software canvas draws into and presents from one cairo image
 * per window. Callbacks hold the window's id and look it up, as the window may be gone when they
 * run.
 */
#include "shell/window_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "app/app_core.hpp"
#include "app/core_hooks.hpp"
#include "app/services_hub.hpp"
#include "canvas/canvas_engine.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "shell/accessibility_atk.hpp"
#include "shell/canvas_host.hpp"
#include "shell/shell_log.hpp"
#include "shell/window_registry.hpp"

namespace wrenshell {
using namespace wren;
namespace {

// Before GDK's redraw (HIGH_IDLE + 20), so that a frame asked for in this turn shows in it.
constexpr int kRenderPriority = G_PRIORITY_HIGH_IDLE + 10;

gboolean on_queued_render(gpointer data) {
  guarded_callback("a render", [&] {
    XamlWindow* window = find_window(GPOINTER_TO_INT(data));
    if (!window) return;
    // Cleared before drawing, so that a request made during the draw queues another callback
    // instead of being lost.
    window->render_queued = false;
    render_now(window);
  });
  return G_SOURCE_REMOVE;
}

void on_vertical_sync(int id) {
  XamlWindow* window = find_window(id);
  if (!window || window->closing || shutting_down()) return;
  MainView* view = window_view(id);
  // Either branch ends in update_ticks, since render_now calls it too; that is what asks the pump
  // for the next frame, even when this one had nothing to draw.
  if (view && view->needs_frames() && view->advance_frame()) {
    render_now(window);
  } else {
    update_ticks(window);
  }
}

// The tick's period for what the view shows: 16 ms while something moves; while only the
// caret blinks, a shown or hidden caret waits for its next fade without ticking.
guint tick_interval(MainView& view) {
  const std::int64_t wait = view.next_frame_in_ms();
  // A wait of 0 gives 16 ms, 300 gives 300, and 5000 is cut to 1000, so the view is asked again at
  // least once a second.
  return wait <= 0 ? 16 : static_cast<guint>(std::min<std::int64_t>(wait, 1000));
}

gboolean on_tick(gpointer data) {
  const int id = GPOINTER_TO_INT(data);
  const gboolean keep = guarded_callback("a frame tick", [id]() -> gboolean {
    XamlWindow* window = find_window(id);
    if (!window) return G_SOURCE_REMOVE;
    MainView* view = window_view(id);
    if (!view || !view->needs_frames()) return G_SOURCE_REMOVE;
    // Queued and not drawn here, so that it merges with other requests of the same turn and
    // repaints only what the view named.
    if (view->advance_frame()) queue_frame(window);
    if (tick_interval(*view) == window->tick_period) return G_SOURCE_CONTINUE;
    // With the field at 0, update_ticks starts a fresh timer, and this source ends with the return
    // below.
    window->tick_timer = 0;  // replaced at its new period
    update_ticks(window);
    return G_SOURCE_REMOVE;
  });
  if (!keep) {
    XamlWindow* window = find_window(id);
    // The id tells an ended timer from its successor: after a change of period the field already
    // holds the new source, which must stay recorded.
    if (window && window->tick_timer == g_source_get_id(g_main_current_source())) {
      window->tick_timer = 0;  // the source ends here
    }
  }
  return keep;
}

void schedule_render(XamlWindow* window) {
  // One waiting callback serves all requests; it reads render_whole only when it runs.
  if (window->render_queued) return;
  window->render_queued = true;
  g_idle_add_full(kRenderPriority, on_queued_render, GINT_TO_POINTER(window->id), nullptr);
}

// The areas of a `width` × `height` frame to repaint (none when nothing changed), or nothing
// for all of it. Only the software canvas keeps its last frame to paint over.
std::optional<std::vector<gfx::Rect>> frame_area(XamlWindow& window, int width, int height) {
  MainView* view = window_view(window.id);
  std::optional<std::vector<gfx::Rect>> area = view ? view->take_damage() : std::nullopt;
  // Reset on reading, so one request for the whole window gives one full frame and later ones can
  // be partial again.
  const bool whole = std::exchange(window.render_whole, false);
  // A partial frame needs the previous one under it. A GPU canvas, a missing image or an image of
  // another size has none to offer, so the whole frame is drawn.
  if (whole || !area || !window.canvas || window.canvas->direct_context() || !window.cpu_bitmap ||
      cairo_image_surface_get_width(window.cpu_bitmap) != width ||
      cairo_image_surface_get_height(window.cpu_bitmap) != height) {
    return std::nullopt;
  }
  std::vector<gfx::Rect> inside;
  for (const gfx::Rect& r : *area) {
    // On a 100 × 50 frame, an area from (-5, 10) to (120, 60) becomes (0, 10) to (100, 50). One
    // wholly outside comes out empty and is dropped.
    const gfx::Rect clipped =
        gfx::Rect::ltrb(std::max(0.0f, r.left), std::max(0.0f, r.top),
                        std::min(static_cast<float>(width), r.right),
                        std::min(static_cast<float>(height), r.bottom));
    if (!clipped.empty()) inside.push_back(clipped);
  }
  return inside;
}

}  // namespace

XamlWindow::~XamlWindow() {
  // The pump's thread is joined before the canvas goes, whose waitable it may have been given.
  vsync_pump.reset();
  // The source is looked up first because g_source_remove complains about an id that no longer
  // exists.
  if (tick_timer) {
    // Gone already when the timer ended itself after the loop stopped.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, tick_timer)) {
      g_source_destroy(source);
    }
  }
  // The software canvas can draw straight into cpu_bitmap's memory, so it goes before that
  // surface.
  canvas.reset();
  if (cpu_bitmap) cairo_surface_destroy(cpu_bitmap);
  if (root) g_object_unref(root);
}

bool canvas_pixels(double width, double height, double scale, int* width_px, int* height_px,
                   float* used_scale) {
  const double s = scale > 0 ? scale : 1.0;  // NaN too
  *used_scale = static_cast<float>(s);
  *width_px = static_cast<int>(s * width + 0.5);
  *height_px = static_cast<int>(s * height + 0.5);
  // 100.5 × 40 at 1.5 gives 150.75 and 60, so 151 × 60. A width of 0.2 at 1 gives 0 and false; the
  // outputs are written even then.
  return *width_px > 0 && *height_px > 0;
}

bool XamlWindow::canvas_size(int* width, int* height, float* used_scale) const {
  if (!swap_chain_panel) return false;
  GtkAllocation allocation;
  gtk_widget_get_allocation(swap_chain_panel, &allocation);
  // Before the widget is realized there is no size to draw at; the outputs keep the caller's
  // values.
  if (!gtk_widget_get_realized(swap_chain_panel)) return false;
  return canvas_pixels(allocation.width, allocation.height,
                       gtk_widget_get_scale_factor(swap_chain_panel), width, height, used_scale);
}

bool XamlWindow::fall_back_to_cpu_canvas() {
  if (!canvas || !canvas->recovery_failed() || !cpu_image) return false;
  // The replacement is made while the old canvas still exists, so a failure here leaves the window
  // as it was.
  auto replacement = wrenwin::canvas_lost_fallback(canvas->last_error(), cpu_present_bitmap(id),
                                                   cpu_frame_target(id));
  if (!replacement) return false;
  swap_chain = nullptr;  // nothing shows the old chain any more
  canvas->release();
  canvas = std::move(replacement);
  // The core gets the new pointer at once, since the old canvas was destroyed by the assignment
  // above.
  app_canvas_created(id, canvas.get(), std::string());
  return true;
}

void XamlWindow::sync_canvas_message() {
  if (!canvas_message || !GTK_IS_LABEL(canvas_message)) return;
  const std::string text = to_utf8(wren::canvas_message(id));
  // This runs after each render, and setting a label's text makes GTK lay it out again, so an
  // unchanged text is left alone.
  if (text != gtk_label_get_text(GTK_LABEL(canvas_message))) {
    gtk_label_set_text(GTK_LABEL(canvas_message), text.c_str());
  }
  gtk_widget_set_visible(canvas_message, !text.empty());
}

void queue_render(XamlWindow* window) {
  if (!window || window->closing) return;
  // Set even when a render is already waiting, which turns a queued partial frame into a full one.
  window->render_whole = true;
  schedule_render(window);
}

void queue_frame(XamlWindow* window) {
  if (!window || window->closing) return;
  // render_whole is left as it is, so this request cannot narrow a full render that is already
  // waiting.
  schedule_render(window);
}

void render_now(XamlWindow* window) {
  if (!window || window->closing) return;
  int width = 0, height = 0;
  float scale = 1.0f;
  // Without a size nothing is drawn, but the steps after this block still run.
  if (window->canvas_size(&width, &height, &scale)) {
    // Comes before frame_area, which looks at the canvas to decide whether a partial frame is
    // possible.
    ensure_canvas(*window, width, height);
    const std::optional<std::vector<gfx::Rect>> area = frame_area(*window, width, height);
    // No value means the whole frame; an empty list means that nothing changed and drawing is
    // skipped.
    if (window->canvas && (!area || !area->empty())) {
      const int id = window->id;
      // Holds copies of its values, so the same closure can paint again on a replacement canvas.
      const wrenwin::CanvasPaint paint = [id, width, height, scale, area](gfx::Canvas* canvas) {
        if (area) {
          canvas->save();
          // The clip keeps the core's drawing off the rest of the image, which still shows the
          // previous frame.
          canvas->clip_rects(*area);
        }
        app_draw_window(id, canvas, width, height, scale);
        if (area) canvas->restore();
      };
      // cpu_present_bitmap reads this during draw_frame. It is cleared right after, so that a
      // later full frame is not shown as a partial one.
      if (area) window->present_area = *area;
      window->canvas->set_scale(scale);
      // Stored before the draw because the present step takes the image's device scale from it.
      window->scale = scale;
      const bool drawn = window->canvas->draw_frame(width, height, paint);
      window->present_area.clear();
      // The frame is repeated on the software canvas, so that the window need not wait for another
      // request to show it.
      if (!drawn && window->fall_back_to_cpu_canvas()) {
        window->canvas->draw_frame(width, height, paint);
      }
    }
  }
  window->sync_canvas_message();
  sync_min_size(*window);
  update_ticks(window);
  sync_window_accessibles(window->id);
}

void update_ticks(XamlWindow* window) {
  if (!window || window->closing) return;
  MainView* view = window_view(window->id);
  const bool wants = view && view->needs_frames();
  auto waitable = window->canvas ? window->canvas->frame_waitable() : nullptr;
  if (wants && waitable) {
    // The pump takes over here, so the timer goes; with both running, the animation would advance
    // twice as often as meant.
    if (window->tick_timer) {
      g_source_remove(window->tick_timer);
      window->tick_timer = 0;
    }
    if (!window->vsync_pump) {
      const int id = window->id;
      // The pump's callback does no window work itself: it posts the id, and the posted task looks
      // the window up.
      window->vsync_pump = std::make_unique<wrenwin::VsyncPump>(
          [id] { hub_post([id] { on_vertical_sync(id); }); });
    }
    window->vsync_pump->request_frame(waitable);
    return;
  }
  // A request left from before would drive frames beside the timer, or after the animation ended.
  if (window->vsync_pump) window->vsync_pump->clear_request();
  const guint period = wants ? tick_interval(*view) : 0;
  // A timer waiting 400 ms for the caret must give way when movement needs 16. One whose period
  // still fits is left alone, as restarting it on each render would keep putting off its next
  // tick.
  if (window->tick_timer && (!wants || period != window->tick_period)) {
    g_source_remove(window->tick_timer);
    window->tick_timer = 0;
  }
  if (wants && !window->tick_timer) {
    window->tick_timer = g_timeout_add(period, on_tick, GINT_TO_POINTER(window->id));
    window->tick_period = period;
  }
}

namespace {

// An image of the frame that the window shows cheaply: on X11 in memory the display server
// shares, so that showing it is a copy there rather than an upload of every pixel.
cairo_surface_t* frame_image(GtkWidget* widget, int width, int height) {
  // A widget that is not realized has no GDK window and gets a plain image in process memory.
  if (GdkWindow* target = gtk_widget_get_window(widget)) {
    cairo_surface_t* shared =
        gdk_window_create_similar_image_surface(target, CAIRO_FORMAT_ARGB32, width, height, 1);
    // The pixels are later reached through cairo's image functions, so a surface of another type
    // is of no use here and is given back.
    if (cairo_surface_get_type(shared) == CAIRO_SURFACE_TYPE_IMAGE &&
        cairo_surface_status(shared) == CAIRO_STATUS_SUCCESS)
      return shared;
    cairo_surface_destroy(shared);
  }
  return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
}

// The window's software frame image at `width` × `height`, made again when its size changed,
// and free of the display server's reading; null when it cannot be made.
cairo_surface_t* frame_bitmap(XamlWindow& window, int width, int height) {
  if (!window.cpu_image || width <= 0 || height <= 0) return nullptr;
  // The image widget stays hidden until the software canvas has a frame for it.
  if (!gtk_widget_get_visible(window.cpu_image)) gtk_widget_show(window.cpu_image);
  // A reference to the record's field, so the assignments below replace or clear the window's own
  // image.
  cairo_surface_t*& surface = window.cpu_bitmap;
  if (!surface || cairo_image_surface_get_width(surface) != width ||
      cairo_image_surface_get_height(surface) != height) {
    if (surface) cairo_surface_destroy(surface);
    surface = frame_image(window.cpu_image, width, height);
  }
  // Cairo returns an error surface and not null on failure. Clearing the field makes the next
  // frame try again.
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    winui_log("CPU canvas: the frame's image could not be made");
    cairo_surface_destroy(surface);
    surface = nullptr;
    return nullptr;
  }
  // Cairo requires a flush before its pixels are touched directly.
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace

wrenwin::FrameTarget cpu_frame_target(int window_id) {
  return [window_id](int width, int height) -> wrenwin::FrameMemory {
    XamlWindow* window = find_window(window_id);
    cairo_surface_t* surface = window ? frame_bitmap(*window, width, height) : nullptr;
    // Empty memory tells the canvas that there is no image to draw into, because the window is
    // gone or its image failed.
    if (!surface) return {};
    return {cairo_image_surface_get_data(surface),
            static_cast<std::size_t>(cairo_image_surface_get_stride(surface))};
  };
}

wrenwin::PresentSink cpu_present_bitmap(int window_id) {
  return [window_id](void* pixels, int width, int height, std::size_t row_bytes) {
    XamlWindow* window = find_window(window_id);
    if (!window) return;
    cairo_surface_t* surface = frame_bitmap(*window, width, height);
    if (!surface) return;
    const double s = window->scale > 0 ? window->scale : 1.0;
    // Maps the image's pixels to widget units: 200 pixels at scale 2 cover 100 units.
    cairo_surface_set_device_scale(surface, s, s);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* source = static_cast<const unsigned char*>(pixels);
    // A frame drawn in place (the frame target's memory) has nothing to copy.
    const bool in_place = source == target && row_bytes == static_cast<std::size_t>(stride);
    // A partial frame changed only its areas: copy and repaint those alone.
    const std::vector<gfx::Rect>& areas = window->present_area;
    // An empty area or one reaching past the frame makes the whole present a full one, because the
    // copy below does no bounds checks of its own.
    const bool partial =
        !areas.empty() && std::all_of(areas.begin(), areas.end(), [&](const gfx::Rect& r) {
          return !r.empty() && r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height;
        });
    const std::vector<gfx::Rect> all = {gfx::Rect::xywh(0, 0, static_cast<float>(width),
                                                        static_cast<float>(height))};
    const std::vector<gfx::Rect> none;
    for (const gfx::Rect& r : in_place ? none : partial ? areas : all) {
      const int x = static_cast<int>(r.left), y = static_cast<int>(r.top);
      const int w = static_cast<int>(r.width()), h = static_cast<int>(r.height());
      for (int row = y; row < y + h; ++row) {
        // Source and target rows may differ in length, so each side steps by its own; a pixel
        // takes 4 bytes on both.
        std::memcpy(target + static_cast<std::size_t>(row) * stride + x * 4,
                    source + row * row_bytes + x * 4, static_cast<std::size_t>(w) * 4);
      }
    }
    // Needed after writing behind cairo's back, in place or by copy, so that it does not show what
    // it had cached.
    cairo_surface_mark_dirty(surface);
    if (!partial) {
      gtk_widget_queue_draw(window->cpu_image);
      return;
    }
    for (const gfx::Rect& r : areas) {
      // Rounded outwards to whole widget units: at scale 2, pixels 3 to 9 are 1.5 to 4.5 units, so
      // 1 to 5 is redrawn and no edge is missed.
      const int left = static_cast<int>(std::floor(r.left / s));
      const int top = static_cast<int>(std::floor(r.top / s));
      gtk_widget_queue_draw_area(window->cpu_image, left, top,
                                 static_cast<int>(std::ceil(r.right / s)) - left,
                                 static_cast<int>(std::ceil(r.bottom / s)) - top);
    }
  };
}

}  // namespace wrenshell
