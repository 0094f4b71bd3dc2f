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

constexpr std::int64_t kEpochDelta = 11'644'473'600;

struct FolderListing {
  std::vector<std::pair<std::string, std::int64_t>> stamps;  // id, note.json time; by id
  bool complete = true;
};

struct IndexedNote {
  std::int64_t stamp = 0;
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
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) out.complete = false;
      break;
    }
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    bool is_dir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (!is_dir) continue;
    struct stat st {};
    if (::fstatat(fd, (name + "/note.json").c_str(), &st, 0) != 0) continue;
    const std::int64_t stamp = (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochDelta) *
                                   10'000'000 +
                               st.st_mtim.tv_nsec / 100;
    if (stamp != 0) out.stamps.emplace_back(name, stamp);
  }
  ::closedir(dir);
  std::sort(out.stamps.begin(), out.stamps.end());
  return out;
}

}  // namespace

Result<ReconcileStats> NoteStore::reconcile() {
  ReconcileStats stats;
  stats.index_was_new = index_is_new;
  if (auto r = ensure_system_labels(); !r.ok()) return make_error_result(std::move(r.error));

  std::map<std::string, IndexedNote> indexed;
  {
    auto st = statement("SELECT zguid, folder_stamp FROM notes");
    int rc;
    while ((rc = st->step()) == SQLITE_ROW)
      indexed.emplace(st->column_text(0), IndexedNote{st->column_int64(1), false});
    if (!*st || rc != SQLITE_DONE) return make_error_result(sqlite_error(db, "reconcile"));
  }
  const FolderListing folders = list_note_folders(notes_root());

  SqlTransaction tx(db);
  if (!tx.begun()) return make_error_result(sqlite_error(db, "reconcile"));
  std::set<std::string> recount;
  std::unordered_map<std::string, std::string> label_ids;
  deferred_recounts_ = &recount;
  label_ids_ = &label_ids;
  struct Restore {
    NoteStore& store;
    ~Restore() {
      store.deferred_recounts_ = nullptr;
      store.label_ids_ = nullptr;
    }
  } restore{*this};

  for (const auto& [id, stamp] : folders.stamps) {
    const auto known = indexed.find(id);
    if (known != indexed.end() && known->second.stamp == stamp) {
      known->second.seen = true;
      continue;
    }
    auto loaded = load_package(package_folder(id));
    if (!loaded.ok() || loaded.value().meta.id != id) {
      ++stats.unreadable;
      const std::string reason =
          loaded.ok() ? "its id is " + loaded.value().meta.id : loaded.error();
      log("index: the note folder " + id + " cannot be read (" + reason +
          "); it stays on disk, out of the list");
      continue;
    }
    if (loaded.value().meta.lock) {
      // Plain leftovers of a cut-off save beside a locked note.json: never indexed, removed.
      auto removed = remove_plain_leftovers(package_folder(id));
      if (removed.ok())
        log_removed_leftovers(id, removed.value());
      else
        log("index: " + removed.error() + " (left beside the locked note " + id + ")");
    }
    NotePackage package = derive_index_fields(std::move(loaded).value());
    const std::string hash = note_stamp(package);
    if (auto r = index_note_row(package, std::nullopt, hash, stamp, known != indexed.end());
        !r.ok())
      return make_error_result(std::move(r.error));
    ++stats.indexed;
    if (known != indexed.end()) known->second.seen = true;
  }

  // A listing cut short by an error says nothing about the folders it did not reach.
  if (folders.complete) {
    for (const auto& [id, note] : indexed) {
      if (note.seen) continue;
      {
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
      ++stats.removed;
    }
  }

  for (const std::string& label : recount)
    if (auto r = recount_label(label); !r.ok()) return make_error_result(std::move(r.error));
  if (auto r = tx.commit("reconcile"); !r.ok()) return make_error_result(std::move(r.error));
  index_is_new = false;
  return stats;
}

}  // namespace wren::core
