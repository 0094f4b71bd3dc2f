/*
 * Draws shapes, text and pictures on a cairo context. Shapes and text pass through paint_shape,
 * which sets the state, has a callback add the path or paint directly, and then fills, strokes or
 * blurs. Pictures take their own route in draw_image_rect, which picks a pattern by target,
 * sampling and packing. Each canvas save puts an entry on stack_ beside the cairo save, and
 * restore() takes both off together. A cairo context in error ignores further drawing, so zero
 * scales, singular matrices and unfit text clusters are turned away beforehand.
 */
#include "gfx/canvas.hpp"

#include <cairo.h>
#include <glib.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gfx/font_internal.hpp"

namespace wren::gfx {
namespace {

constexpr double kPi = 3.14159265358979323846;
double radians(double deg) { return deg * kPi / 180.0; }

void set_source_color(cairo_t* cr, Color c) {
  cairo_set_source_rgba(cr, color_red(c) / 255.0, color_green(c) / 255.0, color_blue(c) / 255.0,
                        color_alpha(c) / 255.0);
}

void set_source_gradient(cairo_t* cr, const LinearGradient& g) {
  cairo_pattern_t* pattern = cairo_pattern_create_linear(g.from.x, g.from.y, g.to.x, g.to.y);
  for (const GradientStop& stop : g.stops)
    cairo_pattern_add_color_stop_rgba(pattern, stop.offset, color_red(stop.color) / 255.0,
                                      color_green(stop.color) / 255.0,
                                      color_blue(stop.color) / 255.0,
                                      color_alpha(stop.color) / 255.0);
  // Before the first stop and past the last, the end colours carry on. The context takes its own
  // reference to the pattern, so ours is dropped at once.
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern);
  cairo_pattern_destroy(pattern);
}

cairo_operator_t operator_of(BlendMode b) {
  switch (b) {
    case BlendMode::src: return CAIRO_OPERATOR_SOURCE;
    // Cairo 1.16 leaves pixels under a CLEAR stroke alone; removing them with an opaque
    // source (see effective_color) clears the same coverage for every shape.
    case BlendMode::clear: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::src_over: break;
  }
  return CAIRO_OPERATOR_OVER;
}

// What a paint draws with: its colour, or its tint at the colour's alpha.
Color effective_color(const Paint& p) {
  // DEST_OUT looks at the source's alpha alone, so an opaque source removes the covered pixels
  // whatever colour or alpha the paint has.
  if (p.blend == BlendMode::clear) return 0xFF000000;
  if (!p.tint) return p.color;
  // Adding 127 rounds to the nearest value: alphas 200 and 150 give 30000 / 255 = 117.6, stored as
  // 118 where plain division would give 117.
  return with_alpha(*p.tint, (color_alpha(*p.tint) * color_alpha(p.color) + 127) / 255);
}

// Length in user units of one device pixel, found by taking a device step of 1 along x back
// through the matrix: under a scale of 2 it is 0.5.
double hairline(cairo_t* cr) {
  double dx = 1, dy = 0;
  cairo_device_to_user_distance(cr, &dx, &dy);
  return std::hypot(dx, dy);
}

// A width of zero or less asks for a hairline, one device pixel at the current scale, so the
// matrix must be final before this runs.
void apply_stroke(cairo_t* cr, const Paint& p) {
  cairo_set_line_width(cr, p.stroke_width > 0 ? p.stroke_width : hairline(cr));
  cairo_set_line_cap(cr, p.cap == StrokeCap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr,
                      p.join == StrokeJoin::round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
}

// Adds an arc of the unit circle under a stretched matrix. The path is not part of what cairo_save
// keeps, so it survives the restore, while the matrix goes back and a later stroke has an even
// pen. Both radii must be above zero, since a zero scale puts the context in error.
void ellipse_arc(cairo_t* cr, double cx, double cy, double rx, double ry, double a0, double a1,
                 bool negative) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  (negative ? cairo_arc_negative : cairo_arc)(cr, 0, 0, 1, a0, a1);
  cairo_restore(cr);
}

void add_round_rect(cairo_t* cr, const Rect& r, double rx, double ry) {
  // Radii above half a side are cut: 16 on a rectangle of 100 by 20 becomes 16 across and 10 down.
  // The negated test below also sends a NaN radius to the plain rectangle.
  rx = std::min<double>(rx, r.width() / 2);
  ry = std::min<double>(ry, r.height() / 2);
  if (!(rx > 0 && ry > 0)) {
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    return;
  }
  cairo_new_sub_path(cr);
  // Angles grow clockwise because y points down, so the corners run top right, bottom right,
  // bottom left, top left. cairo_arc itself adds the straight edge from the end of one arc to the
  // start of the next.
  ellipse_arc(cr, r.right - rx, r.top + ry, rx, ry, -kPi / 2, 0, false);
  ellipse_arc(cr, r.right - rx, r.bottom - ry, rx, ry, 0, kPi / 2, false);
  ellipse_arc(cr, r.left + rx, r.bottom - ry, rx, ry, kPi / 2, kPi, false);
  ellipse_arc(cr, r.left + rx, r.top + ry, rx, ry, kPi, 3 * kPi / 2, false);
  cairo_close_path(cr);
}

void add_path(cairo_t* cr, const Path& path) {
  for (const Path::Op& op : path.ops()) {
    const float* v = op.v;
    switch (op.verb) {
      case Path::Verb::move: cairo_move_to(cr, v[0], v[1]); break;
      case Path::Verb::line: cairo_line_to(cr, v[0], v[1]); break;
      case Path::Verb::quad: {
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, v[0], v[1]);
        double x0, y0;
        cairo_get_current_point(cr, &x0, &y0);
        // Raises the quadratic to a cubic by going two thirds of the way from each end to the
        // control point: from (0,0) by (3,3) to (6,0), the new control points are (2,2) and (4,2).
        cairo_curve_to(cr, x0 + 2.0 / 3 * (v[0] - x0), y0 + 2.0 / 3 * (v[1] - y0),
                       v[2] + 2.0 / 3 * (v[0] - v[2]), v[3] + 2.0 / 3 * (v[1] - v[3]), v[2], v[3]);
        break;
      }
      case Path::Verb::arc: {
        double rx = (v[2] - v[0]) / 2.0, ry = (v[3] - v[1]) / 2.0;
        if (!(rx > 0 && ry > 0)) break;
        // Without a new subpath, cairo_arc joins the arc to the current point with a line.
        if (op.force_move_to) cairo_new_sub_path(cr);
        double a0 = radians(v[4]), a1 = radians(static_cast<double>(v[4]) + v[5]);
        // A negative sweep needs the other arc call: start 90 with sweep -90 ends at 0, which
        // cairo_arc would raise to 360 and draw as 270 degrees the other way round.
        ellipse_arc(cr, v[0] + rx, v[1] + ry, rx, ry, a0, a1, v[5] < 0);
        break;
      }
      case Path::Verb::close: cairo_close_path(cr); break;
    }
  }
}

