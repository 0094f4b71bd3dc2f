/*
 * Moves a stored package into a shared record and sets up an export Source whose callbacks look
 * attachments up in that same record. Files are found by path in the package's members, while
 * names, types and the drawing flag come from the metadata entry with that path.
 */
#include "core/exp/package_source.hpp"

#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/store/note_color.hpp"
#include "foundation/text.hpp"

namespace wren::noteexp {

namespace {

// The first entry in map order whose file is the path, byte for byte.
const core::AttachmentEntry* entry_for(const core::NotePackage& package,
                                       const std::u16string& path) {
  const std::string file = core::narrow(path);
  for (const auto& [name, entry] : package.meta.attachments) {
    if (entry.file == file) return &entry;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<PackageSource> package_source(core::NotePackage package) {
  auto record = std::make_shared<PackageSource>();
  record->package = std::move(package);
  // A raw pointer, because a shared one captured by callbacks that the record itself owns would
  // keep the record alive for ever.
  PackageSource* self = record.get();
  core::exp::Source& source = self->source;
  if (self->package.markdown) {
    source.blocks = core::dialect::parse(core::widen(*self->package.markdown));
  }
  // Reads the blocks, so it must follow the parsing above.
  source.title = core::dialect::document_title(core::dialect::Document{source.blocks});
  const core::NoteColor::Rgb rgb = core::NoteColor::named(self->package.meta.color).rgb();
  source.color = core::exp::Rgb{rgb.red, rgb.green, rgb.blue};
  // Hands out a pointer into the package, valid while the record lives and its files are
  // unchanged; null for an unknown path.
  source.data = [self](const std::u16string& path) -> const std::string* {
    const auto it = self->package.files.find(core::narrow(path));
    return it == self->package.files.end() ? nullptr : &it->second;
  };
  source.file_name = [self](const std::u16string& path) {
    const core::AttachmentEntry* entry = entry_for(self->package, path);
    return entry ? core::widen(entry->name) : std::u16string();
  };
  // A path without an entry gets the generic binary type.
  source.mime_type = [self](const std::u16string& path) {
    const core::AttachmentEntry* entry = entry_for(self->package, path);
    return entry ? entry->type : std::string("application/octet-stream");
  };
  source.is_drawing = [self](const core::dialect::AttachmentRef& ref) {
    const core::AttachmentEntry* entry = entry_for(self->package, ref.path);
    return entry && entry->kind == core::AttachmentKind::drawing;
  };
  return record;
}

}  // namespace wren::noteexp
