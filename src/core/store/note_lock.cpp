// Locking, opening and re-keying whole note packages.
#include "core/store/note_lock.hpp"

#include <sys/prctl.h>

#include <thread>

#include <utility>
#include <vector>

#include "core/store/index_text.hpp"
#include "core/store/note_json.hpp"
#include "core/store/note_zip.hpp"
#include "core/store/package.hpp"
#include "foundation/text.hpp"

namespace wren::core::crypto {
namespace {

// The plain text a package carries: body, attachment files and thumbnail.
void wipe_plain(NotePackage& package) {
  // The bytes are zeroed before the reset because releasing a string's memory does not clear it.
  // content_enc is ciphertext and is left alone.
  if (package.markdown) wipe_string(*package.markdown);
  package.markdown.reset();
  for (auto& [name, bytes] : package.files) wipe_string(bytes);
  package.files.clear();
  if (package.thumbnail) wipe_string(*package.thumbnail);
  package.thumbnail.reset();
}

void wipe_members(MemberMap& members) {
  for (auto& [name, bytes] : members) wipe_string(bytes);
  members.clear();
}

// Derives a password key from the password trimmed of white space, wiping the trimmed copy.
std::optional<std::string> derive_trimmed(std::u16string_view password, std::string_view salt,
                                          std::int64_t iterations) {
  // Locking, unlocking and password changes all derive through here, so " abc " and "abc" give the
  // same key; trimming in only some of them would shut out a password typed with spaces around it.
  std::u16string trimmed = trim(password);
  auto key = derive_password_key(trimmed, salt, iterations);
  wipe_wstring(trimmed);
  return key;
}

// The note key of a locked package, unwrapped with the password.
Result<std::string> note_key_of(const NotePackage& package, std::u16string_view password) {
  const LockInfo& lock = *package.meta.lock;
  auto password_key = derive_trimmed(password, lock.salt, lock.iterations);
  if (!password_key) return make_error_result(std::string(kCannotDerive));
  auto key = unwrap_key(*password_key, lock.key, associated_data_of(lock, package.meta.id));
  wipe_string(*password_key);
  // A wrong password, an altered key or salt and a foreign identity all end here.
  if (!key) return make_error_result(std::string(kWrongPassword));
  return make_value_result(std::move(*key));
}

// Opens the package; with a folder, falls back on the folder's pending content.enc when
// content.enc does not authenticate, and completes its rename when it does.
Result<Unlocked> unlock_with(const NotePackage& package, std::u16string_view password,
                             const std::filesystem::path* folder) {
  // Order matters: note_key_of dereferences the lock, and an unsupported cipher or derivation is
  // refused before any time goes into deriving a key.
  if (!package.meta.lock) return make_error_result("the note is not locked");
  if (auto r = check_algorithms(*package.meta.lock); !r.ok())
    return make_error_result(std::move(r.error));
  auto key = note_key_of(package, password);
  if (!key.ok()) return make_error_result(std::string(key.error()));
  auto open = decrypt_package(package, key.value());
  // Only a failed authentication leads to the pending file; a missing content.enc or a missing
  // attachment has another error text and is returned as it is. The note key has already been
  // unwrapped, so the password is known to be right.
  if (!open.ok() && folder && open.error() == kCannotDecrypt) {
    if (auto pending = read_pending_content(*folder)) {
      NotePackage candidate;
      // The metadata brings the nonce and identity of note.json, so the pending bytes authenticate
      // only if they were sealed with that same nonce.
      candidate.meta = package.meta;
      candidate.content_enc = std::move(*pending);
      auto retry = decrypt_package(candidate, key.value());
      if (retry.ok()) {
        // The rename waits for this success, so pending bytes that do not open never replace
        // content.enc.
        open = std::move(retry);
        // The note opens either way; a failed rename is retried by the next open or save.
        (void)complete_pending_content(*folder);
      }
    }
  }
  if (!open.ok()) {
    wipe_string(key.value());
    return make_error_result(std::string(open.error()));
  }
  Unlocked u;
  u.package = std::move(open.value());
  u.key = std::move(key.value());
  u.lock = *package.meta.lock;
  return u;
}

}  // namespace

Unlocked::~Unlocked() {
  wipe_string(key);
  wipe_plain(package);
}

Result<NotePackage> lock_note(const NotePackage& package, std::u16string_view password,
                              std::int64_t iterations) {
  // encrypt_package never reads content_enc, so sealing a locked package again would drop its real
  // body from the result.
  if (package.meta.lock) return make_error_result("the note is already locked");
  std::string key = random_bytes(kNoteKeyBytes);
  std::string salt = random_bytes(kSaltBytes);
  if (key.size() != kNoteKeyBytes || salt.size() != kSaltBytes) {
    wipe_string(key);
    return make_error_result("no random bytes for the key");
  }
  // The body is sealed with the note's own key while the password's key is derived, which is
  // what takes the time; only the wrapping of the note key waits for it.
  std::optional<std::string> password_key;
  // An exception leaving a thread function ends the process, so the lambda turns one into an empty
  // password_key. It works on this function's locals by reference: salt must not change, and
  // password_key must not be read, before the join.
  std::thread deriving([&] {
    try {
      password_key = derive_trimmed(password, salt, iterations);
    } catch (...) {
      password_key.reset();
    }
  });
  LockInfo lock;
  lock.iterations = iterations;
  // Copied, not moved: the other thread may be reading salt at the same time.
  lock.salt = salt;
  Result<NotePackage> sealed = make_error_result("content.enc could not be encrypted");
  try {
    // The call gets its own copy of key and wipes it; the original is still needed for wrapping.
    // The lock goes in with an empty wrapped key, filled in at the end.
    sealed = encrypt_package(package, std::move(lock), key);
  } catch (...) {
    // Destroying a thread that is still joinable calls std::terminate, so the join comes before
    // the rethrow.
    deriving.join();
    wipe_string(key);
    if (password_key) wipe_string(*password_key);
    throw;
  }
  deriving.join();
  // An iteration count outside [1, kMaxIterations], such as 0, ends here, after the body has been
  // sealed; the sealed package is dropped.
  if (!password_key) {
    wipe_string(key);
    return make_error_result(std::string(kCannotDerive));
  }
  // The lock made above has no aad, so opening the note falls back on its id and arrives at this
  // same associated data.
  auto wrapped = wrap_key(*password_key, key, associated_data(package.meta.id));
  wipe_string(*password_key);
  wipe_string(key);
  if (!wrapped) return make_error_result("the note key could not be encrypted");
  if (!sealed.ok()) return sealed;
  sealed.value().meta.lock->key = std::move(*wrapped);
  return sealed;
}

void keep_out_of_core_dumps() {
  static const bool done = [] { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }();
  (void)done;
}

Result<NotePackage> encrypt_package(const NotePackage& package, LockInfo lock,
                                    std::string note_key) {
  keep_out_of_core_dumps();
  struct KeyWipe {
    std::string& key;
    ~KeyWipe() { wipe_string(key); }
  } key_wipe{note_key};

  // Only what the derivation reads is copied: the body, never the attachment files.
  NotePackage light;
  light.meta = package.meta;
  light.meta.lock.reset();  // a locked package derives nothing
  if (package.markdown) light.markdown = *package.markdown;
  NotePackage derived = derive_index_fields(std::move(light));
  wipe_plain(light);
  NoteMeta meta = std::move(derived.meta);
  std::string body = derived.markdown ? std::move(*derived.markdown) : std::string();
  wipe_plain(derived);

  // Two metadata records part here: inner keeps title, tags, attachments and heights and goes into
  // the encrypted zip, while the outer one loses those fields below and stays readable. A further
  // private field has to be cleared from the outer record and copied back in decrypt_package.
  NoteMeta inner = meta;
  inner.snippet.clear();
  inner.lock.reset();
  inner.sample.reset();
  std::string inner_json = write_note_json(inner);

  // The writer reads the members in place, so the attachment files are never copied here.
  Result<std::string> archive = make_error_result("cannot create the zip");
  {
    // The block ends the writer before body and inner_json are wiped, since it reads them in
    // place.
    ZipWriterScope writer;
    const ZipMemberTime time = zip_member_time();
    Result<void> step = writer.start();
    if (step.ok()) step = add_zip_member(writer, markdown_member, body, time);
    for (auto it = package.files.begin(); step.ok() && it != package.files.end(); ++it)
      step = add_zip_member(writer, it->first, it->second, time);
    if (step.ok()) step = add_zip_member(writer, note_json_member, inner_json, time);
    if (step.ok())
      archive = writer.finish();
    else
      archive = make_error_result(std::move(step.error));
  }
  wipe_string(body);
  wipe_string(inner_json);
  if (!archive.ok()) return make_error_result(std::string(archive.error()));

  // GCM loses its protection when a nonce repeats under one key, and saving an open note reuses
  // its note key, so each call draws a new nonce.
  std::string nonce = random_bytes(kNonceBytes);
  if (nonce.size() != kNonceBytes) {
    wipe_string(archive.value());
    return make_error_result("no random bytes for the nonce");
  }
  auto sealed = aes_gcm(Direction::encrypt, note_key, nonce,
                        associated_data_of(lock, package.meta.id), archive.value());
  wipe_string(archive.value());
  if (!sealed) return make_error_result("content.enc could not be encrypted");

  NotePackage out;
  out.meta = std::move(meta);
  out.meta.title.clear();
  out.meta.snippet.clear();
  out.meta.tags.clear();
  out.meta.attachments.clear();
  out.meta.heights.clear();
  lock.nonce = std::move(nonce);
  out.meta.lock = std::move(lock);
  out.content_enc = std::move(*sealed);
  return out;
}

// Lock and key are copied, so the caller's Unlocked can serve for further saves. Salt, iterations
// and wrapped key carry over unchanged, which is why the same password still opens the result.
Result<NotePackage> encrypt_package_with(const NotePackage& package, const LockInfo& lock,
                                         const std::string& note_key) {
  return encrypt_package(package, lock, note_key);
}

Result<NotePackage> decrypt_package(const NotePackage& package, std::string_view note_key) {
  if (!package.meta.lock) return make_error_result("the note is not locked");
  const LockInfo& lock = *package.meta.lock;
  if (auto r = check_algorithms(lock); !r.ok()) return make_error_result(std::move(r.error));
  if (!package.content_enc) return make_error_result("missing content.enc");
  keep_out_of_core_dumps();
  // A stored nonce of another length is damage, never handed to the cipher.
  if (lock.nonce.size() != kNonceBytes) return make_error_result(std::string(kCannotDecrypt));
  auto plain = aes_gcm(Direction::decrypt, note_key, lock.nonce,
                       associated_data_of(lock, package.meta.id), *package.content_enc);
  if (!plain) return make_error_result(std::string(kCannotDecrypt));
  auto members = read_package_zip(*plain);
  wipe_string(*plain);
  if (!members.ok()) return make_error_result(std::string(members.error()));
  MemberMap& m = members.value();

  NotePackage out;
  // Starts from the readable metadata, then takes the private fields from the inner note.json. If
  // that member is missing or does not parse, the outer values stay and opening goes on.
  out.meta = package.meta;
  out.meta.lock.reset();
  if (auto json = m.find(note_json_member); json != m.end()) {
    if (auto inner = read_note_json(json->second); inner.ok()) {
      out.meta.title = std::move(inner.value().title);
      out.meta.tags = std::move(inner.value().tags);
      out.meta.attachments = std::move(inner.value().attachments);
      out.meta.heights = std::move(inner.value().heights);
    }
  }
  auto body = m.find(markdown_member);
  // A zip without note.md opens with an empty body, so check_package below can fail only over
  // attachments.
  out.markdown = body != m.end() ? std::move(body->second) : std::string();
  for (auto& [name, bytes] : m)
    if (name.starts_with(attachments_prefix)) out.files.emplace(name, std::move(bytes));
  wipe_members(m);
  if (auto r = check_package(out); !r.ok()) {
    wipe_plain(out);
    return make_error_result(std::move(r.error));
  }
  return out;
}

Result<Unlocked> unlock(const NotePackage& package, std::u16string_view password) {
  return unlock_with(package, password, nullptr);
}

Result<Unlocked> unlock_in_folder(const NotePackage& package, std::u16string_view password,
                                  const std::filesystem::path& folder) {
  return unlock_with(package, password, &folder);
}

// Only the wrapping of the note key changes, so the body is not encrypted again. unlock does
// decrypt it, though: an altered content.enc refuses the change even under the right old password.
Result<NotePackage> change_password(const NotePackage& package, std::u16string_view old_password,
                                    std::u16string_view new_password, std::int64_t iterations) {
  auto opened = unlock(package, old_password);
  if (!opened.ok()) return make_error_result(std::string(opened.error()));
  Unlocked& u = opened.value();  // wipes its key and plain text when it goes
  std::string salt = random_bytes(kSaltBytes);
  if (salt.size() != kSaltBytes) return make_error_result("no random bytes for the salt");
  auto password_key = derive_trimmed(new_password, salt, iterations);
  if (!password_key) return make_error_result(std::string(kCannotDerive));
  auto wrapped =
      wrap_key(*password_key, u.key, associated_data_of(u.lock, package.meta.id));
  wipe_string(*password_key);
  if (!wrapped) return make_error_result("the note key could not be encrypted");
  NotePackage out = package;
  out.meta.lock->iterations = iterations;
  out.meta.lock->salt = std::move(salt);
  out.meta.lock->key = std::move(*wrapped);
  return out;
}

}  // namespace wren::core::crypto
