// The content hash of a note package: SHA-256 of a canonical "stamp text" of everything the
// note shows or holds (identity, title, colour, flags, tags, attachments, lock, conflict
// label, bodies and member files), so equal hashes mean the same note in the same state.
// Also the attachment digests kept in note.json and the title of a conflicted copy.
#pragma once

#include <string>
#include <string_view>

#include "core/store/note_record.hpp"

namespace wren::core {

// 64 lower-case hex digits of the package's stamp text.
std::string note_stamp(const NotePackage& package);
// Appends name, NUL, decimal length of value, NUL, value.
void append_stamp_field(std::string& stamp, std::string_view name, std::string_view value);
// Lower-case hex SHA-256.
std::string sha256_hex(std::string_view bytes);
// Sets each attachment's sha256 and stateSha256 from the member bytes (unlocked notes only).
NotePackage refresh_attachment_digests(NotePackage package);
// "<title or Note> (Conflicted <device or another device>)".
std::string conflicted_title(std::string_view title, std::string_view device);

}  // namespace wren::core
