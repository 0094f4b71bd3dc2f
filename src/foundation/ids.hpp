// Identifiers and digests: random and name-based UUIDs, short random names, SHA hashes,
// hexadecimal and base64 texts. Byte strings are std::string holding raw bytes.
//
// Randomness and hashing come from the system's crypto library. A failure there is fatal
// (a message on standard error, then abort): an id or digest of zeros would silently
// collide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wren::core {

enum class HashAlgorithm { sha1 = 0x31, sha256 = 0x41 };

// Random version-4 UUID, upper-case 8-4-4-4-12 text.
std::string new_uuid();
// Name-based version-5 UUID of a 16-byte namespace and a name, upper-case text.
std::string uuid_v5(std::string_view name_space, std::string_view name);
// UUID text of 16 bytes, most significant first.
std::string format_uuid(std::string_view bytes);
// Eight lower-case hexadecimal digits of four random bytes.
std::string random_hex32();

std::string sha256(std::string_view bytes);
// The digest of `bytes` under `algorithm`, `length` bytes long.
std::string hash_bytes(HashAlgorithm algorithm, std::size_t length, std::string_view bytes);

// Two lower-case digits per byte, high nibble first.
std::string to_hex(std::string_view bytes);
// RFC 4648 base64 with padding.
std::string to_base64(std::string_view bytes);

// Fills `out` with `n` bytes from the system's secure generator.
void random_bytes(unsigned char* out, std::size_t n);

namespace detail {
// Test seam: makes every following random or hash call fail as if the library had.
void simulate_crypto_failure(bool on);
}  // namespace detail

}  // namespace wren::core
