/*
 * Exercises the notes service as a program would: a worker thread opens the store and runs the
 * store jobs in order, and whatever concerns the user interface comes back through the GLib main
 * loop. The tests turn that loop by hand, so a report stays pending until a test pumps for it;
 * queueing a marker job and then pumping is the usual way to see finished work. Store steps such
 * as reconciliation, and the shell and theme, are replaced through testing hooks that are global,
 * so they are set before a start and undone afterwards. The last test uses a real store and the
 * shipped samples across two runs.
 */
#include "notes/notes_service.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/shell_ops.hpp"
#include "core/store/iso8601.hpp"
#include "core/store/note_store.hpp"
#include "foundation/image_codec.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "notes/store_steps.hpp"
#include "support/data_folder.hpp"
#include "support/fake_shell.hpp"
#include "support/main_loop.hpp"
#include "support/notes_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace wren;
using wren::testing::read_bytes;
using wren::testing::write_bytes;

// FakeDesktop takes this by address, so the flag has static storage and outlives the desktop
// object that points to it.
const bool kLight = false;
std::unique_ptr<SystemTheme> light_desktop() {
  return std::make_unique<wren::testing::FakeDesktop>(&kLight);
}

using wren::testing::loop_until;

// Runs the user-interface jobs that are ready, without waiting for more.
void pump_ready() {
  // FALSE keeps each turn from blocking, and the fixed 20 turns end even if a job keeps posting
  // new ones. Several turns are needed because a job may post another that runs in a later round.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
}

// Waits until every store job queued so far has run, then runs what they posted.
void drain() {
  // The marker job goes to the back of the queue, so once it has run, the jobs queued before it
  // have run too. It needs a started service: after a stop the marker would be dropped and the
  // wait would time out. A failed ASSERT here leaves this helper, not the test that called it.
  std::atomic<bool> reached{false};
  notes::with_store([&](core::NoteStore*) { reached = true; });
  ASSERT_TRUE(loop_until([&] { return reached.load(); }));
  pump_ready();
}

// Each test gets its own data folder from the base fixture, and a shell that counts calls instead
// of changing menus. The fake shell is a member, so its pointer must be withdrawn before the
// fixture goes.
class NotesService : public wren::testing::NotesServiceTest {
 protected:
  NotesService() : NotesServiceTest(/*fake_reconcile=*/true) {}
  void SetUp() override {
    NotesServiceTest::SetUp();
    app_internal::set_shell(&shell);
  }
  void TearDown() override {
    // The shell is withdrawn last, so anything the base teardown still sets off finds it in place.
    NotesServiceTest::TearDown();
    app_internal::set_shell(nullptr);
  }
  // Reads the file afresh on each call, so lines written after a call need another one.
  std::string log_text() { return read_bytes(data.log_file()); }

  wren::testing::FakeShellOps shell;
};

TEST_F(NotesService, OpensOnTheWorkerAndReportsOnceToListenersAndMenus) {
  int heard = 0;
  notes::on_changed([&] { ++heard; });
  // An empty listener among the real ones must not disturb the notification.
  notes::on_changed(nullptr);

  std::atomic<bool> saw_store{false};
  std::atomic<bool> job_done{false};
  std::string worker_name;
  notes::start();
  notes::start();  // a second start keeps the one worker and store
  notes::with_store([&](core::NoteStore* store) {
    saw_store = store != nullptr;
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    worker_name = name;
    // Stored last: the main thread reads worker_name, a plain string, after it has seen this flag,
    // and that order makes the read free of a race.
    job_done = true;
  });
  // Holds however quick the worker is, because nothing has turned the main loop since start and
  // the new status arrives through it.
  EXPECT_EQ(notes::status(), notes::status_opening);
  // The status arrives through the main loop, possibly before the worker reaches the job.
  ASSERT_TRUE(loop_until([&] { return notes::status() == notes::status_open && job_done; }));
  EXPECT_TRUE(saw_store);
  // Linux thread names hold at most 15 characters besides the terminating null; this name has
  // exactly 15, so a longer one would be refused.
  EXPECT_EQ(worker_name, "Wrenfolio notes");
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(shell.count("refresh_menus"), 1);
  EXPECT_TRUE(notes::error_text().empty());

  drain();
  EXPECT_TRUE(std::regex_search(
      log_text(),
      std::regex("  notes: 0 notes in " + data.path().string() +
                 R"( \(index up to date; 0 indexed, 0 removed, 0 unreadable\) in \d+\.\d\d s\r\n)")))
      << log_text();
}

