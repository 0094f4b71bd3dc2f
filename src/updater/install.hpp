// Installing a staged update: in place through the apply helper, or, when the program folder
// cannot be written, by leaving the verified package in Downloads for the user.
#pragma once

#include <functional>
#include <string>

#include "updater/stage.hpp"

namespace wrenupdate {

// What installing needs from outside; tests replace the folders and record the dialogs.
struct InstallEnvironment {
  std::string appdir;     // empty: the running program's folder
  std::string downloads;  // used when `use_downloads` is set; else the user's Downloads
  bool use_downloads = false;
  std::function<void(const std::string& text)> warning_box;
  // (instruction, content, first button, second button) → the first was chosen.
  std::function<bool(const std::string&, const std::string&, const std::string&,
                     const std::string&)>
      ask;
  std::function<void(const std::string& path)> show_in_file_manager;
};
InstallEnvironment& install_environment();

// Copies the staged program to updates/apply and starts it as the helper, then quits through
// the application's hook. Returns whether the helper was started.
bool install_with_helper(const StageResult& staged);

}  // namespace wrenupdate
