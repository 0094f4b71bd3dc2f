/*
 * Turns font requests into cairo scaled fonts and simple text into positioned glyph runs.
 * FontManager asks fontconfig for a file or takes a path or bytes, loads it through FreeType into
 * a FaceSource, and hands out Typefaces that make one FontInstance per size, skew and boldness.
 * layout_simple_text decodes UTF-8, maps characters to glyphs, adds up advances and replaces
 * missing glyphs from fallback fonts; measuring is the same walk without output. Results are
 * cached at each level: matches and files in the manager, glyph ids in the FaceSource, advances in
 * the instance. Locks nest from the manager or typeface inward to the face source and then the
 * FreeType library, so code holding an inner one must not call outward.
 */
#include "gfx/font.hpp"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "gfx/font_internal.hpp"

namespace wren::gfx {
namespace {

// FreeType faces are made and freed on one library, which is not thread-safe for that.
std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

FT_Library library() {
  // A failed initialisation is remembered as null and not tried again; open_face then fails for
  // every font.
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
    return l;
  }();
  return lib;
}

// What keeps a cairo face's FreeType face (and its bytes) alive; cairo frees it with the face.
struct FtHold {
  // `data` is null for a face opened from a path. For one opened from memory it must outlive the
  // face, since FreeType reads the buffer in place and does not copy it.
  FT_Face face = nullptr;
  std::shared_ptr<const std::string> data;
};
cairo_user_data_key_t ft_hold_key;

// Cairo calls this when the last reference to the face goes, on whichever thread drops it. It
// takes library_mutex, which is not recursive, so a cairo face must not be destroyed while that
// mutex is held.
void free_hold(void* p) {
  auto* hold = static_cast<FtHold*>(p);
  {
    std::lock_guard lock(library_mutex());
    FT_Done_Face(hold->face);
  }
  delete hold;
}

// Axis values are set on the FreeType face before cairo sees it, which takes them as the
// face's own: cairo 1.16 loses memory on every scaled-font lookup with variations in the font
// options.
void set_axes(FT_Library lib, FT_Face face, const std::vector<FontVariation>& values) {
  FT_MM_Var* mm = nullptr;
  // With no values, a font without axes or a failed query, the face stays at its defaults.
  if (values.empty() || !FT_HAS_MULTIPLE_MASTERS(face) || FT_Get_MM_Var(face, &mm) != 0) return;
  std::vector<FT_Fixed> coords(mm->num_axis);
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    const FT_Var_Axis& axis = mm->axis[i];
    // FreeType takes the coordinates of all axes at once, in the font's order, so an axis that
    // `values` does not name needs its default here.
    coords[i] = axis.def;
    // A tag the font lacks matches no axis and is ignored. If a tag occurs twice the later value
    // wins. Values become 16.16 fixed point, so 400 is passed as 26214400, then are clamped to the
    // axis range; a value that is not finite leaves the default.
    for (const FontVariation& v : values) {
      FT_ULong tag = FT_MAKE_TAG(v.tag[0], v.tag[1], v.tag[2], v.tag[3]);
      if (tag == axis.tag && std::isfinite(v.value))
        coords[i] = std::clamp<FT_Fixed>(static_cast<FT_Fixed>(std::lround(v.value * 65536.0)),
                                         axis.minimum, axis.maximum);
    }
  }
  FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
  FT_Done_MM_Var(lib, mm);
}

// Holds library_mutex for the whole opening, so the axes are set before another caller can open or
// free a face. Bytes take precedence over the path. The caller owns the face returned and must
// release it under the same mutex, as free_hold does.
FT_Face open_face(const std::string& path, const std::shared_ptr<const std::string>& data,
                  int index, const std::vector<FontVariation>& variations) {
  std::lock_guard lock(library_mutex());
  FT_Library lib = library();
  if (!lib) return nullptr;
  FT_Face face = nullptr;
  FT_Error err;
  if (data)
    err = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data->data()),
                             static_cast<FT_Long>(data->size()), index, &face);
  else
    err = FT_New_Face(lib, path.c_str(), index, &face);
  if (err != 0) return nullptr;
  set_axes(lib, face, variations);
  return face;
}

