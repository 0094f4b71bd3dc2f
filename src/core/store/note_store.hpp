// The note store: the package folders under <data folder>/notes and their index,
// index.sqlite, which can always be rebuilt from the folders. This header holds the store's
// life cycle and the index; note operations, labels, the list and reconciling are members
// defined beside it. Every member runs on the store's worker thread; the store takes no locks
// of its own, but holds an exclusive lock on the data folder's index for as long as it lives,
// so a second process cannot rename or rebuild the index under it.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <unicode/coll.h>

#include "core/store/index_chunks.hpp"
#include "core/store/index_text.hpp"
#include "core/store/note_link.hpp"
#include "core/store/note_record.hpp"
#include "core/store/sql.hpp"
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

  bool operator==(const LabelRow&) const = default;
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

// One row of the note list.
struct NoteListItem {
  std::string id;
  std::string title;    // empty for a locked note
  std::string snippet;  // empty for a locked note
  std::int64_t date = 0;
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::string color = "yellow";
  std::vector<std::string> tags;  // tag names, lower case, in byte order
  bool starred = false;
  bool trashed = false;
  bool pinned = false;
  bool locked = false;
  std::optional<std::string> conflict;

  // The title a list row shows: "Locked Note" (marked when conflicted) for a locked note.
  std::string display_title() const;

  bool operator==(const NoteListItem&) const = default;
};

// What the caller asks the note list for.
struct NoteListQuery {
  std::optional<std::string> label;  // only notes linked to this label id
  bool trash = false;
  std::int32_t sort = 0;  // 0 date, 1 creation time, 2 title; others: date
  bool starred_first = false;
};

struct ReconcileStats {
  bool index_was_new = false;
  std::int32_t indexed = 0;
  std::int32_t removed = 0;
  std::int32_t unreadable = 0;
};

// -1, 0 or 1: titles compared ignoring case (and nothing finer than accents) in the root
// collation order.
int compare_titles(std::string_view a, std::string_view b);
// The comma-separated names cut apart, empty pieces dropped, in byte order.
std::vector<std::string> split_tags(std::string_view text);
// A version clock as compact JSON with its keys in byte order: {"a":3,"b":-1}.
std::string vclock_json(const IntMap& vclock);
// Control bytes as \u00XX, quotation mark and backslash escaped, all else as it is.
std::string escape_json_text(std::string_view text);
// The form of a note id that the full-text table keeps and is searched and cleaned by: the
// invariant lower case of the index text, one rule everywhere.
std::string fts_id_key(std::string_view id);
// A new upper-case UUID text.
std::string new_note_id();
// The change stamp the index keeps for a note.json, never 0: its modification time and size
// folded into one value, so that a folder copied or restored with its times (cp -a) is
// unchanged. Time and size repeat when a note.json is replaced within one tick of the file
// system's clock (a whole second on some): a stamp taken less than two seconds after that time
// is marked racy (its lowest bit), and a note whose racy stamp still matches is compared by its
// content before it counts as unchanged.
std::int64_t folder_stamp_of(const struct stat& st, const timespec& now);
std::int64_t folder_stamp_of(const struct stat& st);  // now: the system clock

enum class StampMatch { changed, unchanged, compare_content };
// What an indexed note's stamp and its note.json's stamp now say about the note.
StampMatch match_stamps(std::int64_t indexed, std::int64_t on_disk);

