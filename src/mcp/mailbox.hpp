// The mailbox between console tool servers and running applications: the folder "MCPBridge" in
// the data folder, the files in it, and the application's side of it, the host.
//
// Files (names ASCII, <pid> unsigned decimal, <id> an upper-case UUID):
// - "host-<pid>.alive": a host's presence record, "pid=", "exe=" and "active=" lines;
// - "<pid>-<id>.req": one command for host <pid>; "<pid>-<id>.res": its answer;
// - "<target>.tmp": an atomic write on its way.
// Every file is written whole through "<target>.tmp" and rename(2); readers open without
// following links and read regular files only, so a planted link or FIFO can neither redirect
// a write nor block the user-interface thread.
//
// The host (one per process, never destroyed) announces itself with its record, which it holds
// a lock on while it runs and writes again only when the record goes; a watcher thread that
// sleeps until the folder changes takes the requests addressed to its process one at a time on a
// reader thread (a request another user wrote, or one over kMaxMessageBytes, is removed unread),
// hands each to the command channel on the user-interface thread and writes the answer beside it.
// Start it after the notes service (a scan goes through notes::post_to_ui) and stop it before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wren::mcp {

// A presence record as a client sees it.
struct HostRecord {
  std::uint32_t pid = 0;
  std::string exe;          // the host's program, UTF-8
  std::int64_t active = 0;  // the host's start, Unix seconds
  std::int64_t written = 0; // the record file's last change, Unix seconds
  bool held = false;        // its host holds the record's lock, so it runs however old it is
};

// Whether a record names a running host to send requests to: one whose lock is held, or,
// from a host that renews its record instead of locking it, one written at most 20 s before
// `now` (a record ahead of the clock included).
bool host_record_current(const HostRecord& record, std::int64_t now);
// Whether a running host holds the lock of the record at `path` (the kernel lets it go when the
// host ends, however it ends).
bool record_lock_held(const std::string& path);

// The program's own path ("/proc/self/exe"); empty when it cannot be read. The application
// answers with the program it was started as, beside it: what a person, the desktop or a tool
// client starts, and what a console on the same copy names.
std::string exe_path_utf8();

// The mailbox folder, made (0700) on the first call and kept for the process; an existing one
// that group or others may enter is made 0700. Empty when there is no data folder, it cannot be
// made, or what stands there is not a folder of this user (a link included).
std::string mcp_bridge_dir();

// The names of the regular files in `folder`, in ascending byte order; empty when it cannot be
// listed.
std::vector<std::string> list_bridge_files(const std::string& folder);

// Reads the regular file at `path` (a link is not followed, a FIFO or device not read) whole
// into `out`. False when it cannot be opened or is no regular file.
bool read_file_bytes(const std::string& path, std::string& out);
// The longest message either side takes, a line on standard input or a request file: one
// beyond it would take the memory of a whole note package's worth of copies.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{64} << 20;

// Reads the open descriptor to its end into `out`; false on a read error or once more than
// `max_bytes` came (`out` then holds what was read).
bool read_fd_to_end(int fd, std::string& out, std::size_t max_bytes = SIZE_MAX);

enum class RequestRead { read, unreadable, foreign, too_big };
// Reads the request at `path` when it is a regular file of this user of at most
// kMaxMessageBytes; a file someone else wrote, or a longer one, is never read.
RequestRead read_own_request(const std::string& path, std::string& out);

// Replaces `path` with `bytes` through `path` + ".tmp" (made anew, 0600: whatever stood at that
// name, a link or a FIFO included, is removed first) and rename; true when `path` then holds
// exactly `bytes`. On failure the temporary is removed. With `lock`, the file is locked
// (shared) before it takes the name, and *lock receives the descriptor that holds the lock.
bool write_file_atomic(const std::string& path, std::string_view bytes, int* lock = nullptr);

// The file's last change in Unix seconds, 0 when it cannot be read (links not followed).
std::int64_t file_written_time(const std::string& path);
// The current time in whole Unix seconds.
std::int64_t unix_now();

// "host-<pid>.alive" and the record's three lines.
std::string alive_file_name(std::uint32_t pid);
std::string alive_file_body(const HostRecord& record);
// Longer than 11 bytes, "host-" first, ".alive" last.
bool is_alive_name(std::string_view name);
// Ends in ".req", ".res" or ".tmp".
bool is_mailbox_file(std::string_view name);
// "<pid>-" first and ".req" last.
bool is_request_for(std::string_view name, std::uint32_t pid);

// The application's side: start after notes::start, stop before notes::stop (both on the
// user-interface thread). Start without a mailbox folder does nothing.
void start_bridge_host();
void stop_bridge_host();
// Whether the host runs, and its record's path (empty when it does not).
bool bridge_host_running();
std::string bridge_host_record_path();

namespace mcp_testing {
// Forgets the cached mailbox folder, so the next call works it out from the environment again.
void forget_bridge_dir();
// The watcher's wait between wake-ups when it has no change notifications (3000 ms unless set;
// 0 puts it back).
void set_watch_interval_ms(int ms);
// With `on` false the watcher does not ask for change notifications and wakes on its timer only.
void set_change_notifications(bool on);
}  // namespace mcp_testing

}  // namespace wren::mcp
