// The web engine's module: everything that touches WebKitGTK. It reaches the program only
// through the host it is given.
#include <dirent.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core_allowance.hpp"
#include "web/webkit_module.hpp"

namespace wren::web {
namespace {

constexpr const char* kScheme = "wren-web";
constexpr const char* kLayerKey = "wren-web-layer";

const WebKitHost* g_host = nullptr;

std::function<GtkOverlay*(NativeWindow)>& overlay_lookup() {
  static std::function<GtkOverlay*(NativeWindow)> lookup;
  return lookup;
}

WebKitWebContext* g_context = nullptr;
// Live views, so that a new one joins their web process.
std::set<WebKitWebView*> g_views;

void watch_listeners();

void answer_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (g_host->resource_held(uri ? uri : "")) {
    // Asked again shortly, while the request is kept.
    g_object_ref(request);
    g_timeout_add(
        10,
        [](gpointer held) -> gboolean {
          auto* again = static_cast<WebKitURISchemeRequest*>(held);
          answer_request(again, nullptr);
          g_object_unref(again);
          return G_SOURCE_REMOVE;
        },
        request);
    return;
  }
  Resource resource;
  const bool found = g_host->resolve_resource(uri ? uri : "", resource);
  GInputStream* stream;
  gint64 length = 0;
  if (found) {
    auto* keep = new std::shared_ptr<const std::string>(resource.body);
    GBytes* bytes = g_bytes_new_with_free_func(
        resource.body->data(), resource.body->size(),
        [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); },
        keep);
    length = static_cast<gint64>(resource.body->size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  } else {
    stream = g_memory_input_stream_new();
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  if (found) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, resource.type.c_str());
    soup_message_headers_append(headers, "Content-Type", resource.type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy",
                                g_host->content_security_policy().c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

std::u16string start_context() {
  if (webkit_get_major_version() < 2 || (webkit_get_major_version() == 2 &&
                                         webkit_get_minor_version() < 40))
    return u"Tables, charts and formulas need a newer web view library. Reinstall Wrenfolio.";
  if (::access(WREN_WEBKIT_HELPERS "/WebKitWebProcess", X_OK) != 0 ||
      ::access(WREN_WEBKIT_HELPERS "/WebKitNetworkProcess", X_OK) != 0)
    return u"Tables, charts and formulas need the web view runtime, which is not installed on "
           u"this PC.";
  g_host->log("webview: runtime WebKitGTK " + std::to_string(webkit_get_major_version()) +
             "." + std::to_string(webkit_get_minor_version()) + "." +
             std::to_string(webkit_get_micro_version()));
  if (!g_context) {
    core::start_children_without_cores();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    g_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    if (!g_context) return u"Tables, charts and formulas could not start the web view.";
    webkit_web_context_set_sandbox_enabled(g_context, TRUE);
    webkit_web_context_set_cache_model(g_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(g_context, kScheme, answer_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(g_context), kScheme);
    watch_listeners();
  }
  return {};
}

// One-shot GLib timers whose closures go with them.
struct Timer {
  std::function<void()> fire;
  unsigned id = 0;
};
std::set<unsigned>& live_timers() {
  static std::set<unsigned> ids;
  return ids;
}

// The layer takes input only where a page shows; clicks elsewhere reach the canvas below.
// (Marking the whole layer pass-through kept every click from the pages as well.)
void shape_layer_input(GtkWidget* layer) {
  GdkWindow* window = gtk_widget_get_window(layer);
  if (!window) return;
  cairo_region_t* region = cairo_region_create();
  GList* pages = gtk_container_get_children(GTK_CONTAINER(layer));
  for (GList* l = pages; l; l = l->next) {
    GtkWidget* page = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(page)) continue;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_container_child_get(GTK_CONTAINER(layer), page, "x", &x, "y", &y, nullptr);
    gtk_widget_get_size_request(page, &width, &height);
    if (width <= 0 || height <= 0) continue;
    const cairo_rectangle_int_t r{x, y, width, height};
    cairo_region_union_rectangle(region, &r);
  }
  g_list_free(pages);
  gdk_window_input_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
}

GtkWidget* page_layer(NativeWindow parent) {
  if (!parent || !overlay_lookup()) return nullptr;
  GtkOverlay* overlay = overlay_lookup()(parent);
  if (!overlay) return nullptr;
  auto* layer = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), kLayerKey));
  if (layer) return layer;
  layer = gtk_fixed_new();
  gtk_overlay_add_overlay(overlay, layer);
  // A new window of the overlay's starts without a shape.
  g_signal_connect(layer, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     shape_layer_input(w);
                   }),
                   nullptr);
  gtk_widget_show(layer);
  shape_layer_input(layer);
  g_object_set_data(G_OBJECT(overlay), kLayerKey, layer);
  return layer;
}

