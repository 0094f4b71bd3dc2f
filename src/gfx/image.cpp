#include "gfx/image.hpp"

#include <cairo.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "foundation/image_codec.hpp"
#include "gfx/canvas.hpp"

namespace wren::gfx {
namespace {

constexpr int kMaxSide = 32767;  // cairo's limit

bool size_ok(int w, int h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

std::uint8_t premul(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((c * a + 127) / 255);
}

// Converts one row of `n` pixels from `from` to `to`, in place when src == dst.
void convert_row(const std::uint8_t* src, std::uint8_t* dst, int n, AlphaType from, AlphaType to) {
  for (int i = 0; i < n; ++i, src += 4, dst += 4) {
    std::uint8_t b = src[0], g = src[1], r = src[2], a = src[3];
    if (from == AlphaType::opaque) a = 255;
    if (from == AlphaType::unpremul && to != AlphaType::unpremul && a != 255)
      b = premul(b, a), g = premul(g, a), r = premul(r, a);
    if (from != AlphaType::unpremul && to == AlphaType::unpremul && a != 0 && a != 255) {
      b = static_cast<std::uint8_t>(std::min(255, (b * 255 + a / 2) / a));
      g = static_cast<std::uint8_t>(std::min(255, (g * 255 + a / 2) / a));
      r = static_cast<std::uint8_t>(std::min(255, (r * 255 + a / 2) / a));
    }
    if (to == AlphaType::opaque) a = 255;
    dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = a;
  }
}

bool copy_out(const std::uint8_t* pixels, int w, int h, std::size_t stride, void* dst,
              std::size_t row_bytes, AlphaType alpha) {
  if (!dst || row_bytes < static_cast<std::size_t>(w) * 4) return false;
  for (int y = 0; y < h; ++y)
    convert_row(pixels + y * stride, static_cast<std::uint8_t*>(dst) + y * row_bytes, w,
                AlphaType::premul, alpha);
  return true;
}

}  // namespace

// ---- Image ----------------------------------------------------------------------------------

Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

std::shared_ptr<const Image> Image::from_bgra(const void* pixels, int width, int height,
                                              std::size_t row_bytes, AlphaType alpha) {
  if (!pixels || !size_ok(width, height) || row_bytes < static_cast<std::size_t>(width) * 4)
    return nullptr;
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(packed.data() + static_cast<std::size_t>(y) * width * 4,
                static_cast<const std::uint8_t*>(pixels) + y * row_bytes,
                static_cast<std::size_t>(width) * 4);
  return adopt_bgra(std::move(packed), width, height, alpha);
}

std::shared_ptr<const Image> Image::adopt_bgra(std::vector<std::uint8_t>&& pixels, int width,
                                               int height, AlphaType alpha) {
  if (!size_ok(width, height) || pixels.size() < static_cast<std::size_t>(width) * height * 4)
    return nullptr;
  auto image = std::shared_ptr<Image>(new Image());
  image->storage_ = std::move(pixels);
  if (alpha != AlphaType::premul)
    convert_row(image->storage_.data(), image->storage_.data(), width * height, alpha,
                AlphaType::premul);
  image->surface_ = cairo_image_surface_create_for_data(image->storage_.data(), CAIRO_FORMAT_ARGB32,
                                                        width, height, width * 4);
  if (cairo_surface_status(image->surface_) != CAIRO_STATUS_SUCCESS) return nullptr;
  image->width_ = width;
  image->height_ = height;
  return image;
}

bool Image::read_pixels(void* dst, std::size_t row_bytes, AlphaType alpha) const {
  return copy_out(storage_.data(), width_, height_, static_cast<std::size_t>(width_) * 4, dst,
                  row_bytes, alpha);
}

// ---- Surface --------------------------------------------------------------------------------

std::unique_ptr<Surface> Surface::make(int width, int height) {
  if (!size_ok(width, height)) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  return adopt(s, width, height);
}

std::unique_ptr<Surface> Surface::adopt(cairo_surface_t* s, int width, int height) {
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  auto surface = std::unique_ptr<Surface>(new Surface());
  surface->surface_ = s;
  surface->width_ = width;
  surface->height_ = height;
  cairo_t* cr = cairo_create(s);
  surface->canvas_ = std::make_unique<Canvas>(cr);
  cairo_destroy(cr);
  return surface;
}

std::unique_ptr<Surface> Surface::wrap(void* pixels, int width, int height, std::size_t row_bytes) {
  if (!pixels || !size_ok(width, height) || row_bytes < static_cast<std::size_t>(width) * 4 ||
      row_bytes % 4 != 0 || row_bytes > static_cast<std::size_t>(INT32_MAX))
    return nullptr;
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32,
                                          width, height, static_cast<int>(row_bytes));
  return adopt(s, width, height);
}

Surface::~Surface() {
  canvas_.reset();
  if (surface_) {
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
  }
}

Pixmap Surface::pixmap() {
  cairo_surface_flush(surface_);
  return {cairo_image_surface_get_data(surface_), width_, height_,
          static_cast<std::size_t>(cairo_image_surface_get_stride(surface_))};
}

std::shared_ptr<const Image> Surface::snapshot() {
  Pixmap pm = pixmap();
  return Image::from_bgra(pm.pixels, pm.width, pm.height, pm.row_bytes, AlphaType::premul);
}

bool Surface::read_pixels(void* dst, std::size_t row_bytes, AlphaType alpha) {
  Pixmap pm = pixmap();
  return copy_out(pm.pixels, pm.width, pm.height, pm.row_bytes, dst, row_bytes, alpha);
}

// ---- Encoders -------------------------------------------------------------------------------

std::string encode_png(const Pixmap& pm, std::uint64_t max_bytes) {
  if (!pm.pixels || !size_ok(pm.width, pm.height)) return {};
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(pm.width) * pm.height * 4);
  if (!copy_out(pm.pixels, pm.width, pm.height, pm.row_bytes, packed.data(),
                static_cast<std::size_t>(pm.width) * 4, AlphaType::unpremul))
    return {};
  std::string out;
  if (!wren::encode_png(packed, pm.width, pm.height, out, nullptr, max_bytes)) return {};
  return out;
}

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

}  // namespace

std::string encode_jpeg(const Pixmap& pm, int quality) {
  if (!pm.pixels || !size_ok(pm.width, pm.height)) return {};
  // Everything that needs freeing after a longjmp lives outside the jumped-over frame.
  jpeg_compress_struct cinfo{};
  JpegError err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::string out;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  if (setjmp(err.jump) == 0) {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(pm.width);
    cinfo.image_height = static_cast<JDIMENSION>(pm.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);  // YCbCr with 2×2 chroma subsampling (4:2:0)
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = pm.pixels + cinfo.next_scanline * pm.row_bytes;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(reinterpret_cast<const char*>(buffer), size);
  } else {
    out.clear();
  }
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

}  // namespace wren::gfx
