// Password protection of notes. A random 256-bit note key encrypts the body, attachments and
// inner metadata of a locked note with AES-256-GCM into content.enc; the note key is kept only
// wrapped, under a password key derived with PBKDF2-HMAC-SHA256. Both encryptions bind the
// note's identity as associated data, so neither moves into another note.
//
// Every secret that passes through here (password copies, keys, plain members, the inner zip)
// is overwritten with zeros before its memory is released. Key derivation with the iteration
// counts used for real locks takes a noticeable time: never call these on the UI thread.
// The operations keep no state and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/note_record.hpp"
#include "foundation/result.hpp"

namespace wren::core::crypto {

inline constexpr std::size_t kNoteKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kWrappedKeyBytes = kNonceBytes + kNoteKeyBytes + kTagBytes;  // 60
// Iteration counts outside [1, kMaxIterations] are refused before any derivation: a stored
// count is outside input, and a huge one would hold the store's worker for hours.
inline constexpr std::int64_t kMaxIterations = 10'000'000;
// What new locks and password changes use.
inline constexpr std::int64_t kDefaultIterations = 600'000;

inline constexpr std::string_view kCipher = "AES-256-GCM";
inline constexpr std::string_view kKdf = "PBKDF2-HMAC-SHA256";

// The texts callers recognise.
inline constexpr std::string_view kWrongPassword = "wrong password";
inline constexpr std::string_view kCannotDecrypt =
    "content.enc cannot be decrypted (wrong key or altered file)";
inline constexpr std::string_view kCannotDerive = "the password key could not be derived";

// A locked note opened with its password, held while the note is open.
struct Unlocked {
  NotePackage package;  // decrypted: no lock; body, files and inner metadata restored
  std::string key;      // the 32-byte note key
  LockInfo lock;        // to lock the package again under the same key

  Unlocked() = default;
  Unlocked(const Unlocked&) = default;
  Unlocked& operator=(const Unlocked&) = default;
  Unlocked(Unlocked&&) = default;
  Unlocked& operator=(Unlocked&&) = default;
  ~Unlocked();  // wipes the key
};

enum class Direction { encrypt, decrypt };

// The locked form of an unlocked package under a fresh note key, salt and nonce.
Result<NotePackage> lock_note(const NotePackage& package, std::u16string_view password,
                              std::int64_t iterations);
// Opens a locked package; the password is trimmed of white space first.
Result<Unlocked> unlock(const NotePackage& package, std::u16string_view password);
// The same for a package loaded from `folder`. When content.enc does not authenticate under
// the nonce of note.json and the folder holds a pending content.enc that does, a save was cut
// off before its last rename: the rename is completed and the note opens.
Result<Unlocked> unlock_in_folder(const NotePackage& package, std::u16string_view password,
                                  const std::filesystem::path& folder);
// New salt, iteration count and wrapped key; note key, nonce and content.enc stay as they are.
Result<NotePackage> change_password(const NotePackage& package, std::u16string_view old_password,
                                    std::u16string_view new_password, std::int64_t iterations);

// From now to the end, this process writes no core file and no other process of the user may
// read its memory: a protected note's words or a password are, or were, in it (freed memory may
// still hold them). The crash handler writes its own report either way. Encrypting and
// decrypting do this first; a sheet that asks for a password does before anything is typed.
void keep_out_of_core_dumps();

// Encrypts the package under `note_key` with every field of `lock` but a fresh nonce. The
// key is taken by value and wiped.
Result<NotePackage> encrypt_package(const NotePackage& package, LockInfo lock,
                                    std::string note_key);
// The same for saving an open locked note again with the lock and key of its Unlocked.
Result<NotePackage> encrypt_package_with(const NotePackage& package, const LockInfo& lock,
                                         const std::string& note_key);
// Opens a locked package with its note key.
Result<NotePackage> decrypt_package(const NotePackage& package, std::string_view note_key);

// Success only for the one cipher and key derivation this store writes.
Result<void> check_algorithms(const LockInfo& lock);

// 32 bytes of PBKDF2-HMAC-SHA256 over the UTF-8 form of the (already trimmed) password;
// nothing for a count outside [1, kMaxIterations] or when the library fails.
std::optional<std::string> derive_password_key(std::u16string_view password,
                                               std::string_view salt, std::int64_t iterations);
// AES-256-GCM with a 32-byte key and 12-byte nonce. Encrypting gives ciphertext then the
// 16-byte tag; decrypting takes that form and gives nothing unless the tag verifies.
std::optional<std::string> aes_gcm(Direction direction, std::string_view key,
                                   std::string_view nonce, std::string_view associated,
                                   std::string_view input);
// Fresh nonce, then the encrypted note key and its tag: 60 bytes.
std::optional<std::string> wrap_key(std::string_view password_key, std::string_view note_key,
                                    std::string_view associated);
// The note key of a wrapped key; nothing unless it is 60 bytes, authenticates and gives 32.
std::optional<std::string> unwrap_key(std::string_view password_key, std::string_view wrapped,
                                      std::string_view associated);
// `count` bytes from the system's secure generator, or empty when it fails.
std::string random_bytes(std::size_t count);
// The fixed label followed by the identity with a-z turned to A-Z.
std::string associated_data(std::string_view identity);
// The associated data of a lock: of its aad when present, else of the note id.
std::string associated_data_of(const LockInfo& lock, std::string_view note_id);

// Dialog checks: nothing when acceptable, else "Invalid Password", "Password Mismatch" or
// "Invalid Old Password". The verifier gets the trimmed old password.
std::optional<std::u16string> check_new_password(std::u16string_view password,
                                                 std::u16string_view confirmation);
std::optional<std::u16string> check_old_password(
    std::u16string_view old_password, std::u16string_view new_password,
    std::u16string_view confirmation,
    const std::function<bool(std::u16string_view)>& verifier = {});

// Zero every character, then empty the string.
void wipe_string(std::string& text);
void wipe_wstring(std::u16string& text);

}  // namespace wren::core::crypto
