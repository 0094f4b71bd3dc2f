// An editor on an animator with a fake clock, a view and a recorder of its callbacks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dialect/parse.hpp"
#include "editor/editor.hpp"
#include "font_environment.hpp"
#include "foundation/text.hpp"

namespace wren::editor::testing {

using Calls = std::vector<std::string>;
// Nanoseconds in a millisecond: 600 * kMs is 600 ms.
inline constexpr anim::Nanos kMs = 1'000'000;

struct EditorFixture : ::testing::Test {
  anim::Nanos clock = 1000 * kMs;
  // Reads the clock through the lambda, so a test moves time by assigning to it. The editor keeps
  // a pointer to the animator and must stay declared after it, to be destroyed first.
  anim::Animator animator{[this] { return clock; }};
  Editor editor{&animator};
  Calls calls;
  std::vector<std::vector<std::int32_t>> live_rules;

  EditorFixture() {
    editor.on_redraw = [this] { calls.push_back("redraw"); };
    editor.on_edit = [this] { calls.push_back("edit"); };
    editor.on_change = [this](Change c) {
      calls.push_back("change " + std::to_string(static_cast<int>(c)));
    };
    editor.on_live_rules = [this](const std::vector<std::int32_t>& r) { live_rules.push_back(r); };
  }

  void load(const std::u16string& markdown, bool read_only = false) {
    editor.set_markdown(markdown, read_only);
    // Drops what loading itself reported, so tests see only later calls; live_rules is kept.
    calls.clear();
  }
};

}  // namespace wren::editor::testing
