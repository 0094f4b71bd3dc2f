/*
 * Takes an update from request to install, with dialogs on the UI thread and the slow work in a
 * single worker slot. A check claims the `checking` flag, fetches the feed on the worker, stores
 * it under the state's lock and posts a message; on_update_message hands that to check_finished,
 * which may offer the update. Accepting claims `staging` and uses the same slot for the download,
 * whose result comes back through staging_finished and leads to the install question. Each flag is
 * cleared before its message is posted, so the handler can join the worker. Dialogs go through
 * replaceable hooks first and fall back to GTK.
 */
#include "updater/update_ui.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core_hooks.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/thread_start.hpp"
#include "foundation/version.hpp"
#include "updater/install.hpp"
#include "updater/signature.hpp"
#include "updater/update_check.hpp"
#include "updater/updater_state.hpp"

namespace wrenupdate {

namespace {

const std::u16string kLog = u"updater.log";

// The check worker writes this and the UI thread copies it, both under state().lock. The function
// takes no lock itself, so a new caller must hold it while using the reference.
FeedResult& shared_feed() {
  static FeedResult result;
  return result;
}

void log(std::string_view text) { log_line(kLog, text); }

GtkWindow* gtk_owner(NativeWindow owner) { return reinterpret_cast<GtkWindow*>(owner); }

// The worker slot is touched on this thread only; a finished worker is joined before the slot
// is reused, and only once neither flag says it still runs.
void join_finished_worker() {
  UpdaterState& s = state();
  // Joining while a flag is set would freeze the UI thread for the rest of a check or download.
  // Once both are clear the worker has at most its final message left to post, so the wait is
  // short.
  if (s.worker.joinable() && !s.checking.load() && !s.staging.load()) s.worker.join();
}

// Runs `body` in the worker slot. A thread that cannot be started clears `flag` (taken by the
// caller) before the system error goes on to the caller, so later requests are not refused.
void start_worker(std::atomic<bool>& flag, std::function<void()> body) {
  UpdaterState& s = state();
  // A thread that has finished but was not joined still counts as joinable, and assigning over it
  // would end the program through std::terminate. This happens after a check that posted no
  // message, since no handler joined its worker.
  if (s.worker.joinable()) s.worker.join();
  try {
    s.worker = std::thread([body = std::move(body)] {
      wren::core::run_thread_start_hook();
      pthread_setname_np(pthread_self(), "wren-updater");
      body();
    });
  } catch (...) {
    flag.store(false);
    throw;
  }
}

void raise_progress_window() {
  if (NativeWindow window = progress_window()) gtk_window_present(gtk_owner(window));
}

// The check, posting its result when `post` is set.
void run_check(bool interactive, bool post) {
  // The fetch runs before the lock is taken, so the UI thread never waits for the network to read
  // the last result.
  FeedResult result = fetch_feed(feed_url());
  UpdaterState& s = state();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    shared_feed() = std::move(result);
  }
  // The order is store, clear, post. If the message went out before the flag was cleared,
  // check_finished could find `checking` still set and skip the join, and a new check could be
  // refused although this one was over.
  s.checking.store(false);
  if (post && s.notify) s.notify(kNotifyCheckFinished, interactive ? 1 : 0);
}

void start_staging(NativeWindow owner, const AppcastItem& item) {
  UpdaterState& s = state();
  bool expected = false;
  // Test and claim are one atomic step, so a second call returns before it can reset the counters
  // of a running download.
  if (!s.staging.compare_exchange_strong(expected, true)) return;
  s.cancel.store(false);
  s.stage.store(0);
  s.bytes_done.store(0);
  // The total starts as the length the feed announced. It may be 0, in which case the progress
  // text shows only the received amount and the bar stays at 0.
  s.bytes_total.store(item.enclosure_length);
  // Any earlier worker is waited for before the progress window appears; the join in start_worker
  // then has nothing left to do.
  if (s.worker.joinable()) s.worker.join();
  show_progress_window(owner);
  // The window shown above closes only when the result arrives, so the worker always reports,
  // with or without an owner.
  start_worker(s.staging, [notify = state().notify, item] { stage_worker(notify, item); });
}

void check_finished(NativeWindow owner, bool interactive) {
  FeedResult feed;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    // Copied out so that the lock is released before any dialog opens; a dialog can stay up for as
    // long as the user likes, and a worker storing its result would be held up.
    feed = shared_feed();
  }
  join_finished_worker();
  if (!feed.ok) {
    if (interactive) show_check_error(owner, feed.error);
    return;
  }
  // Only a feed that was read counts as a check, so a failure does not delay the next automatic
  // one. The time is stored before the user answers, so after "Later" a relaunch within 600
  // seconds does not ask again.
  wren::set_setting_string("wren_update_last_check", std::to_string(std::time(nullptr)));
  const std::optional<AppcastItem> item =
      choose_item(feed.items, wren::kBuildNumber, wren::kVersionText, machine_arch(), false);
  std::string reason;
  const bool has_key = has_update_key(&reason);
  // Failure was handled above, so `ok` is passed as true and ShowError cannot come back; Nothing
  // means an automatic check that found no update.
  switch (check_outcome(true, interactive, item.has_value(), has_key)) {
    case CheckOutcome::WithoutKey:
      log("update available but " + reason);
      show_update_without_key(owner, *item, reason);
      break;
    case CheckOutcome::Offer:
      if (offer_update(owner, *item)) {
        start_staging(owner, *item);
      } else {
        log("update " + display_version(*item) + " offered; Later");
      }
      break;
    case CheckOutcome::UpToDate:
      show_up_to_date(owner);
      break;
    case CheckOutcome::ShowError:
    case CheckOutcome::Nothing:
      break;
  }
}

