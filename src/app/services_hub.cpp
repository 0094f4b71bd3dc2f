#include "app/services_hub.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app_core.hpp"
#include "app/app_window.hpp"
#include "app/command_line.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/app_log.hpp"
#include "canvas/canvas.hpp"
#include "feedback/chat_conversation.hpp"
#include "feedback/chat_window.hpp"
#include "feedback/crash_reporter.hpp"
#include "feedback/http_transport.hpp"
#include "feedback/report.hpp"
#include "feedback/report_sender.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "foundation/thread_start.hpp"
#include "mcp/console.hpp"
#include "updater/apply.hpp"
#include "updater/update_ui.hpp"
#include "updater/updater_state.hpp"

namespace wren {
namespace {

constexpr std::uint32_t kFrameTag = 0x57464E31;  // "WFN1"
constexpr std::uint32_t kMaxPayload = 4u << 20;  // twice ARG_MAX
constexpr std::uint32_t kMaxToken = 4096;
constexpr int kMaxClients = 8;
constexpr int kSearchTries = 60;
constexpr int kIoTimeoutMs = 5000;

void log_line(const std::string& line) { wrenwin::app_log(line); }

// ---- Descriptors ---------------------------------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// ---- Process-wide state (user-interface thread unless noted) ------------------------------

Fd instance_lock;  // held from the hand-off to the end of services_shutdown
Fd hub_socket;     // bound by the lock's holder only
guint hub_watch = 0;
bool services_running = false;
std::string hub_path;  // the socket's path while bound
std::chrono::milliseconds client_timeout{kIoTimeoutMs};
app_internal::HandOffReceiver hand_off_receiver;
app_internal::ActivationHooks activation;
std::function<void()> keepalive_request;
// How long a second start keeps trying to hand its command line over, and what it could not.
constexpr std::chrono::seconds hand_off_patience{5};
constexpr int kRetryPauseMs = 250;
bool hand_off_failed = false;
std::vector<std::string> not_handed;

// ---- The instance folder -------------------------------------------------------------------

bool fits_socket_path(const std::string& path) {
  return path.size() < sizeof(sockaddr_un{}.sun_path);
}

// A folder of the user's own with nothing else allowed in: not a link, owned by the user,
// mode 0700.
bool private_folder(const std::string& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

// Without a runtime folder, the shared name in $TMPDIR or /tmp is used only when it is the user's
// private folder or can be made so; one that another user made (or left open) is passed over for
// the user's cache folder, else a fresh folder of its own, so that nobody else can block a start.
std::string folder_candidate() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/wrenfolio";
  const char* tmp = std::getenv("TMPDIR");
  const std::string shared =
      std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/wrenfolio-" + std::to_string(::getuid());
  if (::mkdir(shared.c_str(), 0700) == 0 || private_folder(shared)) return shared;
  log_line("single instance: " + wrenwin::log_value(shared) + " is not private to the user; using another folder");
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    cache = std::string(xdg) + "/wrenfolio";
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    cache = std::string(home) + "/.cache/wrenfolio";
  if (!cache.empty() && fits_socket_path(cache + "/hub.sock") &&
      !core::create_private_directories(cache) && private_folder(cache))
    return cache;
  std::string own = shared + "-XXXXXX";
  if (::mkdtemp(own.data())) return own;
  return shared;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// ---- The frame -------------------------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t value) {
  const std::uint32_t net = htonl(value);
  out.append(reinterpret_cast<const char*>(&net), 4);
}

std::uint32_t get_u32(const std::string& in, std::size_t at) {
  std::uint32_t net = 0;
  std::memcpy(&net, in.data() + at, 4);
  return ntohl(net);
}

// The pieces of a payload, each ended by a NUL; empty pieces and what follows the last NUL
// are dropped.
std::vector<std::string> split_payload(const std::string& payload) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] != '\0') continue;
    if (i > start) out.push_back(payload.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

bool starts_with_file_scheme(const std::string& argument) {
  return g_ascii_strncasecmp(argument.c_str(), "file:", 5) == 0;
}

// An argument as the running copy receives it: requests as they are, files as full paths of
// this process's folder; nothing for a switch or what cannot be made a full path.
bool forwarded_argument(const std::string& argument, std::string* out) {
  if (is_open_command(std::string_view(argument))) {
    *out = argument;
    return true;
  }
  if (argument.empty() || argument[0] == '-') return false;
  if (starts_with_file_scheme(argument)) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(argument.c_str(), &host, nullptr);
    const bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
    if (local) *out = path;
    g_free(path);
    g_free(host);
    if (!local) log_line("hand-off: not a local file: " + wrenwin::log_value(argument));
    return local;
  }
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(argument, error);
  if (error || full.empty()) {
    log_line("hand-off: no full path for " + wrenwin::log_value(argument));
    return false;
  }
  *out = full.string();
  return true;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool peer_is_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Connects to the hub, waiting for a starting copy to bind it: 60 tries 50 ms apart.
Fd connect_hub(const std::string& path) {
  const sockaddr_un address = socket_address(path);
  for (int attempt = 0; attempt < kSearchTries; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    if (errno != ENOENT && errno != ECONNREFUSED && errno != EINTR) return {};
    g_usleep(50 * 1000);
  }
  return {};
}

// ---- Posting to the user-interface thread ---------------------------------------------------

struct PostQueue {
  std::mutex lock;
  std::deque<std::function<void()>> jobs;
  bool source_pending = false;
  bool stopped = false;
};

PostQueue& post_queue() {
  static PostQueue* queue = new PostQueue;  // outlives every thread that posts
  return *queue;
}

void run_guarded(const char* name, const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    note_escaped_exception(e.what());
    log_line(std::string("exception in ") + name + ": " + e.what());
  }
}

