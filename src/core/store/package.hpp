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
#include <string>
#include <string_view>

#include "core/store/note_record.hpp"
#include "foundation/result.hpp"

namespace wren::core {

inline constexpr std::size_t kMaxPackageMembers = 4096;         // besides note.json
inline constexpr std::uint64_t kMaxPackageBytes = 536'870'912;  // 512 MiB, besides note.json

// Refuses, with "invalid note id: " + the id, an id that cannot be a plain folder name: empty,
// ".", "..", beginning with ".", or holding "/" or NUL.
Result<void> check_note_id(std::string_view id);

// The NoteMeta of <folder>/note.json; "missing note.json in <folder>" when it is not a file.
Result<NoteMeta> read_note_json_in(const std::filesystem::path& folder);
// The whole package of a folder, checked.
Result<NotePackage> load_package(const std::filesystem::path& folder);
// Writes the package into `folder` (created when missing) and removes the files it no longer
// has. "note saved, but cannot remove <path>" means every member was written.
Result<void> save_package(const NotePackage& package, const std::filesystem::path& folder);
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

}  // namespace wren::core
