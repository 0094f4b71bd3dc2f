#include "core/store/note_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/store/sql.hpp"
#include "foundation/files.hpp"

namespace wren::core {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS notes ("
    "zguid TEXT PRIMARY KEY NOT NULL, create_date INTEGER NOT NULL, "
    "update_date INTEGER NOT NULL, versionx INTEGER NOT NULL DEFAULT 0, "
    "date INTEGER NOT NULL, title TEXT NOT NULL, snippet TEXT NOT NULL, "
    "is_star INTEGER NOT NULL DEFAULT 0, is_trash INTEGER NOT NULL DEFAULT 0, "
    "is_pinned INTEGER NOT NULL DEFAULT 0, is_new INTEGER NOT NULL DEFAULT 1, "
    "is_published INTEGER NOT NULL DEFAULT 0, editor TEXT, doc_guid TEXT, "
    "doc_last_edit_guid TEXT, sync_guid TEXT, web_guid TEXT, "
    "to_delete INTEGER NOT NULL DEFAULT 0, is_locked INTEGER NOT NULL DEFAULT 0, "
    "revision INTEGER NOT NULL DEFAULT 0, vclock TEXT, content_hash TEXT, "
    "conflict_label TEXT, folder_stamp INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS note_index ON notes(is_trash, is_star);"
    "CREATE TABLE IF NOT EXISTS labels ("
    "zguid TEXT PRIMARY KEY NOT NULL, create_date INTEGER NOT NULL, "
    "update_date INTEGER NOT NULL, versionx INTEGER NOT NULL DEFAULT 0, "
    "name TEXT NOT NULL, unique_name TEXT NOT NULL, "
    "label_typex INTEGER NOT NULL DEFAULT 0, \"order\" INTEGER NOT NULL DEFAULT 0, "
    "hidden INTEGER NOT NULL DEFAULT 0, image_name TEXT, "
    "note_count INTEGER NOT NULL DEFAULT 0, code TEXT, color TEXT);"
    "CREATE INDEX IF NOT EXISTS label_index ON labels(unique_name);"
    "CREATE INDEX IF NOT EXISTS label_type_index ON labels(label_typex);"
    "CREATE TABLE IF NOT EXISTS note_labels ("
    "note_zguid TEXT NOT NULL REFERENCES notes(zguid) ON DELETE CASCADE, "
    "label_zguid TEXT NOT NULL REFERENCES labels(zguid) ON DELETE CASCADE, "
    "PRIMARY KEY (note_zguid, label_zguid));"
    "CREATE INDEX IF NOT EXISTS note_labels_label ON note_labels(label_zguid);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(zguid, title, snippet, body);";

bool is_busy(int code) {
  int primary = code & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string to_utf8_path(const std::filesystem::path& p) { return p.string(); }

// The index holds the notes' words, so it is as private as the folders. SQLite creates the
// file under the umask and gives its -wal and -shm the file's mode, so the file is made
// first. No descriptor of an existing index is opened: closing one would drop the POSIX
// locks another connection of this process holds on it.
void make_index_private(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto p = path;
    p += suffix;
    ::chmod(p.c_str(), 0600);
  }
}

}  // namespace

NoteStore::NoteStore(Options opts) : options(std::move(opts)), data_folder(options.data_folder) {}

NoteStore::~NoteStore() {
  close_db();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void NoteStore::close_db() {
  statements_.clear();
  if (db) sqlite3_close_v2(db);
  db = nullptr;
}

std::int64_t NoteStore::now_ms() const {
  if (options.now) return options.now();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

StatementUse NoteStore::statement(std::string_view sql) {
  auto it = statements_.find(std::string(sql));
  if (it == statements_.end())
    it = statements_.emplace(std::string(sql), std::make_unique<SqlStatement>(db, sql)).first;
  return StatementUse(*it->second);
}

void NoteStore::log(const std::string& line) const {
  if (options.log) options.log(line);
}

Result<std::unique_ptr<NoteStore>> NoteStore::open(Options options) {
  if (options.data_folder.empty()) return make_error_result("no data folder");
  std::unique_ptr<NoteStore> store(new NoteStore(std::move(options)));
  // Relative names would reach SQLite as URIs when they begin with "file:".
  std::error_code ec;
  store->data_folder = std::filesystem::absolute(store->data_folder, ec);
  const auto notes = store->data_folder / "notes";
  if (ec || create_private_directories(notes))
    return make_error_result("cannot create " + to_utf8_path(notes));

  // flock, not fcntl: fcntl locks belong to the process, so a second store in this process
  // would not conflict, and closing any descriptor of the file would drop the lock.
  const auto lock_path = store->data_folder / "index.sqlite.lock";
  store->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (store->lock_fd_ < 0 || ::flock(store->lock_fd_, LOCK_EX | LOCK_NB) != 0)
    return make_error_result("the notes are open in another Wrenfolio process");

  if (auto r = store->open_index(); !r.ok()) return make_error_result(std::move(r.error));
  return store;
}

Result<void> NoteStore::open_database(const std::filesystem::path& path) {
  last_open_code = SQLITE_OK;
  make_index_private(path);
  auto fail = [this](std::string text, int code) -> Result<void> {
    last_open_code = code;
    return make_error_result(std::move(text));
  };
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "cannot open";
    close_db();
    return fail("cannot open the index: " + message, rc);
  }
  // Build options we rely on, pinned per connection; none of these reads the file.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_exec(db, "PRAGMA recursive_triggers=OFF; PRAGMA mmap_size=0;", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db, 5000);
  // The searches join full-text hits to note rows by the key the full-text table keeps.
  sqlite3_create_function_v2(
      db, "wren_fts_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
      [](sqlite3_context* context, int, sqlite3_value** args) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
        if (!text) return sqlite3_result_null(context);
        const std::string key = fts_id_key(
            std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))));
        sqlite3_result_text(context, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      },
      nullptr, nullptr, nullptr);

  std::int64_t version = 0;
  {
    SqlStatement st(db, "PRAGMA user_version");
    if (!st || st.step() != SQLITE_ROW)
      return fail("the index cannot be read", sqlite3_extended_errcode(db));
    version = st.column_int64(0);
  }
  if (version >= 2) return fail("the index was written by a newer version of Wrenfolio", SQLITE_OK);
  if (version == 0) {
    SqlStatement st(db, "SELECT count(*) FROM sqlite_master");
    if (!st || st.step() != SQLITE_ROW)
      return fail("the index cannot be read", sqlite3_extended_errcode(db));
    index_is_new = true;
  }
  {
    SqlStatement st(db, "PRAGMA quick_check");
    if (!st || st.step() != SQLITE_ROW || st.column_text(0) != "ok")
      return fail("the index is damaged", sqlite3_extended_errcode(db));
  }
  if (auto r = exec(
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
          // Freed pages are zeroed whatever the build's default: the words of a note that
          // gets locked must not linger in the file.
          "PRAGMA secure_delete=ON;");
      !r.ok())
    return fail(r.error, sqlite3_extended_errcode(db));
  auto r = create_schema();
  if (!r.ok()) last_open_code = sqlite3_extended_errcode(db);
  return r;
}

Result<void> NoteStore::create_schema() {
  if (auto r = exec(kSchema); !r.ok())
    return make_error_result("cannot create the index: " + r.error);
  return exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

Result<void> NoteStore::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message ? message : "sqlite error";
  sqlite3_free(message);
  return make_error_result(std::move(text));
}

Result<void> NoteStore::open_index() {
  const auto path = data_folder / "index.sqlite";
  auto first = open_database(path);
  if (first.ok()) return first;
  close_db();
  // Another connection holding the file is no damage: moving it would lose a healthy index.
  if (is_busy(last_open_code)) return first;

  log("index: " + first.error + "; a new index is built from the note folders");
  std::error_code ec;
  auto broken = path;
  broken += ".broken-" + std::to_string(now_ms());
  std::filesystem::rename(path, broken, ec);
  if (ec) std::filesystem::remove(path, ec);
  for (const char* companion : {"-wal", "-shm"}) {
    auto p = path;
    p += companion;
    std::filesystem::remove(p, ec);
  }
  index_is_new = false;
  auto second = open_database(path);
  if (!second.ok()) {
    close_db();
    return second;
  }
  index_is_new = true;
  return second;
}

}  // namespace wren::core
