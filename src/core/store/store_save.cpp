// Saving, importing and loading notes, their block heights and thumbnails, and writing one
// note into the index.
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/store/content_hash.hpp"
#include "core/store/note_store.hpp"
#include "core/store/package.hpp"
#include "core/store/index_text.hpp"
#include "core/store/note_zip.hpp"
#include "core/store/thumb_source.hpp"
#include "foundation/files.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

constexpr std::uint64_t kMaxBodyBytes = 536'870'912;

std::atomic<bool> g_coarse_stamps{false};

bool regular_file_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_ascii_alnum(std::string_view text) {
  for (unsigned char c : text)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return false;
}

// The finaliser of splitmix64: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::string thumbnail_key(const ThumbSource& source, bool dark) {
  if (source.kind == 0) return "img|" + source.image_path + "|" + sha256_hex(source.image);
  std::string key = "tab|";
  key += dark ? "dark" : "light";
  for (const std::string& cell : source.table.header) {
    key += '\x1F';
    key += cell;
  }
  for (const auto& row : source.table.rows) {
    key += '\x1E';
    for (const std::string& cell : row) {
      key += '\x1F';
      key += cell;
    }
  }
  return key;
}

}  // namespace

std::string new_note_id() { return new_uuid(); }

void detail::coarse_stamps(bool on) { g_coarse_stamps = on; }

std::int64_t folder_stamp_of(const struct stat& st, const timespec& now) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  const std::int64_t nanos = g_coarse_stamps ? 0 : st.st_mtim.tv_nsec;
  const std::int64_t time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kBillion + nanos;
  const std::int64_t taken = static_cast<std::int64_t>(now.tv_sec) * kBillion + now.tv_nsec;
  // Two seconds: a file system that keeps whole or even seconds gives a later write a later
  // time once that much has passed.
  const bool racy = taken - time < 2 * kBillion;
  const std::uint64_t folded =
      (mix(mix(static_cast<std::uint64_t>(time)) ^ static_cast<std::uint64_t>(st.st_size)) &
       ~std::uint64_t{1}) |
      (racy ? 1 : 0);
  // 0 stands for "no note.json".
  return folded == 0 ? 2 : static_cast<std::int64_t>(folded);
}

std::int64_t folder_stamp_of(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return folder_stamp_of(st, now);
}

StampMatch match_stamps(std::int64_t indexed, std::int64_t on_disk) {
  if ((indexed | 1) != (on_disk | 1)) return StampMatch::changed;
  return ((indexed | on_disk) & 1) ? StampMatch::compare_content : StampMatch::unchanged;
}

std::string fts_id_key(std::string_view id) {
  std::string key(id);
  for (char& c : key) {
    if (static_cast<unsigned char>(c) >= 0x80) return to_lower_utf8(id);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}

std::string escape_json_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  return out;
}

std::string vclock_json(const IntMap& vclock) {
  // IntMap orders its keys with std::less<std::string>, which compares bytes as unsigned.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : vclock) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += escape_json_text(key);
    out += "\":";
    out += std::to_string(value);
  }
  out += '}';
  return out;
}

std::filesystem::path NoteStore::notes_root() const { return data_folder / "notes"; }

std::filesystem::path NoteStore::package_folder(const std::string& id) const {
  return notes_root() / std::filesystem::path(id);
}

std::int64_t NoteStore::note_json_time(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat((folder / "note.json").c_str(), &st) != 0) return 0;
  return folder_stamp_of(st);
}

Result<NotePackage> NoteStore::load(const std::string& id) {
  if (auto r = check_note_id(id); !r.ok()) return make_error_result(std::move(r.error));
  return load_package(package_folder(id));
}

NotePackage NoteStore::refresh_thumbnail(NotePackage package) {
  if (!options.thumbs) return package;
  if (package.meta.lock || !package.markdown)
    return refresh_thumbnail(std::move(package), dialect::Document{});
  const dialect::Document body{index_blocks(package)};
  return refresh_thumbnail(std::move(package), body);
}

