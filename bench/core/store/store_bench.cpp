// The note store over 10,000 note folders, each beside the least work that gives the same
// result: a first reconcile beside a bare bulk insert of the same rows, a no-change
// reconcile beside listing and stat-ing the folders, searches beside one SQL statement (and
// a bare MATCH), the title-sorted list beside stepping its statement alone, and saving one new
// note beside atomically writing its two files.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "core/store/content_hash.hpp"
#include "core/store/note_json.hpp"
#include "core/store/note_store.hpp"
#include "core/store/sql.hpp"
#include "core/store/index_text.hpp"
#include "foundation/files.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"
#include "support/note_corpus.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren::core;
namespace fs = std::filesystem;

using wren::bench::corpus;
using wren::bench::Corpus;
using wren::bench::kNotes;

// Times the note store against hand-written SQL and plain file calls over one shared corpus. The
// reading benchmarks and the saving one work on a single store, opened and reconciled on first use
// by indexed_store(), while the reconcile benchmarks that need a fresh start open a store of their
// own with the clock paused. The SQL baselines borrow the store's open database handle, so they
// read the very index that the store does. Since state carries over from one benchmark to the
// next, their order of registration matters. A store that fails to open aborts the run, as no
// figure would mean anything after that.
std::unique_ptr<NoteStore> open_store(const fs::path& data) {
  NoteStore::Options o;
  o.data_folder = data;
  auto r = NoteStore::open(std::move(o));
  if (!r.ok()) std::abort();
  return std::move(r).value();
}

// A store over the corpus with its index reconciled, shared by the reading benchmarks.
NoteStore& indexed_store() {
  // Made once, on the first call. The index is dropped before the store opens, so this reconcile
  // builds it from the note folders. The store then stays open until the process ends.
  static std::unique_ptr<NoteStore> store = [] {
    corpus().drop_index();
    auto s = open_store(corpus().data());
    if (!s->reconcile().ok()) std::abort();
    return s;
  }();
  return *store;
}

void BM_FirstReconcile(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    state.PauseTiming();
    // Dropping the index and opening the store happen off the clock, and in this order, so that
    // the store opens with no index and the reconcile has to read each note. The check below holds
    // it to that: fewer than kNotes indexed is an error.
    c.drop_index();
    auto store = open_store(c.data());
    state.ResumeTiming();
    auto r = store->reconcile();
    if (!r.ok() || r.value().indexed != kNotes) state.SkipWithError("reconcile failed");
  }
}

