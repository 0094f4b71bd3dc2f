/*
 * Carries one command to a running Wrenfolio through files in a shared folder and waits for the
 * answer file. mcp_bridge_request drives it: it lists the live host records and picks one, starts
 * the program and polls for a record when there is none, then writes a .req file and polls for the
 * .res file of the same base name. read_app_answer is a separate step that turns the returned text
 * into an object with a boolean "ok". The start-up wait and the program to launch are the only
 * state shared between calls, and a mutex guards both.
 */
#include "mcp/bridge_client.hpp"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>

#include "foundation/files.hpp"
#include "foundation/ids.hpp"
#include "mcp/channel.hpp"

// POSIX leaves this declaration to the program; launch_self passes it on so that the child gets
// the same environment.
extern char** environ;

namespace wren::mcp {
namespace {

using wrenwin::JsonValue;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A look for a host lists the folder and reads its records, while an answer poll tries a single
// path, so the latter can run far more often. At 100 ms, the default start-up wait of 20 s allows
// about 200 looks.
constexpr milliseconds kHostLookEvery{100};
constexpr milliseconds kAnswerPoll{15};
constexpr int kDefaultTimeoutSeconds = 60;

// lock guards both fields. An empty launch_program means the running executable itself.
struct ClientSettings {
  std::mutex lock;
  int start_wait_ms = 20000;
  std::string launch_program;
};

// The object is never deleted, so it stays usable for code that still runs while static objects
// are destroyed at exit.
ClientSettings& client_settings() {
  static ClientSettings* value = new ClientSettings;
  return *value;
}

// The set that isspace has in the C locale, independent of the current locale and defined for
// negative char values too.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Base 10 from the start: blanks and one sign allowed, up to the first non-digit; 0 without
// a digit. Wraps like the C conversions rather than failing.
template <class T>
T leading_number(std::string_view text) {
  // The value is gathered unsigned because unsigned overflow wraps where signed overflow would be
  // undefined. "-5x" stops at the x with 5, and the two's complement step below turns that into
  // -5.
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  if (negative) value = ~value + 1;
  return static_cast<T>(value);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z are folded; other bytes, those of UTF-8 sequences included, must be equal. The
// length test first keeps the index within both texts.
bool same_exe(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Reads the folder anew on each call, which is what lets the start-up loop notice a new record.
std::optional<HostRecord> find_host(const std::string& folder, const std::string& own_exe) {
  return pick_host(list_live_hosts(folder), own_exe, unix_now());
}

// Why no file can be written into the mailbox, in plain words ("the disk is full"); empty when
// one can, or the cause has no words a person could act on.
std::string unwritable_reason(const std::string& folder) {
  const std::string probe = folder + "/probe-" + core::new_uuid() + ".tmp";
  // O_EXCL makes the call fail rather than open something that already bears the name, so the
  // unlink below removes only a file made here.
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // fsync brings out errors such as a full disk that a buffered write may not report yet. errno
    // is saved at once because close and unlink can change it.
    if (::write(fd, "x", 1) != 1 || ::fsync(fd) != 0) err = errno;
    ::close(fd);
    ::unlink(probe.c_str());
  }
  // A folder gone missing is made again by the program's start.
  const char* words = err == ENOENT ? nullptr : core::error_words(err);
  return words ? words : "";
}

std::string unwritable_message(const std::string& folder, const std::string& reason) {
  return "Wrenfolio cannot take the request: its data folder (" + folder + ") cannot be written (" +
         reason + ").";
}

}  // namespace

const char* const kNoMailboxMessage =
    "the app data folder (~/.local/share/Wrenfolio) is not reachable, so the MCP bridge cannot be opened.";

bool parse_host_record(std::string_view text, HostRecord& record) {
  bool any_pid = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a line end, end is npos and substr takes the rest, so a last line that lacks its
    // newline is still read.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first '=' splits the line, so an exe path may contain more of them. Lines without
    // one and unknown keys are skipped, and a repeated key overwrites the earlier value.
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "pid") {
      record.pid = leading_number<std::uint32_t>(value);
      any_pid = true;
    } else if (key == "exe") {
      record.exe = std::string(value);
    } else if (key == "active") {
      record.active = leading_number<std::int64_t>(value);
    }
  }
  // any_pid keeps a pid that the caller's record held before the call from counting as one that
  // was read.
  return any_pid && record.pid != 0;
}