void set_background(WebKitWebView* view, bool dark) {
  const double v = dark ? 30.0 / 255.0 : 1.0;
  GdkRGBA color{v, v, v, 1.0};
  webkit_web_view_set_background_color(view, &color);
}

// Runs `job` from the main loop, never inside the caller.
void later(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The engine names no process: ours are found in /proc, as this process's descendants.
struct ProcessEntry {
  pid_t parent = 0;
  std::string name;
  char state = 0;
  int exit_code = 0;  // as waitpid gives it, while the process is a zombie
};

std::optional<ProcessEntry> read_process(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name is in parentheses and may hold anything: the fields follow its last ')'.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessEntry entry;
  entry.name = line.substr(open + 1, close - open - 1);
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields),
                             std::istream_iterator<std::string>()};
  if (f.size() < 2) return std::nullopt;
  entry.state = f[0].empty() ? 0 : f[0][0];
  entry.parent = static_cast<pid_t>(std::atol(f[1].c_str()));
  // Field 52 of the line, the 50th after the name.
  if (f.size() >= 50) entry.exit_code = std::atoi(f[49].c_str());
  return entry;
}

std::map<pid_t, ProcessEntry> web_processes() {
  std::map<pid_t, ProcessEntry> all;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end) continue;
      if (auto entry = read_process(static_cast<pid_t>(pid))) all[static_cast<pid_t>(pid)] = *entry;
    }
    ::closedir(dir);
  }
  std::map<pid_t, ProcessEntry> found;
  const pid_t self = ::getpid();
  for (const auto& [pid, entry] : all) {
    if (entry.name.rfind("WebKitWebProces", 0) != 0) continue;
    for (pid_t up = entry.parent; up > 1;) {
      if (up == self) {
        found[pid] = entry;
        break;
      }
      auto parent = all.find(up);
      up = parent == all.end() ? 0 : parent->second.parent;
    }
  }
  return found;
}

// ---- How a web process ended ----
// WebKit runs each web process in a sandbox, under a launcher of its own that collects its
// status the moment it ends, and reports the end to the program only later: the status is gone
// from /proc by then. A pidfd of the process, held from its first page load, keeps it: the
// kernel (6.15 and later) gives the status through the pidfd once the process is collected,
// whoever collects it. Where the kernel keeps none, a process that is still a zombie tells its
// status in /proc; else the log says plainly that it is unknown.

// The kernel's process information through a pidfd, as far as this program reads it (the
// first published size; `exit_code` in place of its spare field since 6.15).
struct PidfdInfo {
  std::uint64_t mask = 0;
  std::uint64_t cgroupid = 0;
  std::uint32_t ids[11] = {};  // pid, tgid, ppid and the credentials
  std::int32_t exit_code = 0;  // as waitpid gives it
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr std::uint64_t kPidfdInfoExit = 1u << 3;

// A web process this program has seen running.
struct KnownProcess {
  int pidfd = -1;         // -1 where the kernel gives none
  gint64 gone_since = 0;  // when it was first seen gone without being reported; 0: running
};

// The web processes seen running and not yet reported ended.
std::map<pid_t, KnownProcess>& known_processes() {
  static std::map<pid_t, KnownProcess> pids;
  return pids;
}

void forget_process(std::map<pid_t, KnownProcess>::iterator it) {
  if (it->second.pidfd >= 0) ::close(it->second.pidfd);
  known_processes().erase(it);
}

enum class EndState { known, later, never };

// The status of an ended process from its pidfd: `later` while it is not collected yet, `never`
// where the kernel keeps none.
EndState pidfd_status(int pidfd, int& status) {
  if (pidfd < 0) return EndState::never;
  PidfdInfo info;
  info.mask = kPidfdInfoExit;
  if (::ioctl(pidfd, kPidfdGetInfo, &info) != 0) {
    // ESRCH: the process is gone, and the kernel keeps no status for it.
    return errno == ESRCH || errno == EINVAL || errno == ENOTTY ? EndState::never
                                                               : EndState::later;
  }
  if (!(info.mask & kPidfdInfoExit)) return EndState::later;
  status = info.exit_code;
  return EndState::known;
}

// Every web process starts with no core allowance (it inherits it); its hard limit goes too
// once it is seen, so that a page's own code cannot take the allowance back. A page may show
// a protected note's words at any time after it starts, whatever it showed first.
void keep_out_of_core_dumps(const std::map<pid_t, ProcessEntry>& processes) {
  const rlimit none{0, 0};
  for (const auto& [pid, entry] : processes)
    if (entry.state != 'Z') ::prlimit(pid, RLIMIT_CORE, &none, nullptr);
}

// A process gone this long without being reported ended quietly (its pages were closed).
constexpr gint64 kQuietEndUs = 10 * G_USEC_PER_SEC;

// Every page load notes its process and keeps it out of core dumps.
void note_processes() {
  const auto running = web_processes();
  const gint64 now = g_get_monotonic_time();
  for (auto it = known_processes().begin(); it != known_processes().end();) {
    const auto next = std::next(it);
    const auto seen = running.find(it->first);
    if (seen == running.end() || seen->second.state == 'Z') {
      KnownProcess& known = it->second;
      if (!known.gone_since) known.gone_since = now;
      if (now - known.gone_since > kQuietEndUs) forget_process(it);
    }
    it = next;
  }
  for (const auto& [pid, entry] : running) {
    if (entry.state == 'Z' || known_processes().count(pid)) continue;
    KnownProcess& known = known_processes()[pid];
    known.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  }
  keep_out_of_core_dumps(running);
}

std::string termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it used more memory than allowed";
    default: return "the program ended it";
  }
}

