/*
 * Draws the items of a laid-out note on a canvas. paint_backgrounds and paint_items take a range
 * of item numbers, ask the LayoutEngine for each item's place, and paint_items passes each item to
 * a helper for its kind. Pictures, file sizes and web snapshots come from the engine's
 * AttachmentSource; it may be null, and labelled boxes then stand in for pictures and pages.
 * Positions are doubles in layout units, narrowed to float at the canvas. decode_images, run
 * beforehand with the canvas's scale, asks for the same pixel sizes as paint_image does.
 */
#include "editor/block_painting.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "editor/glyph_drawing.hpp"
#include "foundation/text.hpp"

namespace wren::editor {
namespace {

// The chip keeps its own colours whatever the theme.
constexpr gfx::Color kChipCard = 0xFFFFFFFF;
constexpr gfx::Color kChipBorder = 0xFFCCCCCC;
constexpr gfx::Color kChipPage = 0xFFF4F4F4;
constexpr gfx::Color kChipPageOutline = 0xFF999999;
constexpr gfx::Color kChipSize = 0xFFAAAAAA;
constexpr gfx::Color kChipName = 0xFF000000;

float f(double v) { return static_cast<float>(v); }

gfx::Rect xywh(double x, double y, double w, double h) {
  return gfx::Rect::xywh(f(x), f(y), f(w), f(h));
}

void fill_rect(gfx::Canvas& canvas, double x, double y, double w, double h, gfx::Color color) {
  canvas.draw_rect(xywh(x, y, w, h), gfx::Paint(color));
}

// Replaces the first "%d" (or other printf field starting at '%') of a localised text.
std::u16string with_number(std::u16string format, std::u16string_view field,
                           const std::string& number) {
  // A translation that lacks the field comes back unchanged, without the number. The digits are
  // ASCII, so copying them char by char into UTF-16 is enough.
  const std::size_t at = format.find(field);
  if (at != std::u16string::npos)
    format.replace(at, field.size(), std::u16string(number.begin(), number.end()));
  return format;
}

// std::to_chars ignores the locale and writes a point as decimal separator everywhere. The buffer
// is ample for size_text, whose largest value has 11 digits before the point.
std::string fixed(double value, int precision) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, precision);
  return std::string(buf, r.ptr);
}

// The upper bound keeps the cast within the range of int32, and negative sizes become 0.
std::int32_t round_pixels(double v) {
  return static_cast<std::int32_t>(std::clamp(std::round(v), 0.0, 1e9));
}

// A dimmed item uses one faded colour for everything but the code background and ignores the
// elements' own colours. Otherwise an element colour of 0 means none is set: links and tags fall
// back to the accent, inline code to the colour of the text around it. That is why c.text has to
// be settled before c.code_text.
TextColors text_colors(const LayoutItem& item, const Theme& theme) {
  TextColors c;
  c.code_background = theme.code_background;
  if (item.dimmed) {
    c.text = c.link = c.tag = c.code_text = dimmed_color(theme.text);
    return c;
  }
  const auto element = [&](TextElement e) {
    return theme.elements[static_cast<std::size_t>(e)].color;
  };
  const std::uint32_t code_block = element(TextElement::codeBlock);
  c.text = item.code && code_block != 0 ? code_block : theme.text;
  c.link = element(TextElement::link) ? element(TextElement::link) : theme.accent;
  c.tag = element(TextElement::tag) ? element(TextElement::tag) : theme.accent;
  c.code_text = element(TextElement::inlineCode) ? element(TextElement::inlineCode) : c.text;
  return c;
}

}  // namespace

std::u16string web_placeholder_label(const std::u16string& kind) {
  std::u16string label;
  if (kind == u"math")
    label = u"MathJax";
  else if (kind == u"table")
    label = core::ui_text(u"Table");
  else if (kind == u"chart")
    label = core::ui_text(u"Chart");
  else if (kind == u"code")
    label = core::ui_text(u"Code");
  else
    label = kind;
  // Acts on the translated words as well as on a kind without a case of its own, so "graph" would
  // show as "Graph". The empty check guards the access to the first character.
  if (!label.empty()) label[0] = static_cast<char16_t>(u_toupper(label[0]));
  return label;
}

