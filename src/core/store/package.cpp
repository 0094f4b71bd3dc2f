#include "core/store/package.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/store/note_json.hpp"
#include "foundation/files.hpp"

namespace wren::core {
namespace {

namespace fs = std::filesystem;

bool g_cut_before_rename = false;
std::atomic<std::uint64_t> g_packages_loaded{0};

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool is_real_folder(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool hidden(const fs::path& p) { return p.filename().string().starts_with('.'); }

// Member paths are bytes and so are Linux names: the path is built from them unchanged.
fs::path member_path(const fs::path& folder, std::string_view member) {
  return folder / fs::path(std::string(member));
}

std::string member_of(const fs::path& attachments, const fs::path& file) {
  return std::string(attachments_prefix) + file.lexically_relative(attachments).generic_string();
}

// Creates the folders of `relative` below `base`, each level a real folder: a link at any
// level would carry the write out of the package. Fails naming the first level that failed.
Result<void> make_member_folders(const fs::path& base, const fs::path& relative) {
  fs::path at = base;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0) continue;
    const int err = errno;
    if (err == EEXIST && is_real_folder(at)) continue;
    return sys_failure("cannot create", at, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

// Walks the attachments folder without following links. Calls visit(file) for each regular
// file whose name does not begin with ".", in name order: the order a folder lists its files in
// differs between file systems, and a load that stops at a limit must stop at the same file on
// every one. Hidden folders are entered only when asked. Returns false when the listing could
// not be opened or advanced.
template <class Visit>
bool walk_attachments(const fs::path& attachments, bool enter_hidden, Visit visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(attachments, ec), end;
  if (ec) return false;
  std::vector<fs::path> files;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const fs::path& p = it->path();
    auto type = it->symlink_status(ec).type();
    if (ec) return false;
    if (hidden(p)) {
      if (type == fs::file_type::directory && !enter_hidden) it.disable_recursion_pending();
      if (type != fs::file_type::directory) continue;
    }
    if (type == fs::file_type::regular && !hidden(p)) files.push_back(p);
  }
  if (ec) return false;
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) visit(file);
  return true;
}

// `member` has passed check_member_name.
Result<void> write_member(const fs::path& folder, const std::string& member,
                          const std::string& bytes) {
  const fs::path file = member_path(folder, member);
  const fs::path relative_parent = fs::path(member).parent_path();
  if (auto r = make_member_folders(folder, relative_parent); !r.ok()) return r;
  // Unchanged attachments stay untouched: same size, then same bytes.
  std::error_code ec;
  if (is_regular(file) && fs::file_size(file, ec) == bytes.size() && !ec) {
    auto old = read_file(file, bytes.size() + 1);
    if (old.ok() && old.value() == bytes) return {};
  }
  return write_file_atomic(file, bytes);
}

}  // namespace

Result<void> check_note_id(std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.starts_with('.') ||
      id.find('/') != std::string_view::npos || id.find('\0') != std::string_view::npos)
    return make_error_result("invalid note id: " + std::string(id));
  return {};
}

Result<void> MemberLoader::add(const std::string& member, const fs::path& file) {
  if (auto r = check_member_name(member); !r.ok()) return r;
  if (members.size() >= kMaxPackageMembers)
    return make_error_result("too many members in " + folder.string());
  auto bytes = read_file(file, kMaxPackageBytes - total);
  if (!bytes.ok()) return make_error_result(std::string(bytes.error()));
  total += bytes.value().size();
  members[member] = std::move(bytes.value());
  return {};
}

Result<NoteMeta> read_note_json_in(const fs::path& folder) {
  const fs::path file = folder / note_json_member;
  if (!is_regular(file)) return make_error_result("missing note.json in " + folder.string());
  auto bytes = read_file(file, kMaxPackageBytes);
  if (!bytes.ok()) return make_error_result(std::string(bytes.error()));
  return read_note_json(bytes.value());
}

Result<NotePackage> load_package(const fs::path& folder) {
  ++g_packages_loaded;
  auto meta = read_note_json_in(folder);
  if (!meta.ok()) return make_error_result(std::string(meta.error()));
  MemberMap members;
  MemberLoader loader{members, folder};
  if (meta.value().lock) {
    // Plain members beside a locked note.json are leftovers of a cut-off save: never read.
    if (!is_regular(folder / content_enc_member) && is_regular(folder / content_enc_pending))
      if (auto r = complete_pending_content(folder); !r.ok())
        return make_error_result(std::move(r.error));
    const fs::path file = folder / content_enc_member;
    if (is_regular(file))
      if (auto r = loader.add(std::string(content_enc_member), file); !r.ok())
        return make_error_result(std::move(r.error));
    return package_from_members(std::move(meta.value()), std::move(members));
  }
  for (std::string_view name : {markdown_member, thumbnail_member, content_enc_member}) {
    const fs::path file = folder / name;
    if (!is_regular(file)) continue;
    if (auto r = loader.add(std::string(name), file); !r.ok())
      return make_error_result(std::move(r.error));
  }
  const fs::path attachments = folder / "attachments";
  if (is_real_folder(attachments)) {
    Result<void> failure;
    bool listed = walk_attachments(attachments, false, [&](const fs::path& file) {
      // A name no member may have (a backslash, say) is a stray file, like others a folder
      // may hold: skipped here, removed by the next save's clean-up.
      const std::string member = member_of(attachments, file);
      if (failure.ok() && check_member_name(member).ok()) failure = loader.add(member, file);
    });
    if (!failure.ok()) return make_error_result(std::move(failure.error));
    if (!listed) return make_error_result("cannot list " + attachments.string());
  }
  return package_from_members(std::move(meta.value()), std::move(members));
}

