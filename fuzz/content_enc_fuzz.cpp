// The inner package of a locked note: the fuzz bytes are sealed under a fixed note key, so
// that opening them passes the tag and reaches the zip reader and the inner note.json. A
// sealed content.enc with one byte changed never opens.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/store/note_lock.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wren::core;
  using namespace wren::core::crypto;
  static const std::string key(kNoteKeyBytes, '\x5A');
  NotePackage package;
  package.meta.id = "0D4C5E2A-1111-4222-8333-944455556666";
  LockInfo lock;
  lock.iterations = 1;
  lock.salt = std::string(kSaltBytes, '\x01');
  lock.nonce = std::string(kNonceBytes, '\x02');
  package.meta.lock = lock;
  auto sealed = aes_gcm(Direction::encrypt, key, lock.nonce,
                        associated_data_of(lock, package.meta.id), wren::fuzz::as_bytes(data, size));
  wren::fuzz::check(sealed.has_value(), "the fuzz bytes are sealed");
  package.content_enc = *sealed;
  auto opened = decrypt_package(package, key);
  if (!opened.ok()) {
    wren::fuzz::check(!opened.error().empty(), "a refused content.enc gives a reason");
  } else {
    wren::fuzz::check(!opened.value().meta.lock && opened.value().markdown.has_value(),
                      "an opened note is plain");
  }
  (*package.content_enc)[size % package.content_enc->size()] ^= 1;
  auto altered = decrypt_package(package, key);
  wren::fuzz::check(!altered.ok() && altered.error() == kCannotDecrypt,
                    "an altered content.enc does not open");
  return 0;
}
