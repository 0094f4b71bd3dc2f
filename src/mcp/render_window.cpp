// render_window: a picture of the main window in a PNG file, drawn again off screen by the main
// view (the canvas method) or taken from the X server's image of the window.
#include "mcp/render_window.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "foundation/theme.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"
#include "mainview/main_view.hpp"
#include "mcp/channel.hpp"
#include "mcp/note_access.hpp"
#include "mcp/window_capture.hpp"
#include "shell/base/window_dpi.hpp"

namespace wren::mcp::cmd {

using wrenwin::JsonValue;

// Works by giving the real view another size and scale for the length of one draw call. A missing
// canvas or a scale of zero or less draws nothing and leaves the view as it is.
void draw_offscreen(MainView& view, gfx::Canvas* canvas, double scale) {
  if (canvas == nullptr || scale <= 0) return;
  const std::int32_t width = view.width_px, height = view.height_px;
  const double old_scale = view.scale;
  // Puts the view back in its destructor, so the old size returns even if drawing throws. It holds
  // copies of the old values because set_size overwrites those in the view.
  struct Restore {
    MainView& view;
    std::int32_t width, height;
    double scale;
    ~Restore() {
      view.offscreen = false;
      view.set_size(width, height, scale);
    }
  } restore{view, width, height, old_scale};
  // The size in DIPs stays the same and only the pixels change, so the layout matches the window.
  // A view of 1000 pixels at scale 1.25 is 800 DIPs wide, which at scale 2 makes 1600 pixels.
  view.set_size(static_cast<std::int32_t>(std::lround(width / old_scale * scale)),
                static_cast<std::int32_t>(std::lround(height / old_scale * scale)), scale);
  // Raised after the resize and lowered before the old size is put back, so the flag covers the
  // drawing alone.
  view.offscreen = true;
  view.draw(canvas);
}

std::vector<Pane> panes(const MainView& view) {
  std::vector<Pane> result;
  if (!view.detached_note_id().empty()) return result;
  const double height = static_cast<double>(static_cast<float>(view.height_px) / view.scale);
  // A pane of at most one DIP counts as hidden and is left out, as it would have nothing to check.
  if (view.sidebar_width() > 1) result.push_back({"sidebar", 0, 0, view.sidebar_width(), height});
  const double list_width = view.list_right() - view.list_left();
  // The list's rectangle starts below its header. A header drawn in an otherwise empty list would
  // keep the pane from counting as flat. The height stops at zero when the window is lower than
  // the header.
  if (list_width > 1)
    result.push_back({"note_list", view.list_left(), MainView::list_header_height(), list_width,
                      std::max(0.0, height - MainView::list_header_height())});
  return result;
}

namespace {

using namespace capture;

// Limits the "width" and "height" arguments, which are in DIPs, before any scale is applied.
constexpr int kMaxSide = 8192;

[[noreturn]] void refuse_no_memory(int width, int height) {
  refuse("render_window: no memory for a " + size_text(width, height) + " image.");
}

[[noreturn]] void refuse_off_screen(const char* why) {
  refuse(std::string("render_window: method \"window\" needs the window on screen (") + why + ").");
}

// A finished picture and the name of the way it was made, which goes into the answer as "method".
struct Captured {
  std::unique_ptr<gfx::Surface> surface;
  const char* method = "canvas";
};

// Pixels to DIPs: 1500 pixels at scale 1.25 are 1200. The division is done in float and widened
// afterwards.
double content(std::int32_t pixels, float scale) {
  return static_cast<double>(static_cast<float>(pixels) / scale);
}

Captured draw_canvas_image(MainView& view, int width, int height, double scale) {
  Captured result;
  result.surface = gfx::Surface::make(width, height);
  if (!result.surface) refuse_no_memory(width, height);
  // The surface gets the theme's ground colour first, so places that the view leaves unpainted do
  // not stay transparent.
  result.surface->canvas().clear(is_dark_theme() ? 0xFF1E1E1E : 0xFFFFFFFF);
  draw_offscreen(view, &result.surface->canvas(), scale);
  return result;
}

// The X server's image of the window's canvas, resampled to the picture's size when that differs.
Captured window_image(int window, MainView& view, GtkWindow* handle, int width, int height) {
  if (view.width_px <= 0 || view.height_px <= 0) refuse_off_screen("the window has no size");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(handle));
  NativeWindow found = nullptr;
  double x = 0, y = 0;
  ShellOps* ops = shell();
  // The order of the tests matters: the GdkWindow must exist before its display is asked for, and
  // the shell before the canvas origin. That origin is in device pixels.
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk_window_get_display(gdk)) || ops == nullptr ||
      !ops->canvas_origin(window, &found, &x, &y))
    refuse_off_screen("the window system gave no image of it");
  // GDK takes logical units here, while the view's size and origin are in device pixels, hence the
  // division. With factor 2 a view 1601 pixels wide asks for 800 units and gets 1600 pixels back;
  // the difference is made up by the resampling below. At least one unit is asked for each way.
  const int factor = std::max(1, gdk_window_get_scale_factor(gdk));
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(
      gdk, static_cast<int>(std::lround(x / factor)), static_cast<int>(std::lround(y / factor)),
      std::max(1, view.width_px / factor), std::max(1, view.height_px / factor));
  if (pixbuf == nullptr) refuse_off_screen("the window system gave no image of it");
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      // Rows are found by the stride, since a pixbuf may pad them, and the step between pixels is
      // 3 or 4 bytes depending on whether it has alpha.
      const guchar* p = src + static_cast<std::size_t>(row) * stride + col * channels;
      std::uint8_t* q = &bgra[(static_cast<std::size_t>(row) * w + col) * 4];
      // The pixbuf holds red, green, blue and the image wants blue first. Alpha is set to full
      // because the image is declared opaque.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = 255;
    }
  }
  // `src` points into the pixbuf, so it must not be read after this; the pixels were copied above.
  g_object_unref(pixbuf);
  auto image = gfx::Image::adopt_bgra(std::move(bgra), w, h, gfx::AlphaType::opaque);
  if (!image) refuse("render_window: the image could not be made.");
  Captured result;
  result.method = "X11";
  result.surface = gfx::Surface::make(width, height);
  if (!result.surface) refuse_no_memory(width, height);
  // At 1:1 the pixels are copied as they are: any filter would soften them.
  const bool same_size = w == width && h == height;
  result.surface->canvas().draw_image_rect(
      *image, std::nullopt, gfx::Rect{0, 0, static_cast<float>(width), static_cast<float>(height)},
      same_size ? gfx::Sampling::nearest : gfx::Sampling::cubic);
  // A picture in a single colour counts as no picture and is refused. The canvas method is milder:
  // there a flat pane only adds a warning.
  const gfx::Pixmap pixmap = result.surface->pixmap();
  if (is_flat(pixmap.pixels, pixmap.width, pixmap.height, pixmap.row_bytes, 0, 0, pixmap.width,
              pixmap.height))
    refuse_off_screen("the window system's image of it is blank");
  return result;
}