// A cairo face over a FreeType face of its own; `bold` synthesises emboldening.
cairo_font_face_t* make_cairo_face(const std::string& path,
                                   const std::shared_ptr<const std::string>& data, int index,
                                   const std::vector<FontVariation>& variations, bool bold,
                                   std::string* family, bool* variable) {
  FT_Face face = open_face(path, data, index, variations);
  if (!face) return nullptr;
  // `family` and `variable` are written only once the FreeType face has opened; either may be null
  // when the caller has no use for it, as for the bold twin.
  if (family) *family = face->family_name ? face->family_name : "";
  if (variable) *variable = FT_HAS_MULTIPLE_MASTERS(face);
  cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, 0);
  auto* hold = new FtHold{face, data};
  // On success the cairo face owns the hold, and with it the FreeType face. On failure the cairo
  // face goes first, because it still points at the FreeType face that free_hold then closes.
  if (cairo_font_face_set_user_data(cf, &ft_hold_key, hold, free_hold) != CAIRO_STATUS_SUCCESS) {
    cairo_font_face_destroy(cf);
    free_hold(hold);
    return nullptr;
  }
  if (bold) cairo_ft_font_face_set_synthesize(cf, CAIRO_FT_SYNTHESIZE_BOLD);
  return cf;
}

// The skew goes into the matrix's xy term, so x shifts by skew_x * size * y. With y pointing down,
// size 16 and skew_x -0.25 move a point one em above the baseline (y = -1) by +4, a lean to the
// right. Metric hinting is off to keep advances fractional and proportional to size. The caller
// owns the result.
cairo_scaled_font_t* make_scaled(cairo_font_face_t* face, float size, float skew_x) {
  cairo_matrix_t font_matrix, ctm;
  cairo_matrix_init(&font_matrix, size, 0, skew_x * size, size, 0, 0);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_scaled_font_t* sf = cairo_scaled_font_create(face, &font_matrix, &ctm, options);
  cairo_font_options_destroy(options);
  return sf;
}

// Ascent is negated to be an offset from the baseline with y down. Extents of ascent 15, descent 4
// and height 20 give -15, 4 and a leading of 1; a height smaller than ascent plus descent gives a
// leading of 0.
FontMetrics metrics_of(cairo_scaled_font_t* sf) {
  cairo_font_extents_t fe{};
  cairo_scaled_font_extents(sf, &fe);
  FontMetrics m;
  m.ascent = -static_cast<float>(fe.ascent);
  m.descent = static_cast<float>(fe.descent);
  m.leading = static_cast<float>(std::max(0.0, fe.height - fe.ascent - fe.descent));
  return m;
}

// Expects a code point up to U+10FFFF that is no surrogate, as decode_utf8_lenient produces; it
// does not check. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// A font file's face, shared by the typefaces of its variations.
struct FaceSource {
  std::string path;
  std::shared_ptr<const std::string> data;
  int index = 0;
  std::vector<FontVariation> variations;
  std::string key;  // file and index, or the bytes' address, and the axis values
  std::string family;
  bool variable = false;
  cairo_font_face_t* face = nullptr;

  std::mutex mutex;
  cairo_font_face_t* bold = nullptr;  // a twin over a second FreeType face, made on demand
  std::array<std::int32_t, 128> ascii;  // -1: not yet looked up
  std::unordered_map<char32_t, std::uint32_t> glyphs;

  FaceSource() { ascii.fill(-1); }
  // This drops only the source's own references. Scaled fonts hold theirs, so an instance that
  // outlives its typeface still has its FreeType face.
  ~FaceSource() {
    if (bold) cairo_font_face_destroy(bold);
    if (face) cairo_font_face_destroy(face);
  }
  // Emboldening is a setting of the whole cairo face, hence the separate twin: setting it on
  // `face` would embolden the regular instances too. If the twin cannot be made the plain face is
  // returned, and the next call tries again. The pointer is borrowed from this source.
  cairo_font_face_t* bold_face() {
    std::lock_guard lock(mutex);
    if (!bold) bold = make_cairo_face(path, data, index, variations, true, nullptr, nullptr);
    return bold ? bold : face;
  }
};

// Copies at most four characters and stops early at the terminator; a null `t` copies nothing.
FontVariation::FontVariation(const char* t, float v) : value(v) {
  for (int i = 0; i < 4 && t && t[i]; ++i) tag[i] = t[i];
}

FontInstance::~FontInstance() {
  if (scaled) cairo_scaled_font_destroy(scaled);
}

