// Typefaces and fonts: FreeType faces drawn through cairo, matched through fontconfig.
//
// Simple text uses a typeface's character map and advances, without shaping. Advances are
// fractional and the same on every surface. A character a typeface lacks is measured and
// drawn with fontconfig's fallback face for it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

typedef struct _PangoFont PangoFont;
typedef struct _cairo_scaled_font cairo_scaled_font_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace wren::gfx {

struct FontVariation {
  char tag[5] = {};  // four characters, for example "wght"
  float value = 0;
  FontVariation() = default;
  FontVariation(const char* t, float v);
};

struct FontInstance;
struct FaceSource;
using FontInstancePtr = std::shared_ptr<const FontInstance>;

// One face of a font file at one set of variation values. Shared across threads.
class Typeface : public std::enable_shared_from_this<Typeface> {
 public:
  ~Typeface();
  Typeface(const Typeface&) = delete;
  Typeface& operator=(const Typeface&) = delete;

  // The same face with these axis values set (others keep theirs).
  std::shared_ptr<const Typeface> with_variations(const std::vector<FontVariation>& values) const;
  const std::string& family() const;
  // The glyph for a code point, 0 when the face has none.
  std::uint32_t glyph_for(char32_t c) const;
  // glyph_for of each code point, under one lock.
  void glyphs_for(const std::u32string& text, std::vector<std::uint32_t>& glyphs) const;

  // The scaled face at one size, skew and boldness; the typeface keeps the recent ones.
  FontInstancePtr instance(float size, float skew_x, bool embolden) const;

 private:
  friend class FontManager;
  Typeface() = default;

  std::shared_ptr<FaceSource> face_;
  std::vector<FontVariation> variations_;
  mutable std::mutex mutex_;
  mutable std::map<std::tuple<float, float, bool>, FontInstancePtr> instances_;
};

using TypefacePtr = std::shared_ptr<const Typeface>;

struct FontMetrics {
  float ascent = 0;   // above the baseline: zero or negative
  float descent = 0;  // below the baseline: zero or positive
  float leading = 0;  // extra space between lines
};

class Font {
 public:
  Font() = default;
  Font(TypefacePtr face, float size) : typeface(std::move(face)), size(size) {}

  TypefacePtr typeface;  // null: the default typeface
  float size = 12;
  bool embolden = false;  // more ink, same advances
  float skew_x = 0;       // −0.25 leans right
  bool subpixel = false;

  FontMetrics metrics() const;
  // Advance width of simple text.
  float measure_text(std::string_view utf8) const;

  // The font Pango shaped a run with; its glyphs are drawn with Pango's own scaled font.
  static Font from_pango_font(PangoFont* font);

  // The scaled face glyphs of this font are drawn with (its typeface's, or Pango's).
  FontInstancePtr instance() const;
  bool from_pango() const { return pango_ != nullptr; }

 private:
  FontInstancePtr pango_;
};

// Held by every change to the process's font configuration and every match against it, here
// and in the text layout's fonts: fontconfig's matches are safe beside each other, but not
// beside a font or rule being added.
std::mutex& font_config_mutex();
// Adds a font file to a font configuration (an FcConfig) once in the process: every further
// add of the same file to it, from the canvas's fonts or the text layout's, finds it there
// instead of reading the file again and listing its faces twice. The caller holds
// font_config_mutex. False when fontconfig refused the file.
bool add_font_file_once(void* config, const std::string& path);

// Fontconfig's fonts plus private font files. One per process.
class FontManager {
 public:
  static FontManager& shared();

  // Makes a private font file matchable by its family; false when fontconfig refuses it.
  bool add_font_file(const std::string& path);
  // The best face of `family` at `weight` (100–900), null when no font of that family exists.
  TypefacePtr match(const std::string& family, int weight, bool italic);
  // Fontconfig's "sans-serif" at that weight and slant; null only without any font.
  TypefacePtr default_typeface(int weight, bool italic);
  TypefacePtr from_file(const std::string& path, int index);
  TypefacePtr from_data(std::string bytes, int index);
  // The face fontconfig falls back to for a character, null when none has it.
  TypefacePtr fallback_for(char32_t c);

 private:
  FontManager();
  TypefacePtr find(const std::string& family, int weight, bool italic, bool any_family);
  TypefacePtr load(const std::string& path, std::shared_ptr<const std::string> data, int index,
                   int weight);
  friend class Typeface;
  // The face of `base`'s font with these axis values, made once per set.
  TypefacePtr variant(const FaceSource& base, const std::vector<FontVariation>& values);
  TypefacePtr variant_locked(const FaceSource& base, const std::vector<FontVariation>& values);

  std::mutex mutex_;
  void* config_ = nullptr;  // FcConfig
  std::unordered_map<std::string, TypefacePtr> matches_;
  std::unordered_map<char32_t, TypefacePtr> fallbacks_;
  std::unordered_map<std::string, TypefacePtr> files_;
  std::unordered_map<std::string, TypefacePtr> variants_;
};

// Decodes UTF-8 leniently: every ill-formed or cut sequence becomes U+FFFD (one per maximal
// ill-formed part), and so does every encoded surrogate (one per three bytes).
std::u32string decode_utf8_lenient(std::string_view utf8);

}  // namespace wren::gfx