gboolean drain_posts(gpointer) {
  PostQueue& queue = post_queue();
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    jobs.swap(queue.jobs);
    queue.source_pending = false;
  }
  for (auto& job : jobs) {
    {
      std::lock_guard<std::mutex> guard(queue.lock);
      if (queue.stopped) return G_SOURCE_REMOVE;
    }
    run_guarded("a posted job", job);
  }
  return G_SOURCE_REMOVE;
}

// ---- The hand-off's arrival ----------------------------------------------------------------

void deliver(const std::vector<std::string>& arguments, const std::string& startup_id) {
  // The receiver opens what was handed over; the window comes forward even for nothing.
  if (hand_off_receiver) {
    hand_off_receiver(arguments, startup_id);
  } else {
    std::vector<std::u16string> wide;
    for (const std::string& argument : arguments) wide.push_back(to_utf16(argument));
    open_arguments(wide);
  }
  int window = main_window();
  if (window == 0) window = active_window();
  ShellOps* ops = shell();
  if (window == 0 || !ops) return;
  NativeWindow handle = ops->hwnd(window);
  if (handle && activation.set_startup_id) activation.set_startup_id(handle, startup_id);
  ops->activate(window);
  if (handle && activation.is_active && !activation.is_active(handle) &&
      activation.request_attention) {
    activation.request_attention(handle);
  }
}

// ---- The hub's connections ------------------------------------------------------------------

struct Client {
  Fd fd;
  std::string bytes;
  guint watch = 0;
  guint timer = 0;
};
std::map<int, std::unique_ptr<Client>> clients;  // by descriptor

void drop_client(int fd) {
  auto it = clients.find(fd);
  if (it == clients.end()) return;
  if (it->second->watch) g_source_remove(it->second->watch);
  if (it->second->timer) g_source_remove(it->second->timer);
  clients.erase(it);
}

