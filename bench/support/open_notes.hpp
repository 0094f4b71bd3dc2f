// A private data folder with the notes service open and external control on, made on first
// use and kept for the whole run of a benchmark program.
#pragma once

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "foundation/settings.hpp"
#include "notes/notes_service.hpp"
#include "notes/store_steps.hpp"
#include "support/light_desktop.hpp"

namespace wren::bench {

// A private data folder with the notes open and external control on, for the whole run.
class OpenNotes {
 public:
  OpenNotes() {
    char pattern[] = "/tmp/wren-bench-XXXXXX";
    folder_ = mkdtemp(pattern) ? pattern : "";
    setenv("WREN_DEV_DATA_DIR", folder_.c_str(), 1);
    wren::theme_testing::reset(std::make_unique<LightDesktop>());
    wren::notes::StoreSteps steps;
    steps.reconcile = [](wren::core::NoteStore&) {
      return wren::core::Result<wren::notes::ReconcileSummary>(wren::notes::ReconcileSummary{});
    };
    wren::notes::notes_testing::set_store_steps(steps);
    wren::notes::start();
    while (wren::notes::status() == wren::notes::status_opening)
      g_main_context_iteration(nullptr, TRUE);
    wren::set_setting_bool("WrenfolioAllowExternalControl", true);
  }
  ~OpenNotes() {
    wren::notes::stop();
    wren::theme_testing::reset(nullptr);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

inline OpenNotes& open_notes() {
  static OpenNotes notes;
  return notes;
}

}  // namespace wren::bench
