// The commands that read notes and the application's state: ping, list_notes, search,
// get_note and current_note.
#include <algorithm>
#include <set>

#include "core/dialect/parse.hpp"
#include "editor/editor.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/version.hpp"
#include "mainview/main_view.hpp"
#include "mcp/channel.hpp"
#include "mcp/note_access.hpp"
#include "notes/notes_service.hpp"

namespace wren::mcp::cmd {

using wrenwin::JsonValue;

namespace {

struct SidebarWord {
  const char* word;
  std::int32_t type;
};
// The words are in lower case because find_label lowers its key before comparing. Two words may
// lead to the same row, as "notes" and "all" do.
constexpr SidebarWord kSidebarWords[] = {
    {"notes", core::label_all_notes}, {"all", core::label_all_notes},
    {"recents", core::label_recents}, {"starred", core::label_star},
    {"trash", core::label_trash},     {"shared", 40},
};

// Names other than "created" and "title" give 0, so an unknown value in the settings sorts as
// "modified" does.
std::int32_t sort_mode(const std::string& name) {
  if (name == "created") return 1;
  if (name == "title") return 2;
  return 0;
}

// The checked arguments of list_notes, copied into the worker's step. An optional without a value
// means that its filter or sort was not asked for, which differs from a value of false.
struct ListArgs {
  std::int64_t limit = 50;
  std::int64_t offset = 0;
  std::optional<bool> trash;
  std::optional<std::string> label;
  std::optional<std::string> tag;
  std::optional<bool> starred;
  std::optional<std::string> color;
  std::optional<std::string> search;
  std::optional<std::string> sort;
};

// Looks for a fixed sidebar word first and for a tag second, both without regard to ASCII case.
// The result points into `rows`, so it is good only as long as that vector is; null means that
// nothing matched. If several rows match, the last one is taken.
const core::LabelRow* find_label(const std::vector<core::LabelRow>& rows, const std::string& text) {
  std::string key = core::ascii_lower(trim_text(text));
  const core::LabelRow* found = nullptr;
  for (const SidebarWord& word : kSidebarWords) {
    if (key != word.word) continue;
    for (const core::LabelRow& row : rows)
      if (row.type == word.type) found = &row;
    // A word whose row is absent does not end the search: the text may still name a tag.
    if (found) return found;
  }
  // The mark is removed only after the fixed words were tried. So "trash" finds the trash row when
  // there is one, while "#trash" goes straight to a tag named trash.
  if (!key.empty() && key.front() == '#') key.erase(0, 1);
  for (const core::LabelRow& row : rows)
    if (row.type == core::label_tag && core::ascii_lower(row.name) == key) found = &row;
  return found;
}

[[noreturn]] void refuse_label(const std::vector<core::LabelRow>& rows, const std::string& label) {
  std::vector<std::string> tags;
  // Tags without notes are left out of the list of suggestions, though find_label would accept
  // them.
  for (const core::LabelRow& row : rows)
    if (row.type == core::label_tag && row.note_count > 0)
      tags.push_back(core::ascii_lower(row.name));
  std::sort(tags.begin(), tags.end());
  std::string names;
  for (const std::string& tag : tags) names += (names.empty() ? "" : ", ") + tag;
  refuse("list_notes: no sidebar row \u201c" + label +
         "\u201d. The rows are notes, recents, starred, trash, shared and the tags: " + names +
         ".");
}

// The title sort: display titles with ASCII letters lowered, byte order; equal titles newer first.
bool title_before(const core::NoteListItem& a, const core::NoteListItem& b) {
  const std::string ta = core::ascii_lower(a.display_title());
  const std::string tb = core::ascii_lower(b.display_title());
  if (ta != tb) return ta < tb;
  return a.date > b.date;
}

// The store's half of list_notes: the label or the trash flag shapes the query, the other
// arguments filter its rows, then come the sort, the total and the page. The returned step adds
// what depends on open editors and replies.
UiStep list_step(const ListArgs& args, core::NoteListQuery query, core::NoteStore& store,
                 Reply reply) {
  auto labels = store.labels();
  if (!labels.ok()) refuse("list_notes: " + labels.error());
  bool starred_row = false;
  if (args.label) {
    const core::LabelRow* row = find_label(labels.value(), *args.label);
    if (row == nullptr) refuse_label(labels.value(), *args.label);
    switch (row->type) {
      // The starred row is not expressed in the query; the loop below applies it to each listed
      // row.
      case core::label_star: starred_row = true; break;
      case core::label_trash: query.trash = true; break;
      case core::label_all_notes: break;
      // Recents, shared and tag rows are all listed by the id of their row.
      default: query.label = row->id;
    }
  } else {
    // Without a label, "trash" chooses what is queried, false by default. With a label it becomes
    // a filter in the loop, so label "starred" with "trash": true gives nothing: the starred row
    // leaves out trashed notes and the filter leaves out the others.
    query.trash = args.trash.value_or(false);
  }

  auto listed = store.list(query);
  if (!listed.ok()) refuse("list_notes: " + listed.error());
  // No value means no search, and an empty set means a search without hits, which drops every row.
  // A search text of white space counts as no search. Trashed notes are included in the hits
  // because the listing already decides about them.
  std::optional<std::set<std::string>> matches;
  if (args.search && !trim_text(*args.search).empty()) {
    const std::vector<std::string> ids = store.search(*args.search, true);
    matches.emplace(ids.begin(), ids.end());
  }
  std::vector<core::NoteListItem> rows;
  for (core::NoteListItem& row : listed.value()) {
    if (starred_row && (!row.starred || row.trashed)) continue;
    if (args.label && args.trash && row.trashed != *args.trash) continue;
    // Only the row's tag is lowered here, so args.tag has to be in lower case already.
    if (args.tag && std::none_of(row.tags.begin(), row.tags.end(), [&](const std::string& t) {
          return core::ascii_lower(t) == *args.tag;
        }))
      continue;
    if (args.starred && row.starred != *args.starred) continue;
    if (args.color && row.color != *args.color) continue;
    if (matches && matches->count(row.id) == 0) continue;
    rows.push_back(std::move(row));
  }
  // Without a "sort" argument the rows keep the order of the query, which follows the user's
  // settings, starred first included. A given sort replaces that order; it survives only among
  // rows that compare equal.
  if (args.sort == "created") {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.created > b.created; });
  } else if (args.sort == "title") {
    std::stable_sort(rows.begin(), rows.end(), title_before);
  } else if (args.sort == "modified") {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.date > b.date; });
  }

  // Counted after the filters and before the page is cut, so a caller can page through the
  // matches.
  const auto total = static_cast<std::int64_t>(rows.size());
  auto page = std::make_shared<std::vector<JsonValue>>();
  // An offset past the end gives an empty page, not an error. With 120 rows, offset 100 and limit
  // 50, rows 100 to 119 are taken: count is 20 and has_more is false, as 100 + 20 is not below
  // 120.
  for (std::int64_t i = args.offset; i < args.offset + args.limit && i < total; ++i)
    page->push_back(note_json(rows[static_cast<std::size_t>(i)]));
  // The page is behind a shared pointer so that the step, whose captures are const, can still
  // change the summaries and move them out. After one run they are spent.
  return [reply, page, total, offset = args.offset] {
    JsonValue notes = json_array();
    for (JsonValue& summary : *page) {
      add_open_state(summary);
      json_append(notes, std::move(summary));
    }
    const auto count = static_cast<std::int64_t>(notes.array_size());
    JsonValue answer = json_object();
    put(answer, "notes", std::move(notes));
    put(answer, "count", count);
    put(answer, "total", total);
    put(answer, "offset", offset);
    put(answer, "has_more", offset + count < total);
    reply(std::move(answer));
  };
}

