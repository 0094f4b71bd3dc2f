// A desktop in the light appearance that never changes, so that runs draw alike.
#pragma once

#include <functional>

#include "foundation/theme.hpp"

namespace wren::bench {

class LightDesktop final : public SystemTheme {
 public:
  SystemThemeState read() override { return {}; }
  void watch(std::function<void()>) override {}
};

}  // namespace wren::bench
