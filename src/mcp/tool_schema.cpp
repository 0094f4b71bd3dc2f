/*
 * Checks JSON values against a subset of JSON Schema and evaluates extra rules that tie several
 * arguments together. validate_tool_arguments starts the schema check; validate_schema_value then
 * calls itself through arrays and objects, adding issues with their paths to one shared list and
 * building a normalized copy that holds only what the schema lets through. The copy is meaningful
 * only when the check succeeds. apply_refinements is a separate pass over an argument object, with
 * check_refinements evaluating each rule's test recursively. Both passes collect their failures
 * and join them with "; " into a single message.
 */
#include "mcp/tool_schema.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace wren::mcp {

using wrenwin::JsonValue;

namespace {

void add_issue(SchemaIssues& issues, const std::string& path, std::string_view message) {
  if (path.empty()) {
    issues.emplace_back(message);
    return;
  }
  std::string issue;
  issue.reserve(path.size() + 2 + message.size());
  issue.append(path).append(": ").append(message);
  issues.push_back(std::move(issue));
}

std::string join(const std::vector<std::string>& parts) {
  std::size_t size = 0;
  for (const std::string& part : parts) size += part.size() + 2;
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "; ";
    out += parts[i];
  }
  return out;
}

// Paths grow into forms like "notes[0].title"; at the root the key stands alone, without a leading
// dot.
std::string member_path(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

const char* kind_name(const JsonValue& value) {
  switch (value.type) {
    case JsonValue::bool_type: return "boolean";
    case JsonValue::number_type: return "number";
    case JsonValue::string_type: return "string";
    case JsonValue::array_type: return "array";
    case JsonValue::object_type: return "object";
    default: return "null";
  }
}

bool matches_type(std::string_view name, const JsonValue& value) {
  if (name == "string") return value.type == JsonValue::string_type;
  if (name == "number") return value.type == JsonValue::number_type && std::isfinite(value.number);
  // 3.0 passes as an integer and 3.5 does not. The finite check is needed because infinity equals
  // its own floor.
  if (name == "integer")
    return value.type == JsonValue::number_type && std::isfinite(value.number) &&
           value.number == std::floor(value.number);
  if (name == "boolean") return value.type == JsonValue::bool_type;
  if (name == "null") return value.type == JsonValue::null_type;
  if (name == "object") return value.type == JsonValue::object_type;
  if (name == "array") return value.type == JsonValue::array_type;
  return true;  // a type this checker does not know constrains nothing
}

// Equality of "enum" and "equals": numbers by value, containers by their compact text.
bool json_equal(const JsonValue& a, const JsonValue& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case JsonValue::null_type: return true;
    case JsonValue::bool_type: return a.boolean == b.boolean;
    case JsonValue::number_type: return a.number == b.number;
    case JsonValue::string_type: return a.text == b.text;
    default: return a.dump() == b.dump();
  }
}

// A string as its raw text, anything else as compact JSON.
std::string enum_text(const JsonValue& value) {
  return value.type == JsonValue::string_type ? value.text : value.dump();
}

// UTF-16 units of UTF-8 text, without decoding: every byte but a continuation byte (10xxxxxx)
// counts 1, and a four-byte lead (11110xxx and above) 1 more. Arguments may carry megabytes of
// Markdown, so eight bytes are counted at once: bit 7 of each byte of the masks below marks a
// continuation byte or a four-byte lead, and byte-wide counters gather those marks for up to
// 31 words, little enough that their sum still fits in one byte.
std::size_t utf16_length(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const char* p = text.data();
  std::size_t left = text.size();
  // Starts from the byte count and corrects it: a four-byte emoji comes to 4 - 3 + 1 = 2 units, a
  // two-byte letter to 2 - 1 = 1.
  std::size_t length = left;
  while (left >= 8) {
    // A word holds at most 8 marks of one kind, so 31 words give at most 248, which fits in a
    // byte; 32 words could reach 256 and overflow the sum below.
    const std::size_t words = std::min<std::size_t>(left / 8, 31);
    std::uint64_t continuations = 0, four_byte_leads = 0;
    for (std::size_t i = 0; i < words; ++i, p += 8) {
      std::uint64_t w;
      // memcpy allows p to be unaligned. The byte order of the machine does not matter, as marks
      // are only counted.
      std::memcpy(&w, p, 8);
      // Shifting w left by one lifts bit 6 of each byte to bit 7, so the mask keeps the bytes
      // whose top bits are 10. The shift right by 7 then leaves each mark as a 1 at the bottom of
      // its byte, ready for adding.
      continuations += (w & ~(w << 1) & kHigh) >> 7;
      four_byte_leads += (w & (w << 1) & (w << 2) & (w << 3) & kHigh) >> 7;
    }
    left -= words * 8;
    // Multiplying by kOnes gathers the sum of all eight byte counters in the top byte, and the
    // shift by 56 brings it down.
    length = length - ((continuations * kOnes) >> 56) + ((four_byte_leads * kOnes) >> 56);
  }
  for (; left > 0; --left, ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    length = length - (byte >= 0x80 && byte <= 0xBF) + (byte >= 0xF0);
  }
  return length;
}

