// A worker process saves, imports, locks, trashes and restores notes in a loop and is killed
// with SIGKILL at a step of its writes: a step of the store's own atomic writes, a rename or a
// deletion in the data folder (this program stands in for the C library's, so that those made
// inside the standard library and SQLite count too), or SQLite's write or sync of the WAL, its
// checkpoint into the index, or a truncation (through a VFS over the default one). Each kill
// first draws the kind of step, then the occurrence within it, so that every kind is reached:
// a kill drawn over all steps alike fell almost always at a file step or a WAL write.
// The data folder it leaves must hold every completed operation, no torn file,
// and an index that matches the folders after reconciling. The steps and the operations come
// from WREN_TEST_SEED (support/seed.hpp) alone, never from the clock, so a failing seed replays
// the same kills.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <vector>

#include "core/store/content_hash.hpp"
#include "core/store/note_lock.hpp"
#include "core/store/note_store.hpp"
#include "core/store/note_zip.hpp"
#include "core/store/sql.hpp"
#include "foundation/files.hpp"
#include "support/seed.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::core;
using wren::testing::TempFolder;
namespace fs = std::filesystem;

constexpr int kNotes = 4;
constexpr std::int64_t kIterations = 2;

void report(int fd, const std::string& line) {
  std::string l = line + "\n";
  (void)!::write(fd, l.data(), l.size());
}

std::string body_hash(const std::string& body) { return sha256_hex(body).substr(0, 16); }

NotePackage plain(const std::string& id, const std::string& body) {
  NotePackage p;
  p.meta.id = id;
  p.meta.created = p.meta.modified = p.meta.date = 1000;
  p.markdown = body;
  return p;
}

// The kinds of step a kill aims at, each a way for a save to be cut short: a step of an atomic
// write (made, written, flushed, renamed, folder flushed), just after a rename or a deletion in
// the data folder, and SQLite's WAL write, WAL sync, checkpoint (in WAL mode the index file is
// written and synced only there) and truncation. Each comes with the occurrences a kill draws
// from, about the first four operations' worth, or the first two checkpoints': an operation
// makes some ten file steps, two or three renames, thirty WAL writes; a checkpoint, after the
// locking of a plain note, some twenty-five writes of the index, one WAL sync and two
// truncations, and half of them a deletion.
struct StepKind {
  const char* name;
  int occurrences;
};
constexpr std::array<StepKind, 7> kStepKinds{{{"file", 40},
                                              {"rename", 10},
                                              {"delete", 2},
                                              {"wal-write", 130},
                                              {"wal-sync", 2},
                                              {"checkpoint", 25},
                                              {"truncate", 2}}};
int kind_index(std::string_view name) {
  for (std::size_t i = 0; i < kStepKinds.size(); ++i)
    if (name == kStepKinds[i].name) return static_cast<int>(i);
  return -1;
}

// Where the worker kills itself: at the `occurrence`th step of kind `kind`; none counts until it
// is armed.
std::atomic<bool> g_armed{false};
int g_kill_kind = -1;
std::atomic<int> g_steps_left{0};
int g_records_fd = -1;
bool g_lock_steps = false;  // the kind aimed at follows a lock or an unlock

// One step of the worker's writes: at the chosen one, it says where ("K <kind> <detail>") and dies.
void step(const char* kind, std::string_view detail) {
  if (!g_armed.load() || kind_index(kind) != g_kill_kind) return;
  if (--g_steps_left == 0) {
    report(g_records_fd, std::string("K ") + kind + " " + std::string(detail));
    ::kill(::getpid(), SIGKILL);
  }
}

void file_step() { step("file", "atomic-write"); }

std::string_view base_name(const char* path) {
  const std::string_view p(path);
  return p.substr(p.rfind('/') + 1);
}

template <typename F>
F real_function(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  if (!found) _exit(8);
  return reinterpret_cast<F>(found);
}

}  // namespace

// The C library's rename, unlink and remove, each a step once it has taken effect: this
// program's own definitions stand in for the library's everywhere in the process.
extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = real_function<int (*)(const char*, const char*)>("rename");
  const int rc = real(from, to);
  if (rc == 0) step("rename", base_name(to));
  return rc;
}
extern "C" int unlink(const char* path) noexcept {
  static const auto real = real_function<int (*)(const char*)>("unlink");
  const int rc = real(path);
  if (rc == 0) step("delete", base_name(path));
  return rc;
}
extern "C" int remove(const char* path) noexcept {
  static const auto real = real_function<int (*)(const char*)>("remove");
  const int rc = real(path);
  if (rc == 0) step("delete", base_name(path));
  return rc;
}

