// The services hub: ties the background services to the user-interface thread (the GLib main
// loop of the default context), receives the command line of a second start, and starts and
// stops the feedback sender, the crash-report pickup, the keepalive and the updater.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/hand_off.hpp"
#include "app/native_window.hpp"

union _GdkEvent;

namespace wrenfeedback {
struct Attachment;
}

namespace wren {

// Starts the hub and the services once, after the core started; the socket is bound only by
// the holder of the instance lock.
void services_init();
// Stops the services and releases the socket and, last, the instance lock.
void services_shutdown();

// Offered each key event first; true when it was handled.
bool services_pre_translate(_GdkEvent* event);

// Opens the feedback window over `owner`, or brings it forward.
void open_feedback(NativeWindow owner);
// The feedback window's texts after a change of the interface language.
void feedback_chat_apply_language();

// Runs `job` on the user-interface thread, after the jobs posted before it. Any thread. Jobs
// posted after services_shutdown are dropped.
void hub_post(std::function<void()> job);

// Starts the keepalive thread when diagnostics may be sent and the transport is on; false
// when none runs.
bool start_keepalive();

// The feedback window's send callback: true when the report was queued, else `error` (may be
// null) says why.
bool send_feedback(double time_id, const std::string& text,
                   const std::vector<wrenfeedback::Attachment>& attachments, const std::string& tag,
                   std::string* error);

namespace app_internal {

// What a hand-off delivers on the user-interface thread: the arguments in order (files as
// full paths, "--new-note" and note links as given) and the sender's startup id, if any.
using HandOffReceiver =
    std::function<void(const std::vector<std::string>& arguments, const std::string& startup_id)>;
// Replaces what receives the arguments (the core opens them); null restores that.
void set_hand_off_receiver(HandOffReceiver receiver);

// The window functions the shell gives the hub to bring a window forward after a hand-off.
struct ActivationHooks {
  std::function<void(NativeWindow, const std::string& startup_id)> set_startup_id;
  std::function<bool(NativeWindow)> is_active;
  std::function<void(NativeWindow)> request_attention;
};
void set_activation_hooks(ActivationHooks hooks);

// How long a connection may take to deliver its frame (5 s), for tests.
void set_hub_client_timeout(std::chrono::milliseconds timeout);
// Replaces the keepalive request (a GET of the service's health address), for tests.
void set_keepalive_request(std::function<void()> request);

}  // namespace app_internal

}  // namespace wren
