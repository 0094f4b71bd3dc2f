/*
 * Paints the feedback chat with cairo and Pango and records which rectangles answer clicks. A draw
 * first matches the Pango context to the target, then computes the layout, paints each part and
 * measures the list's content; if the chat sticks to its end and the scroll limit has moved, it
 * paints once more at the new offset. Measured texts, icons and thumbnails are kept between
 * paints, and a change of style discards them all. Messages, attachments and the notice are read
 * from the shared chat object, while the scroll offset and click regions belong to the painter and
 * describe its last paint.
 */
#include "feedback/chat_paint.hpp"

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <utility>

#include "feedback/chat_conversation.hpp"
#include "gfx/image.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"

namespace wrenfeedback {
namespace {

constexpr ChatRgb kGrey{120, 120, 128};
constexpr ChatRgb kRed{255, 59, 48};
constexpr ChatRgb kInk{30, 30, 30};
constexpr ChatRgb kTitleInk{20, 20, 20};
constexpr ChatRgb kButtonFill{228, 228, 232};
constexpr ChatRgb kWhite{255, 255, 255};

// The order must match kPoints below, and the value also indexes the font array and goes into the
// text cache key. kFontCount sizes both arrays, so it stays last.
enum Font { kButton, kSmall, kTiny, kTitle, kFontCount };
constexpr double kPoints[kFontCount] = {8.25, 7.9, 6.75, 9};

void set_colour(cairo_t* cr, ChatRgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

// A rounded fill over (left, top, right + 1, bottom + 1), as the rounded rectangles of the
// other platform include their far edges.
void fill_round_rect(cairo_t* cr, const ChatRect& r, double radius, ChatRgb colour) {
  const double l = r.left, t = r.top, w = r.width() + 1, h = r.height() + 1;
  // A radius above half the shorter side would make the corner arcs overlap, so it is cut to that
  // half, and to zero for an inverted rectangle.
  radius = std::max(0.0, std::min({radius, w / 2, h / 2}));
  // Starts without a current point; otherwise cairo would draw a line from the previous position
  // to the first arc.
  cairo_new_sub_path(cr);
  // The four arcs run clockwise from the top right corner, and cairo joins each to the end of the
  // one before, which draws the straight edges.
  cairo_arc(cr, l + w - radius, t + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, l + w - radius, t + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, l + radius, t + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, l + radius, t + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  set_colour(cr, colour);
  cairo_fill(cr);
}

// Owns one reference to a Pango layout together with its size in pixels, measured once at
// construction. It can be moved but not copied. Move assignment swaps the pointers, so the old
// layout is released when the moved-from object dies. A null p means nothing has been measured
// yet, or that there is nothing to show.
struct Layout {
  PangoLayout* p = nullptr;
  int width = 0, height = 0;
  Layout() = default;
  explicit Layout(PangoLayout* layout) : p(layout) { pango_layout_get_pixel_size(p, &width, &height); }
  Layout(Layout&& other) noexcept : p(std::exchange(other.p, nullptr)), width(other.width), height(other.height) {}
  Layout& operator=(Layout&& other) noexcept {
    std::swap(p, other.p);
    width = other.width;
    height = other.height;
    return *this;
  }
  ~Layout() {
    if (p) g_object_unref(p);
  }
};

// The two wrapping kinds break text over several lines; the two single kinds keep it on one line
// and end it with an ellipsis when a width is set.
enum class Line { wrap, single, single_right, wrap_right };

// What a bubble measured, kept across paints until its text, detail or width changes.
struct EntryMetrics {
  std::string text, err;
  // -1 matches no real width, so the first comparison fails and the text gets measured.
  int wrap_width = -1, detail_width = -1;
  Layout bubble, detail;
  // The status line depends on the state and the attachment count.
  int status_ok = -2, status_images = -1;
  bool status_queued = false;
  Layout status;
  // The paint generation that last asked for this entry; sweep drops the entries whose number is
  // out of date.
  unsigned used = 0;
};

// Owns an icon's surface. The surface stays null when the theme has no such icon, and that result
// is kept too, so a missing icon is not looked up at each paint. Held through a unique_ptr, since
// a copy would destroy the surface twice.
struct Glyph {
  cairo_surface_t* surface = nullptr;
  ~Glyph() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// Owns one attachment's preview. A null surface means no preview could be made, and draw_strip
// then paints a generic file icon.
struct Thumbnail {
  cairo_surface_t* surface = nullptr;
  ~Thumbnail() {
    if (surface) cairo_surface_destroy(surface);
  }
};

// Identifies the pending attachments so that thumbnails are rebuilt only when the list changes. It
// hashes the first and last 4096 bytes rather than the whole data, because it runs at each paint
// of the strip: of 10000 bytes it reads 0 to 4095 and 5904 to 9999.
std::string attachment_signature(const std::vector<Attachment>& pending) {
  std::string signature;
  for (const auto& a : pending) {
    // Never more than the data's size, so the subtraction for the tail cannot wrap around; data
    // shorter than 4096 bytes is hashed whole both times.
    const std::size_t edge = std::min<std::size_t>(a.data.size(), 4096);
    signature += a.name + '\0' + std::to_string(a.data.size()) + '\0' +
                 std::to_string(std::hash<std::string_view>()(std::string_view(a.data).substr(0, edge))) +
                 std::to_string(std::hash<std::string_view>()(std::string_view(a.data).substr(a.data.size() - edge))) +
                 '\n';
  }
  return signature;
}

}  // namespace

// A point is 1/72 inch, so 8.25 points at 96 dpi are 11 pixels. Rounding to whole pixels means
// sizes do not grow in exact proportion to the dpi: 7.9 points give 11 pixels at 96 dpi but 21 at
// 192.
int chat_style::font_pixels(double points, double dpi) { return static_cast<int>(std::lround(points * dpi / 72.0)); }

// The painter's caches and the results of its last paint. It has no destructor for the raw Pango
// and cairo handles; ChatPainter's destructor releases those, while the layouts, icons and
// thumbnails release themselves.
struct ChatPainter::State {
  double dpi = 96;
  std::string family;
  PangoContext* context = nullptr;
  PangoFontDescription* fonts[kFontCount] = {};
  // Keyed by time_id, which therefore has to be unique among the messages: two with the same value
  // would share one measurement and remeasure it in turn.
  std::unordered_map<double, EntryMetrics> entries;
  std::unordered_map<std::string, Layout> texts;  // labels, notice, counters
  std::unordered_map<std::string, std::unique_ptr<Glyph>> glyphs;
  // The signature and side length the thumbnails were made for; rebuild_thumbnails returns early
  // while it matches.
  std::string thumbnail_key;
  std::vector<std::unique_ptr<Thumbnail>> thumbnails;
  // Counts draws, not paints: a draw that paints twice uses one number for both, so sweep sees the
  // entries of either pass as current.
  unsigned generation = 0;
  int scroll = 0;
  int content_height = 0;
  int max_scroll = 0;
  // Rebuilt by each paint in painting order; hit returns the first match.
  std::vector<ChatHitRegion> regions;
  ChatLayout layout;

  int s(double x) const { return chat_px(x, dpi); }

  // Replaces the font descriptions and then empties every cache. The cache keys hold neither the
  // dpi nor the family, so a text kept from the old style would be found again and painted at the
  // wrong size.
  void make_fonts() {
    for (int i = 0; i < kFontCount; ++i) {
      if (fonts[i]) pango_font_description_free(fonts[i]);
      fonts[i] = pango_font_description_new();
      if (!family.empty()) pango_font_description_set_family(fonts[i], family.c_str());
      // An absolute size is in device units and is not scaled again by Pango's own resolution.
      // PANGO_SCALE is 1024, so 11 pixels are passed as 11264.
      pango_font_description_set_absolute_size(
          fonts[i], chat_style::font_pixels(kPoints[i], dpi) * static_cast<double>(PANGO_SCALE));
      pango_font_description_set_weight(fonts[i], i == kTitle ? PANGO_WEIGHT_SEMIBOLD : PANGO_WEIGHT_NORMAL);
    }
    entries.clear();
    texts.clear();
    glyphs.clear();
    thumbnail_key.clear();
    thumbnails.clear();
  }

  // Builds an unmeasured layout and hands its reference to the caller, who wraps it in a Layout.
  // The width is in pixels; zero or less sets no width, so the text takes its natural one.
  PangoLayout* new_layout(Font font, const std::string& text, int width, Line line) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, fonts[font]);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    if (width > 0) pango_layout_set_width(layout, width * PANGO_SCALE);
    if (line == Line::wrap || line == Line::wrap_right) {
      // Breaks between words where it can and inside a word where it must, so a long link does not
      // run out of its bubble.
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    } else {
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      // Keeps line breaks inside the text from starting new lines, which the ellipsis alone would
      // not prevent.
      pango_layout_set_single_paragraph_mode(layout, TRUE);
    }
    if (line == Line::single_right || line == Line::wrap_right) pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
    return layout;
  }

  // A measured text, kept while it is painted.
  const Layout& text(Font font, const std::string& value, int width, Line line) {
    // The first two characters have a fixed length and a NUL ends the width. Without the NUL,
    // width 1 with the text "23" and width 12 with the text "3" would give the same key.
    std::string key;
    key.reserve(value.size() + 16);
    key += static_cast<char>('0' + font);
    key += static_cast<char>('0' + static_cast<int>(line));
    key += std::to_string(width);
    key += '\0';
    key += value;
    auto it = texts.find(key);
    // The map's nodes stay in place when it grows, so the returned reference holds until texts is
    // cleared, in sweep or make_fonts.
    if (it == texts.end()) it = texts.emplace(std::move(key), Layout(new_layout(font, value, width, line))).first;
    return it->second;
  }

  void show(cairo_t* cr, const Layout& layout, double x, double y, ChatRgb colour) {
    set_colour(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.p);
  }

  // One line in `rect`: at its top, or centred in its height.
  void draw_line(cairo_t* cr, Font font, const std::string& value, const ChatRect& rect, ChatRgb colour,
                 bool centred, bool right = false) {
    // new_layout takes a width of zero or less as no limit, so without this check the text would
    // run out of a rectangle that has no room.
    if (rect.width() <= 0) return;
    const Layout& l = text(font, value, rect.width(), right ? Line::single_right : Line::single);
    const int y = centred ? rect.top + (rect.height() - l.height) / 2 : rect.top;
    show(cr, l, rect.left, y, colour);
  }

  // A symbolic icon in `colour`, `size` pixels square at the target's device scale.
  cairo_surface_t* glyph(const char* name, ChatRgb colour, int size, int scale) {
    // Whatever changes the pixels is part of the key: name, colour, size and scale.
    std::string key = std::string(name) + '/' + std::to_string(colour.r) + ',' + std::to_string(colour.g) + ',' +
                      std::to_string(colour.b) + '/' + std::to_string(size) + 'x' + std::to_string(scale);
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return it->second->surface;
    auto made = std::make_unique<Glyph>();
    GtkIconInfo* info = gtk_icon_theme_lookup_icon_for_scale(gtk_icon_theme_get_default(), name, size, scale,
                                                             GTK_ICON_LOOKUP_FORCE_SIZE);
    if (info) {
      GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, 1.0};
      if (GdkPixbuf* pixbuf = gtk_icon_info_load_symbolic(info, &rgba, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        // The surface carries the device scale, so at scale 2 an icon of size 16 holds 32 × 32
        // pixels but still covers 16 units when painted.
        made->surface = gdk_cairo_surface_create_from_pixbuf(pixbuf, scale, nullptr);
        g_object_unref(pixbuf);
      }
      g_object_unref(info);
    }
    cairo_surface_t* surface = made->surface;
    // Stored even when no surface was made. The map keeps ownership, so callers must not destroy
    // what they get.
    glyphs.emplace(std::move(key), std::move(made));
    return surface;
  }

  // A glyph centred in `rect`, as large as the icon font's glyphs.
  void draw_glyph(cairo_t* cr, const char* name, ChatRgb colour, const ChatRect& rect) {
    // Shrinks to the rectangle when that is smaller than s(16), but never below one pixel, so the
    // icon theme is not asked for an empty size.
    const int size = std::max(1, std::min({s(16), rect.width(), rect.height()}));
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
    // Icons are loaded for whole scales only, so a device scale of 1.5 is rounded to 2.
    cairo_surface_t* surface = glyph(name, colour, size, std::max(1, static_cast<int>(std::lround(sx))));
    if (!surface) return;
    cairo_save(cr);
    cairo_set_source_surface(cr, surface, rect.left + (rect.width() - size) / 2, rect.top + (rect.height() - size) / 2);
    cairo_paint(cr);
    cairo_restore(cr);
  }

  void draw_close_cross(cairo_t* cr, const ChatRect& rect, ChatRgb colour) {
    // Whole pixels and at least one: 1.4 gives 1 at 96 dpi and 2 at 144.
    const double pen = std::max(1L, std::lround(1.4 * dpi / 96));
    const int cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2, d = s(3.5);
    cairo_save(cr);
    set_colour(cr, colour);
    cairo_set_line_width(cr, pen);
    cairo_move_to(cr, cx - d, cy - d);
    cairo_line_to(cr, cx + d + 1, cy + d + 1);
    cairo_move_to(cr, cx + d, cy - d);
    cairo_line_to(cr, cx - d - 1, cy + d + 1);
    cairo_stroke(cr);
    cairo_restore(cr);
  }

  // A text button under a failed message, ending at `right`; its rectangle.
  ChatRect draw_chat_button(cairo_t* cr, int right, int top, const std::string& label) {
    // With no width set the label keeps its natural size, and the button grows leftwards from
    // `right` to fit it. The caller uses the returned rectangle both as click region and to place
    // the next button.
    const Layout& l = text(kTiny, label, -1, Line::single);
    ChatRect rect{right - l.width - s(12), top, right, top + s(18)};
    fill_round_rect(cr, rect, s(4), kButtonFill);
    show(cr, l, rect.left + (rect.width() - l.width) / 2, rect.top + (rect.height() - l.height) / 2, kInk);
    return rect;
  }

  // Makes one element for each pending attachment, in the same order, so that draw_strip can use
  // one index for both lists. Does nothing while the attachments and the side length are
  // unchanged.
  void rebuild_thumbnails() {
    const auto& pending = feedback_chat().pending;
    std::string key = attachment_signature(pending) + std::to_string(s(36));
    if (key == thumbnail_key) return;
    thumbnail_key = std::move(key);
    thumbnails.clear();
    const int side = s(36);
    for (const auto& attachment : pending) {
      auto made = std::make_unique<Thumbnail>();
      Bitmap bitmap;
      if (attachment_thumbnail(attachment, side, bitmap) && bitmap) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(bitmap->width()) * bitmap->height() * 4);
        if (bitmap->read_pixels(pixels.data(), static_cast<std::size_t>(bitmap->width()) * 4,
                                wren::gfx::AlphaType::unpremul)) {
          // ARGB32 expects premultiplied colour. Once every alpha is 255, straight and
          // premultiplied values are the same, so the bytes can be copied as they are.
          composite_on_white(pixels);
          made->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap->width(), bitmap->height());
          // cairo requires a flush before its pixels are touched directly and mark_dirty
          // afterwards, or it may go on using what it had cached.
          cairo_surface_flush(made->surface);
          unsigned char* data = cairo_image_surface_get_data(made->surface);
          // cairo may pad its rows while the source rows are packed tightly, so the copy goes row
          // by row.
          const int stride = cairo_image_surface_get_stride(made->surface);
          for (int y = 0; y < bitmap->height(); ++y)
            std::memcpy(data + static_cast<std::size_t>(y) * stride,
                        pixels.data() + static_cast<std::size_t>(y) * bitmap->width() * 4,
                        static_cast<std::size_t>(bitmap->width()) * 4);
          cairo_surface_mark_dirty(made->surface);
        }
      }
      // Added even when no preview could be made; leaving it out would shift the later thumbnails
      // onto the wrong attachments.
      thumbnails.push_back(std::move(made));
    }
  }

  // Collects from the settings and the chat what the layout depends on. Painting and the public
  // layout call both come through here, so the two agree for the same size and state.
  ChatLayout compute_layout(int width, int height) {
    const FeedbackChat& chat = feedback_chat();
    ChatLayoutInput input;
    input.intro = !wren::setting_bool(kIntroDismissedKey, false);
    input.attachments = !chat.pending.empty();
    input.notice = !chat.notice.empty();
    input.pill_text_width = text(kSmall, wren::tr("Report AI content"), -1, Line::single).width;
    // A width below 1 would count as no limit and measure the notice as unwrapped, hence the
    // floor. The captured references are used only during the call below.
    input.notice_height = [this, &chat](int w) { return text(kSmall, chat.notice, std::max(1, w), Line::wrap).height; };
    return compute_chat_layout(width, height, dpi, input);
  }

  // Returns the kept measurements of a message, renewing the bubble and the error detail
  // separately, each only when its own text or width has changed. It also marks the entry as used,
  // which protects it from sweep.
  EntryMetrics& metrics(const ChatEntry& entry, int wrap_width, int detail_width) {
    EntryMetrics& m = entries[entry.time_id];
    m.used = generation;
    if (!m.bubble.p || m.wrap_width != wrap_width || m.text != entry.text) {
      // Keeps the message's own text, even when empty, rather than the placeholder; otherwise the
      // comparison above would fail at each paint and measure again.
      m.text = entry.text;
      m.wrap_width = wrap_width;
      m.bubble = Layout(new_layout(kButton, entry.text.empty() ? std::string(wren::tr("(no text)")) : entry.text,
                                   std::max(1, wrap_width), Line::wrap));
    }
    if (entry.err.empty()) {
      m.err.clear();
      // Leaves a null layout, which draw_list takes as no detail line and gives no height.
      m.detail = Layout();
    } else if (!m.detail.p || m.detail_width != detail_width || m.err != entry.err) {
      m.err = entry.err;
      m.detail_width = detail_width;
      m.detail = Layout(new_layout(kTiny, entry.err, std::max(1, detail_width), Line::wrap_right));
    }
    return m;
  }

  // Walks through all messages from oldest to newest, working out each one's height even when it
  // lies outside the list, because the sum becomes content_height. Only those that touch the
  // visible part are painted and add click regions.
  void draw_list(cairo_t* cr, const ChatRect& list) {
    FeedbackChat& chat = feedback_chat();
    cairo_save(cr);
    cairo_rectangle(cr, list.left, list.top, list.width(), list.height());
    cairo_clip(cr);
    // A bubble takes at most 85 % of the list's width, padding included: at 96 dpi a list of 380
    // allows 323, which leaves 305 for the text.
    const int limit = std::max(s(60), list.width() * 85 / 100);
    const int wrap_width = limit - s(18);
    const int bubble_right = list.right - s(2);
    const int detail_left = list.left + s(20);
    const int detail_width = bubble_right - detail_left;
    int y = list.top + s(2) - scroll;
    for (const ChatEntry& entry : chat.messages) {
      EntryMetrics& m = metrics(entry, wrap_width, detail_width);
      const int top = y;
      const ChatRect bubble{bubble_right - (m.bubble.width + s(18)), top, bubble_right, top + m.bubble.height + s(12)};
      const ChatRect status{list.left, bubble.bottom + s(2), bubble_right, bubble.bottom + s(2) + s(13)};
      int end = status.bottom + s(2);
      const int detail_top = end;
      if (m.detail.p) end += m.detail.height + s(2);
      const int buttons_top = end;
      // Buttons need a failed message whose content is still held in outgoing and which is not
      // being sent right now. This check is also what lets the at() call below find its entry.
      const bool buttons = entry.ok == 0 && chat.outgoing.contains(entry.time_id) && !chat.in_flight.contains(entry.time_id);
      if (buttons) end += s(18) + s(2);
      end += s(4);
      if (end > list.top && top < list.bottom) {
        // A failed message gets a paler bubble, less than half of the way from the ground to the
        // accent colour.
        fill_round_rect(cr, bubble, s(11), blend_colour(kChatGround, kChatAccent, entry.ok == 0 ? 0.45 : 0.9));
        show(cr, m.bubble, bubble.left + s(9), bubble.top + s(6), kWhite);
        if (m.status_ok != entry.ok || m.status_queued != entry.queued || m.status_images != entry.image_count ||
            !m.status.p) {
          m.status_ok = entry.ok;
          m.status_queued = entry.queued;
          m.status_images = entry.image_count;
          m.status = Layout(new_layout(kTiny, status_line(entry, message_time_text(entry.time_id)),
                                       std::max(1, status.width()), Line::single_right));
        }
        show(cr, m.status, status.left, status.top, kGrey);
        if (m.detail.p) show(cr, m.detail, detail_left, detail_top, entry.ok == 0 ? kRed : kChatOrange);
        if (buttons) {
          // Only the visible part of a button answers clicks: a button scrolled under the
          // list's edge must not catch clicks meant for the strip or the pill.
          auto add_region = [&](const ChatRect& r, ChatHitKind kind) {
            const ChatRect seen{r.left, std::max(r.top, list.top), r.right, std::min(r.bottom, list.bottom)};
            if (seen.height() > 0) regions.push_back({seen, kind, entry.time_id, -1});
          };
          // The buttons are placed from right to left, each starting s(4) left of the one before,
          // so leaving out the middle one closes the gap.
          int right = bubble_right;
          const int size = s(16);
          ChatRect restore{right - size - s(12), buttons_top, right, buttons_top + s(18)};
          fill_round_rect(cr, restore, s(4), kButtonFill);
          draw_glyph(cr, "edit-undo-symbolic", kInk, restore);
          add_region(restore, ChatHitKind::restore);
          right = restore.left - s(4);
          if (!chat.outgoing.at(entry.time_id).attachments.empty()) {
            ChatRect r = draw_chat_button(cr, right, buttons_top, wren::tr("Send text only"));
            add_region(r, ChatHitKind::send_text_only);
            right = r.left - s(4);
          }
          ChatRect r = draw_chat_button(cr, right, buttons_top, wren::tr("Retry"));
          add_region(r, ChatHitKind::retry);
        }
      }
      // Moves on for hidden messages too, or those after them would slide up and the content
      // height would come out too small.
      y = end;
    }
    // Adding the scroll back cancels the offset y began with, so the result does not depend on it:
    // at 96 dpi with scroll 100 and list top 10, y starts at -88; messages of 500 in total end at
    // 412, giving 502.
    content_height = scroll + y - list.top;
    cairo_restore(cr);
  }

  void draw_intro(cairo_t* cr, const ChatRect& card) {
    fill_round_rect(cr, card, s(8), blend_colour(kChatGround, kChatAccent, 0.09));
    const ChatRect glyph_rect{card.left + s(9), card.top + s(8), card.left + s(29), card.top + s(28)};
    draw_glyph(cr, "mail-unread-symbolic", kChatAccent, glyph_rect);
    const ChatRect title{glyph_rect.right + s(6), card.top + s(7), card.right - s(26), card.top + s(24)};
    draw_line(cr, kTitle, wren::tr("Send us your feedback"), title, kTitleInk, false);
    draw_line(cr, kSmall, wren::tr("Found a bug or have an idea? Tell us here."),
              {title.left, title.bottom, title.right, card.bottom - s(4)}, kGrey, false);
    const ChatRect cross{card.right - s(24), card.top + s(6), card.right - s(6), card.top + s(24)};
    draw_close_cross(cr, cross, kGrey);
    // The 0 and -1 stand for no message and no attachment; the message buttons and the thumbnails
    // fill in one of the two.
    regions.push_back({cross, ChatHitKind::dismiss_intro, 0, -1});
  }

  void draw_strip(cairo_t* cr, const ChatRect& strip) {
    const auto& pending = feedback_chat().pending;
    rebuild_thumbnails();
    const int side = s(36);
    const int top = strip.top + (strip.height() - side) / 2;
    int x = strip.left;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const ChatRect square{x, top, x + side, top + side};
      cairo_surface_t* thumbnail = i < thumbnails.size() ? thumbnails[i]->surface : nullptr;
      if (thumbnail) {
        cairo_save(cr);
        cairo_set_source_surface(cr, thumbnail, square.left, square.top);
        // Limits the fill to the square, so a larger thumbnail cannot spill over its neighbours.
        cairo_rectangle(cr, square.left, square.top, side, side);
        cairo_fill(cr);
        cairo_restore(cr);
      } else {
        fill_round_rect(cr, square, s(4), blend_colour(kChatGround, kChatAccent, 0.15));
        draw_glyph(cr, "text-x-generic-symbolic", kChatAccent, square);
      }
      // The index refers to the pending list as it was painted, so it holds only until that list
      // changes.
      regions.push_back({square, ChatHitKind::remove_attachment, 0, static_cast<int>(i)});
      x += side + s(4);
    }
    // x is already past the gap after the last square, so the gap is taken back: three squares
    // from 10 at 96 dpi leave x at 130 and the end at 126, and the counter starts at 128.
    const int end = pending.empty() ? strip.left : x - s(4);
    const bool full = pending.size() >= kMaxPendingAttachments;
    draw_line(cr, kSmall, std::to_string(pending.size()) + "/" + std::to_string(kMaxPendingAttachments),
              {end + s(2), strip.top, strip.right, strip.bottom}, full ? kChatOrange : kGrey, true);
  }

  void draw_pill(cairo_t* cr, const ChatRect& pill) {
    fill_round_rect(cr, pill, s(6), blend_colour(kChatGround, kChatAccent, 0.55));
    // The second, paler fill lies one pixel inside the first and leaves it visible as a thin
    // border; its radius is one smaller to keep that border even at the corners.
    fill_round_rect(cr, {pill.left + 1, pill.top + 1, pill.right - 1, pill.bottom - 1}, s(6) - 1,
                    blend_colour(kChatGround, kChatAccent, 0.12));
    const ChatRect glyph_rect{pill.left + s(8), pill.top, pill.left + s(22), pill.bottom};
    draw_glyph(cr, "dialog-warning-symbolic", kChatAccent, glyph_rect);
    // The layout sized the pill for this text: at 96 dpi a text of 100 gives a pill of 136, and
    // the space from 28 to 132 holds it without an ellipsis.
    draw_line(cr, kSmall, wren::tr("Report AI content"), {glyph_rect.right + s(6), pill.top, pill.right - s(4), pill.bottom},
              kChatAccent, true);
    regions.push_back({pill, ChatHitKind::report_ai_content, 0, -1});
  }

  void draw_notice(cairo_t* cr, const ChatRect& banner) {
    fill_round_rect(cr, banner, s(6), blend_colour(kChatGround, kChatOrange, 0.14));
    const ChatRect glyph_rect{banner.left + s(6), banner.top + s(5), banner.left + s(22), banner.top + s(21)};
    draw_glyph(cr, "dialog-warning-symbolic", kChatOrange, glyph_rect);
    const ChatRect body{glyph_rect.right + s(6), banner.top + s(6), banner.right - s(20), banner.bottom - s(6)};
    // Without this check a banner too narrow for its text would have it laid out with no width
    // limit.
    if (body.width() > 0) {
      cairo_save(cr);
      cairo_rectangle(cr, body.left, body.top, body.width(), std::max(0, body.height()));
      cairo_clip(cr);
      show(cr, text(kSmall, feedback_chat().notice, body.width(), Line::wrap), body.left, body.top, kInk);
      cairo_restore(cr);
    }
    const ChatRect cross{banner.right - s(18), banner.top + s(4), banner.right - s(4), banner.top + s(18)};
    draw_close_cross(cr, cross, kGrey);
    regions.push_back({cross, ChatHitKind::close_notice, 0, -1});
  }

  // Paints one complete frame and replaces the regions, the layout and the scroll limits as it
  // goes. It uses the scroll offset as it stands; moving that to the end is left to draw.
  void paint(cairo_t* cr, int width, int height) {
    const FeedbackChat& chat = feedback_chat();
    // The drawing methods only append, so regions of the previous frame would otherwise keep
    // answering clicks.
    regions.clear();
    layout = compute_layout(width, height);
    set_colour(cr, kChatGround);
    cairo_paint(cr);
    if (layout.intro_shown) draw_intro(cr, layout.intro);
    draw_list(cr, layout.list);
    // Must follow draw_list, which has just set content_height. Content of 502 in a list of 457
    // can scroll by 45; content that fits gives 0.
    max_scroll = std::max(0, content_height - layout.list.height());
    if (layout.strip_shown) draw_strip(cr, layout.strip);
    draw_pill(cr, layout.pill);
    if (layout.notice_shown) draw_notice(cr, layout.notice);
    if (!chat.in_flight.empty()) {
      const auto& bar = layout.toolbar;
      // Right-aligned in the part of the toolbar between the s(64) and s(70) kept free at its two
      // ends.
      draw_line(cr, kTiny,
                wren::tr_count("%d report sending in the background", "%d reports sending in the background",
                               static_cast<std::int32_t>(chat.in_flight.size())),
                {bar.left + s(64), bar.top, bar.right - s(70), bar.bottom}, kGrey, true, true);
    }
  }

  // The context follows the target's transform and font options. Pango counts every update
  // as a change and would lay out every kept text again, so update only on a real change.
  cairo_matrix_t matrix{};
  cairo_font_options_t* options = cairo_font_options_create();
  // False until the context has been updated once, and again after set_font_options, so that the
  // next draw updates it whatever the comparison says.
  bool followed = false;
  void follow_target(cairo_t* cr) {
    cairo_matrix_t now;
    cairo_get_matrix(cr, &now);
    cairo_font_options_t* current = cairo_font_options_create();
    cairo_surface_get_font_options(cairo_get_target(cr), current);
    cairo_font_options_t* set = cairo_font_options_create();
    cairo_get_font_options(cr, set);
    // Options set on the cairo context take precedence over the surface's own where both are
    // given.
    cairo_font_options_merge(current, set);
    cairo_font_options_destroy(set);
    // Only the scaling and rotation parts are compared. The offset is left out because moving the
    // target does not change how text is laid out.
    const bool same = followed && now.xx == matrix.xx && now.yx == matrix.yx && now.xy == matrix.xy &&
                      now.yy == matrix.yy && cairo_font_options_equal(current, options);
    if (!same) {
      pango_cairo_update_context(cr, context);
      matrix = now;
      cairo_font_options_destroy(options);
      // Takes over the new options in place of those just destroyed; in the other branch they are
      // destroyed instead, so exactly one set stays owned.
      options = current;
      followed = true;
    } else {
      cairo_font_options_destroy(current);
    }
  }

  // Forgets what the last paints no longer showed: cleared messages, old notices.
  void sweep() {
    // Has to run after painting, which is what stamps the entries still in use.
    std::erase_if(entries, [this](const auto& item) { return item.second.used != generation; });
    // These texts carry no stamp, so past 256 all of them go and the next paint measures again
    // those it needs. This ends the references handed out by text.
    if (texts.size() > 256) texts.clear();
  }
};

