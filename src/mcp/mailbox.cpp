#include "mcp/mailbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/serial_queue.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/thread_start.hpp"
#include "mcp/channel.hpp"
#include "notes/notes_service.hpp"

namespace wren::mcp {
namespace {

constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kWriteChunk = 1048576;
constexpr std::int64_t kStaleMailboxSeconds = 300;
constexpr std::int64_t kStaleRecordSeconds = 20;
constexpr std::int64_t kHeartbeatAfterSeconds = 4;  // rewritten once more than this has passed

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// ---- Settings of the tests ---------------------------------------------------------------

struct WatcherSettings {
  std::mutex lock;
  int interval_ms = 3000;
  bool notifications = true;
  std::function<std::int64_t()> clock;
};

WatcherSettings& watcher_settings() {
  static WatcherSettings* value = new WatcherSettings;
  return *value;
}

std::int64_t watcher_now() {
  WatcherSettings& s = watcher_settings();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.clock ? s.clock() : unix_now();
}

struct BridgeDir {
  std::mutex lock;
  std::optional<std::string> path;
};

BridgeDir& bridge_dir_cache() {
  static BridgeDir* value = new BridgeDir;
  return *value;
}

std::string make_bridge_dir() {
  const std::string data = to_utf8(app_data_dir());
  if (data.empty()) return {};
  const std::string path = data + "/MCPBridge";
  if (::mkdir(path.c_str(), 0700) == 0) return path;
  if (errno != EEXIST) return {};
  // Someone else's folder, or a link planted there, would carry our commands elsewhere; one of
  // ours that others may write into would let them drive the application.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  if (ours && (st.st_mode & 077) != 0) ours = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ours ? path : std::string();
}

// The regular file at `path` opened for reading, neither through a link nor blocking on a FIFO;
// -1 when there is none. `st` receives its status.
int open_regular_file(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  return -1;
}

// Reads the request at `path` when it is a regular file of this user; `foreign` is set for a
// file someone else wrote, which is never read.
bool read_own_request(const std::string& path, std::string& out, bool& foreign) {
  out.clear();
  foreign = false;
  struct stat st {};
  const int fd = open_regular_file(path, st);
  if (fd < 0) return false;
  foreign = st.st_uid != ::getuid();
  const bool ok = !foreign && read_fd_to_end(fd, out);
  ::close(fd);
  return ok;
}

// ---- The host ------------------------------------------------------------------------------

struct Host {
  std::string folder;
  std::uint32_t pid = 0;
  std::string exe;
  std::int64_t active = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> scan_posted{false};
  bool busy = false;     // user-interface thread only
  int stop_event = -1;   // an eventfd; readable once the watcher must end
  std::thread watcher;
  std::mutex record_lock;

