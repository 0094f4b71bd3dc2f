/*
 * Builds immutable pictures and drawable raster surfaces over cairo image surfaces, and encodes
 * pixmaps as PNG or JPEG. Caller's pixels are checked, converted to premultiplied BGRA in rows
 * without gaps and put under a surface; reading converts them back row by row. A picture can also
 * be kept as run-coded, deflated bytes with no surface; reading it then inflates it into a new
 * surface, unless a scope on the same thread still holds an earlier result. A drawing surface
 * pairs one cairo surface with one canvas and is flushed before its pixels are handed out.
 * Failures come back as null, false or an empty string.
 */
#include "gfx/image.hpp"

#include <cairo.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/image_codec.hpp"
#include "gfx/canvas.hpp"

namespace wren::gfx {
namespace {

// It also keeps the product of two sides within int: 32767 × 32767 is 1073676289.
constexpr int kMaxSide = 32767;  // cairo's limit

bool size_ok(int w, int h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

// Adding 127 before the division rounds to the nearest value: colour 200 at alpha 128 gives (25600
// + 127) / 255 = 100.
std::uint8_t premul(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((c * a + 127) / 255);
}

// Converts one row of `n` pixels from `from` to `to`, in place when src == dst.
void convert_row(const std::uint8_t* src, std::uint8_t* dst, int n, AlphaType from, AlphaType to) {
  for (int i = 0; i < n; ++i, src += 4, dst += 4) {
    // The whole pixel is read before any byte is written, which is what lets source and
    // destination be the same row.
    std::uint8_t b = src[0], g = src[1], r = src[2], a = src[3];
    // Replacing the alpha first makes both colour conversions below skip the pixel, so whatever
    // the ignored byte held has no effect.
    if (from == AlphaType::opaque) a = 255;
    if (from == AlphaType::unpremul && to != AlphaType::unpremul && a != 255)
      b = premul(b, a), g = premul(g, a), r = premul(r, a);
    // Alpha 0 would divide by zero and its colour cannot be recovered, so such a pixel keeps its
    // bytes; at 255 both forms are equal. Otherwise half the alpha is added to round: 100 at alpha
    // 128 becomes (25500 + 64) / 128 = 199. The cap at 255 matters for a colour above its alpha,
    // which is not valid premultiplied data: 130 at alpha 128 would give 259.
    if (from != AlphaType::unpremul && to == AlphaType::unpremul && a != 0 && a != 255) {
      b = static_cast<std::uint8_t>(std::min(255, (b * 255 + a / 2) / a));
      g = static_cast<std::uint8_t>(std::min(255, (g * 255 + a / 2) / a));
      r = static_cast<std::uint8_t>(std::min(255, (r * 255 + a / 2) / a));
    }
    // Only the alpha changes here: the colour stays multiplied, so a half-transparent pixel comes
    // out as if laid over black.
    if (to == AlphaType::opaque) a = 255;
    dst[0] = b, dst[1] = g, dst[2] = r, dst[3] = a;
  }
}

// Converts from premultiplied pixels only. The two strides are independent, and bytes of a
// destination row past `w` × 4 are left untouched.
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
  // Copying row by row drops any padding between the caller's rows, since the adopting call below
  // takes rows that lie directly after one another.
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
  // The vector must be in its final place before the surface is made, because the surface keeps a
  // bare pointer to its bytes. Nothing may resize `storage_` afterwards.
  image->storage_ = std::move(pixels);
  // With no gaps between rows, the whole picture is converted as one long row; the size check
  // keeps width × height within int.
  if (alpha != AlphaType::premul)
    convert_row(image->storage_.data(), image->storage_.data(), width * height, alpha,
                AlphaType::premul);
  image->surface_ = cairo_image_surface_create_for_data(image->storage_.data(), CAIRO_FORMAT_ARGB32,
                                                        width, height, width * 4);
  // The image already owns the surface here, so returning null lets its destructor release it.
  if (cairo_surface_status(image->surface_) != CAIRO_STATUS_SUCCESS) return nullptr;
  image->width_ = width;
  image->height_ = height;
  return image;
}

// Owns `surface` from the call on: each path below either releases it or ties it to the returned
// image.
std::shared_ptr<const Image> Image::adopt_surface(cairo_surface_t* surface, int height) {
  if (!surface) return nullptr;
  // Pending drawing has to reach memory before the data pointer is used directly.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  if (!data || height <= 0 || height > cairo_image_surface_get_height(surface)) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  // Other formats and padded rows go through a copy, because pixels() promises rows exactly width
  // × 4 bytes apart. An oversized picture also comes this way, and from_bgra then returns null for
  // it.
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 || stride != width * 4 ||
      !size_ok(width, height)) {
    auto copy = from_bgra(data, width, height, static_cast<std::size_t>(stride), AlphaType::premul);
    cairo_surface_destroy(surface);
    return copy;
  }
  // The rows shown, over the pixels of the surface, which they keep alive.
  static const cairo_user_data_key_t kOwner{};
  cairo_surface_t* rows =
      cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, stride);
  // Once the user data is attached, the last release of `rows` also releases `surface`, even if
  // something else held `rows` longer than the image. The address of `kOwner` is the key, hence
  // the static. If attaching fails the callback is not registered, so both surfaces are released
  // by hand.
  if (cairo_surface_status(rows) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(rows, &kOwner, surface, [](void* owner) {
        cairo_surface_destroy(static_cast<cairo_surface_t*>(owner));
      }) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(rows);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  auto image = std::shared_ptr<Image>(new Image());
  image->surface_ = rows;
  image->width_ = width;
  image->height_ = height;
  return image;
}

std::shared_ptr<const Image> Image::with_own_surface() const {
  if (!surface_) return shared_from_this();
  // Format and stride are taken from the original, as an inflated opaque picture is RGB24 and not
  // ARGB32.
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      cairo_image_surface_get_data(surface_), cairo_image_surface_get_format(surface_), width_,
      height_, cairo_image_surface_get_stride(surface_));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  auto image = std::shared_ptr<Image>(new Image());
  image->surface_ = s;
  // The new surface only borrows the pixels; this reference keeps the image that holds them from
  // being freed first.
  image->base_ = shared_from_this();
  image->width_ = width_;
  image->height_ = height_;
  return image;
}

