// The console side of the mailbox: carries one application command to a running application
// (starting the program when none runs), waits for its answer, and reads that answer as an
// object with a boolean "ok".
//
// A request goes to the freshest live host, preferring one that runs this very program; it is
// named "<host pid>-<new uuid>.req", so concurrent clients never read each other's answers.
// Everything here blocks the calling thread; waits run on the steady clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.hpp"
#include "mcp/mailbox.hpp"

namespace wren::mcp {

struct BridgeOutcome {
  bool ok = false;   // an answer file was read
  std::string text;  // its bytes unchanged when ok, else the failure message
};

// The failure text when there is no mailbox folder.
extern const char* const kNoMailboxMessage;

// Sends `command` (JSON text, sent unchanged) and waits up to `timeout_seconds` (60 when below
// 1) for its answer. An unanswered request is deleted; a late answer stays for a host's
// start-up clean-up.
BridgeOutcome mcp_bridge_request(std::string_view command, int timeout_seconds);

// The answer as an object that always holds a boolean "ok": the object itself when it has one,
// else `error_json` of why not ("ERROR: …" answers become their trimmed message).
wrenwin::JsonValue read_app_answer(std::string_view text);

// The records of `folder` whose processes live; the records of processes that are gone are
// deleted, unreadable or malformed ones left alone.
std::vector<HostRecord> list_live_hosts(const std::string& folder);
// Fills pid, exe and active from a record's text; true when the last "pid" line gave non-zero.
bool parse_host_record(std::string_view text, HostRecord& record);
// The record to send to: current (host_record_current), of `own_exe` when one is
// (ASCII case ignored), then the latest `active`, then the latest `written`, then the first.
std::optional<HostRecord> pick_host(const std::vector<HostRecord>& records,
                                    std::string_view own_exe, std::int64_t now);
// Whether process `pid` exists (ours or not). A pid above INT_MAX would name a process group
// or every process, so it counts as gone.
bool process_alive(std::uint32_t pid);
// Starts this program as the normal application: its own session, /dev/null on 0-2 and no
// other descriptor inherited, so a client's pipes see their end when the console mode exits.
// A failure shows as no host appearing.
void launch_self();

namespace mcp_testing {
// The wait for a started application (20000 ms unless set; 0 puts it back).
void set_start_wait_ms(int ms);
// The program launch_self starts in place of this one; empty puts this one back.
void set_launch_program(std::string path);
}  // namespace mcp_testing

}  // namespace wren::mcp
