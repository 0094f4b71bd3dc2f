// The program's entry: the mode of the process, the single-instance hand-off, the toolkit's
// start, the launch inside the main loop and the shutdown in order.
#pragma once

#include <functional>
#include <optional>
#include <vector>

namespace wrenshell {

// Returns the process's exit code.
int shell_main(int argc, char** argv);

// The steps the entry takes, in the order run_entry calls them; entry_steps() gives the real
// ones, and a test replaces them with stand-ins to trace the order.
struct EntrySteps {
  std::function<void()> install_crash_handlers;
  // A console mode ran: true with the exit code.
  std::function<bool(int argc, char** argv, int* exit_code)> console_modes;
  // The command line went to the running copy.
  std::function<bool(int argc, char** argv)> hand_off;
  // Another copy runs but did not answer "yes": told to the person, with the exit code the
  // process ends with (1 when nothing was taken, 0 when the busy copy holds it).
  std::function<std::optional<int>()> hand_off_unfinished;
  // False when there is no graphical environment.
  std::function<bool(int* argc, char*** argv)> init_toolkit;
  // Runs `launch` as the loop's first idle and returns once the loop has ended.
  std::function<void(const std::function<void()>& launch)> run_loop;
  std::function<void()> app_init;
  std::function<void()> theme_init;
  std::function<void()> services_init;
  // The key routing sees every event from here until the first step after the loop.
  std::function<void()> install_key_hook;
  std::function<void()> remove_key_hook;
  // The first window's id, 0 when it could not be made.
  std::function<int()> create_first_window;
  std::function<void()> report_window_failure;
  std::function<void()> quit;
  // Drops waiting sheets and closes the showing one, none answered.
  std::function<void()> close_sheets;
  // The open windows, ascending.
  std::function<std::vector<int>()> window_ids;
  std::function<void(int id)> destroy_window;
  std::function<void()> services_shutdown;
  std::function<void()> app_shutdown;
  std::function<void()> theme_shutdown;
  std::function<void(int code)> set_exit_code;
};

EntrySteps entry_steps();
int run_entry(int argc, char** argv, const EntrySteps& steps);

}  // namespace wrenshell