const JsonValue* number_member(const JsonValue& schema, std::string_view key) {
  const JsonValue* member = schema.find(key);
  return member && member->type == JsonValue::number_type ? member : nullptr;
}

// "type": adds the mismatch issue and answers false, or answers true.
bool check_type(SchemaIssues& issues, const JsonValue& type, const JsonValue& value,
                const std::string& path) {
  if (type.type == JsonValue::string_type && matches_type(type.text, value)) return true;
  std::string expected;
  if (type.type == JsonValue::string_type) {
    expected = type.text;
  } else if (type.type == JsonValue::array_type) {
    // One matching name is enough. The names passed on the way are kept for the message:
    // ["string","null"] against 5 gives "Expected string | null, received number".
    for (const JsonValue& name : type.items) {
      if (name.type != JsonValue::string_type) continue;
      if (matches_type(name.text, value)) return true;
      if (!expected.empty()) expected += " | ";
      expected += name.text;
    }
  }
  // Only "integer" on its own gets this wording; a list such as ["integer","null"] keeps the
  // general form.
  if (expected == "integer" && value.type == JsonValue::number_type) {
    add_issue(issues, path, "Expected integer, received float");
  } else {
    add_issue(issues, path, "Expected " + expected + ", received " + kind_name(value));
  }
  return false;
}

bool check_enum(SchemaIssues& issues, const JsonValue& allowed, const JsonValue& value,
                const std::string& path) {
  // An empty list matches nothing and so refuses every value.
  for (const JsonValue& candidate : allowed.items)
    if (json_equal(candidate, value)) return true;
  std::string message = "Invalid enum value. Expected ";
  for (std::size_t i = 0; i < allowed.items.size(); ++i) {
    if (i) message += " | ";
    message.append("'").append(enum_text(allowed.items[i])).append("'");
  }
  message.append(", received '").append(enum_text(value)).append("'");
  add_issue(issues, path, message);
  return false;
}

// The bounds of strings and numbers: the lower bound reports and goes on, the upper rejects.
bool check_bounds(SchemaIssues& issues, const JsonValue& schema, double size,
                  const std::string& path, const char* lower_key, const char* upper_key,
                  const char* too_small, const char* too_large, const char* unit) {
  // Both bounds are inclusive, and one that is missing or not a number is skipped. A value below
  // the lower bound is still held against the upper, so minimum 5 with maximum 2 reports two
  // issues for 3.
  bool ok = true;
  if (const JsonValue* lower = number_member(schema, lower_key); lower && lower->number > size) {
    add_issue(issues, path, too_small + wrenwin::format_number(lower->number) + unit);
    ok = false;
  }
  if (const JsonValue* upper = number_member(schema, upper_key); upper && upper->number < size) {
    add_issue(issues, path, too_large + wrenwin::format_number(upper->number) + unit);
    return false;
  }
  return ok;
}

bool validate_array(SchemaIssues& issues, const JsonValue& schema, const JsonValue& value,
                    const std::string& path, JsonValue& normalized) {
  const JsonValue* items = schema.find("items");
  if (!items) {
    normalized = value;
    return true;
  }
  normalized = JsonValue();
  normalized.type = JsonValue::array_type;
  normalized.items.reserve(value.items.size());
  // After the first failure the array is refused: the other elements are still checked for
  // their issues, into one scratch value.
  JsonValue scratch;
  bool ok = true;
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    const std::string element_path = path + "[" + std::to_string(i) + "]";
    JsonValue& element = ok ? normalized.items.emplace_back() : scratch;
    // The call stands left of && so that it runs even when ok is already false; the other way
    // round, elements after the first failure would go unchecked and their issues would be lost.
    ok = validate_schema_value(issues, *items, value.items[i], element_path, element) && ok;
  }
  return ok;
}

}  // namespace

