// The notes service.
//
// Sections:
//   1 Jobs for the user-interface thread (a queue drained by a GLib idle source)
//   2 The program log buffer
//   3 Service state, status and listeners
//   4 The worker and its store
//   5 Start and stop
//   6 Sample notes
//
// Threads: the user-interface thread owns the service state (status, listeners, hooks,
// first-launch flag); the worker owns the store. They meet only in the queue of store jobs,
// the queue of user-interface jobs and the log buffer, each behind its own mutex.
#include "notes/notes_service.hpp"

#include "notes/note_saves.hpp"

#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/shell_ops.hpp"
#include "canvas/app_log.hpp"
#include "canvas/thumbnails.hpp"
#include "core/store/note_store.hpp"
#include "foundation/files.hpp"
#include "foundation/heap.hpp"
#include "foundation/localisation.hpp"
#include "foundation/serial_queue.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/theme.hpp"
#include "notes/store_steps.hpp"

namespace wren::notes {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFirstLaunchSetting = "WrenfolioFirstLaunchNotes";

// Runs a job so that an exception is logged, never fatal, and the caller goes on.
template <class Job>
void run_guarded(Job&& job) {
  try {
    job();
  } catch (const std::exception& e) {
    log(std::string("job failed: ") + e.what());
  } catch (...) {
    log("job failed: unknown exception");
  }
}

// ---- 1 Jobs for the user-interface thread ----------------------------------------------
//
// A job is queued under a mutex; the post that finds the queue empty attaches one idle source
// to the default main context, whose callback takes the whole batch. Attaching a source (and
// never invoking the context directly) keeps jobs off the posting thread even when that
// thread could acquire the context, as the worker can whenever the loop is not iterating.

struct UiJobs {
  std::mutex lock;
  bool open = false;                       // jobs are taken between start and stop
  std::deque<std::function<void()>> jobs;  // oldest first
  GSource* pending = nullptr;              // the attached idle source; one reference is ours
};

UiJobs& ui_jobs() {
  static UiJobs q;
  return q;
}

// Runs the jobs waiting when the batch began, one at a time, so that a job which stops the
// service also stops the rest of the batch. Jobs posted meanwhile wait for the next round of
// the loop, which keeps a job that posts another from starving it.
gboolean run_ui_batch(gpointer) {
  UiJobs& q = ui_jobs();
  GSource* self = g_main_current_source();
  std::size_t budget;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    budget = q.jobs.size();
  }
  for (; budget > 0; --budget) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> guard(q.lock);
      if (q.jobs.empty()) break;
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    run_guarded(job);
  }
  std::unique_lock<std::mutex> guard(q.lock);
  if (q.pending != self) return G_SOURCE_REMOVE;  // stop took it over
  if (!q.jobs.empty()) return G_SOURCE_CONTINUE;
  q.pending = nullptr;
  guard.unlock();
  g_source_unref(self);  // the context keeps its own reference while this callback runs
  return G_SOURCE_REMOVE;
}

void open_ui_jobs() {
  std::lock_guard<std::mutex> guard(ui_jobs().lock);
  ui_jobs().open = true;
}

// Stops taking jobs and destroys the waiting ones unrun, on the calling thread.
void close_ui_jobs() {
  UiJobs& q = ui_jobs();
  std::deque<std::function<void()>> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.open = false;
    dropped.swap(q.jobs);
    std::swap(source, q.pending);
  }
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
  }
}

// ---- 2 The program log buffer ----------------------------------------------------------

struct LogBuffer {
  std::mutex lock;  // held only to append a line or take them all
  std::vector<std::string> lines;
};

LogBuffer& log_buffer() {
  static LogBuffer b;
  return b;
}

// Writes every waiting line, oldest first.
void write_pending_log() {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> guard(log_buffer().lock);
    lines.swap(log_buffer().lines);
  }
  for (const std::string& line : lines) wrenwin::app_log("notes: " + line);
}

// ---- 3 Service state, status and listeners ---------------------------------------------