// Separable Gaussian of an A8 mask, zero outside it.
void blur_a8(unsigned char* data, int w, int h, int stride, double sigma) {
  // Weights beyond three sigma are small enough to drop: sigma 0.5 gives r = 2 and five weights. A
  // sigma of zero leaves here, before anything is divided by it.
  int r = static_cast<int>(std::ceil(3 * sigma));
  if (r < 1) return;
  std::vector<float> k(2 * r + 1);
  float sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
  // With weights that sum to 1, the inside of a large shape keeps its full coverage.
  for (float& x : k) x /= sum;
  // The first pass blurs the rows into tmp, the second blurs the columns of tmp back into data.
  // Floats in between avoid rounding twice.
  std::vector<float> tmp(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = data + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      // Neighbours outside the mask are skipped and the remaining weights are not rescaled, so
      // coverage fades towards the mask's edge.
      for (int i = std::max(-r, -x); i <= std::min(r, w - 1 - x); ++i) acc += k[i + r] * row[x + i];
      tmp[static_cast<std::size_t>(y) * w + x] = acc;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = std::max(-r, -y); i <= std::min(r, h - 1 - y); ++i)
        acc += k[i + r] * tmp[static_cast<std::size_t>(y + i) * w + x];
      data[static_cast<std::size_t>(y) * stride + x] =
          static_cast<unsigned char>(std::clamp(acc + 0.5f, 0.0f, 255.0f));
    }
  }
}

// Starts inside out, so that the first point added sets all four sides. Points come in user space
// and are kept in device pixels; a rectangle adds all four corners because under a rotation two of
// them do not bound it.
struct DeviceBox {
  double x1 = 1e300, y1 = 1e300, x2 = -1e300, y2 = -1e300;
  void add(cairo_t* cr, double x, double y) {
    cairo_user_to_device(cr, &x, &y);
    x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
  }
  void add_user_rect(cairo_t* cr, double ax, double ay, double bx, double by) {
    add(cr, ax, ay), add(cr, bx, ay), add(cr, ax, by), add(cr, bx, by);
  }
};

// Cairo reports the clip in user space. Taken back to device pixels under a rotation, the box may
// be larger than the clip, which costs some pixels but loses none.
DeviceBox device_clip(cairo_t* cr) {
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  DeviceBox b;
  b.add_user_rect(cr, x1, y1, x2, y2);
  return b;
}