// Measures through regular(), so emboldened text shares the advances, and the cache, of the plain
// instance and keeps the same width. `out` gets one advance per id, in the same order.
void FontInstance::advances_of(const std::vector<std::uint32_t>& ids, std::vector<float>& out) const {
  const FontInstance& r = regular();
  out.resize(ids.size());
  std::lock_guard lock(r.mutex);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::uint32_t g = ids[i];
    // The table is indexed by glyph id and grows to the highest id asked for; -1 marks a glyph not
    // yet measured. Measured advances are raised to at least 0, so a stored value can't be
    // mistaken for that mark.
    if (g >= r.advances.size()) r.advances.resize(g + 1, -1.0f);
    float& a = r.advances[g];
    if (a < 0) {
      cairo_glyph_t glyph{g, 0, 0};
      cairo_text_extents_t te{};
      cairo_scaled_font_glyph_extents(r.scaled, &glyph, 1, &te);
      a = static_cast<float>(std::max(0.0, te.x_advance));
    }
    out[i] = a;
  }
}

// ---- Typeface ------------------------------------------------------------------------------

Typeface::~Typeface() = default;

// Starts from the present axis values and overrides by tag: {wght 400} with {wght 700, wdth 75}
// gives {wght 700, wdth 75}. Merging is needed because the manager applies only the values it is
// given. If no face can be made, this typeface itself is returned.
std::shared_ptr<const Typeface> Typeface::with_variations(
    const std::vector<FontVariation>& values) const {
  std::vector<FontVariation> merged = variations_;
  for (const FontVariation& v : values) {
    bool replaced = false;
    for (FontVariation& old : merged)
      if (std::strcmp(old.tag, v.tag) == 0) old.value = v.value, replaced = true;
    if (!replaced) merged.push_back(v);
  }
  TypefacePtr t = FontManager::shared().variant(*face_, merged);
  return t ? t : shared_from_this();
}

const std::string& Typeface::family() const { return face_->family; }

FontInstancePtr Typeface::instance(float size, float skew_x, bool embolden) const {
  // The negated test also catches NaN, which fails every comparison. A zero size would give cairo
  // a matrix it cannot invert, and a NaN in the key would never equal itself, so neither may get
  // past here.
  if (!(size > 0) || !std::isfinite(size)) size = 0.01f;
  if (!std::isfinite(skew_x)) skew_x = 0;
  std::unique_lock lock(mutex_);
  auto key = std::make_tuple(size, skew_x, embolden);
  if (auto it = instances_.find(key); it != instances_.end()) return it->second;
  FontInstancePtr regular;
  if (embolden) {
    // mutex_ is not recursive, so it is released while the plain instance is obtained. Another
    // thread may add the emboldened one meanwhile, hence the second lookup.
    lock.unlock();
    regular = instance(size, skew_x, false);
    lock.lock();
    if (auto it = instances_.find(key); it != instances_.end()) return it->second;
  }
  // Sizes that change continuously must not pile up; holders keep what they use.
  if (instances_.size() >= 64) instances_.clear();
  auto inst = std::make_shared<FontInstance>();
  // Lines up the lock order: bold_face takes the source's mutex, and possibly the library's, while
  // mutex_ is held. Nothing called under those may come back to this typeface.
  cairo_font_face_t* face = embolden ? face_->bold_face() : face_->face;
  inst->scaled = make_scaled(face, size, skew_x);
  inst->regular_face = std::move(regular);
  // Taken from the plain instance so that emboldening changes neither line height nor baseline.
  inst->metrics = metrics_of(inst->regular().scaled);
  instances_.emplace(key, inst);
  return inst;
}

