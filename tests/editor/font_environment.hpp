// The editor tests run under their own fontconfig file (DejaVu and Inter only), set before any
// font is loaded. The process's font context is dropped at the end; what fontconfig itself
// keeps until exit is left to the LeakSanitizer suppressions (libfontconfig only).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "editor/text_layout.hpp"

namespace wren::testing {

class EditorFontEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { editor::release_font_context(); }
};

inline const bool kEditorFontsConfigured = [] {
  ::setenv("FONTCONFIG_FILE", WREN_EDITOR_TEST_FONTS_CONF, 1);
  ::testing::AddGlobalTestEnvironment(new EditorFontEnvironment);
  return true;
}();

}  // namespace wren::testing