bool Image::read_pixels(void* dst, std::size_t row_bytes, AlphaType alpha) const {
  // The inflated image is not packed, so this calls itself once at most. The local pointer keeps
  // the pixels alive during the copy.
  if (is_packed()) {
    auto pixels = unpacked();
    return pixels && pixels->read_pixels(dst, row_bytes, alpha);
  }
  return copy_out(reinterpret_cast<const std::uint8_t*>(pixels()), width_, height_,
                  static_cast<std::size_t>(width_) * 4, dst, row_bytes, alpha);
}

const std::uint32_t* Image::pixels() const {
  return surface_ ? reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface_))
                  : nullptr;
}

namespace {

// Packed pixels are runs and literals of 32-bit pixels, deflated. Runs take the bulk of a page
// (its ground) at once; the rest is small enough for zlib to inflate quickly, which it does not
// over the raw pixels. A word with the top bit set is a run of that many of the next pixel;
// any other word counts the literal pixels after it.
constexpr std::uint32_t kRun = 0x80000000u;

// Codes one row by itself; the pixels A A A A B C C become the words kRun|4, A, 3, B, C, C. Row
// lengths stay far below the top bit, so a count cannot be mistaken for a run.
void runs_of_row(const std::uint32_t* px, std::size_t n, std::vector<std::uint32_t>& out) {
  std::size_t i = 0;
  while (i < n) {
    std::size_t r = 1;
    while (i + r < n && px[i + r] == px[i]) ++r;
    // A run costs two words, so a pair is left among the literals, where it takes no more room.
    if (r >= 3) {
      out.push_back(kRun | static_cast<std::uint32_t>(r));
      out.push_back(px[i]);
      i += r;
      continue;
    }
    // Literals go on until three equal pixels start. No such three start at `i`, so at least one
    // pixel is taken and the outer loop moves on.
    std::size_t k = i;
    while (k < n && !(k + 2 < n && px[k] == px[k + 1] && px[k] == px[k + 2])) ++k;
    out.push_back(static_cast<std::uint32_t>(k - i));
    out.insert(out.end(), px + i, px + k);
    i = k;
  }
}

// Expands runs into `n` pixels as they come, in pieces of any length.
class RunExpander {
 public:
  RunExpander(std::uint32_t* px, std::size_t n) : px_(px), n_(n) {}
  // False once the runs do not fit the pixels.
  bool feed(const std::uint32_t* in, std::size_t words) {
    for (std::size_t i = 0; i < words;) {
      // The state lives in members because a piece may end between a head and its pixels, or amid
      // literals; the next call resumes there.
      if (!open_) {
        const std::uint32_t head = in[i++];
        count_ = head & ~kRun;
        run_ = (head & kRun) != 0;
        open_ = true;
        // Checked once per head, this bounds both the fill and the copies below. `at_` never
        // passes `n_`, so the subtraction cannot wrap.
        if (count_ > n_ - at_) return false;
      } else if (run_) {
        std::fill_n(px_ + at_, count_, in[i++]);
        at_ += count_;
        open_ = false;
      } else {
        const std::size_t take = std::min(count_, words - i);
        std::copy_n(in + i, take, px_ + at_);
        i += take;
        at_ += take;
        count_ -= take;
        open_ = count_ > 0;
      }
    }
    return true;
  }
  // A run still open lacks its pixel word, and literals with a count left lack pixels, so neither
  // is complete. An open literal head of zero needs nothing more and counts as complete.
  bool done() const { return at_ == n_ && (!open_ || (!run_ && !count_)); }

