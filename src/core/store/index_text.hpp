// What the index knows of a note, derived from its Markdown body on every save and re-index:
// the title, snippet and tags the package carries, the full-text row, and the normal form of a
// user's search text. A locked note gives away nothing: no title, snippet, tags or body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/store/note_record.hpp"

namespace wren::core {

// One row of notes_fts, every field lower-cased.
struct FtsRow {
  std::string zguid;
  std::string title;
  std::string snippet;
  std::string body;
};

// The parsed body of an unlocked note; nothing for a locked one or one without a body.
std::vector<dialect::Block> index_blocks(const NotePackage& package);
// The package with its title, snippet and tags derived from its body.
NotePackage derive_index_fields(NotePackage package);
FtsRow fts_row(const NotePackage& package);
// The same from the package's index_blocks parsed once by the caller.
NotePackage derive_index_fields(NotePackage package, const dialect::Document& body);
FtsRow fts_row(const NotePackage& package, const dialect::Document& body);
// The search text as bound to "notes_fts MATCH": blanks trimmed, quotes removed, "*" appended,
// lower-cased.
std::string fts_query(std::string_view search);

}  // namespace wren::core
