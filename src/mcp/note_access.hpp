// How the tool commands reach notes: a store step on the notes worker that finishes on the
// user-interface thread, ids as clients send them, notes as JSON objects (the summary of a list
// row, and with its text the note content), and which window or editor shows a note.
//
// Ids in answers have their ASCII letters upper-cased; ids from windows are compared after
// upper-casing. Everything that reads windows or editors runs on the user-interface thread;
// `note_json`, `date_json` and `string_array_json` are safe anywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/script/change.hpp"
#include "core/store/note_record.hpp"
#include "core/store/note_store.hpp"
#include "foundation/json.hpp"
#include "mcp/catalogue.hpp"

namespace wren {
class MainView;
class NoteAttachments;
namespace editor {
class Editor;
}
}  // namespace wren

namespace wren::mcp::cmd {

// The text of the password refusal, after the command's name.
inline constexpr const char* kProtectedText =
    "the note is protected with a password: open it in Wrenfolio and enter the password first.";

using UiStep = std::function<void()>;
using StoreJob = std::function<UiStep(core::NoteStore*)>;

// Saves the open editors, then runs `job` on the notes worker and its UI step on the
// user-interface thread. A refusal (or another exception) of either is answered through
// `reply` as `error_json`; returns at once.
void store_then(Reply reply, StoreJob job);

// The refusal for an id that names no note.
std::string no_note_text(const std::string& id);
// Worker. The stored id the client's text names: trimmed, then as sent, upper-cased,
// lower-cased. Refuses.
std::string resolve_zguid(core::NoteStore& store, const std::string& text);
wrenwin::JsonValue note_json(const core::NoteListItem& row);
// Worker. Refuses when the row has gone.
wrenwin::JsonValue note_json_by_id(core::NoteStore& store, const std::string& id);
wrenwin::JsonValue note_content_json(wrenwin::JsonValue summary,
                                     const core::dialect::Document& document,
                                     const core::script::IsDrawing& is_drawing,
                                     const std::string& kind, bool with_blocks);

// "main" or "detached", or false.
wrenwin::JsonValue open_state(const std::string& id);
// Sets "open" when the object's "zguid" is a string.
void add_open_state(wrenwin::JsonValue& object);

struct EditorWindow {
  MainView* view = nullptr;
  const char* kind = "main";
};
// The main window's view first, then every detached note window in creation order.
std::vector<EditorWindow> editor_windows();

// The note on top of the view's detail pane, or empty.
std::string shown_note_id(const MainView& view);
// The editor of the view's top slot when it shows `id` unlocked.
std::optional<std::pair<editor::Editor*, NoteAttachments*>> editor_for(const MainView& view,
                                                                       const std::string& id);

struct OpenEditor {
  int window = 0;
  MainView* view = nullptr;
  editor::Editor* editor = nullptr;
  NoteAttachments* attachments = nullptr;
  std::string kind;
};
std::optional<OpenEditor> find_editor(const std::string& id);
// The editor the user is looking at: a detached window in front, else the main window.
std::optional<OpenEditor> front_editor();
bool front_note_locked();

core::script::IsDrawing drawing_of(const NoteAttachments* attachments);
core::script::IsDrawing drawing_of(const core::NotePackage& package);

// Null for 0 or less; otherwise whole seconds in UTC.
wrenwin::JsonValue date_json(std::int64_t ms);
wrenwin::JsonValue string_array_json(const std::vector<std::string>& items);

// The handlers that read.
void ping(const Args& args, Reply reply);
void list_notes(const Args& args, Reply reply);
void search(const Args& args, Reply reply);
void get_note(const Args& args, Reply reply);
void current_note(const Args& args, Reply reply);
void render_window(const Args& args, Reply reply);

// The handlers that write.
void create_note(const Args& args, Reply reply);
void create_sample_notes(const Args& args, Reply reply);
void star(const Args& args, Reply reply);
void trash(const Args& args, Reply reply);
void set_color(const Args& args, Reply reply);
void replace_text(const Args& args, Reply reply);
void set_markdown(const Args& args, Reply reply);
void insert_markdown(const Args& args, Reply reply);
void apply_block(const Args& args, Reply reply);
void toggle_checkbox(const Args& args, Reply reply);
void add_tag(const Args& args, Reply reply);
void remove_tag(const Args& args, Reply reply);
void open_note(const Args& args, Reply reply);
void selection(const Args& args, Reply reply);

// Loads the note on the worker, applies `change` to it and saves it only when its metadata
// differs afterwards; `answer` adds the command's member to {"zguid", "title"}.
void edit_meta(const std::string& id, std::function<void(core::NotePackage&)> change,
               std::function<void(wrenwin::JsonValue&)> answer, Reply reply);

// One scripted change of a note's document: the attachment test and, in an editor, its
// selection.
using ScriptedChange = std::function<core::script::Change(
    const core::dialect::Document&, const core::script::IsDrawing&,
    const std::optional<core::edit::Selection>&)>;
using ChangeAnswer = std::function<void(wrenwin::JsonValue&, const core::script::Change&)>;
// In the first unlocked editor that shows the note, as one undo step saved at once (answered
// before it returns); otherwise on the stored note through the worker.
void edit_note(const std::string& id, ScriptedChange change, ChangeAnswer answer, Reply reply);

// Shows the note in the main window and calls `done` once: true when the main editor has it,
// false when it did not within the wait. Refuses when there is no main window.
void show_in_main_window(const std::string& id, bool trashed, bool activate,
                         std::function<void(bool)> done);
// One poll of the wait for the main editor to show `id`; times are steady-clock milliseconds.
void follow_editor(const std::string& id, bool trashed, std::uint64_t deadline,
                   std::uint64_t last_selection, int count, std::function<void(bool)> done);
// Sets the editor's selection when the arguments ask, and answers what it is.
void select_and_describe(const OpenEditor& open, const Args& args, Reply reply);
// The selected text as answered: at most 4000 UTF-16 units, never half a surrogate pair,
// without U+FFFC.
std::string selection_text(std::u16string_view text);

}  // namespace wren::mcp::cmd

namespace wren::mcp::mcp_testing {
// Tests only: shortens the editor waits (4000 ms to show a note, 400 ms between selections,
// 50 ms polls, 3000 ms for a note window). Without arguments the real waits come back.
void set_editor_waits(std::int64_t show_ms = 4000, std::int64_t reselect_ms = 400,
                      std::int64_t poll_ms = 50, std::int64_t detached_ms = 3000);
}  // namespace wren::mcp::mcp_testing
