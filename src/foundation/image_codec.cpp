// Sections: failure texts · recognising formats · GdkPixbuf loading · turning into BGRA ·
// decoding entry points · PNG encoding.
#include "foundation/image_codec.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

#include "foundation/image_orientation.hpp"
#include "foundation/localisation.hpp"

namespace wren {

// ---- failure texts ----

std::string image_error_text(const char* step, ImageFailure code) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s failed (0x%08lX)", step,
                static_cast<unsigned long>(code));
  return buffer;
}

std::string no_codec_text(const char* step) {
  return tr_format(
      "%s: no system codec for this image (for HEIC, install the HEIF image loader from the "
      "distribution's packages)",
      step);
}

namespace {

void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// ---- recognising formats ----

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

// The MIME type whose GdkPixbuf loader takes `bytes`, or null when they carry no signature of
// an accepted format. Picking the loader here keeps every other loader away from the bytes.
const char* accepted_format(std::string_view b, bool& heif) {
  heif = false;
  auto starts = [&](std::size_t at, std::string_view sig) {
    return b.size() >= at + sig.size() && b.substr(at, sig.size()) == sig;
  };
  if (starts(0, kPngSignature)) return "image/png";
  if (starts(0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts(0, "GIF87a") || starts(0, "GIF89a")) return "image/gif";
  if (starts(0, "BM")) return "image/bmp";
  if (starts(0, std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  if (starts(0, std::string_view("II*\0", 4)) || starts(0, std::string_view("MM\0*", 4)))
    return "image/tiff";
  if (starts(0, "RIFF") && starts(8, "WEBP")) return "image/webp";
  if (starts(4, "ftyp") && b.size() >= 12) {
    static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                                   "heis", "hevm", "hevs", "mif1", "msf1"};
    std::string_view brand = b.substr(8, 4);
    if (std::find(std::begin(kBrands), std::end(kBrands), brand) != std::end(kBrands)) {
      heif = true;
      return "image/heif";
    }
  }
  return nullptr;
}

// The BMP and ICO loaders allocate what a header states before checking it against anything:
// a bitmap's info header size (any 32-bit value, though only a few exist) and, once its size
// is known, the offset of its pixel data; an icon's offset of its chosen image. A few bytes of
// input could claim gigabytes and then fail anyway, so such files are refused before a loader
// sees them. The pixel data offset only matters when pixels are decoded.
std::uint32_t le_field(std::string_view b, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(b[at + i]);
  return value;
}

bool bmp_header_plausible(std::string_view b) {
  if (b.size() < 18) return true;  // the loader reports it truncated
  static constexpr std::uint32_t kHeaderSizes[] = {12, 40, 52, 56, 64, 108, 124};
  return std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), le_field(b, 14, 4)) !=
         std::end(kHeaderSizes);
}

bool bmp_decodable(std::string_view b) {
  return bmp_header_plausible(b) && (b.size() < 18 || le_field(b, 10, 4) <= b.size());
}

// Every directory entry's image header (40 bytes at its offset) lies within the bytes.
bool icon_offsets_plausible(std::string_view b) {
  if (b.size() < 6) return true;
  const std::size_t count = le_field(b, 4, 2);
  for (std::size_t i = 0; i < count && 6 + i * 16 + 16 <= b.size(); ++i) {
    if (std::uint64_t{le_field(b, 6 + i * 16 + 12, 4)} + 40 > b.size()) return false;
  }
  return true;
}

// False when a loader would be handed sizes it allocates unchecked (see above).
bool loader_safe(std::string_view b, std::string_view mime, bool decoding) {
  if (mime == "image/bmp") return decoding ? bmp_decodable(b) : bmp_header_plausible(b);
  if (mime == "image/x-icon") return icon_offsets_plausible(b);
  return true;
}

// Frame 0 of an icon is the first entry of its directory. The icon loader picks an entry of
// its own and mis-decodes a bitmap entry that a PNG entry follows, so it never sees the whole
// file: a PNG entry goes to the PNG loader as it is, any other entry to the icon loader as a
// one-entry icon. False when the directory is damaged or entry 0's data (at least 8 bytes)
// does not lie within the file.
bool icon_first_entry(std::string_view icon, std::string& entry, bool& png) {
  constexpr std::size_t kHeader = 6, kEntry = 16;
  if (icon.size() < kHeader + kEntry || le_field(icon, 0, 2) != 0 || le_field(icon, 2, 2) != 1 ||
      le_field(icon, 4, 2) < 1)
    return false;
  const std::uint64_t size = le_field(icon, kHeader + 8, 4);
  const std::uint64_t offset = le_field(icon, kHeader + 12, 4);
  if (size < 8 || offset + size > icon.size()) return false;
  const std::string_view data = icon.substr(offset, size);
  png = data.substr(0, 8) == kPngSignature;
  if (png) {
    entry.assign(data);
    return true;
  }
  entry.assign(icon.substr(0, kHeader));
  entry[4] = 1;  // one entry
  entry[5] = 0;
  entry.append(icon.substr(kHeader, 12));  // the entry up to and with its data size
  entry.append(std::string_view("\x16\0\0\0", 4));  // its data right after the directory
  entry.append(data);
  return true;
}

// Narrows `bytes` and `mime` to what frame 0's loader is handed (an icon's first entry, see
// above; anything else as it is), keeping the narrowed bytes in `storage`. False when the
// bytes must not reach a loader.
bool frame_zero_input(std::string_view& bytes, const char*& mime, bool decoding,
                      std::string& storage) {
  if (!loader_safe(bytes, mime, decoding)) return false;
  if (std::string_view(mime) != "image/x-icon") return true;
  bool png = false;
  if (!icon_first_entry(bytes, storage, png)) return false;
  bytes = storage;
  if (png) mime = "image/png";
  return true;
}

// ---- GdkPixbuf loading ----

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, ObjectDeleter>;
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// What the size-prepared handler is told and what it finds out.
struct SizeRequest {
  int orientation = 1;
  std::int32_t max_width = 0;  // fitting only when both maxima are > 0
  std::int32_t max_height = 0;
  bool size_only = false;  // stop the load once the size is known
  // Whether the loader may scale while decoding. Only the JPEG decoder does so natively (and
  // fills missing data itself); every other loader decodes the whole image and scales at the
  // end, which would hide missing rows, so those images are scaled here after the row check.
  bool loader_scales = false;
  std::int32_t fit_width = 0;  // the fitted size (stored orientation), 0 when not fitting
  std::int32_t fit_height = 0;
  std::int32_t declared_width = 0;  // as stored, before turning
  std::int32_t declared_height = 0;
  bool too_large = false;
  // GIF frames are drawn onto a cleared canvas, and the first may cover only part of it, so
  // its rows are not counted.
  bool check_rows = true;
  std::vector<bool> row_done;  // rows of the loader's image that hold decoded pixels
  std::int64_t rows_done = 0;  // how many of them
};

// The fitted size of a turned image of tw × th into the maxima; never larger than it was.
void fit(std::int32_t tw, std::int32_t th, std::int32_t max_w, std::int32_t max_h,
         std::int32_t& out_w, std::int32_t& out_h) {
  out_w = tw;
  out_h = th;
  if (tw <= max_w && th <= max_h) return;
  double scale = std::min(static_cast<double>(max_h) / th, static_cast<double>(max_w) / tw);
  out_w = std::max<std::int32_t>(1, static_cast<std::int32_t>(tw * scale + 0.5));
  out_h = std::max<std::int32_t>(1, static_cast<std::int32_t>(th * scale + 0.5));
}

// Runs once the loader knows the declared size, before it allocates pixels. Setting the size
// to 0 × 0 makes the loader stop without allocating.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto& request = *static_cast<SizeRequest*>(data);
  request.declared_width = width;
  request.declared_height = height;
  if (request.size_only) {
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (width <= 0 || height <= 0) return;
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxImagePixels) {
    request.too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  if (request.max_width <= 0 || request.max_height <= 0) return;
  bool swap = orientation_swaps_sides(request.orientation);
  std::int32_t w = 0, h = 0;
  if (swap) {
    fit(height, width, request.max_width, request.max_height, h, w);
  } else {
    fit(width, height, request.max_width, request.max_height, w, h);
  }
  if (w == width && h == height) return;
  request.fit_width = w;
  request.fit_height = h;
  if (request.loader_scales) gdk_pixbuf_loader_set_size(loader, w, h);
}

// Tracks which rows hold decoded pixels, so that a truncated image is not passed on with rows
// of uninitialised memory. Rows may come in any order (bottom-up bitmaps) and more than once
// (interlaced passes). A loader that scales reports the whole image once, at the end.
void on_area_updated(GdkPixbufLoader* loader, gint, gint y, gint, gint height, gpointer data) {
  auto& request = *static_cast<SizeRequest*>(data);
  if (request.row_done.empty()) {
    const GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) return;
    request.row_done.resize(static_cast<std::size_t>(std::max(0, gdk_pixbuf_get_height(pixbuf))));
  }
  const auto rows = static_cast<gint>(request.row_done.size());
  for (gint r = std::max(0, y); r < rows && r < y + height; ++r) {
    if (!request.row_done[r]) {
      request.row_done[r] = true;
      ++request.rows_done;
    }
  }
}

