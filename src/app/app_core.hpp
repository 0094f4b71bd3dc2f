// The application core's entry points that the desktop shell and the services hub call.
// Everything here runs on the user-interface thread.
#pragma once

namespace wren {

class ShellOps;

// Starts the core on the shell (not owned; it outlives the core).
void app_init(ShellOps* ops);
// Stops the core and forgets the shell.
void app_shutdown();
// Closes every window through the shell, in creation order; the last one ends the program.
void quit_app();
// The shell has torn the window down: the core forgets it, and asks the shell to quit when
// no window is left.
void app_window_destroyed(int window);
// The window became the active one (nothing for an id without a record).
void app_window_activated(int window);
// The application as a whole became active or inactive.
void app_activation_changed(bool active);

}  // namespace wren
