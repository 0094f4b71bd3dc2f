// The commands that make notes and change their metadata: create_note, create_sample_notes,
// star, trash and set_color. They work on stored notes through the worker, never through an
// open editor; a note is saved at most once per command, and only when something changed.
#include <memory>

#include "core/script/markdown_body.hpp"
#include "foundation/text.hpp"
#include "mcp/channel.hpp"
#include "mcp/note_access.hpp"
#include "notes/note_saves.hpp"
#include "notes/notes_service.hpp"

namespace wren::mcp::cmd {

using wrenwin::JsonValue;

namespace {

// The note's title as the list shows it to someone without its password.
std::string listed_title(const core::NoteListItem& row) {
  return row.locked ? row.display_title() : row.title;
}

// Runs from a delayed call, after the step in create_note has returned, so a Refusal thrown here
// is turned into an error reply on the spot. The answer comes in a shared pointer because the
// callback may finish it after this function has returned.
void open_created(const std::string& id, bool activate, std::shared_ptr<JsonValue> answer,
                  const Reply& reply) {
  try {
    show_in_main_window(id, false, activate, [answer, reply](bool shown) {
      // A window that could not show the note is still a success for the command: "open" is then
      // false and the rest of the answer stands.
      put(*answer, "open", shown ? json_string("main") : JsonValue(false));
      reply(std::move(*answer));
    });
  } catch (const Refusal& refusal) {
    // The note stays: it was stored before the window was looked for.
    reply(error_json(refusal.message()));
  }
}

}  // namespace

void create_note(const Args& args, Reply reply) {
  const std::string title = trim_text(args.opt_string("title").value_or(""));
  const std::string markdown = args.opt_string("markdown").value_or("");
  std::vector<std::u16string> tags;
  // The arguments are all checked and the body is built before store_then, so a refused argument
  // leaves the store untouched.
  for (const std::string& tag : args.opt_string_list("tags").value_or(std::vector<std::string>{}))
    tags.push_back(to_utf16(tag_argument(tag, "create_note")));
  std::string color = "yellow";
  if (args.has("color")) color = color_argument(*args.opt_string("color"), "create_note");
  const bool open = args.opt_bool("open").value_or(false);
  const bool activate = args.opt_bool("activate").value_or(false);
  if (activate && !open) refuse("create_note: \"activate\" goes with \"open\": true.");
  // Only the test trims the markdown; the body gets it as given. A title of two spaces with
  // markdown of one line break is refused, while markdown " a" passes and keeps its space.
  if (title.empty() && trim_text(markdown).empty())
    refuse("create_note needs a \"title\" or some \"markdown\".");
  std::string body =
      to_utf8(core::script::create_note_body(to_utf16(title), to_utf16(markdown), tags));

  // The step holds copies of what it needs, since it runs later with the store. What it returns is
  // the part that notifies, reads the open state and replies.
  store_then(reply, [color, body, open, activate, reply](core::NoteStore* store) -> UiStep {
    notes::SaveRequest request;
    // The id is chosen here rather than by the save, so the same id serves for the log, the
    // summary and opening the note.
    request.note_id = core::new_note_id();
    request.create = true;
    request.change = [&](core::NoteStore& s, core::NotePackage& package) -> core::Result<bool> {
      // One reading of the clock serves all three times, so a new note has equal created, modified
      // and date values.
      const std::int64_t now = s.now_ms();
      package.meta.created = package.meta.modified = package.meta.date = now;
      package.meta.color = color;
      package.markdown = body;
      return true;
    };
    const notes::SaveOutcome saved = notes::write_note(store, request);
    if (!saved.saved) refuse("create_note: " + notes::failure_words(saved));
    const std::string id = request.note_id;
    notes::log("script create note " + id);
    // The summary is read back after the save, so the answer shows the note as stored.
    auto answer = std::make_shared<JsonValue>(note_json_by_id(*store, id));
    std::optional<core::NoteListItem> row = store->item(id);
    return [answer, id, title = row ? row->title : std::string(), open, activate, reply] {
      notes::notify_changed();
      put(*answer, "title", title);
      add_open_state(*answer);
      if (!open) {
        reply(std::move(*answer));
        return;
      }
      // Opening is put off to a later turn of the event loop, and the reply goes with it: from
      // here open_created must answer on each of its paths.
      run_after_delay(0,
                      [id, activate, answer, reply] { open_created(id, activate, answer, reply); });
    };
  });
}

void create_sample_notes(const Args&, Reply reply) {
  // A message that is not empty means failure, and the two counts are then left out of the answer.
  notes::create_sample_notes([reply](int created, int total, const std::string& message) {
    if (!message.empty()) {
      reply(error_json("create_sample_notes: " + message));
      return;
    }
    JsonValue answer = json_object();
    put(answer, "created", static_cast<std::int64_t>(created));
    put(answer, "total", static_cast<std::int64_t>(total));
    reply(std::move(answer));
  });
}

// The shared path of star, trash and set_color: `change` edits the package during the save, and
// `answer` adds the command's own field to the reply. Both run after the command has returned, so
// they must hold their values by copy.
void edit_meta(const std::string& id, std::function<void(core::NotePackage&)> change,
               std::function<void(JsonValue&)> answer, Reply reply) {
  store_then(reply, [id, change, answer, reply](core::NoteStore* store) -> UiStep {
    // The id as resolved is the one used for the save and the lookup; the upper-case form is only
    // for texts that go out.
    const std::string stored = resolve_zguid(*store, id);
    bool changed = false;
    notes::SaveRequest request;
    request.note_id = stored;
    request.change = [&](core::NoteStore&, core::NotePackage& p) -> core::Result<bool> {
      const core::NoteMeta before = p.meta;
      change(p);
      // The whole metadata is compared, not one field. Starring a note that is already starred
      // leaves it equal, so the change function returns false and no notification follows, but the
      // caller still gets the usual answer.
      changed = p.meta != before;
      return changed;
    };
    const notes::SaveOutcome saved = notes::write_note(store, request);
    if (!saved.saved) refuse(notes::failure_words(saved));
    std::optional<core::NoteListItem> row = store->item(stored);
    if (!row) refuse(no_note_text(core::ascii_upper(stored)));
    return [row = *row, changed, answer, reply] {
      if (changed) notes::notify_changed();
      JsonValue object = json_object();
      put(object, "zguid", core::ascii_upper(row.id));
      put(object, "title", listed_title(row));
      answer(object);
      reply(std::move(object));
    };
  });
}

void star(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  // Without the flag the command sets the star; "starred": false takes it away. trash treats its
  // own flag the same way.
  const bool value = args.opt_bool("starred").value_or(true);
  edit_meta(
      id, [value](core::NotePackage& p) { p.meta.starred = value; },
      [value](JsonValue& a) { put(a, "starred", value); }, std::move(reply));
}

void trash(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  const bool value = args.opt_bool("trashed").value_or(true);
  edit_meta(
      id, [value](core::NotePackage& p) { p.meta.trashed = value; },
      [value](JsonValue& a) { put(a, "trashed", value); }, std::move(reply));
}

void set_color(const Args& args, Reply reply) {
  const std::string id = args.require_string("zguid");
  const std::string color = color_argument(args.require_string("color"), "set_color");
  edit_meta(
      id, [color](core::NotePackage& p) { p.meta.color = color; },
      [color](JsonValue& a) { put(a, "color", color); }, std::move(reply));
}

}  // namespace wren::mcp::cmd