// An index that an earlier start left is listed at once, while the folders are compared with
// it, and the comparison's end is told as a change; a new index opens only once it is filled.
TEST_F(NotesService, AnIndexLeftByAnEarlierStartOpensBeforeItsReconciliation) {
  for (const bool index_there : {true, false}) {
    SCOPED_TRACE(index_there ? "an index from an earlier start" : "no index yet");
    // A fresh folder for each turn of the loop, so the second case really begins without an index.
    wren::testing::ScopedDataFolder folder;
    if (index_there) {
      core::NoteStore::Options options;
      options.data_folder = folder.path();
      // The store lives only inside this block, so it is closed before the service opens the same
      // folder.
      auto store = core::NoteStore::open(std::move(options));
      ASSERT_TRUE(store.ok()) << store.error();
      ASSERT_TRUE(store.value()->reconcile().ok());
    }
    // The gate holds the worker inside reconciliation for as long as the test looks at the status.
    // It must be opened before stop, which joins the worker and would otherwise wait forever.
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = gate->get_future().share();
    std::atomic<bool> reconciling{false};
    notes::StoreSteps steps;
    steps.reconcile = [&, released](core::NoteStore&) {
      // Tells the main thread that the worker has reached the comparison, so the checks below look
      // at the state during it and not before it.
      reconciling = true;
      released.wait();
      return core::Result<notes::ReconcileSummary>(notes::ReconcileSummary{});
    };
    notes::notes_testing::set_store_steps(steps);
    int heard = 0;
    notes::on_changed([&] { ++heard; });
    notes::start();
    ASSERT_TRUE(loop_until([&] { return reconciling.load(); }));
    if (index_there) {
      EXPECT_TRUE(loop_until([] { return notes::status() == notes::status_open; }));
      EXPECT_EQ(heard, 1);
    } else {
      // Gives a report sent too early the chance to arrive; without the pumping, the two checks
      // below would pass whatever the worker did.
      pump_ready();
      EXPECT_EQ(notes::status(), notes::status_opening);
      EXPECT_EQ(heard, 0);
    }
    gate->set_value();
    // With an index, the listener hears the opening and then the end of the comparison, 1 and then
    // 2. Without one, the opening itself waits for the comparison, so the count goes from 0 to 1.
    EXPECT_TRUE(loop_until([&] { return heard == (index_there ? 2 : 1); }));
    EXPECT_EQ(notes::status(), notes::status_open);
    // Stopping joins the worker before the locals that the step captured by reference, and the
    // folder, go out of scope; the reset keeps this turn's step from the next.
    notes::stop();
    notes::notes_testing::reset();
  }
}

TEST_F(NotesService, FailedReconciliationStillOpens) {
  notes::StoreSteps steps;
  // The step fails but the store itself is open, so the status must still become open; the error
  // shows in the log.
  steps.reconcile = [](core::NoteStore&) -> core::Result<notes::ReconcileSummary> {
    return core::make_error_result("reconcile: disk I/O error");
  };
  notes::notes_testing::set_store_steps(steps);
  notes::start();
  ASSERT_TRUE(loop_until([] { return notes::status() == notes::status_open; }));
  drain();
  EXPECT_NE(log_text().find("notes: the index cannot be brought up to date: reconcile: disk I/O error\r\n"),
            std::string::npos);
}

TEST_F(NotesService, StoreThatCannotOpenFailsWithItsError) {
  // A plain file in the folder's place makes opening fail for every user, root included, which
  // removed permissions would not.
  write_bytes(data.path() / "notes", "a file where the notes folder belongs");
  notes::start();
  ASSERT_TRUE(loop_until([] { return notes::status() == notes::status_failed; }));
  const std::string error = to_utf8(notes::error_text());
  EXPECT_FALSE(error.empty());
  drain();
  EXPECT_NE(log_text().find("notes: the notes cannot be opened: " + error), std::string::npos);
  // Starts as a non-null marker that is never dereferenced, so a null afterwards proves that the
  // job ran and was handed no store.
  core::NoteStore* seen = reinterpret_cast<core::NoteStore*>(1);
  notes::with_store([&](core::NoteStore* store) { seen = store; });
  drain();
  EXPECT_EQ(seen, nullptr);
}

