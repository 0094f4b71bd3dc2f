/*
 * Paints the list header, the note rows, the sidebar, the spinner and the drag badge, and holds
 * the font loading and text measuring they share. Painters take positions, colours and opacities
 * from presented values, so a frame drawn during an animation shows it midway. The header's
 * painting, hit testing and chevron position start from one layout function and agree only while
 * they use the same fonts, sizes and offsets. Typefaces are loaded on first use and kept; without
 * one, widths are 0 and text is skipped while shapes are still drawn. Each saved canvas state or
 * layer needs its matching restore.
 */
#include "tamble/list_painting.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "editor/glyph_drawing.hpp"
#include "foundation/files.hpp"
#include "foundation/text.hpp"

namespace wren {
std::string fonts_folder() { return exe_folder(); }
}  // namespace wren

namespace wren::tamble {
namespace {

// The limit handed to read_file for a font, which is held in memory whole: 64 << 20 is 67,108,864
// bytes.
constexpr std::uint64_t kFontFileCap = 64ull << 20;
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026
constexpr double kHeaderHeight = 52;

float f(double v) { return static_cast<float>(v); }

double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }  // NaN gives 0

// Byte offsets of each code point's start, then the text's size.
std::vector<std::size_t> code_point_starts(std::string_view utf8) {
  std::vector<std::size_t> starts;
  starts.reserve(utf8.size() + 1);
  for (std::size_t i = 0; i < utf8.size(); ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
  // Empty text, or text that begins with a continuation byte, gets a start at 0, so callers can
  // rely on starts[0] being 0. For an "a" followed by a two-byte letter the result is 0, 1, 3.
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  starts.push_back(utf8.size());
  return starts;
}

// Cuts just before code point n + 1, so a multi-byte character is not split. The result is a view
// into the input and must not outlive it; shorter text comes back whole.
std::string_view first_code_points(std::string_view utf8, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (seen == n) return utf8.substr(0, i);
      ++seen;
    }
  }
  return utf8;
}

gfx::Paint fill(gfx::Color c) { return gfx::Paint(c); }

gfx::Color grey(double v, double alpha) { return to_argb(anim::Values{v, v, v, alpha}, 1); }

// Saves, or opens a layer when the opacity is below 1.
void begin_group(gfx::Canvas& canvas, double opacity) {
  // Both branches push one canvas state, so the caller owes a single restore() whatever the
  // opacity was.
  if (opacity < 1)
    canvas.save_layer(std::nullopt, f(clamp01(opacity)));
  else
    canvas.save();
}

// Keeps the point (px, py) where it is while everything else moves towards or away from it: with
// px = 100 and s = 0.3, x = 50 lands at 100 - 50 * 0.3 = 85.
void scale_about(gfx::Canvas& canvas, double s, double px, double py) {
  canvas.translate(f(px), f(py));
  canvas.scale(f(s), f(s));
  canvas.translate(f(-px), f(-py));
}

void draw_text(gfx::Canvas& canvas, const gfx::Font& font, std::string_view utf8, double x,
               double baseline, gfx::Color color) {
  if (!font.typeface || utf8.empty()) return;
  canvas.draw_simple_text(utf8, f(x), f(baseline), font, gfx::Paint(color));
}

}  // namespace

// ---- Typefaces and measuring ----

std::shared_ptr<const std::string> read_font_file(const std::string& path) {
  auto bytes = core::read_file(path, kFontFileCap);
  if (!bytes.ok()) return nullptr;
  return std::make_shared<const std::string>(std::move(bytes).value());
}

gfx::TypefacePtr with_weight(const gfx::TypefacePtr& typeface, int weight) {
  if (!typeface) return nullptr;
  // "wght" is the OpenType weight axis. A face that cannot be varied is used as it is, so the text
  // appears in the wrong weight rather than not at all.
  auto clone = typeface->with_variations({gfx::FontVariation("wght", static_cast<float>(weight))});
  return clone ? clone : typeface;
}

UiFonts load_ui_fonts(const std::string& font_path, gfx::FontManager* manager) {
  UiFonts fonts;
  if (!manager) return fonts;
  // The system's sans-serif stands for the platform font.
  fonts.fallback = manager->default_typeface(400, false);
  gfx::TypefacePtr file;
  // A file that is missing, unreadable or not a font leaves `file` null, and the system faces
  // below take over. file_loaded tells callers which of the two happened.
  if (auto bytes = read_font_file(font_path)) file = manager->from_data(*bytes, 0);
  if (file) {
    fonts.regular = with_weight(file, 400);
    fonts.medium = with_weight(file, 500);
    fonts.semibold = with_weight(file, 600);
    fonts.file_loaded = true;
    return fonts;
  }
  // Without the font file, medium and semibold ask the system for 600 and 700, where the file's
  // own faces use 500 and 600. A weight the system lacks becomes the fallback face.
  const auto or_fallback = [&](gfx::TypefacePtr t) { return t ? t : fonts.fallback; };
  fonts.regular = fonts.fallback;
  fonts.medium = or_fallback(manager->default_typeface(600, false));
  fonts.semibold = or_fallback(manager->default_typeface(700, false));
  return fonts;
}

const UiFonts& ui_fonts() {
  // Built once, on the first call, and kept until the process ends, so references to it stay valid
  // and a font file that changes later is not picked up.
  static const UiFonts fonts =
      load_ui_fonts(fonts_folder() + "/fonts/NunitoSans.ttf", &editor::skia_font_manager());
  return fonts;
}