namespace {

// ---- SQLite's writes as steps: a VFS over the default one, passing every call through ----

struct CrashFile {
  sqlite3_file base;
  const char* kind;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
// The default VFS's own file follows, aligned as the allocator aligns.
static_assert(sizeof(CrashFile) % alignof(std::max_align_t) == 0);

sqlite3_vfs* g_real_vfs = nullptr;

CrashFile* crash(sqlite3_file* f) { return reinterpret_cast<CrashFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return crash(f)->real(); }

// The kind of step a call of SQLite's on `f` is: "wal-write", "checkpoint" and so on.
void sqlite_step(sqlite3_file* f, const char* what) {
  const std::string kind = crash(f)->kind;
  const std::string detail = kind + "-" + what;
  if (std::string_view(what) == "truncate")
    step("truncate", detail);
  else if (kind == "index")
    step("checkpoint", detail);
  else if (kind == "wal")
    step(std::string_view(what) == "sync" ? "wal-sync" : "wal-write", detail);
}

int crash_close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
int crash_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real(f)->pMethods->xRead(real(f), out, n, at);
}
int crash_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  sqlite_step(f, "write");
  return real(f)->pMethods->xWrite(real(f), in, n, at);
}
int crash_truncate(sqlite3_file* f, sqlite3_int64 size) {
  sqlite_step(f, "truncate");
  return real(f)->pMethods->xTruncate(real(f), size);
}
int crash_sync(sqlite3_file* f, int flags) {
  sqlite_step(f, "sync");
  return real(f)->pMethods->xSync(real(f), flags);
}
int crash_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int crash_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int crash_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int crash_check_reserved(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int crash_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int crash_sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int crash_device(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int crash_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int crash_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void crash_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int crash_shm_unmap(sqlite3_file* f, int remove) {
  return real(f)->pMethods->xShmUnmap(real(f), remove);
}
int crash_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), at, n, out);
}
int crash_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real(f)->pMethods->xUnfetch(real(f), at, p);
}

const sqlite3_io_methods kCrashMethods = {
    3,           crash_close,         crash_read,       crash_write,       crash_truncate,
    crash_sync,  crash_file_size,     crash_lock,       crash_unlock,      crash_check_reserved,
    crash_control, crash_sector,      crash_device,     crash_shm_map,     crash_shm_lock,
    crash_shm_barrier, crash_shm_unmap, crash_fetch,    crash_unfetch};

int crash_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  CrashFile* file = crash(f);
  file->base.pMethods = nullptr;
  file->kind = (flags & SQLITE_OPEN_MAIN_DB)        ? "index"
               : (flags & SQLITE_OPEN_WAL)          ? "wal"
               : (flags & SQLITE_OPEN_MAIN_JOURNAL) ? "journal"
                                                    : "temporary";
  const int rc = g_real_vfs->xOpen(g_real_vfs, name, file->real(), flags, out_flags);
  // A file the default VFS could not open is never closed: it gets no methods.
  if (rc == SQLITE_OK && file->real()->pMethods) file->base.pMethods = &kCrashMethods;
  return rc;
}

// Makes the VFS the default one of this process: every store opened after it counts.
void install_crash_vfs() {
  static sqlite3_vfs vfs;
  g_real_vfs = sqlite3_vfs_find(nullptr);
  vfs = *g_real_vfs;
  vfs.zName = "wren-crash";
  vfs.szOsFile = static_cast<int>(sizeof(CrashFile)) + g_real_vfs->szOsFile;
  vfs.pNext = nullptr;
  vfs.xOpen = crash_open;  // its deletions count in unlink above
  if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) _exit(7);
}

// Where a worker is killed: at the `occurrence`th step of the kind `kStepKinds[kind]`.
struct KillPoint {
  int kind = 0;
  int occurrence = 1;
};

