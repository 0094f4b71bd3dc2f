// Ed25519 keys and signatures made on the spot, for tests and benchmarks of the update check.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/base64.hpp"

namespace wren::testing {

// One key pair lives as long as the object, so a signature from sign() verifies only against
// public_base64() of the same object. The unique_ptr member allows moves but no copies.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("no Ed25519 key");
  }

  // The public key as the build carries it: Base64 of 32 bytes.
  std::string public_base64() const {
    unsigned char raw[32];
    // Capacity on the way in, bytes written on the way out; a raw Ed25519 public key fills all 32.
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
    return wren::base64_encode(std::string_view(reinterpret_cast<char*>(raw), size));
  }

  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes long.
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // The digest argument stays null because Ed25519 does its own hashing. It also signs in a
    // single call, so the whole message is passed at once.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
      throw std::runtime_error("cannot sign");
    return std::string(reinterpret_cast<char*>(signature), size);
  }
  std::string sign_base64(std::string_view message) const {
    return wren::base64_encode(sign(message));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

}  // namespace wren::testing
