// Note package folders: one folder per note holding note.json, note.md or content.enc,
// thumb.png and the files under attachments/. Loading reads a folder into a NotePackage under
// the package limits; saving writes each member atomically, note.json last, so a save cut off
// anywhere leaves the previous note.json in place and the folder loadable.
//
// Symbolic links and special files inside a package are never followed, read or removed, and
// no write goes through a link out of the folder. Files and folders whose name begins with
// "." are never loaded; the clean-up of a save enters hidden folders but never removes hidden
// files (interrupted atomic writes leave ".<name>.tmp").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/note_record.hpp"
#include "foundation/result.hpp"

namespace wren::core {

inline constexpr std::size_t kMaxPackageMembers = 4096;         // besides note.json
inline constexpr std::uint64_t kMaxPackageBytes = 536'870'912;  // 512 MiB, besides note.json

// A locked note's new content.enc is written under this name first and renamed into place
// only after the note.json that carries its nonce: a save cut off in between leaves both
// ciphertexts, and the one that authenticates under note.json's nonce wins (note_lock.hpp).
// Hidden, so it is never loaded as a member nor removed by the clean-up of a save.
inline constexpr std::string_view content_enc_pending = ".content.enc.pending";

// Refuses, with "invalid note id: " + the id, an id that cannot be a plain folder name: empty,
// ".", "..", beginning with ".", or holding "/" or NUL.
Result<void> check_note_id(std::string_view id);

// The NoteMeta of <folder>/note.json; "missing note.json in <folder>" when it is not a file.
Result<NoteMeta> read_note_json_in(const std::filesystem::path& folder);
// The whole package of a folder, checked. A locked note.json loads as locked with only its
// content.enc: plain members left beside it by a cut-off save are neither read nor returned
// (plain_leftovers names them). A locked folder without content.enc but with a pending one
// gets the pending file renamed into place first: nothing else can match its note.json.
// A file under attachments whose path no member may have (a backslash in its name) is
// skipped like any stray file; the next save removes it.
Result<NotePackage> load_package(const std::filesystem::path& folder);
// Writes the package into `folder` (created when missing) and removes the files it no longer
// has. "note saved, but cannot remove <path>" means every member was written.
Result<void> save_package(const NotePackage& package, const std::filesystem::path& folder);
// The pending content.enc of a folder, when there is one.
std::optional<std::string> read_pending_content(const std::filesystem::path& folder);
// Renames the pending content.enc over content.enc and flushes the folder.
Result<void> complete_pending_content(const std::filesystem::path& folder);

// The plain members (note.md, thumb.png, attachment files) of a folder whose note.json is
// locked: the leftovers of a save cut off before its clean-up. Empty for an unlocked folder.
std::vector<std::string> plain_leftovers(const std::filesystem::path& folder);
// Removes those leftovers; gives the member names removed. "cannot remove <path>" when one
// stays.
Result<std::vector<std::string>> remove_plain_leftovers(const std::filesystem::path& folder);

// Rewrites only note.json of an existing package folder.
Result<void> write_note_json_in(const NoteMeta& meta, const std::filesystem::path& folder);

// The running state of one folder read: members read so far under the package limits.
struct MemberLoader {
  MemberMap& members;
  std::filesystem::path folder;  // for messages
  std::uint64_t total = 0;

  Result<void> add(const std::string& member, const std::filesystem::path& file);
};

// Removes `file` when it exists (a link is removed, never its target); on failure the path
// becomes `failed`.
void remove_if_present(const std::filesystem::path& file, std::string& failed);

namespace detail {
// Test seam: a locked save stops, as if cut off, after note.json and before the pending
// content.enc is renamed into place.
void cut_locked_save_before_rename(bool on);
// Test seam: how many note folders load_package has read in this process.
std::uint64_t packages_loaded();
}  // namespace detail

}  // namespace wren::core
