// JSON the tool tests write inline, parsed; a text that does not parse fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/json.hpp"

namespace wren::testing {

inline wrenwin::JsonValue json(std::string_view text) {
  wrenwin::JsonValue value;
  std::string error;
  EXPECT_TRUE(wrenwin::JsonValue::parse(text, &value, &error)) << text << ": " << error;
  return value;
}

}  // namespace wren::testing