std::string status_text(int status) {
  if (WIFSIGNALED(status))
    return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

// Its launcher collects a killed process a moment after WebKit reports the end.
constexpr gint64 kEndWaitUs = 2 * G_USEC_PER_SEC;

// One report of ended web processes, written once each one's status is known or cannot be; the
// processes' pidfds are its own.
struct EndReport {
  struct Ended {
    pid_t pid = 0;
    int pidfd = -1;
    std::optional<int> zombie_status;  // what its zombie told, when it was one
  };
  std::vector<Ended> ended;
  std::string reason;
  gint64 deadline = 0;

  ~EndReport() {
    for (const Ended& e : ended)
      if (e.pidfd >= 0) ::close(e.pidfd);
  }

  bool try_write() {
    std::string names;
    const bool late = g_get_monotonic_time() >= deadline;
    for (const Ended& e : ended) {
      int status = 0;
      const EndState state = pidfd_status(e.pidfd, status);
      std::string how;
      if (state == EndState::known) {
        how = status_text(status);
      } else if (e.zombie_status) {
        how = status_text(*e.zombie_status);
      } else if (state == EndState::later && !late) {
        return false;
      } else {
        how = "how it ended is unknown: the system keeps no status for it";
      }
      names += (names.empty() ? "" : ", ") + std::to_string(e.pid) + " (" + how + ")";
    }
    g_host->log("webview: web process " + names + " ended: " + reason);
    return true;
  }
};

// Moves the known processes that are gone, or are zombies, into the report; true if any.
bool collect_ended(EndReport& report) {
  const auto running = web_processes();
  for (auto it = known_processes().begin(); it != known_processes().end();) {
    auto now = running.find(it->first);
    if (now != running.end() && now->second.state != 'Z') {
      ++it;
      continue;
    }
    EndReport::Ended ended{it->first, it->second.pidfd, std::nullopt};
    if (now != running.end()) ended.zombie_status = now->second.exit_code;
    it->second.pidfd = -1;  // the report's now
    report.ended.push_back(ended);
    it = known_processes().erase(it);
  }
  return !report.ended.empty();
}

// Says which web processes are gone and how, once each; every page of a process is told.
void log_ended_processes(WebKitWebProcessTerminationReason reason) {
  auto report = std::make_unique<EndReport>();
  report->reason = termination_text(reason);
  report->deadline = g_get_monotonic_time() + kEndWaitUs;
  // Each page of a process is told in the same turn: the first one says it.
  static bool told = false;
  const bool found = collect_ended(*report);
  if (!found && told) return;
  // A process still on its way out when the engine reports it is looked for again until the
  // deadline: only then is it logged without its id.
  if (!found || !report->try_write()) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 10,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<EndReport*>(data);
          if (r->ended.empty() && !collect_ended(*r)) {
            if (g_get_monotonic_time() < r->deadline) return G_SOURCE_CONTINUE;
            g_host->log("webview: web process (its id unknown) ended: " + r->reason);
            return G_SOURCE_REMOVE;
          }
          return r->try_write() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        report.release(), [](gpointer data) { delete static_cast<EndReport*>(data); });
  }
  if (!told) later([] { told = false; });
  told = true;
}

