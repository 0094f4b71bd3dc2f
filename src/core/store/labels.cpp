// The sidebar's labels, derived from the notes every time a note is indexed: four system
// labels, one label per colour in use and one per tag in use. They live only in the index.
#include <set>

#include "core/store/note_color.hpp"
#include "core/store/note_store.hpp"
#include "core/store/sql.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

// One row of the table from which ensure_system_labels fills the store. The type decides whether a
// label already exists; the other members are used only when it has to be inserted.
struct SystemLabel {
  const char* name;
  std::int32_t type;
  const char* image_name;
  int hidden;
};

// The name is stored as written and again in lower case as unique_name. A row already in the store
// is not updated from here, so a changed name or image reaches only stores that have no label of
// that type yet.
constexpr SystemLabel kSystemLabels[] = {
    {"Notes", label_all_notes, "all", 0},
    {"Recents", label_recents, "new", 0},
    {"Trash", label_trash, "trash", 0},
    {"Star", label_star, "star", 1},
};

}  // namespace

// Inserts the system labels whose type has no row yet and leaves existing rows alone, so it can
// run again on a filled store. set_note_labels relies on it: without labels for "Notes" and
// "Recents" it refuses the note.
Result<void> NoteStore::ensure_system_labels() {
  SqlTransaction tx(db);
  if (!tx.begun()) return make_error_result(sqlite_error(db, "ensure_system_labels"));
  const std::int64_t now = now_ms();
  SqlStatement count(db, "SELECT count(*) FROM labels WHERE label_typex = ?1");
  SqlStatement insert(db,
                      "INSERT INTO labels (zguid, create_date, update_date, name, unique_name, "
                      "label_typex, \"order\", hidden, image_name) "
                      "VALUES (?1, ?2, ?2, ?3, ?4, ?5, 0, ?6, ?7)");
  for (const SystemLabel& l : kSystemLabels) {
    // The two statements are prepared once and reused, so each round must reset them before
    // binding again.
    count.reset();
    count.bind_int64(1, l.type);
    if (count.step() != SQLITE_ROW)
      return make_error_result(sqlite_error(db, "ensure_system_labels"));
    if (count.column_int64(0) > 0) continue;
    insert.reset();
    insert.bind_text(1, new_uuid());
    insert.bind_int64(2, now);
    insert.bind_text(3, l.name);
    insert.bind_text(4, to_lower_utf8(l.name));
    insert.bind_int64(5, l.type);
    insert.bind_int64(6, l.hidden);
    insert.bind_text(7, l.image_name);
    if (!insert.step_done()) return make_error_result(sqlite_error(db, "ensure_system_labels"));
  }
  return tx.commit("ensure_system_labels");
}

// Picks the label that sorts first by order, then by name. The result is absent when no row has
// the type, and also when the step fails.
std::optional<std::string> NoteStore::first_label_of_type(std::int32_t type) {
  auto st = statement("SELECT zguid FROM labels WHERE label_typex = ?1 ORDER BY \"order\", name LIMIT 1");
  st->bind_int64(1, type);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return st->column_text(0);
}