// User-interface thread only.
struct ServiceState {
  std::int32_t status = status_opening;
  std::u16string error_text;
  std::vector<std::function<void()>> listeners;
  bool first_launch_done = false;
  bool theme_listener_added = false;
  std::optional<FirstScreen> first_screen;  // until the store opens
  std::function<bool()> unsaved_hook;
  std::function<void()> save_hook;
  std::u16string samples_override;  // tests only
};

ServiceState& service() {
  static ServiceState s;
  return s;
}

StoreSteps& steps() {
  static StoreSteps s = default_store_steps();
  return s;
}

void set_status(std::int32_t status, std::u16string text) {
  service().status = status;
  service().error_text = std::move(text);
  if (ShellOps* ops = shell()) ops->refresh_menus();
}

// ---- 4 The worker and its store --------------------------------------------------------

// The queue pointer is read by with_store on any thread and replaced by start and stop, so it
// is guarded; posting under the guard is quick (the queue's own lock) and never waits on a job.
std::mutex queue_lock;
std::unique_ptr<core::SerialQueue> store_queue;

// Worker thread only.
std::unique_ptr<core::NoteStore> store;

// Read by the store on the worker, kept current by a theme listener.
std::atomic<bool> dark_ui{false};

// Draws thumbnails on the store's worker; it keeps no state, so one serves every store.
wrenwin::SkiaThumbRenderer thumb_renderer;

bool service_running() {
  std::lock_guard<std::mutex> guard(queue_lock);
  return store_queue != nullptr;
}

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string two_decimals(double value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 2).ptr;
  return std::string(text, end);
}

std::string opened_line(const ReconcileSummary& r, const std::string& folder, double seconds) {
  char line[256];  // a longer line is cut at 255 bytes
  std::snprintf(line, sizeof line, "%d notes in %s (index %s; %d indexed, %d removed, %d unreadable) in %s s",
                r.notes, folder.c_str(), r.index_was_new ? "rebuilt" : "up to date", r.indexed,
                r.removed, r.unreadable, two_decimals(seconds).c_str());
  return line;
}

void report_open() {
  service().first_screen.reset();
  set_status(status_open, {});
  notify_changed();
}

void open_store_job(const std::string& data_folder) {
  core::NoteStore::Options options;
  options.data_folder = fs::path(data_folder);
  options.thumbs = &thumb_renderer;
  options.is_dark = [] { return dark_ui.load(); };
  options.log = [](const std::string& line) { log(line); };
  const auto started = std::chrono::steady_clock::now();

  auto opened = core::NoteStore::open(std::move(options));
  if (!opened.ok()) {
    const std::string error = opened.error();
    log("the notes cannot be opened: " + error);
    post_to_ui([text = to_utf16(error)]() mutable { set_status(status_failed, std::move(text)); });
    return;
  }
  store = std::move(opened.value());
  // An index that an earlier start left lists the notes at once: the window shows them while the
  // folders are compared with it, and changes that the comparison finds follow as updates.
  if (!store->index_is_new) post_to_ui(&report_open);
  if (steps().reconcile) {
    auto reconciled = steps().reconcile(*store);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (reconciled.ok())
      log(opened_line(reconciled.value(), data_folder, seconds));
    else
      log("the index cannot be brought up to date: " + reconciled.error());
  }
  // Usable either way: a failed reconciliation leaves an index that the next one repairs.
  post_to_ui(&report_open);
}

core::SampleLog sample_log() {
  return [](std::string line) { log(line); };
}

// ---- 6 Sample notes (worker jobs) ------------------------------------------------------

void after_main_window_job(core::NoteStore* s, const std::u16string& folder,
                           const std::string& language) {
  if (!s) return;  // the setting stays empty: the next run tries again
  auto samples = core::load_sample_notes(fs::path(to_utf8(folder)), language);
  if (!samples.ok()) {
    log("first launch: " + samples.error());
    return;
  }
  if (!steps().first_launch) return;
  core::FirstLaunchOutcome outcome =
      steps().first_launch(*s, samples.value(), system_now_ms(), sample_log());
  post_to_ui([outcome = std::move(outcome)]() mutable {
    set_setting_string(kFirstLaunchSetting, std::move(outcome.text));
    if (outcome.created > 0) notify_changed();
  });
}

