/*
 * Turns a file or a decoded picture into an attachment within the size limits, or sets an error
 * text for the user. attach_file measures and reads the file first; when it returns 0, the bytes
 * it read can go on to convert_image or zip_attachment. convert_image runs decode_bitmap and then
 * encode_to_fit, which tries a PNG before JPEGs at shrinking scales. check_attachments judges the
 * finished list of a message separately, with looser video limits than attach_file applies. The
 * functions keep no state between calls, and results travel through the output parameters.
 */
#include "feedback/attachment.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <optional>

#include "feedback/chat_history.hpp"
#include "foundation/files.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/localisation.hpp"
#include "foundation/zip_archive.hpp"
#include "gfx/canvas.hpp"
#include "gfx/image.hpp"

namespace wrenfeedback {

namespace {

// Touches only the bytes A to Z, so UTF-8 sequences pass through unchanged and the result does not
// depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct VideoType {
  const char* extension;
  const char* mime;
};

// Serves both lookups: by extension in video_mime_for_extension and by MIME type in
// is_accepted_mime. Several extensions may share a type, so the table cannot be reversed to a
// single extension. A row here does not make attach_file send that format as it is; it has its own
// shorter list.
constexpr std::array<VideoType, 12> kVideoTypes{{
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"wmv", "video/x-ms-wmv"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"3gp", "video/3gpp"},
    {"ogv", "video/ogg"},
    {"flv", "video/x-flv"},
}};

// The %s takes the extension without its dot; attach_file and convert_image both format it.
const char* const kNotAnImage =
    "“.%s” is not an image format we can send — attach a PNG, JPEG, SVG or a video such as MP4 "
    "or MOV (or paste a screenshot)";
const char* const kNotRecompressed = "is %s, over the %s limit, and could not be recompressed";

std::string not_recompressed(std::uint64_t size) {
  return wren::tr_format(kNotRecompressed, size_text(size).c_str(),
                         size_text(kMaxFileBytes).c_str());
}

// The pixels of an image in place, for the encoders, which only read them.
wren::gfx::Pixmap pixmap_of(const wren::gfx::Image& image) {
  // The pixmap borrows the surface's memory, so the image must outlive it.
  cairo_surface_t* surface = image.cairo_surface();
  return {cairo_image_surface_get_data(surface), image.width(), image.height(),
          static_cast<std::size_t>(cairo_image_surface_get_stride(surface))};
}

// Byte 3 of each four-byte pixel is its alpha. Rows are stepped by row_bytes because cairo's
// stride may be larger than width * 4.
bool is_opaque(const wren::gfx::Image& image) {
  const wren::gfx::Pixmap pm = pixmap_of(image);
  for (int y = 0; y < pm.height; ++y) {
    const std::uint8_t* row = pm.pixels + y * pm.row_bytes;
    for (int x = 0; x < pm.width; ++x)
      if (row[x * 4 + 3] != 255) return false;
  }
  return true;
}

// The image drawn over the whole of a new surface of the scaled size.
std::unique_ptr<wren::gfx::Surface> scaled_surface(const wren::gfx::Image& image, double scale,
                                                   bool white_ground) {
  // Written as a negated comparison so that NaN is refused along with zero and negative scales;
  // infinity is caught by isfinite.
  if (!(scale > 0) || !std::isfinite(scale)) return nullptr;
  // Rounds each side separately and keeps at least one pixel: 3 pixels at 0.15 give 0.45, which
  // rounds to 0 and is raised to 1.
  const double w = std::max(1.0, std::round(image.width() * scale));
  const double h = std::max(1.0, std::round(image.height() * scale));
  // Checked while the sides are still doubles, because converting one beyond the range of int
  // would be undefined.
  if (w > 1e6 || h > 1e6) return nullptr;
  auto surface = wren::gfx::Surface::make(static_cast<int>(w), static_cast<int>(h));
  if (!surface) return nullptr;
  wren::gfx::Canvas& canvas = surface->canvas();
  canvas.clear(white_ground ? 0xFFFFFFFFu : 0x00000000u);
  canvas.draw_image_rect(image, std::nullopt,
                         wren::gfx::Rect::xywh(0, 0, static_cast<float>(w), static_cast<float>(h)),
                         wren::gfx::Sampling::linear_mipmap);
  return surface;
}

