/*
 * Turns bytes and a suggested name into a `New` record, and copies such records into a note
 * package. `make` and `make_sketch` settle the id first and derive the member paths from it, so
 * that reference, entry and files agree. A drawn id is tested only against the package passed in
 * and reserves nothing there until `add_to_package` runs. The id source is the one piece of shared
 * state.
 */
#include "core/store/attachment_intake.hpp"

#include <atomic>
#include <initializer_list>
#include <utility>

#include "core/store/attachment_names.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace wren::core::att {
namespace {

const std::u16string kFolder = u"attachments/";

std::atomic<detail::IdSource> g_id_source{nullptr};

std::string draw_id() {
  // Loaded once, so that the null test and the call use the same pointer even if another thread
  // sets the source in between.
  detail::IdSource source = g_id_source.load();
  return source ? source() : random_hex32();
}

// Paths are checked besides the id because a member can exist without an attachment entry. Package
// members are keyed in UTF-8, hence the conversion.
bool taken(const NotePackage* package, const std::string& id,
           std::initializer_list<std::u16string> paths) {
  if (!package) return false;
  if (package->meta.attachments.count(id)) return true;
  for (const std::u16string& path : paths)
    if (package->files.count(wren::to_utf8(path))) return true;
  return false;
}

}  // namespace

void detail::set_id_source(IdSource source) { g_id_source = source; }

New make(std::u16string_view name, std::string_view type, std::string bytes, std::string id,
         const NotePackage* package) {
  const bool image = is_image_type(type);
  std::string ext = extension_of(name);
  // Only images take the extension from their type: "scan" as image/jpeg gets "jpg", while "notes"
  // as text/plain gets "bin".
  if (ext.empty()) ext = image ? extension_for_type(type) : "bin";
  const std::u16string display = link_name(name, image ? u"image" : u"file");
  auto path_for = [&](const std::string& stem) {
    return kFolder + wren::to_utf16(stem) + u"." + wren::to_utf16(ext);
  };
  if (id.empty()) {
    do {
      id = draw_id();
    } while (taken(package, id, {path_for(id)}));
  }
  const std::u16string path = path_for(id);

  New made;
  made.ref = image ? dialect::AttachmentRef::image(display, path)
                   : dialect::AttachmentRef::file(display, path);
  made.entry.kind = image ? AttachmentKind::image : AttachmentKind::file;
  made.entry.file = wren::to_utf8(path);
  made.entry.name = wren::to_utf8(display);
  made.entry.type = type.empty() ? std::string(kDefaultType) : std::string(type);
  // Moved last, since the paths above are built from `id`.
  made.id = std::move(id);
  made.bytes = std::move(bytes);
  return made;
}

New make_sketch(std::string png, std::string state, std::string id, std::u16string_view name,
                const NotePackage* package) {
  auto png_path = [](const std::string& stem) { return kFolder + wren::to_utf16(stem) + u".png"; };
  auto state_path = [](const std::string& stem) {
    return kFolder + wren::to_utf16(stem) + u".drawing.json";
  };
  if (id.empty()) {
    do {
      id = draw_id();
    } while (taken(package, id, {png_path(id), state_path(id)}));
  }
  const std::u16string display = link_name(name, u"Sketch");

  New made;
  made.ref = dialect::AttachmentRef::image(display, png_path(id));
  made.entry.kind = AttachmentKind::drawing;
  made.entry.file = wren::to_utf8(png_path(id));
  made.entry.name = wren::to_utf8(display);
  made.entry.type = "image/png";
  made.entry.state = wren::to_utf8(state_path(id));
  // Keyed by the very path recorded in the entry, so the state can be found from it. `id` is still
  // needed up to here and is moved afterwards.
  made.extra_files.emplace(*made.entry.state, std::move(state));
  made.id = std::move(id);
  made.bytes = std::move(png);
  return made;
}

void add_to_package(NotePackage& package, const New& attachment) {
  AttachmentEntry entry = attachment.entry;
  // Cleared on a copy, because a digest carried over might not match the bytes stored here; the
  // caller's record stays as it was.
  entry.sha256.reset();
  entry.stateSha256.reset();
  package.files[entry.file] = attachment.bytes;
  for (const auto& [path, bytes] : attachment.extra_files) package.files[path] = bytes;
  package.meta.attachments[attachment.id] = std::move(entry);
}

}  // namespace wren::core::att
