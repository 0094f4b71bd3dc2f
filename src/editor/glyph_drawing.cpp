/*
 * Paints a text layout on a canvas by walking its Pango lines and runs, and keeps the font data
 * this needs. draw_text_layout fills the code backgrounds, sends each run near the clip to
 * draw_run, then adds the link icons. draw_run turns Pango units into pixel positions and looks up
 * its font in a process-wide cache that builds an entry the first time a font is seen. The caches
 * and the font manager setup are guarded by locks or a once flag, while draw_run's scratch buffers
 * belong to each thread.
 */
#include "editor/glyph_drawing.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cmath>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace wren::editor {
namespace {

constexpr double kInlineBoxSide = 15;

// In Pango units, summed as pango does.
int run_width(const PangoGlyphString* glyphs) {
  // The sum stays in integer Pango units; callers divide once at the end, so rounding does not
  // build up from glyph to glyph.
  int width = 0;
  for (int i = 0; i < glyphs->num_glyphs; ++i) width += glyphs->glyphs[i].geometry.width;
  return width;
}

gfx::Color ink_color(Ink ink, const TextColors& colors) {
  switch (ink) {
    case Ink::link: return colors.link;
    case Ink::tag: return colors.tag;
    case Ink::code: return colors.code_text;
    default: return colors.text;
  }
}

// "wght=450,wdth=100" as Pango describes a font's axes.
std::vector<gfx::FontVariation> parse_variations(const char* text) {
  std::vector<gfx::FontVariation> out;
  if (!text) return out;
  std::string_view rest(text);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t eq = part.find('=');
    // An axis tag has exactly four characters, so "wght=450" has its equals sign at index 4. Other
    // parts, including ones without an equals sign, are skipped and the loop goes on. Passing this
    // test also makes substr(5) valid, even when nothing follows the sign.
    if (eq != 4) continue;
    float value = 0;
    const std::string_view number = part.substr(5);
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc())
      continue;
    // The temporary string supplies the terminating null that a string_view lacks.
    out.emplace_back(std::string(part.substr(0, 4)).c_str(), value);
  }
  return out;
}

// Keys are raw pointers, so each entry holds a reference to its font: without it a freed font's
// address could be reused and find the wrong entry. Values sit behind unique_ptr so references to
// them survive a rehash of the map.
struct FaceCache {
  std::mutex mutex;
  std::unordered_map<PangoFont*, std::unique_ptr<FaceTypeface>> entries;
  ~FaceCache() {
    for (auto& [font, entry] : entries) g_object_unref(font);
  }
};

FaceCache& face_cache() {
  static FaceCache cache;
  return cache;
}

std::unique_ptr<FaceTypeface> make_entry(PangoFont* font) {
  auto entry = std::make_unique<FaceTypeface>();
  entry->font = gfx::Font::from_pango_font(font);
  entry->font.subpixel = true;
  // For a font that is not a fontconfig one, the typeface stays null and both simulated flags stay
  // false; `font` is still usable for drawing.
  if (PANGO_IS_FC_FONT(font)) {
    FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden) == FcResultMatch)
      entry->simulated_bold = embolden == FcTrue;
    FcMatrix* matrix = nullptr;
    // A non-zero xy term shears x by y, which is what slants the glyphs. The matrix, like the file
    // name below, belongs to the pattern and must not be freed here.
    if (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix)
      entry->simulated_oblique = matrix->xy != 0;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) == FcResultMatch && file) {
      FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
      entry->typeface = skia_font_manager().from_file(reinterpret_cast<const char*>(file), index);
    }
  }
  // The file alone opens at its default axis values, so the axes Pango chose are applied on top.
  // The variations string belongs to the description, so it is parsed before the description is
  // freed.
  if (entry->typeface) {
    PangoFontDescription* desc = pango_font_describe(font);
    entry->typeface = with_variations(
        entry->typeface, parse_variations(pango_font_description_get_variations(desc)));
    pango_font_description_free(desc);
  }
  // Metrics come in Pango units, 1024 to the pixel: 1536 becomes 1.5. The cast to double keeps the
  // fraction. Without metrics the defaults of FaceTypeface remain.
  if (PangoFontMetrics* m = pango_font_get_metrics(font, nullptr)) {
    entry->underline_position = pango_font_metrics_get_underline_position(m) / double(PANGO_SCALE);
    entry->underline_thickness =
        pango_font_metrics_get_underline_thickness(m) / double(PANGO_SCALE);
    entry->strikethrough_position =
        pango_font_metrics_get_strikethrough_position(m) / double(PANGO_SCALE);
    entry->strikethrough_thickness =
        pango_font_metrics_get_strikethrough_thickness(m) / double(PANGO_SCALE);
    pango_font_metrics_unref(m);
  }
  return entry;
}