// The local time as a zip member's DOS time and date.
void dos_now(zip_uint16_t& time, zip_uint16_t& date) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // tm_year counts from 1900 and DOS dates start in 1980, so anything below 80 cannot be stored
  // and takes the earliest date instead.
  if (!localtime_r(&now, &local) || local.tm_year < 80) {
    time = 0;
    // Month 1 shifted left by 5, plus day 1, with year offset 0.
    date = 0x21;  // 1980-01-01
    return;
  }
  // Hours start at bit 11, minutes at bit 5, and seconds are stored in steps of two. 13:45:30
  // becomes 26624 + 1440 + 15 = 28079.
  time = static_cast<zip_uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // tm_mon counts from 0 while the DOS month counts from 1, hence the + 1. The year is held as an
  // offset from 1980 above bit 9.
  date = static_cast<zip_uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                   local.tm_mday);
}

bool valid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  for (std::int64_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and sets c negative when that sequence is
    // ill-formed, so the loop needs no step of its own.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// One deflated member in memory; empty on any failure.
std::string zip_one(const std::string& name, std::string_view bytes) {
  if (name.empty()) return {};  // a member needs a name to be extracted
  wren::core::ZipWriterScope writer;
  if (!writer.start().ok()) return {};
  zip_t* za = writer.archive();
  // The last argument 0 leaves the buffer with the caller, and libzip reads it only when the
  // archive is written. The memory behind `bytes` must therefore stay valid until writer.finish()
  // has run.
  zip_source_t* source = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  if (!source) return {};
  // File names on disk need not be valid UTF-8. Only a name that passes the check is flagged as
  // UTF-8; for others libzip guesses the encoding.
  const zip_int64_t index =
      zip_file_add(za, name.c_str(), source, valid_utf8(name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS);
  // A successful zip_file_add takes over the source, so it is freed here only when the add failed;
  // freeing it later would release it twice.
  if (index < 0) {
    zip_source_free(source);
    return {};
  }
  zip_uint16_t time = 0, date = 0;
  dos_now(time, date);
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) < 0 ||
      zip_file_set_dostime(za, i, time, date, 0) < 0)
    return {};
  auto archive = writer.finish();
  // A finished archive with a member always has bytes, which lets zip_attachment read an empty
  // string as failure.
  return archive.ok() ? std::move(archive).value() : std::string();
}

}  // namespace

// ---- Types --------------------------------------------------------------------------------

bool is_accepted_mime(std::string_view mime) {
  // Lower-cased here as well, although check_attachments already passes lower case, so that other
  // callers may use any case.
  const std::string lower = ascii_lower(mime);
  for (const char* image : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml"})
    if (lower == image) return true;
  for (const VideoType& video : kVideoTypes)
    if (lower == video.mime) return true;
  return false;
}

// Compares exactly, so "PNG" yields an empty string; file_extension delivers the lower case this
// needs. attach_file also uses the empty result to tell that a file is no directly sendable image.
std::string image_mime_for_extension(std::string_view extension) {
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  if (extension == "svg") return "image/svg+xml";
  return {};
}

std::string video_mime_for_extension(std::string_view extension) {
  for (const VideoType& video : kVideoTypes)
    if (extension == video.extension) return video.mime;
  return {};
}

// candidates_for consults this after trying a conversion: for these extensions it sends no zipped
// original beside the picture.
bool is_convertible_image_extension(std::string_view extension) {
  for (const char* ext : {"tiff", "tif", "heic", "heif", "bmp", "ico", "jp2", "jpe", "pict"})
    if (extension == ext) return true;
  return false;
}

std::string file_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension. "Photo.JPG"
  // gives "jpg", ".bmp" gives "bmp", and a trailing dot gives an empty string.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return ascii_lower(path.substr(dot + 1));
}