// The worker: never returns, and ends itself at its kill point once it is ready.
// Reports "B <id> <hash>" before an operation that gives the note that body and "D <id> <hash>"
// once the operation has returned.
[[noreturn]] void run_worker(const fs::path& folder, unsigned seed, KillPoint kill, int fd) {
  g_records_fd = fd;
  install_crash_vfs();
  NoteStore::Options o;
  o.data_folder = folder;
  auto opened = NoteStore::open(std::move(o));
  if (!opened.ok()) _exit(3);
  NoteStore& store = *opened.value();
  if (!store.ensure_system_labels().ok() || !store.reconcile().ok()) _exit(4);
  report(fd, "R");
  detail::set_write_step_hook(file_step);
  g_kill_kind = kill.kind;
  g_steps_left = kill.occurrence;
  g_armed = true;
  const std::string_view aim = kStepKinds[kill.kind].name;
  g_lock_steps = aim == "delete" || aim == "wal-sync" || aim == "checkpoint" || aim == "truncate";
  std::mt19937 rng(seed);
  for (int step = 0;; ++step) {
    const std::string id = "N" + std::to_string(rng() % kNotes);
    const std::string body = "# Note " + id + "\nstep " + std::to_string(step) + " " +
                             std::string(rng() % 4000, 'a' + rng() % 26) + "\n";
    // Aimed at a kind of step that a lock or an unlock makes (a deletion, the checkpoint after a
    // lock), it locks every other time, so that its kill comes within a few operations.
    int op = static_cast<int>(rng() % 4);
    if (g_lock_steps && step % 2 == 1) op = 1;
    NotePackage next = plain(id, body);
    std::string next_id = id;
    if (op == 1) {  // lock
      auto locked = crypto::lock_note(next, u"pw", kIterations);
      if (!locked.ok()) _exit(5);
      next = std::move(locked.value());
    } else if (op == 2) {  // trash or restore
      next.meta.trashed = rng() % 2;
    } else if (op == 3) {  // import a note file under a fresh id
      next_id = "I" + std::to_string(seed) + "-" + std::to_string(step);
      next.meta.id = next_id;
    }
    report(fd, "B " + next_id + " " + body_hash(body));
    std::string error;
    if (op == 3) {
      auto bytes = write_package_zip(next);
      if (!bytes.ok())
        error = bytes.error();
      else if (auto r = store.import_package(bytes.value()); !r.ok())
        error = r.error();
    } else if (auto r = store.save(std::move(next), 0); !r.ok()) {
      error = r.error();
    }
    if (!error.empty()) {
      report(fd, "E " + error);
      _exit(6);
    }
    report(fd, "D " + next_id + " " + body_hash(body));
  }
}

struct Expectation {
  std::string done;     // body hash of the last completed operation
  std::string pending;  // body hash of the operation in flight, if any
};

