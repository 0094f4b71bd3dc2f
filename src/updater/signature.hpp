// The update key and the check that a package is exactly what the maker signed: its length
// as the feed gives it and an Ed25519 signature of the whole file against the build's key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wrenupdate {

// The result of a verification: code 0 verified, 1 no key, 2 bad key, 3 no signature,
// 4 bad or failing signature, 5 wrong length or unreadable file; the detail is for the log.
struct SignatureCheck {
  int code = 0;
  std::string detail;
};

// The key text: the one built in, else the environment's WREN_UPDATE_PUBLIC_KEY when set and
// not empty. choose_public_key is the rule itself, for any built-in key and environment value
// (null when unset).
std::string choose_public_key(std::string_view built_in, const char* environment);
std::string update_public_key();

// Whether there is a key text at all (it is decoded only when verifying). Without one,
// `message` receives the user message of code 1; otherwise it is cleared.
bool has_update_key(std::string* message = nullptr);

// Checks in this order: key present, key of 32 bytes, length (0 expects any), signature
// present, signature of 64 bytes, the signature itself.
SignatureCheck verify_update_signature(std::string_view bytes, std::uint64_t expected_length,
                                       std::string_view signature, std::string_view key);
// The same over a file read whole; an unreadable file is code 5 whatever the key.
SignatureCheck verify_update_file(const std::string& path, std::uint64_t expected_length,
                                  std::string_view signature, std::string_view key);

// The English user message of a code (translated by whoever shows it); empty for 0 and for
// unknown codes.
std::string update_key_message(int code);

// Strict Base64: blanks, tabs and line breaks are skipped; anything outside the alphabet, or
// any character after the first "=", fails; at most two "=". The length need not be a
// multiple of four; left-over bits are dropped.
bool base64_decode(std::string_view text, std::string& bytes);
std::string base64_encode(std::string_view bytes);

// Ed25519 (RFC 8032) over the message as it stands.
bool ed25519_verify(std::string_view message, std::string_view signature, std::string_view key);

}  // namespace wrenupdate
