/*
 * Turns the bytes of note.json into a NoteMeta and back. Reading parses the text, settles format
 * and schema first, then fills the fields through the typed member readers and the helpers for
 * attachments, lock and sample; the first error ends it. Writing goes through NoteJsonWriter,
 * which appends to one text and needs its calls nested properly: open an object, write a key
 * before each value, close it. The two directions share only the member names, so a new member has
 * to be added to both.
 */
#include "core/store/note_json.hpp"

#include <cassert>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/store/iso8601.hpp"
#include "foundation/base64.hpp"

namespace wren::core {

using wrenwin::JsonValue;

// ---- member readers ------------------------------------------------------------------------

namespace {

// The bounds of json_int, kept as the decimal constants the format has always used rather
// than the exact 64-bit limits.
constexpr double int_bound = 9.2e18;

// Cuts the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. Absent for anything but a finite
// number within the bounds.
std::optional<std::int64_t> usable_int(const JsonValue& value) {
  if (value.type != JsonValue::number_type || !std::isfinite(value.number)) return std::nullopt;
  double truncated = std::trunc(value.number);
  // Must stand before the cast, because converting a double outside the integer's range is
  // undefined.
  if (truncated < -int_bound || truncated > int_bound) return std::nullopt;
  return static_cast<std::int64_t>(truncated);
}

}  // namespace

// A member that is null counts as missing. The writer depends on this: it writes "locked": null
// for an unlocked note, and read_lock then finds no lock.
const JsonValue* json_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value && value->type != JsonValue::null_type ? value : nullptr;
}

// A member of another type looks the same as a missing one; callers that must tell them apart use
// json_member.
std::optional<std::string> json_text(const JsonValue& object, std::string_view key) {
  const JsonValue* value = json_member(object, key);
  if (!value || value->type != JsonValue::string_type) return std::nullopt;
  return value->text;
}

std::string json_text_or(const JsonValue& object, std::string_view key, std::string_view fallback) {
  const JsonValue* value = json_member(object, key);
  if (!value || value->type != JsonValue::string_type) return std::string(fallback);
  return value->text;
}

// Only a real JSON true or false counts; 1 or "true" gives the fallback.
bool json_bool(const JsonValue& object, std::string_view key, bool fallback) {
  const JsonValue* value = json_member(object, key);
  if (!value || value->type != JsonValue::bool_type) return fallback;
  return value->boolean;
}

std::optional<std::int64_t> json_int(const JsonValue& object, std::string_view key) {
  const JsonValue* value = json_member(object, key);
  return value ? usable_int(*value) : std::nullopt;
}

IntMap json_int_map(const JsonValue& object, std::string_view key) {
  IntMap map;
  const JsonValue* value = json_member(object, key);
  if (!value || value->type != JsonValue::object_type) return map;
  // A number beyond the 64-bit range is skipped like any other unusable member rather than
  // converted, which would be undefined.
  for (const auto& [name, member] : value->members) {
    // If a name is met twice, the later usable number replaces the earlier one.
    if (auto number = usable_int(member)) map.insert_or_assign(name, *number);
  }
  return map;
}

// Missing, null, not a string and unreadable all give the same error. For an optional date,
// callers therefore ask json_member first.
Result<std::int64_t> json_date(const JsonValue& object, std::string_view key) {
  const JsonValue* value = json_member(object, key);
  if (value && value->type == JsonValue::string_type) {
    if (auto time = parse_iso8601(value->text)) return *time;
  }
  return make_error_result("note.json: " + std::string(key) + " is not an ISO-8601 date");
}

// ---- reading ---------------------------------------------------------------------------------

