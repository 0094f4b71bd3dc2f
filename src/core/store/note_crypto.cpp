// The primitives of note locking over OpenSSL: key derivation, AES-256-GCM, key wrapping,
// random bytes, associated data, the password dialog checks and wiping.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "core/store/note_lock.hpp"
#include "foundation/text.hpp"

namespace wren::core::crypto {
namespace {

// The same for every note and every installation: stored notes depend on it.
constexpr std::string_view kAadLabel = "WRENNOTES:";
// Guards the label against an accidental edit: with another text, the tags of stored notes would
// no longer verify.
static_assert(kAadLabel.size() == 10);

// EVP updates take an int length.
constexpr std::size_t kChunk = std::size_t{1} << 30;

// Lets unique_ptr free the context on each early return of aes_gcm.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Feeds `in` through the cipher into `out` (already sized), chunk by chunk.
bool update_all(EVP_CIPHER_CTX* ctx, Direction direction, std::string_view in,
                unsigned char* out) {
  std::size_t at = 0;
  while (at < in.size()) {
    const std::size_t n = std::min(kChunk, in.size() - at);
    int got = 0;
    const int len = static_cast<int>(n);
    const int ok = direction == Direction::encrypt
                       ? EVP_EncryptUpdate(ctx, out + at, &got, bytes(in) + at, len)
                       : EVP_DecryptUpdate(ctx, out + at, &got, bytes(in) + at, len);
    // GCM works as a stream, giving out as many bytes as it takes in. Any other count would put
    // the following chunks at the wrong place, so it is treated as failure.
    if (ok != 1 || got != len) return false;
    at += n;
  }
  return true;
}

// A null output pointer tells EVP that the bytes are only authenticated, not encrypted. This has
// to happen after key and nonce are set and before the first byte of the body.
bool add_associated(EVP_CIPHER_CTX* ctx, Direction direction, std::string_view aad) {
  if (aad.size() > static_cast<std::size_t>(INT_MAX)) return false;
  if (aad.empty()) return true;
  int got = 0;
  const int len = static_cast<int>(aad.size());
  return (direction == Direction::encrypt
              ? EVP_EncryptUpdate(ctx, nullptr, &got, bytes(aad), len)
              : EVP_DecryptUpdate(ctx, nullptr, &got, bytes(aad), len)) == 1;
}

}  // namespace

// Leaves the string empty and its whole buffer zeroed. OPENSSL_cleanse is used because a plain
// memset ahead of a clear may be optimised away. Buffers the string gave up earlier by growing are
// out of reach, so secrets should sit in strings sized once.
void wipe_string(std::string& text) {
  text.resize(text.capacity());  // within capacity: no reallocation, the tail is zeroed too
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

void wipe_wstring(std::u16string& text) {
  text.resize(text.capacity());
  // The length is in bytes, hence the factor for two-byte characters.
  OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// Empty on failure as well as for a count that is zero or too large for the library, so callers
// must check the length they get, as wrap_key does.
std::string random_bytes(std::size_t count) {
  if (count == 0 || count > static_cast<std::size_t>(INT_MAX)) return {};
  std::string out(count, '\0');
  if (RAND_bytes(bytes(out), static_cast<int>(count)) != 1) {
    wipe_string(out);
    return {};
  }
  return out;
}

// Only ASCII a to z are raised, independent of locale, so the letter case of an id does not
// matter: "ab-1" and "AB-1" both give "WRENNOTES:AB-1".
std::string associated_data(std::string_view identity) {
  std::string out;
  out.reserve(kAadLabel.size() + identity.size());
  out += kAadLabel;
  for (char c : identity) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

// An aad stored in the lock wins over the note's id, even when it is empty; the id serves only
// when none is stored.
std::string associated_data_of(const LockInfo& lock, std::string_view note_id) {
  return associated_data(lock.aad ? std::string_view(*lock.aad) : note_id);
}

Result<void> check_algorithms(const LockInfo& lock) {
  if (lock.cipher != kCipher) return make_error_result("unknown cipher: " + lock.cipher);
  if (lock.kdf != kKdf) return make_error_result("unknown key derivation: " + lock.kdf);
  return {};
}

// PBKDF2 with HMAC-SHA-256. The password is used exactly as given: the dialog checks below trim
// only their own copies, so callers must pass the same form each time to get the same key.
std::optional<std::string> derive_password_key(std::u16string_view password,
                                               std::string_view salt, std::int64_t iterations) {
  // Checked as the stored 64-bit value, before it narrows to the library's int.
  if (iterations < 1 || iterations > kMaxIterations) return std::nullopt;
  if (salt.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  std::string utf8 = narrow(password);  // sized once by the converter: no stray copies
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) {
    wipe_string(utf8);
    return std::nullopt;
  }
  std::string key(kNoteKeyBytes, '\0');
  const int ok = PKCS5_PBKDF2_HMAC(utf8.data(), static_cast<int>(utf8.size()), bytes(salt),
                                   static_cast<int>(salt.size()), static_cast<int>(iterations),
                                   EVP_sha256(), static_cast<int>(key.size()), bytes(key));
  // Wiped before the result is looked at, so success and failure both clear it.
  wipe_string(utf8);
  if (ok != 1) {
    wipe_string(key);
    return std::nullopt;
  }
  return key;
}

// Encrypting returns the cipher text with the tag appended, and decrypting expects that same
// layout. When encrypting, the caller must bring a nonce not yet used with this key, since GCM
// loses its protection when one repeats. Absent covers bad sizes, library failures and a tag that
// does not match.
std::optional<std::string> aes_gcm(Direction direction, std::string_view key,
                                   std::string_view nonce, std::string_view associated,
                                   std::string_view input) {
  if (key.size() != kNoteKeyBytes || nonce.size() != kNonceBytes) return std::nullopt;
  const bool enc = direction == Direction::encrypt;
  // Without this check the subtraction below would wrap around for an input shorter than a tag.
  if (!enc && input.size() < kTagBytes) return std::nullopt;
  const std::string_view body = enc ? input : input.substr(0, input.size() - kTagBytes);

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  // The nonce length is set before key and nonce are given.
  const int init = enc ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr,
                                            nullptr)
                       : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr,
                                            nullptr);
  if (init != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes),
                          nullptr) != 1)
    return std::nullopt;
  // The null cipher keeps the one chosen above; this second call only adds key and nonce.
  const int keyed = enc ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key),
                                             bytes(nonce))
                        : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key),
                                             bytes(nonce));
  if (keyed != 1 || !add_associated(ctx.get(), direction, associated)) return std::nullopt;

  // Sized in full before anything is written, so the plain text never moves.
  std::string out(body.size() + (enc ? kTagBytes : 0), '\0');
  bool ok = update_all(ctx.get(), direction, body, bytes(out));
  int tail = 0;
  if (ok && enc) {
    // GCM has no padding, so the final step must add no bytes. The tag can be fetched only after
    // it.
    ok = EVP_EncryptFinal_ex(ctx.get(), bytes(out) + body.size(), &tail) == 1 && tail == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                             bytes(out) + body.size()) == 1;
  } else if (ok) {
    // The control call takes a pointer to non-const data, hence the copy. The tag must be set
    // before the final step, which does the comparing and fails if key, nonce, associated data or
    // cipher text differ from those used to encrypt.
    std::string tag(input.substr(body.size()));
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                             tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), bytes(out) + body.size(), &tail) == 1 && tail == 0;
  }
  if (!ok) {
    wipe_string(out);  // unverified plain text is never handed out
    return std::nullopt;
  }
  return out;
}