std::optional<HostRecord> pick_host(const std::vector<HostRecord>& records,
                                    std::string_view own_exe, std::int64_t now) {
  // These pointers refer into records and live only for this call; the winner is returned as a
  // copy.
  std::vector<const HostRecord*> fresh;
  for (const HostRecord& r : records)
    if (r.pid != 0 && host_record_current(r, now)) fresh.push_back(&r);
  if (fresh.empty()) return std::nullopt;
  std::vector<const HostRecord*> preferred;
  // An unknown own path is empty and would otherwise match records that carry no exe line.
  if (!own_exe.empty())
    for (const HostRecord* r : fresh)
      if (same_exe(r->exe, own_exe)) preferred.push_back(r);
  // The program match outranks activity: a record of this executable with active 100 wins over
  // another's with 900.
  const std::vector<const HostRecord*>& pool = preferred.empty() ? fresh : preferred;
  const HostRecord* best = pool.front();
  // Records with (active, written) of (100, 7), (200, 5) and (200, 9) yield the third. The strict
  // comparisons leave the earlier record in place on a full tie.
  for (const HostRecord* r : pool)
    if (r->active > best->active || (r->active == best->active && r->written > best->written)) best = r;
  return *best;
}

bool process_alive(std::uint32_t pid) {
  // kill reads 0 as the caller's own process group, so it must not get that far.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists but
  // may not be signalled by this user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::vector<HostRecord> list_live_hosts(const std::string& folder) {
  std::vector<HostRecord> live;
  if (folder.empty()) return live;
  for (const std::string& name : list_bridge_files(folder)) {
    if (!is_alive_name(name)) continue;
    const std::string path = folder + "/" + name;
    std::string text;
    if (!read_file_bytes(path, text)) continue;
    HostRecord record;
    // The time comes from the file and not from its text; parse_host_record fills only pid, exe
    // and active.
    record.written = file_written_time(path);
    if (!parse_host_record(text, record)) continue;
    record.held = record_lock_held(path);
    if (process_alive(record.pid))
      live.push_back(std::move(record));
    else
      ::unlink(path.c_str());  // another client may have done it already
  }
  return live;
}

