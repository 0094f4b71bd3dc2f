// Reading and writing note.json, the metadata record of every note package.
//
// The reader accepts any JSON object with the right "format" and "schema" and ignores unknown
// keys; its errors are short English texts that callers pass on unchanged as the reason a note
// cannot be read. The writer's layout is fixed byte for byte (two spaces per level, members in
// a fixed order, a final line feed), so a note.json this program wrote reads back and writes
// again to the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/note_record.hpp"
#include "foundation/json.hpp"
#include "foundation/result.hpp"

namespace wren::core {

// The metadata in the bytes of a note.json, or the first reason they are not one.
Result<NoteMeta> read_note_json(std::string_view bytes);

// The bytes of note.json for `meta`. Never fails.
std::string write_note_json(const NoteMeta& meta);

// Member readers over a JSON object. A member holding JSON null counts as missing, and so does
// every member of a value that is not an object.

// The member's value, or null when missing.
const wrenwin::JsonValue* json_member(const wrenwin::JsonValue& object, std::string_view key);
// Present only for a string.
std::optional<std::string> json_text(const wrenwin::JsonValue& object, std::string_view key);
std::string json_text_or(const wrenwin::JsonValue& object, std::string_view key,
                         std::string_view fallback);
bool json_bool(const wrenwin::JsonValue& object, std::string_view key, bool fallback);
// Present only for a finite number whose value truncated toward zero lies within ±9.2e18;
// the truncated value.
std::optional<std::int64_t> json_int(const wrenwin::JsonValue& object, std::string_view key);
// The members of an object member that json_int would accept, truncated; other members are
// skipped, a later repeat of a key wins, and a value that is not an object gives no entries.
IntMap json_int_map(const wrenwin::JsonValue& object, std::string_view key);
// The time of a string member that parse_iso8601 accepts; otherwise the error
// "note.json: " + key + " is not an ISO-8601 date".
Result<std::int64_t> json_date(const wrenwin::JsonValue& object, std::string_view key);

// The text builder behind write_note_json: objects open on their own line per member, indented
// two spaces per level, keys followed by ": ".
class NoteJsonWriter {
 public:
  void open_object();
  // Starts a member of the innermost open object: the separator, a line break, the indent,
  // the key and ": ".
  void key(std::string_view name);
  void close_object();
  // A quoted string: the quotation mark, the backslash, tab, LF and CR escaped as in JSON,
  // other control bytes as "\u00XX", U+2028 and U+2029 as "\u2028" and "\u2029"; every
  // other byte as it is.
  void string(std::string_view text);
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();
  // An object of the map's entries in key order.
  void int_map(const IntMap& map);
  // Appends text as it is: the brackets and separators of an inline array.
  void raw(std::string_view text) { out_ += text; }

  std::string take() { return std::move(out_); }

 private:
  void indent();

  std::string out_;
  std::int32_t depth_ = 0;         // objects open, 0 outside any
  std::vector<bool> nothing_yet_;  // per open object: no member written yet
};

}  // namespace wren::core