// The result is nonce, then encrypted key, then tag, the layout unwrap_key takes apart. A fresh
// nonce is drawn each time, so wrapping the same key twice gives different bytes.
std::optional<std::string> wrap_key(std::string_view password_key, std::string_view note_key,
                                    std::string_view associated) {
  std::string nonce = random_bytes(kNonceBytes);
  if (nonce.size() != kNonceBytes) return std::nullopt;
  auto sealed = aes_gcm(Direction::encrypt, password_key, nonce, associated, note_key);
  if (!sealed) return std::nullopt;
  std::string out;
  out.reserve(nonce.size() + sealed->size());
  out += nonce;
  out += *sealed;
  return out;
}

// A wrong password key, altered bytes and other associated data all end the same way, as absent;
// the caller cannot tell them apart.
std::optional<std::string> unwrap_key(std::string_view password_key, std::string_view wrapped,
                                      std::string_view associated) {
  // Only the exact layout is accepted: a stored key of any other length is damage.
  if (wrapped.size() != kWrappedKeyBytes) return std::nullopt;
  auto key = aes_gcm(Direction::decrypt, password_key, wrapped.substr(0, kNonceBytes),
                     associated, wrapped.substr(kNonceBytes));
  if (!key) return std::nullopt;
  if (key->size() != kNoteKeyBytes) {
    wipe_string(*key);
    return std::nullopt;
  }
  return key;
}

// Returns the message to show, or nothing when the password is acceptable. Both texts are compared
// trimmed, so " abc" matches "abc" and blanks alone count as empty.
std::optional<std::u16string> check_new_password(std::u16string_view password,
                                                 std::u16string_view confirmation) {
  std::u16string p = trim(password);
  std::u16string c = trim(confirmation);
  std::optional<std::u16string> verdict;
  if (p.empty())
    verdict = u"Invalid Password";
  else if (p != c)
    verdict = u"Password Mismatch";
  wipe_wstring(p);
  wipe_wstring(c);
  return verdict;
}

// The first failing check decides the message: an empty field, then the old password, then the
// mismatch. The verifier therefore runs only when all three fields are filled, and it gets the
// trimmed old password. An empty verifier skips that check.
std::optional<std::u16string> check_old_password(
    std::u16string_view old_password, std::u16string_view new_password,
    std::u16string_view confirmation, const std::function<bool(std::u16string_view)>& verifier) {
  std::u16string o = trim(old_password);
  std::u16string n = trim(new_password);
  std::u16string c = trim(confirmation);
  std::optional<std::u16string> verdict;
  if (o.empty() || n.empty() || c.empty())
    verdict = u"Invalid Password";
  else if (verifier && !verifier(o))
    verdict = u"Invalid Old Password";
  else if (n != c)
    verdict = u"Password Mismatch";
  wipe_wstring(o);
  wipe_wstring(n);
  wipe_wstring(c);
  return verdict;
}

}  // namespace wren::core::crypto