TEST_F(NotesService, WorkerPostRunsOnTheUserInterfaceThreadOnly) {
  notes::start();
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> posted{false};
  // A default thread id stands for no thread, so it doubles as "has not run yet".
  std::thread::id ran_on;
  notes::with_store([&](core::NoteStore*) {
    notes::post_to_ui([&] { ran_on = std::this_thread::get_id(); });
    posted = true;
  });
  // Not iterating the context: the job must wait for the user-interface thread.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!posted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // Time for a job wrongly run on the worker, or on some other thread, to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ran_on, std::thread::id());
  ASSERT_TRUE(loop_until([&] { return ran_on != std::thread::id(); }));
  EXPECT_EQ(ran_on, ui);
}

TEST_F(NotesService, WorkerLogLinesReachTheLogInOrder) {
  // Must come out first, ahead of the lines the worker logs later.
  notes::log("before start");  // waits in the buffer
  notes::start();
  notes::with_store([](core::NoteStore*) {
    for (int i = 0; i < 10; ++i) notes::log("line " + std::to_string(i));
  });
  drain();
  const std::string text = log_text();
  const std::regex record(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  )notes: (line \d|before start)\r\n)");
  std::vector<std::string> lines;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it)
    lines.push_back((*it)[2]);
  std::vector<std::string> wanted{"before start"};
  for (int i = 0; i < 10; ++i) wanted.push_back("line " + std::to_string(i));
  EXPECT_EQ(lines, wanted) << text;
}

TEST_F(NotesService, ThrowingJobsAreLoggedAndTheQueuesGoOn) {
  notes::start();
  std::atomic<bool> later_store_job{false};
  bool later_ui_job = false;
  // An exception leaving a thread's function ends the program, and one leaving a main loop
  // callback would unwind through GLib's C code, so the service has to catch both kinds and carry
  // on with the next job.
  notes::with_store([](core::NoteStore*) { throw std::runtime_error("store boom"); });
  notes::with_store([&](core::NoteStore*) { later_store_job = true; });
  notes::post_to_ui([] { throw std::runtime_error("ui boom"); });
  notes::post_to_ui([&] { later_ui_job = true; });
  drain();
  EXPECT_TRUE(later_store_job);
  EXPECT_TRUE(later_ui_job);
  // Stop writes out log lines that are still waiting, so the file is read after it.
  notes::stop();
  const std::string text = log_text();
  EXPECT_NE(text.find("  notes: job failed: store boom\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  notes: job failed: ui boom\r\n"), std::string::npos) << text;
}

TEST_F(NotesService, StopRunsQueuedStoreJobsAndDropsTheirReports) {
  notes::start();
  int listener_calls = 0;
  notes::on_changed([&] { ++listener_calls; });
  std::atomic<bool> finished{false};
  bool reported = false;
  notes::with_store([&](core::NoteStore* store) {
    // Keeps the job running while the main thread calls stop, so stop really has work to wait for.
    std::this_thread::sleep_for(50ms);
    EXPECT_NE(store, nullptr);
    // Posted while the main thread is inside stop, so no loop turn can run it before the queue is
    // dropped.
    notes::post_to_ui([&] { reported = true; });
    notes::log("written by stop");
    finished = true;
  });
  notes::stop();  // joins: the slow job has finished when it returns
  EXPECT_TRUE(finished);
  pump_ready();
  EXPECT_FALSE(reported);
  EXPECT_EQ(notes::status(), notes::status_opening) << "the opening report was dropped too";
  EXPECT_NE(log_text().find("  notes: written by stop\r\n"), std::string::npos);

  // Once stopped, the service ignores store jobs, user-interface jobs and change notices alike,
  // without an error to the caller.
  bool after = false;
  notes::with_store([&](core::NoteStore*) { after = true; });
  notes::post_to_ui([&] { after = true; });
  notes::notify_changed();
  pump_ready();
  EXPECT_FALSE(after);
  EXPECT_EQ(listener_calls, 0) << "stop clears the listeners";
}

