// The arguments of one application command and the checks every handler shares.
//
// - A handler reads its arguments only through the `Args` getters; each refuses a bad value by
//   throwing a `Refusal` whose message names the command and the argument. A member whose value
//   is JSON null counts as absent everywhere.
// - The channel turns a `Refusal` thrown inside a handler's call into the command's failure
//   answer; a handler that refuses later (from a store job or a delayed step) answers that
//   failure itself with `error_json`.
// - The small JSON functions below are what handlers build their answers with; `put` keeps a
//   key once (a second put replaces the value where it stands).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"

namespace wren::mcp {

// A refusal to run a command, with the text the client receives. The text is `message()`:
// it may quote arguments that hold NULs, where `what()` would end.
class Refusal : public std::exception {
 public:
  explicit Refusal(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void refuse(std::string message);

struct Args {
  std::string command;         // the command name as requested
  wrenwin::JsonValue request;  // the whole request object, "cmd" included

  // The member's value (the last one when the name repeats), or null when it is missing or
  // JSON null.
  const wrenwin::JsonValue* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }

  std::optional<bool> opt_bool(std::string_view name) const;
  // A whole number below 10^15 in magnitude, within the limits that are given.
  std::optional<std::int64_t> opt_int(std::string_view name,
                                      std::optional<std::int64_t> min = std::nullopt,
                                      std::optional<std::int64_t> max = std::nullopt) const;
  // A finite number within the limits that are given.
  std::optional<double> opt_number(std::string_view name, std::optional<double> min = std::nullopt,
                                   std::optional<double> max = std::nullopt) const;
  std::optional<std::string> opt_string(std::string_view name) const;
  // A text equal to one of `choices`.
  std::optional<std::string> opt_one_of(std::string_view name,
                                        const std::vector<std::string_view>& choices) const;
  // One string as a list of one, or an array of strings.
  std::optional<std::vector<std::string>> opt_string_list(std::string_view name) const;
  // Present, and unless `allow_blank` not only blanks, tabs and line ends; never trimmed.
  std::string require_string(std::string_view name, bool allow_blank = false) const;
  // Refuses members other than "cmd" whose names are not in `allowed` (given in catalogue
  // order, which the message keeps).
  void check_unknown(const std::vector<std::string_view>& allowed) const;
};

// Each name between double quotes, joined by ", ".
std::string quote_list(const std::vector<std::string_view>& names);
// A limit in a message, C locale: "4.0" for a whole number below 10^15 in magnitude, else the
// shortest of six significant digits ("0.5").
std::string format_limit(double limit);

// Without spaces, tabs, LF and CR at either end (other white space stays).
std::string trim_text(std::string_view text);
// The tag normalised (no leading "#", lower case), or a refusal naming `context`.
std::string tag_argument(std::string_view tag, std::string_view context);
// The name of the note colour `value` names (by name or display name, any ASCII case, blanks
// around ignored), or a refusal naming `context` and listing the colours.
std::string color_argument(std::string_view value, std::string_view context);
// The 11 colour names in table order, joined by ", ".
const std::string& color_names();

// The setting that lets scripts and clients change notes; read anew on every call.
bool external_control_allowed();

// The JSON values handlers answer with.
wrenwin::JsonValue json_string(std::string text);
wrenwin::JsonValue json_array();
wrenwin::JsonValue json_object();
wrenwin::JsonValue json_null();
// The failure answer for `message`: "ok": false, then "error".
wrenwin::JsonValue error_json(std::string message);
// Appends to an array; a value of another kind becomes an empty array first.
void json_append(wrenwin::JsonValue& array, wrenwin::JsonValue value);
// The member `key` of an object, or null when `value` is not an object or lacks it.
const wrenwin::JsonValue* json_find(const wrenwin::JsonValue& value, const char* key);

// Sets one member of an object (replacing an equal key where it stands, else appending).
void put(wrenwin::JsonValue& object, std::string key, const std::string& value);
void put(wrenwin::JsonValue& object, std::string key, const char* value);  // null: ""
void put(wrenwin::JsonValue& object, std::string key, std::int32_t value);
void put(wrenwin::JsonValue& object, std::string key, std::int64_t value);
void put(wrenwin::JsonValue& object, std::string key, double value);
void put(wrenwin::JsonValue& object, std::string key, bool value);
void put(wrenwin::JsonValue& object, std::string key, wrenwin::JsonValue&& value);

}  // namespace wren::mcp
