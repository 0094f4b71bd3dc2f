/*
 * Pins down the command catalogue: which commands exist and in what order, which of them change
 * notes, and the descriptions that clients read. Most tests look a command up by name and compare
 * its fields with written-out values, so a change of wording or order has to be made here too.
 * Whether a command changes anything is either fixed or decided by its mutating_when test from the
 * arguments of the request. The last test reads the same facts through the answer to "commands",
 * together with the setting that allows outside control.
 */
#include "mcp/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/settings.hpp"
#include "support/data_folder.hpp"

namespace {

using wren::mcp::Args;
using wren::mcp::Command;
using wren::mcp::command_catalogue_get;
using wrenwin::JsonValue;

// The command's name is set apart from the JSON, since Args keeps the two separately; the "cmd"
// inside the request is not copied over.
Args args_of(const std::string& command, const std::string& json) {
  Args args;
  args.command = command;
  EXPECT_TRUE(JsonValue::parse(json, &args.request)) << json;
  return args;
}

// The name must be in the catalogue, since a reference needs a command to refer to.
const Command& command(const std::string& name) {
  const Command* found = wren::mcp::find_command(name);
  EXPECT_NE(found, nullptr) << name;
  return *found;
}

// The main loop is not run here, so describe_commands has to reply before it returns, and exactly
// once.
JsonValue commands_answer() {
  JsonValue answer;
  int replies = 0;
  wren::mcp::describe_commands(args_of("commands", R"({"cmd":"commands"})"), [&](JsonValue value) {
    answer = std::move(value);
    ++replies;
  });
  EXPECT_EQ(replies, 1);
  return answer;
}

TEST(CommandCatalogue, HasTheTwentyOneCommandsInOrderAndOnlyThreeWaitForNothing) {
  std::vector<std::string> names;
  for (const Command& c : command_catalogue_get()) {
    names.push_back(c.name);
    EXPECT_TRUE(c.handler) << c.name << " has no handler";
    // Only ping and commands can run without the notes; the others must be marked as needing them.
    EXPECT_EQ(c.needs_notes, c.name != "ping" && c.name != "commands") << c.name;
  }
  const std::vector<std::string> wanted{"ping",
                                        "commands",
                                        "list_notes",
                                        "get_note",
                                        "current_note",
                                        "search",
                                        "selection",
                                        "create_note",
                                        "create_sample_notes",
                                        "open_note",
                                        "star",
                                        "trash",
                                        "set_color",
                                        "replace_text",
                                        "set_markdown",
                                        "insert_markdown",
                                        "apply_block",
                                        "toggle_checkbox",
                                        "add_tag",
                                        "remove_tag",
                                        "render_window"};
  // Compares order as well as content, since clients are shown the commands in this order.
  EXPECT_EQ(names, wanted);
  // Names are matched exactly: neither letter case nor a trailing blank is forgiven.
  EXPECT_EQ(wren::mcp::find_command("Ping"), nullptr);
  EXPECT_EQ(wren::mcp::find_command("ping "), nullptr);
}

TEST(CommandCatalogue, MutatingTestsFollowTheArgumentsAndTreatNullAsAbsent) {
  const std::vector<std::string> readers{"ping",     "commands",     "list_notes",
                                         "get_note", "current_note", "search"};
  for (const Command& c : command_catalogue_get()) {
    const bool reader = std::find(readers.begin(), readers.end(), c.name) != readers.end();
    // A command that only reads has no mutating_when at all, so an empty function stands for
    // "never changes anything".
    EXPECT_EQ(static_cast<bool>(c.mutating_when), !reader) << c.name;
    // The first two depend on their arguments and are covered by the table below; readers have no
    // function to call.
    if (c.name == "selection" || c.name == "render_window" || reader) continue;
    // The remaining commands answer true even for a request without arguments. They carry no
    // explaining text, because there is no condition to explain.
    EXPECT_TRUE(c.mutating_when(args_of(c.name, R"({"cmd":"x"})"))) << c.name;
    EXPECT_TRUE(c.mutating_when_text.empty()) << c.name;
  }
  struct Case {
    const char* command;
    const char* request;
    bool changes;
  };
  // What counts is that an argument is given, not what it holds: a length of 0 and a paragraph of
  // the wrong type both count, while null does not.
  const Case cases[] = {
      {"selection", R"({"cmd":"selection"})", false},
      {"selection", R"({"zguid":"A","scroll":true})", false},
      {"selection", R"({"location":null,"length":null,"paragraph":null})", false},
      {"selection", R"({"location":3})", true},
      {"selection", R"({"length":0})", true},
      {"selection", R"({"paragraph":"x"})", true},
      {"render_window", R"({"path":"/tmp/a.png","scale":2,"method":"window"})", false},
      {"render_window", R"({"width":null})", false},
      {"render_window", R"({"width":800})", true},
      {"render_window", R"({"height":600})", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(command(c.command).mutating_when(args_of(c.command, c.request)), c.changes)
        << c.command << " " << c.request;
  EXPECT_EQ(command("selection").mutating_when_text,
            "location, length or paragraph is given (setting the selection)");
  EXPECT_EQ(command("render_window").mutating_when_text,
            "width or height is given (resizing the main window)");
}

TEST(CommandCatalogue, ComposedDescriptionsCarryTheColourAndBlockLists) {
  // The list is written out here once and must turn up unchanged inside three argument
  // descriptions.
  const std::string colors =
      "yellow, red, orange, green, blue, cyan, magenta, purple, brown, black, white";
  EXPECT_EQ(wren::mcp::color_names(), colors);
  EXPECT_EQ(command("apply_block").description,
            "Gives a paragraph a block format, with the editor's own Format actions when the note "
            "is open: h1, h2, "
            "h3, p, bullet, numbered, checkbox, quote, code.");
  // Arguments are reached by position, so reordering a command's arguments breaks these lines.
  EXPECT_EQ(command("apply_block").args[1].description,
            "One of h1, h2, h3, p, bullet, numbered, checkbox, quote, code.");
  EXPECT_EQ(command("list_notes").args[4].description,
            "Only notes of this colour: " + colors + ".");
  EXPECT_EQ(command("create_note").args[3].description,
            "The note colour: " + colors + " (default: the first, as a new note).");
  EXPECT_EQ(command("set_color").args[1].description, "One of " + colors + ".");
  const std::string& render = command("render_window").description;
  EXPECT_NE(
      render.find("the window system's own image of the window as it is now (X11); the window"),
      std::string::npos);
  EXPECT_NE(render.find("(method: canvas or X11) and the panes"), std::string::npos);
  // The text is for this platform: it speaks of X11 and must not mention the other system.
  EXPECT_EQ(render.find("Windows"), std::string::npos);
  EXPECT_EQ(command("render_window").args[4].description,
            "auto (default): drawn by the app, as above. window: the window system's image of the "
            "window as it is "
            "now; an error, before any resize, when the window is not shown or is minimized.");
}

TEST(CommandCatalogue, DescribesOneCommandWithSortedKeys) {
  // dump(true) sorts the keys, so "args" comes first and "name" last, whatever order they were put
  // in.
  EXPECT_EQ(
      wren::mcp::describe_command(command("star")).dump(true),
      R"({"args":[{"description":"The note's id (list_notes, search, current_note give it).",)"
      R"("name":"zguid","required":true,"type":"string"},)"
      R"({"description":"true (default) stars, false unstars.","name":"starred","required":false,)"
      R"("type":"boolean"}],"description":"Stars or unstars a note (the list's context menu).",)"
      R"("mutating":true,"name":"star"})");
  // Position 1 is just after the opening brace. A command without arguments still has an empty
  // "args" list.
  EXPECT_EQ(wren::mcp::describe_command(command("ping")).dump(true).find(R"("args":[])"), 1u);
  const std::string selection = wren::mcp::describe_command(command("selection")).dump(true);
  // For a conditional command "mutating" is false, and the condition is given as text beside it.
  EXPECT_NE(
      selection.find(R"("mutating":false,"mutating_when":"location, length or paragraph is given)"),
      std::string::npos);
  EXPECT_NE(
      selection.find(
          R"("description":"A note open in an editor; default: the note the user is looking at.",)"
          R"("name":"zguid","required":false)"),
      std::string::npos);
}

TEST(CommandCatalogue, CommandsAnswerDescribesEveryCommandAndTheGate) {
  // The setting is not written before the first answer, which shows that outside control is off by
  // default.
  wren::testing::ScopedDataFolder data;
  const JsonValue off = commands_answer();
  EXPECT_EQ(off.find("protocol")->text, "wrenfolio/1");
  EXPECT_FALSE(off.find("control")->boolean);
  EXPECT_EQ(off.find("ok"), nullptr) << "the channel adds it";
  const JsonValue& list = *off.find("commands");
  ASSERT_EQ(list.array_size(), 21u);
  int always = 0, conditional = 0, never = 0;
  for (std::size_t i = 0; i < list.array_size(); ++i) {
    const JsonValue& c = list.array_at(i);
    // The answer follows the catalogue entry by entry.
    EXPECT_EQ(c.find("name")->text, command_catalogue_get()[i].name);
    EXPECT_EQ(c.find("args")->type, JsonValue::array_type);
    // "mutating" is looked at first, then the condition; a command with neither never changes
    // anything. The three counts, 13, 2 and 6, add up to the 21 commands.
    if (c.find("mutating")->boolean)
      ++always;
    else if (c.find("mutating_when"))
      ++conditional;
    else
      ++never;
  }
  EXPECT_EQ(always, 13);
  EXPECT_EQ(conditional, 2);
  EXPECT_EQ(never, 6);

  EXPECT_EQ(
      off.dump(true).rfind(R"({"commands":[{"args":[],"description":"Wrenfolio is running)", 0),
      0u);

  // The setting is read for each answer, so the next one reports the change without a restart.
  wren::set_setting_bool("WrenfolioAllowExternalControl", true);
  EXPECT_TRUE(commands_answer().find("control")->boolean);
}

}  // namespace