// Writes one glyph id per character, 0 where the face has none. Characters below 128 are cached in
// an array and the rest in a map, both shared by all typefaces over this source and guarded by its
// mutex.
void Typeface::glyphs_for(const std::u32string& text, std::vector<std::uint32_t>& out) const {
  out.resize(text.size());
  FaceSource& src = *face_;
  cairo_scaled_font_t* probe = nullptr;
  FT_Face ft = nullptr;
  std::lock_guard lock(src.mutex);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 128 && src.ascii[c] >= 0) {
      out[i] = static_cast<std::uint32_t>(src.ascii[c]);
      continue;
    }
    if (c >= 128) {
      if (auto it = src.glyphs.find(c); it != src.glyphs.end()) {
        out[i] = it->second;
        continue;
      }
    }
    // The probe is made at the first cache miss only, then kept locked for the rest of the text.
    // Its size does not matter, as character lookup does not depend on it.
    if (!ft) {
      // The FreeType face is touched only under cairo's lock: other threads draw with it.
      probe = make_scaled(src.face, 16, 0);
      ft = cairo_ft_scaled_font_lock_face(probe);
      // The 0 written here is not cached, so a failed lock is tried again at the next miss,
      // whereas a 0 from FT_Get_Char_Index is remembered as a real absence.
      if (!ft) {
        cairo_scaled_font_destroy(probe);
        probe = nullptr;
        out[i] = 0;
        continue;
      }
    }
    std::uint32_t g = FT_Get_Char_Index(ft, c);
    if (c < 128)
      src.ascii[c] = static_cast<std::int32_t>(g);
    else
      src.glyphs.emplace(c, g);
    out[i] = g;
  }
  // The face must be unlocked before the scaled font it was locked through is destroyed.
  if (ft) cairo_ft_scaled_font_unlock_face(probe);
  if (probe) cairo_scaled_font_destroy(probe);
}

std::uint32_t Typeface::glyph_for(char32_t c) const {
  std::vector<std::uint32_t> g;
  glyphs_for(std::u32string(1, c), g);
  return g[0];
}

// ---- UTF-8 ------------------------------------------------------------------------------

std::u32string decode_utf8_lenient(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char32_t>(b);
      ++i;
      continue;
    }
    int len = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      // Must come before the general three-byte case, whose narrowed second byte would reject ED
      // A0 80 at once and turn it into three replacement characters.
      len = 2, c = b & 0x1F;
    } else if (b == 0xED && i + 2 < n && p[i + 1] >= 0xA0 && p[i + 1] <= 0xBF &&
               p[i + 2] >= 0x80 && p[i + 2] <= 0xBF) {
      out += U'\uFFFD';  // an encoded surrogate (from a lone UTF-16 half) stands for one
      i += 3;
      continue;
    } else if (b >= 0xE0 && b <= 0xEF) {
      // The first byte narrows the second: E0 needs at least A0 and F0 at least 90, or the form
      // would be overlong; F4 stops at 8F, which keeps the result within U+10FFFF.
      len = 3, c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // A stray continuation byte, C0, C1 or anything from F5 up can't start a sequence, so each
      // is replaced singly.
      out += U'\uFFFD';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (int k = 1; k < len; ++k, ++j) {
      unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
      if (j >= n || p[j] < lo_k || p[j] > hi_k) break;
      c = c << 6 | (p[j] & 0x3F);
    }
    if (j - i == static_cast<std::size_t>(len)) {
      out += c;
    } else {
      out += U'\uFFFD';  // the maximal ill-formed part
    }
    // j stops at the first byte that did not fit, so that byte is decoded afresh. It is at least i
    // + 1, which guarantees progress.
    i = j;
  }
  return out;
}

// ---- Font ---------------------------------------------------------------------------------

namespace {

// Can still be null, when no font matches at all; callers check.
TypefacePtr typeface_of(const Font& f) {
  if (f.typeface) return f.typeface;
  return FontManager::shared().default_typeface(400, false);
}

}  // namespace

// A font taken from Pango keeps its fixed instance, and size, skew_x and embolden have no effect
// on it.
FontInstancePtr Font::instance() const {
  if (pango_) return pango_;
  TypefacePtr tf = typeface_of(*this);
  return tf ? tf->instance(size, skew_x, embolden) : nullptr;
}

FontMetrics Font::metrics() const {
  FontInstancePtr inst = instance();
  return inst ? inst->metrics : FontMetrics{};
}

float Font::measure_text(std::string_view utf8) const {
  return layout_simple_text(*this, utf8, 0, 0, nullptr);
}

// Gives a default Font when `font` is null, not a cairo font or in an error state.
Font Font::from_pango_font(PangoFont* font) {
  Font f;
  if (!font || !PANGO_IS_CAIRO_FONT(font)) return f;
  cairo_scaled_font_t* sf = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
  if (!sf || cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) return f;
  auto inst = std::make_shared<FontInstance>();
  // The instance's destructor releases this reference, so the font stays usable after the Pango
  // font is gone.
  inst->scaled = cairo_scaled_font_reference(sf);
  inst->metrics = metrics_of(sf);
  f.pango_ = std::move(inst);
  cairo_matrix_t m;
  cairo_scaled_font_get_font_matrix(sf, &m);
  f.size = static_cast<float>(m.yy);
  return f;
}