ChatPainter::ChatPainter(double dpi, std::string font_family) : state_(std::make_unique<State>()) {
  // This reference is released in the destructor. The context has to exist before the first text
  // is laid out.
  state_->context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  set_style(dpi, font_family);
}

// Empties the maps of layouts first, since each layout refers to the context, and then releases
// the handles that State does not free itself.
ChatPainter::~ChatPainter() {
  state_->entries.clear();
  state_->texts.clear();
  for (auto*& font : state_->fonts)
    if (font) pango_font_description_free(font);
  g_object_unref(state_->context);
  cairo_font_options_destroy(state_->options);
}

double ChatPainter::dpi() const { return state_->dpi; }

void ChatPainter::set_style(double dpi, const std::string& font_family) {
  // The first call always gets past this check, because no font exists yet.
  if (state_->fonts[0] && dpi == state_->dpi && font_family == state_->family) return;
  // A dpi of zero or less falls back to 96, as every length and font size is multiplied by it.
  state_->dpi = dpi > 0 ? dpi : 96;
  state_->family = font_family;
  state_->make_fonts();
}

void ChatPainter::set_font_options(const cairo_font_options_t* options) {
  if (options) pango_cairo_context_set_font_options(state_->context, options);
  // Makes the next draw update the context from its target even if neither the transform nor the
  // target's options have changed.
  state_->followed = false;
}

