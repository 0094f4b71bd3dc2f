// The stage worker: downloads the chosen package into the updates folder (or reuses a verified
// earlier download), verifies its length and signature, and unpacks it into a staging folder
// whose program must carry the version the feed promised. Nothing is unpacked or run before
// the signature verifies.
#pragma once

#include <string>

#include "updater/appcast.hpp"
#include "updater/updater_state.hpp"

namespace wrenupdate {

struct StageResult {
  bool ready = false;
  bool cancelled = false;
  std::string message;  // translated; empty unless it failed
  std::string detail;
  std::string package_path;
  std::string staging_folder;
  bool is_app_package = false;
  AppcastItem item;
};

// Runs the whole staging on the calling thread and returns its one result. Progress goes to
// the shared state; `notify` (empty for no window) hears of progress at most every 100 ms and
// at each stage change. The state's cancel flag stops the download.
StageResult stage_package(const Notify& notify, const AppcastItem& item);

// The thread body: stage_package, then publish_stage_result.
void stage_worker(Notify notify, AppcastItem item);
// Stores the result for the UI thread, clears the staging flag and posts "staged".
void publish_stage_result(const Notify& notify, StageResult result);
// The last published result.
StageResult last_stage_result();

}  // namespace wrenupdate
