// The tool catalogue the program ships, held against the command catalogue it names: clients
// must see the same commands, arguments and texts as the "commands" command describes, and a
// schema must refuse no call that the command's handler would take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json_text.hpp"
#include "mcp/args.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/tool_catalog.hpp"
#include "mcp/tool_schema.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using wren::mcp::ArgSpec;
using wren::mcp::Command;
using wren::mcp::ToolSpec;
using wrenwin::JsonValue;

// The folder comes from a compile definition. The last test compares this file byte for byte with
// the copy the build places beside the program.
const fs::path kShipped = fs::path(WREN_SHIPPED_AUTOMATION) / "WrenfolioMCPTools.json";

using wren::testing::json;

// Reads the file once, at the first use, and shares the result among the tests in this process.
// The lambda uses EXPECT_TRUE because the ASSERT macros return without a value and so do not
// compile in a function that has to return the tools.
const std::vector<ToolSpec>& shipped() {
  static const std::vector<ToolSpec> tools = [] {
    wren::mcp::ToolCatalog catalog;
    std::string error;
    EXPECT_TRUE(catalog.read_tool_catalog(kShipped, &error)) << error;
    return catalog.tools;
  }();
  return tools;
}

// A missing name records a failure and gives back an empty spec that lives as long as the program,
// so the reference stays valid and the caller can go on to its own checks.
const ToolSpec& tool(const std::string& name) {
  static const ToolSpec none;
  for (const ToolSpec& spec : shipped())
    if (spec.name == name) return spec;
  ADD_FAILURE() << "no tool " << name;
  return none;
}

// The refusal text of a call, or "" when the schema and the refinements take it; the
// normalised arguments land in `*normalized`.
std::string check_call(const ToolSpec& spec, const JsonValue& arguments,
                       JsonValue* normalized = nullptr) {
  JsonValue accepted;
  std::string message;
  if (!wren::mcp::validate_tool_arguments(spec.input_schema, arguments, &accepted, &message))
    return message;
  // The refinements see the normalised arguments, and just when the schema has taken them, so a
  // call that breaks both reports the schema's message. On either refusal `*normalized` keeps its
  // old value.
  if (!wren::mcp::apply_refinements(spec.refinements, accepted, &message)) return message;
  if (normalized) *normalized = std::move(accepted);
  return "";
}

TEST(ShippedTools, ListOneToolPerCommandInCatalogueOrder) {
  const std::vector<Command>& commands = wren::mcp::command_catalogue_get();
  // Both lists are walked with one index below, so a difference in length has to stop the test
  // here. The fixed count then makes adding or removing a command a deliberate change in this test
  // as well.
  ASSERT_EQ(shipped().size(), commands.size());
  ASSERT_EQ(shipped().size(), 21u);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& command = commands[i];
    const ToolSpec& spec = shipped()[i];
    SCOPED_TRACE(command.name);
    EXPECT_EQ(spec.name, "zt_" + command.name);
    EXPECT_EQ(spec.cmd, command.name);
    EXPECT_EQ(spec.description, command.description);
    // Compares whether the command has a mutating condition at all. A command that changes data
    // for some arguments only is therefore still marked as mutating for every call.
    EXPECT_EQ(spec.mutates, static_cast<bool>(command.mutating_when));

    const JsonValue& schema = spec.input_schema;
    const JsonValue* properties = schema.find("properties");
    ASSERT_NE(properties, nullptr);
    ASSERT_EQ(properties->members.size(), command.args.size());
    JsonValue required;
    // The type is set by hand so that a command without required arguments is compared as an empty
    // array; no item would be added to make it one.
    required.type = JsonValue::array_type;
    for (std::size_t a = 0; a < command.args.size(); ++a) {
      const ArgSpec& arg = command.args[a];
      const auto& [key, property] = properties->members[a];
      EXPECT_EQ(key, arg.name);
      const JsonValue* description = property.find("description");
      ASSERT_NE(description, nullptr) << arg.name;
      EXPECT_EQ(description->text, arg.description);
      // A list argument takes a single string as well as an array, so its schema has "anyOf" and
      // no "type" of its own. The text comparison also fixes the order of the two forms.
      if (arg.type == "string[]") {
        const JsonValue* any_of = property.find("anyOf");
        ASSERT_NE(any_of, nullptr) << arg.name;
        EXPECT_EQ(any_of->dump(),
                  R"([{"type":"string"},{"type":"array","items":{"type":"string"}}])");
      } else {
        const JsonValue* type = property.find("type");
        ASSERT_NE(type, nullptr) << arg.name;
        EXPECT_EQ(type->text, arg.type) << arg.name;
      }
      // Names are collected in argument order, so the comparison below checks the order of
      // "required" as well as its content.
      if (arg.required) required.items.emplace_back(arg.name);
    }
    ASSERT_NE(schema.find("required"), nullptr);
    EXPECT_EQ(schema.find("required")->dump(), required.dump());
    ASSERT_NE(schema.find("additionalProperties"), nullptr);
    EXPECT_EQ(schema.find("additionalProperties")->dump(), "false");
  }
}