namespace {

// Text broken at blanks into lines of `font` no wider than `width`; a word wider than that
// keeps a line of its own.
std::vector<std::u16string> wrapped_lines(const std::u16string& text, double width,
                                          const gfx::Font& font = ui_font(400, 13)) {
  std::vector<std::u16string> lines;
  std::u16string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(u' ', at);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string word = text.substr(at, end - at);
    // A word is tried on the line before it is accepted. The first word of a line is taken
    // unmeasured, which is how an overlong word gets through and why no empty line is ever pushed.
    // Empty text gives no lines at all.
    const std::u16string longer = line.empty() ? word : line + u" " + word;
    if (!line.empty() && font.measure_text(utf8_of(longer)) > width) {
      lines.push_back(std::move(line));
      line = word;
    } else {
      line = longer;
    }
    at = end + 1;
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The box a picture fills, in layout units.
std::pair<double, double> image_box(LayoutEngine& engine, std::int32_t i) {
  // While the picture's size is unknown, the box is the full text width by the height the layout
  // gave the item.
  const auto display = engine.image_display_size(i);
  return {display ? display->width : engine.width(),
          display ? display->height : engine.height_of(i)};
}

// Pictures are decoded for the device's pixels, so the source can keep one image per size.
double device_scale(double scale) { return std::max(1.0, scale); }

void paint_image(gfx::Canvas& canvas, LayoutEngine& engine, std::int32_t i, double x0, double top) {
  const LayoutItem& item = engine.items()[static_cast<std::size_t>(i)];
  AttachmentSource* source = engine.attachments();
  const auto display = engine.image_display_size(i);
  const auto [bw, bh] = image_box(engine, i);
  // Centres a picture narrower than the text: at a width of 600, one 400 wide starts 100 in.
  const double bx = x0 + (engine.width() - bw) / 2;
  if (source) {
    // The size asked for is in device pixels: a box 300 wide on a canvas scaled by 2 asks for 600.
    // Below a scale of 1 the full layout size is still requested.
    const double s = device_scale(canvas.total_matrix().sx);
    if (auto image = source->image(item.path(), round_pixels(bw * s), round_pixels(bh * s))) {
      canvas.draw_image_rect(*image, std::nullopt, xywh(bx, top, bw, bh),
                             gfx::Sampling::linear_mipmap);
      return;
    }
  }
  std::u16string label;
  if (!source)
    label = core::ui_text(u"Image") + u" \u00B7 " + item.title();
  else if (!display)
    label = item.title();  // a known size leaves the box empty: the image is on its way
  paint_placeholder(canvas, bx, top, bw, bh, engine.theme(), label);
}

// A page's picture holds its whole document, so a table wider than its block is wider than
// the box. On a page of paper the picture keeps its proportions at the text's width (the layout
// gave the box that height). On screen it shows at its own size from its left edge, as the live
// page does before it is scrolled, and fades out at the box's right edge: there is more.
void paint_web_picture(gfx::Canvas& canvas, const LayoutEngine& engine, const gfx::Image& picture,
                       double bx, double top, double bw, double bh) {
  const double iw = picture.width(), ih = picture.height();
  // On paper the height follows from the picture's own proportions, so bh is not used: 1200 by 300
  // pixels at a width of 600 comes out 150 high.
  if (engine.paged()) {
    canvas.draw_image_rect(picture, std::nullopt, xywh(bx, top, bw, bw * ih / iw),
                           gfx::Sampling::linear);
    return;
  }
  // Converts between the snapshot's pixels and layout units; the lower bound keeps the divisions
  // below away from zero.
  const double k = std::max(1e-3, static_cast<double>(canvas.total_matrix().sx));
  // Two pixels of slack absorb rounding, so a picture that is meant to fit is not cropped. With bw
  // 600 and k 2, up to 1202 pixels count as fitting.
  const bool wide = iw > bw * k + 2;
  if (!wide && ih <= bh * k + 2) {
    canvas.draw_image_rect(picture, std::nullopt, xywh(bx, top, bw, bh), gfx::Sampling::linear);
    return;
  }
  // Cuts the source to what the box can show at the picture's own size. A picture of 1600 pixels
  // in a box 600 wide at scale 2 gives its left 1200 pixels, drawn 600 wide. One that is only too
  // tall is cut at the bottom and gets no fade.
  const double sw = std::min(iw, bw * k), sh = std::min(ih, bh * k);
  canvas.draw_image_rect(picture, gfx::Rect::xywh(0, 0, f(sw), f(sh)),
                         xywh(bx, top, sw / k, sh / k), gfx::Sampling::linear);
  if (!wide) return;
  // A quarter of the box limits the fade in narrow blocks: 25 at a width of 100, and the full 32
  // from 128 on.
  const double fade = std::min(32.0, bw / 4);
  const gfx::Color ground = engine.theme().background;
  gfx::Paint paint;
  // Runs from the background colour at zero alpha to the same colour at full strength, so the
  // picture melts into the page.
  paint.gradient = gfx::LinearGradient{{f(bx + bw - fade), f(top)},
                                       {f(bx + bw), f(top)},
                                       {{0, gfx::with_alpha(ground, 0)}, {1, ground}}};
  canvas.draw_rect(xywh(bx + bw - fade, top, fade, sh / k), paint);
}

// A table's text on paper, to be covered by its picture: a reader of the file finds, selects
// and reads it there. Each row is one text, its cells in order, at its row's top (or at its
// share of the height), wrapped to the table's width and made smaller until it fits the row:
// a reader then takes the rows in order, whatever their cells hold. A row goes on the page
// whose clip holds its first line (the clip's edges are whole points, a break between rows is
// not), so a table across a break gives each row's text once.
void paint_table_text(gfx::Canvas& canvas, const TableText& table, double x, double top,
                      double width, double height, gfx::Color color) {
  const std::size_t n = table.rows.size();
  // Lines are wrapped to width - 2, so a width of 2 or less leaves no room for text. Written as
  // negated comparisons, the tests also turn away NaN.
  if (n == 0 || !(width > 2) || !(height > 0)) return;
  // Tops are used only when there is one for every row; otherwise the height is shared evenly, so
  // three rows in 90 start at 0, 30 and 60. Asking for the row after the last gives the full
  // height, which closes the last row.
  const bool placed = table.row_tops.size() >= n;
  const auto row_top = [&](std::size_t r) {
    if (r >= n) return height;
    return placed ? table.row_tops[r] : height * static_cast<double>(r) / static_cast<double>(n);
  };
  const gfx::Rect clip = canvas.clip_bounds();
  const gfx::Paint ink(color);
  for (std::size_t r = 0; r < n; ++r) {
    const double from = top + row_top(r), room = std::max(1.0, row_top(r + 1) - row_top(r));
    // Tests one point per row, at most 4.5 below its top. The top edge of the clip counts as
    // inside and the bottom edge as outside, so where two pages' clips meet, a point on the border
    // belongs to one of them only.
    if (const double first = from + std::min(4.5, room / 2); first < clip.top || first >= clip.bottom)
      continue;
    std::u16string text;
    for (const std::u16string& cell : table.rows[r])
      if (!cell.empty()) text += (text.empty() ? u"" : u"  ") + cell;
    double size = std::min(9.0, room * 0.8);
    std::vector<std::u16string> lines;
    // Smaller text needs fewer lines as well as lower ones, so the space needed shrinks roughly
    // with the square of the size, hence the root. Four lines at 9 need 43.2; in a row of 20 the
    // next try is 9 × √(20 / 43.2), about 6.1. Four tries bound the work, and the size never goes
    // below 1.
    for (int tries = 0; tries < 4; ++tries) {
      lines = wrapped_lines(text, width - 2, ui_font(400, size));
      const double need = static_cast<double>(lines.size()) * size * 1.2;
      if (need <= room || size <= 1) break;
      size = std::max(1.0, size * std::sqrt(room / need));
    }
    const gfx::Font font = ui_font(400, size);
    // If the text still does not fit after the tries, the lines move closer together, even over
    // one another, so that the text stays within its row.
    const double step = std::min(size * 1.2, room / static_cast<double>(std::max<std::size_t>(1, lines.size())));
    for (std::size_t l = 0; l < lines.size(); ++l)
      canvas.draw_simple_text(utf8_of(lines[l]), f(x + 1),
                              f(from + std::min(size, step) + step * static_cast<double>(l)), font, ink);
  }
}

// Tries the best picture first: the live page, then the printed pieces or the snapshot, and last a
// box with a label. On paper without usable pieces it goes straight to the box and does not try
// the snapshot.
void paint_web(gfx::Canvas& canvas, LayoutEngine& engine, std::int32_t i, double x0, double top) {
  const LayoutItem& item = engine.items()[static_cast<std::size_t>(i)];
  AttachmentSource* source = engine.attachments();
  const double bx = x0 + 1, bw = engine.width() - 2, bh = engine.height_of(i);
  const std::string key = to_utf8(item.key());
  const std::u16string label = web_placeholder_label(item.web_kind());
  std::u16string why;
  if (source) {
    if (source->web_block_live(key)) return;  // the live page covers it
    if (engine.paged()) {
      // Paper places a picture's pieces one below the other, each its own height at the width.
      const auto pieces = source->web_pieces(key);
      if (const double high = pieces_height(pieces, bw); high > 0) {
        // The text has to be drawn before the pieces, which then cover it.
        if (const TableText* text = source->table_text(key))
          paint_table_text(canvas, *text, bx, top, bw, high, engine.theme().text);
        double y = top;
        for (const auto& piece : pieces) {
          paint_web_picture(canvas, engine, *piece, bx, y, bw, bh);
          // Uses the same height that paint_web_picture gives the piece on paper, so the next one
          // starts where this one ends.
          y += bw * piece->height() / piece->width();
        }
        return;
      }
    } else if (auto snapshot = source->web_snapshot(key)) {
      paint_web_picture(canvas, engine, *snapshot, bx, top, bw, bh);
      return;
    }
    why = source->web_unavailable();
  }
  if (why.empty()) {
    paint_placeholder(canvas, bx, top, bw, bh, engine.theme(), label);
    return;
  }
  // The kind, then why no page can show it, wrapped to the box and cut at its edges.
  std::vector<std::u16string> lines{label};
  for (std::u16string& line : wrapped_lines(why, bw - 24)) lines.push_back(std::move(line));
  paint_placeholder(canvas, bx, top, bw, bh, engine.theme(), {});
  canvas.save();
  canvas.clip_rect(xywh(bx, top, bw, bh), false);
  constexpr double kLine = 18;
  // Centres the block of lines in the box: three lines in a height of 100 have their middles at
  // 32, 50 and 68. The label is in the list from the start, so size() - 1 cannot wrap around.
  const double first = top + bh / 2 - kLine * static_cast<double>(lines.size() - 1) / 2;
  for (std::size_t i = 0; i < lines.size(); ++i)
    paint_label(canvas, bx + 12, first + kLine * static_cast<double>(i), lines[i],
                engine.theme().placeholder_text);
  canvas.restore();
}

void paint_note_icon(gfx::Canvas& canvas, double x0, double top, gfx::Color color) {
  const gfx::Paint paint = stroke_paint(color, 1);
  canvas.draw_round_rect(xywh(x0 + 0.5, top + 3.5, 31, 15), 3, 3, paint);
  const double ends[] = {26, 26, 18};
  for (int k = 0; k < 3; ++k) {
    const double y = top + 7 + 4 * k;
    canvas.draw_line(f(x0 + 6), f(y), f(x0 + ends[k]), f(y), paint);
  }
}

}  // namespace

// Scales the colour's present alpha and does not set a fixed one, so dimming twice fades further:
// 255 becomes 115, and 115 becomes 52.
std::uint32_t dimmed_color(std::uint32_t color) {
  const auto alpha = static_cast<unsigned>(std::floor(gfx::color_alpha(color) * 0.45 + 0.5));
  return gfx::with_alpha(color, alpha);
}

// Run this before paint_items for the same range, since a fill drawn later would lie over the
// text. Both ends of the range are included and cut to the items that exist: -3 to 99 with five
// items paints 0 to 4.
void paint_backgrounds(gfx::Canvas& canvas, LayoutEngine& engine, std::int32_t first,
                       std::int32_t last) {
  const Theme& theme = engine.theme();
  const double x0 = engine.left() + 5;
  last = std::min(last, engine.count() - 1);
  for (std::int32_t i = std::max(first, 0); i <= last; ++i) {
    const LayoutItem& item = engine.items()[static_cast<std::size_t>(i)];
    if (item.kind != ItemKind::text) continue;
    const double top = engine.item_top(i), h = engine.height_of(i);
    if (item.decoration == Decoration::code)
      fill_rect(canvas, engine.left(), top, engine.width(), h, theme.code_background);
    else if (item.decoration == Decoration::quote)
      fill_rect(canvas, x0, top, 10, h, theme.accent);
  }
}

// Takes the same inclusive range, cut to the existing items in the same way. A text item for which
// the engine has no layout is passed over together with its marker.
void paint_items(gfx::Canvas& canvas, LayoutEngine& engine, std::int32_t first, std::int32_t last) {
  const Theme& theme = engine.theme();
  const double x0 = engine.left() + 5, width = engine.width();
  last = std::min(last, engine.count() - 1);
  for (std::int32_t i = std::max(first, 0); i <= last; ++i) {
    const LayoutItem& item = engine.items()[static_cast<std::size_t>(i)];
    const double top = engine.item_top(i), h = engine.height_of(i);
    switch (item.kind) {
      case ItemKind::text: {
        const TextLayout* layout = engine.text_layout(i);
        if (!layout) break;
        draw_text_layout(&canvas, *layout, engine.text_left(i), top, text_colors(item, theme));
        // The marker gets the height of a line and not of the whole item, so in wrapped text it
        // stays beside the first line.
        if (item.marker != Marker::none)
          paint_marker(canvas, item, x0, top, layout->line_height(), theme);
        break;
      }
      case ItemKind::rule:
        canvas.draw_round_rect(xywh(x0 + 0.5, top + (h - 4) / 2 + 0.5, width - 1, 3), 2, 2,
                               stroke_paint(theme.rule, 1));
        break;
      case ItemKind::image: paint_image(canvas, engine, i, x0, top); break;
      case ItemKind::file: {
        AttachmentSource* source = engine.attachments();
        // Without a source or a known size the chip gets an empty size text, and paint_chip then
        // draws the name alone.
        const auto bytes = source ? source->byte_size(item.path()) : std::nullopt;
        paint_chip(canvas, x0, top, width, h, item.title(), bytes ? size_text(*bytes) : u"");
        break;
      }
      case ItemKind::web: paint_web(canvas, engine, i, x0, top); break;
      case ItemKind::note: paint_note_icon(canvas, x0, top, theme.text); break;
    }
  }
}

// Decodes each picture at once, on the screen or not, and returns the file names of those that
// failed. Pass the scale of the canvas to be painted: box and rounding are the same as in
// paint_image, so the sizes agree.
std::vector<std::u16string> decode_images(LayoutEngine& engine, double scale) {
  std::vector<std::u16string> failed;
  AttachmentSource* source = engine.attachments();
  if (!source) return failed;  // pictures show as labelled boxes by design
  const double s = device_scale(scale);
  const auto& items = engine.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != ItemKind::image) continue;
    const auto index = static_cast<std::int32_t>(i);
    const auto [bw, bh] = image_box(engine, index);
    // A picture whose size is unknown counts as failed without a try at decoding.
    if (engine.image_display_size(index) &&
        source->decode_now(items[i].path(), round_pixels(bw * s), round_pixels(bh * s)))
      continue;
    const std::u16string& path = items[i].path();
    // With no slash in the path, find_last_of returns npos, and adding 1 wraps to 0, which keeps
    // the whole path. Pictures of the same name in different folders are listed once.
    std::u16string name = path.substr(path.find_last_of(u'/') + 1);
    if (std::find(failed.begin(), failed.end(), name) == failed.end())
      failed.push_back(std::move(name));
  }
  return failed;
}