void create_sample_notes_job(core::NoteStore* s, const std::u16string& folder,
                             const std::string& language,
                             std::function<void(int, int, std::string)> done) {
  int created = 0, found = 0;
  std::string message;
  if (!s) {
    message = "the notes are not open";
  } else if (auto samples = core::load_sample_notes(fs::path(to_utf8(folder)), language);
             !samples.ok()) {
    log("sample notes: " + samples.error());
    message = samples.error();
  } else {
    found = static_cast<int>(samples.value().size());
    if (steps().add_samples)
      created = steps().add_samples(*s, samples.value(), "Help menu", system_now_ms(), sample_log());
  }
  post_to_ui([created, found, message = std::move(message), done = std::move(done)]() mutable {
    if (created > 0) notify_changed();
    if (done) done(created, found, std::move(message));
  });
}

}  // namespace

// ---- public: jobs ----------------------------------------------------------------------

void post_to_ui(std::function<void()> job) {
  UiJobs& q = ui_jobs();
  std::unique_lock<std::mutex> guard(q.lock);
  if (!q.open || !job) {
    guard.unlock();
    job = nullptr;  // destroyed unrun, outside the lock
    return;
  }
  q.jobs.push_back(std::move(job));
  if (q.pending) return;
  q.pending = g_idle_source_new();
  g_source_set_callback(q.pending, &run_ui_batch, nullptr, nullptr);
  g_source_attach(q.pending, g_main_context_default());
}

void with_store(std::function<void(core::NoteStore*)> job) {
  if (!job) return;
  std::unique_lock<std::mutex> guard(queue_lock);
  if (!store_queue) {
    guard.unlock();
    job = nullptr;
    return;
  }
  // A queue that is stopping refuses the job; it is lost without notice.
  store_queue->post([job = std::move(job)] {
    const auto start = std::chrono::steady_clock::now();
    run_guarded([&] { job(store.get()); });
    // A long job (a big note saved, parsed or indexed) leaves its freed memory scattered
    // through the heaps; it goes back to the system now rather than staying resident.
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(50))
      core::trim_heap();
  });
}

bool wait_for_store(int limit_ms) {
  auto reached = std::make_shared<std::promise<void>>();
  std::future<void> done = reached->get_future();
  {
    std::lock_guard<std::mutex> guard(queue_lock);
    if (!store_queue || !store_queue->post([reached] { reached->set_value(); })) return false;
  }
  return done.wait_for(std::chrono::milliseconds(limit_ms)) == std::future_status::ready;
}

void log(const std::string& line) {
  {
    std::lock_guard<std::mutex> guard(log_buffer().lock);
    log_buffer().lines.push_back(line);
  }
  post_to_ui(&write_pending_log);
}

// ---- public: state ---------------------------------------------------------------------

std::int32_t status() { return service().status; }

const FirstScreen* first_screen() {
  const std::optional<FirstScreen>& screen = service().first_screen;
  return screen ? &*screen : nullptr;
}

std::u16string error_text() { return service().error_text; }

void on_changed(std::function<void()> listener) {
  if (listener) service().listeners.push_back(std::move(listener));
}

void notify_changed() {
  const std::vector<std::function<void()>> round = service().listeners;
  for (const auto& listener : round) listener();
}

void set_edit_hooks(std::function<bool()> unsaved, std::function<void()> save) {
  service().unsaved_hook = std::move(unsaved);
  service().save_hook = std::move(save);
}

bool has_unsaved_edits() { return service().unsaved_hook && service().unsaved_hook(); }

void flush_edits() {
  if (service().save_hook) service().save_hook();
}

// ---- 5 Start and stop ------------------------------------------------------------------

