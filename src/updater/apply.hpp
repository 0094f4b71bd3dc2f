// The apply helper: a copy of the new program, started with "--apply-update", waits for the
// application to end, replaces the program folder's files with the staged ones, keeping each
// replaced file aside as ".bak" so that any failure puts the previous version back, then
// relaunches the application.
//
// Every file is renamed over its target whole, so a target is never missing. A journal in the
// program folder names the files while they change: a helper killed half-way leaves it, and
// the next start of the program (old or new) finishes the update when every file had been
// written, else puts the previous version back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wrenupdate {

struct ApplyArgs {
  std::string staging;
  std::uint32_t pid = 0;
  std::string appdir;
  std::string document;
};

struct ApplyHooks {
  // Copies source over target; empty for copy_file_with_retry.
  std::function<bool(const std::string& source, const std::string& target, std::string* error)>
      copy;
  std::function<void(const std::string& line)> log;
  // Runs before each change to the program folder; tests end the process there.
  std::function<void()> step;
  // Waits for the disk where the order of the changes must outlast a power cut; tests that
  // apply a thousand times turn it off.
  bool flush = true;
  // The pause between attempts at a busy file, and how many attempts it gets.
  int pause_ms = 300;
  int attempts = 20;
};

// The journal's name in the program folder.
inline constexpr const char* kApplyJournal = ".wren-update-journal";

// Three arguments after the first "--apply-update", with non-empty folders; else false.
bool parse_apply_args(int argc, const char* const* argv, ApplyArgs& args);
// The sorted "/"-separated relative paths of the regular files below `staging`, links neither
// listed nor followed; empty when `staging` itself is a link.
std::vector<std::string> list_staged_files(const std::string& staging);
// Writes a temporary beside `target` (never through a link) with the source's mode, then
// renames it over `target`; retried like a busy file.
bool copy_file_with_retry(const std::string& source, const std::string& target,
                          std::string* error, int pause_ms = 300, int attempts = 20);
// Replaces the files; on failure restores what it set aside. `unrestored` receives the
// relative paths of files of the previous version that could not be put back.
bool apply_staged_update(const std::string& staging, const std::string& appdir,
                         const ApplyHooks& hooks, std::string* error = nullptr,
                         std::vector<std::string>* unrestored = nullptr);
// Ends an update whose helper stopped half-way in `appdir`: finished when all its files had
// been written, else the previous version put back. False when there was none to end; true
// when the folder changed.
bool finish_interrupted_update(const std::string& appdir, const ApplyHooks& hooks = {});
// At the program's start: ends an interrupted update of the program's own folder and, when
// that changed the folder, starts its program again in place of this process (`argv` as given).
void finish_interrupted_update_at_start(char** argv);
// The error box's text: the previous version restored, or the files that were not.
std::string apply_failure_text(const std::string& error,
                               const std::vector<std::string>& unrestored);

}  // namespace wrenupdate

namespace wrenupdate {

// What the helper run needs from outside: how long it waits for the application, and the
// message box (text, warning or error), which the application installs where a display can
// show it. Tests shorten the wait and record the boxes.
struct HelperEnvironment {
  int wait_ms = 60000;
  std::function<void(const std::string& text, bool warning)> message_box;
};
HelperEnvironment& helper_environment();

// Waits for `pid`, the helper's parent, to end: true when it ended (or cannot be watched,
// having already gone), false when it still runs after `wait_ms`.
bool wait_for_app_exit(std::uint32_t pid, int wait_ms);
// Starts argv[0] in its own session, in `folder`, with the environment inherited, default
// signal handling, an empty mask, /dev/null on 0–2 and no other descriptor. 0 or an errno.
int spawn_detached(const std::vector<std::string>& argv, const std::string& folder,
                   int* pid = nullptr);
// Starts appdir + "/wrenfolio" (with the document as its argument) in its own session.
void relaunch_app(const std::string& appdir, const std::string& document);
// The helper mode: false when the command line is not a helper's; otherwise it runs, sets
// `exit_code` (0 installed, 1 not) and returns true.
bool apply_update_main(int argc, const char* const* argv, int& exit_code);

}  // namespace wrenupdate