// The protocol's client library drops the whole tool list over any one of these.
TEST(ShippedTools, MeetTheRulesOfTheClientLibrary) {
  // Parses the file directly instead of going through ToolCatalog. The catalogue may leave out an
  // entry it cannot use, and comparing the raw number of entries with shipped() is what brings
  // that to light.
  JsonValue file;
  std::string error;
  ASSERT_TRUE(JsonValue::parse(wren::testing::read_bytes(kShipped), &file, &error)) << error;
  const JsonValue* entries = file.find("tools");
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->array_size(), shipped().size()) << "an entry was skipped";
  for (const JsonValue& entry : entries->items) {
    const JsonValue* schema = entry.find("inputSchema");
    ASSERT_NE(schema, nullptr);
    SCOPED_TRACE(entry.find("name")->text);
    ASSERT_EQ(schema->type, JsonValue::object_type);
    ASSERT_NE(schema->find("type"), nullptr);
    // dump() keeps the quotes, so this checks that "type" is a string as well as which one.
    EXPECT_EQ(schema->find("type")->dump(), R"("object")");
    const JsonValue* properties = schema->find("properties");
    ASSERT_NE(properties, nullptr);
    for (const auto& [key, property] : properties->members)
      EXPECT_EQ(property.type, JsonValue::object_type) << key;
    const JsonValue* required = schema->find("required");
    ASSERT_NE(required, nullptr);
    ASSERT_EQ(required->type, JsonValue::array_type);
    for (const JsonValue& name : required->items) EXPECT_EQ(name.type, JsonValue::string_type);
  }
}

// How the handlers read each argument with bounds or choices; every other argument is read by
// the plain getter of its type.
struct Reading {
  // Both limits are inclusive, and an empty one means no limit on that side. They are doubles to
  // serve fractions such as the scale's 0.5; for integer arguments handler_takes converts them.
  std::optional<double> min, max;
  std::vector<std::string_view> choices;
};
// Keyed by command and argument, since one name can have different limits: "limit" goes up to 500
// in list_notes but 200 in search. The comparison below reads this table and not the handlers' own
// calls, so a bound or choice changed in a handler has to be changed here too.
const std::map<std::pair<std::string, std::string>, Reading>& readings() {
  static const std::map<std::pair<std::string, std::string>, Reading> table{
      {{"list_notes", "limit"}, {1, 500, {}}},
      {{"list_notes", "offset"}, {0, {}, {}}},
      {{"list_notes", "sort"}, {{}, {}, {"modified", "created", "title"}}},
      {{"search", "limit"}, {1, 200, {}}},
      {{"selection", "location"}, {0, {}, {}}},
      {{"selection", "length"}, {0, {}, {}}},
      {{"selection", "paragraph"}, {0, {}, {}}},
      {{"open_note", "window"}, {{}, {}, {"main", "detached"}}},
      {{"insert_markdown", "at"}, {{}, {}, {"start", "end", "after_heading", "cursor"}}},
      {{"apply_block", "block"},
       {{}, {}, {"h1", "h2", "h3", "p", "bullet", "numbered", "checkbox", "quote", "code"}}},
      {{"apply_block", "paragraph"}, {0, {}, {}}},
      {{"toggle_checkbox", "index"}, {0, {}, {}}},
      {{"toggle_checkbox", "paragraph"}, {0, {}, {}}},
      {{"render_window", "width"}, {1, 8192, {}}},
      {{"render_window", "height"}, {1, 8192, {}}},
      {{"render_window", "scale"}, {0.5, 4, {}}},
      {{"render_window", "method"}, {{}, {}, {"auto", "window"}}},
  };
  return table;
}

