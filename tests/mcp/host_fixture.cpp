// A stand-in application for the tool server's tests and benchmarks (not part of the product):
// the notes service on the data folder the environment names, then the mailbox host, under a
// GLib main loop. Prints "ready <pid>" on standard output once its presence record exists; on
// SIGTERM stops the host, then the notes, and exits 0. It binds no command handler: the
// channel's own "commands" and its gate are what it serves.
#include <glib-unix.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/theme.hpp"
#include "light_desktop.hpp"
#include "mcp/mailbox.hpp"
#include "notes/notes_service.hpp"

int main() {
  wren::theme_testing::reset(std::make_unique<wren::testing::LightDesktop>());
  wren::notes::start();
  wren::mcp::start_bridge_host();
  const std::string record = wren::mcp::bridge_host_record_path();
  struct stat st {};
  if (record.empty() || ::stat(record.c_str(), &st) != 0) {
    const char failed[] = "no mailbox\n";
    [[maybe_unused]] ssize_t n = ::write(2, failed, sizeof failed - 1);
    wren::notes::stop();
    return 1;
  }
  const std::string ready = "ready " + std::to_string(::getpid()) + "\n";
  [[maybe_unused]] ssize_t n = ::write(1, ready.data(), ready.size());

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  wren::mcp::stop_bridge_host();
  wren::notes::stop();
  return 0;
}