void start() {
  if (service_running()) return;
  open_ui_jobs();

  dark_ui.store(is_dark_theme());
  if (!service().theme_listener_added) {
    service().theme_listener_added = true;
    add_theme_listener([] { dark_ui.store(is_dark_theme()); });
  }

  {
    auto queue = std::make_unique<core::SerialQueue>(
        [] { core::set_thread_name("Wrenfolio notes"); }, nullptr);
    std::lock_guard<std::mutex> guard(queue_lock);
    store_queue = std::move(queue);
  }

  // A service started again opens afresh: what the last one reported is no longer true.
  service().status = status_opening;
  service().error_text.clear();
  const std::u16string data_folder = app_data_dir();
  service().first_screen.reset();
  if (data_folder.empty()) {
    set_status(status_failed, u"the data folder (~/.local/share/Wrenfolio) is not available");
    wrenwin::app_log("notes: no data folder");
    return;  // the queue stays: store jobs run with a null store
  }
  service().first_screen = take_first_screen(fs::path(to_utf8(data_folder)));
  with_store([folder = to_utf8(data_folder)](core::NoteStore*) { open_store_job(folder); });
}

void stop() {
  // Taken out first, so that no job can slip in behind the close and meet a null store.
  std::unique_ptr<core::SerialQueue> finished;
  {
    std::lock_guard<std::mutex> guard(queue_lock);
    finished = std::move(store_queue);
  }
  if (!finished) return;
  // Closing runs after every job already queued; then the worker ends.
  finished->post([] { store.reset(); });
  finished->join();
  finished.reset();
  // Reports the worker sent while we waited (status, changes, sample results) are dropped.
  close_ui_jobs();
  if (service().first_screen && service().status != status_open) {
    if (auto kept = keep_first_screen(fs::path(to_utf8(app_data_dir())), *service().first_screen);
        !kept.ok())
      wrenwin::app_log("notes: the first screen was not kept: " + kept.error);
  }
  service().first_screen.reset();
  write_pending_log();
  service().listeners.clear();
  forget_kept_saves();
}

// ---- 6 Sample notes (user-interface side) ----------------------------------------------

void after_main_window() {
  if (!service_running() || service().first_launch_done) return;
  service().first_launch_done = true;
  if (!setting_string(kFirstLaunchSetting, "").empty()) return;
  with_store([folder = samples_folder(), language = active_language()](core::NoteStore* s) {
    after_main_window_job(s, folder, language);
  });
}

void create_sample_notes(std::function<void(int, int, std::string)> done) {
  with_store([folder = samples_folder(), language = active_language(),
              done = std::move(done)](core::NoteStore* s) mutable {
    create_sample_notes_job(s, folder, language, std::move(done));
  });
}

std::int32_t sample_note_count() {
  const std::u16string folder = samples_folder();
  if (folder.empty()) return 0;
  std::int32_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(fs::path(to_utf8(folder)), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) ++count;
  }
  return count;
}

std::u16string samples_folder() {
  if (!service().samples_override.empty()) return service().samples_override;
  const std::string exe = wren::exe_folder();
  return exe.empty() ? std::u16string() : to_utf16(exe + "/samples");
}

StoreSteps default_store_steps() {
  StoreSteps s;
  s.reconcile = [](core::NoteStore& store) -> core::Result<ReconcileSummary> {
    auto stats = store.reconcile();
    if (!stats.ok()) return core::make_error_result(std::string(stats.error()));
    const core::ReconcileStats& r = stats.value();
    return ReconcileSummary{store.count(), r.index_was_new, r.indexed, r.removed, r.unreadable};
  };
  s.first_launch = [](core::NoteStore& store, const std::vector<core::SampleNote>& samples,
                      std::int64_t now, const core::SampleLog& log) {
    return core::first_launch_notes(store, samples, now, log);
  };
  s.add_samples = [](core::NoteStore& store, const std::vector<core::SampleNote>& samples,
                     std::string_view source, std::int64_t now, const core::SampleLog& log) {
    return core::add_sample_notes(store, samples, source, now, log);
  };
  return s;
}

namespace notes_testing {
void set_store_steps(StoreSteps s) { steps() = std::move(s); }
void set_samples_folder(std::u16string folder) { service().samples_override = std::move(folder); }
void reset() {
  ServiceState& s = service();
  s.status = status_opening;
  s.error_text.clear();
  s.first_launch_done = false;
  s.first_screen.reset();
  s.unsaved_hook = nullptr;
  s.save_hook = nullptr;
  s.samples_override.clear();
  steps() = default_store_steps();
}
}  // namespace notes_testing

}  // namespace wren::notes
