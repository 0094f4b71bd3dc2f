// A selection rendered into the formats the clipboard carries: plain text, HTML, Markdown and
// RTF. Until the rich writers are here, HTML and RTF stay empty and the clipboard leaves those
// formats out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::exp {

struct SelectionFormats {
  std::u16string plain_text;
  std::string html;      // UTF-8; empty when not rendered
  std::string markdown;  // UTF-8, export Markdown
  std::string rtf;       // empty when not rendered

  bool operator==(const SelectionFormats&) const = default;
};

// The document range [from, to) (ordered, clamped) in every clipboard format; all empty for an
// empty range.
SelectionFormats copy_selection_formats(const std::vector<dialect::Block>& blocks,
                                        std::int32_t from, std::int32_t to);

}  // namespace wren::core::exp