// Collects in `wanted` the ids of the labels the note should have, creating missing colour and tag
// labels on the way, then makes the stored links match, then corrects the counts. It opens no
// transaction itself, so after an error the earlier statements have already run and the caller
// decides their fate. The note's own row must be written before the call, because the counts are
// taken from its flags as stored now.
Result<void> NoteStore::set_note_labels(const std::string& note_id, const std::string& color_name,
                                        const std::vector<std::string>& tags, bool starred,
                                        bool trashed) {
  const std::int64_t now = now_ms();
  std::set<std::string> wanted;
  // Inside a reconcile each label id is looked up once per run: until its closing recount,
  // labels are only ever added.
  auto remembered = [this](const std::string& key) -> const std::string* {
    // Without the map each lookup goes to the database, and `remember` below does nothing.
    if (!label_ids_) return nullptr;
    auto it = label_ids_->find(key);
    return it == label_ids_->end() ? nullptr : &it->second;
  };
  auto remember = [this](std::string key, const std::string& id) {
    if (label_ids_) label_ids_->emplace(std::move(key), id);
  };
  auto system_label = [&](std::int32_t type) -> std::optional<std::string> {
    // The prefix keeps the kinds apart in the one map: the colour "red" is "color:red" and a tag
    // "red" is "tag:red".
    const std::string key = "type:" + std::to_string(type);
    if (const std::string* id = remembered(key)) return *id;
    auto id = first_label_of_type(type);
    if (id) remember(key, *id);
    return id;
  };
  // Trashed notes get these two links as well; it is the counting that leaves them out, not the
  // linking.
  for (std::int32_t type : {label_all_notes, label_recents}) {
    auto id = system_label(type);
    if (!id) return make_error_result("missing system label (ensure_system_labels)");
    wanted.insert(*id);
  }

  // An unknown colour name becomes yellow here, so such a note shares the label and the key
  // "color:yellow" with the yellow notes.
  const NoteColor color = NoteColor::named(color_name);
  const std::string color_key = "color:" + std::string(color.name);
  if (const std::string* id = remembered(color_key)) {
    wanted.insert(*id);
  } else {
    auto find = statement("SELECT zguid FROM labels WHERE label_typex = 1 AND code = ?1 LIMIT 1");
    find->bind_text(1, color.name);
    if (find->step() == SQLITE_ROW) {
      remember(color_key, find->column_text(0));
      wanted.insert(find->column_text(0));
    } else {
      std::string id = new_uuid();
      auto insert = statement("INSERT INTO labels (zguid, create_date, update_date, name, "
                          "unique_name, label_typex, code, color) "
                          "VALUES (?1, ?2, ?2, ?3, ?4, 1, ?5, ?6)");
      insert->bind_text(1, id);
      insert->bind_int64(2, now);
      insert->bind_text(3, color.label);
      // The prefixed key, such as "#color#_red", differs from the plain unique_name "red" that a
      // tag of that name gets.
      insert->bind_text(4, color.label_key());
      insert->bind_text(5, color.name);
      insert->bind_text(6, color.components_text());
      if (!insert->step_done()) return make_error_result(sqlite_error(db, "color label"));
      // Has to come before the move below, which takes the text out of id.
      remember(color_key, id);
      wanted.insert(std::move(id));
    }
  }

  std::set<std::string> seen_tags;
  for (const std::string& tag : tags) {
    std::string key = to_lower_utf8(tag);
    // Tags that differ only in case are one label: "Work" and "work" both give the key "work", and
    // the second is passed over. Empty tags get no label.
    if (key.empty() || !seen_tags.insert(key).second) continue;
    const std::string tag_key = "tag:" + key;
    if (const std::string* id = remembered(tag_key)) {
      wanted.insert(*id);
      continue;
    }
    // The type condition matters: the system label "Notes" has the unique_name "notes" too, and a
    // tag "notes" must not be linked to it.
    auto find = statement("SELECT zguid FROM labels WHERE unique_name = ?1 AND label_typex = 0 LIMIT 1");
    find->bind_text(1, key);
    if (find->step() == SQLITE_ROW) {
      remember(tag_key, find->column_text(0));
      wanted.insert(find->column_text(0));
      continue;
    }
    std::string id = new_uuid();
    // ?3 fills both name and unique_name, so a tag label carries the lower-cased text as its name.
    auto insert = statement("INSERT INTO labels (zguid, create_date, update_date, name, unique_name, "
                        "label_typex) VALUES (?1, ?2, ?2, ?3, ?3, 0)");
    insert->bind_text(1, id);
    insert->bind_int64(2, now);
    insert->bind_text(3, key);
    if (!insert->step_done()) return make_error_result(sqlite_error(db, "tag label"));
    remember(tag_key, id);
    wanted.insert(std::move(id));
  }

  // Unlike "Notes" and "Recents", a missing star or trash label is no error; the note just goes
  // without that link.
  if (starred)
    if (auto id = system_label(label_star)) wanted.insert(*id);
  if (trashed)
    if (auto id = system_label(label_trash)) wanted.insert(*id);

  std::set<std::string> current;
  // For a new note `current` stays empty, so nothing is unlinked and each wanted label counts as
  // newly linked.
  if (!note_is_new_) {
    auto st = statement("SELECT label_zguid FROM note_labels WHERE note_zguid = ?1");
    st->bind_text(1, note_id);
    while (st->step() == SQLITE_ROW) current.insert(st->column_text(0));
  }
  {
    auto unlink = statement("DELETE FROM note_labels WHERE note_zguid = ?1 AND label_zguid = ?2");
    for (const std::string& id : current) {
      if (wanted.count(id)) continue;
      unlink->reset();
      unlink->bind_text(1, note_id);
      unlink->bind_text(2, id);
      if (!unlink->step_done()) return make_error_result(sqlite_error(db, "unlink label"));
    }
  }
  {
    auto link = statement("INSERT OR IGNORE INTO note_labels (note_zguid, label_zguid) VALUES (?1, ?2)");
    for (const std::string& id : wanted) {
      link->reset();
      link->bind_text(1, note_id);
      link->bind_text(2, id);
      if (!link->step_done()) return make_error_result(sqlite_error(db, "link label"));
    }
  }
  // Labels the note has just left belong here too: their counts must fall, and they may now be
  // unused.
  std::set<std::string> touched = wanted;
  touched.insert(current.begin(), current.end());
  if (deferred_recounts_) {
    // A reconcile counts each label once, before its commit; counting after every note reads
    // all links of "Notes" and "Recents" each time.
    deferred_recounts_->insert(touched.begin(), touched.end());
    // Nothing is dropped on this path either, which keeps the ids remembered in label_ids_ valid
    // until the recount.
    return {};
  }
  // Counting "Notes" or "Recents" again reads the links of every note; only this note's own
  // links and flags changed, so a save moves each count by its difference. Without the flags
  // from before, every touched label is counted again.
  const std::optional<RowFlags> after = prior_flags_ ? row_flags(note_id) : std::nullopt;
  if (!after || !after->exists) {
    for (const std::string& id : touched)
      if (auto r = recount_label(id); !r.ok()) return r;
    return {};
  }
  const RowFlags& before = *prior_flags_;
  // The same condition as in the SQL of recount_label. Change both together, or counts moved by
  // differences drift away from counts taken afresh.
  auto counted = [](const RowFlags& f, bool trash_label) {
    return f.exists && f.to_delete != 1 && (trash_label ? f.is_trash > 0 : f.is_trash == 0);
  };
  // Only the label's id is known here, not its type, so both differences are bound and the
  // statement picks the one that fits the row.
  auto shift = statement("UPDATE labels SET note_count = note_count + (CASE WHEN label_typex = 20 "
                         "THEN ?2 ELSE ?3 END) WHERE zguid = ?1");
  for (const std::string& id : touched) {
    // Example: a note linked to "Notes" goes to the trash. For "Notes" the plain difference is 0 -
    // 1 = -1. For the newly linked label of type 20 the trash difference is 1 - 0 = +1.
    const bool linked_before = current.count(id) > 0, linked_after = wanted.count(id) > 0;
    const int trash_delta = int{linked_after && counted(*after, true)} -
                            int{linked_before && counted(before, true)};
    const int plain_delta = int{linked_after && counted(*after, false)} -
                            int{linked_before && counted(before, false)};
    // A save that changes neither links nor flags gives zero for both and writes no count.
    if (trash_delta != 0 || plain_delta != 0) {
      shift->reset();
      shift->bind_text(1, id);
      shift->bind_int64(2, trash_delta);
      shift->bind_int64(3, plain_delta);
      if (!shift->step_done()) return make_error_result(sqlite_error(db, "recount"));
    }
    if (auto r = drop_if_unused(id); !r.ok()) return r;
  }
  return {};
}