// Measuring and painting both take their fonts from here; a font set up differently in one of them
// would make carets, right-aligned text and ellipses miss the drawn glyphs.
gfx::Font ui_font(const gfx::TypefacePtr& typeface, double size) {
  gfx::Font font(typeface, f(size));
  font.subpixel = true;
  return font;
}

double text_width(const gfx::Font& font, std::string_view utf8) {
  if (!font.typeface || utf8.empty()) return 0;
  return font.measure_text(utf8);
}

double line_height(const gfx::Font& font) {
  if (!font.typeface) return 0;
  const gfx::FontMetrics m = font.metrics();
  // Ascent is negative, measured upwards from the baseline, so subtracting it adds: descent 4,
  // ascent -12 and leading 1 give 17.
  return static_cast<double>(m.descent) - m.ascent + m.leading;
}

double measure_text(const gfx::TypefacePtr& typeface, double size, std::string_view utf8) {
  return text_width(ui_font(typeface, size), utf8);
}

double SkiaSidebarMetrics::text_width(std::string_view utf8, double size) const {
  return measure_text(ui_fonts().medium, size, utf8);
}

double SkiaSidebarMetrics::line_height(double size) const {
  return std::ceil(tamble::line_height(ui_font(ui_fonts().medium, size)));
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Finds by halving the largest number of code points that fits together with the ellipsis. Text
// that fits is returned unchanged, and a width of zero, below zero or NaN gives an empty string.
// When no code point fits, the ellipsis stands alone, even if it is itself wider than the width.
std::string ellipsize(const gfx::Font& font, std::string_view utf8, double width) {
  if (!(width > 0)) return {};
  if (text_width(font, utf8) <= width) return std::string(utf8);
  const auto starts = code_point_starts(utf8);
  const std::size_t count = starts.size() - 1;
  std::string candidate;
  const auto fits = [&](std::size_t n) {
    candidate.assign(utf8.substr(0, starts[n]));
    candidate += kEllipsis;
    return text_width(font, candidate) <= width;
  };
  std::size_t low = 0, high = count;
  while (low < high) {
    // Rounding up keeps the search moving: with low 3 and high 4, rounding down would try 3 for
    // ever. With 5 code points it tries 3 first, then 4 or 5.
    const std::size_t m = (low + high + 1) / 2;
    if (fits(m))
      low = m;
    else
      high = m - 1;
  }
  std::string out(utf8.substr(0, starts[low]));
  out += kEllipsis;
  return out;
}

// Packs words greedily into at most max_lines lines. Spaces, tabs and newlines all just separate
// words and come back as one space, so the text's own line breaks are lost. If five letters fit,
// "aa bb cc" on two lines gives "aa bb" and "cc".
std::vector<std::string> wrap_text_lines(const gfx::Font& font, std::string_view utf8, double width,
                                         int max_lines) {
  std::vector<std::string> lines;
  if (max_lines <= 0 || !(width > 0)) return lines;
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < utf8.size()) {
    while (i < utf8.size() && (utf8[i] == ' ' || utf8[i] == '\t' || utf8[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < utf8.size() && !(utf8[i] == ' ' || utf8[i] == '\t' || utf8[i] == '\n')) ++i;
    if (i > start) words.push_back(utf8.substr(start, i - start));
  }
  const auto n_lines = static_cast<std::size_t>(max_lines);
  std::string line;
  for (std::size_t w = 0; w < words.size();) {
    // The last permitted line takes whatever is left, including the rest of a cut word, and is
    // shortened with an ellipsis. With max_lines 1 this happens before any word is placed.
    if (lines.size() + 1 == n_lines) {
      std::string rest = line;
      for (std::size_t k = w; k < words.size(); ++k) {
        if (!rest.empty()) rest += ' ';
        rest += words[k];
      }
      lines.push_back(ellipsize(font, rest, width));
      return lines;
    }
    std::string candidate = line;
    if (!candidate.empty()) candidate += ' ';
    candidate += words[w];
    // An empty line accepts a word of any width. Without that, a word wider than the line would be
    // put off to the next line without end.
    if (line.empty() || text_width(font, candidate) <= width) {
      line = std::move(candidate);
      ++w;
      // A word longer than a line is cut at the most code points that fit (one at least),
      // again while the rest is too long and lines remain for it.
      while (lines.size() + 1 < n_lines && text_width(font, line) > width) {
        const auto starts = code_point_starts(line);
        // Starting at 1 takes a code point even when it is wider than the line, so each pass
        // shortens the text and the loop ends.
        std::size_t low = 1, high = starts.size() - 1;
        while (low < high) {
          const std::size_t m = (low + high + 1) / 2;
          if (text_width(font, std::string_view(line).substr(0, starts[m])) <= width)
            low = m;
          else
            high = m - 1;
        }
        lines.push_back(line.substr(0, starts[low]));
        line.erase(0, starts[low]);
        if (line.empty()) break;
      }
    } else {
      // w is not advanced here: the word that did not fit is tried again on the new, empty line.
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  // The remainder can still be too wide when a long word has used up the lines before it, hence
  // the ellipsis here too.
  if (!line.empty()) lines.push_back(ellipsize(font, line, width));
  return lines;
}

void draw_text_centered(gfx::Canvas& canvas, const gfx::Font& font, std::string_view utf8, double x,
                        double top, double height, gfx::Color color) {
  if (!font.typeface) return;
  const gfx::FontMetrics m = font.metrics();
  // Centres the span from ascent to descent, without the leading. With top 12, height 28, ascent
  // -20 and descent 5, the baseline is 12 + 1.5 + 20 = 33.5.
  const double baseline = top + (height - (m.descent - m.ascent)) / 2 - m.ascent;
  draw_text(canvas, font, utf8, x, baseline, color);
}

// ---- Colours and symbols ----

gfx::Color to_argb(const anim::Values& c, double factor) {
  // The factor scales alpha and leaves the colour channels alone, so the result is not
  // premultiplied. Alpha is clamped before and after the product: alpha 0.5 with factor 0.5 gives
  // 63.75, stored as 64.
  const auto channel = [](double v) { return static_cast<unsigned>(std::round(clamp01(v) * 255)); };
  return gfx::color_argb(channel(clamp01(c[3]) * factor), channel(c[0]), channel(c[1]),
                         channel(c[2]));
}

gfx::Color to_argb(const Rgba& c, double factor) {
  return to_argb(anim::Values{c.r, c.g, c.b, c.a}, factor);
}

gfx::Paint stroke_paint(gfx::Color color, double width) {
  gfx::Paint p = gfx::Paint::stroked(color, f(width));
  p.cap = gfx::StrokeCap::round;
  p.join = gfx::StrokeJoin::round;
  return p;
}

// Ten points 36 degrees apart, starting at the top, alternate between the outer radius and 0.45 of
// it. For s = 14 the radii are 7 and 3.15. (x, y) is the top-left corner of the star's square, not
// its centre.
gfx::Path star_path(double x, double y, double s) {
  gfx::Path path;
  const double cx = x + s / 2, cy = y + s / 2;
  for (int i = 0; i < 10; ++i) {
    const double angle = (i * 36.0 - 90.0) * std::numbers::pi / 180.0;
    const double r = (i % 2 == 0) ? s / 2 : 0.45 * s / 2;
    const float px = f(cx + r * std::cos(angle)), py = f(cy + r * std::sin(angle));
    if (i == 0)
      path.move_to(px, py);
    else
      path.line_to(px, py);
  }
  path.close();
  return path;
}

void draw_symbol(gfx::Canvas& canvas, std::string_view name, double x, double y, double box,
                 double s, gfx::Color color) {
  // Shapes are written in fractions of a square of side s that is centred in the box: in a box of
  // 32 with s = 15 the square starts at 8.5, and the fraction 0.5 falls on 16. The pen is s / 9
  // but at least 1, so small symbols stay visible.
  const double X = x + (box - s) / 2, Y = y + (box - s) / 2;
  const gfx::Paint pen = stroke_paint(color, std::max(s / 9, 1.0));
  const auto px = [&](double fx) { return f(X + fx * s); };
  const auto py = [&](double fy) { return f(Y + fy * s); };
  const auto line = [&](double x0, double y0, double x1, double y1) {
    canvas.draw_line(px(x0), py(y0), px(x1), py(y1), pen);
  };
  const auto poly = [&](std::initializer_list<std::pair<double, double>> pts) {
    gfx::Path path;
    bool first = true;
    for (auto [fx, fy] : pts) {
      if (first)
        path.move_to(px(fx), py(fy));
      else
        path.line_to(px(fx), py(fy));
      first = false;
    }
    canvas.draw_path(path, pen);
  };
  if (name == "note.text") {
    canvas.draw_round_rect(gfx::Rect::xywh(px(0.14), py(0.06), f(0.72 * s), f(0.88 * s)),
                           f(0.12 * s), f(0.12 * s), pen);
    line(0.32, 0.32, 0.68, 0.32);
    line(0.32, 0.52, 0.68, 0.52);
    line(0.32, 0.72, 0.54, 0.72);
  } else if (name == "clock") {
    canvas.draw_circle(px(0.5), py(0.5), f(0.44 * s), pen);
    line(0.5, 0.5, 0.5, 0.24);
    line(0.5, 0.5, 0.68, 0.6);
  } else if (name == "trash") {
    line(0.12, 0.22, 0.88, 0.22);
    poly({{0.38, 0.22}, {0.42, 0.08}, {0.58, 0.08}, {0.62, 0.22}});
    poly({{0.22, 0.22}, {0.28, 0.92}, {0.72, 0.92}, {0.78, 0.22}});
  } else if (name == "number") {
    line(0.4, 0.1, 0.3, 0.9);
    line(0.7, 0.1, 0.6, 0.9);
    line(0.14, 0.36, 0.9, 0.36);
    line(0.1, 0.64, 0.86, 0.64);
  } else if (name == "star") {
    canvas.draw_path(star_path(X, Y, s), pen);
  } else if (name == "star.fill") {
    canvas.draw_path(star_path(X, Y, s), fill(color));
  } else if (name == "magnifyingglass") {
    canvas.draw_circle(px(0.42), py(0.42), f(0.32 * s), pen);
    line(0.66, 0.66, 0.94, 0.94);
  } else if (name == "square.and.pencil") {
    poly({{0.5, 0.12}, {0.1, 0.12}, {0.1, 0.9}, {0.88, 0.9}, {0.88, 0.5}});
    line(0.42, 0.58, 0.9, 0.1);
  } else if (name == "chevron.down") {
    poly({{0.18, 0.36}, {0.5, 0.66}, {0.82, 0.36}});
  } else {
    // A name without a shape of its own gets a plain circle, so an unknown symbol still shows up.
    canvas.draw_circle(px(0.5), py(0.5), f(0.4 * s), pen);
  }
}

// ---- The list header ----

std::array<Rgba, 7> notes_header_palette(bool dark) {
  // The painter picks these by index, so both lists must keep the order: 0 background and the
  // clear button's cross, 1 title, text and caret, 2 chevron, placeholder and clear disc, 3 field
  // fill, 4 field outline, 5 hovered button, 6 pressed button.
  if (dark)
    return {{{0.18, 0.18, 0.18, 1},
             {1, 1, 1, 1},
             {1, 1, 1, 0.55},
             {1, 1, 1, 0.1},
             {1, 1, 1, 0.14},
             {1, 1, 1, 0.1},
             {1, 1, 1, 0.15}}};
  return {{{0.98, 0.98, 0.98, 1},
           {0.25, 0.25, 0.25, 1},
           {0, 0, 0, 0.45},
           {1, 1, 1, 1},
           {0, 0, 0, 0.12},
           {0, 0, 0, 0.05},
           {0, 0, 0, 0.1}}};
}

NotesHeaderLayout notes_header_layout(const NotesHeaderState& header, double w) {
  NotesHeaderLayout l;
  const double t = text_width(ui_font(ui_fonts().semibold, 20), to_utf8(header.title));
  // The title's end follows its text but stops 24 before the centre of the first button: at a
  // width of 300, a title 60 wide ends at 95, and a long one at 212.
  l.title_right = std::min(w - 88, t + 35);
  l.new_note_x = w - 64;
  l.search_x = w - 28;
  l.field_right = w - 12;
  l.clear_x = w - 30;
  l.text_right = w - 45;
  return l;
}

namespace {
std::string header_title(const NotesHeaderState& header, const NotesHeaderLayout& l,
                         const gfx::Font& font) {
  // The 19 kept free is the chevron's share: a gap of 5 and a box of 14. Painter and chevron
  // position both use this shortened title, so the chevron follows the text as drawn.
  return ellipsize(font, to_utf8(header.title), l.title_right - l.title_left - 19);
}
}  // namespace

double notes_header_chevron_x(const NotesHeaderState& header, double width) {
  const NotesHeaderLayout l = notes_header_layout(header, width);
  const gfx::Font font = ui_font(ui_fonts().semibold, 20);
  // Left edge of the chevron's box in header coordinates. The painter repeats this sum, so the two
  // must change together.
  return 16 + text_width(font, header_title(header, l, font)) + 5;
}

// Returns the caret index, in UTF-16 units, whose position is nearest to x. If the text starts at
// 45 and has two letters 8 wide, the candidates are 45, 53 and 61, so x = 50 gives 1. On a tie the
// earlier index stays, and empty text gives 0.
std::int32_t notes_header_hit(const NotesHeaderState& header, double width, double x) {
  const NotesHeaderLayout l = notes_header_layout(header, width);
  const gfx::Font font = ui_font(ui_fonts().fallback, 14);
  const std::u16string& text = header.search_text();
  // A prefix's width is the running sum of its code points' advances; a prefix that cuts a
  // surrogate pair ends in U+FFFD.
  const auto advance = [&](char32_t c) {
    std::string one;
    core::append_utf8(one, c);
    return font.typeface ? font.measure_text(one) : 0.0f;
  };
  std::optional<float> replacement;
  float sum = 0;
  std::int32_t best = 0;
  double best_distance = std::abs(l.text_left - x);
  for (std::size_t i = 1; i <= text.size(); ++i) {
    const char16_t u = text[i - 1];
    float width_i;
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool pair = high && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF;
    // A prefix that ends between the two halves of a pair is measured with the replacement
    // character but leaves the sum untouched; the next round adds the whole character instead.
    if (pair) {
      if (!replacement) replacement = advance(0xFFFD);
      width_i = sum + *replacement;
    } else {
      char32_t c = u;
      if (u >= 0xDC00 && u <= 0xDFFF && i >= 2 && text[i - 2] >= 0xD800 && text[i - 2] <= 0xDBFF)
        c = 0x10000 + ((static_cast<char32_t>(text[i - 2]) - 0xD800) << 10) + (u - 0xDC00);
      else if (u >= 0xD800 && u <= 0xDFFF)
        c = 0xFFFD;
      sum += advance(c);
      width_i = sum;
    }
    const double distance = std::abs(l.text_left + width_i - x);
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<std::int32_t>(i);
    }
  }
  return best;
}

void paint_notes_header(gfx::Canvas& canvas, const NotesHeaderState& header, double x, double y,
                        double width, const NotesHeaderInfo& info) {
  const NotesHeaderLayout L = notes_header_layout(header, width);
  const auto P = notes_header_palette(info.dark);
  const auto c = [&](int i, double factor = 1) { return to_argb(P[i], factor); };
  const UiFonts& fonts = ui_fonts();

  canvas.draw_rect(gfx::Rect::xywh(f(x), f(y), f(width), f(kHeaderHeight)), fill(c(0)));
  canvas.save();
  // From here on coordinates are relative to the header. The clip keeps long or scaled content
  // from spilling over its edges.
  canvas.translate(f(x), f(y));
  canvas.clip_rect(gfx::Rect::xywh(0, 0, f(width), f(kHeaderHeight)), false);

  const double title_opacity = header.title_opacity.presented[0];
  if (title_opacity > 0) {
    canvas.save();
    // The title shrinks towards its left end. The scale sits in the outer save and the opacity in
    // the inner group, which is why two restores follow.
    scale_about(canvas, header.title_scale.presented[0], L.title_left, L.buttons_y);
    begin_group(canvas, title_opacity);
    const gfx::Font font = ui_font(fonts.semibold, 20);
    const std::string text = header_title(header, L, font);
    draw_text_centered(canvas, font, text, 16, 12, 28, c(1));
    draw_symbol(canvas, "chevron.down", 16 + text_width(font, text) + 5, 20, 14, 11, c(2));
    canvas.restore();
    canvas.restore();
  }

  const bool field_shown = header.search_shown();
  // The buttons go with the title: they fade out as the search field fades in over them. The
  // field's fill is no cover for them, being translucent in the dark appearance.
  if (title_opacity > 0) {
    begin_group(canvas, title_opacity);
    const struct {
      const char* symbol;
      double x;
      HeaderButton button;
    } buttons[] = {{"square.and.pencil", L.new_note_x, HeaderButton::new_note},
                   {"magnifyingglass", L.search_x, HeaderButton::search}};
    for (const auto& b : buttons) {
      // Hover and press discs are left out while the search field is shown, which includes its
      // fade-out. A pressed button takes colour 6 even when it is hovered as well.
      if (!field_shown && (info.hovered == b.button || info.pressed == b.button))
        canvas.draw_circle(f(b.x), 26, 16, fill(c(info.pressed == b.button ? 6 : 5)));
      draw_symbol(canvas, b.symbol, b.x - 16, 10, 32, 15, c(1));
    }
    canvas.restore();
  }

  const double field_opacity = header.pill_opacity.presented[0];
  if (field_shown && field_opacity > 0) {
    canvas.save();
    // The field grows and shrinks about its own centre, together with everything drawn in it.
    scale_about(canvas, header.pill_scale.presented[0], (L.field_left + L.field_right) / 2,
                (L.field_top + L.field_bottom) / 2);
    begin_group(canvas, field_opacity);
    canvas.draw_round_rect(
        gfx::Rect::ltrb(f(L.field_left), f(L.field_top), f(L.field_right), f(L.field_bottom)), 16,
        16, fill(c(3)));
    // Half a unit of inset, on the edges and on the radius, puts the one-unit outline inside the
    // filled shape instead of across its edge.
    canvas.draw_round_rect(gfx::Rect::ltrb(f(L.field_left + 0.5), f(L.field_top + 0.5),
                                           f(L.field_right - 0.5), f(L.field_bottom - 0.5)),
                           15.5f, 15.5f, gfx::Paint::stroked(c(4), 1));
    draw_symbol(canvas, "magnifyingglass", L.field_left + 11, 18, 16, 13, c(2));

    canvas.save();
    // Stops long text before the clear button, since the text is drawn unshortened from a fixed
    // left edge.
    canvas.clip_rect(gfx::Rect::ltrb(f(L.text_left), 10, f(L.text_right), 42), false);
    const gfx::Font font = ui_font(fonts.fallback, 14);
    const std::u16string& text = header.search_text();
    if (text.empty())
      draw_text_centered(canvas, font, to_utf8(info.placeholder), 45, 10, 32, c(2));
    else
      draw_text_centered(canvas, font, to_utf8(text), 45, 10, 32, c(1));
    if (info.focused && info.caret_shown) {
      // The caret index is clamped because it comes from the caller and may lie beyond the text.
      // The caret's place is the width of the text before it, rounded so that the thin bar stays
      // sharp.
      const auto index = static_cast<std::size_t>(
          std::clamp<std::int32_t>(info.caret, 0, static_cast<std::int32_t>(text.size())));
      const double cx = std::round(45 + text_width(font, to_utf8(text.substr(0, index))));
      canvas.draw_rect(gfx::Rect::ltrb(f(cx), 18, f(cx + 1), 34), fill(c(1)));
    }
    canvas.restore();

    if (!text.empty()) {
      const double cx = L.clear_x, cy = L.buttons_y;
      canvas.draw_circle(f(cx), f(cy), 7.5f, fill(c(2)));
      gfx::Paint cross = gfx::Paint::stroked(c(0), 1.4f);
      canvas.draw_line(f(cx - 2.6), f(cy - 2.6), f(cx + 2.6), f(cy + 2.6), cross);
      canvas.draw_line(f(cx + 2.6), f(cy - 2.6), f(cx - 2.6), f(cy + 2.6), cross);
    }
    canvas.restore();
    canvas.restore();
  }
  canvas.restore();
}

// ---- The note rows ----

gfx::Color focus_ring_color(bool dark) { return dark ? 0xFF78AEED : 0xFF1C71D8; }

namespace {

// Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted. Black
// gives 0 and white 1; alpha is ignored, so a translucent colour has to be flattened first.
double luminance(gfx::Color c) {
  auto channel = [](unsigned v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel((c >> 16) & 0xFF) + 0.7152 * channel((c >> 8) & 0xFF) +
         0.0722 * channel(c & 0xFF);
}

// `top` (with its alpha) over the opaque `under`.
gfx::Color over(gfx::Color top, gfx::Color under) {
  const double a = ((top >> 24) & 0xFF) / 255.0;
  auto mix = [&](int shift) {
    const double v = a * ((top >> shift) & 0xFF) + (1 - a) * ((under >> shift) & 0xFF);
    return static_cast<unsigned>(std::lround(v));
  };
  return gfx::color_argb(0xFF, mix(16), mix(8), mix(0));
}

}  // namespace

// The order of the two colours does not matter. White against black gives 1.05 / 0.05 = 21, and
// equal colours give 1.
double contrast_ratio(gfx::Color a, gfx::Color b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

gfx::Color focus_ring_color(bool dark, gfx::Color beneath) {
  const gfx::Color ring = focus_ring_color(dark);
  // Below a contrast of 3 the usual ring would be lost in the fill, so a deep blue replaces it.
  // `beneath` must be opaque.
  return contrast_ratio(ring, beneath) >= 3 ? ring : 0xFF003F8A;
}

// Paints the whole visible list, not a single row: the background, then each visible row in the
// table's paint order, then the scroll knob on top.
void paint_note_row(gfx::Canvas& canvas, NoteListController& list, double x, double y, double width,
                    double height, bool dark, const ThumbnailFunction& thumbnail, bool focused) {
  TableView& table = list.table();
  const ScrollView& scroll = table.scroll_view();
  const double R = table.row_height();
  const double offset = scroll.offset_value.presented[0];
  const gfx::Rect area = gfx::Rect::xywh(f(x), f(y), f(width), f(height));
  const gfx::Color background = grey(dark ? 0.18 : 0.98, 1);
  canvas.draw_rect(area, fill(background));
  canvas.save();
  canvas.clip_rect(area, false);

  const gfx::Color T = dark ? 0xFFFFFFFF : grey(0.25, 1);
  const gfx::Color T_half =
      to_argb(dark ? anim::Values{1, 1, 1, 1} : anim::Values{0.25, 0.25, 0.25, 1}, 0.5);
  const Rgba A = accent_yellow(dark);
  const UiFonts& fonts = ui_fonts();
  const gfx::Font date_font = ui_font(fonts.medium, 15);
  const gfx::Font title_font = ui_font(fonts.semibold, 17);
  const gfx::Font snippet_font = ui_font(fonts.regular, 13);
  const gfx::FontMetrics snippet_metrics =
      snippet_font.typeface ? snippet_font.metrics() : gfx::FontMetrics{};
  const double snippet_line = line_height(snippet_font);

  for (const RowViewPtr& view : table.paint_order()) {
    auto* cell = dynamic_cast<NoteCell*>(view->cell.get());
    // Rows whose cell is of another type, or has not been given a note yet, are passed over and
    // show the plain background.
    if (!cell || !cell->has_item) continue;
    // A row's position is its centre, so half its size is taken off, and the scroll offset as
    // well: with rows 100 high, a centre at 150 and an offset of 30, the top is at 70.
    const double left = x + view->position_x.presented[0] - width / 2;
    const double top = y + view->position_y.presented[0] - R / 2 - offset;
    const double opacity = view->opacity.presented[0];
    // Rows fully outside the area are skipped before any text is measured or image requested. The
    // negated test also drops a NaN opacity.
    if (top >= y + height || top + R <= y || left >= x + width || left + width <= x ||
        !(opacity > 0))
      continue;
    const NoteItem& item = cell->shown_item;

    begin_group(canvas, opacity);
    canvas.translate(f(left), f(top));
    const gfx::Color row_fill =
        to_argb(cell->selection.presented, focused ? 1 : kUnfocusedSelection);
    canvas.draw_rect(gfx::Rect::xywh(0, 0, f(width), f(R)), fill(row_fill));
    canvas.draw_rect(gfx::Rect::xywh(0, 0, 4, f(R)), fill(to_argb(cell->tag.presented, 1)));

    const double thumb = cell->thumb_shown.presented[0];
    // The thumbnail callback runs only for rows that are on screen and have a path. It may return
    // null or an empty image; the row is then drawn without one.
    if (!item.thumbnail_path.empty() && thumb > 0 && thumbnail) {
      std::shared_ptr<const gfx::Image> image = thumbnail(item);
      if (image && image->width() > 0 && image->height() > 0) {
        const gfx::Rect frame = gfx::Rect::ltrb(f(width - 120), 43, f(width - 20), f(R - 8));
        const double iw = image->width(), ih = image->height();
        // The larger scale makes the image cover the frame, and the excess is cropped evenly. A
        // 400 by 300 image in a 100 by 60 frame uses 0.25, which takes a 400 by 240 piece starting
        // at y = 30.
        const double scale = std::max(frame.height() / ih, frame.width() / iw);
        const double sw = frame.width() / scale, sh = frame.height() / scale;
        canvas.save();
        canvas.clip_round_rect(frame, 6, true);
        gfx::Paint paint(
            gfx::with_alpha(0xFFFFFFFF, static_cast<unsigned>(std::round(clamp01(thumb) * 255))));
        canvas.draw_image_rect(*image,
                               gfx::Rect::xywh(f((iw - sw) / 2), f((ih - sh) / 2), f(sw), f(sh)),
                               frame, gfx::Sampling::linear_mipmap, &paint);
        canvas.restore();
        canvas.draw_round_rect(frame, 6, 6,
                               gfx::Paint::stroked(to_argb(anim::Values{0, 0, 0, 0.1}, thumb), 1));
      }
    }

    // The date is placed first, right-aligned and at most half the row wide; the title gets the
    // rest. In a row 300 wide a date of 60 starts at 220 and leaves the title 220 - 5 - 27 = 188.
    const std::string date = ellipsize(date_font, item.date_text, width / 2);
    const double date_start = width - 20 - text_width(date_font, date);
    const gfx::Color unsaved = dark ? 0xFFFF8A80 : 0xFFC62828;
    draw_text_centered(canvas, date_font, date, date_start, 15, 30, item.unsaved ? unsaved : T);

    // Cutting to 50 code points before measuring bounds the work for a very long title. If no
    // width is left, ellipsize() returns nothing to draw.
    const std::string title =
        ellipsize(title_font, first_code_points(item.title, 50), date_start - 5 - 27);
    draw_text_centered(canvas, title_font, title, 27, 15, 30, T);

    // detail_right is read as presented, so the snippet wraps anew on each frame while its right
    // margin moves.
    const double snippet_width = width - 27 - cell->detail_right.presented[0];
    // Without faces the line height is 0: one line, never a division by it.
    const int max_lines =
        snippet_line > 0 ? std::max(1, static_cast<int>(std::floor((R - 53) / snippet_line))) : 1;
    const auto lines = wrap_text_lines(snippet_font, first_code_points(item.snippet, 120),
                                       snippet_width, max_lines);
    // The ascent is negative, so the first line's top lies at 43, level with the thumbnail's top
    // edge.
    double baseline = 43 - snippet_metrics.ascent;
    for (const std::string& line : lines) {
      draw_text(canvas, snippet_font, line, 27, baseline, T_half);
      baseline += snippet_line;
    }

    const gfx::Path star = star_path(9, 18, 14);
    // The star shows one state, in this order: starred, pressed, hovered. A note in none of them
    // has no star drawn.
    if (cell->star_state == NoteCell::starred)
      canvas.draw_path(star, fill(to_argb(A, 1)));
    else if (cell->star_state == NoteCell::pressed)
      canvas.draw_path(star, fill(0xFF000000));
    else if (cell->hover_star && cell->star_overlay.presented[0] > 0)
      canvas.draw_path(star, fill(to_argb(A, cell->star_overlay.presented[0])));

    canvas.draw_rect(gfx::Rect::ltrb(0, f(R - 1), f(width), f(R)), fill(grey(2.0 / 3.0, 0.2)));
    // The test for a negative row keeps a view without a place in the table from matching a cursor
    // that is negative too.
    if (focused && view->row >= 0 && view->row == table.cursor_row()) {
      // Against a fill the focus blue disappears in, the ring's inner half turns deep blue: its
      // outer half still stands out from the rows around.
      const gfx::Color outer = focus_ring_color(dark);
      // The row's fill can be translucent, so it is flattened over the list background before its
      // contrast is judged.
      const gfx::Color inner = focus_ring_color(dark, over(row_fill, background));
      const float h = kFocusRingWidth / 2;
      if (inner == outer) {
        canvas.draw_rect(gfx::Rect::ltrb(h, h, f(width) - h, f(R) - h),
                         gfx::Paint::stroked(outer, kFocusRingWidth));
      } else {
        // Two strokes of half the width lie side by side: with a ring width of 4, h is 2 and q is
        // 1, so the outer stroke covers 0 to 2 and the inner one 2 to 4.
        const float q = h / 2;
        canvas.draw_rect(gfx::Rect::ltrb(q, q, f(width) - q, f(R) - q),
                         gfx::Paint::stroked(outer, h));
        canvas.draw_rect(gfx::Rect::ltrb(h + q, h + q, f(width) - h - q, f(R) - h - q),
                         gfx::Paint::stroked(inner, h));
      }
    }
    canvas.restore();
  }

  const double knob_opacity = scroll.knob_opacity.presented[0];
  // The knob is placed in the view's coordinates, without the scroll offset, because it stays with
  // the frame while the rows move.
  if (!scroll.knob_hidden && knob_opacity > 0) {
    const double v = dark ? 1 : 0;
    canvas.draw_round_rect(gfx::Rect::ltrb(f(x + width - 8), f(y + scroll.knob_y), f(x + width - 2),
                                           f(y + scroll.knob_y + scroll.knob_length)),
                           3, 3, fill(to_argb(anim::Values{v, v, v, 0.35}, knob_opacity)));
  }
  canvas.restore();
}

// ---- The sidebar ----

void paint_sidebar_row(gfx::Canvas& canvas, const Sidebar& sidebar, double x, double y,
                       double width, double height, double scroll_offset, const SidebarPalette& S,
                       bool focused) {
  const gfx::Rect area = gfx::Rect::xywh(f(x), f(y), f(width), f(height));
  canvas.draw_rect(area, fill(to_argb(S[0], 1)));
  canvas.save();
  canvas.clip_rect(area, false);
  // Puts the scroll offset into the canvas, so row frames and the separator can be used in content
  // coordinates. The cull test below has to subtract it by hand.
  canvas.translate(f(x), f(y - scroll_offset));
  const UiFonts& fonts = ui_fonts();
  const gfx::Font title_font = ui_font(fonts.medium, 14);
  const gfx::Font counter_font = ui_font(fonts.medium, 12);

  for (const SidebarRowLayer* row : sidebar.visible_rows()) {
    const double visible = row->visible.presented[0];
    const double fx = row->frame.x.presented[0], fy = row->frame.y.presented[0];
    const double fh = row->frame.h.presented[0];
    if (!(visible > 0) || fy - scroll_offset > height || fy + fh - scroll_offset < 0) continue;
    canvas.save();
    canvas.translate(f(fx), f(fy));
    // The extra layer exists only below full visibility. The restore near the end of the loop
    // repeats the same condition, and the two must stay alike or the canvas stack goes out of
    // step.
    if (visible < 1) canvas.save_layer(std::nullopt, f(visible));

    const auto rect = [](const AnimatedRect& r) {
      return gfx::Rect::xywh(f(r.x.presented[0]), f(r.y.presented[0]), f(r.w.presented[0]),
                             f(r.h.presented[0]));
    };
    const double o = row->bubble_opacity.presented[0];
    if (o > 0) {
      const gfx::Rect b = rect(row->bubble);
      const float radius = f(row->bubble_radius.presented[0]);
      // A row that is a drop target keeps its full colour without focus, so it stands out during a
      // drag.
      const double shade = focused || row->drop_target ? 1 : kUnfocusedSelection;
      canvas.draw_round_rect(b, radius, radius,
                             fill(to_argb(row->bubble_color.presented, o * shade)));
      const double border = row->bubble_border.presented[0];
      // A border this thin is treated as none. Otherwise it is inset by half its width, and the
      // radius with it, so that it stays inside the bubble.
      if (border > 0.01) {
        const float h = f(border / 2);
        canvas.draw_round_rect(gfx::Rect::ltrb(b.left + h, b.top + h, b.right - h, b.bottom - h),
                               radius - h, radius - h,
                               gfx::Paint::stroked(to_argb(row->border_color, o), f(border)));
      }
      // A drop target shows no focus ring, even when selected. The ring's alpha follows the
      // bubble's opacity, so both fade together.
      if (focused && row->selected && !row->drop_target) {
        const float h = kFocusRingWidth / 2;
        const bool dark = S[0][0] < 0.5;  // the sidebar's own background tells the appearance
        const auto alpha = static_cast<unsigned>(std::round(clamp01(o) * 255));
        canvas.draw_round_rect(gfx::Rect::ltrb(b.left + h, b.top + h, b.right - h, b.bottom - h),
                               radius - h, radius - h,
                               gfx::Paint::stroked(gfx::with_alpha(focus_ring_color(dark), alpha),
                                                   kFocusRingWidth));
      }
    }

    const gfx::Color icon_color = to_argb(row->icon_color.presented, 1);
    if (row->item.icon_kind == 2) {
      const gfx::Rect d = rect(row->dot);
      // The width alone sets the radius and both centre coordinates; the dot's animated height is
      // not used.
      canvas.draw_circle(d.left + d.width() / 2, d.top + d.width() / 2, d.width() / 2,
                         fill(icon_color));
    } else {
      const gfx::Rect i = rect(row->icon);
      draw_symbol(canvas, row->item.icon_name, i.left, i.top, i.width(), row->style == 1 ? 19 : 14,
                  icon_color);
    }

    const double label_opacity = row->label_opacity.presented[0];
    if (label_opacity > 0) {
      const gfx::Rect l = rect(row->label);
      // The title is shortened to the label's presented width, so the cut moves along while that
      // width animates.
      draw_text_centered(canvas, title_font, ellipsize(title_font, row->item.title, l.width()),
                         l.left, l.top, l.height(),
                         to_argb(row->label_color.presented, label_opacity));
    }
    const double counter_opacity = row->counter_opacity.presented[0];
    if (counter_opacity > 0 && !row->item.counter.empty()) {
      const gfx::Rect c = rect(row->counter_box);
      // The counter is right-aligned and not shortened: one wider than its box extends to the left
      // of it.
      draw_text_centered(canvas, counter_font, row->item.counter,
                         c.right - text_width(counter_font, row->item.counter), c.top, c.height(),
                         to_argb(row->counter_color.presented, counter_opacity));
    }
    if (visible < 1) canvas.restore();
    canvas.restore();
  }

  const double sep = sidebar.separator_opacity.presented[0];
  if (sep > 0) {
    const AnimatedRect& r = sidebar.separator;
    canvas.draw_rect(gfx::Rect::xywh(f(r.x.presented[0]), f(r.y.presented[0]), f(r.w.presented[0]),
                                     f(r.h.presented[0])),
                     fill(to_argb(S[4], sep)));
  }
  canvas.restore();
}

// ---- Spinner and badge ----

std::pair<double, double> spinner_arc(double phase) {
  // The start makes one turn per unit of phase, while the length swings between 60 and 260 degrees
  // over two units. Phase 0 gives (0, 60), 0.5 gives (180, 160) and 1 gives (0, 260).
  const double start = (phase - std::floor(phase)) * 360;
  const double sweep = (0.5 - 0.5 * std::cos(std::numbers::pi * std::fmod(phase, 2.0))) * 200 + 60;
  return {start, sweep};
}

void paint_spinner(gfx::Canvas& canvas, double cx, double cy, double phase, bool dark) {
  // An infinite or NaN phase would turn both angles into NaN, so it is drawn as phase 0.
  if (!std::isfinite(phase)) phase = 0;
  const auto [start, sweep] = spinner_arc(phase);
  gfx::Path arc;
  arc.arc_to(gfx::Rect::ltrb(f(cx - 14), f(cy - 14), f(cx + 14), f(cy + 14)), f(start), f(sweep),
             true);
  gfx::Paint pen = gfx::Paint::stroked(dark ? 0xFF99EBFF : 0xFF0067C0, 3);
  pen.cap = gfx::StrokeCap::round;
  canvas.draw_path(arc, pen);
}

gfx::Rect drag_badge_rect(double x, double y, std::int64_t count) {
  // The minimum width equals the height, so with corners of 11 a short count gives a circle. Text
  // 8 wide gives 22, text 24 wide gives 38. The badge sits 10 right of and 10 below the point.
  const double w =
      std::max(text_width(ui_font(ui_fonts().semibold, 13), std::to_string(count)) + 14, 22.0);
  return gfx::Rect::xywh(f(x + 10), f(y + 10), f(w), 22);
}

void paint_drag_badge(gfx::Canvas& canvas, double x, double y, std::int64_t count, bool dark) {
  const gfx::Font font = ui_font(ui_fonts().semibold, 13);
  const std::string text = std::to_string(count);
  // Taken from the same function callers use for the badge's area, so the painted shape and that
  // area agree.
  const gfx::Rect r = drag_badge_rect(x, y, count);
  canvas.draw_round_rect(r, 11, 11, fill(dark ? 0xE6464646 : 0xEBFFFFFF));
  canvas.draw_round_rect(
      gfx::Rect::ltrb(r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f), 10.5f, 10.5f,
      gfx::Paint::stroked(dark ? 0x50FFFFFF : 0x3C000000, 1));
  const double tw = text_width(font, text);
  draw_text_centered(canvas, font, text, r.left + (r.width() - tw) / 2, r.top, r.height(),
                     dark ? 0xFFFFFFFF : 0xFF404040);
}

}  // namespace wren::tamble
