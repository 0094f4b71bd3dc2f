// Whole-file reads with a size cap and atomic replacement through a temporary file, plus the
// folder creation every writer into the data folder needs. POSIX underneath; failures are
// English texts that name the path, say the cause in plain words where a person can act on it
// (a full disk, a refused permission) and end in " (error <errno>)".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/result.hpp"

namespace wren::core {

// Largest single read or write call.
inline constexpr std::size_t kMaxIoChunk = 0x40000000;

// "<what> <path>: <words> (error <errno>)", or without ": <words>" when error_words has none.
std::string sys_error(std::string_view what, const std::filesystem::path& path, int err);

// The same as a failure that carries `err`.
ErrorText sys_failure(std::string_view what, const std::filesystem::path& path, int err);

// The cause a person can act on, in the English words the string table keys ("the disk is
// full", "permission denied", …); null for an errno that says nothing to them.
const char* error_words(int err);
// Why something failed, in plain English words for the person and never a path: error_words,
// else "an unexpected error (error <errno>)", else (no errno known) "an unexpected error". A
// failure's own text, which names paths, is for the log.
std::string failure_cause_english(int err);
// The same in the language of the user interface.
std::u16string failure_cause(int err);
// The errno at the end of a failure text of this convention (" (error <errno>)"); 0 when the
// text does not end that way.
int error_number_in(std::string_view message);

// The file's bytes. Fails with "cannot open …", "cannot read the size of …", "cannot read …",
// "not a regular file: <path>" for a FIFO, device, socket or folder (never waiting on one), or
// "file too large: <path>" when it holds more than `cap` bytes.
Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t cap);

// "." + name + ".tmp" beside the target.
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Replaces `path` as a whole with `bytes`, or leaves it as it was: written to
// temp_path_for(path), flushed to disk, renamed over the target, then the folder is flushed.
// Whatever stands at the temporary name is removed first and never written through.
// A replaced file keeps its mode; a new one is private (0600) inside a private folder, else
// gets the usual 0666 less the umask.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);
// The same through a temporary path of the caller's choosing.
Result<void> write_file_atomic_via(const std::filesystem::path& path,
                                   const std::filesystem::path& temp, std::string_view bytes);

// Flushes the folder that holds `file`, so a rename or creation in it lasts a crash.
void sync_folder(const std::filesystem::path& file);

// Creates `dir` and each missing parent with mode 0700 (std::filesystem cannot set a mode).
// Existing folders keep their mode. Fails with the errno of the first level that could not
// be made, or ENOTDIR when a level exists and is not a folder.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Opens the log or record file `path` for appending (created 0600 when missing): never through
// a link, never waiting on a FIFO, and only when a regular file stands there. -1 otherwise,
// and the caller drops its line: a log is never worth a hang.
int open_log_for_append(const std::filesystem::path& path);

namespace detail {
// Test seam: the `nth` following atomic write (1 = the next) fails at its write step with
// `err`; 0 turns it off.
void inject_write_failure(int nth, int err);
// Test seam: `hook` runs at each step of every atomic write (the temporary made, written,
// flushed, renamed into place, its folder flushed), so a test can end the process at an exact
// step; nullptr turns it off.
void set_write_step_hook(void (*hook)());
}  // namespace detail

}  // namespace wren::core

namespace wren {
// The folder holding the running program ("/proc/self/exe" without its last component); empty
// when it cannot be read. Resources such as "fonts" and "samples" lie beside the program.
std::string exe_folder();
// The program a person starts, and the application it becomes once no console mode or hand-off
// took the start; both lie in that folder.
inline constexpr char kProgramFile[] = "wrenfolio";
inline constexpr char kApplicationFile[] = "wrenfolio-app";
}  // namespace wren
