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

}  // namespace wren::mcp::cmd
