// Reconciling the index with the note folders, which are the truth: changed folders are
// indexed again, rows of vanished folders removed, all in one transaction.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <map>
#include <vector>

#include "core/store/content_hash.hpp"
#include "core/store/note_store.hpp"
#include "core/store/package.hpp"
#include "core/store/index_text.hpp"

namespace wren::core {
namespace {

// When complete is false, an id missing from stamps proves nothing. reconcile then still indexes
// what was listed but deletes no row. The order by id is relied on twice: for choosing which
// folder keeps a shared key, and for the binary search near the end of reconcile.
struct FolderListing {
  std::vector<std::pair<std::string, std::int64_t>> stamps;  // id, note.json time; by id
  bool complete = true;
};

// One row of the notes table as it stood before the run. seen turns true once the row is confirmed
// or rewritten; a row still unseen after the folder loop is deleted, provided the listing was
// complete.
struct IndexedNote {
  std::int64_t stamp = 0;
  bool locked = false;
  bool seen = false;
};

// Sub-folders of `root` with a note.json, by name. Links to folders are not notes: package
// folders never follow links.
FolderListing list_note_folders(const std::filesystem::path& root) {
  FolderListing out;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) {
    out.complete = false;
    return out;
  }
  const int fd = ::dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each pass because the fstatat calls below may have left a value in it.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) out.complete = false;
      break;
    }
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    bool is_dir = entry->d_type == DT_DIR;
    // Some file systems do not report entry types. The fallback must not follow links either, or a
    // linked folder would count as a note on those systems alone.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) continue;
    struct stat st {};
    // A folder without a note.json is not a note, so a row it once had is treated like the row of
    // a vanished folder.
    if (::fstatat(fd, (name + "/note.json").c_str(), &st, 0) != 0) continue;
    out.stamps.emplace_back(name, folder_stamp_of(st));
  }
  ::closedir(dir);
  std::sort(out.stamps.begin(), out.stamps.end());
  return out;
}

}  // namespace

// Tells whether the row already holds what the folder says, for stamps that cannot settle it. The
// package goes through derive_index_fields first, as in index_folder, so both hashes are taken
// over the same derived fields. No row gives false; only a database failure gives an error.
Result<bool> NoteStore::row_written_from(const NotePackage& loaded) {
  const NotePackage package = derive_index_fields(loaded);
  const NoteMeta& meta = package.meta;
  auto st = statement(
      "SELECT content_hash, update_date, date, revision, vclock FROM notes WHERE zguid = ?1");
  st->bind_text(1, meta.id);
  const int rc = st->step();
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) return make_error_result(sqlite_error(db, "reconcile"));
  const std::string vclock = meta.vclock.empty() ? std::string() : vclock_json(meta.vclock);
  return st->column_text(0) == note_stamp(package) && st->column_int64(1) == meta.modified &&
         st->column_int64(2) == meta.date && st->column_int64(3) == meta.revision &&
         st->column_text(4) == vclock;
}

