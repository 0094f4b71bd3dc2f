// Notes as the editing and script tests build them from Markdown and write them back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"

namespace wren::testing {

inline core::dialect::Document doc_of(std::u16string_view markdown) {
  return core::dialect::Document{core::dialect::parse(markdown)};
}

inline std::u16string md(const std::vector<core::dialect::Block>& blocks) {
  return core::dialect::to_markdown(blocks);
}

}  // namespace wren::testing
