// The notes service on a temporary data folder of its own, under the light theme and a clock
// the benchmark moves: what the main view's benchmarks stand on. Made once per process.
#pragma once

#include <glib.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/store/note_store.hpp"
#include "mainview/main_view.hpp"
#include "notes/notes_service.hpp"
#include "support/light_desktop.hpp"

namespace wren::bench {

inline void pump_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// A new empty folder under the temporary directory.
inline std::string temp_folder() {
  std::string path = (std::filesystem::temp_directory_path() / "wren-bench-XXXXXX").string();
  if (!::mkdtemp(path.data())) std::abort();
  return path;
}

inline core::NotePackage note_package(std::string id, std::string body) {
  core::NotePackage p;
  p.meta.id = std::move(id);
  p.meta.created = p.meta.modified = p.meta.date = 1000;
  p.markdown = std::move(body);
  return p;
}

struct NotesWorld {
  anim::Nanos now = 1'000'000'000;
  std::filesystem::path root;

  // `data` is the data folder when given (its notes already written); else a new empty one.
  explicit NotesWorld(std::filesystem::path data = {}) : root(std::move(data)) {
    if (root.empty()) {
      root = temp_folder();
      owned_ = true;
    }
    ::setenv("WREN_DEV_DATA_DIR", root.c_str(), 1);
    theme_testing::reset(std::make_unique<LightDesktop>());
    mainview_testing::set_clock([this] { return now; });
    notes::start();
    pump_until([] { return notes::status() != notes::status_opening; });
    if (notes::status() != notes::status_open) std::abort();
  }
  // The process ends with the world still alive: only its folder is taken away.
  ~NotesWorld() {
    std::error_code ec;
    if (owned_) std::filesystem::remove_all(root, ec);
  }

  // Saves the notes on the store's worker and waits for it.
  void save(std::vector<core::NotePackage> packages) {
    bool done = false;
    notes::with_store([&](core::NoteStore* store) {
      if (!store->ensure_system_labels().ok()) std::abort();
      for (core::NotePackage& p : packages)
        if (!store->save(std::move(p), 0).ok()) std::abort();
      notes::post_to_ui([&] { done = true; });
    });
    pump_until([&] { return done; });
  }

 private:
  bool owned_ = false;
};

}  // namespace wren::bench
