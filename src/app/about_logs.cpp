/*
 * Composes the About text and finds, creates and opens the logs folder. The About dialog goes
 * through the shell, so without one nothing is shown, while the text itself can still be built.
 * Showing the logs starts from the folder path: an empty path ends in a message, and otherwise the
 * file manager gets the log file or, failing that, the folder.
 */
#include "app/about_logs.hpp"

#include <filesystem>

#include "app/app_window.hpp"
#include "app/core_hooks.hpp"
#include "app/shell_ops.hpp"
#include "canvas/canvas_engine.hpp"
#include "foundation/file_manager.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"
#include "foundation/version.hpp"

namespace wren {

// A window without a record passes a null canvas for the engine label, and without a shell the
// toolkit name is empty.
std::u16string about_text(int window) {
  const AppWindow* record = window_record(window);
  const std::string toolkit = shell() ? to_utf8(shell()->toolkit_name()) : std::string();
  const std::string engine = wrenwin::canvas_engine_label(record ? record->canvas : nullptr);
  std::u16string text = to_utf16(std::string("Version ") + kVersionText + " (" + kBuildNumber + ")");
  text += u"\n";
  text += wtr(u"Markdown notes for Linux.");
  text += u"\n\n";
  text += to_utf16("Window: " + toolkit + " \u00B7 Drawing: " + engine + " \u00B7 " +
                   tr("direct download"));
  text += u"\n\n\u00A9 2025 Tallowby";
  return text;
}

void show_about(int window) {
  if (shell()) shell()->about(window, wtr(u"About Wrenfolio"), about_text(window));
}

std::u16string logs_folder() {
  const std::u16string data = app_data_dir();
  if (data.empty()) return {};
  const std::u16string folder = data + u"/logs";
  core::create_private_directories(std::filesystem::path(to_utf8(folder)));
  return folder;
}

void show_logs(int window) {
  const std::u16string folder = logs_folder();
  if (folder.empty()) {
    show_message(window, u"Show Logs…", wtr(u"The logs folder could not be found."), true);
    return;
  }
  const std::string folder_utf8 = to_utf8(folder);
  const std::string log = folder_utf8 + "/wrenfolio.log";
  // With an error code the check does not throw; a log that cannot be examined counts as absent,
  // and the folder is shown instead.
  std::error_code ec;
  const bool has_log = std::filesystem::exists(log, ec);
  // The callback owns a copy of the path, so it does not depend on this function's locals.
  show_in_file_manager(has_log ? log : folder_utf8, has_log, [window, folder_utf8] {
    show_message(window, u"Show Logs…",
                 to_utf16(tr_format("The logs folder could not be shown: no app to show folders "
                                    "could be started. The logs are in %s.",
                                    folder_utf8.c_str())),
                 true);
  });
}

}  // namespace wren