namespace {

ErrorText error(std::string text) { return make_error_result(std::move(text)); }

// These names must agree with those attachment_kind_name gives the writer, or a written note
// cannot be read back.
std::optional<AttachmentKind> kind_from_name(std::string_view name) {
  if (name == "image") return AttachmentKind::image;
  if (name == "file") return AttachmentKind::file;
  if (name == "drawing") return AttachmentKind::drawing;
  return std::nullopt;
}

// A missing "attachments", or one that is not an object, means none. A faulty entry inside it,
// however, fails the whole note.
Result<void> read_attachments(const JsonValue& root, NoteMeta& meta) {
  const JsonValue* attachments = json_member(root, "attachments");
  if (!attachments || attachments->type != JsonValue::object_type) return {};
  for (const auto& [key, value] : attachments->members) {
    if (value.type != JsonValue::object_type) {
      return error("note.json: attachment " + key + " is not an object");
    }
    AttachmentEntry entry;
    std::string kind_text = json_text_or(value, "kind", "");
    auto kind = kind_from_name(kind_text);
    // A missing kind arrives here as an empty text and is refused too.
    if (!kind) return error("note.json: unknown attachment kind: " + kind_text);
    entry.kind = *kind;
    auto file = json_text(value, "file");
    if (!file) return error("note.json: attachment " + key + " without file");
    entry.file = std::move(*file);
    entry.name = json_text_or(value, "name", "");
    entry.type = json_text_or(value, "type", "application/octet-stream");
    // These three stay absent when missing, and the writer then leaves them out again.
    entry.state = json_text(value, "state");
    entry.sha256 = json_text(value, "sha256");
    entry.stateSha256 = json_text(value, "stateSha256");
    meta.attachments.insert_or_assign(key, std::move(entry));
  }
  return {};
}

// Missing or null means the note is not locked. Anything else must be a complete object: a damaged
// lock makes the note unreadable instead of letting it pass as unlocked.
Result<void> read_lock(const JsonValue& root, NoteMeta& meta) {
  const JsonValue* locked = json_member(root, "locked");
  if (!locked) return {};
  if (locked->type != JsonValue::object_type) return error("note.json: locked is not an object");
  auto cipher = json_text(*locked, "cipher");
  auto kdf = json_text(*locked, "kdf");
  auto iterations = json_int(*locked, "iterations");
  auto salt = json_text(*locked, "salt");
  auto key = json_text(*locked, "key");
  auto nonce = json_text(*locked, "nonce");
  if (!cipher || !kdf || !iterations || !salt || !key || !nonce) {
    return error("note.json: incomplete locked");
  }
  LockInfo lock;
  // The algorithm names are only copied. check_algorithms judges them later, so a note with an
  // unknown cipher can still be read and listed.
  lock.cipher = std::move(*cipher);
  lock.kdf = std::move(*kdf);
  lock.iterations = *iterations;
  lock.salt = wren::base64_decode(*salt);
  lock.key = wren::base64_decode(*key);
  lock.nonce = wren::base64_decode(*nonce);
  // Not among the required members: without it, associated_data_of uses the note's id.
  lock.aad = json_text(*locked, "aad");
  meta.lock = std::move(lock);
  return {};
}

// A sample must have its order; days stays absent when missing, while hour and minute become 0.
Result<void> read_sample(const JsonValue& root, NoteMeta& meta) {
  const JsonValue* sample = json_member(root, "sample");
  if (!sample || sample->type != JsonValue::object_type) return {};
  auto order = json_int(*sample, "order");
  if (!order) return error("note.json: sample without order");
  SampleInfo info;
  info.order = *order;
  info.days = json_int(*sample, "days");
  info.hour = json_int(*sample, "hour").value_or(0);
  info.minute = json_int(*sample, "minute").value_or(0);
  info.weekday = json_bool(*sample, "weekday", false);
  meta.sample = info;
  return {};
}

}  // namespace

