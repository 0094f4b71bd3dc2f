// Encoded images made at run time for the codec tests: JPEG and other formats through
// GdkPixbuf's savers, Exif segments spliced into JPEGs, and hand-made PNG chunks.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>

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

}  // namespace wren::testing
