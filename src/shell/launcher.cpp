/*
 * Takes a start through steps that may each end it: launch_main sets up crash handling, lets the
 * command-line modes answer, offers the command line to a running instance, reports an offer left
 * unfinished, and otherwise swaps the process image with execv. Messages go through GTK functions
 * fetched at run time, so the dialog code may use the toolkit's types and constants but must not
 * call it directly. The order counts: the update repair comes before the modes, and the instance
 * lock is passed on before the exec.
 */
#include "shell/launcher.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/hand_off.hpp"
#include "feedback/crash_reporter.hpp"
#include "foundation/files.hpp"
#include "foundation/loaded_library.hpp"
#include "foundation/localisation.hpp"
#include "foundation/thread_start.hpp"
#include "mcp/console.hpp"
#include "updater/apply.hpp"

namespace wrenshell {
namespace {

// The toolkit's dialog calls, looked up when a message must be shown: linking the toolkit
// would load it, and its many libraries, for every start.
struct ToolkitDialog {
  // decltype takes the signature from the header without referring to the function, so no link
  // dependency arises.
  decltype(&gtk_init_check) init_check = nullptr;
  decltype(&gtk_message_dialog_new) message_dialog_new = nullptr;
  decltype(&gtk_window_set_title) window_set_title = nullptr;
  decltype(&gtk_dialog_run) dialog_run = nullptr;
  decltype(&gtk_widget_destroy) widget_destroy = nullptr;
};

std::optional<ToolkitDialog> load_toolkit_dialog() {
  // Static, so the library is opened on the first message only and stays open while the copied
  // pointers are in use.
  static const wren::LoadedLibrary toolkit("libgtk-3.so.0");
  ToolkitDialog calls;
  // All or nothing: one missing symbol gives nullopt, so callers need not test the single
  // pointers.
  if (!toolkit || !toolkit.find(calls.init_check, "gtk_init_check") ||
      !toolkit.find(calls.message_dialog_new, "gtk_message_dialog_new") ||
      !toolkit.find(calls.window_set_title, "gtk_window_set_title") ||
      !toolkit.find(calls.dialog_run, "gtk_dialog_run") ||
      !toolkit.find(calls.widget_destroy, "gtk_widget_destroy")) {
    return std::nullopt;
  }
  return calls;
}

// A modal message with one OK button; nothing without a display.
void show_message_box(const std::string& title, const std::string& text, GtkMessageType type) {
  const std::optional<ToolkitDialog> gtk = load_toolkit_dialog();
  // gtk_init_check returns false where gtk_init would end the process for want of a display.
  if (!gtk || !gtk->init_check(nullptr, nullptr)) return;
  // The text goes in as an argument of "%s", so a percent sign in a file name is shown and not
  // read as a format.
  GtkWidget* box =
      gtk->message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
  // Plain casts, because the GTK_WINDOW and GTK_DIALOG macros call the toolkit's type functions
  // and would need it linked.
  gtk->window_set_title(reinterpret_cast<GtkWindow*>(box), title.c_str());
  gtk->dialog_run(reinterpret_cast<GtkDialog*>(box));
  gtk->widget_destroy(box);
}

// Becomes the application, which finds the instance lock this process took.
int enter_application(char** argv) {
  const std::string folder = wren::exe_folder();
  const std::string program =
      folder.empty() ? std::string() : folder + "/" + wren::kApplicationFile;
  wren::app_internal::pass_instance_lock_on();
  // execv comes back only when it failed, so everything below is the error path. The arguments are
  // passed on unchanged.
  if (!program.empty()) ::execv(program.c_str(), argv);
  // errno is read before fprintf can change it; with no folder execv never ran, and ENOENT stands
  // in.
  const int error = program.empty() ? ENOENT : errno;
  std::fprintf(stderr, "wrenfolio: cannot start %s (%s)\n",
               program.empty() ? wren::kApplicationFile : program.c_str(), std::strerror(error));
  return 1;
}

}  // namespace

bool run_command_line_modes(int argc, char** argv, int* exit_code) {
  // The modes write into a local, since the caller may pass a null exit_code.
  int code = 0;
  // Before anything reads the program's files: a half-applied update is finished or undone.
  wrenupdate::finish_interrupted_update_at_start(argv);
  if (wren::mcp::run_command_line(argc, argv, code)) {
    if (exit_code) *exit_code = code;
    return true;
  }
  // Without a display the apply log alone tells the outcome.
  wrenupdate::helper_environment().message_box = [](const std::string& text, bool warning) {
    show_message_box(wren::tr("Wrenfolio Update"), text,
                     warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR);
  };
  if (wrenupdate::apply_update_main(argc, argv, code)) {
    if (exit_code) *exit_code = code;
    return true;
  }
  return false;
}

int report_unfinished_hand_off(const wren::UnfinishedHandOff& hand_off) {
  using Why = wren::UnfinishedHandOff::Why;
  wren::current_ui_language();
  // Joins the arguments with commas: "a" and "b" become "a, b". No arguments leave it empty, which
  // selects the wordings without names below.
  std::string names;
  for (const std::string& argument : hand_off.arguments)
    names += (names.empty() ? "" : ", ") + argument;
  std::string text;
  switch (hand_off.why) {
    case Why::waiting:
      text = names.empty()
                 ? std::string(wren::tr("Wrenfolio is already running but busy. Its window will "
                                        "come forward when Wrenfolio answers."))
                 : wren::tr_format(
                       "Wrenfolio is already running but busy: %s will open when Wrenfolio answers.",
                       names.c_str());
      break;
    case Why::too_long:
      // The names themselves are what is too long to show.
      text = wren::tr("Wrenfolio is already running, but the files could not be handed to it: "
                      "their names come to more than 4 MB. Open fewer files at a time.");
      break;
    case Why::not_taken:
      text = names.empty()
                 ? std::string(wren::tr(
                       "Wrenfolio is already running but did not answer. Try again in a moment."))
                 : wren::tr_format(
                       "Wrenfolio is already running but did not answer, so %s could not be "
                       "opened. Try again in a moment.",
                       names.c_str());
      break;
  }
  const bool waiting = hand_off.why == Why::waiting;
  // Printed before the dialog, which blocks until it is answered and does not appear at all
  // without a display.
  std::fprintf(stderr, "%s\n", text.c_str());
  show_message_box("Wrenfolio", text, waiting ? GTK_MESSAGE_INFO : GTK_MESSAGE_ERROR);
  // The running copy has what it was given: nothing failed, so trying again would open it twice.
  return waiting ? 0 : 1;
}

int launch_main(int argc, char** argv) {
  install_crash_handlers();
  wren::core::set_thread_start_hook(crash_thread_init);
  int exit_code = 0;
  if (run_command_line_modes(argc, argv, &exit_code)) {
    crash_set_exit_code(exit_code);
    return exit_code;
  }
  if (wren::hand_off_to_running_instance(argc, argv)) return 0;
  // Asked only after the hand-off returned false, to tell a running copy that did not answer from
  // there being none.
  if (const std::optional<wren::UnfinishedHandOff> unfinished = wren::unfinished_hand_off())
    return report_unfinished_hand_off(*unfinished);
  // A return from here means that the exec failed, so the exit code is 1.
  return enter_application(argv);
}

}  // namespace wrenshell
