// The command channel: runs application commands one at a time on the user-interface thread
// (the thread that iterates the default GLib main context), each answered exactly once.
//
// A command is a JSON object with a string "cmd" and its arguments. The channel parses it,
// finds it in the catalogue, checks the argument names and the external-control setting,
// waits (polling every 100 ms, at most 15 s) while the notes are still opening, and calls the
// handler. Whatever happens, the reply function gets one answer text, the answer written with
// its keys sorted at every depth; a command that has not answered 25 s after it started is
// answered with a time-out and the next one runs. A late or second answer is dropped.
//
// The channel is made on first use and lives for the process; nothing here is thread-safe,
// everything belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/json.hpp"
#include "mcp/catalogue.hpp"

namespace wren::mcp {

// Queues one command; `reply` receives the answer text later, exactly once.
void dispatch_json(std::string text, std::function<void(std::string)> reply);
// Starts the next queued command when none is running.
void pump();
// Parses and runs one command text; `reply` is given exactly one answer value (or none when the
// handler never answers: the caller's time-out covers that).
void run(const std::string& text, Reply reply);

// Runs `fn` once on the user-interface thread after at least the larger of `delay_ms` and
// 10 ms (a negative delay counts as 0). An empty function is ignored. An exception from `fn`
// is logged, never thrown through the main loop.
void run_after_delay(std::int64_t delay_ms, std::function<void()> fn);

// The refusal of a change while external control is off: "control" false beside the error.
wrenwin::JsonValue control_gate_json();

namespace mcp_testing {
// Tests only: shortens the 25 s limit of a command and the 15 s wait for the notes; the answer
// texts keep their numbers. Without arguments the real limits come back.
void set_limits(std::int64_t command_ms = 25000, std::int64_t notes_wait_ms = 15000);
}  // namespace mcp_testing

}  // namespace wren::mcp