void launch_self() {
  std::string program;
  {
    // The path is copied in a scope of its own, so the lock is not held during the spawn.
    ClientSettings& s = client_settings();
    std::lock_guard<std::mutex> guard(s.lock);
    program = s.launch_program;
  }
  if (program.empty()) program = exe_path_utf8();
  if (program.empty()) return;

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  if (posix_spawnattr_init(&attr) != 0) return;
  // From here on attr is initialised and has to be destroyed on this early way out as well.
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attr);
    return;
  }
  sigset_t defaults;
  // An ignored signal stays ignored across exec, and so does a blocked one stay blocked. The child
  // therefore gets default handling of SIGPIPE and SIGCHLD and an empty mask, whatever this
  // process has set.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  sigset_t empty;
  sigemptyset(&empty);
  // The signal sets stored below take effect only because their flags are named here.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so 0 to 2 already point at /dev/null when
  // everything from 3 up is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The program name is the sole argument, so no option of this process reaches the child.
  // posix_spawn does not search PATH, hence the full path.
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  posix_spawn(&child, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

BridgeOutcome mcp_bridge_request(std::string_view command, int timeout_seconds) {
  const std::string folder = mcp_bridge_dir();
  if (folder.empty()) return {false, kNoMailboxMessage};
  const std::string own_exe = exe_path_utf8();

  std::optional<HostRecord> chosen = find_host(folder, own_exe);
  if (!chosen) {
    // On a full disk no copy can show itself here, and a new one could not either.
    if (const std::string reason = unwritable_reason(folder); !reason.empty())
      return {false, unwritable_message(folder, reason)};
    launch_self();
    int wait_ms;
    {
      ClientSettings& s = client_settings();
      std::lock_guard<std::mutex> guard(s.lock);
      wait_ms = s.start_wait_ms;
    }
    const Clock::time_point until = Clock::now() + milliseconds(wait_ms);
    while (Clock::now() < until) {
      if (find_host(folder, own_exe)) break;
      std::this_thread::sleep_for(kHostLookEvery);
    }
    // The loop does not keep the record it found, and a host may also appear during the last
    // sleep, so one more look decides.
    chosen = find_host(folder, own_exe);
    if (!chosen)
      return {false,
              "Wrenfolio is not running and could not be started. Open the app and try again \u2014 the MCP "
              "server drives the running app."};
  }

  // The pid addresses the chosen host, and the shared base pairs the answer with its request.
  const std::string base = folder + "/" + std::to_string(chosen->pid) + "-" + core::new_uuid();
  const std::string request_path = base + ".req";
  const std::string answer_path = base + ".res";
  if (!write_file_atomic(request_path, command)) {
    // The cause is probed only after the failure; when the probe finds nothing it can put into
    // words, the general message follows.
    if (const std::string reason = unwritable_reason(folder); !reason.empty())
      return {false, unwritable_message(folder, reason)};
    return {false, "Wrenfolio could not take the request: writing it failed for an unexpected reason. "
                   "Try again."};
  }

  const int seconds = timeout_seconds < 1 ? kDefaultTimeoutSeconds : timeout_seconds;
  // The clock starts after the request is written, so start-up time is not taken from it. With the
  // defaults a call can block for about 20 s and then another 60 s.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    std::string answer;
    // A failed read simply means no answer yet, and the loop goes on.
    if (read_file_bytes(answer_path, answer)) {
      ::unlink(answer_path.c_str());
      // true says only that an answer arrived. The text may itself report a failure, which
      // read_app_answer brings out.
      return {true, std::move(answer)};
    }
    std::this_thread::sleep_for(kAnswerPoll);
  }
  ::unlink(request_path.c_str());  // a host that took it already is not affected
  // With the request deleted, a host that had not taken it cannot run it after the caller has been
  // told of the failure.
  return {false, "Wrenfolio did not answer within " + std::to_string(seconds) + " s."};
}

JsonValue read_app_answer(std::string_view text) {
  const std::string_view trimmed = trim_blanks(text);
  // substr(0, 6) on a shorter text returns what there is, so no length check is needed. " ERROR:
  // no such note" becomes the message "no such note".
  if (trimmed.substr(0, 6) == "ERROR:") return error_json(std::string(trim_blanks(trimmed.substr(6))));
  if (!trimmed.empty() && trimmed.front() == '{') {
    JsonValue value;
    if (JsonValue::parse(trimmed, &value) && value.type == JsonValue::object_type) {
      const JsonValue* ok = value.find("ok");
      // The object is passed on whole even when "ok" is false, which keeps the application's own
      // failure details. An "ok" of another kind, such as 1, counts as missing.
      if (ok != nullptr && ok->type == JsonValue::bool_type) return value;
      return error_json("the answer carries no \"ok\": " + std::string(trimmed));
    }
    return error_json("the answer is not valid JSON: " + std::string(trimmed));
  }
  return error_json("unexpected answer from Wrenfolio: " +
                    (trimmed.empty() ? std::string("(empty)") : std::string(trimmed)));
}

namespace mcp_testing {

void set_start_wait_ms(int ms) {
  ClientSettings& s = client_settings();
  std::lock_guard<std::mutex> guard(s.lock);
  // The fallback repeats the initial value in ClientSettings; the two have to be changed together.
  s.start_wait_ms = ms > 0 ? ms : 20000;
}

void set_launch_program(std::string path) {
  ClientSettings& s = client_settings();
  std::lock_guard<std::mutex> guard(s.lock);
  s.launch_program = std::move(path);
}

}  // namespace mcp_testing

}  // namespace wren::mcp
