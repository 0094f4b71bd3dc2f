// The records through which the note store handles a note: its metadata (the content of
// note.json), its attachments, lock parameters and sample schedule, and the whole package of
// named members that a package folder or a .wrenfolio archive holds. Also the rule for member
// names and the consistency check of a package.
//
// Everything here is pure computation on bytes in memory: no files, no clock, no locking.
// Texts are UTF-8 in std::string; member contents are byte strings in std::string. Times are
// signed 64-bit milliseconds since 1970-01-01T00:00:00Z. Maps order their keys byte by byte
// as unsigned values, so a key that is a prefix of another comes first.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

namespace wren::core {

// Fixed member names, the same in package folders and archives.
inline constexpr std::string_view note_json_member = "note.json";
inline constexpr std::string_view markdown_member = "note.md";
inline constexpr std::string_view thumbnail_member = "thumb.png";
inline constexpr std::string_view content_enc_member = "content.enc";
inline constexpr std::string_view attachments_prefix = "attachments/";

enum class AttachmentKind : std::int32_t { image = 0, file = 1, drawing = 2 };

// "image", "drawing", or "file" for every other value.
const char* attachment_kind_name(AttachmentKind kind);

// One attachment of a note: a member of the "attachments" object of note.json.
struct AttachmentEntry {
  AttachmentKind kind = AttachmentKind::file;
  std::string file;                               // member path of the bytes, under "attachments/"
  std::string name;                               // display name
  std::string type = "application/octet-stream";  // MIME type
  std::optional<std::string> state;               // member path of a drawing's editable state
  std::optional<std::string> sha256;              // lower-case hex digest of `file`
  std::optional<std::string> stateSha256;         // lower-case hex digest of `state`

  bool operator==(const AttachmentEntry&) const = default;
};

// The password-lock parameters of a locked note, stored as they are; note locking gives them
// their meaning.
struct LockInfo {
  std::string cipher = "AES-256-GCM";
  std::string kdf = "PBKDF2-HMAC-SHA256";
  std::int64_t iterations = 0;
  std::string salt;   // bytes
  std::string key;    // bytes: the wrapped note key
  std::string nonce;  // bytes
  std::optional<std::string> aad;

  bool operator==(const LockInfo&) const = default;
};

// When a sample note made at first launch is dated.
struct SampleInfo {
  std::int64_t order = 0;
  std::optional<std::int64_t> days;
  std::int64_t hour = 0;
  std::int64_t minute = 0;
  bool weekday = false;

  bool operator==(const SampleInfo&) const = default;
};

using IntMap = std::map<std::string, std::int64_t, std::less<>>;
using AttachmentMap = std::map<std::string, AttachmentEntry, std::less<>>;
using MemberMap = std::map<std::string, std::string, std::less<>>;  // member path -> bytes

// The content of note.json.
struct NoteMeta {
  std::int64_t schema = 1;  // format version of note.json
  std::string id;           // also the package folder's name
  std::string title;
  std::string snippet;  // short plain-text preview
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::int64_t date = 0;  // the date the note is listed and sorted by
  std::string color = "yellow";
  bool starred = false;
  bool trashed = false;
  bool pinned = false;
  std::vector<std::string> tags;  // in stored order
  // Carried through unchanged: the store neither increments the revision nor edits the clock.
  std::int64_t revision = 0;
  IntMap vclock;
  AttachmentMap attachments;     // by name within the note
  IntMap heights;                // remembered heights of web-rendered blocks by block key
  std::optional<LockInfo> lock;  // present exactly when the note is locked
  std::optional<SampleInfo> sample;
  std::optional<std::string> conflict;  // device label of a conflicted copy
  bool pristine = false;

  bool operator==(const NoteMeta&) const = default;
};

// A whole note in memory, one field per kind of member.
struct NotePackage {
  NoteMeta meta;                           // "note.json"
  std::optional<std::string> markdown;     // "note.md", the body of an unlocked note
  MemberMap files;                         // "attachments/..." by full member path
  std::optional<std::string> thumbnail;    // "thumb.png"
  std::optional<std::string> content_enc;  // "content.enc", the body of a locked note

  bool operator==(const NotePackage&) const = default;
};

// Refuses, with "invalid member name: " + the name, a name that is empty, starts with "/",
// holds a backslash or a NUL byte, or has a segment that is empty ("a//b", "a/"), "." or
// "..".
Result<void> check_member_name(std::string_view name);

// Sorts the members into a package around `meta` and checks it (check_package). Members
// other than the body, thumbnail, encrypted content and "attachments/<something>" are
// ignored, note.json itself included. Member names are not checked here.
Result<NotePackage> package_from_members(NoteMeta meta, MemberMap members);

// The first inconsistency of the package, if any: a locked package holds content.enc and no
// plain body or attachment files; an unlocked one holds note.md and every file and drawing
// state its attachment entries name.
Result<void> check_package(const NotePackage& package);

}  // namespace wren::core