Result<void> save_package(const NotePackage& package, const fs::path& folder) {
  if (auto r = check_package(package); !r.ok()) return r;
  for (const auto& [member, bytes] : package.files)
    if (auto r = check_member_name(member); !r.ok()) return r;
  if (const std::error_code ec = create_private_directories(folder))
    return sys_failure("cannot create", folder, ec.value());
  if (!is_real_folder(folder)) return sys_failure("cannot create", folder, ENOTDIR);
  for (const auto& [member, bytes] : package.files)
    if (auto r = write_member(folder, member, bytes); !r.ok()) return r;
  const std::pair<std::string_view, const std::optional<std::string>*> bodies[] = {
      {markdown_member, &package.markdown},
      {content_enc_member, &package.content_enc},
      {thumbnail_member, &package.thumbnail},
  };
  // New ciphertext goes under the pending name: content.enc must keep matching the nonce
  // of the note.json in place until the new note.json is.
  const bool locked = package.content_enc.has_value();
  for (const auto& [name, bytes] : bodies)
    if (*bytes)
      if (auto r = write_file_atomic(folder / (name == content_enc_member ? content_enc_pending
                                                                          : name),
                                     **bytes);
          !r.ok())
        return r;
  // note.json last: until it is in place the previous one describes the folder.
  if (auto r = write_file_atomic(folder / note_json_member, write_note_json(package.meta)); !r.ok())
    return r;
  if (locked) {
    if (g_cut_before_rename) return make_error_result("save cut off before the rename");
    if (auto r = complete_pending_content(folder); !r.ok()) return r;
  }

  std::string failed;
  for (const auto& [name, bytes] : bodies)
    if (!*bytes) remove_if_present(folder / name, failed);
  if (!locked) remove_if_present(folder / content_enc_pending, failed);
  const fs::path attachments = folder / "attachments";
  if (is_real_folder(attachments)) {
    std::vector<fs::path> stale;
    walk_attachments(attachments, true, [&](const fs::path& file) {
      if (!package.files.count(member_of(attachments, file))) stale.push_back(file);
    });
    for (const fs::path& file : stale)
      if (is_regular(file)) remove_if_present(file, failed);
  }
  if (!failed.empty()) return make_error_result("note saved, but cannot remove " + failed);
  return {};
}

Result<void> write_note_json_in(const NoteMeta& meta, const fs::path& folder) {
  const fs::path file = folder / note_json_member;
  if (!is_regular(file)) return make_error_result("missing note.json in " + folder.string());
  return write_file_atomic(file, write_note_json(meta));
}

std::optional<std::string> read_pending_content(const fs::path& folder) {
  const fs::path file = folder / content_enc_pending;
  if (!is_regular(file)) return std::nullopt;
  auto bytes = read_file(file, kMaxPackageBytes);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes.value());
}

Result<void> complete_pending_content(const fs::path& folder) {
  const fs::path from = folder / content_enc_pending;
  const fs::path to = folder / content_enc_member;
  if (::rename(from.c_str(), to.c_str()) != 0) return make_error_result(sys_error("cannot rename", from, errno));
  sync_folder(to);
  return {};
}

std::vector<std::string> plain_leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  auto meta = read_note_json_in(folder);
  if (!meta.ok() || !meta.value().lock) return found;
  for (std::string_view name : {markdown_member, thumbnail_member})
    if (is_regular(folder / name)) found.emplace_back(name);
  const fs::path attachments = folder / "attachments";
  if (is_real_folder(attachments))
    walk_attachments(attachments, false, [&](const fs::path& file) {
      found.push_back(member_of(attachments, file));
    });
  return found;
}

Result<std::vector<std::string>> remove_plain_leftovers(const fs::path& folder) {
  std::vector<std::string> removed = plain_leftovers(folder);
  std::string failed;
  for (const std::string& member : removed) remove_if_present(member_path(folder, member), failed);
  if (!failed.empty()) return make_error_result("cannot remove " + failed);
  return removed;
}

void detail::cut_locked_save_before_rename(bool on) { g_cut_before_rename = on; }

std::uint64_t detail::packages_loaded() { return g_packages_loaded; }

void remove_if_present(const fs::path& file, std::string& failed) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return;
  if (!fs::remove(file, ec) || ec) failed = file.string();
}

}  // namespace wren::core
