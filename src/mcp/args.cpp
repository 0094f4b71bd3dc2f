/*
 * Reads the arguments of a command out of its JSON request and builds the JSON that answers it.
 * The typed getters all look members up through Args::find, so a missing member and a JSON null
 * reach them as the same thing. A bad value goes to refuse, which throws and never returns, so the
 * code after such a call can rely on the check having passed. opt_one_of and require_string add
 * their own rules on top of opt_string. The json_ and put functions serve the other direction and
 * keep no state between calls.
 */
#include "mcp/args.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/script/edits.hpp"
#include "core/store/note_color.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"

namespace wren::mcp {
namespace {

using wrenwin::JsonValue;

// Well below 2^53 (about 9.007e15), so each whole number under it is held exactly by a double and
// fits std::int64_t. format_limit uses the same bound to keep its fixed notation short.
constexpr double kIntegerBound = 1e15;

// Shared by require_string and trim_text, so a text refused there as blank is exactly one that
// trim_text would reduce to nothing.
bool is_trimmed_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "command: "name"", the start of most messages.
std::string prefix(const Args& args, std::string_view name) {
  // For the command star and the argument zguid this gives star: "zguid", and callers append a
  // text that starts with a space.
  std::string text = args.command;
  text += ": \"";
  text += name;
  text += '"';
  return text;
}

}  // namespace

void refuse(std::string message) { throw Refusal(std::move(message)); }

const JsonValue* Args::find(std::string_view name) const {
  const JsonValue* value = request.find(name);
  // Folding null into absent lets {"limit": null} fall back to the default instead of failing the
  // type check of a getter.
  if (value == nullptr || value->type == JsonValue::null_type) return nullptr;
  return value;
}

std::optional<bool> Args::opt_bool(std::string_view name) const {
  const JsonValue* value = find(name);
  if (value == nullptr) return std::nullopt;
  // Nothing is converted: 1 and "true" are refused just as an object would be.
  if (value->type != JsonValue::bool_type) refuse(prefix(*this, name) + " must be true or false.");
  return value->boolean;
}

std::optional<std::int64_t> Args::opt_int(std::string_view name, std::optional<std::int64_t> min,
                                          std::optional<std::int64_t> max) const {
  const JsonValue* value = find(name);
  if (value == nullptr) return std::nullopt;
  // Checked before the conversion: turning 1e300 or an infinity into an integer is undefined.
  const double x = value->number;
  // JSON has one number type, so wholeness is tested by value: 3.0 passes as 3, 2.5 fails because
  // its floor is 2, and 1e15 itself is refused.
  if (value->type != JsonValue::number_type || !std::isfinite(x) || std::floor(x) != x ||
      std::fabs(x) >= kIntegerBound)
    refuse(prefix(*this, name) + " must be an integer.");
  const auto n = static_cast<std::int64_t>(x);
  // Both limits are inclusive: with a minimum of 1 and a maximum of 500, 1 and 500 pass while 0
  // and 501 are refused.
  if (min && n < *min)
    refuse(prefix(*this, name) + " must be " + std::to_string(*min) + " or more.");
  if (max && n > *max)
    refuse(prefix(*this, name) + " must be " + std::to_string(*max) + " or less.");
  return n;
}

std::optional<double> Args::opt_number(std::string_view name, std::optional<double> min,
                                       std::optional<double> max) const {
  const JsonValue* value = find(name);
  if (value == nullptr) return std::nullopt;
  // The finite test has to come before the limits, because every comparison with NaN is false and
  // NaN would pass both of them.
  if (value->type != JsonValue::number_type || !std::isfinite(value->number))
    refuse(prefix(*this, name) + " must be a number.");
  const double x = value->number;
  // format_limit is used because std::to_string would write 0.5 as "0.500000".
  if (min && x < *min) refuse(prefix(*this, name) + " must be " + format_limit(*min) + " or more.");
  if (max && x > *max) refuse(prefix(*this, name) + " must be " + format_limit(*max) + " or less.");
  return x;
}

std::optional<std::string> Args::opt_string(std::string_view name) const {
  const JsonValue* value = find(name);
  if (value == nullptr) return std::nullopt;
  if (value->type != JsonValue::string_type) refuse(prefix(*this, name) + " must be a string.");
  return value->text;
}

std::optional<std::string> Args::opt_one_of(std::string_view name,
                                            const std::vector<std::string_view>& choices) const {
  std::optional<std::string> text = opt_string(name);
  if (!text) return text;
  // The match is exact, case included, so "Main" does not stand for "main".
  if (std::find(choices.begin(), choices.end(), *text) == choices.end())
    refuse(prefix(*this, name) + " is \u201c" + *text + "\u201d; it must be one of " +
           quote_list(choices) + ".");
  return text;
}

std::optional<std::vector<std::string>> Args::opt_string_list(std::string_view name) const {
  const JsonValue* value = find(name);
  if (value == nullptr) return std::nullopt;
  // A lone string is taken whole and not split: "a, b" becomes one item.
  if (value->type == JsonValue::string_type) return std::vector<std::string>{value->text};
  const auto not_string = [](const JsonValue& item) { return item.type != JsonValue::string_type; };
  // An empty array passes and yields an empty list, which a caller can tell from the nullopt of an
  // absent argument. A null inside the array is refused, since only strings count as items.
  if (value->type != JsonValue::array_type ||
      std::any_of(value->items.begin(), value->items.end(), not_string))
    refuse(prefix(*this, name) + " must be an array of strings.");
  std::vector<std::string> list;
  list.reserve(value->items.size());
  for (const JsonValue& item : value->items) list.push_back(item.text);
  return list;
}

std::string Args::require_string(std::string_view name, bool allow_blank) const {
  std::optional<std::string> text = opt_string(name);
  if (!text) refuse(command + " requires \"" + std::string(name) + "\".");
  // all_of is true for an empty range, so "" is refused here together with texts made only of
  // blanks.
  if (!allow_blank && std::all_of(text->begin(), text->end(), is_trimmed_byte))
    refuse(prefix(*this, name) + " is empty.");
  // Dereferencing the optional gives an lvalue, which a return would copy; the move avoids that.
  return std::move(*text);
}

void Args::check_unknown(const std::vector<std::string_view>& allowed) const {
  // The views point at the request's own keys, which stay unchanged for the length of this call.
  std::vector<std::string_view> unknown;
  for (const auto& [key, value] : request.members) {
    if (key == "cmd" || std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    unknown.push_back(key);
  }
  if (unknown.empty()) return;
  // std::unique drops only neighbours that are equal, so the sort must come first. Unknown members
  // foo, bar, foo are reported as "bar", "foo".
  std::sort(unknown.begin(), unknown.end());
  unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
  refuse(command + ": unknown argument " + quote_list(unknown) +
         ". It takes: " + (allowed.empty() ? std::string("none") : quote_list(allowed)) + ".");
}

std::string quote_list(const std::vector<std::string_view>& names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty()) text += ", ";
    text += '"';
    text += name;
    text += '"';
  }
  return text;
}

