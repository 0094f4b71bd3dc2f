// Drawing onto a surface: an image surface, a PDF page or a layer.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "gfx/font.hpp"
#include "gfx/image.hpp"
#include "gfx/types.hpp"

typedef struct _cairo cairo_t;

namespace wren::gfx {

// The text behind glyphs, kept by surfaces that store it (PDF) so that it can be copied and
// searched. Each cluster pairs a run of `utf8`'s bytes with the glyphs that show it, clusters
// in text order; `backward` when they map to the glyphs from the last one back (right to left).
struct TextCluster {
  int bytes = 0;
  int glyphs = 0;
};
struct GlyphText {
  std::string_view utf8;
  std::vector<TextCluster> clusters;
  bool backward = false;
};

class Canvas {
 public:
  // Takes a reference to `cr`.
  explicit Canvas(cairo_t* cr);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // ---- State ----
  void save();
  // Later drawing goes to a layer, composited at `alpha` (0–1) by the matching restore;
  // `bounds` in local units limits the layer.
  void save_layer(const std::optional<Rect>& bounds, float alpha);
  // Undoes the latest save or save_layer; does nothing without one.
  void restore();
  int save_count() const { return static_cast<int>(stack_.size()); }
  void translate(float dx, float dy);
  void scale(float sx, float sy);
  void rotate(float degrees, float cx, float cy);
  Matrix total_matrix() const;
  void set_matrix(const Matrix& m);
  void clip_rect(const Rect& r, bool anti_alias);
  void clip_round_rect(const Rect& r, float radius, bool anti_alias);
  // The clip narrowed to the union of `rects`, without anti-aliasing.
  void clip_rects(const std::vector<Rect>& rects);
  // The clip's bounding box in local units: what lies outside it need not be drawn.
  Rect clip_bounds() const;

  // ---- Drawing ----
  // Replaces every pixel inside the clip by `color`.
  void clear(Color color);
  void draw_rect(const Rect& r, const Paint& paint);
  void draw_round_rect(const Rect& r, float rx, float ry, const Paint& paint);
  void draw_oval(const Rect& oval, const Paint& paint);
  void draw_circle(float cx, float cy, float radius, const Paint& paint);
  void draw_line(float x0, float y0, float x1, float y1, const Paint& paint);
  // A square (butt cap) or a dot (round cap) of the stroke width.
  void draw_point(float x, float y, const Paint& paint);
  void draw_path(const Path& path, const Paint& paint);
  // Images take the paint's alpha and tint; null paint draws them as they are.
  void draw_image(const Image& image, float x, float y, Sampling sampling,
                  const Paint* paint = nullptr);
  void draw_image_rect(const Image& image, const std::optional<Rect>& src, const Rect& dst,
                       Sampling sampling, const Paint* paint = nullptr);
  // Simple text with its baseline at y.
  void draw_simple_text(std::string_view utf8, float x, float y, const Font& font,
                        const Paint& paint);
  // Glyphs of the font's face at their origins, with the text they show when given (a text
  // whose clusters do not cover it and the glyphs exactly is left out).
  void draw_glyphs(const Font& font, const std::vector<std::uint32_t>& glyphs,
                   const std::vector<Point>& positions, const Paint& paint,
                   const GlyphText* text = nullptr);

  cairo_t* cairo() const { return cr_; }

 private:
  struct Entry {
    bool layer;
    float alpha;
  };
  cairo_t* cr_;
  std::vector<Entry> stack_;
};

}  // namespace wren::gfx