NotePackage NoteStore::refresh_thumbnail(NotePackage package, const dialect::Document& body) {
  if (!options.thumbs) return package;
  std::optional<ThumbSource> source = thumb_source(package, body);
  return refresh_thumbnail(std::move(package), std::move(source));
}

NotePackage NoteStore::refresh_thumbnail(NotePackage package, std::optional<ThumbSource> source) {
  if (!options.thumbs) return package;
  if (!source) {
    package.thumbnail.reset();
    return package;
  }
  const bool dark = options.is_dark ? options.is_dark() : false;
  std::string key = thumbnail_key(*source, dark);
  const std::string& id = package.meta.id;
  if (auto it = thumb_cache.find(id); it != thumb_cache.end() && it->second.key == key) {
    package.thumbnail = it->second.png;
    return package;
  }
  auto png = options.thumbs->render(*source, dark);
  if (png) thumb_cache[id] = ThumbCacheEntry{std::move(key), *png};
  package.thumbnail = std::move(png);
  return package;
}

Result<NotePackage> NoteStore::save(NotePackage package, std::int32_t mode,
                                    std::optional<std::string> editor) {
  NoteMeta& meta = package.meta;
  if (meta.id.empty()) return make_error_result("a note without an id");
  if (auto r = check_note_id(meta.id); !r.ok()) return make_error_result(std::move(r.error));
  const auto folder = package_folder(meta.id);

  std::optional<NoteMeta> on_disk;
  if (regular_file_at(folder / "note.json"))
    if (auto r = read_note_json_in(folder); r.ok()) on_disk = std::move(r).value();

  if (mode == 0) {
    if (on_disk) {
      meta.revision = on_disk->revision;
      meta.vclock = on_disk->vclock;
    }
    meta.pristine = false;
    if (meta.conflict && on_disk && on_disk->conflict) {
      const bool locked = meta.lock.has_value();
      const auto member = locked ? content_enc_member : markdown_member;
      const auto& body = locked ? package.content_enc : package.markdown;
      auto old = read_file(folder / std::string(member), kMaxBodyBytes);
      if (!old.ok() || !body || *body != old.value()) meta.conflict.reset();
    }
  }

  std::optional<IndexChunks> chunks;
  IndexText text = save_index_text(package, chunks);
  NotePackage saved = refresh_thumbnail(
      refresh_attachment_digests(apply_index_text(std::move(package), text)), std::move(text.thumb));
  const FtsRow fts = fts_row(saved, std::move(text.body));
  const std::string hash = note_stamp(saved);
  // Plain members beside a locked note.json are what a cut-off save left; this save removes
  // them with the rest of its clean-up.
  const std::vector<std::string> leftovers =
      on_disk && on_disk->lock ? plain_leftovers(folder) : std::vector<std::string>{};
  if (auto r = save_package(saved, folder); !r.ok()) return std::move(r).failure();
  log_removed_leftovers(saved.meta.id, leftovers);

  SqlTransaction tx(db);
  if (!tx.begun()) return sqlite_failure(db, "save");
  const std::int64_t stamp = note_json_time(folder);
  // The note's words leave the index files when its row turns locked, not only its row. The
  // row decides, not the folder: a lock save whose index write failed left the folder locked.
  const std::optional<bool> was_locked = row_is_locked(saved.meta.id);
  const bool newly_locked = saved.meta.lock && was_locked == false;
  Result<void> indexed =
      index_note_row(saved, editor, hash, stamp, was_locked.has_value(), &fts);
  if (indexed.ok() && newly_locked) indexed = purge_fts_segments();
  if (!indexed.ok()) {
    tx.rollback();
    return std::move(indexed).failure();
  }
  if (auto r = tx.commit("save"); !r.ok()) return std::move(r).failure();
  if (newly_locked) checkpoint_truncate();
  if (chunks) {
    // A few big notes at a time: the one being typed in, and any open beside it.
    if (index_chunks_.size() >= 4 && !index_chunks_.count(saved.meta.id))
      index_chunks_.erase(index_chunks_.begin());
    index_chunks_[saved.meta.id] = std::move(*chunks);
  } else {
    index_chunks_.erase(saved.meta.id);
  }
  return saved;
}