bool validate_schema_value(SchemaIssues& issues, const JsonValue& schema, const JsonValue& value,
                           const std::string& path, JsonValue& normalized) {
  // A schema without members, or one that is no object, constrains nothing: the value passes
  // unchanged.
  if (schema.type != JsonValue::object_type || schema.members.empty()) {
    normalized = value;
    return true;
  }

  if (const JsonValue* any_of = schema.find("anyOf");
      any_of && any_of->type == JsonValue::array_type) {
    for (const JsonValue& alternative : any_of->items) {
      // Each alternative reports into a list of its own, which is dropped, so the caller sees one
      // "Invalid input" instead of the complaints of every branch. A failed branch may leave a
      // partial result in normalized, but a successful one assigns it afresh. Keywords beside
      // "anyOf" are not looked at.
      SchemaIssues own;
      if (validate_schema_value(own, alternative, value, path, normalized)) return true;
    }
    add_issue(issues, path, "Invalid input");
    return false;
  }

  // Type and enum come before the bounds and end the check on failure, so a value of the wrong
  // type yields a single issue.
  if (const JsonValue* type = schema.find("type"); type && !check_type(issues, *type, value, path))
    return false;
  if (const JsonValue* allowed = schema.find("enum");
      allowed && allowed->type == JsonValue::array_type) {
    if (!check_enum(issues, *allowed, value, path)) return false;
  }

  // The value's own type picks the bounds, not the schema's: without a "type", "maxLength" still
  // limits strings and leaves numbers alone.
  switch (value.type) {
    case JsonValue::string_type:
      if (!check_bounds(issues, schema, static_cast<double>(utf16_length(value.text)), path,
                        "minLength", "maxLength", "String must contain at least ",
                        "String must contain at most ", " character(s)"))
        return false;
      break;
    case JsonValue::number_type:
      if (!check_bounds(issues, schema, value.number, path, "minimum", "maximum",
                        "Number must be greater than or equal to ",
                        "Number must be less than or equal to ", ""))
        return false;
      break;
    case JsonValue::array_type: return validate_array(issues, schema, value, path, normalized);
    case JsonValue::object_type:
      return validate_schema_object(issues, schema, value, path, normalized);
    default: break;
  }
  normalized = value;
  return true;
}

// Builds the accepted object by walking the schema, not the value. With "properties" listing title
// and then tags as unconstrained, {"x":1,"tags":[],"title":"a"} becomes {"title":"a","tags":[]}:
// the order is the schema's, and x is dropped without an issue. Checking goes on after a failure
// so that one message can name the other bad or missing members too.
bool validate_schema_object(SchemaIssues& issues, const JsonValue& schema, const JsonValue& value,
                            const std::string& path, JsonValue& normalized) {
  JsonValue result;
  result.type = JsonValue::object_type;
  bool ok = true;

  const JsonValue* properties = schema.find("properties");
  if (properties && properties->type == JsonValue::object_type) {
    for (const auto& [key, property] : properties->members) {
      const JsonValue* member = value.find(key);
      if (!member) continue;
      JsonValue accepted;
      if (validate_schema_value(issues, property, *member, member_path(path, key), accepted))
        result.members.emplace_back(key, std::move(accepted));
      else
        ok = false;
    }
  }

  if (const JsonValue* required = schema.find("required");
      required && required->type == JsonValue::array_type) {
    for (const JsonValue& key : required->items) {
      // Presence is enough here: a member holding null satisfies "required", and its value is
      // judged only through "properties".
      if (key.type != JsonValue::string_type || value.find(key.text)) continue;
      add_issue(issues, member_path(path, key.text), "Required");
      ok = false;
    }
  }

  const JsonValue* additional = schema.find("additionalProperties");
  // Having "properties" is enough to close the object, even beside "additionalProperties" true.
  // When the object is open, the loop above has accepted nothing, so appending all the members
  // repeats none.
  const bool closed = properties || (additional && additional->type == JsonValue::bool_type &&
                                     !additional->boolean);
  if (!closed)
    result.members.insert(result.members.end(), value.members.begin(), value.members.end());

  normalized = std::move(result);
  return ok;
}

