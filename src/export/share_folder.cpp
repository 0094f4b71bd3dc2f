/*
 * Makes and removes the per-user temporary folders that shared files are put in. A folder made
 * here is created under an environment folder and then checked for owner and mode; an empty path
 * means failure throughout. Shares under share_root are swept away together by clean_share_folder,
 * while private shares are also recorded in a list behind a mutex, so that one or all of them can
 * be removed during the run.
 */
#include "export/share_folder.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace wren {

namespace {

namespace fs = std::filesystem;

// A folder of ours that no one else can enter, reached without a link.
bool private_folder(const fs::path& path) {
  struct stat st {};
  // lstat reports a link itself instead of its target, so a link to a folder fails S_ISDIR. Mode
  // 0700 passes the mask; 0750 leaves 050 and is refused.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

fs::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // A relative value counts as unset, so the result never depends on the working directory.
  if (!value || value[0] != '/') return {};
  return fs::path(value);
}

fs::path made_private(const fs::path& path) {
  if (core::create_private_directories(path)) return {};
  // Checked after creation as well, since a folder that already stood there may have another owner
  // or a wider mode.
  return private_folder(path) ? path : fs::path();
}

std::mutex private_shares_lock;
std::vector<fs::path>& private_shares() {
  static std::vector<fs::path> folders;
  return folders;
}

}  // namespace

fs::path temp_folder() {
  const fs::path runtime = absolute_env("XDG_RUNTIME_DIR");
  // Once the runtime folder qualifies, a failure beneath it gives an empty path and does not fall
  // back to the cache.
  if (!runtime.empty() && private_folder(runtime)) return made_private(runtime / "wrenfolio-temp");
  fs::path cache = absolute_env("XDG_CACHE_HOME");
  if (cache.empty()) {
    const fs::path home = absolute_env("HOME");
    if (home.empty()) return {};
    cache = home / ".cache";
  }
  return made_private(cache / "Wrenfolio" / "tmp");
}

fs::path share_root() {
  const fs::path temp = temp_folder();
  return temp.empty() ? fs::path() : temp / "WrenfolioShare";
}

void clean_share_folder() {
  const fs::path root = share_root();
  if (root.empty()) return;
  std::error_code ec;
  fs::remove_all(root, ec);
}

fs::path new_share_folder() {
  const fs::path root = share_root();
  if (root.empty()) return {};
  return made_private(root / core::new_uuid());
}

bool has_runtime_folder() {
  const fs::path runtime = absolute_env("XDG_RUNTIME_DIR");
  if (runtime.empty() || !private_folder(runtime)) return false;
  // One set to a folder on disk would keep a protected note's copy there.
  struct statfs info {};
  return ::statfs(runtime.c_str(), &info) == 0 &&
         (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

fs::path new_private_share_folder() {
  if (!has_runtime_folder()) return {};
  const fs::path runtime = absolute_env("XDG_RUNTIME_DIR");
  // Built from the runtime folder directly, because temp_folder may answer with the cache folder
  // on disk.
  const fs::path root = made_private(runtime / "wrenfolio-temp");
  if (root.empty()) return {};
  // Made as a step of its own because made_private checks only the last component of its path.
  if (made_private(root / "WrenfolioShare").empty()) return {};
  fs::path folder = made_private(root / "WrenfolioShare" / core::new_uuid());
  if (!folder.empty()) {
    std::lock_guard<std::mutex> guard(private_shares_lock);
    private_shares().push_back(folder);
  }
  return folder;
}

void end_private_share(const fs::path& file) {
  std::lock_guard<std::mutex> guard(private_shares_lock);
  auto& folders = private_shares();
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    // Only a file directly inside a recorded folder matches; for any other path nothing is
    // removed.
    if (*it != file.parent_path()) continue;
    std::error_code ec;
    fs::remove_all(*it, ec);
    folders.erase(it);
    return;
  }
}

void remove_private_shares() {
  std::lock_guard<std::mutex> guard(private_shares_lock);
  for (const fs::path& folder : private_shares()) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  private_shares().clear();
}

fs::path unique_file_path(const fs::path& folder, std::u16string_view name,
                          std::u16string_view extension) {
  const std::string stem = core::narrow(name);
  const std::string ext = "." + core::narrow(extension);
  const auto taken = [](const fs::path& p) {
    std::error_code ec;
    // The link itself is examined, so even one whose target is gone counts as taken.
    const fs::file_type type = fs::symlink_status(p, ec).type();
    return type != fs::file_type::not_found && type != fs::file_type::none;
  };
  fs::path candidate = folder / (stem + ext);
  // With "a.pdf" and "a 2.pdf" taken the result is "a 3.pdf"; once "a 999.pdf" is taken too, n
  // reaches 1000 and the path is empty.
  for (int n = 2; taken(candidate); ++n) {
    if (n >= 1000) return {};
    candidate = folder / (stem + " " + std::to_string(n) + ext);
  }
  return candidate;
}

}  // namespace wren