void answer(int fd, bool accepted) {
  const char byte = accepted ? 1 : 0;
  (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

enum class FrameState { incomplete, refused, complete };

// Checks what has arrived so far, so that a wrong header is refused before any body is read.
FrameState check_frame(const std::string& bytes, std::string* payload, std::string* token) {
  if (bytes.size() < 8) return FrameState::incomplete;
  if (get_u32(bytes, 0) != kFrameTag) return FrameState::refused;
  const std::uint32_t length = get_u32(bytes, 4);
  if (length > kMaxPayload) return FrameState::refused;
  const std::size_t token_at = 8 + static_cast<std::size_t>(length);
  if (bytes.size() < token_at + 4) return FrameState::incomplete;
  const std::uint32_t token_length = get_u32(bytes, token_at);
  if (token_length > kMaxToken) return FrameState::refused;
  const std::size_t end = token_at + 4 + token_length;
  if (bytes.size() < end) return FrameState::incomplete;
  if (bytes.size() > end) return FrameState::refused;
  *payload = bytes.substr(8, length);
  *token = bytes.substr(token_at + 4, token_length);
  return FrameState::complete;
}

gboolean on_client_ready(gint fd, GIOCondition, gpointer) {
  auto it = clients.find(fd);
  if (it == clients.end()) return G_SOURCE_REMOVE;
  Client& client = *it->second;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    if (n <= 0) {  // closed or failed before the frame was whole
      answer(fd, false);
      client.watch = 0;
      drop_client(fd);
      return G_SOURCE_REMOVE;
    }
    client.bytes.append(buffer, static_cast<std::size_t>(n));
    std::string payload;
    std::string token;
    const FrameState state = check_frame(client.bytes, &payload, &token);
    if (state == FrameState::incomplete) continue;
    answer(fd, state == FrameState::complete);
    client.watch = 0;
    drop_client(fd);
    if (state == FrameState::refused) {
      log_line("hand-off refused: a malformed frame");
    } else {
      hub_post([arguments = split_payload(payload), token] { deliver(arguments, token); });
    }
    return G_SOURCE_REMOVE;
  }
}

gboolean on_client_late(gpointer data) {
  const int fd = GPOINTER_TO_INT(data);
  auto it = clients.find(fd);
  if (it != clients.end()) {
    it->second->timer = 0;
    log_line("hand-off dropped: the sender was too slow");
    drop_client(fd);
  }
  return G_SOURCE_REMOVE;
}

gboolean on_hub_ready(gint listener, GIOCondition, gpointer) {
  for (;;) {
    Fd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return G_SOURCE_CONTINUE;  // EAGAIN, or a failure to try again later
    if (!peer_is_user(fd.get())) {
      log_line("hand-off refused: another user");
      continue;
    }
    if (static_cast<int>(clients.size()) >= kMaxClients) {
      log_line("hand-off refused: too many senders");
      continue;
    }
    const int key = fd.get();
    auto client = std::make_unique<Client>();
    client->fd = std::move(fd);
    client->watch = g_unix_fd_add(key, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  on_client_ready, nullptr);
    client->timer = g_timeout_add(static_cast<guint>(client_timeout.count()), on_client_late,
                                  GINT_TO_POINTER(key));
    clients.emplace(key, std::move(client));
  }
}

void bind_hub() {
  if (!instance_lock.valid()) return;
  const std::string folder = app_internal::instance_folder();
  if (folder.empty()) return;
  const std::string path = folder + "/hub.sock";
  ::unlink(path.c_str());  // a stale socket of a copy that died; we hold the lock
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const sockaddr_un address = socket_address(path);
  if (!fd.valid() ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    log_line("services hub: no socket (error " + std::to_string(errno) + ")");
    return;
  }
  hub_watch = g_unix_fd_add(fd.get(), G_IO_IN, on_hub_ready, nullptr);
  hub_socket = std::move(fd);
  hub_path = path;
}

void close_hub() {
  while (!clients.empty()) drop_client(clients.begin()->first);
  if (hub_watch) g_source_remove(hub_watch);
  hub_watch = 0;
  if (hub_socket.valid()) {
    ::unlink(hub_path.c_str());
    hub_socket.reset();
  }
  hub_path.clear();
}

// ---- Keepalive -------------------------------------------------------------------------------

// Shared with the thread, so that detaching it at stop leaves nothing it uses destroyed.
struct KeepaliveBlock {
  std::mutex lock;
  std::condition_variable wake;
  bool stop = false;
};
std::shared_ptr<KeepaliveBlock> keepalive;
std::thread keepalive_thread;

void send_keepalive() {
  const wrenfeedback::HttpResponse response =
      wrenfeedback::http_get(wrenfeedback::health_url(), 75000);
  std::string line;
  if (response.failed) {
    line = "Wrenfolio keepalive /health failed: " + response.error + "\n";
  } else if (response.status != 200) {
    line = "Wrenfolio keepalive /health non-200: " + std::to_string(response.status) + "\n";
  }
  if (!line.empty()) std::fputs(line.c_str(), stderr);
}

bool keepalive_allowed() { return diagnostics_enabled() && wrenfeedback::transport_enabled(); }

void keepalive_loop(std::shared_ptr<KeepaliveBlock> block, std::function<void()> request) {
  core::run_thread_start_hook();
  pthread_setname_np(pthread_self(), "wren keepalive");
  for (;;) {
    {
      // Stopped before the first turn: the process may be ending, with its environment changing.
      std::lock_guard<std::mutex> guard(block->lock);
      if (block->stop) return;
    }
    if (keepalive_allowed()) request();
    std::unique_lock<std::mutex> guard(block->lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    if (block->wake.wait_until(guard, deadline, [&] { return block->stop; })) return;
  }
}

void stop_keepalive() {
  if (!keepalive) return;
  {
    std::lock_guard<std::mutex> guard(keepalive->lock);
    keepalive->stop = true;
  }
  keepalive->wake.notify_all();
  if (keepalive_thread.joinable()) keepalive_thread.detach();
}

// ---- Crash report of the previous launch --------------------------------------------------

void check_previous_crash() {
  std::string text;
  if (!take_pending_crash(crash_dir(), &text)) return;
  log_line("previous-launch crash report found");
  wrenfeedback::ReportSender& sender = wrenfeedback::report_sender();
  if (!diagnostics_enabled() || !sender.running()) return;
  const wrenfeedback::Report report = wrenfeedback::make_crash_report(
      "native crash: " + crash_summary_line(text), text, "native-crash");
  sender.enqueue(static_cast<double>(unix_time_ms()), wrenfeedback::report_json(report));
}

}  // namespace

// ---- Console modes and the hand-off ---------------------------------------------------------

bool run_command_line_modes(int argc, char** argv, int* exit_code) {
  int code = 0;
  // Before anything reads the program's files: a half-applied update is finished or undone.
  wrenupdate::finish_interrupted_update_at_start(argv);
  if (mcp::run_command_line(argc, argv, code)) {
    if (exit_code) *exit_code = code;
    return true;
  }
  wrenupdate::helper_environment().message_box = [](const std::string& text, bool warning) {
    // Without a display the apply log alone tells the outcome.
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                            warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), tr("Wrenfolio Update"));
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  };
  if (wrenupdate::apply_update_main(argc, argv, code)) {
    if (exit_code) *exit_code = code;
    return true;
  }
  return false;
}