void staging_finished(NativeWindow owner) {
  const StageResult result = last_stage_result();
  join_finished_worker();
  // Closed before the outcome is examined, so success, failure and cancelling all remove the
  // window, and no later dialog competes with it. A cancelled download then ends without a
  // message.
  close_progress_window();
  if (result.cancelled) return;
  if (result.ready) {
    offer_install(owner, result);
    return;
  }
  std::string text = result.message;
  if (!result.detail.empty()) text += "\n\n(" + result.detail + ")";
  message_box(owner, text, BoxIcon::Warning);
}

// The owner of the install route's dialogs while offer_install runs.
NativeWindow install_owner = nullptr;

// The install route's seams, where a test has not set its own: the warning box, the question
// and opening the Downloads folder.
void connect_install_environment() {
  InstallEnvironment& environment = install_environment();
  if (!environment.warning_box) {
    // The lambda reads install_owner when it is called instead of capturing the owner. The seams
    // stay set after the first install, and a captured owner would still be used for the next one.
    environment.warning_box = [](const std::string& text) {
      message_box(install_owner, text, BoxIcon::Warning);
    };
  }
  if (!environment.ask) {
    environment.ask = [](const std::string& instruction, const std::string& content,
                         const std::string& first, const std::string& second) {
      return ask(install_owner, instruction, content, first, second);
    };
  }
  if (!environment.show_in_file_manager) {
    environment.show_in_file_manager = [](const std::string& path) {
      wren::show_in_file_manager(path, true, nullptr);
    };
  }
}