void paint_marker(gfx::Canvas& canvas, const LayoutItem& item, double x, double y,
                  double line_height, const Theme& theme) {
  switch (item.marker) {
    case Marker::bullet:
      canvas.draw_round_rect(xywh(x + 6, y + (line_height - 16) / 2 + 7, 4, 4), 2, 2,
                             stroke_paint(theme.bullet, 1));
      break;
    case Marker::number: {
      const gfx::Font font = ui_font(400, 13);
      const gfx::FontMetrics m = font.metrics();
      const std::string digits = std::to_string(item.number);
      // Centres the font's height in a band of 16 starting at y + 3. The ascent is negative, so
      // subtracting it leads from the top of the text down to the baseline: with -12 and 4, t is y
      // + 3 and the baseline y + 15.
      const double t = y + 3 + (16 - (m.descent - m.ascent)) / 2;
      canvas.save();
      canvas.clip_rect(xywh(x, y + 7, 16, 16), false);
      // Digits end at x + 16, so 9 and 10 line up at their last digit, just before the dot at x +
      // 17. A number wider than 16 loses its left part to the clip.
      const double w = font.measure_text(digits);
      canvas.draw_simple_text(digits, f(x + 16 - w), f(t - m.ascent), font,
                              gfx::Paint(theme.number));
      canvas.restore();
      canvas.draw_oval(xywh(x + 17, y + 15.5, 2, 2), gfx::Paint(theme.number_dot));
      break;
    }
    case Marker::checkbox: {
      const double m = y + (line_height - 16) / 2;
      const gfx::Color dimmed = dimmed_color(theme.text);
      // The half-unit offset puts the one-unit outline on whole pixels at scale 1, filling a
      // square of 16 exactly.
      canvas.draw_round_rect(xywh(x + 0.5, m + 0.5, 15, 15), 2, 2,
                             stroke_paint(item.checked ? dimmed : theme.checkbox_border, 1));
      if (item.checked) {
        gfx::Paint tick = stroke_paint(dimmed, 2);
        tick.cap = gfx::StrokeCap::round;
        tick.join = gfx::StrokeJoin::round;
        gfx::Path path;
        path.move_to(f(x + 3), f(m + 8))
            .line_to(f(x + 7), f(m + 11))
            .line_to(f(x + 13.5), f(m + 3.5));
        canvas.draw_path(path, tick);
      }
      break;
    }
    case Marker::none: break;
  }
}

