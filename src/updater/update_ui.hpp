// The updater's conversation with the user, on the user-interface thread: starting a check,
// handling what the workers post back, the automatic check at launch, the questions and
// message boxes of the check and the install, and the progress window of a download.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/native_window.hpp"
#include "updater/appcast.hpp"
#include "updater/stage.hpp"

namespace wrenupdate {

using wren::NativeWindow;

enum class BoxIcon { Information, Warning };

// The two kinds of dialog. Empty members use the real ones: a message box run to its end, and
// the application's question dialog (a message box with the two buttons when none is
// installed). Tests install recorders.
struct DialogEnvironment {
  std::function<void(NativeWindow owner, const std::string& text, BoxIcon icon)> message_box;
  // (owner, instruction, content, first button, second button) → the first was chosen.
  std::function<bool(NativeWindow, const std::string&, const std::string&, const std::string&,
                     const std::string&)>
      ask;
};
DialogEnvironment& dialog_environment();

// Caption "Wrenfolio"; OK only.
void message_box(NativeWindow owner, const std::string& text, BoxIcon icon);
// True only for the first button; Escape and the close box give false.
bool ask(NativeWindow owner, const std::string& instruction, const std::string& content,
         const std::string& first, const std::string& second);

// Starts a check on the worker thread and returns at once. During a download it only brings
// the progress window forward; a request while a check runs is dropped.
void check_for_updates(NativeWindow owner, bool interactive);
// The check thread's body: fetches the feed, publishes it and, with an owner, posts
// "check finished".
void check_worker(bool interactive, NativeWindow owner);
// What the workers post, on the user-interface thread. Unknown kinds count as "check finished".
void on_update_message(NativeWindow owner, int kind, std::int64_t value);
// The launch's check, when the settings and the last check's time call for one. Its result is
// always posted (the owner of its dialogs is found when it arrives); `owner` is kept for the
// callers' symmetry.
void schedule_automatic_check(NativeWindow owner);

bool offer_update(NativeWindow owner, const AppcastItem& item);
void offer_install(NativeWindow owner, const StageResult& staged);
void show_check_error(NativeWindow owner, const std::string& error);
void show_update_without_key(NativeWindow owner, const AppcastItem& item,
                             const std::string& reason);
void show_up_to_date(NativeWindow owner);

// "Wrenfolio Update": the step, the megabytes, a bar and Cancel; not modal. A second call
// brings the one window forward.
void show_progress_window(NativeWindow owner);
void refresh_progress_window();
void close_progress_window();
// The window while it exists, else null.
NativeWindow progress_window();

}  // namespace wrenupdate