// Fields that can do without a value get a default; a missing id or created date, an unreadable
// date or a broken nested object fails the read. The result holds either a complete NoteMeta or an
// error text.
Result<NoteMeta> read_note_json(std::string_view bytes) {
  JsonValue root;
  std::string parse_error;
  if (!JsonValue::parse(bytes, &root, &parse_error) || root.type != JsonValue::object_type) {
    std::string message = "note.json is not JSON";
    if (!parse_error.empty()) message += ": " + parse_error;
    return error(std::move(message));
  }
  if (json_text_or(root, "format", "") != "wrenfolio") {
    return error("note.json: format is not \"wrenfolio\"");
  }
  // A missing or unusable schema becomes -1 and so shares the message for zero and negative
  // numbers.
  std::int64_t schema = json_int(root, "schema").value_or(-1);
  if (schema <= 0) return error("note.json: missing schema");
  // Checked before the other fields, so a newer file gets this message and not a complaint about a
  // member it may have changed. Together with the check above, only 1 gets through.
  if (schema >= 2) {
    return error("created with a newer version of Wrenfolio (schema " + std::to_string(schema) +
                 ")");
  }

  NoteMeta meta;
  meta.schema = 1;
  auto id = json_text(root, "id");
  if (!id) return error("note.json: missing id");
  meta.id = std::move(*id);
  meta.title = json_text_or(root, "title", "");
  meta.snippet = json_text_or(root, "snippet", "");

  auto created = json_date(root, "created");
  if (!created.ok()) return error(created.error());
  meta.created = created.value();
  // The dates fall back in a chain: modified to created, then date to modified. A note with
  // created 10:00, modified 11:00 and no date gets the date 11:00. A date that is present but
  // unreadable is an error, not a reason to fall back.
  meta.modified = meta.created;
  if (json_member(root, "modified")) {
    auto modified = json_date(root, "modified");
    if (!modified.ok()) return error(modified.error());
    meta.modified = modified.value();
  }
  meta.date = meta.modified;
  if (json_member(root, "date")) {
    auto date = json_date(root, "date");
    if (!date.ok()) return error(date.error());
    meta.date = date.value();
  }

  meta.color = json_text_or(root, "color", "yellow");
  meta.starred = json_bool(root, "starred", false);
  meta.trashed = json_bool(root, "trashed", false);
  meta.pinned = json_bool(root, "pinned", false);
  if (const JsonValue* tags = json_member(root, "tags");
      tags && tags->type == JsonValue::array_type) {
    for (const JsonValue& tag : tags->items) {
      // Items that are not strings are skipped. Order, case and duplicates are kept here;
      // set_note_labels is what folds them.
      if (tag.type == JsonValue::string_type) meta.tags.push_back(tag.text);
    }
  }
  meta.revision = json_int(root, "revision").value_or(0);
  meta.vclock = json_int_map(root, "vclock");
  if (auto read = read_attachments(root, meta); !read.ok()) return error(read.error);
  meta.heights = json_int_map(root, "heights");
  if (auto read = read_lock(root, meta); !read.ok()) return error(read.error);
  if (auto read = read_sample(root, meta); !read.ok()) return error(read.error);
  meta.conflict = json_text(root, "conflict");
  meta.pristine = json_bool(root, "pristine", false);
  return meta;
}

// ---- writing ---------------------------------------------------------------------------------

void NoteJsonWriter::open_object() {
  out_ += '{';
  ++depth_;
  // One flag for each open object, true until its first key, from which `key` learns whether a
  // comma is due.
  nothing_yet_.push_back(true);
}

// The comma goes in front of each key but the first, so no trailing comma can appear. Exactly one
// value must follow the call.
void NoteJsonWriter::key(std::string_view name) {
  assert(!nothing_yet_.empty());
  if (!nothing_yet_.back()) out_ += ',';
  nothing_yet_.back() = false;
  out_ += '\n';
  indent();
  string(name);
  out_ += ": ";
}

void NoteJsonWriter::close_object() {
  assert(!nothing_yet_.empty());
  // Read before the flag is popped. An object without members stays on one line as "{}".
  bool wrote_members = !nothing_yet_.back();
  nothing_yet_.pop_back();
  // Lowered before indenting, so the brace lines up with the line that opened the object.
  --depth_;
  if (wrote_members) {
    out_ += '\n';
    indent();
  }
  out_ += '}';
}

void NoteJsonWriter::indent() { out_.append(2 * static_cast<std::size_t>(depth_), ' '); }

// Unlike the general JSON writer, this escapes U+2028 and U+2029 (line breaks to JavaScript
// readers of the file) and writes control bytes other than tab, LF and CR as "\u00XX".
void NoteJsonWriter::string(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out_ += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because a signed char from 0x80 up would be negative, fall under the test for
    // control bytes and break UTF-8 text.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      out_ += "\\\"";
    } else if (c == '\\') {
      out_ += "\\\\";
    } else if (c == '\t') {
      out_ += "\\t";
    } else if (c == '\n') {
      out_ += "\\n";
    } else if (c == '\r') {
      out_ += "\\r";
    } else if (c < 0x20) {
      char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out_.append(code, sizeof code);
    } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out_ += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The character takes three bytes in UTF-8, E2 80 A8 or E2 80 A9; the loop's own step passes
      // the third.
      i += 2;
    } else {
      out_ += static_cast<char>(c);
    }
  }
  out_ += '"';
}