// Arguments that are not an object, such as null, are checked as {}, so a missing title reads
// "title: Required" and not as a type mismatch. The normalized result is written only on success
// and the message only on failure; either pointer may be null.
bool validate_tool_arguments(const JsonValue& schema, const JsonValue& arguments,
                             JsonValue* normalized, std::string* message) {
  static const JsonValue empty_object = [] {
    JsonValue object;
    object.type = JsonValue::object_type;
    return object;
  }();
  const JsonValue& checked = arguments.type == JsonValue::object_type ? arguments : empty_object;

  SchemaIssues issues;
  JsonValue result;
  if (!validate_schema_value(issues, schema, checked, std::string(), result)) {
    if (message) *message = issues.empty() ? std::string("Invalid input") : join(issues);
    return false;
  }
  if (!normalized) return true;
  if (result.type == JsonValue::object_type)
    *normalized = std::move(result);
  else
    *normalized = empty_object;
  return true;
}

// Evaluates one test object, true meaning the arguments satisfy it. The first recognised key, in
// the order of the branches below, decides alone, and other keys beside it are ignored. A test of
// no known form passes, which a "not" around it turns into a failure. An empty "or" fails and an
// empty "and" passes.
bool check_refinements(const JsonValue& test, const JsonValue& arguments) {
  if (test.type != JsonValue::object_type) return true;

  if (const JsonValue* any = test.find("or"); any && any->type == JsonValue::array_type) {
    for (const JsonValue& part : any->items)
      if (check_refinements(part, arguments)) return true;
    return false;
  }
  if (const JsonValue* all = test.find("and"); all && all->type == JsonValue::array_type) {
    for (const JsonValue& part : all->items)
      if (!check_refinements(part, arguments)) return false;
    return true;
  }
  if (const JsonValue* negated = test.find("not")) return !check_refinements(*negated, arguments);
  // Holds when both tests agree, whether both pass or both fail: with two "defined" tests, the
  // arguments must come together or not at all.
  if (const JsonValue* same = test.find("same");
      same && same->type == JsonValue::array_type && same->items.size() == 2)
    return check_refinements(same->items[0], arguments) ==
           check_refinements(same->items[1], arguments);
  // An argument given as null counts as defined, since only its presence is tested.
  if (const JsonValue* key = test.find("defined"); key && key->type == JsonValue::string_type)
    return arguments.find(key->text) != nullptr;
  if (const JsonValue* key = test.find("nonBlank"); key && key->type == JsonValue::string_type) {
    const JsonValue* member = arguments.find(key->text);
    if (!member || member->type != JsonValue::string_type) return false;
    return member->text.find_first_not_of(" \t\n\v\f\r") != std::string::npos;
  }
  if (const JsonValue* equals = test.find("equals");
      equals && equals->type == JsonValue::array_type && equals->items.size() == 2 &&
      equals->items[0].type == JsonValue::string_type) {
    // An absent argument equals nothing, not even null.
    const JsonValue* member = arguments.find(equals->items[0].text);
    return member && json_equal(*member, equals->items[1]);
  }
  if (const JsonValue* count = test.find("count")) {
    const JsonValue* of = count->find("of");
    const JsonValue* wanted = count->find("equals");
    if (!of || of->type != JsonValue::array_type || !wanted ||
        wanted->type != JsonValue::number_type)
      return true;
    // With "of" naming id and path and "equals" 1, exactly one of the two must be given. A key
    // listed twice counts twice, and a fractional target is cut, so 1.9 asks for 1.
    double present = 0;
    for (const JsonValue& key : of->items)
      if (key.type == JsonValue::string_type && arguments.find(key.text)) ++present;
    // Compared as doubles: converting a huge or infinite number to an integer is undefined.
    return present == std::trunc(wanted->number);
  }
  return true;
}

// Runs each rule even after one has failed, so the message carries the texts of all broken rules
// in catalogue order. Rules that are no object or have no "test" are passed over, and the message
// is left untouched when nothing fails.
bool apply_refinements(const JsonValue& refinements, const JsonValue& arguments,
                       std::string* message) {
  if (refinements.type != JsonValue::array_type) return true;
  std::vector<std::string> failed;
  for (const JsonValue& rule : refinements.items) {
    if (rule.type != JsonValue::object_type) continue;
    const JsonValue* test = rule.find("test");
    if (!test || check_refinements(*test, arguments)) continue;
    const JsonValue* text = rule.find("message");
    failed.push_back(text && text->type == JsonValue::string_type ? text->text : "Invalid input");
  }
  if (failed.empty()) return true;
  if (message) *message = join(failed);
  return false;
}

}  // namespace wren::mcp
