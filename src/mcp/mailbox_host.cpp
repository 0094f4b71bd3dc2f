// The application's side of the mailbox: the host, which hands requests to the command channel.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/serial_queue.hpp"
#include "foundation/thread_start.hpp"
#include "mcp/channel.hpp"
#include "mcp/mailbox.hpp"
#include "notes/notes_service.hpp"

namespace wren::mcp {
namespace {

constexpr std::int64_t kStaleMailboxSeconds = 300;

// ---- Settings of the tests ---------------------------------------------------------------

struct WatcherSettings {
  std::mutex lock;
  int interval_ms = 3000;
  bool notifications = true;
};

WatcherSettings& watcher_settings() {
  static WatcherSettings* value = new WatcherSettings;
  return *value;
}

// ---- The host ------------------------------------------------------------------------------

struct Host {
  std::string folder;
  std::uint32_t pid = 0;
  std::string exe;
  std::int64_t active = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> scan_posted{false};
  // From the reader taking a request until its answer is written: one command at a time.
  std::atomic<bool> busy{false};
  int stop_event = -1;   // an eventfd; readable once the watcher must end
  std::thread watcher;
  std::mutex record_lock;
  int record_fd = -1;  // holds the record's lock while the host runs
  // Requests are listed and read on a thread of their own, so that no file in the folder, however
  // big or slow, holds up the user-interface thread; only the command goes there.
  std::mutex reader_lock;
  std::unique_ptr<core::SerialQueue> reader;

