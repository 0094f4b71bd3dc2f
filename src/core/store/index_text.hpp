// What the index knows of a note, derived from its Markdown body on every save and re-index:
// the title, snippet and tags the package carries, the full-text row, and the normal form of a
// user's search text. A locked note gives away nothing: no title, snippet, tags or body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/store/note_record.hpp"
#include "core/store/thumb_source.hpp"

namespace wren::core {

// One row of notes_fts, every field lower-cased.
struct FtsRow {
  std::string zguid;
  std::string title;
  std::string snippet;
  std::string body;
};

// Everything a save derives from a note's body: the title and snippet (before a conflict's
// mark), the distinct tags, the full-text body and what the thumbnail shows.
struct IndexText {
  std::u16string title, snippet;
  std::vector<std::u16string> tags;
  std::string body;
  std::optional<ThumbSource> thumb;
};

// The parsed body of an unlocked note; nothing for a locked one or one without a body.
std::vector<dialect::Block> index_blocks(const NotePackage& package);
// The package with its title, snippet and tags derived from its body.
NotePackage derive_index_fields(NotePackage package);
FtsRow fts_row(const NotePackage& package);
// The same from the package's index_blocks parsed once by the caller.
NotePackage derive_index_fields(NotePackage package, const dialect::Document& body);
FtsRow fts_row(const NotePackage& package, const dialect::Document& body);
// The index text of the package's parsed body; the thumbnail's source only when `thumb`.
IndexText index_text(const NotePackage& package, const dialect::Document& body, bool thumb);
// The package with the title, snippet and tags of `text`, or none of them when it is locked.
NotePackage apply_index_text(NotePackage package, const IndexText& text);
// The row with `body` as its full-text body, or nothing of the body when the note is locked.
FtsRow fts_row(const NotePackage& package, std::string body);
// The full-text body of a parsed body: its plain text lower-cased, in UTF-8.
std::string fts_body(const dialect::Document& body);
// The search text as bound to "notes_fts MATCH": blanks trimmed, quotes removed, "*" appended,
// lower-cased.
std::string fts_query(std::string_view search);

}  // namespace wren::core
