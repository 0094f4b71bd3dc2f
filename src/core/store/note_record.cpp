/*
 * Vets member paths, sorts loose members into a note package and checks that the package is
 * consistent. package_from_members moves the bytes into their fields and then hands the result to
 * check_package, so a caller gets either a consistent package or an error. Whether the rules for
 * locked or unlocked notes apply depends on meta.lock alone, not on which members are there.
 */
#include "core/store/note_record.hpp"

#include <utility>

namespace wren::core {

const char* attachment_kind_name(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::image: return "image";
    case AttachmentKind::drawing: return "drawing";
    default: return "file";
  }
}

Result<void> check_member_name(std::string_view name) {
  bool valid = !name.empty() && name.front() != '/' && name.find('\\') == std::string_view::npos &&
               name.find('\0') == std::string_view::npos;
  // The bound is <= so that a trailing slash gets one more pass: for "a/" start becomes 2, equal
  // to the size, and the empty segment there is refused. For "a/b" start ends at 4 and the loop
  // stops.
  for (std::size_t start = 0; valid && start <= name.size();) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view segment = name.substr(start, slash - start);
    // An empty segment would name the same file as the path without it.
    valid = !segment.empty() && segment != "." && segment != "..";
    start = slash + 1;
  }
  if (!valid) return make_error_result("invalid member name: " + std::string(name));
  return {};
}

Result<NotePackage> package_from_members(NoteMeta meta, MemberMap members) {
  NotePackage package;
  package.meta = std::move(meta);
  // The map's keys are const, so an attachment's name is copied while its bytes are moved.
  for (auto& [name, bytes] : members) {
    if (name == markdown_member) {
      package.markdown = std::move(bytes);
    } else if (name == thumbnail_member) {
      package.thumbnail = std::move(bytes);
    } else if (name == content_enc_member) {
      package.content_enc = std::move(bytes);
    } else if (name.size() > attachments_prefix.size() && name.starts_with(attachments_prefix)) {
      package.files.emplace(name, std::move(bytes));
    }
  }
  if (auto checked = check_package(package); !checked.ok()) {
    return make_error_result(std::move(checked.error));
  }
  return package;
}

Result<void> check_package(const NotePackage& package) {
  if (package.meta.lock) {
    if (!package.content_enc) return make_error_result("locked note without content.enc");
    if (package.markdown || !package.files.empty()) {
      return make_error_result("locked note with plain members");
    }
    return {};
  }
  if (!package.markdown) return make_error_result("missing note.md");
  // Checked in one direction only: a file that no entry names is accepted.
  for (const auto& [name, entry] : package.meta.attachments) {
    if (!package.files.contains(entry.file)) {
      return make_error_result("missing attachment: " + entry.file);
    }
    if (entry.state && !package.files.contains(*entry.state)) {
      return make_error_result("missing drawing state: " + *entry.state);
    }
  }
  return {};
}

}  // namespace wren::core
