// A worker process saves, imports, locks, trashes and restores notes in a loop and is killed
// with SIGKILL at a random step of its file writes; the data folder it leaves must hold every
// completed operation, no torn file, and an index that matches the folders after reconciling.
// The steps and the operations come from WREN_TEST_SEED (support/seed.hpp) alone, never from
// the clock, so a failing seed replays the same kills.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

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

// The write steps the worker has left before it kills itself.
std::atomic<int> g_steps_left{0};

void kill_at_last_step() {
  if (--g_steps_left == 0) ::kill(::getpid(), SIGKILL);
}

// The worker: never returns, and ends itself at its `kill_step`th write step once it is ready.
// Reports "B <id> <hash>" before an operation that gives the note that body and "D <id> <hash>"
// once the operation has returned.
[[noreturn]] void run_worker(const fs::path& folder, unsigned seed, int kill_step, int fd) {
  NoteStore::Options o;
  o.data_folder = folder;
  auto opened = NoteStore::open(std::move(o));
  if (!opened.ok()) _exit(3);
  NoteStore& store = *opened.value();
  if (!store.ensure_system_labels().ok() || !store.reconcile().ok()) _exit(4);
  report(fd, "R");
  g_steps_left = kill_step;
  detail::set_write_step_hook(kill_at_last_step);
  std::mt19937 rng(seed);
  for (int step = 0;; ++step) {
    const std::string id = "N" + std::to_string(rng() % kNotes);
    const std::string body = "# Note " + id + "\nstep " + std::to_string(step) + " " +
                             std::string(rng() % 4000, 'a' + rng() % 26) + "\n";
    const int op = static_cast<int>(rng() % 4);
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

void kill_workers_at_random(int rounds) {
  const unsigned seed = wren::testing::test_seed(20261215);
  SCOPED_TRACE("WREN_TEST_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  TempFolder tmp;
  std::map<std::string, Expectation> expected;

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // An operation takes about ten write steps (two or three files, five steps each): the
    // first three operations' every step, as the clock's few milliseconds of work did.
    const int kill_step = 1 + static_cast<int>(rng() % 30);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_worker(tmp.path(), seed * 1000u + static_cast<unsigned>(round), kill_step, fds[1]);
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
    ASSERT_TRUE(ended) << "worker did not reach write step " << kill_step << " within 60 s";

    std::istringstream lines(records);
    std::string kind, id, hash;
    for (auto& [note, e] : expected) e.pending.clear();
    while (lines >> kind) {
      if (kind == "R") continue;
      lines >> id >> hash;
      if (kind == "B")
        expected[id].pending = hash;
      else {
        expected[id].done = hash;
        expected[id].pending.clear();
      }
    }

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

TEST(CrashConsistency, KilledWorkerLosesNothingCompleted) { kill_workers_at_random(100); }

// Where note.json times repeat, the stamp must still tell a replaced note.json apart.
TEST(CrashConsistency, KilledWorkerLosesNothingWithWholeSecondTimes) {
  struct Coarse {
    Coarse() { detail::coarse_stamps(true); }
    ~Coarse() { detail::coarse_stamps(false); }
  } coarse;
  kill_workers_at_random(40);
}

}  // namespace