// The page symbol has fixed measures and does not scale with the card. Its text starts at x + 110
// and is clipped 20 before the right edge, so a long name is cut off, not wrapped, and a chip no
// wider than 130 shows no text.
void paint_chip(gfx::Canvas& canvas, double x, double y, double w, double h,
                const std::u16string& name, const std::u16string& size) {
  const gfx::Rect card = gfx::Rect::ltrb(f(x + 5), f(y + 5), f(x + w - 5), f(y + h - 5));
  canvas.draw_round_rect(card, 10, 10, gfx::Paint(kChipCard));
  canvas.draw_round_rect(card, 10, 10, stroke_paint(kChipBorder, 1));

  const double ox = x + 10, oy = y + 15;
  gfx::Path page;
  // The slanted edge takes off 16.2 in both directions, and the corner path below meets its two
  // ends to draw the fold.
  page.move_to(f(ox + 18), f(oy + 4.5))
      .line_to(f(ox + 55.8), f(oy + 4.5))
      .line_to(f(ox + 72), f(oy + 20.7))
      .line_to(f(ox + 72), f(oy + 85.5))
      .line_to(f(ox + 18), f(oy + 85.5))
      .close();
  canvas.draw_path(page, gfx::Paint(kChipPage));
  canvas.draw_path(page, stroke_paint(kChipPageOutline, 1));
  gfx::Path corner;
  corner.move_to(f(ox + 55.8), f(oy + 4.5))
      .line_to(f(ox + 55.8), f(oy + 20.7))
      .line_to(f(ox + 72), f(oy + 20.7));
  canvas.draw_path(corner, stroke_paint(kChipPageOutline, 1));

  const gfx::Font font = ui_font(900, 21);
  const float ascent = font.metrics().ascent;
  canvas.save();
  canvas.clip_rect(gfx::Rect::ltrb(f(x + 110), f(y), f(x + w - 20), f(y + h)), false);
  // The ascent is negative, so the subtraction turns y + 20 and y + 50 from the tops of the two
  // texts into their baselines.
  if (!size.empty())
    canvas.draw_simple_text(utf8_of(size), f(x + 110), f(y + 20) - ascent, font,
                            gfx::Paint(kChipSize));
  canvas.draw_simple_text(utf8_of(name), f(x + 110), f(y + 50) - ascent, font,
                          gfx::Paint(kChipName));
  canvas.restore();
}

