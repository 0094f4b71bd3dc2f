#include "foundation/image_orientation.hpp"

#include <cstdint>

namespace wren {
namespace {

constexpr std::uint16_t kOrientationTag = 274;

// A TIFF structure (a TIFF file, or the body of an Exif segment) with its byte order.
class TiffView {
 public:
  explicit TiffView(std::string_view data) : data_(data) {}

  // Reads the header; false when it is not a TIFF header.
  bool open() {
    if (data_.size() < 8) return false;
    if (data_.substr(0, 2) == "II") {
      little_ = true;
    } else if (data_.substr(0, 2) == "MM") {
      little_ = false;
    } else {
      return false;
    }
    return u16(2) == 42;
  }

  // The orientation tag of the first image directory, 1 when absent or unusable.
  int orientation() const {
    std::uint64_t ifd = u32(4);
    if (ifd + 2 > data_.size()) return 1;
    std::uint64_t count = u16(ifd);
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t entry = ifd + 2 + 12 * i;
      if (entry + 12 > data_.size()) return 1;
      if (u16(entry) != kOrientationTag) continue;
      if (u32(entry + 4) < 1) return 1;
      std::int64_t value = 0;
      switch (u16(entry + 2)) {
        case 1: value = byte(entry + 8); break;                            // BYTE
        case 3: value = u16(entry + 8); break;                             // SHORT
        case 4: value = u32(entry + 8); break;                             // LONG
        case 9: value = static_cast<std::int32_t>(u32(entry + 8)); break;  // SLONG
        default: return 1;
      }
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
  }

 private:
  // Callers have checked that the bytes lie inside the data.
  std::uint32_t byte(std::uint64_t at) const {
    return static_cast<unsigned char>(data_[static_cast<std::size_t>(at)]);
  }
  std::uint32_t u16(std::uint64_t at) const {
    if (at + 2 > data_.size()) return 0;
    return little_ ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
  }
  std::uint32_t u32(std::uint64_t at) const {
    if (at + 4 > data_.size()) return 0;
    return little_ ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  }

  std::string_view data_;
  bool little_ = true;
};

int tiff_orientation(std::string_view data) {
  TiffView tiff(data);
  return tiff.open() ? tiff.orientation() : 1;
}

// Walks the JPEG segments before the image data; the first Exif APP1 decides.
int jpeg_orientation(std::string_view data) {
  auto at = [&](std::uint64_t i) { return static_cast<unsigned char>(data[i]); };
  std::uint64_t p = 2;
  while (p + 4 <= data.size()) {
    if (at(p) != 0xFF) return 1;
    unsigned marker = at(p + 1);
    if (marker == 0xFF) {  // fill byte before a marker
      ++p;
      continue;
    }
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {  // markers without a length
      p += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return 1;  // end of image, start of scan
    std::uint64_t length = std::uint64_t{at(p + 2)} << 8 | at(p + 3);
    if (length < 2 || p + 2 + length > data.size()) return 1;
    std::string_view body = data.substr(p + 4, length - 2);
    if (marker == 0xE1 && body.size() >= 6 && body.substr(0, 6) == std::string_view("Exif\0\0", 6))
      return tiff_orientation(body.substr(6));
    p += 2 + length;
  }
  return 1;
}

}  // namespace

int image_orientation(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return jpeg_orientation(bytes);
  if (bytes.size() >= 4 && (bytes.substr(0, 4) == std::string_view("II*\0", 4) ||
                            bytes.substr(0, 4) == std::string_view("MM\0*", 4)))
    return tiff_orientation(bytes);
  return 1;
}

}  // namespace wren