IndexText NoteStore::save_index_text(const NotePackage& package,
                                     std::optional<IndexChunks>& chunks) {
  const bool thumb = options.thumbs != nullptr;
  if (!package.meta.lock && package.markdown && package.markdown->size() >= kChunksFrom) {
    // The last save's chunks count only while the index holds the body they made.
    const IndexChunks* old = nullptr;
    std::optional<std::string> old_body;
    if (auto it = index_chunks_.find(package.meta.id); it != index_chunks_.end()) {
      old_body = stored_fts_body(package.meta.id);
      if (old_body && index_digest(*old_body) == it->second.body_hash) old = &it->second;
    }
    IndexText text;
    chunks = index_chunks(package, old, old ? *old_body : std::string_view(), thumb, text);
    if (chunks) return text;
  }
  // A small note, or one whose chunks do not stand alone: parsed whole, and let go before the
  // writes, since a big note's parse is several times the note.
  const dialect::Document body{index_blocks(package)};
  return index_text(package, body, thumb);
}

void NoteStore::log_removed_leftovers(const std::string& id,
                                      const std::vector<std::string>& members) const {
  for (const std::string& member : members)
    log("index: removed " + member + " left beside the locked note " + id);
}

Result<void> NoteStore::purge_fts_segments() {
  // Merges every segment, so the deleted row's terms are gone from the full-text b-tree.
  return exec("INSERT INTO notes_fts(notes_fts) VALUES('optimize')");
}

void NoteStore::checkpoint_truncate() {
  // Outside any transaction: copies the WAL into the database and empties it. The save
  // itself has succeeded whatever happens here.
  int logged = 0, moved = 0;
  const int rc =
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &moved);
  if (rc != SQLITE_OK)
    log("index: the checkpoint after locking a note failed (" + sqlite_error(db, "checkpoint") +
        ")");
}