// The message box and the question fallback: GtkMessageDialog run to its end.
int run_message_dialog(NativeWindow owner, GtkMessageType type, const std::string& text,
                       const std::string& first, const std::string& second) {
  // The text goes through "%s" because the argument is a printf format, and a percent sign in a
  // message or error would otherwise be read as a conversion.
  GtkWidget* box = gtk_message_dialog_new(gtk_owner(owner),
                                          owner ? GTK_DIALOG_DESTROY_WITH_PARENT
                                                : GtkDialogFlags(0),
                                          type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Wrenfolio");
  // An empty second label means a plain message with one OK button. For a question the second
  // choice is added first, which places it before the default button.
  if (second.empty()) {
    gtk_dialog_add_button(GTK_DIALOG(box), wren::tr("OK"), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(box), second.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(box), first.c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
  }
  // gtk_dialog_run runs a nested main loop, so other events, update messages included, can be
  // handled before it returns. Callers must not hold the state's lock here.
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response;
}

}  // namespace

DialogEnvironment& dialog_environment() {
  static DialogEnvironment environment;
  return environment;
}

void message_box(NativeWindow owner, const std::string& text, BoxIcon icon) {
  if (dialog_environment().message_box) {
    dialog_environment().message_box(owner, text, icon);
    return;
  }
  run_message_dialog(owner, icon == BoxIcon::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                     text, {}, {});
}

bool ask(NativeWindow owner, const std::string& instruction, const std::string& content,
         const std::string& first, const std::string& second) {
  if (dialog_environment().ask) {
    return dialog_environment().ask(owner, instruction, content, first, second);
  }
  // Second choice after the dialog hook: the application's own confirmation, if the core has one
  // connected. GTK is used only when neither is set.
  if (wren::app_internal::core_hooks().confirm_win32) {
    return wren::confirm_win32(owner, u"Wrenfolio", wren::to_utf16(instruction),
                               wren::to_utf16(content), wren::to_utf16(first),
                               wren::to_utf16(second));
  }
  // The GTK box is given one text, so the instruction and the content are joined by a line break.
  const std::string text = content.empty() ? instruction : instruction + "\n" + content;
  // Closing the box or pressing Escape gives another response than YES and so counts as the second
  // choice, "Later" in the update questions.
  return run_message_dialog(owner, GTK_MESSAGE_QUESTION, text, first, second) ==
         GTK_RESPONSE_YES;
}

void check_for_updates(NativeWindow owner, bool interactive) {
  UpdaterState& s = state();
  // Staging is tested first because it occupies the worker slot: start_worker would join it and
  // block the UI thread until the download ended.
  if (s.staging.load()) {
    raise_progress_window();
    return;
  }
  bool expected = false;
  // A request made while a check runs is dropped. From here the flag belongs to the worker, which
  // clears it in run_check, or to start_worker if the thread cannot start.
  if (!s.checking.compare_exchange_strong(expected, true)) return;
  start_worker(s.checking, [interactive, owner] { check_worker(interactive, owner); });
}

void check_worker(bool interactive, NativeWindow owner) {
  // The owner only decides whether a message is posted; no window is touched on this thread.
  // Without an owner the feed is still stored, but check_finished is not triggered, so the time of
  // the last check stays as it was.
  run_check(interactive, owner != nullptr);
}

void on_update_message(NativeWindow owner, int kind, std::int64_t value) {
  switch (kind) {
    case kNotifyRunCheck:
      schedule_automatic_check(owner);
      break;
    case kNotifyProgress:
      refresh_progress_window();
      break;
    case kNotifyStaged:
      staging_finished(owner);
      break;
    // Check results arrive here, as does any kind not named above. `value` is the interactive flag
    // that run_check posted as 1 or 0.
    default:
      check_finished(owner, value != 0);
      break;
  }
}

void schedule_automatic_check(NativeWindow) {
  UpdaterState& s = state();
  ScheduleInputs inputs;
  inputs.launched_before = wren::setting_bool("wren_update_launched_before", false);
  inputs.auto_check = wren::setting_double("wren_auto_check_updates", -1);
  std::string no_key;
  inputs.has_key = has_update_key(&no_key);
  inputs.last_check = wren::setting_string("wren_update_last_check", "0");
  inputs.now = std::time(nullptr);
  inputs.staging = s.staging.load();
  const ScheduleDecision decision = schedule_decision(inputs);
  // Saved before the switch because the flag can come with several actions, and some of the cases
  // return at once.
  if (decision.store_auto_check_on) wren::set_setting_double("wren_auto_check_updates", 1);
  switch (decision.action) {
    case ScheduleAction::MarkLaunched:
      // The first launch only leaves this mark; a later launch is the first that can check by
      // itself.
      wren::set_setting_bool("wren_update_launched_before", true);
      return;
    case ScheduleAction::SkipNoKey:
      log("automatic check skipped: " + no_key);
      return;
    case ScheduleAction::RaiseProgress:
      raise_progress_window();
      return;
    case ScheduleAction::Check: {
      bool expected = false;
      if (!s.checking.compare_exchange_strong(expected, true)) return;
      // At launch the focus has not arrived and the main window may not even exist yet, so
      // the launch's check always reports back: the services hub finds the owner of its
      // dialogs when the result arrives.
      start_worker(s.checking, [] { run_check(false, true); });
      return;
    }
    case ScheduleAction::Off:
    case ScheduleAction::TooSoon:
      return;
  }
}

bool offer_update(NativeWindow owner, const AppcastItem& item) {
  return ask(owner, wren::tr("A new version of Wrenfolio is available!"),
             update_available_text(item) + "\n" + wren::tr("Would you like to install it now?"),
             wren::tr("Install Update"), wren::tr("Later"));
}

void offer_install(NativeWindow owner, const StageResult& staged) {
  const std::string version = display_version(staged.item);
  const bool install =
      ask(owner, wren::tr("Ready to Install"),
          wren::tr_format("Wrenfolio %s has been downloaded and verified. Wrenfolio will quit and "
                          "relaunch with the new version.",
                          version.c_str()),
          wren::tr("Install and Relaunch"), wren::tr("Later"));
  // Declining only writes to the log; the install route is not entered and its seams are not
  // connected.
  if (!install) {
    log("install postponed by the user (Later)");
    return;
  }
  connect_install_environment();
  // Set just for the duration of the call, since the seams take their owner from here, and cleared
  // afterwards so that no pointer to a closed window is kept.
  install_owner = owner;
  install_with_helper(staged);
  install_owner = nullptr;
}

void show_check_error(NativeWindow owner, const std::string& error) {
  std::string text = std::string(wren::tr("Update Error!")) + "\n\n" +
                     wren::tr("An error occurred while retrieving update information. Please try "
                              "again later.");
  // The cause follows in brackets, for example "(HTTP 404)", under the translated general text.
  if (!error.empty()) text += "\n\n(" + error + ")";
  message_box(owner, text, BoxIcon::Warning);
}

void show_update_without_key(NativeWindow owner, const AppcastItem& item,
                             const std::string& reason) {
  // The reason is translated for the box here, while check_finished logs it untranslated.
  message_box(owner,
              std::string(wren::tr("A new version of Wrenfolio is available!")) + "\n\n" +
                  update_available_text(item) + "\n\n" + wren::tr_string(reason),
              BoxIcon::Information);
}

void show_up_to_date(NativeWindow owner) {
  // The version shown is that of the running program, not one from the feed, because no newer item
  // was chosen.
  message_box(owner,
              std::string(wren::tr("You're up to date!")) + "\n\n" +
                  wren::tr_format("Wrenfolio %s is currently the newest version available.",
                                  wren::kVersionText),
              BoxIcon::Information);
}

}  // namespace wrenupdate
