/*
 * Turns a note package into one long text of named fields and hashes that text, so two packages
 * can be compared by a single digest. note_stamp adds each part through append_stamp_field and
 * passes the result to sha256_hex, which also makes the attachment digests. Those digests are not
 * part of the stamp, so refreshing them before or after stamping leaves the hash unchanged.
 */
#include "core/store/content_hash.hpp"

#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

const char* word(bool b) { return b ? "true" : "false"; }

}  // namespace

// The length keeps neighbouring fields apart even when a value itself holds NUL bytes: "title"
// with "ab" adds title, NUL, 2, NUL, ab.
void append_stamp_field(std::string& stamp, std::string_view name, std::string_view value) {
  stamp += name;
  stamp += '\0';
  stamp += std::to_string(value.size());
  stamp += '\0';
  stamp += value;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

std::string note_stamp(const NotePackage& package) {
  const NoteMeta& m = package.meta;
  std::string s;
  // Upper-cased so that ids differing only in ASCII case give the same hash.
  append_stamp_field(s, "id", ascii_upper(m.id));
  append_stamp_field(s, "created", std::to_string(m.created));
  append_stamp_field(s, "title", m.title);
  append_stamp_field(s, "color", m.color);
  append_stamp_field(s, "flags",
                     std::string(word(m.starred)) + "," + word(m.trashed) + "," + word(m.pinned));
  std::string tags;
  for (std::size_t i = 0; i < m.tags.size(); ++i) {
    if (i) tags += '\x01';
    tags += m.tags[i];
  }
  append_stamp_field(s, "tags", tags);
  for (const auto& [key, e] : m.attachments) {
    std::string v = attachment_kind_name(e.kind);
    v += "|" + e.file + "|" + e.name + "|" + e.type + "|" + (e.state ? *e.state : "null");
    append_stamp_field(s, "att:" + key, v);
  }
  if (m.lock) {
    const LockInfo& l = *m.lock;
    append_stamp_field(s, "lock", l.cipher + "|" + l.kdf + "|" + std::to_string(l.iterations));
    append_stamp_field(s, "salt", l.salt);
    append_stamp_field(s, "key", l.key);
    append_stamp_field(s, "nonce", l.nonce);
    if (l.aad) append_stamp_field(s, "aad", ascii_upper(*l.aad));
  }
  // An absent optional adds no field at all, while a present but empty one adds a field of length
  // 0, so the two hash differently.
  if (m.conflict) append_stamp_field(s, "conflict", *m.conflict);
  if (package.markdown) append_stamp_field(s, "md", *package.markdown);
  if (package.content_enc) append_stamp_field(s, "enc", *package.content_enc);
  for (const auto& [path, bytes] : package.files) append_stamp_field(s, "file:" + path, bytes);
  return sha256_hex(s);
}

NotePackage refresh_attachment_digests(NotePackage package) {
  if (package.meta.lock || package.meta.attachments.empty()) return package;
  for (auto& [key, e] : package.meta.attachments) {
    auto file = package.files.find(e.file);
    if (file != package.files.end())
      e.sha256 = sha256_hex(file->second);
    else
      e.sha256.reset();
    // Cleared first, so an attachment without a state, or whose state file is not in the package,
    // keeps no stale digest.
    e.stateSha256.reset();
    if (e.state) {
      auto state = package.files.find(*e.state);
      if (state != package.files.end()) e.stateSha256 = sha256_hex(state->second);
    }
  }
  return package;
}

std::string conflicted_title(std::string_view title, std::string_view device) {
  std::string out = title.empty() ? "Note" : std::string(title);
  out += " (Conflicted ";
  // Trimming only decides whether the label is blank; a device name that is used goes in as given.
  // An empty title with a blank device gives "Note (Conflicted another device)".
  out += trim(widen(device)).empty() ? std::string("another device") : std::string(device);
  out += ")";
  return out;
}

}  // namespace wren::core