bool NoteStore::id_taken(const std::string& id) {
  if (!check_note_id(id).ok()) return true;
  // Ids that differ only in letter case would share one full-text key: taken too.
  const std::string key = fts_id_key(id);
  {
    auto st = statement("SELECT zguid FROM notes");
    int rc;
    while ((rc = st->step()) == SQLITE_ROW)
      if (fts_id_key(st->column_text(0)) == key) return true;
    if (rc != SQLITE_DONE) return true;
  }
  std::error_code ec;
  auto status = std::filesystem::symlink_status(package_folder(id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return true;
  if (std::filesystem::exists(status)) return true;
  std::filesystem::directory_iterator it(notes_root(), ec), end;
  if (ec) return true;
  for (; it != end; it.increment(ec)) {
    if (fts_id_key(it->path().filename().native()) == key) return true;
  }
  return static_cast<bool>(ec);
}

Result<NotePackage> NoteStore::import_package(std::string_view bytes) {
  auto imported = import_package_zip(bytes);
  if (!imported.ok()) return make_error_result(std::string(imported.error()));
  NotePackage package = std::move(imported).value();
  NoteMeta& meta = package.meta;
  if (meta.id.empty()) meta.id = new_note_id();
  if (id_taken(meta.id)) {
    std::string old_id = std::exchange(meta.id, new_note_id());
    if (meta.lock && !meta.lock->aad) meta.lock->aad = std::move(old_id);
    meta.revision = 0;
    meta.vclock.clear();
    meta.pristine = false;
  }
  return save(std::move(package), 2, std::nullopt);
}

Result<void> NoteStore::save_heights(const std::string& id, const IntMap& heights) {
  if (auto r = check_note_id(id); !r.ok()) return r;
  const auto folder = package_folder(id);
  auto meta = read_note_json_in(folder);
  if (!meta.ok()) return make_error_result(std::string(meta.error()));
  if (meta.value().lock) return {};
  if (meta.value().heights == heights) return {};
  meta.value().heights = heights;
  if (auto r = write_note_json_in(meta.value(), folder); !r.ok()) return r;
  auto st = statement("UPDATE notes SET folder_stamp = ?1 WHERE zguid = ?2");
  st->bind_int64(1, note_json_time(folder));
  st->bind_text(2, id);
  if (!st->step_done()) return sqlite_failure(db, "heights");
  return {};
}

Result<void> NoteStore::index_note(const NotePackage& package,
                                   const std::optional<std::string>& editor,
                                   const std::string& content_hash, std::int64_t folder_stamp) {
  return index_note_row(package, editor, content_hash, folder_stamp,
                        row_is_locked(package.meta.id).has_value());
}

std::optional<bool> NoteStore::row_is_locked(const std::string& id) {
  auto st = statement("SELECT is_locked FROM notes WHERE zguid = ?1");
  st->bind_text(1, id);
  const int rc = st->step();
  // A failed read counts as a row: its full-text row is then removed, never left behind.
  if (rc == SQLITE_DONE) return std::nullopt;
  return rc == SQLITE_ROW && st->column_int64(0) != 0;
}

Result<void> NoteStore::index_note_row(const NotePackage& package,
                                       const std::optional<std::string>& editor,
                                       const std::string& content_hash,
                                       std::int64_t folder_stamp, bool had_row,
                                       const FtsRow* fts) {
  const NoteMeta& meta = package.meta;
  // A reconcile counts its labels once at its end.
  std::optional<RowFlags> prior = deferred_recounts_ ? std::nullopt : row_flags(meta.id);
  {
    auto st = statement(
        "INSERT INTO notes (zguid, create_date, update_date, date, title, snippet, is_star, "
        "is_trash, is_pinned, is_new, editor, is_locked, revision, vclock, content_hash, "
        "conflict_label, folder_stamp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, ?11, "
        "?12, ?13, ?14, ?15, ?16) ON CONFLICT(zguid) DO UPDATE SET create_date = "
        "excluded.create_date, update_date = excluded.update_date, date = excluded.date, title = "
        "excluded.title, snippet = excluded.snippet, is_star = excluded.is_star, is_trash = "
        "excluded.is_trash, is_pinned = excluded.is_pinned, editor = coalesce(excluded.editor, "
        "notes.editor), is_locked = excluded.is_locked, revision = excluded.revision, vclock = "
        "excluded.vclock, content_hash = excluded.content_hash, conflict_label = "
        "excluded.conflict_label, folder_stamp = excluded.folder_stamp");
    st->bind_text(1, meta.id);
    st->bind_int64(2, meta.created);
    st->bind_int64(3, meta.modified);
    st->bind_int64(4, meta.date);
    st->bind_text(5, meta.title);
    st->bind_text(6, meta.snippet);
    st->bind_int64(7, meta.starred ? 1 : 0);
    st->bind_int64(8, meta.trashed ? 1 : 0);
    st->bind_int64(9, meta.pinned ? 1 : 0);
    st->bind_optional_text(10, editor);
    st->bind_int64(11, meta.lock ? 1 : 0);
    st->bind_int64(12, meta.revision);
    if (meta.vclock.empty())
      st->bind_null(13);
    else
      st->bind_text(13, vclock_json(meta.vclock));
    st->bind_text(14, content_hash);
    st->bind_optional_text(15, meta.conflict);
    st->bind_int64(16, folder_stamp);
    if (!st->step_done()) return sqlite_failure(db, "index note");
  }
  note_is_new_ = !had_row;
  prior_flags_ = prior;
  auto labelled = set_note_labels(meta.id, meta.color, meta.tags, meta.starred, meta.trashed);
  note_is_new_ = false;
  prior_flags_.reset();
  if (!labelled.ok()) return labelled;

  FtsRow own;
  if (!fts) own = fts_row(package);
  const FtsRow& row = fts ? *fts : own;
  // A note that had no row has no full-text row to remove, and each MATCH flushes the
  // full-text engine's pending inserts. Replacing a row makes the engine re-read and
  // re-tokenise the old text, most of a star or colour save of a big note: an unchanged row
  // stays.
  if (had_row && !meta.lock && fts_row_stored(row)) return {};
  if (had_row)
    if (auto r = delete_fts_row(meta.id); !r.ok()) return r;
  if (meta.lock) return {};
  auto st = statement("INSERT INTO notes_fts (zguid, title, snippet, body) VALUES (?1, ?2, ?3, ?4)");
  st->bind_text(1, row.zguid);
  st->bind_text(2, row.title);
  st->bind_text(3, row.snippet);
  st->bind_text_in_place(4, row.body);  // a big note's body is not copied once more
  if (!st->step_done()) return sqlite_failure(db, "search index");
  // The full-text engine keeps a copy of the last row it stored until it stores another: a row
  // of nothing takes a big body's place, and goes at once.
  constexpr std::size_t kBigBody = 1 << 20;
  if (row.body.size() >= kBigBody) {
    if (!statement("INSERT INTO notes_fts (zguid, title, snippet, body) VALUES ('', '', '', '')")
             ->step_done() ||
        !statement("DELETE FROM notes_fts WHERE rowid = last_insert_rowid()")->step_done())
      return sqlite_failure(db, "search index");
  }
  return {};
}

std::optional<NoteStore::RowFlags> NoteStore::row_flags(const std::string& id) {
  auto st = statement("SELECT is_trash, to_delete FROM notes WHERE zguid = ?1");
  st->bind_text(1, id);
  const int rc = st->step();
  if (rc == SQLITE_DONE) return RowFlags{};
  if (rc != SQLITE_ROW) return std::nullopt;
  return RowFlags{true, st->column_int64(0), st->column_int64(1)};
}

namespace {

// The full-text query that finds a note's row by its id key. Selecting by the column alone
// would scan every row; the phrase finds candidates through the full-text index and the
// equality keeps "my-note" from taking "my-note-2" with it. Empty for a key the phrase cannot
// find (no letter or digit): the column scan is then the only way.
std::string fts_id_phrase(std::string_view key) {
  if (!has_ascii_alnum(key)) return {};
  std::string phrase = "zguid : \"";
  for (char c : key) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  return phrase;
}

}  // namespace

Result<void> NoteStore::delete_fts_row(const std::string& id) {
  // notes_fts keeps the id in the one lower case of the index text.
  const std::string key = fts_id_key(id);
  const std::string phrase = fts_id_phrase(key);
  if (phrase.empty()) {
    auto st = statement("DELETE FROM notes_fts WHERE zguid = ?1");
    st->bind_text(1, key);
    if (!st->step_done()) return sqlite_failure(db, "search index");
    return {};
  }
  auto st = statement(
      "DELETE FROM notes_fts WHERE rowid IN (SELECT rowid FROM notes_fts WHERE notes_fts "
      "MATCH ?1) AND zguid = ?2");
  st->bind_text(1, phrase);
  st->bind_text(2, key);
  if (!st->step_done()) return sqlite_failure(db, "search index");
  return {};
}

bool NoteStore::read_lone_fts_row(const std::string& key,
                                  const std::function<bool(const SqlStatement&)>& read) {
  // Reads the stored text from the engine's content table, far cheaper than tokenising it.
  const std::string phrase = fts_id_phrase(key);
  auto st = phrase.empty()
                ? statement("SELECT title, snippet, body FROM notes_fts WHERE zguid = ?1")
                : statement(
                      "SELECT title, snippet, body FROM notes_fts WHERE zguid = ?1 AND rowid IN "
                      "(SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?2)");
  st->bind_text(1, key);
  if (!phrase.empty()) st->bind_text(2, phrase);
  if (st->step() != SQLITE_ROW || !read(*st)) return false;
  // A second row under the id (an older store's leftover) is cleared by the rewrite.
  return st->step() == SQLITE_DONE;
}

std::optional<std::string> NoteStore::stored_fts_body(const std::string& id) {
  std::string body;
  if (!read_lone_fts_row(fts_id_key(id), [&](const SqlStatement& st) {
        body = st.column_view(2);
        return true;
      }))
    return std::nullopt;
  return body;
}

bool NoteStore::fts_row_stored(const FtsRow& row) {
  return read_lone_fts_row(row.zguid, [&](const SqlStatement& st) {
    return st.column_view(0) == row.title && st.column_view(1) == row.snippet &&
           st.column_view(2) == row.body;
  });
}

}  // namespace wren::core