// ---- Screen readers that start after the pages ----
// A web process learns who listens on the accessibility bus when it starts, and after that only
// from the registry's EventListenerRegistered signal, which the sandbox's bus filter keeps from
// it: to a screen reader started later its pages would say nothing. The program hears the signal
// itself and starts the pages' process again once the listeners settle; the new process asks
// the registry as it starts. The keys of a page with the keyboard wait for it and go back to its
// caret.
constexpr unsigned kListenersSettleMs = 300;
constexpr const char* kPageKey = "wren-page";
GDBusConnection* g_accessibility_bus = nullptr;
unsigned g_restart_timer = 0;
constexpr unsigned kKeysHandledMs = 2000;
unsigned g_keys_timer = 0;  // a page with the keyboard is handling the keys sent before its end

void restart_for_listeners();
class WebKitPage;
void tell_keys_leaving(WebKitPage* page);
void mark_ended_on_purpose(WebKitPage* page);

void schedule_restart(unsigned milliseconds) {
  if (g_restart_timer) g_source_remove(g_restart_timer);
  g_restart_timer = g_timeout_add(milliseconds, [](gpointer) -> gboolean {
    g_restart_timer = 0;
    restart_for_listeners();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void end_pages_for_listeners() {
  g_host->log("webview: a new assistive technology listens; the pages start again");
  // Related views share a process: ending one ends them all, and each page is told (and leaves
  // the set). A view of another process is still in the set.
  const std::set<WebKitWebView*> views = g_views;
  for (WebKitWebView* view : views)
    if (auto* page = static_cast<WebKitPage*>(g_object_get_data(G_OBJECT(view), kPageKey)))
      mark_ended_on_purpose(page);
  for (WebKitWebView* view : views)
    if (g_views.count(view)) webkit_web_view_terminate_web_process(view);
}

void restart_for_listeners() {
  if (g_views.empty() || g_keys_timer) return;
  // Not while a page is being pictured off screen (an export under way): its batch would have
  // to make it again.
  for (WebKitWebView* view : g_views) {
    if (GTK_IS_OFFSCREEN_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)))) {
      schedule_restart(1000);
      return;
    }
  }
  // The page with the keyboard is told first, so that keys typed from now on wait for it; its
  // process ends once it has handled the keys sent before and reported where they left its caret
  // (a script runs after them), or after a while when it does not answer.
  WebKitWebView* focused = nullptr;
  for (WebKitWebView* view : g_views)
    if (gtk_widget_is_focus(GTK_WIDGET(view))) focused = view;
  auto* page = focused ? static_cast<WebKitPage*>(g_object_get_data(G_OBJECT(focused), kPageKey))
                       : nullptr;
  if (!page) {
    end_pages_for_listeners();
    return;
  }
  tell_keys_leaving(page);
  g_keys_timer = g_timeout_add(kKeysHandledMs, [](gpointer) -> gboolean {
    g_keys_timer = 0;
    end_pages_for_listeners();
    return G_SOURCE_REMOVE;
  }, nullptr);
  webkit_web_view_evaluate_javascript(
      focused, "try{report_caret();}catch(e){}", -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        if (JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
          g_object_unref(value);
        if (!g_keys_timer) return;
        g_source_remove(g_keys_timer);
        g_keys_timer = 0;
        end_pages_for_listeners();
      },
      nullptr);
}

void on_listener_registered(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant*, gpointer) {
  // Without pages the next process asks the registry itself.
  if (!g_views.empty()) schedule_restart(kListenersSettleMs);
}

void on_accessibility_bus(GObject*, GAsyncResult* result, gpointer) {
  g_accessibility_bus = g_dbus_connection_new_for_address_finish(result, nullptr);
  if (!g_accessibility_bus) return;
  g_dbus_connection_signal_subscribe(g_accessibility_bus, nullptr, "org.a11y.atspi.Registry",
                                     "EventListenerRegistered", "/org/a11y/atspi/registry",
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_listener_registered,
                                     nullptr, nullptr);
}

void connect_accessibility_bus(const char* address) {
  g_dbus_connection_new_for_address(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, on_accessibility_bus, nullptr);
}

