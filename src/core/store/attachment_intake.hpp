// Attachment intake: whatever a user adds to a note (a chosen or dropped file, pasted image
// bytes, an image of pasted HTML given as a data: URL, a sketch) enters it as one `New`
// record, built by `make` or `make_sketch` and stored with `add_to_package`; inserting its
// `ref` into the document is the caller's step. Names and types follow attachment_names.hpp.
//
// Pure computation on records in memory; any thread (ids come from the system's secure
// generator). Nothing reports an error.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/dialect/document.hpp"
#include "core/store/attachment_names.hpp"
#include "core/store/note_record.hpp"

namespace wren::core::att {

// A new attachment on its way into a note.
struct New {
  dialect::AttachmentRef ref;  // what the caller inserts into the document
  std::string id;              // key in the note's attachments, stem of its file name
  AttachmentEntry entry;       // what note.json records
  std::string bytes;           // content of the member named by entry.file
  std::map<std::string, std::string> extra_files;  // further members: a sketch's state
};

// An image (by is_image_type of `type`) or file attachment named after `name`, with the
// extension of `name` or else of its type. An empty `id` is drawn at random; then, when
// `package` is given, it is drawn again until it names no attachment of the package and the
// member it would write is not one of the package's. A given id is kept as it is (storing it
// replaces an attachment of that id).
New make(std::u16string_view name, std::string_view type, std::string bytes, std::string id,
         const NotePackage* package = nullptr);

// A sketch: its PNG rendering "attachments/<id>.png" and its drawing state
// "attachments/<id>.drawing.json". Ids are drawn as by make, both member paths checked.
New make_sketch(std::string png, std::string state, std::string id, std::u16string_view name,
                const NotePackage* package = nullptr);

namespace detail {
// Test seam: where drawn ids come from (null restores the random source).
using IdSource = std::string (*)();
void set_id_source(IdSource source);
}  // namespace detail

// Stores the attachment in `package`: its entry (without digests, which saving computes) under
// its id, its bytes and extra files as members, each replacing what had that key or path.
// The Markdown is not touched.
void add_to_package(NotePackage& package, const New& attachment);

}  // namespace wren::core::att
