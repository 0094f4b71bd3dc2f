/*
 * Runs queued command texts one after another on the default GLib main context. dispatch_json
 * queues an entry and schedules pump, which takes the front entry, arms its time-out and hands the
 * text to run. That checks the request and calls the handler, directly or through NotesWait once
 * the notes are open. Answers, refusals and the time-out meet in finish, which frees the channel
 * and schedules the next pump. The queue and limits are function-local statics without a lock, so
 * the order rests on staying on one thread.
 */
#include "mcp/channel.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <memory>
#include <utility>

#include "foundation/text.hpp"
#include "notes/notes_service.hpp"

namespace wren::mcp {
namespace {

using wrenwin::JsonValue;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMinimumDelayMs = 10;
constexpr std::int64_t kNotesPollMs = 100;

struct Limits {
  std::int64_t command_ms = 25000;
  std::int64_t notes_wait_ms = 15000;
};

Limits& limits() {
  static Limits value;
  return value;
}

struct Entry {
  std::string text;
  std::function<void(std::string)> reply;
};

struct Channel {
  bool busy = false;
  std::deque<Entry> queue;
  // Raised by pump for each command it starts; as pump starts nothing while `busy` is set, an
  // unanswered command holds the latest number.
  std::uint64_t sequence = 0;
};

Channel& channel() {
  static Channel* value = new Channel;  // lives for the process
  return *value;
}

// ---- Timers on the user-interface thread's loop ----------------------------------------

gboolean fire_once(gpointer data) {
  // Nothing may unwind through GLib's C frames; the command's time-out still answers.
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& e) {
    notes::log(std::string("job failed: ") + e.what());
  } catch (...) {
    notes::log("job failed: unknown exception");
  }
  // Makes GLib destroy the source, which in turn calls drop_function on the closure.
  return G_SOURCE_REMOVE;
}

void drop_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// ---- Running one command ---------------------------------------------------------------

// What the running command's `finish` shares with its time-out and its handler.
struct Answering {
  // Set by the first answer. If a handler answers after 3 s, the time-out still fires at 25 s,
  // finds this true and changes nothing.
  bool done = false;
  std::function<void(std::string)> reply;
  std::uint64_t sequence = 0;
};

void finish(Answering& state, const JsonValue& answer) {
  if (state.done) return;
  state.done = true;
  // Moved to a local so that the caller's captures need not live as long as the pending time-out,
  // which still holds `state`.
  std::function<void(std::string)> reply = std::move(state.reply);
  Channel& ch = channel();
  // Freed before the reply runs, so that a reply that throws cannot hold the channel.
  if (state.sequence == ch.sequence) {
    ch.busy = false;
    // Goes through the loop instead of calling pump here, so the next command never starts nested
    // inside this one's answer.
    run_after_delay(0, pump);
  }
  if (reply) reply(answer.dump(true));
}

// Adds "ok": true to a success and hands it on; an answer that says "ok" itself passes as is.
Reply wrap_success(Reply reply) {
  return [reply = std::move(reply)](JsonValue value) {
    // Any other value is replaced, not wrapped: a handler that answers 5 gives the client just
    // "ok": true.
    if (value.type != JsonValue::object_type) value = json_object();
    if (value.find("ok") == nullptr) value.set("ok", JsonValue(true));
    reply(std::move(value));
  };
}

// A handler that answers later must copy what it needs, since `args` may be freed once this call
// returns. An empty handler throws std::bad_function_call and so is answered as an error too. If a
// handler throws after answering, finish drops the second answer.
void invoke_handler(const Command& command, const std::shared_ptr<Args>& args, const Reply& reply) {
  try {
    command.handler(*args, wrap_success(reply));
  } catch (const Refusal& refusal) {
    reply(error_json(refusal.message()));
  } catch (const std::exception& e) {
    reply(error_json(command.name + ": " + e.what()));
  }
}

// One waiting step for the notes; each scheduled step holds the waiter alive.
struct NotesWait : std::enable_shared_from_this<NotesWait> {
  const Command* command = nullptr;
  std::shared_ptr<Args> args;
  Reply reply;
  Clock::time_point deadline;