// Fills or strokes the current path through a blurred mask of it.
void blurred(cairo_t* cr, const Paint& p, bool stroke, Color c) {
  double x1, y1, x2, y2;
  if (stroke)
    cairo_stroke_extents(cr, &x1, &y1, &x2, &y2);
  else
    cairo_fill_extents(cr, &x1, &y1, &x2, &y2);
  DeviceBox box;
  box.add_user_rect(cr, x1, y1, x2, y2);
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  // The root of the determinant turns the user-space sigma into device pixels: a scale of 2 both
  // ways has determinant 4 and doubles it. Uneven scales share this one mean value, so the blur
  // stays round.
  double sigma = p.blur_sigma * std::sqrt(std::abs(ctm.xx * ctm.yy - ctm.xy * ctm.yx));
  double pad = std::ceil(3 * sigma) + 1;
  DeviceBox clip = device_clip(cr);
  // The mask covers the shape and its blur margin, cut down to the clip. A device sigma of 2 makes
  // the margin 7 pixels on each side.
  int ox = static_cast<int>(std::floor(std::max(box.x1 - pad, clip.x1)));
  int oy = static_cast<int>(std::floor(std::max(box.y1 - pad, clip.y1)));
  int ex = static_cast<int>(std::ceil(std::min(box.x2 + pad, clip.x2)));
  int ey = static_cast<int>(std::ceil(std::min(box.y2 + pad, clip.y2)));
  // Nothing would show. The path is dropped all the same, so that none is left behind in the
  // context.
  if (ex <= ox || ey <= oy || x2 <= x1 || y2 <= y1) {
    cairo_new_path(cr);
    return;
  }
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_new_path(cr);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, ex - ox, ey - oy);
  cairo_t* m = cairo_create(mask);
  cairo_matrix_t shifted = ctm;
  // Moves device pixel (ox, oy) to the mask's (0, 0). The copied path is in user space, so under
  // this matrix it falls on the same pixels as in the target.
  shifted.x0 -= ox;
  shifted.y0 -= oy;
  cairo_set_matrix(m, &shifted);
  cairo_set_antialias(m, cairo_get_antialias(cr));
  cairo_set_line_width(m, cairo_get_line_width(cr));
  cairo_set_line_cap(m, cairo_get_line_cap(cr));
  cairo_set_line_join(m, cairo_get_line_join(cr));
  cairo_append_path(m, path);
  stroke ? cairo_stroke(m) : cairo_fill(m);
  cairo_destroy(m);
  cairo_path_destroy(path);
  // Cairo must finish its own writes before the bytes are changed directly, and
  // cairo_surface_mark_dirty tells it of the change afterwards.
  cairo_surface_flush(mask);
  if (cairo_surface_status(mask) == CAIRO_STATUS_SUCCESS) {
    blur_a8(cairo_image_surface_get_data(mask), ex - ox, ey - oy,
            cairo_image_surface_get_stride(mask), sigma);
    cairo_surface_mark_dirty(mask);
    // The mask's offset counts device pixels, hence the identity matrix. The cairo_restore in
    // paint_shape brings the old one back.
    cairo_identity_matrix(cr);
    set_source_color(cr, c);
    cairo_mask_surface(cr, mask, ox, oy);
  }
  cairo_surface_destroy(mask);
}