// Computes the layout for a size without painting; last_layout and the click regions keep
// describing the last paint.
ChatLayout ChatPainter::layout(int width, int height) { return state_->compute_layout(width, height); }

void ChatPainter::draw(cairo_t* cr, int width, int height) {
  State& s = *state_;
  FeedbackChat& chat = feedback_chat();
  ++s.generation;
  s.follow_target(cr);
  s.paint(cr, width, height);
  // The new limit is known only after the messages have been measured, so the first pass may show
  // an outdated offset. If a new message raises the limit from 45 to 125, the second pass paints
  // at 125, and its regions replace those of the first.
  if (chat.stick_to_bottom) {
    const ChatScroll stuck = stick_chat_to_bottom({s.scroll, true}, s.max_scroll);
    if (stuck.scroll != s.scroll) {
      s.scroll = stuck.scroll;
      s.paint(cr, width, height);
    }
  }
  s.sweep();
}

int ChatPainter::scroll() const { return state_->scroll; }
// Only the lower end is limited here; the upper limit is max_scroll, which dates from the last
// paint.
void ChatPainter::set_scroll(int scroll) { state_->scroll = std::max(0, scroll); }
int ChatPainter::content_height() const { return state_->content_height; }
int ChatPainter::max_scroll() const { return state_->max_scroll; }
const std::vector<ChatHitRegion>& ChatPainter::hit_regions() const { return state_->regions; }
const ChatLayout& ChatPainter::last_layout() const { return state_->layout; }

// The pointer goes into the region list and becomes invalid with the next draw, so callers must
// copy what they need before one. Null means that nothing clickable was painted there.
const ChatHitRegion* ChatPainter::hit(int x, int y) const {
  for (const auto& region : state_->regions)
    if (region.rect.contains(x, y)) return &region;
  return nullptr;
}

}  // namespace wrenfeedback