 private:
  std::uint32_t* px_;
  std::size_t n_;
  std::size_t at_ = 0;
  bool open_ = false;      // a run or literals are under way
  bool run_ = false;
  std::size_t count_ = 0;  // pixels of the run, or literals still to come
};

}  // namespace

std::shared_ptr<const Image> Image::packed() const {
  if (is_packed() || !surface_) return nullptr;
  z_stream z{};
  // The fastest level: the runs are gone already.
  if (deflateInit(&z, 1) != Z_OK) return nullptr;
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> row;
  std::uint64_t words = 0;
  // Starting from the alpha bits alone, the value stays 0xFF000000 only if each pixel has alpha
  // 255; a single pixel at 254 clears a bit for good.
  std::uint32_t alphas = 0xFF000000u;  // every pixel's alpha, and-ed
  int status = Z_OK;
  for (int y = 0; y < height_ && status == Z_OK; ++y) {
    row.clear();
    const std::uint32_t* px = pixels() + static_cast<std::size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) alphas &= px[x];
    runs_of_row(px, static_cast<std::size_t>(width_), row);
    words += row.size();
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size() * 4);
    // Only the last row ends the stream. Earlier rows may leave output inside zlib, which comes
    // out with later calls.
    const int flush = y + 1 == height_ ? Z_FINISH : Z_NO_FLUSH;
    // Output grows by 64 KiB per call and is cut back to what was written. The loop must use up
    // the row's input, since `row` is refilled for the next one, and on the last row it goes on
    // while the output space was filled.
    do {
      const std::size_t at = out.size();
      out.resize(at + (1u << 16));
      z.next_out = out.data() + at;
      z.avail_out = 1u << 16;
      status = deflate(&z, flush);
      out.resize(out.size() - z.avail_out);
    } while (status == Z_OK && (z.avail_in > 0 || (flush == Z_FINISH && z.avail_out == 0)));
  }
  deflateEnd(&z);
  if (status != Z_STREAM_END) return nullptr;
  out.shrink_to_fit();
  auto image = std::shared_ptr<Image>(new Image());
  image->deflated_ = std::move(out);
  // The word count before deflating is kept so that inflating can check that it got the same
  // number back.
  image->words_ = words;
  image->opaque_ = alphas == 0xFF000000u;
  image->width_ = width_;
  image->height_ = height_;
  return image;
}

namespace {

// The innermost KeepInflated of this thread.
thread_local KeepInflated* t_keep = nullptr;
constexpr std::size_t kKeptInflated = 2;

}  // namespace

// Scopes form a stack per thread through `outer_`, so they must end in reverse order on the thread
// that made them. An inner scope starts empty and does not look into the outer one.
KeepInflated::KeepInflated() : outer_(t_keep) { t_keep = this; }

KeepInflated::~KeepInflated() { t_keep = outer_; }

std::shared_ptr<const Image> Image::unpacked() const {
  if (!is_packed()) return shared_from_this();
  if (t_keep)
    for (const auto& [packed, pixels] : t_keep->kept_)
      if (packed.get() == this) return pixels;
  // The oldest goes before the next is inflated, not after: each is many megabytes.
  if (t_keep && t_keep->kept_.size() >= kKeptInflated) t_keep->kept_.erase(t_keep->kept_.begin());
  auto pixels = inflate_pixels();
  if (t_keep && pixels) t_keep->kept_.emplace_back(shared_from_this(), pixels);
  return pixels;
}