TEST_F(NotesService, StopInsideAUserInterfaceJobDropsTheJobsBehindIt) {
  notes::start();
  // Waits for the opening report first, so the queue then holds just the two jobs below.
  ASSERT_TRUE(loop_until([] { return notes::status() == notes::status_open; }));
  bool ran_after_stop = false;
  bool stopped = false;
  notes::post_to_ui([&] {
    // Stops the service from within the queue that is being run. The next job may already be taken
    // for this round, so emptying the queue alone would not be enough to keep it from running.
    notes::stop();
    stopped = true;
  });
  notes::post_to_ui([&] { ran_after_stop = true; });
  ASSERT_TRUE(loop_until([&] { return stopped; }));
  pump_ready();
  EXPECT_FALSE(ran_after_stop);

  // A later start takes jobs again.
  notes::start();
  // Shows that the stop inside a job left no lasting mark that would block a new start.
  bool ran = false;
  notes::post_to_ui([&] { ran = true; });
  EXPECT_TRUE(loop_until([&] { return ran; }));
}

TEST_F(NotesService, JobPostedByAUserInterfaceJobRunsInALaterRound) {
  notes::start();
  std::vector<int> order;
  notes::post_to_ui([&] {
    order.push_back(1);
    // Queued while 1 runs and 2 is already waiting. Running it at once would give 1, 3, 2; waiting
    // its turn gives 1, 2, 3, and a job that keeps posting cannot hold up the main loop.
    notes::post_to_ui([&] { order.push_back(3); });
  });
  notes::post_to_ui([&] { order.push_back(2); });
  ASSERT_TRUE(loop_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(NotesService, WithStoreFromAnotherThreadWhileStoppingIsSafe) {
  notes::start();
  std::atomic<bool> done{false};
  std::atomic<int> ran{0};
  std::atomic<int> without_store{0};
  std::thread poster([&] {
    while (!done)
      notes::with_store([&](core::NoteStore* s) {
        // A job that runs while the service is stopping must still be given the open store; one
        // that comes too late is to be dropped, not run with null.
        if (!s) ++without_store;
        ++ran;
      });
  });
  // Waits up to 5 seconds (1000 times 5 ms) for one job to run, so the stop meets a queue in use.
  for (int i = 0; i < 1000 && ran.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  notes::stop();
  // Stop has joined the worker, so this count is final and any later rise would be a job run after
  // the stop.
  const int at_stop = ran.load();
  // Jobs keep arriving after the stop: every one is dropped unrun.
  std::this_thread::sleep_for(20ms);
  // Ends the poster's loop before the join, which would otherwise not return.
  done = true;
  poster.join();
  EXPECT_GT(at_stop, 0);
  EXPECT_EQ(ran.load(), at_stop);
  EXPECT_EQ(without_store.load(), 0);
}

TEST_F(NotesService, ListenerAddedDuringNotificationWaitsForTheNextRound) {
  std::vector<std::string> heard;
  notes::on_changed([&] {
    heard.push_back("first");
    // Adds to the listeners while they are being called. The first round hears "first" alone; the
    // second hears "first" and "late", and adds another "late" that waits for a third round.
    notes::on_changed([&] { heard.push_back("late"); });
  });
  notes::notify_changed();
  EXPECT_EQ(heard, std::vector<std::string>{"first"});
  notes::notify_changed();
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "first", "late"}));

  // Without hooks there is nothing unsaved, and a flush does nothing. With them, the first answers
  // whether there are edits and the second saves them.
  EXPECT_FALSE(notes::has_unsaved_edits());
  notes::flush_edits();
  int saves = 0;
  notes::set_edit_hooks([] { return true; }, [&] { ++saves; });
  EXPECT_TRUE(notes::has_unsaved_edits());
  notes::flush_edits();
  EXPECT_EQ(saves, 1);
}