// How one load ended.
struct Load {
  LoaderPtr loader;
  bool written = false;  // every byte was taken and the loader closed without error
  bool no_memory = false;
};

// Creates the loader for `mime`; null when none is installed.
LoaderPtr make_loader(const char* mime) {
  GError* raw = nullptr;
  LoaderPtr loader(gdk_pixbuf_loader_new_with_mime_type(mime, &raw));
  ErrorPtr error(raw);
  return loader;
}

Load run_loader(LoaderPtr loader, std::string_view bytes, SizeRequest& request) {
  Load load;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &request);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(on_area_updated), &request);
  GError* raw = nullptr;
  // A failed write closes the loader itself; closing again only reports that it is closed.
  bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), &raw);
  ErrorPtr write_error(raw);
  raw = nullptr;
  bool closed = gdk_pixbuf_loader_close(loader.get(), ok ? &raw : nullptr);
  ErrorPtr close_error(raw);
  g_signal_handlers_disconnect_by_data(loader.get(), &request);
  GError* failure = write_error ? write_error.get() : close_error.get();
  // A truncated animation still has its first frame.
  load.written = ok && (closed || (failure && failure->domain == GDK_PIXBUF_ERROR &&
                                   failure->code == GDK_PIXBUF_ERROR_INCOMPLETE_ANIMATION));
  load.no_memory = failure && failure->domain == GDK_PIXBUF_ERROR &&
                   failure->code == GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
  load.loader = std::move(loader);
  return load;
}