// The index rows and the folder list are read first, then compared inside one transaction: folders
// are indexed, unseen rows deleted, kept notes that lost their full-text row indexed again, and
// labels recounted. An unreadable folder is logged and skipped, while a database error returns
// before the commit.
Result<ReconcileStats> NoteStore::reconcile() {
  ReconcileStats stats;
  stats.index_was_new = index_is_new;
  if (auto r = ensure_system_labels(); !r.ok()) return make_error_result(std::move(r.error));

  std::map<std::string, IndexedNote> indexed;
  {
    auto st = statement("SELECT zguid, folder_stamp, is_locked FROM notes");
    int rc;
    while ((rc = st->step()) == SQLITE_ROW)
      indexed.emplace(st->column_text(0),
                      IndexedNote{st->column_int64(1), st->column_int64(2) != 0, false});
    // A read that stopped early must end the run: a row missing from the map would make its folder
    // look new, and index_note_row would be told that no row exists.
    if (!*st || rc != SQLITE_DONE) return make_error_result(sqlite_error(db, "reconcile"));
  }
  const FolderListing folders = list_note_folders(notes_root());

  // Folders whose ids share a full-text key cannot both be indexed: the first in id order of
  // those that have a row keeps the key, else the first in id order.
  std::vector<std::string> keys;
  // keys runs parallel to folders.stamps: keys[i] is the key of stamps[i], and the folder loop
  // looks it up by that index.
  keys.reserve(folders.stamps.size());
  std::unordered_map<std::string, std::string> keeper;
  keeper.reserve(folders.stamps.size());
  for (const auto& [id, stamp] : folders.stamps) {
    keys.push_back(fts_id_key(id));
    auto [it, added] = keeper.emplace(keys.back(), id);
    // With folders "A1" and "a1", "A1" comes first and takes the key. If only "a1" has a row, the
    // key passes to "a1"; if both or neither have one, "A1" keeps it.
    if (!added && !indexed.count(it->second) && indexed.count(id)) it->second = id;
  }

  SqlTransaction tx(db);
  if (!tx.begun()) return make_error_result(sqlite_error(db, "reconcile"));
  std::set<std::string> recount;
  std::unordered_map<std::string, std::string> label_ids;
  deferred_recounts_ = &recount;
  label_ids_ = &label_ids;
  // The store points at two locals of this call while the run lasts. The guard is declared after
  // them and so destroyed before them, which clears the pointers on early returns too.
  struct Restore {
    NoteStore& store;
    ~Restore() {
      store.deferred_recounts_ = nullptr;
      store.label_ids_ = nullptr;
    }
  } restore{*this};

  auto unreadable = [&](const std::string& id, const std::string& reason) {
    ++stats.unreadable;
    log("index: the note folder " + id + " cannot be read (" + reason +
        "); it stays on disk, out of the list");
  };
  // Loads and indexes one folder; false when it cannot be read (logged and counted).
  bool newly_locked = false;
  // An error ends the whole run, false means this folder was skipped, true means its row was
  // written. A null known says the note has no row yet. A package the caller has already loaded
  // comes in through read, so the folder is not read twice.
  auto index_folder = [&](const std::string& id, std::int64_t stamp, IndexedNote* known,
                          std::optional<Result<NotePackage>> read = std::nullopt) -> Result<bool> {
    Result<NotePackage> loaded = read ? std::move(*read) : load_package(package_folder(id));
    // A folder copied under a new name still carries the old id in its note.json; indexing it
    // would touch the row of the other note.
    if (!loaded.ok() || loaded.value().meta.id != id) {
      unreadable(id, loaded.ok() ? "its id is " + loaded.value().meta.id : loaded.error());
      return false;
    }
    if (loaded.value().meta.lock) {
      // Plain leftovers of a cut-off save beside a locked note.json: never indexed, removed.
      auto removed = remove_plain_leftovers(package_folder(id));
      if (removed.ok())
        log_removed_leftovers(id, removed.value());
      else
        log("index: " + removed.error() + " (left beside the locked note " + id + ")");
      // Only a note indexed while unlocked can have left plain words in the full-text index. This
      // has to be tested before known->locked is overwritten below.
      if (known && !known->locked) newly_locked = true;
    }
    if (known) known->locked = loaded.value().meta.lock.has_value();
    NotePackage package = derive_index_fields(std::move(loaded).value());
    const std::string hash = note_stamp(package);
    if (auto r = index_note_row(package, std::nullopt, hash, stamp, known != nullptr); !r.ok())
      return make_error_result(std::move(r.error));
    return true;
  };

  std::set<std::string> new_rows;  // folders indexed for the first time
  for (std::size_t i = 0; i < folders.stamps.size(); ++i) {
    const auto& [id, stamp] = folders.stamps[i];
    // The folder that loses the key is only reported. A row it had stays unseen and is deleted
    // later, which also takes the full-text row of the kept note; the loop over removed_keys then
    // writes that one again.
    if (const std::string& keep = keeper[keys[i]]; keep != id) {
      unreadable(id, "its id differs from " + keep + " only in letter case");
      continue;
    }
    const auto known = indexed.find(id);
    IndexedNote* row = known != indexed.end() ? &known->second : nullptr;
    const StampMatch match = row ? match_stamps(row->stamp, stamp) : StampMatch::changed;
    std::optional<Result<NotePackage>> read;
    if (match == StampMatch::compare_content) {
      Result<NotePackage> loaded = load_package(package_folder(id));
      // A package that failed to load, or holds another id, counts as different rather than as an
      // error. It is handed on to index_folder, which reports it.
      auto same = loaded.ok() && loaded.value().meta.id == id ? row_written_from(loaded.value())
                                                              : Result<bool>(false);
      if (!same.ok()) return make_error_result(std::string(same.error()));
      if (same.value()) {
        // Its stamp again: no longer racy once the note.json is old enough.
        auto st = statement("UPDATE notes SET folder_stamp = ?1 WHERE zguid = ?2");
        st->bind_int64(1, stamp);
        st->bind_text(2, id);
        if (!st->step_done()) return make_error_result(sqlite_error(db, "reconcile"));
        row->seen = true;
        continue;
      }
      read = std::move(loaded);
    }
    if (match == StampMatch::unchanged) {
      row->seen = true;
      continue;
    }
    auto done = index_folder(id, stamp, row, std::move(read));
    if (!done.ok()) return make_error_result(std::string(done.error()));
    // The row stays unseen here, so a note whose folder has become unreadable leaves the index
    // below.
    if (!done.value()) continue;
    ++stats.indexed;
    if (row)
      row->seen = true;
    else
      new_rows.insert(id);
  }

  // A listing cut short by an error says nothing about the folders it did not reach.
  std::set<std::string> removed_keys;
  if (folders.complete) {
    for (const auto& [id, note] : indexed) {
      if (note.seen) continue;
      {
        // The labels are gathered before the note's row is deleted. Being a set, recount has each
        // label counted once at the end, however many removed notes carried it.
        auto st = statement("SELECT label_zguid FROM note_labels WHERE note_zguid = ?1");
        st->bind_text(1, id);
        while (st->step() == SQLITE_ROW) recount.insert(st->column_text(0));
      }
      {
        auto st = statement("DELETE FROM notes WHERE zguid = ?1");
        st->bind_text(1, id);
        if (!st->step_done()) return make_error_result(sqlite_error(db, "reconcile"));
      }
      if (auto r = delete_fts_row(id); !r.ok())
        return make_error_result(sqlite_error(db, "reconcile"));
      removed_keys.insert(fts_id_key(id));
      ++stats.removed;
    }
  }
  // A removal takes every full-text row of its key, the kept note's among them.
  for (const std::string& key : removed_keys) {
    const auto kept = keeper.find(key);
    // No listed folder has this key, so there is no full-text row to bring back.
    if (kept == keeper.end()) continue;
    const auto row = indexed.find(kept->second);
    // Stands for a note first indexed in this run. Being non-null, it says that a row exists by
    // now; its locked flag keeps index_folder from asking for a purge.
    IndexedNote first_written{0, true, true};  // no words of it were in the index before
    IndexedNote* known = nullptr;
    if (row != indexed.end() && row->second.seen)
      known = &row->second;
    else if (new_rows.count(kept->second))
      known = &first_written;
    else
      continue;
    // The comparison looks at ids alone, so the 0 is ignored. The search cannot miss, since keeper
    // ids come from this same list.
    const auto at = std::lower_bound(folders.stamps.begin(), folders.stamps.end(),
                                     std::pair<std::string, std::int64_t>{kept->second, 0},
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    auto done = index_folder(kept->second, at->second, known);
    if (!done.ok()) return make_error_result(std::string(done.error()));
    if (done.value()) continue;
    // Unreadable now: its row is read again by the next run.
    auto st = statement("UPDATE notes SET folder_stamp = 0 WHERE zguid = ?1");
    st->bind_text(1, kept->second);
    if (!st->step_done()) return make_error_result(sqlite_error(db, "reconcile"));
  }

  // Runs after the last indexing and removal, and before the commit, so the counts become visible
  // together with the rows they describe.
  for (const std::string& label : recount)
    if (auto r = recount_label(label); !r.ok()) return make_error_result(std::move(r.error));
  if (newly_locked)
    if (auto r = purge_fts_segments(); !r.ok()) return make_error_result(std::move(r.error));
  if (auto r = tx.commit("reconcile"); !r.ok()) return make_error_result(std::move(r.error));
  // SQLite cannot checkpoint inside an open write transaction, so this follows the commit.
  if (newly_locked) checkpoint_truncate();
  // Reached only on success: after a failed run the next one still reports the index as new.
  index_is_new = false;
  return stats;
}

}  // namespace wren::core