TEST(NotesServiceWithoutDataFolder, FailsWithTheLinuxTextAndRunsJobsWithoutStore) {
  // The false leaves the service without a data folder, the case under test.
  wren::testing::ScopedDataFolder none(false);
  theme_testing::reset(light_desktop());
  notes::notes_testing::reset();
  wren::testing::FakeShellOps shell;
  app_internal::set_shell(&shell);

  ::testing::internal::CaptureStderr();
  notes::start();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Wrenfolio canvas] notes: no data folder\n"), std::string::npos);
  // Checked without turning the main loop: with no folder to open, start fails before it returns.
  // The message goes to standard error because there is no folder for the log file either.
  EXPECT_EQ(notes::status(), notes::status_failed);
  EXPECT_EQ(notes::error_text(), u"the data folder (~/.local/share/Wrenfolio) is not available");
  EXPECT_EQ(shell.count("refresh_menus"), 1);

  core::NoteStore* seen = reinterpret_cast<core::NoteStore*>(1);
  notes::with_store([&](core::NoteStore* store) { seen = store; });
  std::vector<std::string> done;
  notes::create_sample_notes([&](int created, int found, std::string message) {
    done.push_back(std::to_string(created) + " " + std::to_string(found) + " " + message);
  });
  // The store job was queued before the samples were asked for, so once done is called, seen has
  // been set as well.
  ASSERT_TRUE(loop_until([&] { return !done.empty(); }));
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(done, std::vector<std::string>{"0 0 the notes are not open"});
  // There is no fixture here, so the test itself undoes its global settings, stopping the service
  // before the shell it uses is withdrawn.
  notes::stop();
  app_internal::set_shell(nullptr);
  theme_testing::reset(nullptr);
}

TEST(NotesServiceStopped, DropsJobsAndNeverCallsDone) {
  notes::notes_testing::reset();
  bool ran = false;
  notes::with_store([&](core::NoteStore*) { ran = true; });
  notes::post_to_ui([&] { ran = true; });
  notes::create_sample_notes([&](int, int, std::string) { ran = true; });
  notes::after_main_window();
  pump_ready();
  EXPECT_FALSE(ran);
  // Stopping a service that was not started must simply return.
  notes::stop();
}

// A store kept in memory that the first-launch step adds the samples to.
struct MemoryStore {
  // Has the members that the core sample functions use on a store, so they run here without a
  // database. The folder is used only to form paths; this type creates nothing in it.
  fs::path notes;
  std::map<std::string, core::NotePackage> saved;
  core::Result<void> ensure_system_labels() { return {}; }
  bool exists(const std::string& id) const { return saved.count(id) > 0; }
  std::int32_t count() const { return static_cast<std::int32_t>(saved.size()); }
  fs::path package_folder(const std::string& id) const { return notes / id; }
  // Replaces a note already kept under the same id, and ignores the other two arguments.
  core::Result<core::NotePackage> save(core::NotePackage package, int, std::string) {
    saved[package.meta.id] = package;
    return package;
  }
};

// Keeps the service's real queues and reports but sends both sample steps to the memory store,
// past the real one they are given. The time zone is fixed by a rule string that needs no zone
// database: one hour ahead of UTC, two in summer. Tests read the memory store and the run counter
// after waiting for the queued work.
class SampleNotesService : public NotesService {
 protected:
  void SetUp() override {
    NotesService::SetUp();
    samples = data.path() / "samples";
    // Scheduled for today at midnight, which cannot lie ahead of the present; the placeholder in
    // the text must be gone from the stored note.
    write_sample("welcome", 1, R"(,"days":0,"hour":0,"minute":0)", "Welcome, {{day}}!");
    write_sample("groceries", 2, R"(,"days":1,"hour":9,"minute":30)", "- [ ] milk");
    // A stray file beside the sample folders, which must not be counted: the tests expect 2
    // samples.
    write_bytes(data.path() / "samples" / "README", "not a sample");
    memory.notes = data.path() / "memory";
    notes::StoreSteps steps;
    steps.first_launch = [this](core::NoteStore&, const std::vector<core::SampleNote>& s,
                                std::int64_t now, const core::SampleLog& log) {
      ++first_launch_runs;
      return core::first_launch_notes(memory, s, now, log);
    };
    steps.add_samples = [this](core::NoteStore&, const std::vector<core::SampleNote>& s,
                               std::string_view source, std::int64_t now,
                               const core::SampleLog& log) {
      return core::add_sample_notes(memory, s, source, now, log);
    };
    notes::notes_testing::set_store_steps(steps);
    notes::notes_testing::set_samples_folder(to_utf16(samples.string()));
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  // Clearing the variable is not enough by itself: tzset makes the C library read it again, which
  // localtime_r need not do.
  void TearDown() override {
    NotesService::TearDown();
    ::unsetenv("TZ");
    ::tzset();
  }
  void write_sample(const std::string& key, int order, const std::string& schedule,
                    const std::string& body) {
    fs::create_directories(samples / key);
    // The schedule follows the order number inside the same object, so it must begin with a comma.
    // For "welcome" the result is "sample":{"order":1,"days":0,"hour":0,"minute":0}.
    write_bytes(samples / key / "note.json",
                R"({"format":"wrenfolio","schema":1,"id":")" + key +
                    R"(","created":"2020-01-01T00:00:00Z","sample":{"order":)" +
                    std::to_string(order) + schedule + "}}");
    write_bytes(samples / key / "note.md", body);
  }