// ---- turning into BGRA ----

// Copies `pixbuf` into packed BGRA, turned upright by `orientation`; width and height are set
// before the pixels are allocated. The pixels are RGB or RGBA, 8 bits, with straight alpha, as
// every GdkPixbuf is.
void to_bgra(const GdkPixbuf* pixbuf, int orientation, std::int32_t& width, std::int32_t& height,
             std::vector<std::uint8_t>& out) {
  const std::ptrdiff_t w = gdk_pixbuf_get_width(pixbuf);
  const std::ptrdiff_t h = gdk_pixbuf_get_height(pixbuf);
  const std::ptrdiff_t px = gdk_pixbuf_get_n_channels(pixbuf);
  const std::ptrdiff_t row = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);

  // The source pixel of the upright (0, 0), and the source steps for one upright column and
  // one upright row.
  std::ptrdiff_t origin = 0, step_x = px, step_y = row;
  const std::ptrdiff_t right = (w - 1) * px, bottom = (h - 1) * row;
  switch (orientation) {
    case 2:
      origin = right;
      step_x = -px;
      step_y = row;
      break;
    case 3:
      origin = right + bottom;
      step_x = -px;
      step_y = -row;
      break;
    case 4:
      origin = bottom;
      step_x = px;
      step_y = -row;
      break;
    case 5:
      origin = 0;
      step_x = row;
      step_y = px;
      break;
    case 6:
      origin = bottom;
      step_x = -row;
      step_y = px;
      break;
    case 7:
      origin = right + bottom;
      step_x = -row;
      step_y = -px;
      break;
    case 8:
      origin = right;
      step_x = row;
      step_y = -px;
      break;
    default: break;
  }
  const bool swap = orientation_swaps_sides(orientation);
  const std::ptrdiff_t out_w = swap ? h : w;
  const std::ptrdiff_t out_h = swap ? w : h;
  width = static_cast<std::int32_t>(out_w);
  height = static_cast<std::int32_t>(out_h);

  out.assign(static_cast<std::size_t>(out_w * out_h * 4), 0);
  std::uint8_t* dst = out.data();
  for (std::ptrdiff_t y = 0; y < out_h; ++y) {
    const guint8* p = src + origin + y * step_y;
    for (std::ptrdiff_t x = 0; x < out_w; ++x, p += step_x, dst += 4) {
      dst[0] = p[2];
      dst[1] = p[1];
      dst[2] = p[0];
      dst[3] = alpha ? p[3] : 0xFF;
    }
  }
}

