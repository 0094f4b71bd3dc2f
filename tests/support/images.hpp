// Encoded images made at run time for the codec tests: JPEG and other formats through
// GdkPixbuf's savers, Exif segments spliced into JPEGs, hand-made PNG chunks, TIFFs and icons.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace wren::testing {

// An RGB image whose pixel (x, y) has the colour `paint` returns as 0xRRGGBB.
inline GdkPixbuf* make_pixbuf(int width, int height,
                              const std::function<std::uint32_t(int, int)>& paint) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t c = paint(x, y);
      guchar* p = pixels + y * stride + x * 3;
      p[0] = c >> 16 & 0xFF;
      p[1] = c >> 8 & 0xFF;
      p[2] = c & 0xFF;
    }
  }
  return pixbuf;
}

// The pixbuf saved in `type` ("jpeg", "png", "tiff", "bmp", "ico", "webp"); empty on failure.
inline std::string save_pixbuf(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  std::string out;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr)) {
    out.assign(buffer, size);
  } else {
    ADD_FAILURE() << "saving " << type << ": " << (error ? error->message : "?");
  }
  if (error) g_error_free(error);
  g_free(buffer);
  return out;
}

// A width × height image of one colour in `type`.
inline std::string solid_image(int width, int height, const char* type,
                               std::uint32_t colour = 0x336699) {
  GdkPixbuf* pixbuf = make_pixbuf(width, height, [&](int, int) { return colour; });
  std::string out = save_pixbuf(pixbuf, type);
  g_object_unref(pixbuf);
  return out;
}

inline void put16(std::string& s, std::uint32_t v, bool little) {
  if (little) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
  } else {
    s += static_cast<char>(v >> 8 & 0xFF);
    s += static_cast<char>(v & 0xFF);
  }
}
inline void put32(std::string& s, std::uint32_t v, bool little) {
  if (little) {
    put16(s, v & 0xFFFF, true);
    put16(s, v >> 16, true);
  } else {
    put16(s, v >> 16, false);
    put16(s, v & 0xFFFF, false);
  }
}

// A TIFF header and one image directory holding only the orientation tag 274 with the given
// field type (1 BYTE, 3 SHORT, 4 LONG, 9 SLONG, …) and value, left-justified in its field.
inline std::string exif_tiff(std::uint16_t type, std::uint32_t value, bool little = false) {
  std::string s = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  put32(s, 8, little);  // first directory
  put16(s, 1, little);  // one entry
  put16(s, 274, little);
  put16(s, type, little);
  put32(s, 1, little);
  if (type == 1) {
    s += static_cast<char>(value);
    s += std::string(3, '\0');
  } else if (type == 3) {
    put16(s, value, little);
    put16(s, 0, little);
  } else {
    put32(s, value, little);
  }
  put32(s, 0, little);  // no further directory
  return s;
}

// One JPEG segment: marker, big-endian length, body.
inline std::string jpeg_segment(unsigned char marker, const std::string& body) {
  std::string s;
  s += '\xFF';
  s += static_cast<char>(marker);
  put16(s, static_cast<std::uint32_t>(body.size() + 2), false);
  return s + body;
}

// `jpeg` with `segments` spliced in right after its SOI marker.
inline std::string splice_after_soi(const std::string& jpeg, const std::string& segments) {
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// `jpeg` carrying an Exif APP1 segment with `orientation`.
inline std::string with_orientation(const std::string& jpeg, int orientation) {
  return splice_after_soi(
      jpeg, jpeg_segment(0xE1, std::string("Exif\0\0", 6) + exif_tiff(3, orientation)));
}

// One PNG chunk with its CRC.
inline std::string png_chunk(const std::string& type, const std::string& data) {
  std::string s;
  put32(s, static_cast<std::uint32_t>(data.size()), false);
  std::string body = type + data;
  s += body;
  put32(s,
        static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())),
        false);
  return s;
}

// A PNG signature and an IHDR declaring an 8-bit RGBA image of width × height.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  std::string ihdr;
  put32(ihdr, width, false);
  put32(ihdr, height, false);
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", ihdr);
}

// A PNG of width × height with 8-bit samples of `colour_type` (0 grey, 2 RGB, 6 RGBA) whose
// pixel (x, y) has the colour `paint` returns as 0xRRGGBB (grey takes the blue byte).
inline std::string png_image(std::uint32_t width, std::uint32_t height, int colour_type,
                             const std::function<std::uint32_t(int, int)>& paint) {
  const int channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : 4;
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t c = paint(static_cast<int>(x), static_cast<int>(y));
      if (channels == 1) {
        raw += static_cast<char>(c & 0xFF);
        continue;
      }
      raw += static_cast<char>(c >> 16 & 0xFF);
      raw += static_cast<char>(c >> 8 & 0xFF);
      raw += static_cast<char>(c & 0xFF);
      if (channels == 4) raw += '\xFF';
    }
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(packed_size);
  std::string ihdr;
  put32(ihdr, width, false);
  put32(ihdr, height, false);
  ihdr += '\x08';
  ihdr += static_cast<char>(colour_type);
  ihdr += std::string(3, '\0');
  return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", ihdr) +
         png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

