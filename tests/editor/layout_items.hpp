// A paragraph as the layout and drawing tests hand it to the text layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"
#include "editor/records.hpp"

namespace wren::testing {

inline editor::LayoutItem item_of(std::u16string text,
                                  std::vector<core::dialect::InlineRun> runs = {}) {
  editor::LayoutItem item;
  item.text = std::move(text);
  item.runs = std::move(runs);
  item.length = static_cast<std::int32_t>(item.text.size());
  return item;
}

}  // namespace wren::testing
