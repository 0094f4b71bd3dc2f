// Decoding encoded images (attachments, pasted pictures, drawings, thumbnails) into packed
// straight-alpha BGRA, turned upright by their EXIF orientation, and encoding BGRA as PNG.
//
// Decoding goes through GdkPixbuf, but only the loaders of the accepted formats (PNG, JPEG,
// GIF, BMP, ICO, TIFF, WebP, HEIF) ever see outside bytes: the format is recognised from the
// bytes' signature here and its loader is picked by name. SVG and every other format are
// refused at the decoder step. Images that declare more than kMaxImagePixels are refused
// before any pixel memory is allocated. Frame 0 of an icon is the first entry of its
// directory. Encoding goes through libpng.
//
// All functions are synchronous, keep no shared state and may run on any thread. The error
// text is filled only on failure and only when the caller passes one; it is exactly one of
// "empty image", "image too large", "image has no size", "empty bitmap", "PNG encode failed",
// a step text "<step> failed (0x%08lX)" with a code of ImageFailure below, or the no-codec
// message for HEIF bytes when no HEIF loader is installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wren {

// The largest decoded image: 2^28 pixels (1 GiB of BGRA).
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;

// The codes of step failures, the one place they are defined. Callers may compare texts.
enum class ImageFailure : unsigned long {
  unknown_format = 0x00000001,  // the bytes carry no signature of an accepted format
  no_loader = 0x00000002,       // the format's loader is not installed
  corrupt = 0x00000003,         // the loader rejected the bytes (damaged or truncated)
  no_memory = 0x00000004,       // memory for the pixels could not be had
  no_frame = 0x00000005,        // the loader finished without an image
};

// Step names used in failure texts.
inline constexpr const char* kDecoderStep = "image decoder";
inline constexpr const char* kFrameStep = "image frame";
inline constexpr const char* kPixelsStep = "copy pixels";

// Decodes frame 0 of `bytes` at its full size. On success width and height are > 0 and
// `pixels` holds width × height × 4 bytes B, G, R, A, top row first; `has_alpha` says
// whether the source format can be transparent. On failure the pixels are empty and width
// and height are 0.
bool decode_image(std::string_view bytes, std::int32_t& width, std::int32_t& height,
                  std::vector<std::uint8_t>& pixels, bool& has_alpha, std::string* error = nullptr);

// As decode_image, scaled down (never up) to fit max_width × max_height with its aspect kept
// when both maxima are > 0; each side is at least 1.
bool decode_image_fit(std::string_view bytes, std::int32_t max_width, std::int32_t max_height,
                      std::int32_t& width, std::int32_t& height, std::vector<std::uint8_t>& pixels,
                      bool& has_alpha, std::string* error = nullptr);

// The upright size of frame 0 as its header declares it (oversized ones included), without
// decoding pixels. False (width and height 0) when the bytes are no accepted image.
bool image_size(std::string_view bytes, std::int32_t& width, std::int32_t& height);

// Encodes packed BGRA (straight alpha) as an RGBA PNG: every row filter, zlib level 6, no
// density chunk. Fails with "empty bitmap" unless width > 0, height > 0 and `pixels` holds
// at least width × height × 4 bytes. With `max_bytes` above 0 the encoder gives up, with "PNG
// encode failed", as soon as its output passes that size.
bool encode_png(const std::vector<std::uint8_t>& pixels, std::int32_t width, std::int32_t height,
                std::string& out, std::string* error = nullptr, std::uint64_t max_bytes = 0);

// decode_image then encode_png; a decoding failure's text is passed through.
bool image_to_png(std::string_view bytes, std::string& out, std::string* error = nullptr);

// "<step> failed (0x%08lX)" of a step name and a failure code.
std::string image_error_text(const char* step, ImageFailure code);

// The translated message for HEIF bytes that no installed loader takes, naming `step`.
std::string no_codec_text(const char* step);

}  // namespace wren
