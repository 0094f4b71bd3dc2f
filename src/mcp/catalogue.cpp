/*
 * Holds the table of commands a client can call, and answers questions about it. The list is built
 * once, on first use, from three small makers that differ in when a command counts as changing
 * something: never, always, or depending on its arguments. Lookup by name, the argument names and
 * the answer to "commands" all read this one list, so they cannot disagree. To this code the
 * descriptions are plain text for clients: the ranges and defaults they state are not enforced
 * here. Once built, the list changes only through set_handler, which swaps handlers and leaves the
 * entries in place.
 */
#include "mcp/catalogue.hpp"

#include <algorithm>

#include "core/script/change.hpp"

namespace wren::mcp {
namespace {

using wrenwin::JsonValue;

// The block names the scripted changes accept, joined by ", ".
std::string block_list() {
  // Taken from the table of the scripting code, so a block name added there shows up in the
  // descriptions without an edit here.
  std::string text;
  for (const std::string& name : core::script::block_names()) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// The strings come in by value and are moved on, so a literal is turned into a string just once.
ArgSpec arg(std::string name, std::string type, bool required, std::string description) {
  return ArgSpec{std::move(name), std::move(type), required, std::move(description)};
}

// One shared entry keeps the wording the same wherever a note id is required. selection writes its
// own because the id is optional there.
const ArgSpec& zguid_arg() {
  static const ArgSpec spec =
      arg("zguid", "string", true, "The note's id (list_notes, search, current_note give it).");
  return spec;
}

// Serves as the test of every changer entry. It has to be a real function, since an empty
// mutating_when is what marks a command that never changes anything.
bool always(const Args&) { return true; }

// The handler a catalogue entry starts with.
Handler own_handler(std::string_view name) {
  // "commands" is answered in this file because its answer is the catalogue itself. Only the
  // function's address is taken here: calling it while the list is being built would re-enter the
  // initialisation of that same list.
  if (name == "commands") return describe_commands;
  return cmd::handler_for(name);
}

// The base of all three makers. It sets neither mutating_when nor its text, and describe_command
// reports such an entry as not mutating.
Command reader(std::string name, bool needs_notes, std::string description,
               std::vector<ArgSpec> args) {
  Command command;
  command.name = std::move(name);
  command.description = std::move(description);
  command.args = std::move(args);
  command.needs_notes = needs_notes;
  // name has been moved from by now, so the lookup must use command.name.
  command.handler = own_handler(command.name);
  return command;
}

// Leaves mutating_when_text empty; together with a test that is set, this makes describe_command
// report "mutating": true without a condition.
Command changer(std::string name, std::string description, std::vector<ArgSpec> args) {
  Command command = reader(std::move(name), true, std::move(description), std::move(args));
  command.mutating_when = always;
  return command;
}

// The test decides for each request, while the condition tells clients the same in words. Nothing
// ties the two together, so they have to be edited as a pair. The condition must not be empty, or
// the command would be described as always mutating.
Command conditional(std::string name, std::string description, std::vector<ArgSpec> args,
                    MutatingTest test, std::string condition) {
  Command command = reader(std::move(name), true, std::move(description), std::move(args));
  command.mutating_when = std::move(test);
  command.mutating_when_text = std::move(condition);
  return command;
}

std::vector<Command> build_catalogue() {
  // Both lists are spliced into the descriptions as copies, so these locals may go once the
  // catalogue is built. Because that happens once, later changes to the tables would not show.
  const std::string colors = color_names();
  const std::string blocks = block_list();
  const ArgSpec& zguid = zguid_arg();
  std::vector<Command> list;
  // One slot for each of the 21 entries below. An added entry should raise it, though forgetting
  // that costs only a reallocation while the list is still local.
  list.reserve(21);

  // Does not need the notes, because one of the things it reports is whether they are loaded; it
  // has to be answerable before that.
  list.push_back(reader(
      "ping", false,
      "Wrenfolio is running and the channel answers: app version, protocol, whether external "
      "control is allowed, whether the notes are loaded, the note in the editor.",
      {}));
  // Needs no notes either: the answer comes from this table and the external control setting.
  list.push_back(
      reader("commands", false,
             "This catalogue: every command with its arguments and whether it changes something "
             "(refused while external control is off).",
             {}));
  // Every argument is optional, so a request that holds only "cmd" fits this entry. limit and
  // offset work together for paging: with limit 50, offset 100 asks for the third fifty.
  list.push_back(reader(
      "list_notes", true,
      "Notes as the note list shows them, newest first by default (or the list's own sort). Each "
      "note: zguid, "
      "title, snippet, created, modified, starred, trashed, pinned, color, tags, open (\"main\", "
      "\"detached\" "
      "or false).",
      {
          arg("label", "string", false,
              "A sidebar row: notes, recents, starred, trash, shared, or a tag name."),
          arg("tag", "string", false, "Only notes with this #tag (name without #)."),
          arg("starred", "boolean", false, "true: only starred notes; false: only unstarred ones."),
          arg("trash", "boolean", false,
              "true: only notes in the Trash; false (default): notes not in the Trash."),
          arg("color", "string", false, "Only notes of this colour: " + colors + "."),
          arg("search", "string", false,
              "Words to find, through the search index of the search field (the last word matches "
              "as a prefix)."),
          arg("sort", "string", false,
              "modified (newest first), created (newest first) or title (A to Z). Default: the "
              "list's sort."),
          arg("limit", "integer", false, "How many notes (1\u2026500, default 50)."),
          arg("offset", "integer", false, "Notes to skip, for paging (default 0)."),
      }));
  list.push_back(reader(
      "get_note", true,
      "One note: its summary, its text as Markdown (from the open editor when it is open, unsaved "
      "typing "
      "included), its length and the attachments Markdown cannot carry; with blocks:true, every "
      "paragraph with "
      "its index, type and text (the indexes apply_block, toggle_checkbox and selection take).",
      {zguid,
       arg("blocks", "boolean", false, "Add the paragraph map (index, type, text, checked).")}));
  // Takes no zguid, since the window in front decides which note is meant. A client that already
  // knows the note uses get_note.
  list.push_back(reader(
      "current_note", true,
      "The note open in the editor the user is looking at (a detached note window when it is in "
      "front, otherwise the main window), as get_note, plus the window and the selection.",
      {arg("blocks", "boolean", false, "Add the paragraph map.")}));
  // The numbers differ from those of list_notes: 20 by default and 200 at most, against 50 and
  // 500.
  list.push_back(reader(
      "search", true,
      "Full-text search through the index of the search field; the notes found, newest first.",
      {
          arg("query", "string", true, "The words (the last one matches as a prefix)."),
          arg("limit", "integer", false, "How many notes (1\u2026200, default 20)."),
          arg("include_trash", "boolean", false, "Also notes in the Trash (default false)."),
      }));
  // A request with only zguid reads the selection; {"location": 5} sets it and counts as a change.
  // scroll is left out of the test because it has a meaning only while setting. Args::has takes
  // null as absent, so {"location": null} remains a read.
  list.push_back(conditional(
      "selection",
      "The selection (caret) of a note open in an editor, in UTF-16 offsets of its text: location, "
      "length, "
      "selected text, paragraph. With location/length or paragraph it SETS the selection (and "
      "scrolls to it).",
      {
          arg("zguid", "string", false,
              "A note open in an editor; default: the note the user is looking at."),
          arg("location", "integer", false, "Set: the caret / selection start."),
          arg("length", "integer", false, "Set: the selection length (default 0, a caret)."),
          arg("paragraph", "integer", false,
              "Set: select this paragraph's text (index from get_note blocks)."),
          arg("scroll", "boolean", false, "Set: scroll the selection into view (default true)."),
      },
      [](const Args& a) { return a.has("location") || a.has("length") || a.has("paragraph"); },
      "location, length or paragraph is given (setting the selection)"));
  // An ArgSpec can say only that an argument is required or not. Here either title or markdown
  // will do, so both are marked optional and the rule stands in the description of title.
  list.push_back(changer(
      "create_note",
      "A new note, as File \u25b8 New makes one (Notes, Recents, a colour), with the title as its "
      "first line "
      "(heading 1) and the Markdown as its text; tags go on a last line. It does not take the "
      "user's selection "
      "unless open is true.",
      {
          arg("title", "string", false,
              "The first line of the note (title or markdown is required)."),
          arg("markdown", "string", false,
              "The text, in Markdown: # headings, - lists, 1. numbered, - [ ] tasks, > quotes, ``` "
              "code, **bold**, "
              "*italic*, ~~strike~~, `code`, [links](url), #tags."),
          arg("tags", "string[]", false, "Tags to add (names without #)."),
          arg("color", "string", false,
              "The note colour: " + colors + " (default: the first, as a new note)."),
          arg("open", "boolean", false, "Show the new note in the main window (default false)."),
          arg("activate", "boolean", false,
              "With open: bring Wrenfolio to the front (default false)."),
      }));
  // The empty list makes argument_names return nothing, the case for which check_unknown words its
  // message as "It takes: none."
  list.push_back(
      changer("create_sample_notes",
              "Adds the sample notes of a first launch, as Help \u25b8 Create Sample Notes\u2026 "
              "does: a short welcome "
              "note and everyday notes that use the editor's elements (a grocery list, a journal "
              "entry with a photo, "
              "meeting notes, a code snippet, a running log with a table, a chart and a file, a "
              "recipe, a trip plan with "
              "a table, a link and a nested note, book notes with a quote, a formula, project "
              "ideas; and one in the "
              "Trash). The user's notes are not touched. Answers with the number created.",
              {}));
  // Listed as a change although no note text is touched, because it moves what the user sees. It
  // thereby belongs to the commands that the catalogue describes as refused while external control
  // is off.
  list.push_back(changer(
      "open_note",
      "Shows a note: in the main window, selected in the list as a click does (the sidebar goes to "
      "Notes or "
      "Trash when its row does not show it), or in a window of its own as a double click does.",
      {
          zguid,
          arg("window", "string", false, "main (default) or detached."),
          arg("activate", "boolean", false, "Bring Wrenfolio to the front (default false)."),
      }));
  // The flag names the state wanted and defaults to true, so the zguid alone stars the note, and
  // sending the same request again asks for the same state. trash below follows the same pattern.
  list.push_back(
      changer("star", "Stars or unstars a note (the list's context menu).",
              {zguid, arg("starred", "boolean", false, "true (default) stars, false unstars.")}));
  list.push_back(changer(
      "trash", "Moves a note to the Trash, or back (the list's context menu: Trash / Recover).",
      {zguid, arg("trashed", "boolean", false, "true (default) trashes, false recovers.")}));
  // The colour is required here, while create_note has a default for it.
  list.push_back(changer("set_color", "Sets a note's colour (the list's context menu).",
                         {zguid, arg("color", "string", true, "One of " + colors + ".")}));
  // replace is required even though "" is a valid value, so a deletion has to be asked for
  // outright and cannot result from a forgotten argument. Reading it with require_string takes
  // allow_blank, which otherwise refuses an empty text.
  list.push_back(
      changer("replace_text",
              "Finds text in a note and replaces it; the new text keeps the formatting of the text "
              "it replaces. Answers "
              "how many places changed.",
              {
                  zguid,
                  arg("find", "string", true, "The text to find (plain text, not Markdown)."),
                  arg("replace", "string", true, "The new text (\"\" deletes)."),
                  arg("all", "boolean", false, "Every occurrence (default: the first only)."),
                  arg("case_sensitive", "boolean", false, "Default true."),
              }));
  list.push_back(changer("set_markdown",
                         "Replaces the whole text of a note with Markdown (the first line is the "
                         "title). Refused when the note has "
                         "attachments Markdown cannot carry (images, files, drawings, sticky "
                         "notes) unless discard_attachments is "
                         "true.",
                         {
                             zguid,
                             arg("markdown", "string", true, "The new text, in Markdown."),
                             arg("discard_attachments", "boolean", false,
                                 "Accept that the attachments are deleted (default false)."),
                         }));
  // heading matters only when at is after_heading. A dependency between two arguments does not fit
  // the required flag, so heading is optional in the table and its description names the
  // condition.
  list.push_back(changer(
      "insert_markdown",
      "Inserts Markdown in a note: at the start, at the end (default), right after a heading line, "
      "or at the "
      "cursor of the open note (replacing the selection, as a paste).",
      {
          zguid,
          arg("markdown", "string", true, "The text to insert, in Markdown."),
          arg("at", "string", false, "start, end (default), after_heading or cursor."),
          arg("heading", "string", false,
              "With at: after_heading: the heading's text (exact match first, then contains)."),
      }));
  // paragraph and match are two ways to point at the same thing, which is why neither is marked
  // required. The block names appear twice, in the description and at the argument, both from the
  // one list.
  list.push_back(changer(
      "apply_block",
      "Gives a paragraph a block format, with the editor's own Format actions when the note is "
      "open: " +
          blocks + ".",
      {
          zguid,
          arg("block", "string", true, "One of " + blocks + "."),
          arg("paragraph", "integer", false, "The paragraph index (get_note with blocks:true)."),
          arg("match", "string", false,
              "Or the paragraph's text (exact match first, then contains)."),
      }));
  // index and paragraph count different things: index runs over checkbox items only, paragraph
  // over all paragraphs. When other paragraphs come before the first checkbox, that item has index
  // 0 but a higher paragraph index. Without checked the state flips, so a repeated request undoes
  // the first; with checked it asks for a fixed state.
  list.push_back(changer(
      "toggle_checkbox", "Checks or unchecks a checkbox item, as a click on its box.",
      {
          zguid,
          arg("index", "integer", false, "The n-th checkbox item of the note (0-based)."),
          arg("paragraph", "integer", false, "Or the paragraph index of the item."),
          arg("match", "string", false, "Or the item's text (exact match first, then contains)."),
          arg("checked", "boolean", false, "Set this state instead of toggling."),
      }));
  list.push_back(changer(
      "add_tag",
      "Adds a #tag to a note's text (on the last line of tags, or a line of its own at the end); "
      "the note joins "
      "the tag in the sidebar.",
      {zguid, arg("tag", "string", true, "The tag name (without #; one word, - _ . allowed).")}));
  // The counterpart of add_tag is wider than it: one call takes out each occurrence of the tag,
  // wherever it stands in the text.
  list.push_back(
      changer("remove_tag",
              "Removes every #tag of that name from a note's text (a line left empty goes too).",
              {zguid, arg("tag", "string", true, "The tag name (without #).")}));
  // Writing the PNG does not count as a change; resizing the window does. A request with path and
  // scale is therefore a read, and adding width 1440 makes it a change. scale is a "number"
  // because fractions such as 0.5 are allowed, while width and height are whole DIPs.
  list.push_back(conditional(
      "render_window",
      "Draws the main window into a PNG file, by the app itself: the canvas is drawn again off "
      "screen, so it "
      "works with the window minimized or behind other windows and captures nothing else on the "
      "screen. The PNG "
      "is opaque, exactly width \u00d7 scale by height \u00d7 scale pixels (1440 \u00d7 900 at "
      "scale 2: 2880 "
      "\u00d7 1800). With width or height the window is first resized to that content size, laid "
      "out, and keeps "
      "it. Tables, charts and math are drawn from the snapshot of each page (a page never shown is "
      "a "
      "placeholder). With method \"window\" the PNG is instead the window system's own image of "
      "the window as "
      "it is now (X11); the window must then be shown and not minimized. Answers the file, its "
      "pixel size, how "
      "it was drawn (method: canvas or X11) and the panes that came out as one flat colour "
      "(blank).",
      {
          arg("path", "string", true,
              "The PNG to write: an absolute path ending in .png, in a folder that exists (an "
              "existing file is "
              "replaced)."),
          arg("width", "integer", false,
              "The window's content width in DIPs (default: the current width)."),
          arg("height", "integer", false,
              "The window's content height in DIPs (default: the current height)."),
          arg("scale", "number", false, "Pixels per DIP, 0.5\u20264 (default 2)."),
          arg("method", "string", false,
              "auto (default): drawn by the app, as above. window: the window system's image of "
              "the window as it "
              "is now; an error, before any resize, when the window is not shown or is minimized."),
      },
      [](const Args& a) { return a.has("width") || a.has("height"); },
      "width or height is given (resizing the main window)"));
  return list;
}

// Building on first call, not at program start, avoids depending on the order in which static
// objects of other source files are set up. The list is never resized afterwards, so pointers to
// its entries stay valid. The mutable reference stays within this file; others get the const one.
std::vector<Command>& catalogue() {
  static std::vector<Command> list = build_catalogue();
  return list;
}

}  // namespace

const std::vector<Command>& command_catalogue_get() { return catalogue(); }

const Command* find_command(std::string_view name) {
  // Compares names exactly, case included. An unknown name gives null, which the caller has to
  // test before using the result.
  for (const Command& command : command_catalogue_get()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The views point into the command's own strings, so the command must outlive them; entries of the
// catalogue do. Table order is kept, and check_unknown prints the names in the order it is given.
std::vector<std::string_view> argument_names(const Command& command) {
  std::vector<std::string_view> names;
  names.reserve(command.args.size());
  for (const ArgSpec& spec : command.args) names.push_back(spec.name);
  return names;
}

JsonValue describe_command(const Command& command) {
  JsonValue args = json_array();
  for (const ArgSpec& spec : command.args) {
    JsonValue item = json_object();
    put(item, "name", spec.name);
    put(item, "type", spec.type);
    put(item, "required", spec.required);
    put(item, "description", spec.description);
    json_append(args, std::move(item));
  }
  JsonValue description = json_object();
  put(description, "name", command.name);
  put(description, "description", command.description);
  // put accepts a JsonValue only as an rvalue, so the finished array is moved in and args is not
  // used again.
  put(description, "args", std::move(args));
  // Three outcomes: a reader gives false, a changer gives true, and a conditional command gives
  // false followed by "mutating_when" with its condition. A client that looks at "mutating" alone
  // would therefore take selection and render_window for plain reads.
  put(description, "mutating", command.mutating_when && command.mutating_when_text.empty());
  if (!command.mutating_when_text.empty())
    put(description, "mutating_when", command.mutating_when_text);
  return description;
}

void describe_commands(const Args&, Reply reply) {
  JsonValue commands = json_array();
  for (const Command& command : command_catalogue_get())
    json_append(commands, describe_command(command));
  JsonValue answer = json_object();
  put(answer, "protocol", "wrenfolio/1");
  // Read at the time of the call, so the answer reflects the present setting even though the
  // catalogue itself was built once.
  put(answer, "control", external_control_allowed());
  put(answer, "commands", std::move(commands));
  reply(std::move(answer));
}

namespace mcp_testing {
// A name that is not in the catalogue changes nothing.
void set_handler(std::string_view name, Handler handler) {
  for (Command& command : catalogue()) {
    // An empty handler puts the entry's own one back. Moving inside the loop relies on the names
    // being distinct: a second entry of the same name would find the handler already moved from.
    if (command.name == name) command.handler = handler ? std::move(handler) : own_handler(name);
  }
}
}  // namespace mcp_testing

}  // namespace wren::mcp