// An uncompressed 8-bit RGB TIFF (one strip, little endian) of width × height whose stored
// pixel (x, y) has the colour `paint` returns, with the orientation tag set to `orientation`.
inline std::string tiff_image(int width, int height, int orientation,
                              const std::function<std::uint32_t(int, int)>& paint) {
  const std::uint32_t pixel_bytes = static_cast<std::uint32_t>(width * height * 3);
  std::string s("II*\0", 4);
  const std::uint32_t bits_at = 8 + pixel_bytes, directory_at = bits_at + 6;
  put32(s, directory_at, true);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t c = paint(x, y);
      s += static_cast<char>(c >> 16 & 0xFF);
      s += static_cast<char>(c >> 8 & 0xFF);
      s += static_cast<char>(c & 0xFF);
    }
  }
  for (int i = 0; i < 3; ++i) put16(s, 8, true);  // bits per sample, one per channel
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  } const entries[] = {
      {256, 4, 1, static_cast<std::uint32_t>(width)},   // image width
      {257, 4, 1, static_cast<std::uint32_t>(height)},  // image length
      {258, 3, 3, bits_at},                             // bits per sample
      {259, 3, 1, 1},                                   // no compression
      {262, 3, 1, 2},                                   // RGB
      {273, 4, 1, 8},                                   // strip offset
      {274, 3, 1, static_cast<std::uint32_t>(orientation)},
      {277, 3, 1, 3},                                   // samples per pixel
      {278, 4, 1, static_cast<std::uint32_t>(height)},  // rows per strip
      {279, 4, 1, pixel_bytes},                         // strip byte count
  };
  put16(s, static_cast<std::uint32_t>(std::size(entries)), true);
  for (const Entry& e : entries) {
    put16(s, e.tag, true);
    put16(s, e.type, true);
    put32(s, e.count, true);
    if (e.type == 3 && e.count == 1) {
      put16(s, e.value, true);
      put16(s, 0, true);
    } else {
      put32(s, e.value, true);
    }
  }
  put32(s, 0, true);  // no further directory
  return s;
}

// One image of an icon: its 16-byte directory entry (whose offset field is filled in when the
// icon is assembled) and its data, a bitmap or a PNG.
struct IconEntry {
  std::string directory;
  std::string data;
};

// A bitmap entry as GdkPixbuf's icon saver writes it, of a width × height image painted by
// `paint`.
inline IconEntry bitmap_icon_entry(int width, int height,
                                   const std::function<std::uint32_t(int, int)>& paint) {
  GdkPixbuf* pixbuf = make_pixbuf(width, height, paint);
  std::string icon = save_pixbuf(pixbuf, "ico");
  g_object_unref(pixbuf);
  if (icon.size() < 22) return {};
  return {icon.substr(6, 16), icon.substr(22)};
}

// A PNG entry of a width × height image painted by `paint`; a side of 256 is written as 0.
inline IconEntry png_icon_entry(int width, int height,
                                const std::function<std::uint32_t(int, int)>& paint) {
  IconEntry entry;
  entry.data = png_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 6,
                         paint);
  entry.directory += static_cast<char>(width & 0xFF);
  entry.directory += static_cast<char>(height & 0xFF);
  entry.directory += std::string(2, '\0');  // no palette, reserved
  put16(entry.directory, 1, true);          // planes
  put16(entry.directory, 32, true);         // bits per pixel
  put32(entry.directory, static_cast<std::uint32_t>(entry.data.size()), true);
  put32(entry.directory, 0, true);
  return entry;
}

// An icon file holding `entries` in this order, their data after the directory.
inline std::string icon_file(const std::vector<IconEntry>& entries) {
  std::string s;
  put16(s, 0, true);
  put16(s, 1, true);
  put16(s, static_cast<std::uint32_t>(entries.size()), true);
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  std::string data;
  for (const IconEntry& e : entries) {
    s += e.directory.substr(0, 8);  // up to the data size
    put32(s, static_cast<std::uint32_t>(e.data.size()), true);
    put32(s, offset, true);
    offset += static_cast<std::uint32_t>(e.data.size());
    data += e.data;
  }
  return s + data;
}

}  // namespace wren::testing