// Listens, once, where the toolkit tells assistive technologies about the program.
void watch_listeners() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  if (const char* off = g_getenv("NO_AT_BRIDGE"); off && std::strcmp(off, "1") == 0) return;
  if (const char* address = g_getenv("AT_SPI_BUS_ADDRESS"); address && *address) {
    connect_accessibility_bus(address);
    return;
  }
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GDBusConnection* session = g_bus_get_finish(result, nullptr);
        if (!session) return;
        g_dbus_connection_call(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            [](GObject* source, GAsyncResult* answer, gpointer) {
              GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), answer, nullptr);
              if (!reply) return;
              const char* address = nullptr;
              g_variant_get(reply, "(&s)", &address);
              if (address && *address) connect_accessibility_bus(address);
              g_variant_unref(reply);
            },
            nullptr);
        g_object_unref(session);
      },
      nullptr);
}

// An off-screen view's height for a page `height` pixels high.
int offscreen_view_height(int height) { return std::clamp(height, 1, kOffscreenViewHeight); }

class WebKitPage final : public PageView {
 public:
  WebKitPage(PageEvents events, GtkWidget* container, bool offscreen)
      : events_(std::move(events)), container_(container), offscreen_(offscreen) {
    g_object_ref_sink(container_);
  }

  ~WebKitPage() override {
    drop_view();
    GtkWidget* layer = offscreen_ ? nullptr : gtk_widget_get_parent(container_);
    if (layer) g_object_ref(layer);
    gtk_widget_destroy(container_);
    g_object_unref(container_);
    if (layer) {
      if (!gtk_widget_in_destruction(layer)) shape_layer_input(layer);
      g_object_unref(layer);
    }
  }

  bool has_view() const override { return view_ != nullptr; }

  void keys_leaving() {
    if (events_.keys_leaving) events_.keys_leaving();
  }

