// The private temporary folder of the program and the share folder inside it: one fresh
// sub-folder per share or note drag, all of it removed at the next start.
//
// /tmp is shared between users, who could pre-create our folder names, read plain copies or
// plant links there, so the temporary folder is per user: $XDG_RUNTIME_DIR/wrenfolio-temp when
// that is a private folder of ours, else $XDG_CACHE_HOME/Wrenfolio/tmp (~/.cache when unset).
#pragma once

#include <filesystem>
#include <string_view>

namespace wren {

// The program's temporary folder, made (0700) when missing; empty when it cannot be made or
// what stands there is not a private folder of this user (a link, a file, another owner).
std::filesystem::path temp_folder();
// temp_folder()/"WrenfolioShare"; empty without a temporary folder.
std::filesystem::path share_root();
// Removes the share folder with everything in it; links inside are removed, never followed.
// Files still in use elsewhere stay until a later start.
void clean_share_folder();
// A freshly made sub-folder of the share folder named by a new UUID; empty on failure.
std::filesystem::path new_share_folder();
// Whether the session has a runtime folder of this user's own ($XDG_RUNTIME_DIR) that keeps its
// files in memory.
bool has_runtime_folder();
// The same for the copy of a password-protected note: only under the session's runtime folder,
// which lives in memory, never on disk; empty when there is none. It is removed when
// `end_private_share` is told of a file in it, and by `remove_private_shares`.
std::filesystem::path new_private_share_folder();
// Removes the private share folder holding `file`, if it is one.
void end_private_share(const std::filesystem::path& file);
// Removes every private share folder still there: at exit.
void remove_private_shares();
// folder/name.extension, or the first of "name 2.extension" … "name 999.extension" at which
// nothing (file, folder or link) stands; empty when all of them are taken, so a caller never
// writes over another file.
std::filesystem::path unique_file_path(const std::filesystem::path& folder,
                                       std::u16string_view name, std::u16string_view extension);

}  // namespace wren