// Draws with a paint; `emit` adds the shape's path, or, when `direct` is set and nothing
// needs the path, paints it with the current source and returns true.
template <class Emit>
void paint_shape(cairo_t* cr, const Paint& p, bool stroke, Emit&& emit) {
  cairo_save(cr);
  cairo_set_operator(cr, operator_of(p.blend));
  cairo_set_antialias(cr, p.anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  if (stroke) apply_stroke(cr, p);
  // cairo_save does not set the path aside, so a leftover one would be drawn together with this
  // shape.
  cairo_new_path(cr);
  Color c = effective_color(p);
  // A blurred shape is drawn in the one effective colour, even when the paint has a gradient.
  if (p.blur_sigma > 0) {
    emit(cr, false);
    blurred(cr, p, stroke, c);
  } else {
    // A tint or the clear mode overrides the gradient. Here emit gets false, so text under a
    // gradient is filled as outlines instead of being shown as glyphs.
    if (p.gradient && !p.gradient->stops.empty() && !p.tint && p.blend != BlendMode::clear) {
      set_source_gradient(cr, *p.gradient);
      emit(cr, false);
      stroke ? cairo_stroke(cr) : cairo_fill(cr);
    } else {
      set_source_color(cr, c);
      if (!emit(cr, true)) stroke ? cairo_stroke(cr) : cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

// Cubic sampling reaches this when cubic_pattern has declined. The return after the switch serves
// a value outside the enumeration.
cairo_filter_t filter_of(Sampling s) {
  switch (s) {
    case Sampling::nearest: return CAIRO_FILTER_NEAREST;
    case Sampling::linear: return CAIRO_FILTER_BILINEAR;
    case Sampling::linear_mipmap: return CAIRO_FILTER_GOOD;
    case Sampling::cubic: return CAIRO_FILTER_BEST;
  }
  return CAIRO_FILTER_BILINEAR;
}

pixman_fixed_t fixed(double v) { return static_cast<pixman_fixed_t>(std::lround(v * 65536.0)); }

// A packed picture as a source that a page being recorded (a PDF's, a printout's) inflates when
// it writes the page, not when it is drawn. Drawn as a surface, the recording would keep a
// snapshot of it, which cairo copies whole when the picture is let go: a second picture's worth
// of memory for each one the page has drawn. The page's copies of the pattern share one
// inflation, which the last of them lets go.
cairo_pattern_t* packed_pattern(const Image& image) {
  struct Source {
    std::shared_ptr<const Image> packed;
    std::shared_ptr<const Image> pixels;
  };
  using Shared = std::shared_ptr<Source>;
  // Callback data is a raw pointer, so the shared_ptr itself lives on the heap, one for each copy
  // of the pattern. shared_from_this needs an image that a shared_ptr already owns.
  auto* shared = new Shared(std::make_shared<Source>(Source{image.shared_from_this(), nullptr}));
  cairo_pattern_t* pat = cairo_pattern_create_raster_source(shared, CAIRO_CONTENT_COLOR_ALPHA,
                                                            image.width(), image.height());
  if (cairo_pattern_status(pat) != CAIRO_STATUS_SUCCESS) {
    // The finish callback is not registered yet, so the handle has to be freed by hand.
    delete shared;
    cairo_pattern_destroy(pat);
    return nullptr;
  }
  cairo_raster_source_pattern_set_acquire(
      pat,
      [](cairo_pattern_t*, void* data, cairo_surface_t*,
         const cairo_rectangle_int_t*) -> cairo_surface_t* {
        Source& source = **static_cast<Shared*>(data);
        // The first acquire inflates the picture and later ones reuse it. The surface goes out
        // with a reference of its own, which the release callback below gives back.
        if (!source.pixels) source.pixels = source.packed->unpacked();
        return source.pixels ? cairo_surface_reference(source.pixels->cairo_surface()) : nullptr;
      },
      [](cairo_pattern_t*, void*, cairo_surface_t* surface) { cairo_surface_destroy(surface); });
  cairo_raster_source_pattern_set_copy(
      pat, [](cairo_pattern_t* copy, void* data, const cairo_pattern_t*) {
        // Gives the copy a handle of its own. Sharing the original's pointer would make both
        // finish callbacks delete the same object.
        cairo_raster_source_pattern_set_callback_data(copy,
                                                      new Shared(*static_cast<Shared*>(data)));
        return CAIRO_STATUS_SUCCESS;
      });
  cairo_raster_source_pattern_set_finish(
      pat, [](cairo_pattern_t*, void* data) { delete static_cast<Shared*>(data); });
  return pat;
}

// Whether the surface writes a picture's pixels only as it writes the page, from a pattern that
// supplies them on demand. PDF and PostScript do; cairo's SVG writer (and any other) aborts the
// process on such a pattern, so they are handed plain pixels.
bool records_pictures(cairo_surface_t* target) {
  switch (cairo_surface_get_type(target)) {
    case CAIRO_SURFACE_TYPE_PDF:
    case CAIRO_SURFACE_TYPE_PS: return true;
    default: return false;
  }
}

// Cairo has no cubic filter: resamples the image with pixman's Mitchell kernel into device
// pixels, for an image surface under a transform without rotation. Null otherwise.
cairo_pattern_t* cubic_pattern(cairo_t* cr, cairo_surface_t* image, const cairo_matrix_t& to_image,
                               const Rect& dst) {
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  // Declining leaves the context untouched, and the caller falls back on cairo's own filter.
  // Success leaves an identity matrix behind and a pattern with its matrix already set, so the
  // caller must not set another.
  if (ctm.xy != 0 || ctm.yx != 0 ||
      cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_IMAGE)
    return nullptr;
  DeviceBox box;
  box.add_user_rect(cr, dst.left, dst.top, dst.right, dst.bottom);
  DeviceBox clip = device_clip(cr);
  int x0 = static_cast<int>(std::floor(std::max(box.x1, clip.x1)));
  int y0 = static_cast<int>(std::floor(std::max(box.y1, clip.y1)));
  int x1 = static_cast<int>(std::ceil(std::min(box.x2, clip.x2)));
  int y1 = static_cast<int>(std::ceil(std::min(box.y2, clip.y2)));
  if (x1 <= x0 || y1 <= y0 || x1 - x0 > 16384 || y1 - y0 > 16384) return nullptr;

  // Device pixel of the resampled image → image pixel.
  cairo_matrix_t inv = ctm, shift, t1, t;
  if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) return nullptr;
  // cairo_matrix_multiply applies its first argument first. With x0 = 10 and a scale of 2, output
  // pixel 0 is device pixel 10, then user coordinate 5, which to_image takes into the picture.
  cairo_matrix_init_translate(&shift, x0, y0);
  cairo_matrix_multiply(&t1, &shift, &inv);
  cairo_matrix_multiply(&t, &t1, &to_image);

  cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, x1 - x0, y1 - y0);
  if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(out);
    return nullptr;
  }
  cairo_surface_flush(out);
  // Both pixman images work on the cairo surfaces' memory without copying it, so the surfaces must
  // outlive them.
  pixman_image_t* src = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, cairo_image_surface_get_width(image), cairo_image_surface_get_height(image),
      reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image)),
      cairo_image_surface_get_stride(image));
  pixman_image_t* dst_img = pixman_image_create_bits(
      PIXMAN_a8r8g8b8, x1 - x0, y1 - y0,
      reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(out)),
      cairo_image_surface_get_stride(out));
  pixman_transform_t pt = {{{fixed(t.xx), fixed(t.xy), fixed(t.x0)},
                            {fixed(t.yx), fixed(t.yy), fixed(t.y0)},
                            {0, 0, pixman_fixed_1}}};
  pixman_image_set_transform(src, &pt);
  // Samples past the border repeat the edge pixel; transparent ones would make the picture's edges
  // fade.
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  int n = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, pixman_fixed_1, pixman_fixed_1, PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC,
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, 4, 4);
  // The image keeps its own copy of the filter table, so ours is freed at once.
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  std::free(params);
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst_img, 0, 0, 0, 0, 0, 0, x1 - x0,
                           y1 - y0);
  pixman_image_unref(src);
  pixman_image_unref(dst_img);
  cairo_surface_mark_dirty(out);

  cairo_pattern_t* pat = cairo_pattern_create_for_surface(out);
  cairo_surface_destroy(out);
  cairo_matrix_t m;
  cairo_matrix_init_translate(&m, -x0, -y0);
  cairo_pattern_set_matrix(pat, &m);
  // The resampled pixels match the device one to one, so nearest copies them without smoothing a
  // second time.
  cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
  cairo_identity_matrix(cr);  // the pattern is in device pixels
  return pat;
}

}  // namespace