  bool create_view(bool dark, const std::string& url) override {
    if (view_ || !g_context) return false;
    ended_with_keys_ = false;
    ended_on_purpose_ = false;
    manager_ = webkit_user_content_manager_new();
    for (const char* name : {"msg", "log", "wheel"}) {
      const std::string signal = std::string("script-message-received::") + name;
      g_signal_connect(manager_, signal.c_str(), G_CALLBACK(on_script_message), this);
      webkit_user_content_manager_register_script_message_handler(manager_, name);
    }
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "enable-html5-local-storage", FALSE,
        "enable-html5-database", FALSE, "enable-media", FALSE, "enable-webaudio", FALSE,
        "enable-webgl", FALSE, "enable-page-cache", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "hardware-acceleration-policy",
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    GObject* view;
    if (!g_views.empty()) {
      view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", *g_views.begin(),
                                   "settings", settings, "user-content-manager", manager_,
                                   nullptr));
    } else {
      view = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_context, "settings",
                                   settings, "user-content-manager", manager_, nullptr));
    }
    g_object_unref(settings);
    if (!view) {
      g_clear_object(&manager_);
      return false;
    }
    view_ = WEBKIT_WEB_VIEW(view);
    g_object_ref_sink(view_);
    g_views.insert(view_);
    g_object_set_data(G_OBJECT(view_), kPageKey, this);
    web::set_background(view_, dark);
    auto refuse = +[](GtkWidget*) -> gboolean { return TRUE; };
    for (const char* name : {"script-dialog", "run-file-chooser", "print", "enter-fullscreen"})
      g_signal_connect(view_, name, G_CALLBACK(refuse), nullptr);
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(view_, "permission-request",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request,
                                    gpointer) -> gboolean {
                       webkit_permission_request_deny(request);
                       return TRUE;
                     }),
                     nullptr);
    g_signal_connect(view_, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                       if (event == WEBKIT_LOAD_COMMITTED) note_processes();
                     }),
                     this);
    g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(on_loading), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect_after(view_, "key-press-event", G_CALLBACK(on_key_declined), this);
    if (offscreen_) {
      gtk_container_add(GTK_CONTAINER(container_), GTK_WIDGET(view_));
      gtk_widget_set_size_request(GTK_WIDGET(view_), bounds_.width(),
                                  offscreen_view_height(bounds_.height()));
    } else {
      gtk_layout_put(GTK_LAYOUT(container_), GTK_WIDGET(view_), bounds_.left, bounds_.top);
      size_view();
    }
    gtk_widget_show(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, url.c_str());
    return true;
  }

  void navigate(const std::string& url) override {
    if (view_) webkit_web_view_load_uri(view_, url.c_str());
  }

  void set_background(bool dark) override {
    if (view_) web::set_background(view_, dark);
  }

  void place(const Rect& clip, const Rect& bounds) override {
    bounds_ = bounds;
    if (offscreen_) {
      // The off-screen window takes the page's new width; nothing is shown. The picture keeps
      // the page's height, which the view needs not.
      const int high = offscreen_view_height(bounds.height());
      if (view_) gtk_widget_set_size_request(GTK_WIDGET(view_), bounds.width(), high);
      // The window's default size is its floor: both go, or a page never shrinks.
      gtk_window_set_default_size(GTK_WINDOW(container_), bounds.width(), high);
      gtk_window_resize(GTK_WINDOW(container_), bounds.width(), high);
      return;
    }
    GtkWidget* layer = gtk_widget_get_parent(container_);
    if (!layer) return;
    GtkWidget* overlay = gtk_widget_get_parent(layer);
    const int scale = std::max(1, gtk_widget_get_scale_factor(layer));
    int ox = 0, oy = 0;
    if (GtkWidget* top = gtk_widget_get_toplevel(overlay); top && top != overlay)
      gtk_widget_translate_coordinates(overlay, top, 0, 0, &ox, &oy);
    gtk_fixed_move(GTK_FIXED(layer), container_, clip.left / scale - ox, clip.top / scale - oy);
    gtk_widget_set_size_request(container_, clip.width() / scale, clip.height() / scale);
    size_view();
    gtk_widget_show(container_);
    shape_layer_input(layer);
    raise();
  }

  void raise() override {
    if (GdkWindow* window = gtk_widget_get_window(container_); window && !offscreen_)
      gdk_window_raise(window);
  }

  void hide() override {
    if (offscreen_) return;
    gtk_widget_hide(container_);
    if (GtkWidget* layer = gtk_widget_get_parent(container_)) shape_layer_input(layer);
  }

  bool reparent(NativeWindow parent) override {
    GtkWidget* layer = page_layer(parent);
    if (!layer) return false;
    GtkWidget* old = gtk_widget_get_parent(container_);
    if (old == layer) return true;
    if (old) gtk_container_remove(GTK_CONTAINER(old), container_);
    gtk_fixed_put(GTK_FIXED(layer), container_, 0, 0);
    return true;
  }

  void run_script(const std::string& script) override {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  }

  void snapshot(std::function<void(PageImage)> done) override {
    if (!view_) return;
    auto* pending = new Snapshot{std::move(done), g_cancellable_new(), this};
    cancellables_.push_back(G_CANCELLABLE(g_object_ref(pending->cancel)));
    // The whole document, not the view's part of it: a table wider than its block comes out
    // with every column.
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, pending->cancel, on_snapshot,
                                 pending);
  }

  bool has_focus() const override {
    return view_ && gtk_widget_has_focus(GTK_WIDGET(view_));
  }

  bool ended_with_keys() const override { return ended_with_keys_; }
  bool ended_on_purpose() const override { return ended_on_purpose_; }
  void end_on_purpose() { ended_on_purpose_ = true; }

  void focus() override {
    if (view_ && !offscreen_) gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  void set_zoom(double zoom) override {
    if (view_) webkit_web_view_set_zoom_level(view_, zoom);
  }

  void set_size(const Rect& bounds) { bounds_ = bounds; }

 private:
  // A snapshot under way; dropping the view cancels it, so an uncancelled one finds its page.
  struct Snapshot {
    std::function<void(PageImage)> done;
    GCancellable* cancel;
    WebKitPage* page;
  };

  void size_view() {
    if (!view_) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(container_));
    gtk_layout_move(GTK_LAYOUT(container_), GTK_WIDGET(view_), bounds_.left / scale,
                    bounds_.top / scale);
    gtk_widget_set_size_request(GTK_WIDGET(view_), bounds_.width() / scale,
                                bounds_.height() / scale);
  }

  // `now` false: inside one of the view's own signals, where the engine still uses it; its
  // destruction waits for the main loop.
  void drop_view(bool now = true) {
    for (GCancellable* c : cancellables_) {
      g_cancellable_cancel(c);
      g_object_unref(c);
    }
    cancellables_.clear();
    if (view_) {
      g_signal_handlers_disconnect_by_data(view_, this);
      g_object_set_data(G_OBJECT(view_), kPageKey, nullptr);
      g_views.erase(view_);
      if (now) {
        gtk_widget_destroy(GTK_WIDGET(view_));
        g_object_unref(view_);
      } else {
        GtkWidget* gone = GTK_WIDGET(view_);
        later([gone] {
          gtk_widget_destroy(gone);
          g_object_unref(gone);
        });
      }
      view_ = nullptr;
    }
    if (manager_) {
      g_signal_handlers_disconnect_by_data(manager_, this);
      for (const char* name : {"msg", "log", "wheel"})
        webkit_user_content_manager_unregister_script_message_handler(manager_, name);
      g_clear_object(&manager_);
    }
  }

  // An off-screen view is lower than its page, and its document, so its picture, may end a few
  // rows above the page's height (the content's, rounded up): those rows come in the view's
  // background, as a view of the page's height drew them. A picture shorter by more is of an
  // earlier size and is left so, to be taken again.
  cairo_surface_t* to_page_height(cairo_surface_t* surface) const {
    constexpr int kRoundingRows = 16;
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int page = bounds_.height();
    if (!offscreen_ || !view_ || height >= page || height < page - kRoundingRows) return surface;
    cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, page);
    if (cairo_surface_status(whole) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(whole);
      return surface;
    }
    GdkRGBA ground{};
    webkit_web_view_get_background_color(view_, &ground);
    cairo_t* cr = cairo_create(whole);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, ground.red, ground.green, ground.blue, ground.alpha);
    cairo_paint(cr);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return whole;
  }

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Snapshot> pending(static_cast<Snapshot*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    const bool cancelled = g_cancellable_is_cancelled(pending->cancel);
    if (!cancelled) {
      auto& list = pending->page->cancellables_;
      list.erase(std::remove(list.begin(), list.end(), pending->cancel), list.end());
      g_object_unref(pending->cancel);
    }
    g_object_unref(pending->cancel);
    if (error) g_error_free(error);
    if (cancelled) {
      if (surface) cairo_surface_destroy(surface);
      return;  // the page went; there is nobody to report to
    }
    PageImage image;
    if (surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
      // The document's full width (a table wider than its block), but only the height the
      // page was given: what overflows below (a chart's margin) was never part of the block.
      // The picture keeps the engine's pixels: a paper page's is many megabytes.
      const int shown = pending->page->bounds_.height();
      surface = pending->page->to_page_height(surface);
      const int height = cairo_image_surface_get_height(surface);
      image = g_host->snapshot_image(std::exchange(surface, nullptr),
                                     shown > 0 ? std::min(height, shown) : height);
    }
    if (surface) cairo_surface_destroy(surface);
    pending->done(std::move(image));
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(
              WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && g_host->is_page_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_script_message(WebKitUserContentManager* manager,
                                WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    if (manager != self->manager_ || !self->view_) return;
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (!uri || !g_host->is_page_url(uri)) return;
    // The signal's detail is the channel; read it back from the running emission.
    const char* channel = self->current_channel(manager);
    if (!channel) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* json = value ? jsc_value_to_json(value, 0) : nullptr;
    std::string message = std::string("{\"ch\":\"") + channel + "\",\"body\":" +
                          (json ? json : "null") + "}";
    g_free(json);
    if (self->events_.message) self->events_.message(message);
  }

  const char* current_channel(WebKitUserContentManager* manager) {
    GSignalInvocationHint* hint = g_signal_get_invocation_hint(manager);
    return hint ? g_quark_to_string(hint->detail) : nullptr;
  }

  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    log_ended_processes(reason);
    // Asked now: the view goes below, and the window's focus with it.
    self->ended_with_keys_ = self->view_ && gtk_widget_is_focus(GTK_WIDGET(self->view_));
    if (self->view_) g_object_set_data(G_OBJECT(self->view_), kEndedPageData, GINT_TO_POINTER(1));
    // The engine is still inside the dead page's bookkeeping, and tells every page of that
    // process in turn: the view is let go and the page made again only once all of them know.
    // On screen the host hears before the view goes, while it still holds the window's focus:
    // the keyboard moves where the host says, never to nothing in between. Off screen the host
    // makes the page again at once, in a window that holds one view: the dead one goes first.
    if (self->offscreen_) self->drop_view(/*now=*/false);
    std::weak_ptr<int> alive = self->alive_;
    later([self, alive] {
      if (!alive.expired() && self->events_.terminated) self->events_.terminated();
    });
    if (!self->offscreen_) self->drop_view(/*now=*/false);
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                 gpointer data) {
    // A load given up for another (a new appearance, a navigation refused) is no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return FALSE;
    auto* self = static_cast<WebKitPage*>(data);
    g_host->log(std::string("webview: a page did not load: ") + (error ? error->message : ""));
    std::weak_ptr<int> alive = self->alive_;
    later([self, alive] {
      if (!alive.expired() && self->events_.load_failed) self->events_.load_failed();
    });
    return FALSE;
  }

  static void on_loading(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    if (self->events_.loading) self->events_.loading();
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    if (self->events_.focus) self->events_.focus();
    return FALSE;
  }

  // A page's keys act in the engine's order: the page's own (undo and redo too) as the engine
  // takes them, and Esc, which gives the keyboard back, once the engine has declined it, so
  // after every key typed before it. Taken at once, it would move the keys while a key ahead of
  // it is still with the page, and that key, declined later, would reach the note.
  static gboolean on_key_declined(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<WebKitPage*>(data);
    if (!self->events_.key || event->keyval != GDK_KEY_Escape) return FALSE;
    return self->events_.key(PageKey::escape);
  }

  PageEvents events_;
  GtkWidget* container_;  // the clip layout, or the off-screen window
  bool offscreen_;
  bool ended_with_keys_ = false;
  bool ended_on_purpose_ = false;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  Rect bounds_;
  std::vector<GCancellable*> cancellables_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

void tell_keys_leaving(WebKitPage* page) { page->keys_leaving(); }
void mark_ended_on_purpose(WebKitPage* page) { page->end_on_purpose(); }

class WebKitBackend final : public Backend {
 public:
  void start_runtime(std::function<void(std::u16string)> done) override {
    // Never inside the caller: the status changes from an idle source.
    auto* job = new std::function<void(std::u16string)>(std::move(done));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void(std::u16string)>> fn(
              static_cast<std::function<void(std::u16string)>*>(data));
          (*fn)(start_context());
          return G_SOURCE_REMOVE;
        },
        job, nullptr);
  }

  std::unique_ptr<PageView> make_clip(NativeWindow parent, const Rect& clip,
                                      PageEvents events) override {
    GtkWidget* layer = page_layer(parent);
    if (!layer) return nullptr;
    GtkWidget* layout = gtk_layout_new(nullptr, nullptr);
    auto page = std::make_unique<WebKitPage>(std::move(events), layout, false);
    gtk_fixed_put(GTK_FIXED(layer), layout, clip.left, clip.top);
    return page;
  }

  std::unique_ptr<PageView> make_offscreen(int width, int height, PageEvents events) override {
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, offscreen_view_height(height));
    auto page = std::make_unique<WebKitPage>(std::move(events), window, true);
    page->set_size({0, 0, width, height});
    gtk_widget_show(window);
    // Nothing shows this window, and the toolkit's draw of a web view waits on its web process
    // (up to half a second each time the view changed size): its pictures come from the web
    // process alone, so the window is never painted.
    gdk_window_freeze_updates(gtk_widget_get_window(window));
    return page;
  }

  unsigned add_timer(unsigned milliseconds, std::function<void()> fire) override {
    auto* timer = new Timer{std::move(fire), 0};
    timer->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<Timer*>(data);
          live_timers().erase(t->id);
          auto fire = std::move(t->fire);
          t->fire = nullptr;
          if (fire) fire();
          return G_SOURCE_REMOVE;
        },
        timer, [](gpointer data) { delete static_cast<Timer*>(data); });
    if (timer->id) live_timers().insert(timer->id);
    return timer->id;
  }

  void remove_timer(unsigned id) override {
    if (id && live_timers().erase(id)) g_source_remove(id);
  }
};

std::unique_ptr<Backend> make_backend() { return std::make_unique<WebKitBackend>(); }

void set_lookup(std::function<GtkOverlay*(NativeWindow)> lookup) {
  overlay_lookup() = std::move(lookup);
}

WebKitWebView* live_view() { return g_views.empty() ? nullptr : *g_views.begin(); }

}  // namespace
}  // namespace wren::web

extern "C" __attribute__((visibility("default"))) const wren::web::WebKitModule*
wren_webkit_module(const wren::web::WebKitHost* host) {
  static const wren::web::WebKitModule module{wren::web::make_backend, wren::web::set_lookup,
                                              wren::web::live_view,
                                              wren::web::restart_for_listeners};
  wren::web::g_host = host;
  return &module;
}
