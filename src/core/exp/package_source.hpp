// The export source of a note that is not open, read from its stored package: sharing several
// notes and dragging notes out export through it.
#pragma once

#include <memory>

#include "core/exp/formats.hpp"
#include "core/store/note_record.hpp"

namespace wren::noteexp {

// The package and the Source over it. The Source's callbacks point into this record, so keep
// the shared pointer for as long as the Source is used.
struct PackageSource {
  core::NotePackage package;
  core::exp::Source source;
};

// Blocks parsed from note.md (none for a locked note, which keeps only its encrypted body),
// the title of those blocks, the note's colour, and the attachment callbacks over the
// package's members and entries. No web snapshots. Never fails.
std::shared_ptr<PackageSource> package_source(core::NotePackage package);

}  // namespace wren::noteexp