// What a run's attributes ask beyond its glyphs.
struct RunMarks {
  bool underline = false;
  bool strikethrough = false;
  bool shape = false;  // an inline object or a link icon's room
};

RunMarks marks_of(const PangoItem* item) {
  RunMarks marks;
  for (GSList* l = item->analysis.extra_attrs; l; l = l->next) {
    const auto* attr = static_cast<const PangoAttribute*>(l->data);
    switch (attr->klass->type) {
      case PANGO_ATTR_UNDERLINE:
        marks.underline =
            reinterpret_cast<const PangoAttrInt*>(attr)->value != PANGO_UNDERLINE_NONE;
        break;
      case PANGO_ATTR_STRIKETHROUGH:
        marks.strikethrough = reinterpret_cast<const PangoAttrInt*>(attr)->value != 0;
        break;
      case PANGO_ATTR_SHAPE: marks.shape = true; break;
      default: break;
    }
  }
  return marks;
}

// The word joiner that reserves a link icon's room is shaped but shows nothing; every other
// shaped run is an inline object.
bool is_icon_room(const char* text, const PangoItem* item) {
  const char* p = text + item->offset;
  // The length is tested first so that the three bytes read are inside the item.
  return item->length >= 3 && static_cast<unsigned char>(p[0]) == 0xE2 &&
         static_cast<unsigned char>(p[1]) == 0x81 && static_cast<unsigned char>(p[2]) == 0xA0;
}

void fill(gfx::Canvas& canvas, double x, double y, double w, double h, gfx::Color color,
          bool anti_alias) {
  gfx::Paint paint(color);
  paint.anti_alias = anti_alias;
  canvas.draw_rect(gfx::Rect::xywh(static_cast<float>(x), static_cast<float>(y),
                                   static_cast<float>(w), static_cast<float>(h)),
                   paint);
}

// draw_run and text_of_run must both use this test: the glyph counts of the clusters have to add
// up to the number of glyph ids passed to the canvas.
bool drawn(const PangoGlyphInfo& g) {
  return g.glyph != PANGO_GLYPH_EMPTY && !(g.glyph & PANGO_GLYPH_UNKNOWN_FLAG);
}

// The run's text in clusters over the glyphs that are drawn, so that a ligature keeps the
// letters it shows. Glyphs of a right-to-left run stand in visual order, so its clusters
// (in text order) map to them from the last one back.
void text_of_run(const PangoGlyphItem* run, const char* text, gfx::GlyphText* out) {
  const PangoItem* item = run->item;
  const PangoGlyphString* glyphs = run->glyphs;
  const int n = glyphs->num_glyphs;
  out->backward = (item->analysis.level & 1) != 0;
  out->utf8 = std::string_view(text + item->offset, static_cast<std::size_t>(item->length));
  // The caller reuses one GlyphText for run after run, so old clusters must go first.
  out->clusters.clear();
  int start = 0;  // the current cluster's first byte
  for (int k = 0; k < n; ++k) {
    const int i = out->backward ? n - 1 - k : k;
    const int at = glyphs->log_clusters[i];
    // A new cluster starts where the byte offset differs from that of the glyph visited just
    // before, which is i + 1 when walking backward. With offsets 4, 2, 0 in a right-to-left item
    // of 6 bytes, the walk sees 0, 2, 4 and makes three clusters of 2 bytes each.
    if (k == 0 || at != glyphs->log_clusters[out->backward ? i + 1 : i - 1]) {
      // A cluster's length is known only when the next one begins; the last is closed after the
      // loop with the rest of the item, so the lengths add up to item->length.
      if (k > 0) out->clusters.back().bytes = at - start;
      // Text before the first glyph's cluster belongs to it.
      start = k == 0 ? 0 : at;
      out->clusters.push_back({0, 0});
    }
    // A cluster whose glyphs are all undrawn stays in the list with a count of 0, so its bytes are
    // still accounted for.
    if (drawn(glyphs->glyphs[i])) ++out->clusters.back().glyphs;
  }
  if (!out->clusters.empty()) out->clusters.back().bytes = item->length - start;
}

