// The desktop the notes service's theme reads: light, never asked, since a test machine may
// have no session bus.
#pragma once

#include <functional>

#include "foundation/theme.hpp"

namespace wren::testing {

class LightDesktop final : public SystemTheme {
 public:
  SystemThemeState read() override { return {}; }
  void watch(std::function<void()>) override {}
};

}  // namespace wren::testing
