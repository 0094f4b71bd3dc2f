/*
 * Draws random bytes from the kernel and digests from OpenSSL, then shapes both into text.
 * new_uuid and random_hex32 start from random_bytes, uuid_v5 and sha256 from hash_bytes, while
 * format_uuid and to_hex only render the bytes they are given. Both sources end the process
 * through crypto_failed instead of returning an error, so callers have no failure to check.
 */
#include "foundation/ids.hpp"

#include "foundation/base64.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace wren::core {
namespace {

std::atomic<bool> g_fail{false};

[[noreturn]] void crypto_failed(const char* what) {
  std::fprintf(stderr, "wrenfolio: %s failed; stopping rather than using weak ids or digests\n",
               what);
  std::abort();
}

const EVP_MD* digest_of(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::sha1: return EVP_sha1();
    case HashAlgorithm::sha256: return EVP_sha256();
  }
  // Reached only by a value outside the enum; hash_bytes treats the null as a failure.
  return nullptr;
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

void detail::simulate_crypto_failure(bool on) { g_fail = on; }

// The kernel's generator, as the crypto library's own is seeded from it: the program's first
// image asks for random ids too, and the crypto library is the costliest of its libraries to load.
void random_bytes(unsigned char* out, std::size_t n) {
  if (g_fail && n > 0) crypto_failed("the random generator");
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) crypto_failed("the random generator");
    // getrandom may deliver fewer bytes than asked, so the next round fills the rest.
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string hash_bytes(HashAlgorithm algorithm, std::size_t length, std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int got = 0;
  const EVP_MD* type = digest_of(algorithm);
  // `length` checks the digest size and never truncates: sha1 needs 20, sha256 needs 32, and any
  // other value aborts.
  if (g_fail || !type || static_cast<std::size_t>(EVP_MD_get_size(type)) != length ||
      EVP_Digest(bytes.data(), bytes.size(), md.data(), &got, type, nullptr) != 1)
    crypto_failed("hashing");
  return std::string(reinterpret_cast<const char*>(md.data()), got);
}

std::string sha256(std::string_view bytes) { return hash_bytes(HashAlgorithm::sha256, 32, bytes); }

std::string format_uuid(std::string_view bytes) {
  std::string out;
  out.reserve(36);
  // Bytes past the sixteenth are ignored; shorter input gives a shorter text.
  for (std::size_t i = 0; i < 16 && i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    auto b = static_cast<unsigned char>(bytes[i]);
    out += "0123456789ABCDEF"[b >> 4];
    out += "0123456789ABCDEF"[b & 15];
  }
  return out;
}

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  random_bytes(b.data(), b.size());
  // The high nibble of byte 6 becomes version 4 and the top two bits of byte 8 become the variant
  // 10: 0xAB turns into 0x4B, 0xFF into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return format_uuid(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string uuid_v5(std::string_view name_space, std::string_view name) {
  std::string input(name_space);
  input += name;
  std::string d = hash_bytes(HashAlgorithm::sha1, 20, input);
  // SHA-1 yields 20 bytes and a UUID holds 16, so the last four are dropped.
  d.resize(16);
  d[6] = static_cast<char>((static_cast<unsigned char>(d[6]) & 0x0F) | 0x50);
  d[8] = static_cast<char>((static_cast<unsigned char>(d[8]) & 0x3F) | 0x80);
  return format_uuid(d);
}

std::string random_hex32() {
  std::array<unsigned char, 4> b{};
  random_bytes(b.data(), b.size());
  return to_hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so bytes from 0x80 up cannot give a negative index; 0xAF becomes "af".
  for (unsigned char b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

std::string to_base64(std::string_view bytes) { return wren::base64_encode(bytes); }

}  // namespace wren::core
