// Note files (".wrenfolio") and the general zip writer, all in memory.
//
// A note file is a zip archive holding the members of a package folder. Reading is the first
// gate against files from anywhere: entry count, sizes, names, duplicates and encryption are
// checked entry by entry, and no member is ever decompressed beyond its declared size.
// Writing is reproducible: the bytes of an archive depend only on its members (fixed member
// time, no comments or extra fields, stored or best deflate chosen per name).
//
// The limits are those of package folders (package.hpp), with note.json counted apart, so
// every note that can be written can be read back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/note_record.hpp"
#include "foundation/result.hpp"
#include "foundation/zip_archive.hpp"

namespace wren::core {

// The modification time of every entry written: 1980-01-01 00:00:00, as MS-DOS time and date
// fields (the local-time reading of that calendar time).
struct ZipMemberTime {
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
};
ZipMemberTime zip_member_time();

// The extension of the last path segment (after its last "."), ASCII letters lower-cased;
// empty when the segment has no ".".
std::string lower_extension(std::string_view name);
// True for names whose data is already compressed (images, pdf, zip, audio, video): those
// entries are stored, every other one deflated at level 9.
bool is_precompressed(std::string_view name);

// Adds one entry to a started writer: the name checked (check_member_name), stored when
// precompressed, else deflated at level 9, at the given time. The bytes are not copied: they
// must stay alive until the writer finishes. "cannot add <name> to the zip: " + text.
Result<void> add_zip_member(ZipWriterScope& writer, std::string_view name, std::string_view bytes,
                            ZipMemberTime time);

// Every file entry of an archive by name, checked against the limits: at most 4096 entries
// besides note.json (folder entries included), at most 512 MiB of file data besides
// note.json and note.json itself at most 512 MiB; no encrypted entries; names valid and
// unique. Folder entries are skipped.
Result<MemberMap> read_package_zip(std::string_view bytes);

// A note file opened for import: its members sorted into a checked package.
Result<NotePackage> import_package_zip(std::string_view bytes);

// The note file of a package: note.json, note.md, the attachment files in path order,
// thumb.png, content.enc. Nothing is built when the package is inconsistent.
Result<std::string> write_package_zip(const NotePackage& package);

// A zip archive of the given entries in the given order, without any package check. An
// entry named exactly "mimetype" is stored as well as the precompressed ones.
Result<std::string> write_zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace wren::core