// Tells whether the window is shown and not minimized; a window covered by others still counts as
// visible. Without a GdkWindow there is no state to read, and the widget's own flag decides.
bool window_visible(GtkWindow* handle) {
  if (handle == nullptr || !gtk_widget_get_visible(GTK_WIDGET(handle))) return false;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(handle));
  return gdk == nullptr || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

// All that the delayed half needs, copied into its callback. `width` and `height` are the content
// size to expect, in DIPs; without a value that side is not checked. The previous size is reported
// only after a resize.
struct Job {
  int window = 0;
  std::string path;
  double scale = 2;
  bool window_method = false;
  bool resized = false;
  double previous_width = 0, previous_height = 0;
  std::optional<double> width, height;
};

void render_window_png(const Job& job, const Reply& reply) {
  // The view and the window are looked up again, because the window may have gone during the
  // delay.
  MainView* view = window_view(job.window);
  ShellOps* ops = shell();
  GtkWindow* handle = ops ? ops->hwnd(job.window) : nullptr;
  if (view == nullptr || handle == nullptr) refuse("render_window: the main window is not loaded.");
  const double width = content(view->width_px, view->scale);
  const double height = content(view->height_px, view->scale);
  // A resize is a request that the window manager may alter, so the size reached is compared with
  // the one planned. Half a DIP is allowed for rounding to whole pixels: 1001 pixels at scale 1.25
  // are 800.8 DIPs, close enough to 801.
  if ((job.width && std::abs(*job.width - width) > 0.5) ||
      (job.height && std::abs(*job.height - height) > 0.5))
    refuse("render_window: the main window is " + size_text(width, height) + " DIPs, not the " +
           size_text(job.width.value_or(width), job.height.value_or(height)) + " asked for.");
  const auto [pw, ph] = pixel_size(width, height, job.scale);

  Captured picture;
  try {
    picture = job.window_method ? window_image(job.window, *view, handle, pw, ph)
                                : draw_canvas_image(*view, pw, ph, job.scale);
  } catch (...) {
    // Drawing changes the size of the live view for a while, so the window is repainted
    // afterwards, on failure as well as on success.
    invalidate_window(job.window);
    throw;
  }
  invalidate_window(job.window);
  // The pixmap refers to the surface's pixels, so `picture` has to outlive each use of it below.
  const gfx::Pixmap pixmap = picture.surface->pixmap();
  if (pixmap.pixels == nullptr) refuse("render_window: the image could not be made.");
  const std::string png = gfx::encode_png(pixmap);
  if (png.empty()) refuse("render_window: the PNG could not be encoded.");
  if (!write_png_file(job.path, png))
    refuse("render_window: cannot write \u201c" + job.path + "\u201d.");

  JsonValue pane_list = json_array();
  std::vector<std::string> blank;
  // Only the canvas method checks pane by pane. window_image has already refused a picture that is
  // flat as a whole, and its "panes" list stays empty.
  if (!job.window_method) {
    const double s = job.scale;
    for (const Pane& pane : panes(*view)) {
      // The rectangle is drawn in by one DIP on each side, so that a border line does not hide an
      // empty pane. At scale 2 a pane from 0 to 240 DIPs is tested from pixel 2 to 478.
      const bool flat = is_flat(pixmap.pixels, pixmap.width, pixmap.height, pixmap.row_bytes,
                                static_cast<int>(std::lround(pane.x * s + s)),
                                static_cast<int>(std::lround(pane.y * s + s)),
                                static_cast<int>(std::lround((pane.x + pane.width) * s - s)),
                                static_cast<int>(std::lround((pane.y + pane.height) * s - s)));
      JsonValue entry = json_object();
      put(entry, "name", pane.name);
      put(entry, "blank", flat);
      json_append(pane_list, std::move(entry));
      if (flat) blank.push_back(pane.name);
    }
  }

  JsonValue answer = json_object();
  put(answer, "path", job.path);
  // "width" and "height" are the content size in DIPs; the pixel fields give the size of the PNG.
  put(answer, "width", width);
  put(answer, "height", height);
  put(answer, "scale", job.scale);
  put(answer, "pixel_width", static_cast<std::int64_t>(pw));
  put(answer, "pixel_height", static_cast<std::int64_t>(ph));
  put(answer, "bytes", static_cast<std::int64_t>(png.size()));
  put(answer, "method", picture.method);
  put(answer, "panes", std::move(pane_list));
  put(answer, "resized", job.resized);
  put(answer, "window_visible", window_visible(handle));
  if (job.resized) {
    put(answer, "previous_width", job.previous_width);
    put(answer, "previous_height", job.previous_height);
  }
  // Flat panes do not fail the command: the file is written, and the warning leaves the judgement
  // to the caller.
  if (!blank.empty()) {
    std::string names;
    for (const std::string& name : blank) names += (names.empty() ? "" : ", ") + name;
    put(answer, "blank", string_array_json(blank));
    put(answer, "warning",
        "these panes came out as one flat colour: " + names + " (an empty list is flat).");
  }
  reply(std::move(answer));
}

}  // namespace