void BM_BareBulkInsert(benchmark::State& state) {
  const Corpus& c = corpus();
  // The rows, made before timing: labels by key, each note's label keys and full-text row.
  struct Row {
    // Points into the corpus' packages, which must outlive the rows.
    const NotePackage* p;
    // Label keys such as "tag:work", not ids. The ids are looked up in label_ids while the links
    // are inserted, inside the timed part.
    std::vector<std::string> labels;
    FtsRow fts;
    std::string hash;
  };
  std::map<std::string, std::string> label_ids;  // key -> id
  std::vector<Row> rows;
  for (const auto& p : c.packages) {
    // Each note gets three labels and one more per tag: a blue note tagged "a" and "b" has
    // "notes", "recents", "color:blue", "tag:a" and "tag:b", so it costs five link rows.
    Row r{&p, {"notes", "recents", "color:" + p.meta.color}, fts_row(p), note_stamp(p)};
    for (const auto& t : p.meta.tags) r.labels.push_back("tag:" + t);
    // A key gets its id when it is first met, and later notes with the same key share it. All keys
    // used below are therefore in the map before timing starts.
    for (const auto& l : r.labels)
      if (!label_ids.count(l)) label_ids[l] = new_uuid();
    rows.push_back(std::move(r));
  }
  const fs::path data = c.root / "bare";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(data);
    // The store is opened for its tables: the statements below can only be prepared against a
    // database that already has them. The folder is removed first, so each round inserts into
    // empty tables and no id is there already.
    auto store = open_store(data);
    sqlite3* db = store->db;
    state.ResumeTiming();
    // One transaction spans all the inserts. Without it SQLite would commit after each statement,
    // and the baseline would measure commits rather than inserts.
    SqlTransaction tx(db);
    // ?2 stands twice in the statement, so a single bind fills both name and unique_name.
    SqlStatement label(db, "INSERT INTO labels (zguid, create_date, update_date, name, unique_name, label_typex, note_count) VALUES (?1, 0, 0, ?2, ?2, 0, ?3)");
    std::map<std::string, std::int64_t> counts;
    // The label rows carry their note counts, so the counting has to be finished before the first
    // label is inserted.
    for (const auto& r : rows)
      for (const auto& l : r.labels) ++counts[l];
    for (const auto& [key, id] : label_ids) {
      // A stepped statement must be reset before it is bound and run again. The bound values stay
      // through a reset, so each loop binds all its parameters anew.
      label.reset();
      label.bind_text(1, id);
      label.bind_text(2, key);
      label.bind_int64(3, counts[key]);
      label.step();
    }
    SqlStatement note(db,
                      "INSERT INTO notes (zguid, create_date, update_date, date, title, snippet, "
                      "is_star, is_trash, is_pinned, is_new, editor, is_locked, revision, vclock, "
                      "content_hash, conflict_label, folder_stamp) VALUES (?1, ?2, ?3, ?4, ?5, "
                      "?6, 0, 0, 0, 0, NULL, 0, 0, NULL, ?7, NULL, ?8)");
    SqlStatement link(db, "INSERT INTO note_labels (note_zguid, label_zguid) VALUES (?1, ?2)");
    SqlStatement fts(db, "INSERT INTO notes_fts (zguid, title, snippet, body) VALUES (?1, ?2, ?3, ?4)");
    for (const auto& r : rows) {
      const NoteMeta& m = r.p->meta;
      note.reset();
      note.bind_text(1, m.id);
      note.bind_int64(2, m.created);
      note.bind_int64(3, m.modified);
      note.bind_int64(4, m.date);
      note.bind_text(5, m.title);
      note.bind_text(6, m.snippet);
      note.bind_text(7, r.hash);
      // This store is never reconciled, so the stamp only has to fill its column.
      note.bind_int64(8, 1);
      note.step();
      for (const auto& l : r.labels) {
        link.reset();
        link.bind_text(1, m.id);
        // The lookup finds an id each time, since label_ids was filled from these same rows; a key
        // missing there would silently be linked to an empty id.
        link.bind_text(2, label_ids[l]);
        link.step();
      }
      fts.reset();
      fts.bind_text(1, r.fts.zguid);
      fts.bind_text(2, r.fts.title);
      fts.bind_text(3, r.fts.snippet);
      fts.bind_text(4, r.fts.body);
      fts.step();
    }
    // The commit is inside the timed part, as the rows reach the database file only with it.
    if (!tx.commit("bench").ok()) state.SkipWithError("commit failed");
  }
}

void BM_NoChangeReconcile(benchmark::State& state) {
  NoteStore& store = indexed_store();
  for (auto _ : state) {
    auto r = store.reconcile();
    // One note indexed again would make this a different measurement, so it counts as a failure.
    if (!r.ok() || r.value().indexed != 0) state.SkipWithError("reconcile changed notes");
  }
}

// A start's reconcile: a store opened anew on `data`, whose index `prepare` puts in place.
template <class Prepare>
void reconcile_at_start(benchmark::State& state, const fs::path& data, Prepare prepare) {
  std::int32_t indexed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The index files have to be in place before the store opens them. The store of the round
    // before is closed by now, as it went out of scope at the end of the loop body.
    prepare();
    auto store = open_store(data);
    state.ResumeTiming();
    auto r = store->reconcile();
    if (!r.ok()) state.SkipWithError("reconcile failed");
    indexed = r.ok() ? r.value().indexed : -1;
  }
  // Reports the count of the last round, or -1 if that reconcile failed. A figure above 0 shows
  // that notes were read again, which would explain a slow result.
  state.counters["indexed"] = indexed;
}

// A copy of the indexed folder made as cp -a makes one: every file new, times kept.
const fs::path& copied_folder() {
  static const fs::path copy = [] {
    // Called for its effect: the index has to exist in the corpus folder before the folder is
    // copied.
    indexed_store();
    const fs::path to = corpus().root / "copy";
    fs::copy(corpus().data(), to, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(corpus().data())) {
      struct stat st {};
      // Only regular files get their old times back; folders keep the times that the copying gave
      // them.
      if (!entry.is_regular_file() || ::stat(entry.path().c_str(), &st) != 0) continue;
      // utimensat takes the access time first and the modification time second.
      const timespec times[2] = {st.st_atim, st.st_mtim};
      ::utimensat(AT_FDCWD, (to / fs::relative(entry.path(), corpus().data())).c_str(), times, 0);
    }
    return to;
  }();
  return copy;
}

// The index the copy brought with it, put back.
void restore_copied_index() {
  // All three files go before any is copied, as a log left by the last round must not be paired
  // with the restored database, and copy_file fails on a target that exists. The -shm file is not
  // brought back because SQLite rebuilds it from the log. The log itself is copied only if there
  // is one.
  for (const char* name : {"index.sqlite", "index.sqlite-wal", "index.sqlite-shm"}) {
    std::error_code ec;
    fs::remove(copied_folder() / name, ec);
    if (name != std::string_view("index.sqlite-shm") && fs::exists(corpus().data() / name))
      fs::copy_file(corpus().data() / name, copied_folder() / name);
  }
}