// The TIFF loader reads through libtiff's oriented read, which already applies the flips of
// every orientation and leaves only a transposition (5 or 7) for the turned ones; the loader
// reports that rest as its "orientation" option. The tag itself would turn the image twice.
int remaining_orientation(const GdkPixbuf* pixbuf) {
  const char* option = gdk_pixbuf_get_option(const_cast<GdkPixbuf*>(pixbuf), "orientation");
  if (!option || option[0] < '1' || option[0] > '8' || option[1] != '\0') return 1;
  return option[0] - '0';
}

bool usable_pixbuf(const GdkPixbuf* pixbuf) {
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  return gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB &&
         gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
         channels == (gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3) &&
         gdk_pixbuf_get_width(pixbuf) > 0 && gdk_pixbuf_get_height(pixbuf) > 0;
}

// ---- decoding entry points ----

// The common decoder; maxima of 0 mean no fitting.
bool decode(std::string_view bytes, std::int32_t max_width, std::int32_t max_height,
            std::int32_t& width, std::int32_t& height, std::vector<std::uint8_t>& pixels,
            bool& has_alpha, std::string* error) {
  width = 0;
  height = 0;
  pixels.clear();
  has_alpha = false;
  if (bytes.empty()) {
    set_error(error, "empty image");
    return false;
  }
  bool heif = false;
  const char* mime = accepted_format(bytes, heif);
  if (!mime) {
    set_error(error, image_error_text(kDecoderStep, ImageFailure::unknown_format));
    return false;
  }
  std::string frame_storage;
  if (!frame_zero_input(bytes, mime, true, frame_storage)) {
    set_error(error, image_error_text(kDecoderStep, ImageFailure::corrupt));
    return false;
  }
  LoaderPtr loader = make_loader(mime);
  if (!loader) {
    set_error(error, heif ? no_codec_text(kDecoderStep)
                          : image_error_text(kDecoderStep, ImageFailure::no_loader));
    return false;
  }
  SizeRequest request;
  // The tag decides sizes (see image_size); the pixels of a TIFF are turned by what its loader
  // left undone.
  request.orientation = image_orientation(bytes);
  const bool tiff = std::string_view(mime) == "image/tiff";
  request.loader_scales = std::string_view(mime) == "image/jpeg";
  request.check_rows = std::string_view(mime) != "image/gif";
  request.max_width = max_width;
  request.max_height = max_height;
  Load load = run_loader(std::move(loader), bytes, request);
  if (request.too_large) {
    set_error(error, "image too large");
    return false;
  }
  if (!load.written) {
    set_error(error, image_error_text(kDecoderStep, load.no_memory ? ImageFailure::no_memory
                                                                   : ImageFailure::corrupt));
    return false;
  }
  // The first frame of an animation, or the image itself.
  const GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(load.loader.get());
  if (!pixbuf) {
    set_error(error, image_error_text(kFrameStep, ImageFailure::no_frame));
    return false;
  }
  if (!usable_pixbuf(pixbuf)) {
    set_error(error, "image has no size");
    return false;
  }
  if (request.check_rows &&
      (request.rows_done != gdk_pixbuf_get_height(pixbuf) ||
       request.row_done.size() != static_cast<std::size_t>(request.rows_done))) {
    set_error(error, image_error_text(kDecoderStep, ImageFailure::corrupt));
    return false;
  }
  has_alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int orientation = tiff ? remaining_orientation(pixbuf) : request.orientation;
  std::unique_ptr<GdkPixbuf, ObjectDeleter> scaled;
  if (request.fit_width > 0 && (gdk_pixbuf_get_width(pixbuf) != request.fit_width ||
                                gdk_pixbuf_get_height(pixbuf) != request.fit_height)) {
    scaled.reset(gdk_pixbuf_scale_simple(pixbuf, request.fit_width, request.fit_height,
                                         GDK_INTERP_BILINEAR));
    if (!scaled) {
      has_alpha = false;
      set_error(error, image_error_text(kPixelsStep, ImageFailure::no_memory));
      return false;
    }
    pixbuf = scaled.get();
  }
  try {
    to_bgra(pixbuf, orientation, width, height, pixels);
  } catch (const std::bad_alloc&) {
    // Width and height keep the image's size, as they do after a failed copy.
    pixels.clear();
    has_alpha = false;
    set_error(error, image_error_text(kPixelsStep, ImageFailure::no_memory));
    return false;
  }
  return true;
}

