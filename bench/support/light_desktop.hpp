// A desktop in the light appearance that never changes, so that runs draw alike.
#pragma once

#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/theme.hpp"

namespace wren::bench {

class LightDesktop final : public SystemTheme {
 public:
  SystemThemeState read() override { return {}; }
  void watch(std::function<void()>) override {}
};

// Before the application starts: a data folder of the run's own, and the light desktop. Returns
// the folder, empty when none could be made.
inline std::string light_desktop_on_private_data() {
  char pattern[] = "/tmp/wren-bench-XXXXXX";
  std::string folder = ::mkdtemp(pattern) ? pattern : "";
  ::setenv("WREN_DEV_DATA_DIR", folder.c_str(), 1);
  theme_testing::reset(std::make_unique<LightDesktop>());
  return folder;
}

}  // namespace wren::bench
