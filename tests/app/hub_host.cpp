// A running copy for the hand-off tests: takes the instance lock, starts the services hub on a
// main loop and prints every list handed on, until SIGTERM. Not part of the product.
//   stdout: "ready" once the hub listens; per hand-off "list <count>", "arg <argument>" each,
//   "token <startup id>", "end".
// WREN_TEST_HUB_TIMEOUT_MS shortens the time a sender may take.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/services_hub.hpp"

int main(int argc, char** argv) {
  if (wren::hand_off_to_running_instance(1, argv)) {
    std::puts("handed");
    return 3;
  }
  (void)argc;
  if (const char* ms = std::getenv("WREN_TEST_HUB_TIMEOUT_MS")) {
    wren::app_internal::set_hub_client_timeout(std::chrono::milliseconds(std::atoi(ms)));
  }
  wren::app_internal::set_hand_off_receiver(
      [](const std::vector<std::string>& arguments, const std::string& token) {
        std::printf("list %zu\n", arguments.size());
        for (const std::string& a : arguments) std::printf("arg %s\n", a.c_str());
        std::printf("token %s\nend\n", token.c_str());
        std::fflush(stdout);
      });
  wren::services_init();
  std::puts("ready");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  wren::services_shutdown();
  g_main_loop_unref(loop);
  return 0;
}
