// Images, raster surfaces and their encoders.
//
// Pixels in memory are 32-bit BGRA (B at the lowest address), premultiplied unless a call
// says otherwise, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace wren::gfx {

class Canvas;

// How the alpha byte of caller's pixels is to be read or written.
enum class AlphaType {
  opaque,    // alpha is ignored on reading and written as 255
  premul,    // colour already multiplied by alpha
  unpremul,  // straight colour
};

// Immutable pixels, shared between threads and owners.
class Image : public std::enable_shared_from_this<Image> {
 public:
  // Copies `pixels`; null when the size is not positive or the rows do not fit.
  static std::shared_ptr<const Image> from_bgra(const void* pixels, int width, int height,
                                                std::size_t row_bytes, AlphaType alpha);
  // Takes packed rows (width × 4 bytes each) and premultiplies them in place; null when
  // the size is not positive or `pixels` is too short.
  static std::shared_ptr<const Image> adopt_bgra(std::vector<std::uint8_t>&& pixels, int width,
                                                 int height, AlphaType alpha);
  // Takes over `surface` (premultiplied, as an engine hands a picture out) and shows its first
  // `height` rows without copying them where its rows lie width × 4 bytes apart; copies them
  // otherwise. Null, and the surface released, when it holds no such picture.
  static std::shared_ptr<const Image> adopt_surface(cairo_surface_t* surface, int height);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // A copy kept deflated: a page's picture, mostly of one colour, in a small part of its size.
  // Its pixels are inflated anew for each reading or drawing and freed after it. Null when
  // this image is packed already or deflating failed.
  std::shared_ptr<const Image> packed() const;
  // The pixels to read or draw: this image, or a packed one's inflated; null when they cannot
  // be inflated.
  std::shared_ptr<const Image> unpacked() const;
  bool is_packed() const { return !deflated_.empty(); }
  // The same pixels under a cairo surface of its own, keeping this image alive: cairo and
  // pixman keep state in a surface as it is drawn from, so a thread drawing beside another
  // draws from its own. A packed image has no surface and is its own. Null when cairo failed.
  std::shared_ptr<const Image> with_own_surface() const;

  int width() const { return width_; }
  int height() const { return height_; }
  // Copies all pixels into `dst`, rows `row_bytes` apart, converted to `alpha`.
  bool read_pixels(void* dst, std::size_t row_bytes, AlphaType alpha) const;
  // The pixels in place, premultiplied, rows width × 4 bytes apart: for reading a large
  // picture without a copy of it. Null for a packed image.
  const std::uint32_t* pixels() const;

  // Null for a packed image.
  cairo_surface_t* cairo_surface() const { return surface_; }

 private:
  Image() = default;
  std::shared_ptr<const Image> inflate_pixels() const;
  std::vector<std::uint8_t> storage_;
  std::vector<std::uint8_t> deflated_;
  std::shared_ptr<const Image> base_;  // whose pixels this one's surface shows
  std::uint64_t words_ = 0;  // of the packed runs, inflated
  bool opaque_ = false;      // packed: every pixel's alpha is full
  cairo_surface_t* surface_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// While one lives, the last two packed pictures inflated on this thread stay inflated for the
// next drawing: a PDF then draws a picture that spans pages from one surface and embeds it
// once. Scopes nest.
class KeepInflated {
 public:
  KeepInflated();
  ~KeepInflated();
  KeepInflated(const KeepInflated&) = delete;
  KeepInflated& operator=(const KeepInflated&) = delete;

 private:
  friend class Image;
  std::vector<std::pair<std::shared_ptr<const Image>, std::shared_ptr<const Image>>> kept_;
  KeepInflated* outer_;
};

// Premultiplied BGRA pixels in place: they belong to the surface that handed them out.
struct Pixmap {
  std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t row_bytes = 0;
};

class Surface {
 public:
  // A zeroed premultiplied surface; null when it cannot be made (size not positive or too
  // large, no memory).
  static std::unique_ptr<Surface> make(int width, int height);
  // Draws into caller's memory, which must outlive the surface; `row_bytes` is at least
  // width × 4 and a multiple of 4.
  static std::unique_ptr<Surface> wrap(void* pixels, int width, int height, std::size_t row_bytes);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  Canvas& canvas() { return *canvas_; }
  // Finishes pending drawing and hands out the pixels in place.
  Pixmap pixmap();
  // A copy of the pixels as they are now.
  std::shared_ptr<const Image> snapshot();
  bool read_pixels(void* dst, std::size_t row_bytes, AlphaType alpha);

 private:
  Surface() = default;
  // Takes `s` over with a canvas drawing into it; null (and `s` destroyed) when cairo failed.
  static std::unique_ptr<Surface> adopt(cairo_surface_t* s, int width, int height);
  cairo_surface_t* surface_ = nullptr;
  std::unique_ptr<Canvas> canvas_;
  int width_ = 0;
  int height_ = 0;
};

// PNG of the pixmap with straight alpha; empty on failure, and once the output passes
// `max_bytes` when that is above 0.
std::string encode_png(const Pixmap& pixmap, std::uint64_t max_bytes = 0);
// Baseline JPEG, 4:2:0, alpha ignored, quality 1–100 (clamped); empty on failure.
std::string encode_jpeg(const Pixmap& pixmap, int quality);

}  // namespace wren::gfx