// Takes a reference of its own, which the destructor releases; the caller keeps and releases its
// own.
Canvas::Canvas(cairo_t* cr) : cr_(cairo_reference(cr)) {}

Canvas::~Canvas() { cairo_destroy(cr_); }

void Canvas::save() {
  cairo_save(cr_);
  stack_.push_back({false, 1});
}

void Canvas::save_layer(const std::optional<Rect>& bounds, float alpha) {
  cairo_save(cr_);
  // The clip comes before the group, so the layer needs no more room than the bounds, and it still
  // holds when restore() paints the layer.
  if (bounds) {
    cairo_new_path(cr_);
    cairo_rectangle(cr_, bounds->left, bounds->top, bounds->width(), bounds->height());
    cairo_clip(cr_);
  }
  cairo_push_group(cr_);
  stack_.push_back({true, std::clamp(alpha, 0.0f, 1.0f)});
}

void Canvas::restore() {
  // An extra restore is ignored, because cairo_restore without a matching save puts the context in
  // error.
  if (stack_.empty()) return;
  Entry e = stack_.back();
  stack_.pop_back();
  if (e.layer) {
    // The finished layer becomes the source and is painted once at the layer's alpha, so
    // overlapping shapes inside it do not show through each other. The cairo_restore follows,
    // since it drops the bounds clip and this source.
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, e.alpha);
  }
  cairo_restore(cr_);
}