  fs::path samples;
  MemoryStore memory;
  int first_launch_runs = 0;
};

TEST_F(SampleNotesService, FirstLaunchAddsTheSamplesOnceDatedByTheirSchedule) {
  EXPECT_EQ(notes::sample_note_count(), 2);
  int heard = 0;
  notes::on_changed([&] { ++heard; });
  notes::start();
  // Taken before the notes are made, as the bound for the welcome note's date further down.
  const auto before = std::chrono::system_clock::now();
  notes::after_main_window();
  notes::after_main_window();
  drain();
  EXPECT_EQ(first_launch_runs, 1);
  ASSERT_EQ(memory.saved.size(), 2u);
  const std::string stored = setting_string("WrenfolioFirstLaunchNotes", "");
  EXPECT_TRUE(std::regex_match(stored, std::regex(R"(created, no sync \(\d{4}-.*T.*\.000Z\))")))
      << stored;
  EXPECT_EQ(heard, 2) << "once for the opening, once for the samples";

  // Yesterday 09:30 in Berlin, and today at midnight (never later than now).
  const auto& groceries = memory.saved.at(core::sample_note_id("groceries"));
  // Note times are milliseconds since 1970, and time_t counts seconds.
  std::time_t t = groceries.meta.created / 1000;
  std::tm local{};
  ::localtime_r(&t, &local);
  EXPECT_EQ(local.tm_hour, 9);
  EXPECT_EQ(local.tm_min, 30);
  const auto& welcome = memory.saved.at(core::sample_note_id("welcome"));
  // The extra 1000 ms allows for midnight passing between taking the time and dating the note,
  // which would put the new day's start just after it.
  EXPECT_LE(welcome.meta.created,
            std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count() + 1000);
  EXPECT_EQ(welcome.markdown->find("{{day}}"), std::string::npos);

  drain();
  EXPECT_NE(log_text().find("  notes: first launch: no notes here, creating the welcome notes\r\n"),
            std::string::npos);

  // A later run with the setting made does nothing.
  notes::stop();
  // Forgets the service's state in memory, as a new start of the program would; the setting made
  // by the first run stays and is what must hold back a second first launch.
  notes::notes_testing::reset();
  // The steps are given by position, and the middle one is first_launch. If it ran, the counter
  // would become 2.
  notes::notes_testing::set_store_steps({nullptr, [this](auto&, auto&, auto, auto&) {
                                           ++first_launch_runs;
                                           return core::FirstLaunchOutcome{};
                                         }, nullptr});
  notes::start();
  notes::after_main_window();
  drain();
  EXPECT_EQ(first_launch_runs, 1);
}

TEST_F(SampleNotesService, CreatingOnRequestReportsCreatedAndFound) {
  notes::start();
  std::vector<std::string> done;
  notes::create_sample_notes([&](int created, int found, std::string message) {
    done.push_back(std::to_string(created) + " " + std::to_string(found) + " " + message);
  });
  ASSERT_TRUE(loop_until([&] { return !done.empty(); }));
  // Two created, two found in the samples folder, and an empty message, hence the space at the
  // end.
  EXPECT_EQ(done, std::vector<std::string>{"2 2 "});

  // The service keeps running: the folder is looked at anew for each request, and a missing one is
  // reported through done with its path.
  notes::notes_testing::set_samples_folder(to_utf16((data.path() / "none").string()));
  done.clear();
  notes::create_sample_notes([&](int created, int found, std::string message) {
    done.push_back(std::to_string(created) + " " + std::to_string(found) + " " + message);
  });
  ASSERT_TRUE(loop_until([&] { return !done.empty(); }));
  EXPECT_EQ(done, std::vector<std::string>{"0 0 the sample notes are missing: " +
                                           (data.path() / "none").string()});
  EXPECT_EQ(notes::sample_note_count(), 0);
}

}  // namespace