std::shared_ptr<const Image> Image::inflate_pixels() const {
  // The pixels belong to the surface, which a PDF being written may hold past this image.
  // It is made first and the runs are expanded into it as they are inflated, through a small
  // buffer: a copy of the runs whole, made and freed beside each picture, would split the
  // heap's room for the next one. An opaque picture says so: a PDF then looks at its pixels
  // once (for colour), not twice (for transparency too).
  cairo_surface_t* s = cairo_image_surface_create(
      opaque_ ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, width_, height_);
  // The expander writes the picture as one unbroken array, so a surface with padded rows cannot be
  // used.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS ||
      cairo_image_surface_get_stride(s) != width_ * 4) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  RunExpander expander(reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s)),
                       static_cast<std::size_t>(width_) * height_);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  z.next_in = const_cast<Bytef*>(deflated_.data());
  z.avail_in = static_cast<uInt>(deflated_.size());
  std::uint32_t words[1u << 12];
  std::size_t carried = 0;  // bytes of a word split between two inflations
  std::uint64_t inflated = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(words) + carried;
    z.avail_out = static_cast<uInt>(sizeof words - carried);
    status = inflate(&z, Z_NO_FLUSH);
    // Counts from the start of the buffer, so it includes the carried bytes as well as the new
    // ones.
    const std::size_t bytes = sizeof words - z.avail_out;
    if (status != Z_OK && status != Z_STREAM_END) break;
    inflated += bytes / 4;
    // The status is overwritten because zlib may have just reported the end of the stream, and the
    // check after the loop must still fail.
    if (!expander.feed(words, bytes / 4)) {
      status = Z_DATA_ERROR;
      break;
    }
    // Inflated output can stop within a word: of 10 bytes, two words are fed and the other 2 bytes
    // move to the front, where the next output continues them.
    carried = bytes % 4;
    std::memmove(words, reinterpret_cast<Bytef*>(words) + bytes - carried, carried);
  }
  inflateEnd(&z);
  // Accepts the picture only if the stream ended, no partial word is left, the word count matches
  // and the runs filled every pixel.
  if (status != Z_STREAM_END || carried != 0 || inflated != words_ || !expander.done()) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // The pixels were written without cairo's knowledge, so it has to be told before it draws from
  // them.
  cairo_surface_mark_dirty(s);
  auto image = std::shared_ptr<Image>(new Image());
  image->surface_ = s;
  image->width_ = width_;
  image->height_ = height_;
  return image;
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
  // Drops the reference made here; the canvas keeps drawing with the context, so it needs one of
  // its own.
  cairo_destroy(cr);
  return surface;
}

std::unique_ptr<Surface> Surface::wrap(void* pixels, int width, int height, std::size_t row_bytes) {
  // Cairo takes the stride as an int and wants it aligned to the 4-byte pixel, hence the last two
  // checks.
  if (!pixels || !size_ok(width, height) || row_bytes < static_cast<std::size_t>(width) * 4 ||
      row_bytes % 4 != 0 || row_bytes > static_cast<std::size_t>(INT32_MAX))
    return nullptr;
  cairo_surface_t* s =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32,
                                          width, height, static_cast<int>(row_bytes));
  return adopt(s, width, height);
}

Surface::~Surface() {
  // The canvas goes first, as it draws into the surface. Finishing then ends cairo's use of the
  // pixels even if another reference to the surface remains, which matters when the memory is the
  // caller's.
  canvas_.reset();
  if (surface_) {
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
  }
}

// The pointer is good only while this surface lives, and later drawing changes what it shows;
// another call is needed to flush that drawing.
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
  // The qualified name reaches the codec's encoder; a plain one would find only this namespace's
  // function.
  if (!wren::encode_png(packed, pm.width, pm.height, out, nullptr, max_bytes)) return {};
  return out;
}

namespace {

// `mgr` has to stay the first member: libjpeg hands back a pointer to it, which jpeg_fail casts to
// the whole struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Libjpeg's own handler exits the process and a replacement must not return, so this jumps back
// into encode_jpeg.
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
  // Gives 0 on the first pass and 1 when jpeg_fail jumps back; both branches then meet at the
  // release below.
  if (setjmp(err.jump) == 0) {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(pm.width);
    cinfo.image_height = static_cast<JDIMENSION>(pm.height);
    cinfo.input_components = 4;
    // The fourth byte is skipped, so premultiplied colour is encoded as it stands and transparent
    // areas turn out dark. The colour space must be set before the defaults, which are derived
    // from it.
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);  // YCbCr with 2×2 chroma subsampling (4:2:0)
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Each write advances `next_scanline`, which is what ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = pm.pixels + cinfo.next_scanline * pm.row_bytes;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Buffer and size are final only after compression has finished; libjpeg may have moved the
    // buffer while it grew.
    out.assign(reinterpret_cast<const char*>(buffer), size);
  } else {
    out.clear();
  }
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

}  // namespace wren::gfx