std::string format_limit(double limit) {
  char buffer[64];
  // 4 takes the fixed form and becomes "4.0"; 0.5 and 1e15 take the general form and become "0.5"
  // and "1e+15".
  const bool whole =
      std::isfinite(limit) && std::floor(limit) == limit && std::fabs(limit) < kIntegerBound;
  // std::to_chars ignores the locale and writes no terminating NUL, so the string is cut at the
  // returned pointer. The fixed form needs at most 18 characters: a sign, 15 digits and ".0".
  const auto written =
      whole ? std::to_chars(buffer, buffer + sizeof buffer, limit, std::chars_format::fixed, 1)
            : std::to_chars(buffer, buffer + sizeof buffer, limit, std::chars_format::general, 6);
  return std::string(buffer, written.ptr);
}

std::string trim_text(std::string_view text) {
  std::size_t first = 0;
  // One past the last byte kept. The second loop stops at first, so an all-blank text ends as an
  // empty range and not a negative one.
  std::size_t last = text.size();
  while (first < last && is_trimmed_byte(text[first])) ++first;
  while (last > first && is_trimmed_byte(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

std::string tag_argument(std::string_view tag, std::string_view context) {
  std::string message;
  // An empty result is what marks a refused tag; the reason is then taken from message.
  const std::u16string normalised =
      core::script::check_tag(to_utf16(std::string(tag)), context, message);
  if (normalised.empty()) refuse(std::move(message));
  return to_utf8(normalised);
}

std::string color_argument(std::string_view value, std::string_view context) {
  // Only the label is lowered for the comparison, so a name in the table has to be lower case to
  // match. Whichever of the two matched, the name is returned, and callers deal with a single
  // spelling.
  const std::string key = core::ascii_lower(trim_text(value));
  for (const core::NoteColor& color : core::NoteColor::all()) {
    if (color.name == key || core::ascii_lower(color.label) == key) return std::string(color.name);
  }
  refuse(std::string(context) + ": \u201c" + std::string(value) +
         "\u201d is not a note colour. The colours are: " + color_names() + ".");
}

const std::string& color_names() {
  // The initialiser of a function-local static runs once, even when threads arrive together, so
  // the returned reference stays valid and unchanged.
  static const std::string names = [] {
    std::string text;
    for (const core::NoteColor& color : core::NoteColor::all()) {
      if (!text.empty()) text += ", ";
      text += color.name;
    }
    return text;
  }();
  return names;
}

bool external_control_allowed() { return setting_bool("WrenfolioAllowExternalControl", false); }

JsonValue json_string(std::string text) { return JsonValue(std::move(text)); }

JsonValue json_array() {
  JsonValue value;
  value.type = JsonValue::array_type;
  return value;
}

JsonValue json_object() {
  JsonValue value;
  value.type = JsonValue::object_type;
  return value;
}

JsonValue json_null() { return JsonValue(); }

JsonValue error_json(std::string message) {
  JsonValue value = json_object();
  put(value, "ok", false);
  put(value, "error", message);
  return value;
}

void json_append(JsonValue& array, JsonValue value) {
  // Whatever a value of another kind held before is lost here.
  if (array.type != JsonValue::array_type) array = json_array();
  array.items.push_back(std::move(value));
}

const JsonValue* json_find(const JsonValue& value, const char* key) {
  // Making a string or a view from a null pointer is undefined, so null is answered before the
  // lookup.
  if (key == nullptr) return nullptr;
  return value.find(key);
}

void put(JsonValue& object, std::string key, const std::string& value) {
  object.set(std::move(key), JsonValue(value));
}
// Without this overload a string literal would pick the bool one, because a pointer converts to
// bool in preference to std::string, and the answer would hold true in place of the text.
void put(JsonValue& object, std::string key, const char* value) {
  object.set(std::move(key), JsonValue(std::string(value ? value : "")));
}
void put(JsonValue& object, std::string key, std::int32_t value) {
  object.set(std::move(key), JsonValue(static_cast<double>(value)));
}
// The number is stored as a double, so magnitudes above 2^53 may be rounded.
void put(JsonValue& object, std::string key, std::int64_t value) {
  object.set(std::move(key), JsonValue(static_cast<double>(value)));
}
void put(JsonValue& object, std::string key, double value) {
  object.set(std::move(key), JsonValue(value));
}
void put(JsonValue& object, std::string key, bool value) {
  object.set(std::move(key), JsonValue(value));
}
// Takes rvalues only: a caller must write std::move for a named value and thereby gives up its
// contents.
void put(JsonValue& object, std::string key, JsonValue&& value) {
  object.set(std::move(key), std::move(value));
}

}  // namespace wren::mcp
