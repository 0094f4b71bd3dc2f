// JSON values for the whole program: the settings file, note.json, sketch states, the tool
// server and the web bridge all read and write through this one value type.
//
// - `JsonValue` is a plain record: a tag plus every payload field, only the tagged one used.
//   Objects keep their members in insertion order.
// - `JsonValue::parse` never throws for bad input; it reports the first error as an Italian
//   message followed by " (offset N)", N counting bytes from the start of the text.
// - `JsonValue::dump` writes compact JSON (no white space) with the shortest number text that
//   reads back exactly; numbers are read and written in the C locale, whatever the process
//   locale is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenwin {

struct JsonValue {
  // What the value is; only the payload field named here counts.
  enum : std::int32_t {
    null_type = 0,
    bool_type = 1,
    number_type = 2,
    string_type = 3,
    array_type = 4,
    object_type = 5
  };

  std::int32_t type = null_type;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8, not validated; may hold NUL bytes
  std::vector<JsonValue> items;
  // Keys compare byte for byte. set() and the parser keep each key once; callers that append
  // here directly may repeat one.
  std::vector<std::pair<std::string, JsonValue>> members;

  JsonValue() = default;
  JsonValue(bool value) : type(bool_type), boolean(value) {}
  JsonValue(double value) : type(number_type), number(value) {}
  JsonValue(std::string value) : type(string_type), text(std::move(value)) {}
  // Without this a string literal would convert to bool.
  JsonValue(const char* value) : JsonValue(std::string(value)) {}

  // Deep copy. Assigning from a value nested inside the target is safe.
  JsonValue(const JsonValue& other) = default;
  JsonValue& operator=(const JsonValue& other);
  // Takes text, items and members and leaves them empty; the source keeps tag, boolean and
  // number.
  JsonValue(JsonValue&& other) noexcept;
  JsonValue& operator=(JsonValue&& other) noexcept;

  // The value of the member named `key` (the last one when the key repeats), or null when
  // this is not an object or has no such member.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);

  // Makes this an object and stores `value` under `key`: in place of the first member with
  // that key, else appended.
  void set(std::string key, JsonValue value);

  std::size_t array_size() const { return items.size(); }
  // The caller keeps `index` below array_size().
  const JsonValue& array_at(std::size_t index) const { return items[index]; }
  JsonValue& array_at(std::size_t index) { return items[index]; }

  // Parses `text` into `*out`. False when `out` is null (nothing else happens) or the text is
  // not one JSON value; then `*error`, when given, holds the message, and `*out` holds a
  // partial value that must not be used. A leading UTF-8 byte-order mark is skipped.
  static bool parse(std::string_view text, JsonValue* out, std::string* error = nullptr);

  // Compact JSON of the value. With `sort_keys`, object members are written in ascending byte
  // order of their keys at every depth (stable for repeated keys); the stored order stays.
  std::string dump(bool sort_keys = false) const;
  // Appends the same text as dump() to `out`.
  void write(bool sort_keys, std::string& out) const;
};

// The body of a JSON string for `text`, without the quotation marks: control bytes, the
// quotation mark and the backslash escaped; the slash, DEL and bytes from 0x80 as they are.
std::string json_escape(std::string_view text);

// The shortest decimal text that reads back as exactly `value`: fixed point for magnitudes
// from 1e-6 up to 1e21, else "%g" style ("1e+21", "1e-07"). Infinities, NaN and both zeros
// give "0".
std::string format_number(double value);

// Reads the C-locale decimal number at the start of [first, last) as strtod does (a leading
// "+", overflow to infinity and underflow to zero included), whatever the process locale is.
// The bytes need no terminating NUL; what follows the number is ignored. When `end` is given
// it receives the end of the number read, or `first` when no number starts there (and 0 is
// returned).
double read_number(const char* first, const char* last, const char** end = nullptr);

}  // namespace wrenwin
