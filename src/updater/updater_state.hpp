// The updater's process-wide state, its start and stop, the updates folder with its logs and
// its clean-up at launch, and what the updater needs to know of the running copy and machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/text.hpp"

namespace wrenupdate {

using wren::to_utf16;
using wren::to_utf8;

// The updater's events, as posted to the UI thread.
inline constexpr int kNotifyRunCheck = 0;       // value 0
inline constexpr int kNotifyCheckFinished = 1;  // value 1 for an interactive check
inline constexpr int kNotifyProgress = 2;
inline constexpr int kNotifyStaged = 3;

// Posts (kind, value) to the UI thread; the receiver runs it from its main loop. An empty
// function stands for no window.
using Notify = std::function<void(int kind, std::int64_t value)>;

// What the updater asks of the application when it installs: whether it may quit now, the
// document to reopen afterwards (empty for none), and to quit.
struct AppHooks {
  std::function<bool()> may_quit;
  std::function<std::string()> document;
  std::function<void()> quit;
};

struct UpdaterState {
  // The check thread or the stage worker (never both); touched on the UI thread only.
  std::thread worker;
  std::atomic<bool> checking{false};
  std::atomic<bool> staging{false};
  std::atomic<bool> cancel{false};
  std::atomic<std::int32_t> stage{0};  // 0 downloading, 1 verifying, 2 extracting
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> bytes_total{0};
  Notify notify;
  AppHooks hooks;
  // Closes the progress window at shutdown; set by the window, which lives above this library.
  std::function<void()> close_progress;
  // Guards the feed and stage results while they are copied between threads.
  std::mutex lock;
};

// The one state of the process, made on first use and kept until exit.
UpdaterState& state();

void set_app_hooks(AppHooks hooks);
void set_notify_window(Notify notify);
// Cleans the updates folder; then, with a window and unless WREN_NO_SPLASH holds a value that
// does not begin with "0", asks for the automatic check through the notify window (or
// `window` when none is set).
void start(const Notify& window);
// Cancels a download, waits for the worker to end and closes the progress window.
void shutdown();

// $XDG_DATA_HOME (absolute), else $HOME/.local/share, + "/Wrenfolio/updates"; empty without
// either. Not created here.
std::u16string updates_folder();
// Whether a file can be created in `folder`; the probe leaves nothing behind.
bool can_write_folder(const std::u16string& folder);
// The folder: what comes before the last "/", or "." without one.
std::u16string parent_folder(const std::u16string& path);

// Appends "<local time>  <text>\n" to `file` in the updates folder (made 0700 when missing),
// in one write, so lines of several processes never interleave. Silent on every failure.
void log_line(const std::u16string& file, std::string_view text);
void apply_log(std::string_view text);

// Removes the helper copy, and every staging folder or downloaded package that is not newer
// than the running program, logging "cleaned up <name>" for each. Links are left alone.
void clean_updates_folder();

// The running executable; after it has been replaced the name ends in " (deleted)", while its
// parent still names the program's folder.
std::u16string exe_path();
// This program never runs as an application package: all empty.
std::u16string package_family_name();
std::string package_name();
std::string package_publisher();
std::u16string app_user_model_id();
// "arm64" on an aarch64 machine, else "x64".
std::string machine_arch();

}  // namespace wrenupdate