  std::string record_path() const { return folder + "/" + alive_file_name(pid); }
  void write_record();
  void keep_record();
  void post_scan();
  void scan();
  void serve(std::string command, std::string answer_path);
  void clean_up_stale();
  // Ends with `changes` closed.
  void watch(int changes);
};

// Never deleted: a joinable watcher destroyed at exit would abort the process.
Host& host() {
  static Host* value = new Host;
  return *value;
}

void Host::write_record() {
  std::lock_guard<std::mutex> guard(record_lock);
  HostRecord record;
  record.pid = pid;
  record.exe = exe;
  record.active = active;
  int fd = -1;
  if (!write_file_atomic(record_path(), alive_file_body(record), &fd)) return;
  if (record_fd >= 0) ::close(record_fd);
  record_fd = fd;
}

// The record says the same for as long as the host runs: it is written again only when it is
// gone (removed by someone, or never written on a full disk).
void Host::keep_record() {
  {
    std::lock_guard<std::mutex> guard(record_lock);
    struct stat named {}, held {};
    if (record_fd >= 0 && ::lstat(record_path().c_str(), &named) == 0 &&
        ::fstat(record_fd, &held) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev)
      return;
  }
  write_record();
}

void Host::post_scan() {
  bool expected = false;
  if (!scan_posted.compare_exchange_strong(expected, true)) return;
  std::lock_guard<std::mutex> guard(reader_lock);
  if (!reader || !reader->post([] { host().scan(); })) scan_posted = false;
}

// On the reader's thread.
void Host::scan() {
  scan_posted = false;  // before listing: a request landing meanwhile posts the next scan
  if (!running || busy) return;
  for (const std::string& name : list_bridge_files(folder)) {
    if (!is_request_for(name, pid)) continue;
    const std::string path = folder + "/" + name;
    std::string command;
    const RequestRead read = read_own_request(path, command);
    ::unlink(path.c_str());
    if (read == RequestRead::foreign)
      notes::log("mcp: a request not written by this user was removed unread: " + name);
    if (read == RequestRead::too_big)
      notes::log("mcp: a request over " + std::to_string(kMaxMessageBytes) +
                 " bytes was removed unread: " + name);
    if (read != RequestRead::read || command.empty()) continue;  // no answer: the client times out
    busy = true;
    notes::post_to_ui([command = std::move(command),
                       answer_path = path.substr(0, path.size() - 4) + ".res"]() mutable {
      host().serve(std::move(command), std::move(answer_path));
    });
    return;
  }
}

// On the user-interface thread, where every command runs.
void Host::serve(std::string command, std::string answer_path) {
  if (!running) return;  // a later start clears `busy`
  dispatch_json(std::move(command), [this, answer_path](std::string answer) {
    write_file_atomic(answer_path, answer);
    busy = false;
    post_scan();
  });
}

void Host::clean_up_stale() {
  const std::int64_t now = unix_now();
  const std::string own = alive_file_name(pid);
  for (const std::string& name : list_bridge_files(folder)) {
    const std::string path = folder + "/" + name;
    if (is_mailbox_file(name)) {
      if (now - file_written_time(path) > kStaleMailboxSeconds) ::unlink(path.c_str());
    } else if (is_alive_name(name) && name != own) {
      HostRecord record;
      record.written = file_written_time(path);
      record.held = record_lock_held(path);
      if (!host_record_current(record, now)) ::unlink(path.c_str());
    }
  }
}

// An inotify descriptor watching `folder` for files that come and go; -1 without one.
int watch_changes(const std::string& folder) {
  {
    WatcherSettings& s = watcher_settings();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.notifications) return -1;
  }
  int changes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (changes >= 0 && ::inotify_add_watch(changes, folder.c_str(),
                                          IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
    ::close(changes);
    changes = -1;
  }
  return changes;
}

void Host::watch(int changes) {
  core::run_thread_start_hook();
  core::set_thread_name("Wrenfolio MCP bridge");
  int interval_ms;
  {
    WatcherSettings& s = watcher_settings();
    std::lock_guard<std::mutex> guard(s.lock);
    interval_ms = s.interval_ms;
  }
  pollfd fds[2] = {{stop_event, POLLIN, 0}, {changes, POLLIN, 0}};
  const nfds_t count = changes >= 0 ? 2 : 1;
  // With notifications the watcher sleeps until the folder changes; without, it looks on a timer.
  const int timeout_ms = changes >= 0 ? -1 : interval_ms;
  for (;;) {
    const int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (!running || (ready > 0 && (fds[0].revents & POLLIN))) break;
    bool arrived = ready == 0;  // a timer's wake-up looks for everything
    bool went = ready == 0;
    if (ready > 0 && count == 2 && fds[1].revents != 0) {
      alignas(inotify_event) char events[4096];
      ssize_t n;
      // Read empty, or poll would report the same events at once forever.
      while ((n = ::read(changes, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->mask & (IN_CREATE | IN_MOVED_TO | IN_Q_OVERFLOW)) arrived = true;
          if (event->mask & (IN_DELETE | IN_MOVED_FROM | IN_Q_OVERFLOW)) went = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
    if (arrived) post_scan();
    // Files arriving may also mean room again on a disk that was full.
    if (went || arrived) keep_record();
  }
  if (changes >= 0) ::close(changes);
}

void mcp_host_start() {
  Host& h = host();
  if (h.running) return;
  const std::string folder = mcp_bridge_dir();
  if (folder.empty()) return;
  h.folder = folder;
  h.pid = static_cast<std::uint32_t>(::getpid());
  h.exe = exe_path_utf8();
  h.active = unix_now();
  h.stop_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (h.stop_event < 0) return;  // no way to stop a watcher: run no host rather than hang at exit
  // A scan queued by an earlier run may have been dropped with the notes service's queue.
  h.scan_posted = false;
  h.busy = false;
  {
    std::lock_guard<std::mutex> guard(h.reader_lock);
    h.reader = std::make_unique<core::SerialQueue>(
        [] {
          core::run_thread_start_hook();
          core::set_thread_name("MCP requests");
        },
        nullptr);
  }
  h.running = true;
  h.clean_up_stale();
  h.write_record();
  // Watched before the first scan: a request comes either before it, or with a notification.
  const int changes = watch_changes(folder);
  h.watcher = std::thread([&h, changes] { h.watch(changes); });
  h.post_scan();
}

void mcp_host_stop() {
  Host& h = host();
  if (!h.running) return;
  h.running = false;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(h.stop_event, &one, sizeof one);
  if (h.watcher.joinable()) h.watcher.join();
  std::unique_ptr<core::SerialQueue> reader;
  {
    std::lock_guard<std::mutex> guard(h.reader_lock);
    reader = std::move(h.reader);
  }
  reader.reset();  // waits for a read under way; what it took is answered by no one
  ::close(h.stop_event);
  h.stop_event = -1;
  std::lock_guard<std::mutex> guard(h.record_lock);
  ::unlink(h.record_path().c_str());
  if (h.record_fd >= 0) ::close(h.record_fd);
  h.record_fd = -1;
}

}  // namespace

void start_bridge_host() { mcp_host_start(); }
void stop_bridge_host() { mcp_host_stop(); }

bool bridge_host_running() { return host().running; }

std::string bridge_host_record_path() {
  Host& h = host();
  return h.running ? h.record_path() : std::string();
}

namespace mcp_testing {

void set_watch_interval_ms(int ms) {
  WatcherSettings& s = watcher_settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.interval_ms = ms > 0 ? ms : 3000;
}

void set_change_notifications(bool on) {
  WatcherSettings& s = watcher_settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.notifications = on;
}

}  // namespace mcp_testing

}  // namespace wren::mcp