// Whether the handler's getter takes `value` for the argument.
bool handler_takes(const Command& command, const ArgSpec& arg, const JsonValue& value) {
  // The request holds just the command and this one argument. Missing required arguments and
  // forbidden combinations therefore play no part; the refinements have their own test.
  wren::mcp::Args args;
  args.command = command.name;
  args.request.set("cmd", command.name);
  args.request.set(arg.name, value);
  const auto found = readings().find({command.name, arg.name});
  const Reading reading = found == readings().end() ? Reading{} : found->second;
  // opt_int takes whole limits, so 8192.0 becomes 8192 and an empty limit stays empty.
  auto whole = [](std::optional<double> limit) {
    return limit ? std::optional<std::int64_t>(static_cast<std::int64_t>(*limit)) : std::nullopt;
  };
  // The getters report a bad value by throwing Refusal, so their results can be ignored. Any other
  // exception leaves the function and fails the test. The type tests exclude one another, so at
  // most one getter runs; a type that matches none counts as taken.
  try {
    if (arg.type == "boolean") args.opt_bool(arg.name);
    if (arg.type == "integer") args.opt_int(arg.name, whole(reading.min), whole(reading.max));
    if (arg.type == "number") args.opt_number(arg.name, reading.min, reading.max);
    if (arg.type == "string[]") args.opt_string_list(arg.name);
    if (arg.type == "string" && reading.choices.empty()) args.opt_string(arg.name);
    if (arg.type == "string" && !reading.choices.empty())
      args.opt_one_of(arg.name, reading.choices);
    return true;
  } catch (const wren::mcp::Refusal&) {
    return false;
  }
}

// Tries each probe on each argument and requires the schema and the handler's getter to agree,
// whichever way they decide. A schema that is too strict fails here just as one that is too loose
// does.
TEST(ShippedTools, RefuseExactlyTheValuesTheHandlersRefuse) {
  std::vector<JsonValue> probes;
  // The numbers lie on and just beyond the limits in the table: 200 and 201, 500 and 501, 8192 and
  // 8193, 0.25 and 0.5, 4 and 4.5. "Main" differs from a real choice by its capital, 2.5 is a
  // number but not an integer, and [1] is an array with the wrong items.
  for (const char* text :
       {"true", "false", "-1",     "0",         "1",   "2.5",          "0.25", "0.5",
        "4",    "4.5",   "200",    "201",       "500", "501",          "8192", "8193",
        "-0.0", R"("")", R"("x")", R"("Main")", "[]",  R"(["a","b"])", "[1]",  "{}"})
    probes.push_back(json(text));
  // The choices of one argument are tried on the others too, so "created" also has to be refused
  // for "window" and taken for a free string.
  for (const auto& [key, reading] : readings())
    for (std::string_view choice : reading.choices) probes.emplace_back(std::string(choice));

  const std::vector<Command>& commands = wren::mcp::command_catalogue_get();
  ASSERT_EQ(shipped().size(), commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const JsonValue& properties = *shipped()[i].input_schema.find("properties");
    for (const ArgSpec& arg : commands[i].args) {
      const JsonValue* property = properties.find(arg.name);
      ASSERT_NE(property, nullptr);
      for (const JsonValue& probe : probes) {
        // Fresh for each probe, so that issues from a refused value do not carry over to the next.
        wren::mcp::SchemaIssues issues;
        JsonValue normalized;
        EXPECT_EQ(wren::mcp::validate_schema_value(issues, *property, probe, arg.name, normalized),
                  handler_takes(commands[i], arg, probe))
            << commands[i].name << " " << arg.name << " " << probe.dump();
      }
    }
  }
  // Whole numbers beyond what the handlers read pass the schema; the handler refuses them.
  EXPECT_EQ(check_call(tool("zt_list_notes"), json(R"({"offset":1e15})")), "");
  // All problems are gathered into one message in the schema's order: "sort" comes before "limit"
  // although the call gave them the other way round.
  EXPECT_EQ(check_call(tool("zt_list_notes"), json(R"({"limit":0,"sort":"size"})")),
            "sort: Invalid enum value. Expected 'modified' | 'created' | 'title', received 'size'; "
            "limit: Number must be greater than or equal to 1");
  // A null counts as a value of the wrong type, not as an argument left out.
  EXPECT_EQ(check_call(tool("zt_get_note"), json(R"({"zguid":null,"blocks":1})")),
            "zguid: Expected string, received null; blocks: Expected boolean, received number");
  // For an argument with alternatives the message names neither the alternatives nor the item that
  // failed, here the 2.
  EXPECT_EQ(check_call(tool("zt_create_note"), json(R"({"tags":["a",2]})")), "tags: Invalid input");
}

