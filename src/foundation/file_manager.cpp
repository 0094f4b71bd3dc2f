/*
 * Shows paths through the desktop's FileManager1 D-Bus interface and starts other applications
 * through GIO. A request to show a path runs as a chain of callbacks: the bus connection arrives
 * in `bus_ready`, the file manager's answer in `call_done`, and a failure at either point leads to
 * `open_folder`, the fallback that goes through `launch_external`. One heap `Request` travels
 * along the chain, released as a callback's user data and taken back into a `unique_ptr` when that
 * callback starts, so it has one owner at a time.
 */
#include "foundation/file_manager.hpp"

#include "foundation/core_allowance.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

namespace wren {
namespace {

constexpr int kBusTimeoutMs = 3000;

struct Request {
  std::string path;
  bool select = false;
  std::function<void()> on_failure;
};

std::string uri_of(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

void open_folder(std::unique_ptr<Request> request) {
  // For a selected item the fallback opens the folder around it: "/home/a/x.pdf" opens "/home/a".
  const std::string folder = request->select
                                 ? std::filesystem::path(request->path).parent_path().string()
                                 : request->path;
  const std::string uri = uri_of(folder);
  if (!uri.empty() && launch_default_for_uri(uri)) return;
  if (request->on_failure) request->on_failure();
}

// A missing file manager, an error answer and the timeout all arrive here as a null reply, and
// each falls back to opening the folder.
void call_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  open_folder(std::move(request));
}

void bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  const std::string uri = uri_of(request->path);
  if (!bus || uri.empty()) {
    if (bus) g_object_unref(bus);
    open_folder(std::move(request));
    return;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  // Read before the call, because the order in which arguments are evaluated is unspecified and
  // `request.release()` may empty the pointer first.
  const bool select = request->select;
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", select ? "ShowItems" : "ShowFolders",
                         g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kBusTimeoutMs, nullptr, call_done, request.release());
  // The pending call holds its own reference to the connection.
  g_object_unref(bus);
}

// Without an address or the user's bus socket, GLib would try to start a bus of its own.
bool session_bus_known() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

void show_in_file_manager(const std::string& path, bool select, std::function<void()> on_failure) {
  auto request = std::make_unique<Request>(Request{path, select, std::move(on_failure)});
  // Here the fallback runs inside this call, so `on_failure` may run before it returns.
  if (!session_bus_known()) {
    open_folder(std::move(request));
    return;
  }
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, request.release());
}

namespace {
std::function<bool(const ExternalLaunch&)>& launcher() {
  static std::function<bool(const ExternalLaunch&)> fn;
  return fn;
}
}  // namespace

bool launch_external(const ExternalLaunch& launch) {
  if (launcher()) return launcher()(launch);
  // Must live until the launch is done: a started program inherits the limit in force at that
  // moment.
  const core::OutsideProgramCores cores;
  GError* error = nullptr;
  bool launched = false;
  if (!launch.uri.empty()) {
    launched = g_app_info_launch_default_for_uri(launch.uri.c_str(), launch.context, &error);
  } else if (!launch.files.empty()) {
    // Both branches yield a reference of our own, so the unref below is right for a borrowed `app`
    // too.
    GAppInfo* app = launch.app ? G_APP_INFO(g_object_ref(launch.app))
                               : g_app_info_get_default_for_type(launch.content_type.c_str(), FALSE);
    if (app) {
      GList* list = nullptr;
      // Prepending in reverse keeps the files in the caller's order without walking the list for
      // each one.
      for (auto it = launch.files.rbegin(); it != launch.files.rend(); ++it)
        list = g_list_prepend(list, g_file_new_for_path(it->c_str()));
      launched = g_app_info_launch(app, list, launch.context, &error);
      g_list_free_full(list, g_object_unref);
      g_object_unref(app);
    }
  }
  if (error) {
    g_printerr("Wrenfolio: nothing could be started: %s\n", error->message);
    g_error_free(error);
  }
  return launched;
}

bool launch_default_for_uri(const std::string& uri) { return launch_external({.uri = uri}); }

std::string scheme_handler_name(const std::string& scheme) {
  GAppInfo* app = scheme.empty() ? nullptr : g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!app) return {};
  const char* name = g_app_info_get_display_name(app);
  std::string text = name ? name : "";
  g_object_unref(app);
  return text;
}

namespace foundation_testing {
void set_launcher(std::function<bool(const ExternalLaunch&)> fn) { launcher() = std::move(fn); }
}  // namespace foundation_testing

}  // namespace wren