void Canvas::translate(float dx, float dy) { cairo_translate(cr_, dx, dy); }
void Canvas::scale(float sx, float sy) {
  // A zero factor would leave a matrix without an inverse, which cairo treats as an error.
  if (sx != 0 && sy != 0) cairo_scale(cr_, sx, sy);
}
void Canvas::rotate(float degrees, float cx, float cy) {
  // Points go through these calls in reverse order. Turning (20,10) by 90 degrees about (10,10)
  // gives (10,0), then (0,10), and last (10,20).
  cairo_translate(cr_, cx, cy);
  cairo_rotate(cr_, radians(degrees));
  cairo_translate(cr_, -cx, -cy);
}

Matrix Canvas::total_matrix() const {
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  return {static_cast<float>(m.xx), static_cast<float>(m.xy), static_cast<float>(m.yx),
          static_cast<float>(m.yy), static_cast<float>(m.x0), static_cast<float>(m.y0)};
}

void Canvas::set_matrix(const Matrix& m) {
  cairo_matrix_t cm;
  cairo_matrix_init(&cm, m.sx, m.ky, m.kx, m.sy, m.tx, m.ty);
  if (cairo_matrix_invert(&cm) != CAIRO_STATUS_SUCCESS) return;  // a singular matrix
  // The test above overwrote cm with the inverse, so it is built again. Cairo's order of arguments
  // puts ky before kx.
  cairo_matrix_init(&cm, m.sx, m.ky, m.kx, m.sy, m.tx, m.ty);
  cairo_set_matrix(cr_, &cm);
}

void Canvas::clip_rect(const Rect& r, bool anti_alias) { clip_round_rect(r, 0, anti_alias); }

Rect Canvas::clip_bounds() const {
  double l = 0, t = 0, r = 0, b = 0;
  cairo_clip_extents(cr_, &l, &t, &r, &b);
  return Rect::ltrb(static_cast<float>(l), static_cast<float>(t), static_cast<float>(r),
                    static_cast<float>(b));
}

void Canvas::clip_round_rect(const Rect& r, float radius, bool anti_alias) {
  cairo_antialias_t old = cairo_get_antialias(cr_);
  cairo_set_antialias(cr_, anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_new_path(cr_);
  if (r.empty())
    cairo_rectangle(cr_, 0, 0, 0, 0);
  else
    add_round_rect(cr_, r, radius, radius);
  // Clipping intersects with the clip already in force. The antialias mode is put back afterwards,
  // as it would otherwise carry over to later drawing.
  cairo_clip(cr_);
  cairo_set_antialias(cr_, old);
}

void Canvas::clip_rects(const std::vector<Rect>& rects) {
  cairo_antialias_t old = cairo_get_antialias(cr_);
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, 0, 0, 0, 0);  // nothing, when there is no rectangle
  // One path holds all the rectangles, so the clip is their union; a clip for each would leave
  // just the part they share. With antialiasing off, touching rectangles leave no half-covered
  // seam.
  for (const Rect& r : rects)
    if (!r.empty()) cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_clip(cr_);
  cairo_set_antialias(cr_, old);
}

void Canvas::clear(Color color) {
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
  set_source_color(cr_, color);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void Canvas::draw_rect(const Rect& r, const Paint& paint) {
  paint_shape(cr_, paint, paint.style == PaintStyle::stroke, [&](cairo_t* cr, bool) {
    cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
    return false;
  });
}

void Canvas::draw_round_rect(const Rect& r, float rx, float ry, const Paint& paint) {
  paint_shape(cr_, paint, paint.style == PaintStyle::stroke, [&](cairo_t* cr, bool) {
    add_round_rect(cr, r, rx, ry);
    return false;
  });
}

void Canvas::draw_oval(const Rect& oval, const Paint& paint) {
  double rx = oval.width() / 2.0, ry = oval.height() / 2.0;
  // ellipse_arc needs radii above zero. draw_circle comes through here too, so a radius of zero or
  // less draws nothing.
  if (!(rx > 0 && ry > 0)) return;
  paint_shape(cr_, paint, paint.style == PaintStyle::stroke, [&](cairo_t* cr, bool) {
    cairo_new_sub_path(cr);
    ellipse_arc(cr, oval.left + rx, oval.top + ry, rx, ry, 0, 2 * kPi, false);
    cairo_close_path(cr);
    return false;
  });
}

void Canvas::draw_circle(float cx, float cy, float radius, const Paint& paint) {
  draw_oval(Rect::ltrb(cx - radius, cy - radius, cx + radius, cy + radius), paint);
}

void Canvas::draw_line(float x0, float y0, float x1, float y1, const Paint& paint) {
  paint_shape(cr_, paint, true, [&](cairo_t* cr, bool) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    return false;
  });
}