  // The status is looked at before the clock, so notes that open just before the last poll still
  // serve the command. The command's own time-out keeps running meanwhile: after a 14 s wait, the
  // handler has about 11 s of the 25 left.
  void step() {
    switch (notes::status()) {
      case notes::status_open: invoke_handler(*command, args, reply); return;
      case notes::status_failed:
        reply(error_json("Wrenfolio could not open its notes: " + to_utf8(notes::error_text())));
        return;
      default:
        if (Clock::now() < deadline) {
          run_after_delay(kNotesPollMs, [self = shared_from_this()] { self->step(); });
          return;
        }
        reply(error_json("Wrenfolio is still loading its notes; try again in a moment."));
    }
  }
};

bool is_trailing_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

JsonValue control_gate_json() {
  JsonValue failure = error_json(
      "external control is disabled: turn on Edit \u25b8 Preferences\u2026 \u25b8 Advanced "
      "\u25b8 \u201cAllow "
      "external control (MCP)\u201d to let scripts and MCP clients change notes. Reading still "
      "works with it "
      "off.");
  put(failure, "control", false);
  return failure;
}

void run_after_delay(std::int64_t delay_ms, std::function<void()> fn) {
  if (!fn) return;
  // The upper bound keeps the cast from wrapping: 4294967296 would become 0, but is cut to
  // 4294967295.
  const std::int64_t ms = std::clamp<std::int64_t>(delay_ms, kMinimumDelayMs, UINT_MAX);
  GSource* source = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(source, fire_once, new std::function<void()>(std::move(fn)), drop_function);
  g_source_attach(source, g_main_context_default());
  // The context took its own reference on attaching; with ours gone, the source is freed after it
  // fires.
  g_source_unref(source);
}

void dispatch_json(std::string text, std::function<void(std::string)> reply) {
  channel().queue.push_back(Entry{std::move(text), std::move(reply)});
  run_after_delay(0, pump);
}

void pump() {
  Channel& ch = channel();
  if (ch.busy || ch.queue.empty()) return;
  // Set before run, because a handler may answer within that call and finish must then be able to
  // clear it.
  ch.busy = true;
  auto state = std::make_shared<Answering>();
  state->sequence = ++ch.sequence;
  Entry entry = std::move(ch.queue.front());
  ch.queue.pop_front();
  state->reply = std::move(entry.reply);
  // The reply outlives this call (handlers may answer from a later turn of the loop), so it
  // holds the shared state only.
  Reply reply = [state](JsonValue answer) { finish(*state, answer); };
  // Armed before the command starts, so the wait for the notes counts too.
  run_after_delay(limits().command_ms,
                  [reply] { reply(error_json("the command did not finish within 25 s.")); });
  run(entry.text, reply);
}

void run(const std::string& text, Reply reply) {
  std::string_view trimmed = text;
  while (!trimmed.empty() && is_trailing_blank(trimmed.back())) trimmed.remove_suffix(1);

  auto args = std::make_shared<Args>();
  if (!JsonValue::parse(trimmed, &args->request) || args->request.type != JsonValue::object_type) {
    reply(error_json("a command is a JSON object with a string \"cmd\", e.g. {\"cmd\":\"ping\"}."));
    return;
  }
  const JsonValue* name = args->request.find("cmd");
  if (name == nullptr || name->type != JsonValue::string_type || name->text.empty()) {
    reply(error_json("the JSON object has no string \"cmd\"."));
    return;
  }
  const Command* command = find_command(name->text);
  if (command == nullptr) {
    JsonValue failure = error_json("unknown command \u201c" + name->text + "\u201d.");
    JsonValue names = json_array();
    for (const Command& known : command_catalogue_get())
      json_append(names, json_string(known.name));
    put(failure, "commands", std::move(names));
    reply(std::move(failure));
    return;
  }
  args->command = name->text;

  try {
    // Comes before the gate, so a misspelt argument is reported as such and the mutating test sees
    // known names only.
    args->check_unknown(argument_names(*command));
  } catch (const Refusal& refusal) {
    reply(error_json(refusal.message()));
    return;
  }
  // Tested before the wait for the notes, so a refused change is answered at once. An empty test
  // marks a reading command, for which the setting is not consulted.
  if (command->mutating_when && command->mutating_when(*args) && !external_control_allowed()) {
    reply(control_gate_json());
    return;
  }

  if (!command->needs_notes) {
    invoke_handler(*command, args, reply);
    return;
  }
  auto wait = std::make_shared<NotesWait>();
  wait->command = command;
  wait->args = std::move(args);
  wait->reply = std::move(reply);
  wait->deadline = Clock::now() + std::chrono::milliseconds(limits().notes_wait_ms);
  wait->step();
}

namespace mcp_testing {
// Both limits are read as a command starts, so a change leaves a running command's time-out and
// deadline alone.
void set_limits(std::int64_t command_ms, std::int64_t notes_wait_ms) {
  limits() = Limits{command_ms, notes_wait_ms};
}
}  // namespace mcp_testing

}  // namespace wren::mcp