// The editor's document as the note's content, with "window" and "selection" when asked.
JsonValue editor_content(JsonValue summary, const OpenEditor& open, bool blocks) {
  return note_content_json(std::move(summary), open.editor->document(),
                           drawing_of(open.attachments), open.kind, blocks);
}

}  // namespace

// Replies at once without going through the worker, so it also answers while no notes are loaded.
void ping(const Args&, Reply reply) {
  JsonValue answer = json_object();
  put(answer, "app", "Wrenfolio");
  put(answer, "version", kVersionText);
  put(answer, "build", kBuildNumber);
  put(answer, "protocol", "wrenfolio/1");
  put(answer, "control", external_control_allowed());
  const bool loaded = notes::status() == notes::status_open;
  put(answer, "data_loaded", loaded);
  JsonValue current = json_null();
  // The front editor is looked up only when the notes are open; otherwise, or with no editor in
  // front, current_note stays null.
  if (loaded) {
    if (auto open = front_editor())
      current = json_string(core::ascii_upper(shown_note_id(*open->view)));
  }
  put(answer, "current_note", std::move(current));
  reply(std::move(answer));
}

void list_notes(const Args& args, Reply reply) {
  ListArgs a;
  a.limit = args.opt_int("limit", 1, 500).value_or(50);
  a.offset = args.opt_int("offset", 0).value_or(0);
  a.trash = args.opt_bool("trash");
  a.label = args.opt_string("label");
  // Tag and color go through their checks here, before any work is handed to the store.
  if (auto tag = args.opt_string("tag")) a.tag = tag_argument(*tag, "list_notes");
  a.starred = args.opt_bool("starred");
  if (auto color = args.opt_string("color")) a.color = color_argument(*color, "list_notes");
  a.search = args.opt_string("search");
  a.sort = args.opt_one_of("sort", {"modified", "created", "title"});

  core::NoteListQuery query;
  // The user's own list order, read before the worker's step. It decides the order of the answer
  // only if the caller gave no "sort".
  query.sort = sort_mode(setting_string("WrenfolioNotesSort", "modified"));
  query.starred_first = setting_bool("WrenfolioNotesSortStarredFirst", false);
  store_then(reply, [a, query, reply](core::NoteStore* store) {
    return list_step(a, query, *store, reply);
  });
}