void Canvas::draw_point(float x, float y, const Paint& paint) {
  // A point is a filled dot whose size is the stroke width, whatever style the paint has: width 4
  // at (10,10) covers 8 to 12 both ways.
  Paint fill = paint;
  fill.style = PaintStyle::fill;
  paint_shape(cr_, fill, false, [&](cairo_t* cr, bool) {
    double w = paint.stroke_width > 0 ? paint.stroke_width : hairline(cr);
    if (paint.cap == StrokeCap::round) {
      cairo_new_sub_path(cr);
      cairo_arc(cr, x, y, w / 2, 0, 2 * kPi);
    } else {
      cairo_rectangle(cr, x - w / 2, y - w / 2, w, w);
    }
    return false;
  });
}

void Canvas::draw_path(const Path& path, const Paint& paint) {
  if (path.empty()) return;
  paint_shape(cr_, paint, paint.style == PaintStyle::stroke, [&](cairo_t* cr, bool) {
    add_path(cr, path);
    return false;
  });
}

void Canvas::draw_image(const Image& image, float x, float y, Sampling sampling,
                        const Paint* paint) {
  draw_image_rect(image, std::nullopt,
                  Rect::xywh(x, y, static_cast<float>(image.width()),
                             static_cast<float>(image.height())),
                  sampling, paint);
}

void Canvas::draw_image_rect(const Image& image, const std::optional<Rect>& src_in,
                             const Rect& dst, Sampling sampling, const Paint* paint) {
  Rect src = src_in.value_or(Rect::xywh(0, 0, static_cast<float>(image.width()),
                                        static_cast<float>(image.height())));
  if (src.empty() || dst.empty() || (!image.cairo_surface() && !image.is_packed())) return;
  cairo_matrix_t to_image;  // user space → image pixels
  // The call made last applies to a point first. For a source of 100 by 50 at the origin and a
  // destination of 200 by 100 at (10,10), user point (110,60) becomes (100,50) and then (50,25),
  // the middle of both.
  cairo_matrix_init_translate(&to_image, src.left, src.top);
  cairo_matrix_scale(&to_image, src.width() / static_cast<double>(dst.width()),
                     src.height() / static_cast<double>(dst.height()));
  cairo_matrix_translate(&to_image, -dst.left, -dst.top);

  cairo_save(cr_);
  if (paint) {
    cairo_set_operator(cr_, operator_of(paint->blend));
    cairo_set_antialias(cr_, paint->anti_alias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  }
  // The pattern's edge pixels are extended without end, so this clip is what keeps the picture
  // within dst. The paint's antialias mode shapes its edges.
  cairo_new_path(cr_);
  cairo_rectangle(cr_, dst.left, dst.top, dst.width(), dst.height());
  cairo_clip(cr_);
  // A packed picture is inflated only where it shows, and only for this drawing.
  std::shared_ptr<const Image> inflated;
  cairo_pattern_t* pat = nullptr;
  if (image.is_packed()) {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    if (x2 > x1 && y2 > y1) {
      if (records_pictures(cairo_get_target(cr_)))
        pat = packed_pattern(image);
      else
        inflated = image.unpacked();
    }
    // Either nothing shows or the pixels could not be had; the cairo_save above must still be
    // undone.
    if (!inflated && !pat) {
      cairo_restore(cr_);
      return;
    }
  }
  cairo_surface_t* pixels = inflated ? inflated->cairo_surface() : image.cairo_surface();
  bool resampled = false;
  if (!pat && sampling == Sampling::cubic)
    resampled = (pat = cubic_pattern(cr_, pixels, to_image, dst)) != nullptr;
  if (!pat) pat = cairo_pattern_create_for_surface(pixels);
  // A pattern from cubic_pattern already maps device pixels and has its filter, so both are left
  // alone.
  if (!resampled) {
    cairo_pattern_set_matrix(pat, &to_image);
    cairo_pattern_set_filter(pat, filter_of(sampling));
  }
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
  double alpha = paint ? color_alpha(paint->color) / 255.0 : 1.0;
  // The source is one solid colour, so the whole destination rectangle is cleared, even where the
  // picture is transparent.
  if (paint && paint->blend == BlendMode::clear) {
    set_source_color(cr_, effective_color(*paint));
    cairo_paint(cr_);
  } else if (paint && paint->tint) {
    set_source_color(cr_, effective_color(*paint));
    // The picture serves as a stencil: its alpha decides the coverage, while the colour comes from
    // the tint.
    cairo_mask(cr_, pat);
  } else {
    cairo_set_source(cr_, pat);
    cairo_paint_with_alpha(cr_, alpha);
  }
  cairo_pattern_destroy(pat);
  cairo_restore(cr_);
}

namespace {

// Cairo refuses clusters that do not cover the text and the glyphs exactly, and a refusal
// leaves the context unusable: check first.
bool clusters_fit(std::string_view utf8, const cairo_text_cluster_t* clusters, std::size_t count,
                  int glyphs) {
  std::size_t bytes = 0;
  int used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const cairo_text_cluster_t& c = clusters[i];
    if (c.num_bytes < 0 || c.num_glyphs < 0 || (c.num_bytes == 0 && c.num_glyphs == 0))
      return false;
    // Compares with what is left over instead of adding up first, so large counts cannot overflow
    // the sums.
    if (c.num_bytes > static_cast<int>(utf8.size() - bytes) || c.num_glyphs > glyphs - used)
      return false;
    const char* start = utf8.data() + bytes;
    // Each cluster must be valid UTF-8 by itself, so a two-byte letter split into clusters of one
    // byte each is refused.
    if (std::memchr(start, 0, static_cast<std::size_t>(c.num_bytes)) ||
        !g_utf8_validate(start, c.num_bytes, nullptr))
      return false;
    bytes += static_cast<std::size_t>(c.num_bytes);
    used += c.num_glyphs;
  }
  return bytes == utf8.size() && used == glyphs;
}

// Glyphs drawn with their text where the surface keeps text (PDF); just glyphs elsewhere.
void show_glyphs(cairo_t* cr, const cairo_glyph_t* glyphs, int count, std::string_view utf8,
                 const cairo_text_cluster_t* clusters, std::size_t cluster_count, bool backward) {
  if (cluster_count > 0 && cairo_surface_has_show_text_glyphs(cairo_get_target(cr)) &&
      clusters_fit(utf8, clusters, cluster_count, count)) {
    cairo_show_text_glyphs(
        cr, utf8.data(), static_cast<int>(utf8.size()), glyphs, count, clusters,
        static_cast<int>(cluster_count),
        backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : static_cast<cairo_text_cluster_flags_t>(0));
    return;
  }
  cairo_show_glyphs(cr, glyphs, count);
}

}  // namespace