  std::string record_path() const { return folder + "/" + alive_file_name(pid); }
  void heartbeat();
  void post_scan();
  void scan();
  void clean_up_stale();
  void watch();
};

// Never deleted: a joinable watcher destroyed at exit would abort the process.
Host& host() {
  static Host* value = new Host;
  return *value;
}

void Host::heartbeat() {
  std::lock_guard<std::mutex> guard(record_lock);
  HostRecord record;
  record.pid = pid;
  record.exe = exe;
  record.active = active;
  write_file_atomic(record_path(), alive_file_body(record));  // the next heartbeat retries
}

void Host::post_scan() {
  bool expected = false;
  if (!scan_posted.compare_exchange_strong(expected, true)) return;
  notes::post_to_ui([] { host().scan(); });
}

void Host::scan() {
  scan_posted = false;  // before listing: a request landing meanwhile posts the next scan
  if (!running || busy) return;
  for (const std::string& name : list_bridge_files(folder)) {
    if (!is_request_for(name, pid)) continue;
    const std::string path = folder + "/" + name;
    std::string command;
    bool foreign = false;
    const bool read = read_own_request(path, command, foreign);
    ::unlink(path.c_str());
    if (foreign) notes::log("mcp: a request not written by this user was removed unread: " + name);
    if (!read || command.empty()) continue;  // no answer: the client times out
    const std::string answer_path = path.substr(0, path.size() - 4) + ".res";
    busy = true;
    dispatch_json(std::move(command), [this, answer_path](std::string answer) {
      write_file_atomic(answer_path, answer);
      busy = false;
      post_scan();
    });
    return;
  }
}

void Host::clean_up_stale() {
  const std::int64_t now = unix_now();
  const std::string own = alive_file_name(pid);
  for (const std::string& name : list_bridge_files(folder)) {
    const std::string path = folder + "/" + name;
    std::int64_t limit = 0;
    if (is_mailbox_file(name))
      limit = kStaleMailboxSeconds;
    else if (is_alive_name(name) && name != own)
      limit = kStaleRecordSeconds;
    else
      continue;
    if (now - file_written_time(path) > limit) ::unlink(path.c_str());
  }
}

void Host::watch() {
  core::run_thread_start_hook();
  core::set_thread_name("Wrenfolio MCP bridge");
  int interval_ms;
  bool notifications;
  {
    WatcherSettings& s = watcher_settings();
    std::lock_guard<std::mutex> guard(s.lock);
    interval_ms = s.interval_ms;
    notifications = s.notifications;
  }
  int changes = -1;
  if (notifications) {
    changes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (changes >= 0 && ::inotify_add_watch(changes, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      ::close(changes);
      changes = -1;
    }
  }
  std::int64_t last_record = watcher_now();
  pollfd fds[2] = {{stop_event, POLLIN, 0}, {changes, POLLIN, 0}};
  const nfds_t count = changes >= 0 ? 2 : 1;
  for (;;) {
    const int ready = ::poll(fds, count, interval_ms);
    if (ready < 0 && errno != EINTR) break;
    if (!running || (ready > 0 && (fds[0].revents & POLLIN))) break;
    if (ready > 0 && count == 2 && fds[1].revents != 0) {
      // Read empty, or poll would report the same events at once forever.
      char events[4096];
      while (::read(changes, events, sizeof events) > 0) {
      }
    }
    post_scan();  // on every wake-up: a missed notification costs one interval at most
    const std::int64_t now = watcher_now();
    if (now - last_record > kHeartbeatAfterSeconds) {
      heartbeat();
      last_record = now;
    }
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
  h.running = true;
  h.clean_up_stale();
  h.heartbeat();
  h.watcher = std::thread([&h] { h.watch(); });
  h.post_scan();  // requests that came before the start
}

void mcp_host_stop() {
  Host& h = host();
  if (!h.running) return;
  h.running = false;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(h.stop_event, &one, sizeof one);
  if (h.watcher.joinable()) h.watcher.join();
  ::close(h.stop_event);
  h.stop_event = -1;
  std::lock_guard<std::mutex> guard(h.record_lock);
  ::unlink(h.record_path().c_str());
}

}  // namespace

std::string exe_path_utf8() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string mcp_bridge_dir() {
  BridgeDir& cache = bridge_dir_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (!cache.path) cache.path = make_bridge_dir();
  return *cache.path;
}

std::vector<std::string> list_bridge_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool read_fd_to_end(int fd, std::string& out) {
  out.clear();
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool read_file_bytes(const std::string& path, std::string& out) {
  out.clear();
  struct stat st {};
  const int fd = open_regular_file(path, st);
  if (fd < 0) return false;
  read_fd_to_end(fd, out);  // what a failing read left is what was read
  ::close(fd);
  return true;
}

bool write_file_atomic(const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".tmp";
  // Whatever stands at the temporary name goes first: opening a FIFO planted there would block
  // for good, and the new file must be ours alone.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t piece = std::min(kWriteChunk, bytes.size() - done);
    const ssize_t n = ::write(fd, bytes.data() + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

std::int64_t file_written_time(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string alive_file_name(std::uint32_t pid) { return "host-" + std::to_string(pid) + ".alive"; }

std::string alive_file_body(const HostRecord& record) {
  return "pid=" + std::to_string(record.pid) + "\nexe=" + record.exe +
         "\nactive=" + std::to_string(record.active) + "\n";
}

bool is_alive_name(std::string_view name) {
  return name.size() > 11 && name.substr(0, 5) == "host-" && ends_with(name, ".alive");
}

bool is_mailbox_file(std::string_view name) {
  return ends_with(name, ".req") || ends_with(name, ".res") || ends_with(name, ".tmp");
}

bool is_request_for(std::string_view name, std::uint32_t pid) {
  const std::string prefix = std::to_string(pid) + "-";
  return name.substr(0, prefix.size()) == prefix && ends_with(name, ".req");
}

void start_bridge_host() { mcp_host_start(); }
void stop_bridge_host() { mcp_host_stop(); }

bool bridge_host_running() { return host().running; }

std::string bridge_host_record_path() {
  Host& h = host();
  return h.running ? h.record_path() : std::string();
}

namespace mcp_testing {

void forget_bridge_dir() {
  BridgeDir& cache = bridge_dir_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.path.reset();
}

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

void set_watcher_clock(std::function<std::int64_t()> clock) {
  WatcherSettings& s = watcher_settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.clock = std::move(clock);
}

}  // namespace mcp_testing

}  // namespace wren::mcp