namespace {

// The whole service over a real store and the samples that ship beside the program.
TEST(NotesServiceWithStore, FirstLaunchAddsTheShippedSamplesAndALaterRunFindsThemIndexed) {
  wren::testing::ScopedDataFolder data;
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  theme_testing::reset(light_desktop());
  notes::notes_testing::reset();
  notes::notes_testing::set_samples_folder(to_utf16(WREN_SHIPPED_SAMPLES));

  notes::start();
  ASSERT_TRUE(loop_until([] { return notes::status() == notes::status_open; }));
  notes::after_main_window();
  drain();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // time in the brackets varies.
  EXPECT_EQ(setting_string("WrenfolioFirstLaunchNotes", "").rfind("created, no sync (", 0), 0u);
  std::int32_t count = 0;
  std::optional<core::NotePackage> meeting;
  std::map<std::string, std::optional<std::string>> thumbs;
  // Copies what the checks need out of the store on the worker; the drain below makes the copies
  // complete before the main thread reads them.
  notes::with_store([&](core::NoteStore* store) {
    count = store->count();
    auto loaded = store->load(core::sample_note_id("meeting-notes"));
    if (loaded.ok()) meeting = loaded.value();
    for (const char* key :
         {"welcome", "grocery-list", "meeting-notes", "trip-plan", "photo-backup", "recipe"}) {
      auto note = store->load(core::sample_note_id(key));
      // A note that fails to load gets no entry, so the size check below tells a missing note from
      // one without a preview.
      if (note.ok()) thumbs[key] = note.value().thumbnail;
    }
  });
  drain();
  EXPECT_EQ(count, 6);
  // Only the recipe has a picture or a table: its table preview.
  ASSERT_EQ(thumbs.size(), 6u);
  for (const auto& [key, png] : thumbs) EXPECT_EQ(png.has_value(), key == "recipe") << key;
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  bool alpha = false;
  ASSERT_TRUE(thumbs["recipe"]);
  // Decoding proves that the stored preview is a readable image and not merely present.
  ASSERT_TRUE(decode_image(*thumbs["recipe"], width, height, pixels, alpha));
  EXPECT_EQ(width, 200);
  EXPECT_EQ(height, 98);
  ASSERT_TRUE(meeting);
  std::time_t t = meeting->meta.created / 1000;
  std::tm local{};
  ::localtime_r(&t, &local);
  EXPECT_EQ(local.tm_hour, 10);
  EXPECT_EQ(local.tm_min, 0);
  // tm_wday counts from Sunday as 0 to Saturday as 6, so the meeting must fall on a working day
  // whichever day the test runs.
  EXPECT_NE(local.tm_wday, 0);
  EXPECT_NE(local.tm_wday, 6);
  notes::stop();

  // The next run: the index is up to date, and the first launch is not repeated.
  notes::notes_testing::reset();
  // Set again because the reset came in between.
  notes::notes_testing::set_samples_folder(to_utf16(WREN_SHIPPED_SAMPLES));
  notes::start();
  ASSERT_TRUE(loop_until([] { return notes::status() == notes::status_open; }));
  notes::after_main_window();
  drain();
  notes::stop();
  // Both runs write to this one log, so the file holds the creation from the first and the opening
  // from the second.
  const std::string log = read_bytes(data.log_file());
  EXPECT_NE(log.find("notes: sample notes (first launch): 6 of 6 created in "), std::string::npos)
      << log;
  // Can come only from the second run, since the first opened an empty folder. Six notes with 0
  // indexed means that the index already held them.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("notes: 6 notes in " + data.path().string() +
                      R"( \(index up to date; 0 indexed, 0 removed, 0 unreadable\) in \d+\.\d\d s\r\n)")))
      << log;
  theme_testing::reset(nullptr);
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
