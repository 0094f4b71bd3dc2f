// Attachments of a feedback message: what the report service accepts, and turning files and
// pictures into attachments it will take (kept, re-encoded, scaled or zipped), or refusing
// them with a reason for the user. Everything here is synchronous and never throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wren::gfx {
class Image;
}

namespace wrenfeedback {

// One attachment of a feedback message, as the report service receives it.
struct Attachment {
  std::string name;  // the file name shown and sent, with extension (UTF-8)
  std::string mime;  // the MIME type sent
  std::string data;  // the file's bytes
};

// A decoded picture: premultiplied BGRA.
using Bitmap = std::shared_ptr<const wren::gfx::Image>;

inline constexpr std::uint64_t kMaxFileBytes = 5242880;           // one image or other file
inline constexpr std::uint64_t kMaxAttachedVideoBytes = 8388608;  // a video attached as is
inline constexpr std::uint64_t kMaxCheckedVideoBytes = 52428800;  // a video in a message
inline constexpr std::uint64_t kMaxMessageBytes = 104857600;      // all of them as base64
inline constexpr std::size_t kMaxAttachments = 10;
// Nothing larger is read into memory.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{1} << 30;

// ---- Types --------------------------------------------------------------------------------

// Whether the service takes `mime` (compared in lower case).
bool is_accepted_mime(std::string_view mime);
// The MIME type of an image extension (lower case) the service takes, else empty.
std::string image_mime_for_extension(std::string_view extension);
// The MIME type of a video extension, else empty.
std::string video_mime_for_extension(std::string_view extension);
// Image formats that are re-encoded rather than zipped.
bool is_convertible_image_extension(std::string_view extension);

// The text after the path's last "." when it follows the last "/", ASCII lower-cased.
std::string file_extension(std::string_view path);
// The file name: what comes after the last "/", or the whole path.
std::string file_name_utf8(std::string_view path);

// ---- Operations ---------------------------------------------------------------------------

// Offers a file: 1 attached as it is; 0 refused, though its bytes may still be converted or
// zipped; -1 unreadable (also missing, empty, no regular file or over kMaxReadBytes) or an
// SVG over the limit. `bytes` holds the file's content whenever it was read: a video too
// large to attach is refused unread.
int attach_file(const std::string& path, Attachment& attachment, std::string& bytes,
                std::string& error);

// Re-encodes an image into base_name + ".png" or ".jpg" that fits kMaxFileBytes, with a note
// for the user on what was done.
bool convert_image(std::string_view bytes, const std::string& base_name,
                   const std::string& extension, bool known_image_type, Attachment& attachment,
                   std::string& note, std::string& error);

// The file as a one-member zip named file_name + ".zip", sent as "image/png" since that is
// what the service takes.
bool zip_attachment(const std::string& file_name, std::string_view bytes, Attachment& attachment,
                    std::string& note, std::string& error);

// Whether a message's attachments may be sent: count, type, size of each and of all.
bool check_attachments(const std::vector<Attachment>& attachments, std::string& error);

// A side × side picture that the image covers, centred and cut to the square.
bool attachment_thumbnail(const Attachment& attachment, int side, Bitmap& thumbnail);

// ---- Image steps --------------------------------------------------------------------------

bool decode_bitmap(std::string_view bytes, Bitmap& bitmap);
// PNG with straight alpha; with `max_bytes` above 0 it fails as soon as the output passes it.
bool encode_png(const wren::gfx::Image& bitmap, std::string& out, std::uint64_t max_bytes = 0);
// The bitmap as a PNG, else a JPEG at falling scales, of at most kMaxFileBytes; `note` tells
// what was done (empty for the PNG).
bool encode_to_fit(const wren::gfx::Image& bitmap, std::string& out, std::string& mime,
                   std::string& note);
// The bitmap scaled by `scale` (each side rounded, at least 1) over opaque white or
// transparent.
bool scale_bitmap(const wren::gfx::Image& bitmap, double scale, bool white_ground,
                  Bitmap& scaled);

}  // namespace wrenfeedback