namespace detail {
// Test seam: stamps ignore the sub-second part of the time, as on coarse file systems.
void coarse_stamps(bool on);
}  // namespace detail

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

  // Note operations. Every id that becomes a folder name must pass check_note_id.
  // Writes the package folder, then its index row, labels and full-text row in one
  // transaction. Mode 0 carries the revision and version clock over from the folder, clears
  // `pristine` and drops a conflict label once the body changed; other modes keep the metadata.
  // A failed folder write leaves the index untouched; a failed index write is rolled back and
  // the next reconcile repairs it from the folder.
  Result<NotePackage> save(NotePackage package, std::int32_t mode,
                           std::optional<std::string> editor = std::nullopt);
  // Saves a note file's note; a taken id (in any letter case) gives the note a new id.
  Result<NotePackage> import_package(std::string_view bytes);
  Result<void> save_heights(const std::string& id, const IntMap& heights);
  // The note's row, labels and full-text row, inside the caller's transaction.
  Result<void> index_note(const NotePackage& package, const std::optional<std::string>& editor,
                          const std::string& content_hash, std::int64_t folder_stamp);
  NotePackage refresh_thumbnail(NotePackage package);
  // The same from the package's index_blocks parsed once by the caller.
  NotePackage refresh_thumbnail(NotePackage package, const dialect::Document& body);
  // The same from the thumbnail's source found by the caller.
  NotePackage refresh_thumbnail(NotePackage package, std::optional<ThumbSource> source);
  Result<NotePackage> load(const std::string& id);
  std::filesystem::path package_folder(const std::string& id) const;
  std::filesystem::path notes_root() const;
  // The stamp of <folder>/note.json (folder_stamp_of), 0 when it cannot be read.
  static std::int64_t note_json_time(const std::filesystem::path& folder);

  // The note list and search, read from the index only.
  Result<std::vector<NoteListItem>> list(const NoteListQuery& query);
  std::optional<NoteListItem> item(const std::string& id);
  std::int32_t count();
  bool exists(const std::string& id);
  // The list narrowed to the notes whose title, snippet or body match `search`, in one query
  // and in the list's order; a search text the full-text engine refuses is logged and lists
  // nothing.
  Result<std::vector<NoteListItem>> list(const NoteListQuery& query, const std::string& search);
  // Ids of the notes whose title, snippet or body match, newest first.
  std::vector<std::string> search(const std::string& text, bool include_trash);
  std::optional<std::string> resolve(const NoteLink& link);
  std::optional<std::string> find_by_id(const std::string& id);
  std::vector<LinkCandidate> link_candidates();
  bool list_order(const NoteListQuery& query, const NoteListItem& a, const NoteListItem& b) const;

  // Brings the index in line with the note folders in one transaction; on failure nothing of
  // the run stays. Unreadable folders are logged and left on disk; so are all but one of the
  // folders whose ids differ only in letter case.
  Result<ReconcileStats> reconcile();

  Options options;
  std::filesystem::path data_folder;
  sqlite3* db = nullptr;
  bool index_is_new = false;
  int last_open_code = SQLITE_OK;
  std::map<std::string, ThumbCacheEntry> thumb_cache;

 private:
  explicit NoteStore(Options opts);
  void close_db();
  // The statement of `sql`, prepared once per open index, ready to bind, and reset when the
  // returned use ends.
  StatementUse statement(std::string_view sql);
  Result<void> index_note_row(const NotePackage& package, const std::optional<std::string>& editor,
                              const std::string& content_hash, std::int64_t folder_stamp,
                              bool had_row, const FtsRow* fts = nullptr);
  // Whether the note's row was written from this package as read from its folder: its content
  // hash and the dates and versions the hash leaves out agree.
  Result<bool> row_written_from(const NotePackage& loaded);
  // The is_locked of the note's row; nothing when it has none.
  std::optional<bool> row_is_locked(const std::string& id);
  Result<void> delete_fts_row(const std::string& id);
  // Whether notes_fts holds exactly `row` for its note, and no other row under that id.
  bool fts_row_stored(const FtsRow& row);
  // Whether notes_fts holds exactly one row under `key` (fts_id_key) and `read` accepts it
  // (columns title, snippet, body).
  bool read_lone_fts_row(const std::string& key,
                         const std::function<bool(const SqlStatement&)>& read);
  // The full-text body notes_fts holds for the note; none unless it holds exactly one row.
  std::optional<std::string> stored_fts_body(const std::string& id);
  // The index text of a package about to be saved; a big note's comes in chunks, taking over
  // from its last save's chunks those it still holds (`chunks` receives the new ones).
  IndexText save_index_text(const NotePackage& package, std::optional<IndexChunks>& chunks);
  // Rewrites the full-text index without the segments that held deleted rows.
  Result<void> purge_fts_segments();
  // Empties the WAL into the database; a failure is logged.
  void checkpoint_truncate();
  void log_removed_leftovers(const std::string& id, const std::vector<std::string>& members) const;
  bool id_taken(const std::string& id);
  const icu::Collator* title_collator();
  // Steps `sql` with the full-text forms of `text` bound to ?`param` until one runs through,
  // after `bind` set the other parameters; `row` sees the rows of that run only. False, with a
  // log line, when every form failed.
  bool step_matching(std::string_view sql, int param, const std::string& text,
                     const std::function<void(SqlStatement&)>& bind,
                     const std::function<void(const SqlStatement&)>& row);
  Result<std::vector<NoteListItem>> list_rows(const NoteListQuery& query,
                                              const std::string* search);

  std::unordered_map<std::string, std::unique_ptr<SqlStatement>> statements_;
  // The chunks of the big notes saved last, by id; each is checked against the stored body
  // before use.
  std::map<std::string, IndexChunks> index_chunks_;
  // Set while a reconcile runs: labels to recount once before its commit.
  std::set<std::string>* deferred_recounts_ = nullptr;
  // Set while a reconcile runs: label ids by "type:<n>", "color:<name>" or "tag:<key>".
  std::unordered_map<std::string, std::string>* label_ids_ = nullptr;
  // Set while a note without a row is indexed: it has no label links yet.
  bool note_is_new_ = false;
  // The flags of a note's row that decide which of its labels count it.
  struct RowFlags {
    bool exists = false;
    std::int64_t is_trash = 0;
    std::int64_t to_delete = 0;
  };
  std::optional<RowFlags> row_flags(const std::string& id);
  // Set while a save indexes a note: its row's flags before the save, so that its labels'
  // counts change by this note's own difference instead of being counted again.
  std::optional<RowFlags> prior_flags_;
  Result<void> drop_if_unused(const std::string& label_id);
  std::unique_ptr<icu::Collator> collator_;
  bool collator_tried_ = false;

  int lock_fd_ = -1;
};

}  // namespace wren::core
