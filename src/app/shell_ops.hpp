// The shell interface as the services below the application core see it: what they may ask
// of the desktop shell, and where to find the shell the application runs on. It depends on
// nothing, so every service can link it without linking the application core.
#pragma once

namespace wren {

// Implemented by the desktop shell; every operation runs on the user-interface thread.
class ShellOps {
 public:
  virtual ~ShellOps() = default;
  // Brings the menus of every open window up to date (enabled and checked states).
  virtual void refresh_menus() = 0;
};

// The shell the application runs on, or null before the application has installed it.
ShellOps* shell();

namespace app_internal {
// Installs (or, with null, forgets) the shell; the application core calls it at start-up and
// shutdown, tests install a fake. The shell is not owned.
void set_shell(ShellOps* ops);
}  // namespace app_internal

}  // namespace wren