std::string file_name_utf8(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// ---- Operations ---------------------------------------------------------------------------

int attach_file(const std::string& path, Attachment& attachment, std::string& bytes,
                std::string& error) {
  // Emptied first so that a refusal before the read cannot leave a previous file's content with
  // the caller.
  bytes.clear();
  // The size comes first: a video too large to send is never read, and nothing huge is.
  std::uint64_t size = 0;
  {
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO. The type is
    // then taken from the open descriptor, and S_ISREG turns away directories, pipes and devices.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) ::close(fd);
    if (!regular || st.st_size <= 0) {
      error = wren::tr("could not be read");
      return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
  }
  const std::string extension = file_extension(path);
  const std::string image_type = image_mime_for_extension(extension);
  const std::string video_type = video_mime_for_extension(extension);
  // Of the video types only these three extensions go out unconverted, and only up to
  // kMaxAttachedVideoBytes. A small "mov" is still read below but ends in the refusal with 0.
  const bool sendable_video = !video_type.empty() && size <= kMaxAttachedVideoBytes &&
                              (extension == "mp4" || extension == "m4v" || extension == "webm");
  // Files that are not videos are read even above kMaxFileBytes, since convert_image and
  // zip_attachment work from these bytes and may bring them under the limit.
  if (video_type.empty() || size <= kMaxAttachedVideoBytes) {
    auto read = wren::core::read_file(path, kMaxReadBytes);
    if (!read.ok() || read.value().empty()) {
      error = wren::tr("could not be read");
      return -1;
    }
    bytes = std::move(read).value();
    // The file was closed after measuring and may have changed since, so the limits below are
    // applied to what was actually read.
    size = bytes.size();
  }
  if (!video_type.empty()) {
    if (sendable_video && size <= kMaxAttachedVideoBytes && !bytes.empty()) {
      // The bytes are copied, not moved, so the caller's `bytes` still holds the content after a
      // return of 1.
      attachment = {file_name_utf8(path), video_type, bytes};
      return 1;
    }
    error = wren::tr_format("“.%s” could not be converted to MP4", extension.c_str());
    return 0;
  }
  if (image_type.empty()) {
    error = wren::tr_format(kNotAnImage, extension.c_str());
    return 0;
  }
  if (size > kMaxFileBytes) {
    // The -1 ends the matter for an SVG: candidates_for goes on to conversion or zipping only
    // after a 0.
    if (image_type == "image/svg+xml") {
      error = wren::tr_format("SVG is %s, over the %s per-file limit", size_text(size).c_str(),
                              size_text(kMaxFileBytes).c_str());
      return -1;
    }
    error = not_recompressed(size);
    return 0;
  }
  attachment = {file_name_utf8(path), image_type, bytes};
  return 1;
}

bool convert_image(std::string_view bytes, const std::string& base_name,
                   const std::string& extension, bool known_image_type, Attachment& attachment,
                   std::string& note, std::string& error) {
  Bitmap bitmap;
  if (!decode_bitmap(bytes, bitmap)) {
    // A known type reaches this point because it was too big, so the error speaks of its size; for
    // other extensions the format itself is reported as unsuitable.
    error = known_image_type ? not_recompressed(bytes.size())
                             : wren::tr_format(kNotAnImage, extension.c_str());
    return false;
  }
  std::string data, mime, fit_note;
  if (!encode_to_fit(*bitmap, data, mime, fit_note)) {
    error = not_recompressed(bytes.size());
    return false;
  }
  const bool jpeg = mime == "image/jpeg";
  // The extension follows the encoder's choice, not the source: "photo" becomes "photo.jpg" or
  // "photo.png".
  attachment = {base_name + (jpeg ? ".jpg" : ".png"), mime, std::move(data)};
  if (known_image_type) {
    // encode_to_fit leaves its note empty when the PNG fitted, so a known image gets a general
    // note instead. For other formats the scaling note is appended to the conversion note, as in
    // "converted from .tiff to JPEG, scaled to 50% JPEG to fit" and the limit.
    note = !fit_note.empty() ? fit_note : "recompressed to fit " + size_text(kMaxFileBytes);
  } else {
    note = "converted from ." + extension + " to " + (jpeg ? "JPEG" : "PNG");
    if (!fit_note.empty()) note += ", " + fit_note;
  }
  return true;
}

bool zip_attachment(const std::string& file_name, std::string_view bytes, Attachment& attachment,
                    std::string& note, std::string& error) {
  std::string archive = zip_one(file_name, bytes);
  if (archive.empty()) {
    error = wren::tr("could not be zipped");
    return false;
  }
  // The limit applies to the compressed size, so a file well above it may still pass.
  if (archive.size() > kMaxFileBytes) {
    error = wren::tr_format(
        "zipped it is %s (from %s), over the %s per-attachment limit — zip it yourself and send "
        "it another way",
        size_text(archive.size()).c_str(), size_text(bytes.size()).c_str(),
        size_text(kMaxFileBytes).c_str());
    return false;
  }
  note = wren::tr_format("original sent zipped as “%s.zip” (%s)", file_name.c_str(),
                         size_text(archive.size()).c_str());
  attachment = {file_name + ".zip", "image/png", std::move(archive)};
  return true;
}

bool check_attachments(const std::vector<Attachment>& attachments, std::string& error) {
  if (attachments.size() > kMaxAttachments) {
    error = wren::tr_plural_format("Up to %d screenshots per report — nothing was added.",
                                   "Up to %d screenshots per report — nothing was added.",
                                   static_cast<std::int32_t>(kMaxAttachments),
                                   static_cast<int>(kMaxAttachments));
    return false;
  }
  std::uint64_t total = 0;
  for (const Attachment& attachment : attachments) {
    const std::string mime = ascii_lower(attachment.mime);
    // Only a "video/" prefix earns the larger limit; other types are held to kMaxFileBytes.
    const bool video = mime.rfind("video/", 0) == 0;
    if (!is_accepted_mime(mime) ||
        attachment.data.size() > (video ? kMaxCheckedVideoBytes : kMaxFileBytes)) {
      error = wren::tr(video ? "attachment rejected: unsupported type or over 50 MB"
                             : "attachment rejected: unsupported type or over 5 MB");
      return false;
    }
    // Base64 turns each started group of 3 bytes into 4 characters, and 128 bytes are added per
    // attachment. A 52428800-byte video counts as 69905196, so two such videos exceed
    // kMaxMessageBytes although each passes alone.
    total += (static_cast<std::uint64_t>(attachment.data.size()) + 2) / 3 * 4 + 128;
    if (total > kMaxMessageBytes) {
      error = wren::tr_format("the attachments together are %s, over the %s the server accepts "
                              "per message",
                              size_text(total).c_str(), size_text(kMaxMessageBytes).c_str());
      return false;
    }
  }
  return true;
}

bool attachment_thumbnail(const Attachment& attachment, int side, Bitmap& thumbnail) {
  // Cleared before any check, so the caller holds a null picture whenever this returns false.
  thumbnail.reset();
  if (side < 1 || ascii_lower(attachment.mime) == "image/svg+xml") return false;
  Bitmap image;
  if (!decode_bitmap(attachment.data, image)) return false;
  auto surface = wren::gfx::Surface::make(side, side);  // transparent
  if (!surface) return false;
  // The larger ratio makes the picture cover the square. For 400 × 200 and side 100 the ratios are
  // 0.25 and 0.5; 0.5 gives 200 × 100 drawn at x = -50, which cuts 50 pixels off either side.
  const double scale = std::max(static_cast<double>(side) / image->width(),
                                static_cast<double>(side) / image->height());
  const double w = image->width() * scale, h = image->height() * scale;
  surface->canvas().draw_image_rect(
      *image, std::nullopt,
      wren::gfx::Rect::xywh(static_cast<float>((side - w) / 2), static_cast<float>((side - h) / 2),
                            static_cast<float>(w), static_cast<float>(h)),
      wren::gfx::Sampling::linear_mipmap);
  thumbnail = surface->snapshot();
  return thumbnail != nullptr;
}

// ---- Image steps --------------------------------------------------------------------------

bool decode_bitmap(std::string_view bytes, Bitmap& bitmap) {
  bitmap.reset();
  if (bytes.empty()) return false;
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool has_alpha = false;
  if (!wren::decode_image(bytes, width, height, pixels, has_alpha)) return false;
  // The decoder's pixels are passed on as straight alpha; naming the wrong alpha type here would
  // distort the colours of translucent pixels.
  bitmap = wren::gfx::Image::adopt_bgra(std::move(pixels), width, height,
                                        wren::gfx::AlphaType::unpremul);
  return bitmap != nullptr;
}

bool encode_png(const wren::gfx::Image& bitmap, std::string& out, std::uint64_t max_bytes) {
  // An empty result stands for both an encoding failure and passing max_bytes, so callers cannot
  // tell them apart.
  out = wren::gfx::encode_png(pixmap_of(bitmap), max_bytes);
  return !out.empty();
}

bool encode_to_fit(const wren::gfx::Image& bitmap, std::string& out, std::string& mime,
                   std::string& note) {
  out.clear();
  mime.clear();
  note.clear();
  if (bitmap.width() < 1 || bitmap.height() < 1) return false;
  // A PNG that passes the limit on its way out can only grow: stop there.
  if (encode_png(bitmap, out, kMaxFileBytes)) {
    mime = "image/png";
    return true;
  }
  const std::string limit = size_text(kMaxFileBytes);
  // White under an opaque picture changes nothing: full size needs no copy.
  const bool opaque = is_opaque(bitmap);
  for (const double scale : {1.0, 0.75, 0.5, 0.35, 0.25, 0.15}) {
    std::string jpeg;
    if (scale == 1.0 && opaque) {
      jpeg = wren::gfx::encode_jpeg(pixmap_of(bitmap), 80);
    } else {
      // JPEG has no alpha, so translucent pictures are laid over white even at full size, and the
      // smaller scales always need a new surface.
      auto surface = scaled_surface(bitmap, scale, true);
      // A surface that cannot be made at this scale may still be possible at a smaller one, so the
      // loop goes on.
      if (!surface) continue;
      jpeg = wren::gfx::encode_jpeg(surface->pixmap(), 80);
    }
    if (jpeg.empty() || jpeg.size() > kMaxFileBytes) continue;
    out = std::move(jpeg);
    mime = "image/jpeg";
    // Comparing with 1.0 is exact because the scale comes straight from the literal in the list.
    note = scale == 1.0 ? wren::tr_format("recompressed to JPEG to fit %s", limit.c_str())
                        : wren::tr_format("scaled to %d%% JPEG to fit %s",
                                          static_cast<int>(std::lround(scale * 100)),
                                          limit.c_str());
    return true;
  }
  // Reached when no scale produced a JPEG within the limit; `out`, `mime` and `note` are all empty
  // then.
  return false;
}

bool scale_bitmap(const wren::gfx::Image& bitmap, double scale, bool white_ground,
                  Bitmap& scaled) {
  auto surface = scaled_surface(bitmap, scale, white_ground);
  // A refused scale or a failed surface becomes a null `scaled`, replacing whatever the caller
  // held.
  scaled = surface ? surface->snapshot() : nullptr;
  return scaled != nullptr;
}

}  // namespace wrenfeedback
