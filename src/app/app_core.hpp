// The application core's entry points that the desktop shell and the services hub call.
// Everything here runs on the user-interface thread.
#pragma once

#include <string>
#include <vector>

namespace wrenwin {
class CanvasD3D12;
}
namespace wren::gfx {
class Canvas;
}

namespace wren {

class ShellOps;

// Starts the core on the shell (not owned; it outlives the core).
void app_init(ShellOps* ops);
// Stops the core and forgets the shell; keeps the list's first screen for the next start.
void app_shutdown();
// Once the start's first frame is painted (called by the shell at every painted frame; the first
// counts): what the frame did not wait for starts, the sample notes of a first launch, the tool
// server's mailbox, the clean-up of earlier shares, the desktop's registration with its MIME
// database update and the spelling library's set-up, and the menus are asked again.
void app_first_frame();
// Once the first window exists: opens what the command line asks for and focuses `window`.
void app_handle_command_line(int window);
// Closes every window through the shell, in creation order; the last one ends the program.
void quit_app();
// Exit: every note is saved first, waiting for the saves under way however long they take;
// when some still cannot be saved, a question names them (Cancel the default) and the program
// ends only when the person accepts.
void request_quit();
// An end signal (a logout, a kill): saved as for Exit, then what still cannot be saved is
// written to recovery files, and the program ends without asking.
void end_session();
// Saves every open note and tries every kept save again (Retry, File ▸ Save).
void save_everything();
// Every window's bar shows the notes not saved, or goes once none is left.
void refresh_save_bars();
// Close of a window through its command: as the window's close button, asking as
// app_window_closing does.
void request_close(int window);

// The shell made a window: the core's record and main view; a note id shows that note alone.
// The start's main window shows the first screen the last exit kept while the store opens.
void app_window_created(int window, const std::string& note_id);
// The shell has torn the window down: the core forgets it, and asks the shell to quit when
// no window is left.
void app_window_destroyed(int window);
// The window became the active one (nothing for an id without a record).
void app_window_activated(int window);
// The window is about to close: its edits are saved. False while saves are under way or, for the
// last window, while notes cannot be saved: the core then closes the window itself once the
// saves are done (waiting as long as they take), or asks first, naming the notes, Cancel the
// default.
bool app_window_closing(int window);
// The application as a whole became active or inactive.
void app_activation_changed(bool active);
// The shell made (or failed to make, with `error`) the window's drawing surface.
void app_canvas_created(int window, wrenwin::CanvasD3D12* canvas, const std::string& error);
// The text shown in place of the drawing; empty while the window draws.
std::u16string canvas_message(int window);
// Draws the window's view on a frame of `width` × `height` pixels at `scale`.
void app_draw_window(int window, gfx::Canvas* canvas, int width, int height, float scale);
// Files dropped at (x, y), pixels from the canvas's top-left corner.
void app_drop_files(int window, const std::vector<std::u16string>& paths, double x, double y);

// Called by the Preferences window after the language or another preference changed.
void app_language_changed();
void app_preferences_changed();

// Opens note, Markdown and text files and note links, as given on a command line.
void open_arguments(const std::vector<std::u16string>& arguments);

namespace app_internal {
// The process's command line, saved by the entry before the toolkit takes its switches.
void set_command_line(int argc, char** argv);
// The arguments the launch opens: files (`file:` URIs of this machine as paths) and open
// requests, in order; other switches dropped.
std::vector<std::u16string> launch_arguments(const std::vector<std::string>& argv);
// Replaces what `open_arguments` does until the command-line files are built; null restores.
void set_open_arguments(void (*open)(const std::vector<std::u16string>&));
}  // namespace app_internal

}  // namespace wren