// Counts afresh: a label of type 20 counts trashed notes, the others those not in the trash, and
// notes with to_delete 1 count nowhere. The label may be gone after a successful return, since an
// unused one is dropped at the end.
Result<void> NoteStore::recount_label(const std::string& label_id) {
  auto count = statement("UPDATE labels SET note_count = (SELECT COUNT(*) FROM note_labels nl "
                     "JOIN notes n ON n.zguid = nl.note_zguid WHERE nl.label_zguid = labels.zguid "
                     "AND n.to_delete != 1 AND (CASE WHEN labels.label_typex = 20 "
                     "THEN n.is_trash > 0 ELSE n.is_trash = 0 END)) WHERE zguid = ?1");
  count->bind_text(1, label_id);
  if (!count->step_done()) return make_error_result(sqlite_error(db, "recount"));
  return drop_if_unused(label_id);
}

// Only tags (type 0) and colours (type 1) can go; system labels stay at a count of 0. Trashed
// notes do not count for these types, so a tag found only on trashed notes loses its label, and
// set_note_labels makes one with a new id when it is next needed.
Result<void> NoteStore::drop_if_unused(const std::string& label_id) {
  auto drop = statement("DELETE FROM labels WHERE zguid = ?1 AND note_count = 0 "
                    "AND label_typex IN (0, 1)");
  drop->bind_text(1, label_id);
  if (!drop->step_done()) return make_error_result(sqlite_error(db, "recount"));
  return {};
}

// Higher types come first, so colours stand before tags, and tags come last of the types used
// here.
Result<std::vector<LabelRow>> NoteStore::labels() {
  SqlStatement st(db,
                  "SELECT zguid, name, unique_name, label_typex, \"order\", hidden, note_count, "
                  "image_name, code, color FROM labels ORDER BY label_typex DESC, \"order\", name");
  std::vector<LabelRow> rows;
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    LabelRow r;
    r.id = st.column_text(0);
    r.name = st.column_text(1);
    r.unique_name = st.column_text(2);
    r.type = static_cast<std::int32_t>(st.column_int64(3));
    r.order = static_cast<std::int32_t>(st.column_int64(4));
    r.hidden = static_cast<std::int32_t>(st.column_int64(5));
    r.note_count = static_cast<std::int32_t>(st.column_int64(6));
    r.image_name = st.column_text(7);
    r.code = st.column_text(8);
    r.color = st.column_text(9);
    rows.push_back(std::move(r));
  }
  // The loop ends on a failure as well as at the last row. Only SQLITE_DONE proves that the list
  // is whole, so a partial one is not returned.
  if (!st || rc != SQLITE_DONE) return make_error_result(sqlite_error(db, "labels"));
  return rows;
}

}  // namespace wren::core
