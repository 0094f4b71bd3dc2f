/*
 * Decides whether a package may be installed, by its length and an Ed25519 signature. The check on
 * bytes in memory and the one on a file share the same preliminary judgement, which also decodes
 * the key and signature, and both finish in one OpenSSL call. The outcome travels as a code with a
 * log detail, and the code is later turned into the user's message. Nothing is kept between calls;
 * the key text is looked up afresh each time it is asked for.
 */
#include "updater/signature.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "foundation/base64.hpp"
#include "foundation/files.hpp"
#include "updater/package_contents.hpp"

#ifndef WREN_UPDATE_PUBLIC_KEY
#define WREN_UPDATE_PUBLIC_KEY ""
#endif

namespace wrenupdate {
namespace {

// Shared by has_update_key and code 1 of update_key_message, so the user reads the same text
// whichever path finds the key missing.
constexpr const char* kNoKeyMessage = "This build has no update key: updates are disabled.";

// The six-bit value of a Base64 character, as 'b' gives 27, or -1 outside the alphabet. "=" and
// white space give -1 too, so base64_decode deals with them before calling.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lets a unique_ptr release the OpenSSL object on each return path of ed25519_verify.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// A built-in key wins, so the environment cannot replace it. The null test is needed because
// building a std::string from a null pointer is undefined.
std::string choose_public_key(std::string_view built_in, const char* environment) {
  if (!built_in.empty()) return std::string(built_in);
  return environment != nullptr ? std::string(environment) : std::string();
}

std::string update_public_key() {
  return choose_public_key(WREN_UPDATE_PUBLIC_KEY, std::getenv("WREN_UPDATE_PUBLIC_KEY"));
}

bool has_update_key(std::string* message) {
  const bool has = !update_public_key().empty();
  if (message != nullptr) *message = has ? std::string() : std::string(kNoKeyMessage);
  return has;
}

namespace {

// Every check but the signature's own, in their order, for `size` bytes: what can be judged
// before a byte of the package is read. Fills the decoded key and signature when all pass.
SignatureCheck judge_before_reading(std::uint64_t size, std::uint64_t expected_length,
                                    std::string_view signature, std::string_view key,
                                    std::string& key_bytes, std::string& signature_bytes) {
  // The key comes first: without a usable one no package could pass, so that is reported even when
  // the length is wrong too.
  if (key.empty()) return {1, "this build has no update key"};
  if (!base64_decode(key, key_bytes) || key_bytes.size() != 32)
    return {2, "the embedded public key is not 32 bytes of base64"};
  // Length is judged before the signature so that a cut-off download is reported as incomplete,
  // not as improperly signed: 4200000 bytes where 5000000 are expected gives code 5.
  if (expected_length != 0 && expected_length != size) {
    // Two 20-digit numbers and the fixed text need 77 bytes with the terminator, so nothing is cut
    // off.
    char detail[96];
    std::snprintf(detail, sizeof detail, "downloaded %llu bytes, the appcast says %llu",
                  static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(expected_length));
    return {5, detail};
  }
  if (signature.empty()) return {3, "the appcast item has no sparkle:edSignature"};
  // 64 bytes are usually written as 88 characters ending in "=="; the 32-byte key takes 44 ending
  // in "=".
  if (!base64_decode(signature, signature_bytes) || signature_bytes.size() != 64)
    return {4, "sparkle:edSignature is not 64 bytes of base64"};
  return {0, {}};
}

}  // namespace

SignatureCheck verify_update_signature(std::string_view bytes, std::uint64_t expected_length,
                                       std::string_view signature, std::string_view key) {
  std::string key_bytes, signature_bytes;
  SignatureCheck check =
      judge_before_reading(bytes.size(), expected_length, signature, key, key_bytes, signature_bytes);
  if (check.code != 0) return check;
  if (!ed25519_verify(bytes, signature_bytes, key_bytes))
    return {4, "the Ed25519 signature does not verify"};
  return {0, {}};
}

SignatureCheck verify_update_file(const std::string& path, std::uint64_t expected_length,
                                  std::string_view signature, std::string_view key) {
  const SignatureCheck unreadable{5, "the downloaded file could not be read"};
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOFOLLOW refuses a
  // link as the last path component. The fstat below looks at the opened file itself, so a later
  // rename cannot swap what is judged.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    return unreadable;
  }
  // Everything but the signature itself is judged before a byte is read: a file that is
  // refused anyway (wrong size, no key, no signature) costs no memory and no time.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::string key_bytes, signature_bytes;
  const SignatureCheck judged =
      judge_before_reading(size, expected_length, signature, key, key_bytes, signature_bytes);
  // The cap holds even when the feed's length agrees, and guards the allocation below. A file of
  // exactly kMaxPackageBytes still passes. Key, length and signature faults keep their own codes.
  if (judged.code == 0 && size > kMaxPackageBytes) {
    ::close(fd);
    return {5, "the file holds " + std::to_string(size) + " bytes, more than " +
                   std::to_string(kMaxPackageBytes)};
  }
  if (judged.code != 0) {
    ::close(fd);
    return judged;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  // One read may return less than asked, so it repeats until the buffer is full. An interrupted
  // call is retried; end of file or an error leaves `got` short, which is refused below.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != bytes.size()) return unreadable;  // it shrank while read
  if (!ed25519_verify(bytes, signature_bytes, key_bytes))
    return {4, "the Ed25519 signature does not verify"};
  return {0, {}};
}

std::string update_key_message(int code) {
  switch (code) {
    case 1: return kNoKeyMessage;
    case 2: return "This build's update key is invalid: updates are disabled.";
    // Both codes mean the same to the user; which one it was stays in the check's detail.
    case 3:
    case 4: return "The update is improperly signed and will not be installed.";
    case 5: return "The update is incomplete and will not be installed.";
    default: return {};
  }
}

// On failure `bytes` may hold what was decoded up to the bad character, so use it only when this
// returns true.
bool base64_decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  unsigned bits = 0;
  int held = 0;
  int padding = 0;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = sextet(c);
    if (padding > 0 || value < 0) return false;
    // At most 6 bits wait from before, so 12 are ever needed and the mask only stops old ones
    // piling up. "TWE=" gives 19, 22 and 4: after the second, 1238 >> 4 is 77, "M"; after the
    // third comes 97, "a", and 2 bits are left over.
    bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFFu;
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return padding < 3;
}

std::string base64_encode(std::string_view bytes) { return wren::base64_encode(bytes); }

bool ed25519_verify(std::string_view message, std::string_view signature, std::string_view key) {
  if (signature.size() != 64 || key.size() != 32) return false;
  std::unique_ptr<EVP_PKEY, KeyFree> public_key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()));
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!public_key || !context) return false;
  // Ed25519 does its own hashing, so the digest must be null, and OpenSSL takes the message in a
  // single call. That is why the whole package has to be in memory.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1)
    return false;
  // Only 1 means verified: 0 is a mismatch and other values are errors, and all of those become
  // false.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace wrenupdate
