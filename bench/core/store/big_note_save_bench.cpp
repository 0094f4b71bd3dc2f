// A keystroke's save of a 10 MB note (1 MB in a brief run) beside the floor it cannot go
// below: the full-text engine's insert of the same plain text into a table of its own, plus an
// atomic write of note.md. A replacement of the same full-text row (delete, then insert) is
// measured too, since a save must remove the note's old words as well. A save that changes
// no text (a star) is measured against the same floor.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/store/index_text.hpp"
#include "core/store/note_store.hpp"
#include "foundation/files.hpp"
#include "foundation/heap.hpp"
#include "support/brief.hpp"
#include "support/mixed_markdown.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace wren::core;
namespace fs = std::filesystem;

const std::size_t kBytes = wren::bench::full_or_brief<std::size_t>(10'000'000, 1'000'000);
const std::string kId = "0E4F7A52-1B2C-4D3E-8F90-A1B2C3D4E5F6";

struct World {
  fs::path root;
  std::unique_ptr<NoteStore> store;
  NotePackage note;
  std::string plain;  // the full-text body of the note
  sqlite3* bare = nullptr;

  World() {
    char pattern[] = "/tmp/wren-save-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    NoteStore::Options o;
    o.data_folder = root / "data";
    auto r = NoteStore::open(std::move(o));
    if (!r.ok() || !r.value()->ensure_system_labels().ok()) std::abort();
    store = std::move(r).value();
    note.meta.id = kId;
    note.meta.created = note.meta.modified = note.meta.date = 1'700'000'000'000;
    // The keystroke toggles the last letter, so every save changes the text.
    note.markdown = wren::bench::mixed_markdown(kBytes, 7) + "\nlast word x\n";
    auto saved = store->save(note, 0);
    if (!saved.ok()) std::abort();
    note = std::move(saved).value();
    plain = fts_row(note).body;

    if (sqlite3_open((root / "bare.sqlite").c_str(), &bare) != SQLITE_OK) std::abort();
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA mmap_size=0; "
         "CREATE VIRTUAL TABLE f USING fts5(zguid, title, snippet, body);");
    fs::create_directories(root / "bare");
  }
  ~World() {
    store.reset();
    sqlite3_close(bare);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void exec(const char* sql) {
    if (sqlite3_exec(bare, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void insert(const std::string& body) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(bare, "INSERT INTO f (zguid, title, snippet, body) VALUES (?1, ?2, ?3, ?4)",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "0e4f7a52", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, note.meta.title.data(), int(note.meta.title.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, note.meta.snippet.data(), int(note.meta.snippet.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(st, 4, body.data(), int(body.size()), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
  }
  void write_md() {
    if (!write_file_atomic(root / "bare" / "note.md", *note.markdown).ok()) std::abort();
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

void toggle(std::string& text, int n) { text[text.size() - 2] = n % 2 ? 'y' : 'x'; }

void BM_KeystrokeSave(benchmark::State& state) {
  World& w = world();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NotePackage p = w.note;
    toggle(*p.markdown, ++n);
    p.meta.modified = p.meta.date = p.meta.modified + n;
    state.ResumeTiming();
    if (!w.store->save(std::move(p), 0).ok()) state.SkipWithError("save failed");
  }
}

// A star toggled: the text, and so the full-text row, stays as it was.
void BM_MetaOnlySave(benchmark::State& state) {
  World& w = world();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NotePackage p = w.note;
    p.meta.starred = ++n % 2 != 0;
    state.ResumeTiming();
    if (!w.store->save(std::move(p), 0).ok()) state.SkipWithError("save failed");
  }
}

// The floor: a new full-text row of the same plain text, and note.md written atomically.
void BM_FtsInsertAndWrite(benchmark::State& state) {
  World& w = world();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = w.plain;
    toggle(body, ++n);
    w.exec("DELETE FROM f");
    state.ResumeTiming();
    w.exec("BEGIN IMMEDIATE");
    w.insert(body);
    w.exec("COMMIT");
    w.write_md();
  }
}

// The same row replaced: the engine reads the old words to remove them before the insert.
void BM_FtsReplaceAndWrite(benchmark::State& state) {
  World& w = world();
  w.exec("DELETE FROM f");
  w.insert(w.plain);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string body = w.plain;
    toggle(body, ++n);
    state.ResumeTiming();
    w.exec("BEGIN IMMEDIATE");
    w.exec("DELETE FROM f");
    w.insert(body);
    w.exec("COMMIT");
    w.write_md();
  }
}

BENCHMARK(BM_KeystrokeSave)->Unit(benchmark::kMillisecond)->Apply(wren::bench::min_seconds<2>);
BENCHMARK(BM_MetaOnlySave)->Unit(benchmark::kMillisecond)->Apply(wren::bench::min_seconds<2>);
BENCHMARK(BM_FtsInsertAndWrite)->Unit(benchmark::kMillisecond)->Apply(wren::bench::min_seconds<2>);
BENCHMARK(BM_FtsReplaceAndWrite)->Unit(benchmark::kMillisecond)->Apply(wren::bench::min_seconds<2>);

}  // namespace

int main(int argc, char** argv) {
  set_heap_thresholds();
  world();
  return wren::bench::run_with_ratios(argc, argv, [](const wren::bench::RatioReporter& r) {
    r.ratio("keystroke save of the big note / FTS insert + atomic note.md",
            "BM_KeystrokeSave/min_time:2.000", "BM_FtsInsertAndWrite/min_time:2.000", 1.5);
    r.ratio("keystroke save of the big note / FTS replace + atomic note.md",
            "BM_KeystrokeSave/min_time:2.000", "BM_FtsReplaceAndWrite/min_time:2.000");
    r.ratio("star save of the big note / FTS insert + atomic note.md",
            "BM_MetaOnlySave/min_time:2.000", "BM_FtsInsertAndWrite/min_time:2.000");
  });
}
