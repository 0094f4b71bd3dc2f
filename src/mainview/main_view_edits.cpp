// Changing notes the view does not have open: batches on the store worker (star, trash, colour,
// labels), label removal and renaming, new notes, and drops of notes on the sidebar.
#include <algorithm>
#include <memory>
#include <utility>

#include "app/shell_ops.hpp"
#include "core/edit/tags.hpp"
#include "core/store/note_store.hpp"
#include "dialogs/form_model.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "mainview/main_view.hpp"
#include "notes/note_saves.hpp"
#include "notes/notes_service.hpp"

namespace wren {

// Queues one save per note, and each request holds its own copy of edit, so notes succeed or fail
// separately. The edit returns true when it changed the package and false when there is nothing to
// store. It runs later, inside the save, so whatever it captures must be held by value.
void edit_notes(std::vector<std::string> ids, std::function<bool(core::NotePackage&)> edit,
                const char* log_name) {
  for (std::string& id : ids) {
    notes::SaveRequest request;
    request.note_id = std::move(id);
    // The name is copied into the request here, so callers may pass the c_str() of a string that
    // dies after the call.
    request.what = log_name;
    request.change = [edit](core::NoteStore&, core::NotePackage& package) -> core::Result<bool> {
      return edit(package);
    };
    notes::save_note(std::move(request));
  }
}

namespace {

// Rewrites the Markdown of every note carrying the label, outside the trash and then in it.
// Both lists are read first: the store drops a label once the notes outside the trash no
// longer carry it, which would leave the trash pass nothing to find.
void rewrite_label(const std::string& label_id, const std::string& log_name,
                   std::function<std::u16string(const std::u16string&, int*)> rewrite) {
  // Works in three hops: the ids are listed where the store is, posted to the UI thread, and from
  // there handed to edit_notes, which queues one save per note. The captures are copies because
  // the caller has returned by then.
  notes::with_store([label_id, log_name, rewrite = std::move(rewrite)](core::NoteStore* store) {
    if (!store) return;
    std::vector<std::string> ids;
    for (const bool trash : {false, true}) {
      core::NoteListQuery query;
      query.label = label_id;
      query.trash = trash;
      auto listed = store->list(query);
      // A listing that fails is skipped, so the other pass still contributes its notes.
      if (!listed.ok()) continue;
      for (const core::NoteListItem& item : listed.value()) ids.push_back(item.id);
    }
    notes::log(log_name + ": " + std::to_string(ids.size()) + " notes");
    notes::post_to_ui([ids = std::move(ids), log_name, rewrite] {
      edit_notes(
          ids,
          [rewrite](core::NotePackage& package) {
            // A locked note, or one without Markdown, has no text to rewrite and stays as it is.
            if (package.meta.lock || !package.markdown) return false;
            // The rewrite reports its number of replacements here. Zero means the note is not
            // stored again, even though it was listed under the label.
            int changes = 0;
            const std::u16string text = rewrite(to_utf16(*package.markdown), &changes);
            if (changes == 0) return false;
            package.markdown = to_utf8(text);
            return true;
          },
          log_name.c_str());
    });
  });
}

// These two pieces are also read back: waiting_label_name finds the new name by matching them in a
// kept save, so writing and matching must share them.
constexpr std::string_view kRenamePrefix = "rename label #";
constexpr std::string_view kRenameArrow = " -> #";

// The kind of change a label's rename makes to each of its notes, naming both names.
std::string rename_change(const std::string& from, const std::string& to) {
  // From "work" to "job" this gives "rename label #work -> #job".
  return std::string(kRenamePrefix) + from + std::string(kRenameArrow) + to;
}

// A label's rewrite must see what the open editors hold: their pending saves go to the serial
// worker before the batch, and the clean editors reload the rewritten text.
void save_open_editors(MainView& view) {
  notes::flush_edits();
  view.save_all();
}

}  // namespace

// Finds the new name of a label whose rename is still among the kept saves. For "work", a kept
// "rename label #work -> #job" yields "job"; the first match wins.
std::optional<std::string> waiting_label_name(const std::string& name) {
  // With an empty new name the prefix ends in the arrow, so looking for "work" does not match a
  // rename of "workshop".
  const std::string prefix = rename_change(name, "");
  for (const notes::KeptSave& kept : notes::kept_saves())
    if (kept.request->what.starts_with(prefix) && kept.request->what.size() > prefix.size())
      return kept.request->what.substr(prefix.size());
  return std::nullopt;
}

// Also serves as a test for whether a key is a label at all: new_note passes the selected sidebar
// key and gets nothing for other rows.
std::optional<std::string> MainView::tag_name(const std::string& label_id) const {
  for (const auto& [id, name] : tag_rows)
    if (id == label_id && !name.empty()) return name;
  return std::nullopt;
}

void MainView::star_notes(std::vector<std::string> ids, bool starred) {
  edit_notes(
      std::move(ids),
      [starred](core::NotePackage& package) {
        // Notes already in the wanted state report no change, so a mixed selection stores just
        // those that differ.
        if (package.meta.starred == starred) return false;
        package.meta.starred = starred;
        return true;
      },
      starred ? "note star" : "note unstar");
}

void MainView::trash_notes(std::vector<std::string> ids, bool trashed) {
  edit_notes(
      std::move(ids),
      [trashed](core::NotePackage& package) {
        if (package.meta.trashed == trashed) return false;
        package.meta.trashed = trashed;
        return true;
      },
      trashed ? "note trash" : "note recover");
}

void MainView::color_notes(std::vector<std::string> ids, std::string color) {
  edit_notes(
      std::move(ids),
      [color = std::move(color)](core::NotePackage& package) {
        if (package.meta.color == color) return false;
        package.meta.color = color;
        return true;
      },
      "note color");
}

// The label is written into the note's Markdown, not into its metadata, which is why open editors
// are saved first and locked notes are passed over.
void MainView::tag_notes(std::vector<std::string> ids, std::string name) {
  save_open_editors(*this);
  edit_notes(
      std::move(ids),
      [name = to_utf16(name)](core::NotePackage& package) {
        if (package.meta.lock || !package.markdown) return false;
        bool added = false;
        const std::u16string text = core::add_tag_to_note(to_utf16(*package.markdown), name, &added);
        // Nothing was added to the text, so there is nothing to store.
        if (!added) return false;
        package.markdown = to_utf8(text);
        return true;
      },
      "note add tag");
}

void MainView::color_selection(const std::string& color) {
  std::vector<std::string> ids = selected_ids;
  color_notes(std::move(ids), color);
}

// The colour of the first selected note stands for the whole selection. It is empty when nothing
// is selected or that note is not in the last listed rows.
std::string MainView::selection_color() const {
  if (selected_ids.empty()) return {};
  for (const tamble::NoteItem& item : last_rows)
    if (item.id == selected_ids.front()) return item.color_code;
  return {};
}

// A drop is allowed when it would change at least one dragged note. Each kind of row picks a test,
// which is then run on the dragged notes found in last_rows; ids not listed there do not count.
bool MainView::drop_allowed(const tamble::SidebarRowLayer* row,
                            const std::vector<std::string>& ids) const {
  if (!row || ids.empty()) return false;
  const std::int32_t type = row->item.row_type;
  const std::string& target = row->item.target;
  // Such a row opens the label menu instead of changing notes at once, so it needs labels to offer
  // and the notes themselves are not tested.
  if (type == 3) return !tag_rows.empty();
  std::function<bool(const tamble::NoteItem&)> passes;
  if (type == 2 || target == "star") {
    passes = [](const tamble::NoteItem& note) { return !note.starred; };
  } else if (target == "trash") {
    passes = [](const tamble::NoteItem& note) { return !note.trashed; };
  } else if (target == "all") {
    // Dropping on this row takes notes out of the trash, so only trashed ones count.
    passes = [](const tamble::NoteItem& note) { return note.trashed; };
  } else if (target.size() > 6 && target.starts_with("color:")) {
    // The prefix is six characters long: "color:red" leaves "red".
    passes = [code = target.substr(6)](const tamble::NoteItem& note) { return note.color_code != code; };
  } else if (target.size() >= 4 && target.starts_with("tag:")) {
    passes = [name = target.substr(4)](const tamble::NoteItem& note) {
      // Locked notes are excluded because tag_notes would skip them.
      return !note.locked && std::find(note.tags.begin(), note.tags.end(), name) == note.tags.end();
    };
  } else {
    return false;
  }
  // One match is enough. With a starred and an unstarred note dropped on "star", the drop goes
  // through and the starred one's edit reports no change.
  for (const std::string& id : ids)
    for (const tamble::NoteItem& note : last_rows)
      if (note.id == id && passes(note)) return true;
  return false;
}

// The check comes first because it also rejects a null row, which is dereferenced next. The
// branches follow the same order as in drop_allowed and must stay in step with it.
void MainView::drop_on_sidebar(const tamble::SidebarRowLayer* row, std::vector<std::string> ids) {
  if (!drop_allowed(row, ids)) return;
  const std::string& target = row->item.target;
  if (row->item.row_type == 3)
    later([this, ids = std::move(ids)]() mutable { tag_menu(std::move(ids)); });
  else if (row->item.row_type == 2 || target == "star")
    star_notes(std::move(ids), true);
  else if (target == "trash")
    trash_notes(std::move(ids), true);
  else if (target == "all")
    trash_notes(std::move(ids), false);
  else if (target.starts_with("color:"))
    color_notes(std::move(ids), target.substr(6));
  else if (target.starts_with("tag:"))
    tag_notes(std::move(ids), target.substr(4));
}

void MainView::remove_label(const std::string& label_id) {
  // The name is taken before asking and kept for the answer: the id finds the notes, the name
  // finds the text to remove in them.
  const auto name = tag_name(label_id);
  ShellOps* ops = shell();
  if (!name || !ops) return;
  ops->confirm(window_id, wtr(u"Remove Label"), wtr(u"Are you sure you want to delete the label?"),
               u"#" + to_utf16(*name), wtr(u"OK"), wtr(u"Cancel"),
               [this, weak = std::weak_ptr<int>(alive), label_id, name = *name](bool accepted) {
                 // The view may be gone by the time the question is answered, so nothing of it is
                 // touched before this check.
                 if (!accepted || weak.expired()) return;
                 save_open_editors(*this);
                 rewrite_label(label_id, "remove label #" + name,
                               [wide = to_utf16(name)](const std::u16string& text, int* changes) {
                                 return core::remove_tag_in_note(text, wide, changes);
                               });
               });
}

// Trims the ends and turns each inner space into an underscore: " to do " becomes "to_do". Blank
// input falls back to the localised "New", so the result is not empty for lack of typing.
std::u16string label_name_from_form(const std::u16string& typed) {
  std::size_t begin = 0;
  std::size_t end = typed.size();
  while (begin < end && core::is_space(typed[begin])) ++begin;
  while (end > begin && core::is_space(typed[end - 1])) --end;
  std::u16string name = typed.substr(begin, end - begin);
  if (name.empty()) return wtr(u"New");
  for (char16_t& unit : name)
    if (core::is_space(unit)) unit = u'_';
  return name;
}

void MainView::rename_label(const std::string& label_id) {
  const auto old_name = tag_name(label_id);
  ShellOps* ops = shell();
  if (!old_name || !ops) return;
  DialogSpec form;
  form.title = wtr(u"Rename Label");
  form.fields.push_back(DialogField::text("name", wtr(u"Name:"), to_utf16(*old_name)));
  form.focus_key = "name";
  show_form_over_note(
      form,
      [this, weak = std::weak_ptr<int>(alive), label_id, old_name = *old_name](
          DialogResult result, const DialogValues& values) {
        if (weak.expired() || result != DialogResult::ok) return;
        const std::string new_name = to_utf8(label_name_from_form(values.text("name")));
        save_open_editors(*this);
        // This text becomes the name of every save in the batch, which lets waiting_label_name
        // recover the new name while a save is kept.
        rewrite_label(label_id, rename_change(old_name, new_name),
                      [from = to_utf16(old_name), to = to_utf16(new_name)](
                          const std::u16string& text, int* changes) {
                        return core::rename_tag_in_note(text, from, to, changes);
                      });
      });
}

void MainView::new_note() {
  if (notes::status() != notes::status_open || !list_loaded) return;
  // Nothing here stars the new note, so the selection leaves the starred section first. This
  // precedes the label lookup below, which reads the selected key.
  if (section_of(selected_key) == "star" && !all_label.empty()) select_sidebar(all_label, false);
  std::string text;
  // Under the label "work" the note starts with "#work", so it carries that label from its first
  // save.
  if (const auto name = tag_name(selected_key)) text = "#" + *name;
  const std::string id = core::new_note_id();
  notes::SaveRequest request;
  request.note_id = id;
  request.what = "new note";
  request.create = true;
  request.change = [text](core::NoteStore&, core::NotePackage& package) -> core::Result<bool> {
    // Read once so that the three dates are equal.
    const std::int64_t now = system_time_ms();
    package.meta.created = package.meta.modified = package.meta.date = now;
    package.meta.color = "yellow";
    package.markdown = text;
    return true;
  };
  request.markdown = std::make_shared<const std::string>(text);
  // The keyboard state learns of the id before the save is queued, so the outcome finds it already
  // expected.
  apply_keys(keyboard.new_note_asked(id));
  request.done = [weak = std::weak_ptr<int>(alive), this, id,
                  answered = std::make_shared<bool>(false)](const notes::SaveOutcome& outcome) {
    // Once: a Retry that stores the note later moves neither the keys nor the selection.
    if (weak.expired() || std::exchange(*answered, true)) return;
    // Only a note that was neither stored nor kept as unmade counts as failed, and then nothing is
    // opened.
    if (!outcome.saved && !notes::unmade(id)) {
      apply_keys(keyboard.new_note_failed(id));
      return;
    }
    // Stored, or kept with what is typed into it until there is room: it opens either way,
    // and the bar tells why it is not saved.
    notes::log(outcome.saved ? "new note " + id : "new note " + id + " kept unsaved");
    pending_reveal = id;
    current_note = id;
    note_to_type_in = id;
    if (!outcome.saved) refresh(RefreshMode::update_instant);
  };
  notes::save_note(std::move(request));
}

}  // namespace wren