// The first half checks the arguments, measures the window and resizes it if the plan says so; the
// second half runs after a delay and makes the picture. Refusals up to the delay go to the caller
// by exception, later ones are turned into replies here.
void render_window(const Args& args, Reply reply) {
  Job job;
  job.path = png_path(args.require_string("path"));
  const auto width = args.opt_int("width", 1, kMaxSide);
  const auto height = args.opt_int("height", 1, kMaxSide);
  job.scale = args.opt_number("scale", 0.5, 4).value_or(2);
  // Only "window" takes the X server's image; "auto" and a missing method both draw on the canvas.
  job.window_method = args.opt_one_of("method", {"auto", "window"}).value_or("auto") == "window";

  // Replacing a file is a change: with control off, only new files are written.
  struct stat existing {};
  // lstat does not follow links, so a symbolic link counts as an existing file even if its target
  // is gone. The gate comes before the window is touched, so a refused call does not resize it.
  if (!external_control_allowed() && ::lstat(job.path.c_str(), &existing) == 0) {
    reply(control_gate_json());
    return;
  }

  job.window = main_window();
  MainView* view = window_view(job.window);
  ShellOps* ops = shell();
  GtkWindow* handle = ops ? ops->hwnd(job.window) : nullptr;
  if (view == nullptr || handle == nullptr) refuse("render_window: the main window is not loaded.");

  WindowState state;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(handle));
  // A window that is not realized has no GdkWindow yet; its flags then count as all clear.
  const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  state.visible = gtk_widget_get_visible(GTK_WIDGET(handle));
  state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
  state.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  state.full_screen = ops->is_full_screen(job.window);
  state.content_width = content(view->width_px, view->scale);
  state.content_height = content(view->height_px, view->scale);
  int outer_width = 0, outer_height = 0;
  gtk_window_get_size(handle, &outer_width, &outer_height);
  // GTK reports the outer size in logical units. Times the scale factor it is device pixels, and
  // times 96 / dpi it is DIPs: 640 units at factor 2 and 192 dpi are 1280 pixels, or 640 DIPs.
  const double factor = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(handle)));
  const double dips = 96.0 / window_dpi(handle);
  state.outer_width = outer_width * factor * dips;
  state.outer_height = outer_height * factor * dips;
  state.min_width = min_window_width(job.window);
  state.min_height = min_window_height(job.window);

  // The plan decides from the measured state whether to resize and which content size to expect;
  // render_window_png checks the result against that size.
  const Plan planned = plan(state, width, height, job.window_method);
  job.width = planned.width;
  job.height = planned.height;
  job.previous_width = state.content_width;
  job.previous_height = state.content_height;
  if (planned.resize) {
    gtk_window_resize(handle, dips_to_pixels(handle, planned.outer_width),
                      dips_to_pixels(handle, planned.outer_height));
    job.resized = true;
  }
  // A resize takes effect only once the event loop runs, and the layout needs time to follow, so
  // the wait is longer then. The callback holds the job by copy, as this function has returned by
  // that time.
  run_after_delay(job.resized ? 500 : 50, [job, reply] {
    // The callback runs from a timer, where no caller is left to handle an exception or to answer,
    // so each failure becomes an error reply here.
    try {
      render_window_png(job, reply);
    } catch (const Refusal& refusal) {
      reply(error_json(refusal.message()));
    } catch (const std::exception& e) {
      reply(error_json(std::string("render_window: ") + e.what()));
    }
  });
}

}  // namespace wren::mcp::cmd