void search(const Args& args, Reply reply) {
  std::string query = args.require_string("query");
  const std::int64_t limit = args.opt_int("limit", 1, 200).value_or(20);
  const bool include_trash = args.opt_bool("include_trash").value_or(false);
  store_then(reply, [query, limit, include_trash, reply](core::NoteStore* store) -> UiStep {
    std::vector<core::NoteListItem> rows;
    // A hit whose row can no longer be read is skipped, and the trash flag is tested again on the
    // row itself.
    for (const std::string& id : store->search(query, include_trash)) {
      std::optional<core::NoteListItem> row = store->item(id);
      if (row && (include_trash || !row->trashed)) rows.push_back(std::move(*row));
    }
    // Sorting comes before the cut, so the limit keeps the newest hits and not the first ones
    // found. With 35 hits and a limit of 20 the 20 newest are returned; count is then 20 and does
    // not tell that more exist.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.date > b.date; });
    if (static_cast<std::int64_t>(rows.size()) > limit)
      rows.resize(static_cast<std::size_t>(limit));
    auto summaries = std::make_shared<std::vector<JsonValue>>();
    for (const core::NoteListItem& row : rows) summaries->push_back(note_json(row));
    return [reply, query, summaries] {
      JsonValue notes = json_array();
      for (JsonValue& summary : *summaries) {
        add_open_state(summary);
        json_append(notes, std::move(summary));
      }
      const auto count = static_cast<std::int64_t>(notes.array_size());
      JsonValue answer = json_object();
      put(answer, "query", query);
      put(answer, "notes", std::move(notes));
      put(answer, "count", count);
      reply(std::move(answer));
    };
  });
}

// Prefers the document of an open editor to the stored text, since the editor may be ahead of the
// store. The worker's step loads the note in any case, because editors are looked up only in the
// step after it. The summary comes from the store either way.
void get_note(const Args& args, Reply reply) {
  std::string zguid = args.require_string("zguid");
  const bool blocks = args.opt_bool("blocks").value_or(false);
  store_then(reply, [zguid, blocks, reply](core::NoteStore* store) -> UiStep {
    const std::string id = resolve_zguid(*store, zguid);
    auto summary = std::make_shared<JsonValue>(note_json_by_id(*store, id));
    auto loaded = store->load(id);
    if (!loaded.ok()) refuse("get_note: " + loaded.error());
    auto package = std::make_shared<core::NotePackage>(std::move(loaded.value()));
    return [reply, summary, package, id, blocks] {
      // An open editor answers first, so the test for a lock below concerns only the stored copy.
      if (auto open = find_editor(id)) {
        reply(editor_content(*summary, *open, blocks));
        return;
      }
      // A locked package, or one without markdown, has no text to parse; the test also guards the
      // dereference that follows.
      if (package->meta.lock || !package->markdown)
        refuse(std::string("get_note: ") + kProtectedText);
      core::dialect::Document document{core::dialect::parse(to_utf16(*package->markdown))};
      reply(note_content_json(std::move(*summary), document, drawing_of(*package), "none", blocks));
    };
  });
}

// Takes the id of the front note, fetches its summary from the store, then finds the editor again
// by that id to read the document and the selection.
void current_note(const Args& args, Reply reply) {
  const bool blocks = args.opt_bool("blocks").value_or(false);
  std::optional<OpenEditor> front = front_editor();
  if (!front) {
    // A locked note in front gets the text about protection, so the caller can tell it from having
    // no note open.
    if (front_note_locked()) refuse(std::string("current_note: ") + kProtectedText);
    refuse("no note is open in an editor.");
  }
  // Only the id goes into the worker's step. The editor may close in the meantime, so its pointers
  // are not kept across the wait.
  const std::string id = shown_note_id(*front->view);
  store_then(reply, [id, blocks, reply](core::NoteStore* store) -> UiStep {
    auto summary = std::make_shared<JsonValue>(note_json_by_id(*store, id));
    return [reply, summary, id, blocks] {
      // The lookup is by id, not by what is in front now: if the user has switched notes, the
      // answer is still about the note that was in front when the command came.
      std::optional<OpenEditor> open = find_editor(id);
      if (!open) refuse("no note is open in an editor.");
      JsonValue answer = editor_content(std::move(*summary), *open, blocks);
      put(answer, "window", open->kind);
      const core::edit::Selection& sel = open->editor->selection();
      JsonValue selection = json_object();
      // The caret lies before the anchor when the text was selected backwards. Anchor 12 and caret
      // 5 give location 5 and length 7; a bare caret gives length 0.
      put(selection, "location", std::min(sel.anchor, sel.caret));
      put(selection, "length", std::max(sel.anchor, sel.caret) - std::min(sel.anchor, sel.caret));
      put(answer, "selection", std::move(selection));
      reply(std::move(answer));
    };
  });
}

}  // namespace wren::mcp::cmd
