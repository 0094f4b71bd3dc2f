// The geometry of the three panes, the hit test, and the drawing of a frame: sidebar, list
// header, note rows, load status, detail pane, dividers, drag badge and the feedback button.
// Every pixel of the canvas is painted each frame: the software canvas is never cleared.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "gfx/font.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"

namespace wren {

namespace {

// Lays out the panes, tells which part lies under a point, and paints a frame. Positions are in
// DIPs, while width_px and height_px are device pixels; scale converts between them, and set_size
// must set all three before the other methods give useful answers. draw settles the theme, clears
// the canvas, paints the panes under a scaled matrix, then restores it and puts the feedback
// button on top in pixels. hit_test repeats the geometry that the painting uses, so a change to
// one needs the same change in the other. A window with a detached_id has the detail pane alone,
// which is why most methods test for it first.
constexpr gfx::Color kDarkBase = 0xFF1E1E1E;
constexpr gfx::Color kLightBase = 0xFFFFFFFF;
constexpr std::size_t kThumbnailCacheLimit = 400;
constexpr off_t kLargestThumbnail = 16'777'215;

// Looked up on the first call and kept for the life of the process, so later frames skip the font
// search.
const gfx::TypefacePtr& error_typeface() {
  static const gfx::TypefacePtr face = gfx::FontManager::shared().default_typeface(400, false);
  return face;
}

// The whole file when it is a regular file of 1 to 16,777,215 bytes; a link or a FIFO is never
// followed or waited on.
std::optional<std::string> read_thumbnail_file(const std::u16string& path) {
  // O_NOFOLLOW makes the open fail when the last component is a link. O_NONBLOCK lets the open of
  // a FIFO return at once, so that the regular-file test below can turn it down.
  const int fd = ::open(to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asks the open descriptor rather than the path, so type and size belong to the file being read
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
      st.st_size > kLargestThumbnail)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file became shorter after its size was taken. The partial bytes are dropped
    // instead of being returned with a tail of zeros.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

// ---- Geometry ----

double MainView::sidebar_width() const {
  // A hidden sidebar counts as zero here although split.sidebar_width keeps its value, so callers
  // need not test split.shown themselves.
  if (!detached_id.empty() || !split.shown) return 0;
  return split.sidebar_width;
}

// One DIP past the sidebar is left for its divider: a sidebar of 200 puts the list at 201. A
// hidden sidebar takes its divider with it, and the list starts at 0.
double MainView::list_left() const {
  if (!detached_id.empty() || !split.shown) return 0;
  return split.sidebar_width + 1;
}

double MainView::list_right() const {
  if (!detached_id.empty()) return 0;
  return list_left() + split.list_width;
}

// One more DIP for the list's divider. With a sidebar of 200 and a list of 280, the list ends at
// 481 and the detail pane starts at 482.
double MainView::detail_left() const {
  if (!detached_id.empty()) return 0;
  return list_right() + 1;
}

double MainView::min_size() const {
  if (!detached_id.empty()) return 400;
  return std::max(0.0, split.min_width());
}

// Takes device pixels and derives the size in DIPs: 1500 px at scale 1.5 is 1000. A scale of zero
// or less is treated as 1, which also keeps the divisions by scale valid.
void MainView::set_size(std::int32_t w_px, std::int32_t h_px, double new_scale) {
  width_px = w_px;
  height_px = h_px;
  scale = new_scale > 0 ? static_cast<float>(new_scale) : 1.0f;
  const double W = width_px / static_cast<double>(scale);
  const double H = height_px / static_cast<double>(scale);
  // Comes before the sidebar and list are sized, because both read widths that this call may
  // change. A detached window has no columns and leaves the split alone.
  if (detached_id.empty()) split.set_window_width(W);
  detail_stack.slide_distance = H;
  sidebar.set_geometry(std::max(0.0, split.sidebar_width), H);
  // The old offset may lie past the end in a taller window. The inner max keeps the upper bound
  // from going below zero, since clamp requires ordered bounds.
  sidebar_scroll = std::clamp(sidebar_scroll, 0.0, std::max(0.0, sidebar.content_height() - H));
  list.table().set_viewport_size(split.list_width, std::max(0.0, H - list_header_height()));
}

// Works from the press, whose screen and window positions are both known. With a press at screen
// (800, 400) and window (100, 50), the point (120, 50) at scale 1.5 gives (830, 400).
std::pair<std::int32_t, std::int32_t> MainView::to_screen(double x, double y) const {
  return {press_screen.first + static_cast<std::int32_t>(std::lround(scale * (x - press_point.first))),
          press_screen.second +
              static_cast<std::int32_t>(std::lround(scale * (y - press_point.second)))};
}

// Tests run from the topmost target down. The button floats over the panes, and the dividers' grab
// zones reach into the panes beside them, so both must be asked before the panes.
MainView::Hit MainView::hit_test(double x, double y) const {
  if (!detached_id.empty()) return Hit::detail;
  const double s = scale;
  const double r = 18 * s;
  const double cx = width_px - 16 * s - r;
  const double cy = height_px - 16 * s - r;
  // The point is turned into pixels because the button is placed in pixels from the bottom right
  // corner, just as draw_feedback_button does it.
  if (std::hypot(x * s - cx, y * s - cy) <= r) return Hit::feedback_button;
  const bool sidebar_shown = split.shown;
  // The one-DIP line is given a wider grip: for a sidebar of 200 it answers from 197.5 to 203.5.
  if (sidebar_shown && std::abs(x - (split.sidebar_width + 0.5)) <= 3) return Hit::sidebar_divider;
  const double left = list_left();
  const double w = split.list_width;
  if (std::abs(x - (left + w + 0.5)) <= 3) return Hit::list_divider;
  if (sidebar_shown && x < split.sidebar_width) return Hit::sidebar;
  if (x < left || x >= left + w) return Hit::detail;
  if (y >= list_header_height()) return Hit::list;

  const double lx = x - left;
  const tamble::NotesHeaderLayout l = tamble::notes_header_layout(header, w);
  // While the search field is shown, the title and the two buttons cannot be hit. The clear button
  // is tested before the field and exists only when there is text; the rest of the header counts
  // as list.
  if (header.search_shown()) {
    if (!header.search_text().empty() && std::abs(lx - l.clear_x) <= 9 &&
        std::abs(y - l.buttons_y) <= 9)
      return Hit::search_clear;
    if (lx >= l.field_left && lx < l.field_right && y >= l.field_top && y < l.field_bottom)
      return Hit::search_field;
    return Hit::list;
  }
  if (std::hypot(lx - l.search_x, y - l.buttons_y) <= 16) return Hit::search_button;
  if (std::hypot(lx - l.new_note_x, y - l.buttons_y) <= 16) return Hit::new_note_button;
  if (lx >= l.title_left && lx < l.title_right && std::abs(y - l.buttons_y) <= 14)
    return Hit::list_title;
  return Hit::list;
}

// ---- Drawing ----

void MainView::draw(gfx::Canvas* canvas) {
  if (!canvas) return;
  const bool now_dark = is_dark_theme();
  // Done before the clear, so that the whole frame, background included, uses the colours of one
  // theme.
  if (now_dark != dark) apply_appearance(now_dark);
  // The canvas keeps its last frame: the pixels where two panes' blended edges meet at a
  // fractional scale would otherwise blend over their old selves, frame after frame.
  canvas->clear(dark ? kDarkBase : kLightBase);
  frame_drawn = true;
  canvas->save();
  canvas->scale(scale, scale);
  draw_panes(*canvas, dark);
  canvas->restore();
  // Drawn after the restore, since its coordinates are device pixels and the scale must not apply
  // twice.
  if (detached_id.empty()) draw_feedback_button(*canvas);
  if (!offscreen) sync_web_blocks();
}

void MainView::draw_panes(gfx::Canvas& canvas, bool dark_now) {
  const double W = width_px / static_cast<double>(scale);
  const double H = height_px / static_cast<double>(scale);
  const gfx::Color base = dark_now ? kDarkBase : kLightBase;
  if (!detached_id.empty()) {
    canvas.draw_rect(gfx::Rect::ltrb(0, 0, gfx::to_float(W), gfx::to_float(H)), gfx::Paint(base));
    draw_detail(canvas, dark_now);
    return;
  }
  const double sw = sidebar_width();
  const double left = list_left();
  const double lw = split.list_width;
  // A frame that repaints one area (a caret's blink) skips the columns it does not reach.
  const gfx::Rect clip = canvas.clip_bounds();
  // The comparisons are strict, so a column that only touches the clip is skipped: a list from 201
  // to 481 is not painted for a clip that starts at 481.
  const auto reaches = [&clip](double l, double r) { return r > clip.left && l < clip.right; };
  if (split.shown && sw > 0 && reaches(0, sw))
    tamble::paint_sidebar_row(canvas, sidebar, 0, 0, sw, H, sidebar_scroll, palette,
                              accessibility_sidebar_focused());

  tamble::NotesHeaderInfo info;
  info.dark = dark_now;
  // Only 1 and 2 are passed on as buttons; other hover values become 0 before the cast.
  info.hovered = static_cast<tamble::HeaderButton>(header_hover == 1 || header_hover == 2
                                                        ? header_hover
                                                        : 0);
  if (drag == DragState::button && pressed_hit == Hit::new_note_button)
    info.pressed = tamble::HeaderButton::new_note;
  else if (drag == DragState::button && pressed_hit == Hit::search_button)
    info.pressed = tamble::HeaderButton::search;
  info.focused = focus == focus_search && header.search_shown();
  info.caret = search_caret;
  info.caret_shown = true;
  info.placeholder = tr_wide("Search");
  if (reaches(left, left + lw)) {
    tamble::paint_notes_header(canvas, header, left, 0, lw, info);
    // The first screen's rows stand only for a store that opens.
    if (!first_screen_shown || notes::status() != notes::status_failed)
      tamble::paint_note_row(canvas, list, left, list_header_height(), lw,
                             std::max(0.0, H - list_header_height()), dark_now,
                             [this](const tamble::NoteItem& item) {
                               return note_thumbnail(item.thumbnail_path, item.thumbnail_stamp);
                             },
                             accessibility_list_focused());
    // Comes after the rows, so the spinner or the error text lies over them.
    draw_load_status(canvas, dark_now);
  }

  const double dl = detail_left();
  // Laid down before draw_detail, so areas which that call leaves unpainted show the base colour.
  // Nothing is filled when the list reaches the window's edge.
  if (dl < W) canvas.draw_rect(gfx::Rect::ltrb(gfx::to_float(dl), 0, gfx::to_float(W), gfx::to_float(H)), gfx::Paint(base));
  draw_detail(canvas, dark_now);

  if (split.shown) {
    // The alpha is forced to opaque, because this colour has to cover what lies under the
    // divider's strip.
    const gfx::Color column = tamble::to_argb(palette[0], 1) | 0xFF000000u;
    draw_divider(canvas, split.sidebar_width, dark_now ? 0x24FFFFFF : 0x29000000, true, column,
                 dark_now);
  }
  draw_divider(canvas, list_right(), dark_now ? 0x1AFFFFFF : 0x1A000000, false, base, dark_now);

  // Painted after the panes and dividers, so the badge stays visible wherever the pointer takes
  // it.
  if (drag == DragState::note_drag && !drag_ids.empty())
    tamble::paint_drag_badge(canvas, drag_point.first, drag_point.second,
                             static_cast<std::int64_t>(drag_ids.size()), dark_now);
}

void MainView::draw_load_status(gfx::Canvas& canvas, bool dark_now) {
  const double left = list_left();
  const double lw = split.list_width;
  const std::int32_t status = notes::status();
  if (spinner_shown()) {
    // Nanoseconds become seconds. As the phase follows the clock and not a frame count, the
    // spinner keeps its speed when frames are dropped.
    const double phase = static_cast<double>(tamble::monotonic_ns()) / 1e9;
    tamble::paint_spinner(canvas, left + lw / 2, 172, phase, dark_now);
  } else if (status == notes::status_failed) {
    canvas.save();
    // Keeps the single line of text 16 DIPs inside the list's edges; in a narrow list it is cut
    // off instead of running into the detail pane.
    canvas.clip_rect(gfx::Rect::ltrb(gfx::to_float(left + 16), 52, gfx::to_float(left + lw - 16), 252), false);
    gfx::Paint ink(dark_now ? 0xA0FFFFFF : 0x8C000000);
    canvas.draw_simple_text(tr("The notes could not be opened. See Help ▸ Show Logs…"),
                            gfx::to_float(left + 16), 92, tamble::ui_font(error_typeface(), 13), ink);
    canvas.restore();
  }
}

// A 1-DIP divider on whole device pixels at any scale, drawn without anti-aliasing.
void MainView::draw_divider(gfx::Canvas& canvas, double x, gfx::Color line, bool right_edge,
                            gfx::Color column, bool dark_base) {
  const gfx::Matrix m = canvas.total_matrix();
  const double s = m.sx, tx = m.tx, ty = m.ty;
  const double H = height_px / static_cast<double>(scale);
  // Both edges are rounded to whole pixels. For x = 200 at scale 1.5 with no offset, the strip
  // runs from 300 to 302; the max on the right edge keeps it at least one pixel wide at small
  // scales.
  const double left = std::floor(x * s + tx + 0.5);
  const double right = std::max(std::floor((x + 1) * s + tx + 0.5), left + 1);
  // The line may be thinner than its strip: in that example it is one pixel of the two. right_edge
  // puts it at 301, next to the following pane, and otherwise it is at 300.
  const double w = std::min(std::max(1.0, std::floor(s)), right - left);
  const double start = right_edge ? right - w : left;
  const double top = ty, bottom = H * s + ty;
  canvas.save();
  // The coordinates above already include scale and offset, so the matrix is reset to keep them
  // from being applied again.
  canvas.set_matrix({});
  gfx::Paint paint(column);
  paint.anti_alias = false;
  // Fills the whole strip with the neighbouring column's colour, so the pixel the line does not
  // use blends in with that pane.
  canvas.draw_rect(gfx::Rect::ltrb(gfx::to_float(left), gfx::to_float(top), gfx::to_float(right), gfx::to_float(bottom)), paint);
  paint.color = dark_base ? kDarkBase : kLightBase;
  const gfx::Rect line_rect = gfx::Rect::ltrb(gfx::to_float(start), gfx::to_float(top), gfx::to_float(start + w), gfx::to_float(bottom));
  // An opaque base goes under the line because the line's colour is translucent; without it the
  // result would depend on the column's colour.
  canvas.draw_rect(line_rect, paint);
  paint.color = line;
  canvas.draw_rect(line_rect, paint);
  canvas.restore();
}

namespace {

// The button around its centre (cx, cy) in pixels at scale s: shadow, face, rim and icon.
void paint_feedback_button(gfx::Canvas& canvas, double cx, double cy, double s, gfx::Color face,
                           bool dark) {
  const double r = 18 * s;
  gfx::Paint shadow(0x38000000);
  // The floor of half a pixel keeps the shadow soft at very small scales.
  shadow.blur_sigma = gfx::to_float(std::max(0.5, 2.5 * s));
  canvas.draw_circle(gfx::to_float(cx), gfx::to_float(cy + s), gfx::to_float(r), shadow);
  canvas.draw_circle(gfx::to_float(cx), gfx::to_float(cy), gfx::to_float(r), gfx::Paint(face));
  // At least one pixel wide. The stroke is centred half its width inside the circle, so its outer
  // edge meets the face's edge: at scale 1 it covers radius 17 to 18.
  const double rim = std::max(1.0, 0.5 * s);
  canvas.draw_circle(gfx::to_float(cx), gfx::to_float(cy), gfx::to_float(r - rim / 2),
                     gfx::Paint::stroked(dark ? 0x40FFFFFF : 0x33000000, gfx::to_float(rim)));

  // The icon: two speech bubbles in the button's 36 × 36 box.
  const double bx = cx - r, by = cy - r;
  // Maps the icon's units to pixels, with 0 at the box's left edge and 18 at the button's centre.
  const auto X = [&](double v) { return gfx::to_float(bx + v * s); };
  const auto Y = [&](double v) { return gfx::to_float(by + v * s); };
  gfx::Paint pen = gfx::Paint::stroked(dark ? 0xFFE6E6E6 : 0xFF3A3A3A, gfx::to_float(1.4 * s));
  pen.cap = gfx::StrokeCap::round;
  pen.join = gfx::StrokeJoin::round;
  const float corner = gfx::to_float(3 * s);
  canvas.draw_round_rect(gfx::Rect::ltrb(X(8), Y(10), X(21), Y(19)), corner, corner, pen);
  gfx::Path tail1;
  tail1.move_to(X(11), Y(19)).line_to(X(10), Y(22.5)).line_to(X(14), Y(19));
  canvas.draw_path(tail1, pen);
  const gfx::Rect second = gfx::Rect::ltrb(X(15), Y(15), X(28), Y(25));
  // Filled with the face colour first, so the outline of the first bubble does not show through
  // where the two overlap.
  canvas.draw_round_rect(second, corner, corner, gfx::Paint(face));
  canvas.draw_round_rect(second, corner, corner, pen);
  gfx::Path tail2;
  tail2.move_to(X(21.5), Y(25)).line_to(X(26), Y(28.5)).line_to(X(25), Y(25));
  canvas.draw_path(tail2, pen);
  gfx::Paint lines = pen;
  lines.stroke_width = gfx::to_float(1.2 * s);
  canvas.draw_line(X(18), Y(18.6), X(25), Y(18.6), lines);
  canvas.draw_line(X(18), Y(21.6), X(23), Y(21.6), lines);
}

}  // namespace

// The blurred shadow costs more than the rest of the frame's chrome together: the button is
// drawn once per look into an image (src-over is associative, so the image over the panes
// gives the same pixels) and blitted at whole pixels, its sub-pixel offset baked in.
void MainView::draw_feedback_button(gfx::Canvas& canvas) {
  const double s = scale;
  const double r = 18 * s;
  const double cx = width_px - 16 * s - r;
  const double cy = height_px - 16 * s - r;
  // Left out when the window is too small for the circle to fit inside its left and top edges.
  if (cx < r || cy < r) return;

  // The pressed look holds only while the pointer is over the button, so dragging off it shows
  // that letting go there is no click on it.
  const bool pressed = drag == DragState::button && pressed_hit == Hit::feedback_button &&
                       hover_hit == Hit::feedback_button;
  const bool hovered = hover_hit == Hit::feedback_button;
  const gfx::Color face = pressed   ? (dark ? 0xFF555555 : 0xFFE2E2E2)
                          : hovered ? (dark ? 0xFF484848 : 0xFFF2F2F2)
                                    : (dark ? 0xFF3C3C3C : 0xFFFFFFFF);
  // At scale 1.25 and a width of 1500 the centre is at 1457.5: the image is placed by the 1457,
  // and the 0.5 is drawn into it.
  const double ix = std::floor(cx), iy = std::floor(cy);
  const double fx = cx - ix, fy = cy - iy;
  ButtonImage& b = button_image;
  // Each input that alters the picture is part of this test. Something new that changes the
  // button's look must be added here and to ButtonImage, or an old image would go on being shown.
  if (!b.image || b.scale != s || b.face != face || b.dark != dark || b.fx != fx || b.fy != fy) {
    // Room for the circle, the one-DIP drop and three sigmas of blur on every side.
    const int margin = static_cast<int>(std::ceil(r + s + 3 * std::max(0.5, 2.5 * s))) + 2;
    // The centre lies up to one pixel past the margin, hence the extra two pixels. At scale 1 the
    // margin is 29 and the surface 60 pixels square.
    auto surface = gfx::Surface::make(2 * margin + 2, 2 * margin + 2);
    if (!surface) return;
    paint_feedback_button(surface->canvas(), margin + fx, margin + fy, s, face, dark);
    b = ButtonImage{s, dark, face, fx, fy, margin, surface->snapshot()};
    // A failed snapshot leaves the image null, so the next frame tries again.
    if (!b.image) return;
  }
  canvas.save();
  canvas.set_matrix({});
  // Taking the margin off puts the image's centre back at the button's. With whole coordinates and
  // no scaling, nearest sampling copies pixel for pixel.
  canvas.draw_image(*b.image, gfx::to_float(ix - b.margin), gfx::to_float(iy - b.margin), gfx::Sampling::nearest);
  canvas.restore();
}

// ---- Thumbnails ----

std::shared_ptr<const gfx::Image> MainView::note_thumbnail(const std::u16string& path,
                                                           std::uint64_t stamp) {
  // A hit needs the same stamp as well as the same path, so a thumbnail with a new stamp is read
  // again. A null image is a hit too.
  if (auto it = thumbnails.find(path); it != thumbnails.end() && it->second.first == stamp)
    return it->second.second;
  std::shared_ptr<const gfx::Image> image;
  if (std::optional<std::string> bytes = read_thumbnail_file(path)) {
    std::int32_t w = 0, h = 0;
    std::vector<std::uint8_t> pixels;
    bool has_alpha = false;
    // The decoded rows are packed at four bytes a pixel with no padding, so the stride is the
    // width times 4.
    if (decode_image(*bytes, w, h, pixels, has_alpha) && w > 0 && h > 0)
      image = gfx::Image::from_bgra(pixels.data(), w, h, static_cast<std::size_t>(w) * 4,
                                    gfx::AlphaType::unpremul);
  }
  // The cache is emptied whole instead of by age, which happens once it holds 401 entries. Images
  // already handed out live on through their shared pointers.
  if (thumbnails.size() > kThumbnailCacheLimit) thumbnails.clear();
  // Failures are stored as null too, so an unreadable file is not opened again each frame but only
  // when its stamp changes or the cache has been emptied.
  thumbnails[path] = {stamp, image};
  return image;
}

}  // namespace wren
