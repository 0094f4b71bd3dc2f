#include "app/app_core.hpp"

#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"

namespace wren {
namespace {
// Set once by quit_app and never cleared.
bool quitting = false;
}  // namespace

void app_init(ShellOps* ops) { app_internal::set_shell(ops); }

void app_shutdown() { app_internal::set_shell(nullptr); }

void quit_app() {
  quitting = true;
  ShellOps* ops = shell();
  if (!ops) return;
  for (int id : window_ids()) ops->close_window(id);
}

void app_window_destroyed(int /*window*/) {
  ShellOps* ops = shell();
  if (!ops) return;
  if (window_ids().empty()) {
    ops->quit();
  } else {
    ops->refresh_menus();
  }
}

void app_window_activated(int /*window*/) {}

void app_activation_changed(bool /*active*/) {
  ShellOps* ops = shell();
  if (!ops) return;
  for (int id : window_ids()) {
    if (id != 0) ops->request_render(id);
  }
}

}  // namespace wren