// Reads the worker's records until it ends (true) or until `deadline` (false).
bool read_records(int fd, std::string& buffer, std::chrono::steady_clock::time_point deadline) {
  char chunk[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Runs `rounds` workers, each killed at a step drawn from `seed`, each round starting from what
// the last left. Adds to `kills` where each was killed, with its records: the same for the same
// seed.
void kill_workers_at_random(int rounds, unsigned seed, std::vector<std::string>* kills) {
  SCOPED_TRACE("WREN_TEST_SEED=" + std::to_string(seed) + " replays it");
  std::mt19937 rng(seed);
  TempFolder tmp;
  std::map<std::string, Expectation> expected;

  // Each run of as many rounds as there are kinds aims at every kind once, in a drawn order.
  std::array<int, kStepKinds.size()> order;
  for (int round = 0; round < rounds; ++round) {
    if (round % static_cast<int>(order.size()) == 0) {
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
      std::shuffle(order.begin(), order.end(), rng);
    }
    KillPoint kill;
    kill.kind = order[static_cast<std::size_t>(round) % order.size()];
    kill.occurrence = 1 + static_cast<int>(rng() % kStepKinds[kill.kind].occurrences);
    const std::string aim = std::to_string(kill.occurrence) + " of the kind " +
                            kStepKinds[kill.kind].name;
    SCOPED_TRACE("round " + std::to_string(round) + ", killed at step " + aim);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_worker(tmp.path(), seed * 1000u + static_cast<unsigned>(round), kill, fds[1]);
    }
    ::close(fds[1]);
    // Until the worker's end closes the pipe; a worker that never gets there is stopped and
    // the round fails below.
    std::string records;
    const bool ended =
        read_records(fds[0], records, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "worker exited on its own with " << WEXITSTATUS(status) << "; its last records:\n"
        << records.substr(records.size() > 600 ? records.size() - 600 : 0);
    ASSERT_NE(records.find("R\n"), std::string::npos) << "worker never became ready";
    ASSERT_TRUE(ended) << "worker did not reach step " << aim << " within 60 s";

    std::istringstream lines(records);
    std::string kind, id, hash;
    for (auto& [note, e] : expected) e.pending.clear();
    std::string where;
    while (lines >> kind) {
      if (kind == "R") continue;
      if (kind == "K") {
        std::string detail;
        lines >> where >> detail;
        EXPECT_EQ(where, kStepKinds[kill.kind].name) << "killed at another kind of step";
        where += " " + detail;
        continue;
      }
      lines >> id >> hash;
      if (kind == "B")
        expected[id].pending = hash;
      else {
        expected[id].done = hash;
        expected[id].pending.clear();
      }
    }

    ASSERT_FALSE(where.empty()) << "the worker was killed without saying where";
    kills->push_back(where + "\n" + records);

    NoteStore::Options o;
    o.data_folder = tmp.path();
    auto opened = NoteStore::open(std::move(o));
    ASSERT_TRUE(opened.ok()) << opened.error();
    NoteStore& store = *opened.value();
    ASSERT_TRUE(store.ensure_system_labels().ok());
    auto stats = store.reconcile();
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats.value().unreadable, 0);

    int present = 0;
    for (auto& [note, e] : expected) {
      auto loaded = store.load(note);
      if (!loaded.ok()) {
        EXPECT_TRUE(e.done.empty()) << note << " was saved but does not load: " << loaded.error();
        continue;
      }
      ++present;
      NotePackage package = loaded.value();
      const fs::path folder = store.package_folder(note);
      std::string body;
      if (package.meta.lock) {
        // A save cut off before its clean-up may leave plain files beside a locked note.json:
        // they are never loaded.
        EXPECT_FALSE(package.markdown) << note << ": a plain body loaded beside a lock";
        EXPECT_TRUE(package.files.empty()) << note << ": plain files loaded beside a lock";
        auto open = crypto::unlock_in_folder(package, u"pw", folder);
        ASSERT_TRUE(open.ok()) << note << ": " << open.error();
        body = *open.value().package.markdown;
        // Opening may have finished a cut-off save: what is on disk now is what to save again.
        auto reloaded = store.load(note);
        ASSERT_TRUE(reloaded.ok()) << note << ": " << reloaded.error();
        package = std::move(reloaded.value());
        SqlStatement fts(store.db, "SELECT count(*) FROM notes_fts WHERE zguid = lower(?1)");
        fts.bind_text(1, note);
        ASSERT_EQ(fts.step(), SQLITE_ROW);
        EXPECT_EQ(fts.column_int64(0), 0) << note << ": a locked note is in the full-text index";
      } else {
        ASSERT_TRUE(package.markdown) << note;
        body = *package.markdown;
      }
      const std::string got = body_hash(body);
      EXPECT_TRUE(got == e.done || (!e.pending.empty() && got == e.pending))
          << note << ": body " << got << ", last completed " << e.done << ", in flight "
          << e.pending;
      e.done = got;  // the state on disk is what the next round starts from
      auto again = store.save(std::move(package), 0);
      EXPECT_TRUE(again.ok()) << note << ": " << again.error();
    }
    SqlStatement rows(store.db, "SELECT count(*) FROM notes");
    ASSERT_EQ(rows.step(), SQLITE_ROW);
    EXPECT_EQ(rows.column_int64(0), present);
    if (::testing::Test::HasFailure()) return;
  }
}

// Where the kills fell: how many in each kind of step, every kind listed.
std::map<std::string, int> tally(const std::vector<std::string>& kills) {
  std::map<std::string, int> out;
  for (const StepKind& kind : kStepKinds) out[kind.name] = 0;
  for (const std::string& k : kills) ++out[k.substr(0, k.find(' '))];
  return out;
}

std::string listed(const std::map<std::string, int>& counts) {
  std::string out;
  for (const auto& [where, n] : counts) out += " " + where + " " + std::to_string(n);
  return out;
}

// Prints how many kills fell in each kind of step; every kind has some.
void expect_every_kind_of_step_killed(const std::vector<std::string>& kills) {
  const auto counts = tally(kills);
  std::printf("killed at:%s\n", listed(counts).c_str());
  for (const auto& [where, n] : counts) EXPECT_GT(n, 0) << "no kill at a " << where << " step";
}

TEST(CrashConsistency, KilledWorkerLosesNothingCompleted) {
  std::vector<std::string> kills;
  kill_workers_at_random(100, wren::testing::test_seed(20261215), &kills);
  expect_every_kind_of_step_killed(kills);
}

// Where note.json times repeat, the stamp must still tell a replaced note.json apart.
TEST(CrashConsistency, KilledWorkerLosesNothingWithWholeSecondTimes) {
  struct Coarse {
    Coarse() { detail::coarse_stamps(true); }
    ~Coarse() { detail::coarse_stamps(false); }
  } coarse;
  std::vector<std::string> kills;
  kill_workers_at_random(40, wren::testing::test_seed(20261215), &kills);
  expect_every_kind_of_step_killed(kills);
}

// A seed replays its kills: the same steps, in the same places, after the same operations.
TEST(CrashConsistency, ASeedReplaysItsKills) {
  const unsigned seed = wren::testing::test_seed(20261216);
  std::vector<std::string> first, again;
  kill_workers_at_random(8, seed, &first);
  kill_workers_at_random(8, seed, &again);
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first, again);
  expect_every_kind_of_step_killed(first);
}

}  // namespace