// Returns the total advance. `runs` may be null to measure only; otherwise runs are appended after
// what it already holds. On the typeface path each character gives one glyph and one cluster,
// without kerning or ligatures.
float layout_simple_text(const Font& font, std::string_view utf8, float x, float y,
                         std::vector<GlyphRun>* runs) {
  std::u32string text = decode_utf8_lenient(utf8);
  if (text.empty()) return 0;

  if (font.from_pango()) {
    // Pango's font has no typeface of ours: cairo maps its characters.
    std::string clean;
    // Cairo reports an error for invalid UTF-8, so it gets the decoded text encoded again. The
    // clusters then count the bytes of `clean`, which is why the run stores that and not the
    // caller's string.
    for (char32_t c : text) append_utf8(clean, c);
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    cairo_text_cluster_t* clusters = nullptr;
    int cluster_count = 0;
    cairo_text_cluster_flags_t flags{};
    FontInstancePtr inst = font.instance();
    cairo_scaled_font_t* sf = inst->scaled;
    if (cairo_scaled_font_text_to_glyphs(sf, x, y, clean.data(), static_cast<int>(clean.size()),
                                         &glyphs, &count, runs ? &clusters : nullptr,
                                         runs ? &cluster_count : nullptr,
                                         runs ? &flags : nullptr) != CAIRO_STATUS_SUCCESS)
      return 0;
    cairo_text_extents_t te{};
    cairo_scaled_font_glyph_extents(sf, glyphs, count, &te);
    if (runs)
      runs->push_back({inst, std::vector<cairo_glyph_t>(glyphs, glyphs + count), std::move(clean),
                       std::vector<cairo_text_cluster_t>(clusters, clusters + cluster_count)});
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    return static_cast<float>(te.x_advance);
  }

  TypefacePtr primary = typeface_of(font);
  if (!primary) return 0;
  FontInstancePtr inst = primary->instance(font.size, font.skew_x, font.embolden);
  // Kept per thread to reuse their storage between calls. The loop below reads them throughout, so
  // the fallback lookup uses vectors of its own.
  thread_local std::vector<std::uint32_t> ids;
  thread_local std::vector<float> adv;
  primary->glyphs_for(text, ids);
  inst->advances_of(ids, adv);

  float pen = 0;
  GlyphRun* run = nullptr;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const FontInstancePtr* used = &inst;
    FontInstancePtr fallback;
    std::uint32_t g = ids[i];
    float a = adv[i];
    // Control characters are left out of the fallback search and keep the primary font's glyph 0
    // and its advance.
    if (g == 0 && text[i] >= 0x20) {
      if (TypefacePtr fb = FontManager::shared().fallback_for(text[i]); fb && fb != primary) {
        fallback = fb->instance(font.size, font.skew_x, font.embolden);
        std::uint32_t fg = fb->glyph_for(text[i]);
        // The font database may claim a character that the face does not map; the primary font's
        // glyph 0 then stays.
        if (fg != 0) {
          std::vector<float> one;
          fallback->advances_of({fg}, one);
          used = &fallback, g = fg, a = one[0];
        }
      }
    }
    if (runs) {
      // A new run starts where the scaled font changes, so one fallback character in the middle of
      // a text gives three runs. `run` points into the vector and is refreshed after each
      // push_back, which may move the elements.
      if (!run || run->font->scaled != (*used)->scaled) {
        runs->push_back({*used, {}, {}, {}});
        run = &runs->back();
      }
      run->glyphs.push_back({g, static_cast<double>(x + pen), static_cast<double>(y)});
      const std::size_t before = run->text.size();
      append_utf8(run->text, text[i]);
      // Clusters count UTF-8 bytes, not characters: U+20AC adds {3, 1}.
      run->clusters.push_back({static_cast<int>(run->text.size() - before), 1});
    }
    pen += a;
  }
  return pen;
}

// ---- FontManager ------------------------------------------------------------------------