// Started on with the index it brought each time, the copy reads no note...
void BM_CopiedFolderStartReconcile(benchmark::State& state) {
  reconcile_at_start(state, copied_folder(), restore_copied_index);
}

// ...as a start on a folder whose index is already in line with it reads none.
void BM_StartReconcile(benchmark::State& state) {
  // Restoring the index and reconciling once, untimed, brings the index in line with the copy's
  // own files. That store is a temporary and closes before the timed rounds open theirs. They need
  // no preparation, so they get an empty function.
  restore_copied_index();
  if (!open_store(copied_folder())->reconcile().ok()) return state.SkipWithError("reconcile failed");
  reconcile_at_start(state, copied_folder(), [] {});
}

void BM_WalkAndStat(benchmark::State& state) {
  const fs::path notes = corpus().data() / "notes";
  for (auto _ : state) {
    std::int64_t sum = 0;
    DIR* dir = ::opendir(notes.c_str());
    while (const dirent* e = ::readdir(dir)) {
      // Skips "." and ".." along with hidden entries.
      if (e->d_name[0] == '.') continue;
      struct stat st {};
      const std::string name = notes.string() + "/" + e->d_name;
      ::stat(name.c_str(), &st);
      ::stat((name + "/note.json").c_str(), &st);
      // Both stat calls fill the same struct, so the sum takes the time of note.json only.
      // Together with DoNotOptimize it keeps the compiler from dropping the loop's result.
      sum += st.st_mtim.tv_nsec;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(sum);
  }
}

// A word of some note's title, so that searches find a few hundred notes.
std::string some_word(std::size_t length) {
  const std::string& title = corpus().packages[7].meta.title;
  // Cuts at the wanted length or at the first space, whichever comes first: "Garden plan" with
  // length 3 gives min(3, 6) = 3, so "Gar". In a title without a space, find returns npos, the
  // largest size, and the length decides.
  return title.substr(0, std::min(length, title.find(' ')));
}

void search_ours(benchmark::State& state, const std::string& text) {
  NoteStore& store = indexed_store();
  std::size_t found = 0;
  for (auto _ : state) found = store.search(text, false).size();
  state.counters["found"] = static_cast<double>(found);
}

void search_sql(benchmark::State& state, const std::string& match) {
  NoteStore& store = indexed_store();
  // Prepared once, so a round pays for reset, binding and stepping but not for parsing the SQL.
  // The ids in notes_fts must be in lower case to be found, as only the note's side goes through
  // lower().
  SqlStatement st(store.db,
                  "SELECT zguid FROM notes WHERE to_delete != 1 AND (is_trash = 0 OR ?1 = 1) AND "
                  "lower(zguid) IN (SELECT zguid FROM notes_fts WHERE notes_fts MATCH ?2) ORDER "
                  "BY date DESC");
  std::size_t found = 0;
  for (auto _ : state) {
    st.reset();
    // With 0 here "?1 = 1" is false, which leaves only the notes with is_trash = 0.
    st.bind_int64(1, 0);
    st.bind_text(2, match);
    std::vector<std::string> ids;
    while (st.step() == SQLITE_ROW) ids.push_back(st.column_text(0));
    found = ids.size();
  }
  state.counters["found"] = static_cast<double>(found);
}

void bare_match(benchmark::State& state, const std::string& match) {
  NoteStore& store = indexed_store();
  SqlStatement st(store.db, "SELECT zguid FROM notes_fts WHERE notes_fts MATCH ?1");
  for (auto _ : state) {
    st.reset();
    st.bind_text(1, match);
    // The ids are collected just as in search_sql, so the two differ by the outer query and its
    // sort, not by the copying of strings.
    std::vector<std::string> ids;
    while (st.step() == SQLITE_ROW) ids.push_back(st.column_text(0));
    benchmark::DoNotOptimize(ids.data());
  }
}

std::string prefix_text() { return some_word(3); }
std::string two_words_text() {
  const std::string& title = corpus().packages[7].meta.title;
  return title;  // two words
}
// The column filter applies to the whole query only because of the parentheses, and it leaves out
// zguid, so a word that happens to match an id finds nothing.
std::string wrapped(const std::string& text) { return "{title snippet body} : (" + fts_query(text) + ")"; }

void BM_SearchPrefix(benchmark::State& s) { search_ours(s, prefix_text()); }
void BM_SearchPrefixSql(benchmark::State& s) { search_sql(s, wrapped(prefix_text())); }
void BM_SearchPrefixBareMatch(benchmark::State& s) { bare_match(s, wrapped(prefix_text())); }
void BM_SearchTwoWords(benchmark::State& s) { search_ours(s, two_words_text()); }
void BM_SearchTwoWordsSql(benchmark::State& s) { search_sql(s, wrapped(two_words_text())); }
void BM_SearchTwoWordsBareMatch(benchmark::State& s) { bare_match(s, wrapped(two_words_text())); }

// Each row runs two subqueries over the note's labels, one for a single colour code and one for
// the tag names joined by commas; both give NULL when the note has no such label. The rows are
// ordered by date, so sorting by title is no part of this statement's time.
constexpr const char* kListSql =
    "SELECT n.zguid, n.title, n.snippet, n.date, n.create_date, n.update_date, n.is_star, "
    "n.is_trash, n.is_pinned, n.is_locked, n.conflict_label, (SELECT l.code FROM note_labels nl "
    "JOIN labels l ON l.zguid = nl.label_zguid  WHERE nl.note_zguid = n.zguid AND "
    "l.label_typex = 1 LIMIT 1) AS color_code, (SELECT group_concat(l.name, ',') FROM "
    "note_labels nl JOIN labels l ON l.zguid = nl.label_zguid  WHERE nl.note_zguid = n.zguid "
    "AND l.label_typex = 0) AS tag_names FROM notes n WHERE n.to_delete != 1 AND n.is_trash = ?1 "
    "ORDER BY n.date DESC";

void BM_ListByTitle(benchmark::State& state) {
  NoteStore& store = indexed_store();
  NoteListQuery q;
  q.sort = 2;
  for (auto _ : state) {
    auto r = store.list(q);
    // The shared store must still hold exactly the corpus, so this has to run before the benchmark
    // that saves new notes into it.
    if (!r.ok() || r.value().size() != static_cast<std::size_t>(kNotes))
      state.SkipWithError("list failed");
  }
}

void BM_ListStatementAlone(benchmark::State& state) {
  NoteStore& store = indexed_store();
  SqlStatement st(store.db, kListSql);
  for (auto _ : state) {
    st.reset();
    st.bind_int64(1, 0);
    // Rows are counted but no column is read, so copying text out of SQLite is not in this time.
    int rows = 0;
    while (st.step() == SQLITE_ROW) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}

// A new note of the corpus' size, its Markdown and note.json made before timing.
NotePackage new_note(int n) {
  NotePackage p;
  p.meta.id = new_uuid();
  // A later n gives a later note: n = 3 gives 1700000000003 for all three times.
  p.meta.created = p.meta.modified = p.meta.date = 1'700'000'000'000 + n;
  p.meta.color = "blue";
  // The remainder keeps the index in range however many rounds run: n = kNotes starts again at the
  // first package.
  p.markdown = corpus().packages[static_cast<std::size_t>(n) % kNotes].markdown;
  return p;
}

void BM_SaveOneNoteInto10000(benchmark::State& state) {
  // This is the shared store, so each saved note stays in it for whatever runs later.
  NoteStore& store = indexed_store();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NotePackage p = new_note(n++);
    state.ResumeTiming();
    if (!store.save(std::move(p), 0, std::nullopt).ok()) state.SkipWithError("save failed");
  }
}

void BM_BareWriteTwoFiles(benchmark::State& state) {
  const fs::path notes = corpus().root / "bare-notes";
  fs::create_directories(notes);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The JSON is made from the package that derive_index_fields returns, and off the clock, so
    // the timed part holds just the new folder and the two writes.
    NotePackage p = derive_index_fields(new_note(n++));
    const std::string json = write_note_json(p.meta);
    state.ResumeTiming();
    const fs::path folder = notes / p.meta.id;
    fs::create_directory(folder);
    // The markdown is optional in the package, but new_note sets it each time, so it can be
    // dereferenced here.
    if (!write_file_atomic(folder / "note.md", *p.markdown).ok() ||
        !write_file_atomic(folder / "note.json", json).ok())
      state.SkipWithError("write failed");
  }
}

// Benchmarks run in the order they are registered, and these rely on it: the first reconcile drops
// the corpus' index and so comes before the shared store is opened, and the saving benchmark comes
// after the search and list ones because it adds notes to that store.
BENCHMARK(BM_FirstReconcile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBulkInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoChangeReconcile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopiedFolderStartReconcile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartReconcile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAndStat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPrefix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPrefixSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPrefixBareMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWordsSql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWordsBareMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListByTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListStatementAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneNoteInto10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWriteTwoFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    // Both names must match registered benchmarks exactly.
    r.ratio("copied folder's start reconcile / the folder's own", "BM_CopiedFolderStartReconcile",
            "BM_StartReconcile", 1.5);
  });
}
