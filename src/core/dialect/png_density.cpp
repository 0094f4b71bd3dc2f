/*
 * Stores and finds a PNG's density by handling its chunks directly, without decoding the image.
 * Writing splices a 21-byte chunk in behind IHDR; reading walks from chunk to chunk and so meets
 * that one before an older pHYs further on. Rounding on both sides brings usual values back: 144
 * dpi is stored as 5669 per metre, and 5669 * 0.0254 = 143.99 reads as 144.
 */
#include "core/dialect/png_density.hpp"

#include <zlib.h>

#include <cmath>

namespace wren::core {
namespace {

constexpr std::size_t kSignatureAndHeader = 33;  // 8-byte signature, 25-byte IHDR chunk
constexpr double kMetresPerInch = 0.0254;

void put32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16 & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// The caller makes sure that four bytes exist at `at`. Going through unsigned char stops bytes
// from 0x80 up from being sign-extended.
std::uint32_t get32(std::string_view bytes, std::uint64_t at) {
  auto b = [&](std::uint64_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  return b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
}

}  // namespace

std::string png_write_dpi(std::string_view png, std::int32_t dpi) {
  if (png.size() < kSignatureAndHeader || png.substr(12, 4) != "IHDR") return std::string(png);
  // Rounded half away from zero; the low 32 bits of the count, as the chunk holds it.
  auto ppm = static_cast<std::uint32_t>(std::llround(dpi / kMetresPerInch));
  std::string chunk;
  put32(chunk, 9);
  chunk += "pHYs";
  put32(chunk, ppm);
  put32(chunk, ppm);
  chunk += '\1';  // unit: metre
  // The CRC covers type and data, 4 + 9 bytes, but not the length field before them.
  put32(chunk,
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), 13)));
  std::string out;
  out.reserve(png.size() + chunk.size());
  out.append(png.substr(0, kSignatureAndHeader));
  out += chunk;
  out.append(png.substr(kSignatureAndHeader));
  return out;
}

std::optional<std::int32_t> png_read_dpi(std::string_view png) {
  if (png.size() < 20) return std::nullopt;
  // 64-bit offsets: a chunk length near 2^32 cannot wrap the walk around.
  const std::uint64_t size = png.size();
  std::uint64_t p = 8;
  while (true) {
    const std::uint64_t n = get32(png, p);
    const std::string_view type = png.substr(p + 4, 4);
    if (type == "pHYs" && n >= 9 && p + 17 <= size) {
      if (png[p + 16] != '\1') return std::nullopt;
      return static_cast<std::int32_t>(std::llround(get32(png, p + 8) * kMetresPerInch));
    }
    if (type == "IDAT") return std::nullopt;
    if (n > size) return std::nullopt;
    // Length, type and CRC fields take 12 bytes: IHDR at 8 with 13 data bytes leads to 33. The
    // next test keeps the following header readable.
    const std::uint64_t next = p + n + 12;
    if (next + 12 > size) return std::nullopt;
    p = next;
  }
}

}  // namespace wren::core
