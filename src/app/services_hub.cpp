/*
 * Connects a Unix socket and worker threads to GLib's default main loop. Other threads hand work
 * over with hub_post, and drain_posts runs it from an idle source. A second start's command line
 * is gathered per connection until check_frame finds it whole, then takes the same queue to
 * deliver. Apart from the post queue and the keepalive block, which have their own locks, the
 * state belongs to the user-interface thread. services_init opens the queue before it starts what
 * posts; services_shutdown closes it once the report sender has stopped, then closes the socket
 * and finally gives up the instance lock.
 */
#include "app/services_hub.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pthread.h>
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
#include "updater/update_ui.hpp"
#include "updater/updater_state.hpp"

namespace wren {
namespace {

using app_internal::Fd;
using app_internal::get_u32;
using app_internal::kFrameTag;
using app_internal::kMaxPayload;
using app_internal::kMaxToken;
using app_internal::peer_is_user;
using app_internal::socket_address;
using app_internal::split_payload;

constexpr int kMaxClients = 8;

void log_line(const std::string& line) { wrenwin::app_log(line); }

// ---- Process-wide state (user-interface thread unless noted) ------------------------------

Fd hub_socket;     // bound by the lock's holder only
guint hub_watch = 0;
bool services_running = false;
std::string hub_path;  // the socket's path while bound
std::chrono::milliseconds client_timeout{app_internal::kIoTimeoutMs};
app_internal::HandOffReceiver hand_off_receiver;
app_internal::ActivationHooks activation;
std::function<void()> keepalive_request;

// ---- Posting to the user-interface thread ---------------------------------------------------

struct PostQueue {
  // Guards the fields below. It isn't held while a job runs, so a job may itself call hub_post.
  std::mutex lock;
  std::deque<std::function<void()>> jobs;
  // True from the attaching of an idle source until drain_posts takes the jobs, so a burst of
  // posts shares one source.
  bool source_pending = false;
  bool stopped = false;
};

PostQueue& post_queue() {
  static PostQueue* queue = new PostQueue;  // outlives every thread that posts
  return *queue;
}

// A std::exception from a job ends here: it doesn't unwind through GLib's C frames, and the jobs
// behind it still get their turn.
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
    // Takes the whole batch at once. A job posted while the batch runs finds source_pending false,
    // attaches a new source and so runs in a later turn, after this batch.
    jobs.swap(queue.jobs);
    queue.source_pending = false;
  }
  for (auto& job : jobs) {
    {
      std::lock_guard<std::mutex> guard(queue.lock);
      // Tested before each job, because an earlier one in the same batch may have called
      // services_shutdown; the rest is then dropped.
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
    for (const std::string& argument : arguments) wide.push_back(file_name_text(argument));
    open_arguments(wide);
  }
  // Looked up after the arguments were handled, so that a window they opened counts. The active
  // window stands in when there is no main window.
  int window = main_window();
  if (window == 0) window = active_window();
  ShellOps* ops = shell();
  if (window == 0 || !ops) return;
  NativeWindow handle = ops->hwnd(window);
  // The startup id has to be on the window before activate raises it, or it would come too late
  // for that activation.
  if (handle && activation.set_startup_id) activation.set_startup_id(handle, startup_id);
  ops->activate(window);
  // A window that is still not active after activate asks for attention instead. Each hook may be
  // unset, and its step is then skipped.
  if (handle && activation.is_active && !activation.is_active(handle) &&
      activation.request_attention) {
    activation.request_attention(handle);
  }
}

// ---- The hub's connections ------------------------------------------------------------------

struct Client {
  Fd fd;
  std::string bytes;
  // Source ids, 0 when there is nothing to remove. A callback about to return G_SOURCE_REMOVE
  // zeroes its own id before drop_client, so that the source isn't removed a second time.
  guint watch = 0;
  guint timer = 0;
};
std::map<int, std::unique_ptr<Client>> clients;  // by descriptor

// Both sources go before the client does, since they know it by descriptor number alone and the
// system can give that number to a later connection. An unknown descriptor is ignored.
void drop_client(int fd) {
  auto it = clients.find(fd);
  if (it == clients.end()) return;
  if (it->second->watch) g_source_remove(it->second->watch);
  if (it->second->timer) g_source_remove(it->second->timer);
  clients.erase(it);
}

// Sends one byte, 1 for accepted and 0 for refused. MSG_NOSIGNAL prevents a SIGPIPE when the
// sender has gone, MSG_DONTWAIT keeps the main loop from blocking; a lost answer is not retried.
void answer(int fd, bool accepted) {
  const char byte = accepted ? 1 : 0;
  (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

enum class FrameState { incomplete, refused, complete };

// Checks what has arrived so far, so that a wrong header is refused before any body is read.
FrameState check_frame(const std::string& bytes, std::string* payload, std::string* token) {
  // The layout is tag (4 bytes), payload length (4), payload, token length (4), token. With a
  // payload of 5 and a token of 3, the token length sits at offset 13 and the frame ends at 20: 19
  // bytes are incomplete, 20 complete, 21 refused.
  if (bytes.size() < 8) return FrameState::incomplete;
  if (get_u32(bytes, 0) != kFrameTag) return FrameState::refused;
  const std::uint32_t length = get_u32(bytes, 4);
  // Refusing an oversized length here keeps a sender from making the hub gather bytes for a frame
  // that would never be accepted.
  if (length > kMaxPayload) return FrameState::refused;
  const std::size_t token_at = 8 + static_cast<std::size_t>(length);
  if (bytes.size() < token_at + 4) return FrameState::incomplete;
  const std::uint32_t token_length = get_u32(bytes, token_at);
  if (token_length > kMaxToken) return FrameState::refused;
  const std::size_t end = token_at + 4 + token_length;
  if (bytes.size() < end) return FrameState::incomplete;
  // A connection carries exactly one frame, so bytes behind it make the whole frame invalid rather
  // than being kept for a next one.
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
    // Nothing more to read for now: the partial frame stays in client.bytes and the watch calls
    // again when more arrives.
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
    // `client` is a dangling reference from here on; the code below uses only the locals payload,
    // token and state.
    drop_client(fd);
    if (state == FrameState::refused) {
      log_line("hand-off refused: a malformed frame");
    } else {
      // Delivery waits for a later turn of the loop, where run_guarded protects it. The sender
      // already has its answer, so a 1 means that the frame was received, not that its files were
      // opened.
      hub_post([arguments = split_payload(payload), token] { deliver(arguments, token); });
    }
    return G_SOURCE_REMOVE;
  }
}

// The timer starts at accept and arriving bytes don't renew it, so a sender that trickles its
// frame is dropped as well. It gets no answer byte, only the end of the connection.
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

// Accepts until nothing is waiting, so one wake-up serves several senders. The listener doesn't
// block, which is what lets the loop end.
gboolean on_hub_ready(gint listener, GIOCondition, gpointer) {
  for (;;) {
    Fd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return G_SOURCE_CONTINUE;  // EAGAIN, or a failure to try again later
    if (!peer_is_user(fd.get())) {
      log_line("hand-off refused: another user");
      continue;
    }
    // The limit counts connections still delivering: with eight open, a ninth is let go without an
    // answer as `fd` leaves its scope.
    if (static_cast<int>(clients.size()) >= kMaxClients) {
      log_line("hand-off refused: too many senders");
      continue;
    }
    // Read before the move empties `fd`. The number is the map's key and also what both callbacks
    // use to find the client.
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
  // This test has to come before the unlink below, which would otherwise take the socket away from
  // the running copy that holds the lock. Without the lock or a folder the hub stays unbound, and
  // services_init carries on with the other services.
  if (!app_internal::holds_instance_lock()) return;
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
    // hub_watch, hub_socket and hub_path are still unset here, so close_hub finds nothing to undo.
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
  // The path is unlinked only when this process bound it; a copy that never got the socket leaves
  // the file alone.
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

// A 200 is silent; a failed request and any other status each write one line to stderr. The next
// attempt is the loop's next turn.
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

// Asked again on every turn, so switching diagnostics off silences a running thread without ending
// it, and switching them on lets it resume.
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
    // The request runs without the lock, so stop_keepalive can set its flag at once even while a
    // slow request is under way.
    if (keepalive_allowed()) request();
    std::unique_lock<std::mutex> guard(block->lock);
    // The 600 seconds count from the end of the request, so the period is ten minutes plus the
    // request's own time. The steady clock keeps a change of the system time from stretching or
    // shortening it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    // The predicate is tested before the first wait, so a stop set during the request ends the
    // thread right away. At the deadline it is still false and the loop goes round.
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
  // Detached, not joined: a join would hold up the shutdown for as long as a request in flight
  // takes.
  if (keepalive_thread.joinable()) keepalive_thread.detach();
}

// ---- Crash report of the previous launch --------------------------------------------------

void check_previous_crash() {
  std::string text;
  if (!take_pending_crash(crash_dir(), &text)) return;
  log_line("previous-launch crash report found");
  wrenfeedback::ReportSender& sender = wrenfeedback::report_sender();
  // services_init starts the report sender before it calls this function; in the other order the
  // sender wouldn't be running and the report would stop here.
  if (!diagnostics_enabled() || !sender.running()) return;
  const wrenfeedback::Report report = wrenfeedback::make_crash_report(
      "native crash: " + crash_summary_line(text), text, "native-crash");
  sender.enqueue(static_cast<double>(unix_time_ms()), wrenfeedback::report_json(report));
}

}  // namespace

// ---- Start and stop ----------------------------------------------------------------------

void services_init() {
  if (services_running) return;
  services_running = true;
  {
    std::lock_guard<std::mutex> guard(post_queue().lock);
    // Lets the services start again after a shutdown. It comes first because the sender and the
    // updater started below post through this queue.
    post_queue().stopped = false;
  }
  bind_hub();
  // The callback passes on only the ticket. The result is fetched inside the posted job, so the
  // feedback window is touched on the user-interface thread alone.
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
  // Comes last, when the window callback and the hooks that the updater calls back through are in
  // place.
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
    // The sender has stopped by now, so results it posted on its way out are discarded with the
    // other waiting jobs, and later posts are refused.
    post_queue().stopped = true;
    post_queue().jobs.clear();
  }
  close_hub();
  // Released after close_hub, because the lock is what entitles a copy to the socket path:
  // released earlier, a new copy could bind there and have its fresh socket unlinked by this one.
  app_internal::release_instance_lock();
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
  // The source already attached will take this job too, since drain_posts clears the flag and
  // takes the jobs under the same lock.
  if (queue.source_pending) return;
  queue.source_pending = true;
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, drain_posts, nullptr, nullptr);
  // A null context means the default one, and attaching is allowed from any thread. The context
  // then holds its own reference, so the unref below doesn't end the source.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool start_keepalive() {
  if (keepalive || !keepalive_allowed()) return false;
  keepalive = std::make_shared<KeepaliveBlock>();
  // The request is chosen once and handed to the thread, so set_keepalive_request has no effect on
  // a thread that already runs.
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
    // True means queued, not sent: the outcome comes later through the callback installed in
    // services_init, which passes the result's time_id to the feedback window.
    if (sender.enqueue(time_id, wrenfeedback::report_json(report))) return true;
    if (error) *error = tr("Wrenfolio is closing: the feedback was not sent.");
    return false;
  }
  std::string reason;
  // Called for its reason only. An empty reason gives the general text, any other is put in
  // brackets behind it.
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

// Applies to connections accepted from now on; timers already running keep their old length.
void set_hub_client_timeout(std::chrono::milliseconds timeout) { client_timeout = timeout; }

void set_keepalive_request(std::function<void()> request) {
  keepalive_request = std::move(request);
}

}  // namespace app_internal

}  // namespace wren