namespace {

enum class Delivery { taken, refused, unanswered };

// One try to hand `frame` to the hub. Refused when nothing took it (no socket, every slot
// taken, closed without an answer, a "no"); unanswered when the frame went out but no answer
// came in time, so the running copy may still open it: sending again could open it twice.
Delivery send_frame(const std::string& path, const std::string& frame) {
  Fd hub = connect_hub(path);
  if (!hub.valid()) return Delivery::refused;
  if (!peer_is_user(hub.get())) {
    log_line("hand-off: the hub belongs to another user");
    return Delivery::refused;
  }
  const timeval limit{kIoTimeoutMs / 1000, 0};
  ::setsockopt(hub.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(hub.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!send_all(hub.get(), frame)) return Delivery::refused;
  char reply = 0;
  ssize_t n;
  do {
    n = ::recv(hub.get(), &reply, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return reply == 1 ? Delivery::taken : Delivery::refused;
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Delivery::unanswered
                                                            : Delivery::refused;
}

}  // namespace

bool hand_off_to_running_instance(int argc, char** argv) {
  const char* separate = std::getenv("WREN_DEV_SEPARATE_INSTANCE");
  if (separate && std::strlen(separate) < 8 && separate[0] == '1') return false;
  const std::string folder = app_internal::instance_folder();
  if (folder.empty()) return false;

  Fd lock(
      ::open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    log_line("single instance: no lock file (error " + std::to_string(errno) + ")");
    return false;
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    instance_lock = std::move(lock);  // the first copy: it binds the hub in services_init
    return false;
  }
  if (errno != EWOULDBLOCK) return false;
  lock.reset();

  std::string payload;
  for (int i = 1; i < argc; ++i) {
    std::string argument;
    if (!argv[i] || !forwarded_argument(argv[i], &argument)) continue;
    payload += argument;
    payload += '\0';
  }
  const char* startup = std::getenv("DESKTOP_STARTUP_ID");
  if (!startup || !*startup) startup = std::getenv("XDG_ACTIVATION_TOKEN");
  const std::string token = startup ? startup : "";
  if (payload.size() > kMaxPayload || token.size() > kMaxToken) return false;

  std::string frame;
  put_u32(frame, kFrameTag);
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  put_u32(frame, static_cast<std::uint32_t>(token.size()));
  frame += token;

  // Another copy holds the lock: a second window could not open the notes, so the command
  // line goes there or, after a few seconds of tries, is reported as not taken.
  const auto deadline = std::chrono::steady_clock::now() + hand_off_patience;
  for (;;) {
    switch (send_frame(folder + "/hub.sock", frame)) {
      case Delivery::taken: return true;
      case Delivery::unanswered: break;
      case Delivery::refused:
        if (std::chrono::steady_clock::now() < deadline) {
          g_usleep(kRetryPauseMs * 1000);
          continue;
        }
        break;
    }
    break;
  }
  log_line("hand-off failed: the running copy did not take the command line");
  not_handed = split_payload(payload);
  hand_off_failed = true;
  return false;
}

std::optional<std::vector<std::string>> failed_hand_off() {
  if (!hand_off_failed) return std::nullopt;
  return not_handed;
}

// ---- Start and stop ----------------------------------------------------------------------

void services_init() {
  if (services_running) return;
  services_running = true;
  {
    std::lock_guard<std::mutex> guard(post_queue().lock);
    post_queue().stopped = false;
  }
  bind_hub();
  wrenfeedback::report_sender().start([](std::uint32_t ticket, std::int32_t) {
    hub_post([ticket] {
      wrenfeedback::SendResult result;
      if (wrenfeedback::report_sender().take_result(ticket, &result))
        wrenfeedback::feedback_chat_set_status(result.time_id, result.status, result.detail);
    });
  });
  wrenfeedback::set_feedback_chat_sender(send_feedback);
  check_previous_crash();
  start_keepalive();
  wrenupdate::set_notify_window([](int kind, std::int64_t value) {
    hub_post([kind, value] {
      // The active window owns the updater's dialogs; before the focus has arrived (at launch,
      // on X11) the main window does, so that a download started there still reports back.
      ShellOps* ops = shell();
      NativeWindow owner = ops ? ops->hwnd(active_window()) : nullptr;
      if (!owner && ops) owner = ops->hwnd(main_window());
      wrenupdate::on_update_message(owner, kind, value);
    });
  });
  wrenupdate::AppHooks hooks;
  hooks.may_quit = [] { return true; };
  hooks.document = [] { return std::string(); };
  hooks.quit = [] { quit_app(); };
  wrenupdate::set_app_hooks(std::move(hooks));
  wrenupdate::start(wrenupdate::state().notify);
}

void services_shutdown() {
  if (!services_running) return;
  services_running = false;
  wrenfeedback::set_feedback_chat_sender({});
  wrenfeedback::close_feedback_chat();
  wrenupdate::shutdown();
  stop_keepalive();
  wrenfeedback::report_sender().stop();
  {
    std::lock_guard<std::mutex> guard(post_queue().lock);
    post_queue().stopped = true;
    post_queue().jobs.clear();
  }
  close_hub();
  instance_lock.reset();
}

bool services_pre_translate(_GdkEvent* event) {
  return wrenfeedback::feedback_chat_pre_translate(event);
}

void open_feedback(NativeWindow owner) { wrenfeedback::open_feedback_chat(owner); }

// The core calls this after a change of the interface language.
void feedback_chat_apply_language() { wrenfeedback::feedback_chat_apply_language(); }

void hub_post(std::function<void()> job) {
  if (!job) return;
  PostQueue& queue = post_queue();
  std::lock_guard<std::mutex> guard(queue.lock);
  if (queue.stopped) return;
  queue.jobs.push_back(std::move(job));
  if (queue.source_pending) return;
  queue.source_pending = true;
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, drain_posts, nullptr, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool start_keepalive() {
  if (keepalive || !keepalive_allowed()) return false;
  keepalive = std::make_shared<KeepaliveBlock>();
  std::function<void()> request = keepalive_request ? keepalive_request : send_keepalive;
  keepalive_thread = std::thread(keepalive_loop, keepalive, std::move(request));
  return true;
}

bool send_feedback(double time_id, const std::string& text,
                   const std::vector<wrenfeedback::Attachment>& attachments, const std::string& tag,
                   std::string* error) {
  wrenfeedback::Report report =
      wrenfeedback::make_feedback_report(text, attachments, "palette", tag);
  if (const AppWindow* record = window_record(active_window())) {
    report.context.canvas = !record->canvas                    ? "none"
                            : record->canvas->direct_context() ? "d3d12"
                                                               : "cpu-dev";
  }
  wrenfeedback::ReportSender& sender = wrenfeedback::report_sender();
  if (sender.running()) {
    if (sender.enqueue(time_id, wrenfeedback::report_json(report))) return true;
    if (error) *error = tr("Wrenfolio is closing: the feedback was not sent.");
    return false;
  }
  std::string reason;
  wrenfeedback::transport_enabled(&reason);
  if (error) {
    *error = reason.empty()
                 ? std::string(tr("Sending feedback is turned off in this copy of Wrenfolio."))
                 : tr_format("Sending feedback is turned off in this copy of Wrenfolio (%s).",
                             reason.c_str());
  }
  return false;
}

namespace app_internal {

void set_hand_off_receiver(HandOffReceiver receiver) { hand_off_receiver = std::move(receiver); }

void set_activation_hooks(ActivationHooks hooks) { activation = std::move(hooks); }

std::string instance_folder() {
  const std::string folder = folder_candidate();
  if (!fits_socket_path(folder + "/hub.sock")) {
    log_line("single instance: the folder's path is too long: " + wrenwin::log_value(folder));
    return {};
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    log_line("single instance: no folder " + wrenwin::log_value(folder) + " (error " + std::to_string(errno) + ")");
    return {};
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0) {
    log_line("single instance: the folder is not private to the user: " +
             wrenwin::log_value(folder));
    return {};
  }
  return folder;
}

void set_hub_client_timeout(std::chrono::milliseconds timeout) { client_timeout = timeout; }

void set_keepalive_request(std::function<void()> request) {
  keepalive_request = std::move(request);
}

}  // namespace app_internal

}  // namespace wren