namespace {

// Fontconfig's best font for `pattern`, which it takes; null when none.
FcPattern* matched(FcConfig* config, FcPattern* pattern) {
  FcResult result;
  FcPattern* match = nullptr;
  {
    // Matching reads the configuration that add_font_file changes, so both hold this mutex. The
    // caller owns the returned match and must destroy it.
    std::lock_guard reading(font_config_mutex());
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    match = FcFontMatch(config, pattern, &result);
  }
  FcPatternDestroy(pattern);
  return match;
}

}  // namespace

std::mutex& font_config_mutex() {
  static std::mutex m;
  return m;
}

// The set has no lock of its own, so callers must hold font_config_mutex. A file already added to
// the same configuration counts as success; a failure is not recorded and can be retried.
bool add_font_file_once(void* config, const std::string& path) {
  static std::set<std::pair<void*, std::string>> added;
  if (added.count({config, path})) return true;
  if (!FcConfigAppFontAddFile(static_cast<FcConfig*>(config),
                              reinterpret_cast<const FcChar8*>(path.c_str())))
    return false;
  added.emplace(config, path);
  return true;
}

FontManager& FontManager::shared() {
  static FontManager* manager = new FontManager();  // lives as long as the process
  return *manager;
}

// The process's current configuration, read once and shared with the text layout's and the
// toolkit's fonts.
FontManager::FontManager() { config_ = FcConfigReference(nullptr); }

bool FontManager::add_font_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!config_) return false;
  {
    std::lock_guard change(font_config_mutex());
    if (!add_font_file_once(config_, path)) return false;
  }
  // A new font may be a better match, or supply one where null was cached. Loaded files and
  // variants depend only on the file and stay.
  matches_.clear();
  fallbacks_.clear();
  return true;
}

TypefacePtr FontManager::match(const std::string& family, int weight, bool italic) {
  return find(family, weight, italic, false);
}

TypefacePtr FontManager::default_typeface(int weight, bool italic) {
  return find("sans-serif", weight, italic, true);
}

// The weight is clamped before it enters the key, so 1200 and 1000 share an entry. With any_family
// false the result must really belong to `family`; otherwise the closest font is accepted.
TypefacePtr FontManager::find(const std::string& family, int weight, bool italic,
                              bool any_family) {
  weight = std::clamp(weight, 1, 1000);
  std::string key = family + '\n' + std::to_string(weight) + (italic ? "i" : "r") +
                    (any_family ? "*" : "");
  std::lock_guard lock(mutex_);
  if (auto it = matches_.find(key); it != matches_.end()) return it->second;
  auto* config = static_cast<FcConfig*>(config_);
  TypefacePtr result;
  if (config) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Fontconfig has its own weight scale, on which 400 is 80 and 700 is 200.
    FcPatternAddInteger(p, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcPattern* m = matched(config, p);
    if (m) {
      // Fontconfig answers with its nearest font even when the family is not installed, so each
      // family name of the match is compared, ignoring case.
      bool ok = any_family;
      FcChar8* s = nullptr;
      for (int i = 0; !ok && FcPatternGetString(m, FC_FAMILY, i, &s) == FcResultMatch; ++i)
        ok = FcStrCmpIgnoreCase(s, reinterpret_cast<const FcChar8*>(family.c_str())) == 0;
      FcChar8* file = nullptr;
      int index = 0;
      FcPatternGetInteger(m, FC_INDEX, 0, &index);
      // `file` points into the match, so the font is loaded before the pattern is destroyed.
      if (ok && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch)
        result = load(reinterpret_cast<const char*>(file), nullptr, index, weight);
      FcPatternDestroy(m);
    }
  }
  // Misses are cached as null too, which spares the search until add_font_file clears the table.
  matches_.emplace(key, result);
  return result;
}

