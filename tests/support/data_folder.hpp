// Points the program's data folder at a private temporary folder for one test (or at none),
// with the settings as a new process would see them. Everything is put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/settings.hpp"
#include "support/temp_folder.hpp"

namespace wren::testing {

class ScopedDataFolder {
 public:
  // With `present` false no variable names a data folder: app_data_dir() is empty.
  explicit ScopedDataFolder(bool present = true) {
    for (const char* name : {"WREN_DEV_DATA_DIR", "XDG_DATA_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    if (present) ::setenv("WREN_DEV_DATA_DIR", temp_.path().c_str(), 1);
    settings_testing::forget_loaded_settings();
  }
  ~ScopedDataFolder() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
    settings_testing::forget_loaded_settings();
  }
  ScopedDataFolder(const ScopedDataFolder&) = delete;
  ScopedDataFolder& operator=(const ScopedDataFolder&) = delete;

  const std::filesystem::path& path() const { return temp_.path(); }
  std::filesystem::path log_file() const { return temp_.path() / "logs" / "wrenfolio.log"; }

 private:
  TempFolder temp_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace wren::testing
