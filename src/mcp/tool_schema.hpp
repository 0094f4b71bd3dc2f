// Checks a tool call's arguments before the call leaves the console server: a small subset of
// JSON Schema ("anyOf", "type", "enum", string and number bounds, "items", "properties",
// "required", "additionalProperties": false) with fixed issue texts, then the tool's
// refinements, rules over several arguments written as small JSON tests.
//
// Nothing here keeps state; every function works on the caller's values only. Schemas and
// values come from the JSON reader, whose depth limit bounds the recursion.
#pragma once

#include <string>
#include <vector>

#include "foundation/json.hpp"

namespace wren::mcp {

// Issue texts in the order found: the message alone at the top level, else
// "<path>: <message>" with paths such as "filters.tags[1]".
using SchemaIssues = std::vector<std::string>;

// Checks `arguments` (anything but an object is taken as {}) against `schema`. Accepted:
// `*normalized`, when given, holds the arguments as the schema keeps them (an object). Refused:
// `*message`, when given, holds every issue joined with "; ".
bool validate_tool_arguments(const wrenwin::JsonValue& schema, const wrenwin::JsonValue& arguments,
                             wrenwin::JsonValue* normalized = nullptr,
                             std::string* message = nullptr);

// Validates one value at `path`, adding its issues to `issues`. `*normalized` receives the
// accepted value; after a refusal it holds nothing useful.
bool validate_schema_value(SchemaIssues& issues, const wrenwin::JsonValue& schema,
                           const wrenwin::JsonValue& value, const std::string& path,
                           wrenwin::JsonValue& normalized);

// The object rules of validate_schema_value: `value` is an object and `schema` an object.
bool validate_schema_object(SchemaIssues& issues, const wrenwin::JsonValue& schema,
                            const wrenwin::JsonValue& value, const std::string& path,
                            wrenwin::JsonValue& normalized);

// Evaluates every rule of `refinements` (an array of {"test", "message"}; anything else holds)
// over the normalised arguments. False when any test fails; `*message` then holds the failing
// rules' messages ("Invalid input" for a rule without one) joined with "; ".
bool apply_refinements(const wrenwin::JsonValue& refinements, const wrenwin::JsonValue& arguments,
                       std::string* message = nullptr);

// The truth of one refinement test over `arguments`; a test that is not an object, or has no
// well-formed form, is true.
bool check_refinements(const wrenwin::JsonValue& test, const wrenwin::JsonValue& arguments);

}  // namespace wren::mcp