// The search goes by character alone, with weight 400, so a fallback does not follow the weight of
// the text around it. Null is cached as well.
TypefacePtr FontManager::fallback_for(char32_t c) {
  std::lock_guard lock(mutex_);
  if (auto it = fallbacks_.find(c); it != fallbacks_.end()) return it->second;
  auto* config = static_cast<FcConfig*>(config_);
  TypefacePtr result;
  if (config) {
    FcPattern* p = FcPatternCreate();
    FcCharSet* cs = FcCharSetCreate();
    FcCharSetAddChar(cs, c);
    FcPatternAddCharSet(p, FC_CHARSET, cs);
    FcCharSetDestroy(cs);
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(p, FC_SCALABLE, FcTrue);
    FcPattern* m = matched(config, p);
    if (m) {
      FcCharSet* have = nullptr;
      FcChar8* file = nullptr;
      int index = 0;
      FcPatternGetInteger(m, FC_INDEX, 0, &index);
      // The match is only the nearest font and may lack the character, so its character set is
      // checked before loading.
      if (FcPatternGetCharSet(m, FC_CHARSET, 0, &have) == FcResultMatch &&
          FcCharSetHasChar(have, c) && FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch)
        result = load(reinterpret_cast<const char*>(file), nullptr, index, 400);
      FcPatternDestroy(m);
    }
  }
  fallbacks_.emplace(c, result);
  return result;
}

// Weight 0 tells load to leave a variable font at its default axes.
TypefacePtr FontManager::from_file(const std::string& path, int index) {
  std::lock_guard lock(mutex_);
  return load(path, nullptr, index, 0);
}

// Each call makes a face of its own, even for equal bytes, since only fonts with a path enter
// files_.
TypefacePtr FontManager::from_data(std::string bytes, int index) {
  auto data = std::make_shared<const std::string>(std::move(bytes));
  std::lock_guard lock(mutex_);
  return load("", data, index, 0);
}

// Under mutex_. Named instances of a variable font are loaded as the font itself with the
// weight set on its axis, so one face serves every weight.
TypefacePtr FontManager::load(const std::string& path, std::shared_ptr<const std::string> data,
                              int index, int weight) {
  if (index < 0) return nullptr;
  // The upper bits select a named instance. They are dropped, so 0x20001 becomes face 1 and its
  // weight comes from the axis.
  index &= 0xFFFF;
  TypefacePtr base;
  std::string key = path + '\n' + std::to_string(index);
  if (!data) {
    if (auto it = files_.find(key); it != files_.end()) base = it->second;
  }
  if (!base) {
    auto src = std::make_shared<FaceSource>();
    src->path = path;
    src->data = data;
    src->index = index;
    // The address is a usable key because each cached variant holds the bytes through its source,
    // so it can't be reused while such an entry exists.
    src->key = data ? "data:" + std::to_string(reinterpret_cast<std::uintptr_t>(data.get())) : key;
    src->face = make_cairo_face(path, data, index, {}, false, &src->family, &src->variable);
    if (!src->face) return nullptr;
    auto t = std::shared_ptr<Typeface>(new Typeface());
    t->face_ = std::move(src);
    base = t;
    if (!data) files_.emplace(key, base);
  }
  // Requests for 400 and 700 from one variable file thus share a files_ entry and get two
  // variants. mutex_ is already held here, so variant, which locks it, can't be called.
  if (weight > 0 && base->face_->variable)
    return variant_locked(*base->face_, {FontVariation("wght", static_cast<float>(weight))});
  return base;
}

TypefacePtr FontManager::variant(const FaceSource& base, const std::vector<FontVariation>& values) {
  std::lock_guard lock(mutex_);
  return variant_locked(base, values);
}

// Needs mutex_ held. `values` must be the full set: the base gives its path, bytes, index and key,
// but its own axis values are not applied.
TypefacePtr FontManager::variant_locked(const FaceSource& base,
                                        const std::vector<FontVariation>& values) {
  // Values are appended in the order given, as in "\nwght=700", so the same axes in another order
  // make another entry. A base that is itself a variation already has its values in the key.
  std::string key = base.key;
  for (const FontVariation& v : values) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "\n%s=%g", v.tag, static_cast<double>(v.value));
    key += buf;
  }
  if (auto it = variants_.find(key); it != variants_.end()) return it->second;
  auto src = std::make_shared<FaceSource>();
  src->path = base.path;
  src->data = base.data;
  src->index = base.index;
  src->variations = values;
  src->key = key;
  src->face = make_cairo_face(src->path, src->data, src->index, values, false, &src->family,
                              &src->variable);
  // A failure is not cached, so the next request tries to open the font again.
  if (!src->face) return nullptr;
  auto t = std::shared_ptr<Typeface>(new Typeface());
  t->face_ = std::move(src);
  t->variations_ = values;
  variants_.emplace(key, t);
  return t;
}

}  // namespace wren::gfx