// ---- PNG encoding ----

struct PngSink {
  std::string* out;
  std::uint64_t max_bytes;  // 0: no cap
};

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_ignore_warning(png_structp, png_const_charp) {}

void png_append(png_structp png, png_bytep data, std::size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (...) {
    ok = false;
  }
  // Outside the handler: png_error leaves by longjmp.
  if (!ok) png_error(png, "out of memory");
  // Output only grows, so a PNG that passes the cap never fits: stop paying for it.
  if (sink->max_bytes != 0 && sink->out->size() > sink->max_bytes) png_error(png, "over the cap");
}

void png_flush_nothing(png_structp) {}

// The libpng calls, with the jump target for its errors. Only trivially destructible objects
// live in this frame, so leaving it by longjmp skips no destructor.
bool write_png(png_structp png, png_infop info, const std::uint8_t* pixels, png_uint_32 width,
               png_uint_32 height) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_set_bgr(png);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, pixels + y * stride);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool decode_image(std::string_view bytes, std::int32_t& width, std::int32_t& height,
                  std::vector<std::uint8_t>& pixels, bool& has_alpha, std::string* error) {
  return decode(bytes, 0, 0, width, height, pixels, has_alpha, error);
}

bool decode_image_fit(std::string_view bytes, std::int32_t max_width, std::int32_t max_height,
                      std::int32_t& width, std::int32_t& height, std::vector<std::uint8_t>& pixels,
                      bool& has_alpha, std::string* error) {
  return decode(bytes, max_width, max_height, width, height, pixels, has_alpha, error);
}

bool image_size(std::string_view bytes, std::int32_t& width, std::int32_t& height) {
  width = 0;
  height = 0;
  bool heif = false;
  const char* mime = accepted_format(bytes, heif);
  if (!mime) return false;
  std::string frame_storage;
  if (!frame_zero_input(bytes, mime, false, frame_storage)) return false;
  LoaderPtr loader = make_loader(mime);
  if (!loader) return false;
  SizeRequest request;
  request.size_only = true;
  run_loader(std::move(loader), bytes, request);
  if (request.declared_width <= 0 || request.declared_height <= 0) return false;
  // For a TIFF the tag still decides: sizes are known before the loader's pixbuf, and exactly
  // the turning tags leave a transposition.
  bool swap = orientation_swaps_sides(image_orientation(bytes));
  width = swap ? request.declared_height : request.declared_width;
  height = swap ? request.declared_width : request.declared_height;
  return true;
}

bool encode_png(const std::vector<std::uint8_t>& pixels, std::int32_t width, std::int32_t height,
                std::string& out, std::string* error, std::uint64_t max_bytes) {
  out.clear();
  if (width <= 0 || height <= 0 ||
      pixels.size() / 4 / static_cast<std::uint64_t>(width) < static_cast<std::uint64_t>(height)) {
    set_error(error, "empty bitmap");
    return false;
  }
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  if (info) {
    PngSink sink{&out, max_bytes};
    png_set_write_fn(png, &sink, png_append, png_flush_nothing);
    ok = write_png(png, info, pixels.data(), static_cast<png_uint_32>(width),
                   static_cast<png_uint_32>(height));
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (!ok) {
    out.clear();
    set_error(error, "PNG encode failed");
  }
  return ok;
}

bool image_to_png(std::string_view bytes, std::string& out, std::string* error) {
  out.clear();
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool has_alpha = false;
  if (!decode_image(bytes, width, height, pixels, has_alpha, error)) return false;
  return encode_png(pixels, width, height, out, error);
}

}  // namespace wren