void draw_run(gfx::Canvas& canvas, const PangoGlyphItem* run, const char* text, double pen_x,
              double line_top, double baseline, double line_height, const TextColors& colors) {
  const PangoItem* item = run->item;
  const PangoGlyphString* glyphs = run->glyphs;
  const gfx::Color color = ink_color(ink_of(item), colors);
  const RunMarks marks = marks_of(item);
  const double width = run_width(glyphs) / double(PANGO_SCALE);

  if (marks.shape) {
    if (!is_icon_room(text, item)) {
      gfx::Paint paint = gfx::Paint::stroked(color, 1);
      const auto left = static_cast<float>(pen_x + 0.5);
      // The half pixel puts a 1-wide stroke on whole pixels when the pen and line top are whole.
      // With line_top 100 and line_height 24, top is 104.5 and the stroke covers 104 to 105; side
      // 15 plus the stroke makes 16 in all.
      const auto top = static_cast<float>(line_top + (line_height - 16) / 2 + 0.5);
      canvas.draw_round_rect(
          gfx::Rect::xywh(left, top, float(kInlineBoxSide), float(kInlineBoxSide)), 2, 2, paint);
    }
    return;
  }
  if (!item->analysis.font || glyphs->num_glyphs <= 0) return;
  const FaceTypeface& face = typeface_for_face(item->analysis.font);

  // Kept between calls to reuse their storage, hence the clearing before each run.
  thread_local std::vector<std::uint32_t> ids;
  thread_local std::vector<gfx::Point> positions;
  ids.clear();
  positions.clear();
  // Pango units are summed as integers, as pango_cairo does, so positions match it exactly.
  int advance = 0;
  for (int i = 0; i < glyphs->num_glyphs; ++i) {
    const PangoGlyphInfo& g = glyphs->glyphs[i];
    if (drawn(g)) {
      ids.push_back(g.glyph);
      positions.push_back(
          {static_cast<float>(pen_x + double(advance + g.geometry.x_offset) / PANGO_SCALE),
           static_cast<float>(baseline + double(g.geometry.y_offset) / PANGO_SCALE)});
    }
    // Undrawn glyphs advance too, so those after them stay in place. x_offset moves only its own
    // glyph and is left out of the sum.
    advance += g.geometry.width;
  }
  gfx::Paint paint(color);
  if (!ids.empty()) {
    thread_local gfx::GlyphText shown;
    text_of_run(run, text, &shown);
    canvas.draw_glyphs(face.font, ids, positions, paint, &shown);
  }
  // Positions count up while canvas y grows downward, hence the subtraction: a position of -2 with
  // the baseline at 120 gives y = 122. This is outside the test on ids, so a run with no drawn
  // glyphs is still underlined.
  if (marks.underline)
    fill(canvas, pen_x, baseline - face.underline_position, width,
         std::max(1.0, face.underline_thickness), color, true);
  if (marks.strikethrough)
    fill(canvas, pen_x, baseline - face.strikethrough_position, width,
         std::max(1.0, face.strikethrough_thickness), color, true);
}

// Two overlapping pills turned by −45 degrees: a chain link in a square of side r.width.
void draw_link_icon(gfx::Canvas& canvas, const Rect& r, double x, double y, gfx::Color color) {
  const double s = r.width;
  gfx::Paint paint = gfx::Paint::stroked(color, static_cast<float>(std::max(1.0, s / 7)));
  paint.cap = gfx::StrokeCap::round;
  const double cx = x + r.x + s / 2, cy = y + r.y + r.height / 2;
  // For s = 14: p = 4.76, h = 2.38, o = 1.67 and len = 8.68. The left pill runs from cx - 7.01 to
  // cx + 1.67 and the right one mirrors it, so they overlap by 2o = 3.33. Using h as the corner
  // radius makes the ends half circles.
  const double p = 0.34 * s, h = p / 2, o = 0.35 * p, len = 0.62 * s;
  canvas.save();
  canvas.rotate(-45, static_cast<float>(cx), static_cast<float>(cy));
  const auto radius = static_cast<float>(h);
  canvas.draw_round_rect(
      gfx::Rect::ltrb(float(cx - len + o), float(cy - h), float(cx + o), float(cy + h)), radius,
      radius, paint);
  canvas.draw_round_rect(
      gfx::Rect::ltrb(float(cx - o), float(cy - h), float(cx + len - o), float(cy + h)), radius,
      radius, paint);
  canvas.restore();
}

}  // namespace

