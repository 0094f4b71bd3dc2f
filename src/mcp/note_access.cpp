#include "mcp/note_access.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "app/core_hooks.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/script/markdown_body.hpp"
#include "core/store/iso8601.hpp"
#include "core/store/note_color.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "mcp/channel.hpp"
#include "notes/notes_service.hpp"

namespace wren::mcp::cmd {

using wrenwin::JsonValue;

std::string no_note_text(const std::string& id) {
  return "no note has the zguid \u201c" + id + "\u201d (list_notes and search give them).";
}

namespace {

bool same_id(const std::string& a, const std::string& b) {
  return core::ascii_upper(a) == core::ascii_upper(b);
}

// Runs a UI step; a refusal or any other failure answers at once rather than leaving the
// command to the channel's time limit.
void run_ui_step(const Reply& reply, const UiStep& step) {
  try {
    step();
  } catch (const Refusal& refusal) {
    reply(error_json(refusal.message()));
  } catch (const std::exception& e) {
    reply(error_json(e.what()));
  }
}

}  // namespace

void store_then(Reply reply, StoreJob job) {
  // Unsaved typing reaches the store first: those saves queue on the worker ahead of the job.
  notes::flush_edits();
  notes::with_store([reply = std::move(reply), job = std::move(job)](core::NoteStore* store) {
    UiStep step;
    try {
      if (store == nullptr) refuse("the notes are not open (the notes store could not start).");
      step = job(store);
    } catch (const Refusal& refusal) {
      step = [reply, message = refusal.message()] { reply(error_json(message)); };
    } catch (const std::exception& e) {
      step = [reply, message = std::string(e.what())] { reply(error_json(message)); };
    }
    notes::post_to_ui([reply, step = std::move(step)] {
      if (step) run_ui_step(reply, step);
    });
  });
}

std::string resolve_zguid(core::NoteStore& store, const std::string& text) {
  const std::string trimmed = trim_text(text);
  if (trimmed.empty()) refuse("the zguid is empty.");
  for (const std::string& candidate :
       {trimmed, core::ascii_upper(trimmed), core::ascii_lower(trimmed)}) {
    if (store.exists(candidate) && store.item(candidate)) return candidate;
  }
  refuse(no_note_text(trimmed));
}

JsonValue date_json(std::int64_t ms) {
  if (ms <= 0) return json_null();
  return json_string(core::format_iso8601((ms / 1000) * 1000));
}

JsonValue string_array_json(const std::vector<std::string>& items) {
  JsonValue array = json_array();
  for (const std::string& item : items) json_append(array, json_string(item));
  return array;
}

JsonValue note_json(const core::NoteListItem& row) {
  JsonValue object = json_object();
  put(object, "zguid", core::ascii_upper(row.id));
  put(object, "title", row.locked ? row.display_title() : row.title);
  put(object, "snippet", row.snippet);
  put(object, "created", date_json(row.created));
  put(object, "modified", date_json(row.date != 0 ? row.date : row.modified));
  put(object, "starred", row.starred);
  put(object, "trashed", row.trashed);
  put(object, "pinned", row.pinned);
  put(object, "color", core::NoteColor::find(row.color) ? json_string(row.color) : json_null());
  std::vector<std::string> tags;
  tags.reserve(row.tags.size());
  for (const std::string& tag : row.tags) tags.push_back(core::ascii_lower(tag));
  std::sort(tags.begin(), tags.end());
  put(object, "tags", string_array_json(tags));
  if (row.locked) put(object, "locked", true);
  return object;
}

JsonValue note_json_by_id(core::NoteStore& store, const std::string& id) {
  std::optional<core::NoteListItem> row = store.item(id);
  if (!row) refuse(no_note_text(core::ascii_upper(id)));
  return note_json(*row);
}

JsonValue note_content_json(JsonValue summary, const core::dialect::Document& document,
                            const core::script::IsDrawing& is_drawing, const std::string& kind,
                            bool with_blocks) {
  put(summary, "title", to_utf8(core::dialect::document_title(document)));
  put(summary, "markdown", to_utf8(core::script::note_markdown(document, is_drawing)));
  put(summary, "length", static_cast<std::int64_t>(core::dialect::editable_text(document).size()));
  put(summary, "editor", kind);
  put(summary, "attachments",
      string_array_json(core::script::attachment_kinds(document, is_drawing)));
  if (with_blocks) {
    JsonValue blocks = json_array();
    for (const core::script::Paragraph& p : core::script::paragraphs(document, is_drawing)) {
      JsonValue entry = json_object();
      put(entry, "index", p.index);
      put(entry, "type", p.type);
      put(entry, "text", to_utf8(p.text));
      if (p.checked) put(entry, "checked", *p.checked);
      json_append(blocks, std::move(entry));
    }
    put(summary, "blocks", std::move(blocks));
  }
  add_open_state(summary);
  return summary;
}

std::vector<EditorWindow> editor_windows() {
  std::vector<EditorWindow> result;
  const int main = main_window();
  if (MainView* view = window_view(main)) result.push_back({view, "main"});
  for (int id : window_ids()) {
    if (id == main) continue;
    MainView* view = window_view(id);
    if (view == nullptr || view->detached_note_id().empty()) continue;
    result.push_back({view, "detached"});
  }
  return result;
}

JsonValue open_state(const std::string& id) {
  for (const EditorWindow& pair : editor_windows()) {
    const std::string shown = shown_note_id(*pair.view);
    if (!shown.empty() && same_id(shown, id)) return json_string(pair.kind);
  }
  return JsonValue(false);
}

void add_open_state(JsonValue& object) {
  const JsonValue* id = json_find(object, "zguid");
  if (id == nullptr || id->type != JsonValue::string_type) return;
  put(object, "open", open_state(id->text));
}

std::string shown_note_id(const MainView& view) {
  const MainView::EditorSlot* slot = view.shown_slot();
  return slot ? slot->note_id : std::string();
}

std::optional<std::pair<editor::Editor*, NoteAttachments*>> editor_for(const MainView& view,
                                                                       const std::string& id) {
  const MainView::EditorSlot* slot = view.shown_slot();
  if (slot == nullptr || !slot->editor || slot->locked || !same_id(slot->note_id, id))
    return std::nullopt;
  return std::make_pair(slot->editor.get(), slot->attachments.get());
}

namespace {

int window_of(const MainView* view) {
  for (int id : window_ids())
    if (window_view(id) == view) return id;
  return 0;
}

std::optional<OpenEditor> open_editor(int window, MainView* view, const std::string& id,
                                      const char* kind) {
  auto found = editor_for(*view, id);
  if (!found) return std::nullopt;
  return OpenEditor{window, view, found->first, found->second, kind};
}

}  // namespace

std::optional<OpenEditor> find_editor(const std::string& id) {
  for (const EditorWindow& pair : editor_windows()) {
    if (editor_for(*pair.view, id))
      return open_editor(window_of(pair.view), pair.view, id, pair.kind);
  }
  return std::nullopt;
}

std::optional<OpenEditor> front_editor() {
  const int active = active_window();
  if (MainView* view = window_view(active); view && !view->detached_note_id().empty()) {
    if (auto found = open_editor(active, view, shown_note_id(*view), "detached")) return found;
  }
  const int main = main_window();
  if (MainView* view = window_view(main))
    return open_editor(main, view, shown_note_id(*view), "main");
  return std::nullopt;
}

bool front_note_locked() {
  MainView* view = window_view(active_window());
  if (view == nullptr || view->detached_note_id().empty() || shown_note_id(*view).empty())
    view = window_view(main_window());
  if (view == nullptr || shown_note_id(*view).empty()) return false;
  return view->shown_note_locked();
}

core::script::IsDrawing drawing_of(const NoteAttachments* attachments) {
  return [attachments](const core::dialect::AttachmentRef& ref) {
    return attachments != nullptr && attachments->is_drawing(ref.name);
  };
}

core::script::IsDrawing drawing_of(const core::NotePackage& package) {
  auto names = std::make_shared<std::set<std::string>>();
  for (const auto& [name, entry] : package.meta.attachments)
    if (entry.kind == core::AttachmentKind::drawing) names->insert(name);
  return [names](const core::dialect::AttachmentRef& ref) {
    return names->count(to_utf8(ref.name)) != 0;
  };
}

}  // namespace wren::mcp::cmd