void NoteJsonWriter::integer(std::int64_t value) {
  // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
  // room.
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void NoteJsonWriter::boolean(bool value) { out_ += value ? "true" : "false"; }

void NoteJsonWriter::null() { out_ += "null"; }

void NoteJsonWriter::int_map(const IntMap& map) {
  open_object();
  for (const auto& [name, value] : map) {
    key(name);
    integer(value);
  }
  close_object();
}

// Members come out in a fixed order. Heights, conflict, pristine and sample appear only when they
// hold something, while "locked" is there in any case, as null for an unlocked note.
std::string write_note_json(const NoteMeta& meta) {
  NoteJsonWriter w;
  w.open_object();
  w.key("format");
  w.string("wrenfolio");
  w.key("schema");
  // Written as it stands in meta, while read_note_json accepts only 1.
  w.integer(meta.schema);
  w.key("id");
  w.string(meta.id);
  w.key("title");
  w.string(meta.title);
  w.key("snippet");
  w.string(meta.snippet);
  w.key("created");
  w.string(format_iso8601(meta.created));
  w.key("modified");
  w.string(format_iso8601(meta.modified));
  w.key("date");
  w.string(format_iso8601(meta.date));
  w.key("color");
  w.string(meta.color);
  w.key("starred");
  w.boolean(meta.starred);
  w.key("trashed");
  w.boolean(meta.trashed);
  w.key("pinned");
  w.boolean(meta.pinned);

  w.key("tags");
  // The brackets and commas of the array are placed by hand, which gives one line such as ["a",
  // "b"], or [] without tags.
  w.raw("[");
  for (std::size_t i = 0; i < meta.tags.size(); ++i) {
    if (i) w.raw(", ");
    w.string(meta.tags[i]);
  }
  w.raw("]");

  w.key("revision");
  w.integer(meta.revision);
  w.key("vclock");
  w.int_map(meta.vclock);

  w.key("attachments");
  w.open_object();
  for (const auto& [name, entry] : meta.attachments) {
    w.key(name);
    w.open_object();
    w.key("kind");
    w.string(attachment_kind_name(entry.kind));
    w.key("file");
    w.string(entry.file);
    w.key("name");
    w.string(entry.name);
    w.key("type");
    w.string(entry.type);
    // Left out when absent, not written as an empty text, which would read back as present.
    if (entry.state) {
      w.key("state");
      w.string(*entry.state);
    }
    if (entry.sha256) {
      w.key("sha256");
      w.string(*entry.sha256);
    }
    if (entry.stateSha256) {
      w.key("stateSha256");
      w.string(*entry.stateSha256);
    }
    w.close_object();
  }
  w.close_object();

  if (!meta.heights.empty()) {
    w.key("heights");
    w.int_map(meta.heights);
  }
  if (meta.conflict) {
    w.key("conflict");
    w.string(*meta.conflict);
  }
  if (meta.pristine) {
    w.key("pristine");
    w.boolean(true);
  }

  w.key("locked");
  if (!meta.lock) {
    w.null();
  } else {
    const LockInfo& lock = *meta.lock;
    w.open_object();
    w.key("cipher");
    w.string(lock.cipher);
    w.key("kdf");
    w.string(lock.kdf);
    w.key("iterations");
    w.integer(lock.iterations);
    w.key("salt");
    // Salt, key and nonce are raw bytes that need not be valid text, so they are stored as Base64;
    // read_lock decodes them.
    w.string(wren::base64_encode(lock.salt));
    w.key("key");
    w.string(wren::base64_encode(lock.key));
    w.key("nonce");
    w.string(wren::base64_encode(lock.nonce));
    if (lock.aad) {
      w.key("aad");
      w.string(*lock.aad);
    }
    w.close_object();
  }

  if (meta.sample) {
    const SampleInfo& sample = *meta.sample;
    w.key("sample");
    w.open_object();
    w.key("order");
    w.integer(sample.order);
    // An absent days must stay apart from 0, so it is not written at all.
    if (sample.days) {
      w.key("days");
      w.integer(*sample.days);
    }
    w.key("hour");
    w.integer(sample.hour);
    w.key("minute");
    w.integer(sample.minute);
    w.key("weekday");
    w.boolean(sample.weekday);
    w.close_object();
  }

  w.close_object();
  // Taken only after the outermost object is closed; before that the text would not be complete
  // JSON.
  std::string text = w.take();
  text += '\n';
  return text;
}

}  // namespace wren::core
