// The note store: the package folders under <data folder>/notes and their index,
// index.sqlite, which can always be rebuilt from the folders. This header holds the store's
// life cycle and the index; note operations, labels, the list and reconciling are members
// defined beside it. Every member runs on the store's worker thread; the store takes no locks
// of its own, but holds an exclusive lock on the data folder's index for as long as it lives,
// so a second process cannot rename or rebuild the index under it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/store/thumb_renderer.hpp"
#include "foundation/result.hpp"

namespace wren::core {

// One row of the label list of the sidebar.
struct LabelRow {
  std::string id;
  std::string name;
  std::string unique_name;
  std::int32_t type = 0;
  std::int32_t order = 0;
  std::int32_t hidden = 0;
  std::int32_t note_count = 0;
  std::string image_name;
  std::string code;
  std::string color;
};

// Label kinds, the values of labels.label_typex.
enum LabelType : std::int32_t {
  label_tag = 0,
  label_color = 1,
  label_trash = 20,
  label_recents = 30,
  label_star = 60,
  label_all_notes = 100,
};

class NoteStore {
 public:
  struct Options {
    std::filesystem::path data_folder;
    ThumbRenderer* thumbs = nullptr;    // not owned; null: no thumbnails
    std::function<bool()> is_dark;      // empty: light
    std::function<std::int64_t()> now;  // ms since 1970 UTC; empty: the system clock
    std::function<void(const std::string&)> log;
  };

  struct ThumbCacheEntry {
    std::string key;
    std::string png;
  };

  static constexpr int kSchemaVersion = 1;

  // Creates the notes folder and opens the index, rebuilding it when it is damaged. Fails
  // with "no data folder", "cannot create <path>", "the notes are open in another Wrenfolio
  // process" or the error of open_index; nothing is left open then.
  static Result<std::unique_ptr<NoteStore>> open(Options options);
  ~NoteStore();
  NoteStore(const NoteStore&) = delete;
  NoteStore& operator=(const NoteStore&) = delete;

  // Opens index.sqlite; a damaged one is moved aside (".broken-<ms>") and replaced by a new,
  // empty index. A busy or locked index fails the open and is left where it is.
  Result<void> open_index();
  // Opens, checks and sets up one database file. A failure after the file was opened leaves
  // `db` open for the caller to close; `last_open_code` then holds SQLite's result code.
  Result<void> open_database(const std::filesystem::path& path);
  // Runs the schema script (a no-op on an existing index) and sets the user version.
  Result<void> create_schema();
  // Runs a script of one or more statements.
  Result<void> exec(const std::string& sql);
  std::int64_t now_ms() const;
  void log(const std::string& line) const;

  // Labels (the sidebar's system, colour and tag labels).
  Result<void> ensure_system_labels();
  // Links a note to its labels inside the caller's transaction.
  Result<void> set_note_labels(const std::string& note_id, const std::string& color_name,
                               const std::vector<std::string>& tags, bool starred, bool trashed);
  std::optional<std::string> first_label_of_type(std::int32_t type);
  Result<void> recount_label(const std::string& label_id);
  Result<std::vector<LabelRow>> labels();

  Options options;
  std::filesystem::path data_folder;
  sqlite3* db = nullptr;
  bool index_is_new = false;
  int last_open_code = SQLITE_OK;
  std::map<std::string, ThumbCacheEntry> thumb_cache;

 private:
  explicit NoteStore(Options opts);
  void close_db();

  int lock_fd_ = -1;
};

}  // namespace wren::core