// The label is neither wrapped nor clipped here. paint_web therefore passes an empty one when it
// has several lines and draws them itself inside a clip.
void paint_placeholder(gfx::Canvas& canvas, double x, double y, double w, double h,
                       const Theme& theme, const std::u16string& label) {
  canvas.draw_round_rect(xywh(x, y, w, h), 4, 4, gfx::Paint(theme.placeholder_fill));
  if (!label.empty()) paint_label(canvas, x + 12, y + h / 2, label, theme.placeholder_text);
}

// Takes y as the middle of the line; moving the baseline down by 4.5 roughly centres text of size
// 13 on it.
void paint_label(gfx::Canvas& canvas, double x, double y, const std::u16string& text,
                 std::uint32_t color) {
  canvas.draw_simple_text(utf8_of(text), f(x), f(y + 4.5), ui_font(400, 13), gfx::Paint(color));
}

// Units are decimal, with 1000 bytes to the KB. Whole KB are rounded by adding half a unit before
// the division: 1499 bytes give 1 KB and 1500 give 2. Larger sizes keep one decimal for MB and two
// for GB, so 1340000 bytes read 1.3 MB.
std::u16string size_text(std::uint64_t n) {
  if (n == 0) return core::ui_text(u"Zero KB");
  if (n < 1000) return core::ui_plural(u"1 byte", u"%d bytes", static_cast<std::int32_t>(n));
  if (n < 1000000)
    return with_number(core::ui_text(u"%d KB"), u"%d", std::to_string((n + 500) / 1000));
  if (n < 1000000000)
    return with_number(core::ui_text(u"%.1f MB"), u"%.1f", fixed(double(n) / 1e6, 1));
  return with_number(core::ui_text(u"%.2f GB"), u"%.2f", fixed(double(n) / 1e9, 2));
}

gfx::Font ui_font(int weight, double size) {
  gfx::Font font(skia_typeface(weight, false), static_cast<float>(size));
  font.subpixel = true;
  return font;
}

gfx::Paint stroke_paint(std::uint32_t color, double width) {
  return gfx::Paint::stroked(color, static_cast<float>(width));
}

// Joins a surrogate pair into one code point before encoding: D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200, which is 0x1F600. The extra step of i skips the second half, which would otherwise
// be encoded again by itself.
std::string utf8_of(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      core::append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      core::append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace wren::editor