void Canvas::draw_simple_text(std::string_view utf8, float x, float y, const Font& font,
                              const Paint& paint) {
  // Kept between calls on the same thread, so that its storage is reused.
  thread_local std::vector<GlyphRun> runs;
  runs.clear();
  layout_simple_text(font, utf8, x, y, &runs);
  paint_shape(cr_, paint, false, [&](cairo_t* cr, bool direct) {
    for (const GlyphRun& run : runs) {
      if (run.glyphs.empty() || !run.font) continue;
      cairo_set_scaled_font(cr, run.font->scaled);
      int n = static_cast<int>(run.glyphs.size());
      // Direct runs are painted one by one with the current source. Otherwise the outlines of all
      // runs gather in one path, so a gradient or blur spans the whole text.
      if (direct)
        show_glyphs(cr, run.glyphs.data(), n, run.text, run.clusters.data(), run.clusters.size(),
                    false);
      else
        cairo_glyph_path(cr, run.glyphs.data(), n);
    }
    return direct;
  });
  runs.clear();  // holds no face beyond the call
}

void Canvas::draw_glyphs(const Font& font, const std::vector<std::uint32_t>& glyphs,
                         const std::vector<Point>& positions, const Paint& paint,
                         const GlyphText* text) {
  // Holds the font instance until the drawing is done, because sf below is a plain pointer taken
  // from it.
  FontInstancePtr inst = font.instance();
  if (!inst) return;
  cairo_scaled_font_t* sf = inst->scaled;
  std::vector<cairo_glyph_t> g(std::min(glyphs.size(), positions.size()));
  for (std::size_t i = 0; i < g.size(); ++i) g[i] = {glyphs[i], positions[i].x, positions[i].y};
  if (g.empty()) return;
  std::vector<cairo_text_cluster_t> clusters;
  // Clusters count glyphs, so they are passed on when no glyph was dropped for want of a position.
  // Left empty, they make show_glyphs draw plain glyphs.
  if (text && g.size() == glyphs.size()) {
    clusters.reserve(text->clusters.size());
    for (const TextCluster& c : text->clusters) clusters.push_back({c.bytes, c.glyphs});
  }
  const std::string_view utf8 = text ? text->utf8 : std::string_view();
  const bool backward = text && text->backward;
  paint_shape(cr_, paint, false, [&](cairo_t* cr, bool direct) {
    cairo_set_scaled_font(cr, sf);
    int n = static_cast<int>(g.size());
    if (direct)
      show_glyphs(cr, g.data(), n, utf8, clusters.data(), clusters.size(), backward);
    else
      cairo_glyph_path(cr, g.data(), n);
    return direct;
  });
}

}  // namespace wren::gfx