void draw_text_layout(gfx::Canvas* canvas, const TextLayout& layout, double x, double y,
                      const TextColors& colors) {
  PangoLayout* pango = layout.pango();
  if (!canvas || !pango) return;

  // Backgrounds go first so that the text lands on top of them.
  for (const auto& [from, to] : layout.code_ranges())
    for (const Rect& r : layout.range_rects(from, to))
      fill(*canvas, x + r.x, y + r.y, r.width, r.height, colors.code_background, false);

  const double line_height = layout.line_height();
  // Only the lines in the clip: a paragraph can be thousands of lines long.
  const gfx::Rect clip = canvas->clip_bounds();
  int first = 0, last = layout.line_count();
  // With an empty clip or no line height the range stays at the whole layout, which also avoids
  // dividing by zero.
  if (!clip.empty() && line_height > 0) {
    // One extra line on each side catches ink that reaches out of its own line. With y = 10,
    // line_height 20 and a clip from 110 to 170, first is 4 and last is 9. The results are not
    // clamped here: first can be negative and last can exceed the line count.
    first = static_cast<int>(std::floor((clip.top - y) / line_height)) - 1;
    last = static_cast<int>(std::ceil((clip.bottom - y) / line_height)) + 1;
  }
  layout.for_each_line(first, last, [&](int index, const PangoLayoutLine* line, const char* text) {
    if (!line) return;
    const double top = y + index * line_height;
    const double baseline = top + layout.baseline();
    double pen = x + (index == 0 ? layout.first_line_indent() : 0);
    for (GSList* r = line->runs; r; r = r->next) {
      const auto* run = static_cast<const PangoGlyphItem*>(r->data);
      draw_run(*canvas, run, text, pen, top, baseline, line_height, colors);
      // The pen moves by the run's full width even when draw_run painted nothing, which keeps the
      // room of inline objects and link icons.
      pen += run_width(run->glyphs) / double(PANGO_SCALE);
    }
  });

  for (std::int32_t end : layout.link_ends()) {
    const Rect r = layout.link_icon_rect(end);
    if (r.width > 0) draw_link_icon(*canvas, r, x, y, colors.link);
  }
}

gfx::FontManager& skia_font_manager() {
  static std::once_flag once;
  // Threads arriving during the first call wait until the folder has been read. Returning early
  // for want of a font path also counts as done, so the search is not repeated.
  std::call_once(once, [] {
    // Every font file of the editor's fonts folder: the variable files and their subsets.
    const std::string regular = font_file_path(false);
    const std::string italic = font_file_path(true);
    const std::string any = regular.empty() ? italic : regular;
    if (any.empty()) return;
    namespace fs = std::filesystem;
    // With the error code, a folder that cannot be read ends the loop instead of throwing.
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(any).parent_path(), ec), end; !ec && it != end;
         it.increment(ec))
      if (it->path().extension() == ".ttf" && it->is_regular_file(ec))
        gfx::FontManager::shared().add_font_file(it->path().string());
  });
  return gfx::FontManager::shared();
}

gfx::TypefacePtr skia_typeface(int weight, bool italic) {
  static std::mutex mutex;
  static std::map<int, gfx::TypefacePtr> cache;
  // Slant takes the lowest bit, so pairs never collide: weight 400 gives 800 upright and 801
  // italic.
  const int key = weight * 2 + (italic ? 1 : 0);
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  gfx::TypefacePtr typeface;
  const std::string path = font_file_path(italic);
  if (!path.empty()) {
    typeface = skia_font_manager().from_file(path, 0);
    typeface = with_variations(typeface, {gfx::FontVariation("wght", static_cast<float>(weight))});
  }
  std::lock_guard lock(mutex);
  // Loading ran without the lock, so two threads may both have made this typeface; emplace keeps
  // the first and both return that one. A null result is stored as well, so a failed load is not
  // tried again.
  return cache.emplace(key, std::move(typeface)).first->second;
}

const FaceTypeface& typeface_for_face(PangoFont* font) {
  static const FaceTypeface none;
  if (!font) return none;
  FaceCache& cache = face_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(font); it != cache.entries.end()) return *it->second;
  }
  // Made outside the lock: loading the face's file goes through the font manager's own lock.
  std::unique_ptr<FaceTypeface> entry = make_entry(font);
  std::lock_guard lock(cache.mutex);
  // If another thread added the font meanwhile, its entry wins and this one is dropped. The
  // reference is taken only on insertion, one per entry, to match the single unref in ~FaceCache.
  // The caller must keep the font alive until then.
  auto [it, inserted] = cache.entries.try_emplace(font, std::move(entry));
  if (inserted) g_object_ref(font);
  return *it->second;
}

gfx::TypefacePtr with_variations(const gfx::TypefacePtr& typeface,
                                 const std::vector<gfx::FontVariation>& values) {
  if (!typeface || values.empty()) return typeface;
  gfx::TypefacePtr clone = typeface->with_variations(values);
  // If the clone cannot be made, the typeface is returned at the axis values it already had, so a
  // non-null input never yields null.
  return clone ? clone : typeface;
}

}  // namespace wren::editor