// The messages begin with the command's name, without the tool's "zt_" prefix. An empty message
// means the call is taken. What counts in the index and selection rules is that a member is
// present, not its value: "index" 0 clashes with "match", and "length" 0 with "paragraph".
// "activate" is judged by value, so false passes without "open", while "paragraph" together with
// "match" is allowed.
TEST(ShippedTools, RefinementsRefuseWithTheHandlersOwnMessages) {
  const struct {
    const char* tool;
    const char* arguments;
    const char* message;
  } cases[] = {
      {"zt_create_note", R"({"title":"a","activate":true})",
       R"(create_note: "activate" goes with "open": true.)"},
      {"zt_create_note", R"({"title":"a","activate":true,"open":false})",
       R"(create_note: "activate" goes with "open": true.)"},
      {"zt_create_note", R"({"title":"a","activate":true,"open":true})", ""},
      {"zt_create_note", R"({"title":"a","activate":false})", ""},
      {"zt_toggle_checkbox", R"({"zguid":"n","index":0,"match":"milk"})",
       R"(toggle_checkbox: give one of "index", "paragraph" or "match".)"},
      {"zt_toggle_checkbox", R"({"zguid":"n","index":0,"paragraph":3})",
       R"(toggle_checkbox: give one of "index", "paragraph" or "match".)"},
      {"zt_toggle_checkbox", R"({"zguid":"n","paragraph":3,"match":"milk"})", ""},
      {"zt_toggle_checkbox", R"({"zguid":"n","index":0,"checked":true})", ""},
      {"zt_insert_markdown", R"({"zguid":"n","markdown":"- a","heading":"Plan"})",
       R"(insert_markdown: "heading" is only read with "at": "after_heading".)"},
      {"zt_insert_markdown", R"({"zguid":"n","markdown":"- a","at":"end","heading":"Plan"})",
       R"(insert_markdown: "heading" is only read with "at": "after_heading".)"},
      {"zt_insert_markdown",
       R"({"zguid":"n","markdown":"- a","at":"after_heading","heading":"Plan"})", ""},
      {"zt_insert_markdown", R"({"zguid":"n","markdown":"- a","at":"start"})", ""},
      {"zt_selection", R"({"paragraph":2,"length":0})",
       R"(selection: give "paragraph" or "location"/"length", not both.)"},
      {"zt_selection", R"({"paragraph":2,"location":5})",
       R"(selection: give "paragraph" or "location"/"length", not both.)"},
      {"zt_selection", R"({"paragraph":2,"scroll":false})", ""},
      {"zt_selection", R"({"location":5,"length":2})", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_call(tool(c.tool), json(c.arguments)), c.message)
        << c.tool << " " << c.arguments;
}

// One call per tool with every argument it takes, in the schema's order.
TEST(ShippedTools, TakeASampleCallOfEveryToolUnchanged) {
  // Some values sit on a limit or look odd on purpose: limit 500, scale 0.5, offset 0, a color
  // with spaces around it, an empty "replace". The unchanged output shows that validation neither
  // trims nor drops them. A new argument should be added here at its place in the schema, or the
  // order check fails.
  const std::map<std::string, std::string> samples{
      {"zt_ping", "{}"},
      {"zt_commands", "{}"},
      {"zt_list_notes",
       R"({"label":"notes","tag":"#Work","starred":false,"trash":false,"color":" Blue ",)"
       R"("search":"milk eg","sort":"created","limit":500,"offset":0})"},
      {"zt_get_note", R"({"zguid":"6f1c2b7e","blocks":true})"},
      {"zt_current_note", R"({"blocks":false})"},
      {"zt_search", R"({"query":"milk","limit":200,"include_trash":true})"},
      {"zt_selection", R"({"zguid":"6F1C2B7E","location":0,"length":12,"scroll":false})"},
      {"zt_create_note",
       "{\"title\":\"Groceries\",\"markdown\":\"- [ ] milk\\n- [x] eggs \\u00e9\\ud83d\\ude00\","
       "\"tags\":\"home\",\"color\":\"green\",\"open\":true,\"activate\":true}"},
      {"zt_create_sample_notes", "{}"},
      {"zt_open_note", R"({"zguid":"6F1C2B7E","window":"detached","activate":false})"},
      {"zt_star", R"({"zguid":"6F1C2B7E","starred":false})"},
      {"zt_trash", R"({"zguid":"6F1C2B7E","trashed":true})"},
      {"zt_set_color", R"({"zguid":"6F1C2B7E","color":"purple"})"},
      {"zt_replace_text",
       R"({"zguid":"6F1C2B7E","find":" ","replace":"","all":true,"case_sensitive":false})"},
      {"zt_set_markdown", R"({"zguid":"6F1C2B7E","markdown":"","discard_attachments":true})"},
      {"zt_insert_markdown",
       R"({"zguid":"6F1C2B7E","markdown":"> quote","at":"after_heading","heading":"Plan"})"},
      {"zt_apply_block", R"({"zguid":"6F1C2B7E","block":"checkbox","paragraph":0,"match":"milk"})"},
      {"zt_toggle_checkbox", R"({"zguid":"6F1C2B7E","index":3,"checked":false})"},
      {"zt_add_tag", R"({"zguid":"6F1C2B7E","tag":"road-trip_2.0"})"},
      {"zt_remove_tag", R"({"zguid":"6F1C2B7E","tag":"#Work"})"},
      {"zt_render_window",
       R"({"path":"/tmp/window.png","width":1440,"height":900,"scale":0.5,"method":"window"})"},
  };
  // Together with the lookup in the loop, this catches both a tool without a sample and a sample
  // whose tool is gone.
  ASSERT_EQ(samples.size(), shipped().size());
  for (const ToolSpec& spec : shipped()) {
    SCOPED_TRACE(spec.name);
    const auto sample = samples.find(spec.name);
    ASSERT_NE(sample, samples.end());
    const JsonValue call = json(sample->second);
    JsonValue normalized;
    ASSERT_EQ(check_call(spec, call, &normalized), "");
    // Both sides go through the same writer, so the escapes and spacing of the samples do not
    // matter; members, values and order do.
    EXPECT_EQ(normalized.dump(), call.dump());

    // Members come back in the schema's order, whatever order the client sent.
    JsonValue reversed = call;
    // Reversing makes the order differ whenever there are two or more arguments. Getting the
    // original text back shows that the order comes from the schema and not from the request.
    std::reverse(reversed.members.begin(), reversed.members.end());
    ASSERT_EQ(check_call(spec, reversed, &normalized), "");
    EXPECT_EQ(normalized.dump(), call.dump());
  }
}

TEST(ShippedTools, TheBuildPutsTheCatalogueBesideTheProgram) {
  const fs::path folder = WREN_PROGRAM_FOLDER;
  // The search starts from the path of the program itself, so the result must lie in the
  // "automation" folder next to it.
  const fs::path found = wren::mcp::find_tool_catalog_for(folder / "wrenfolio");
  EXPECT_EQ(found, folder / "automation" / "WrenfolioMCPTools.json");
  // The contents are compared inside EXPECT_TRUE because EXPECT_EQ would print both files in full
  // when they differ.
  EXPECT_TRUE(wren::testing::read_bytes(found) == wren::testing::read_bytes(kShipped))
      << "the copy beside the program differs from " << kShipped;
}

}  // namespace
