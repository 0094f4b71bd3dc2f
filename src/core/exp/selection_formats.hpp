// A selection of a note in the four text flavours the editor's copy puts on the clipboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::exp {

struct SelectionFormats {
  std::u16string text;   // plain text
  std::string html;      // a whole page with the style sheet, no header, no attachments
  std::string markdown;  // the note's own syntax, so that a paste gives it back
  std::string rtf;

  bool operator==(const SelectionFormats&) const = default;
};

// The range between two offsets (from <= to) of the document made of `blocks`, its first and
// last blocks cut at them.
SelectionFormats copy_selection_formats(const std::vector<dialect::Block>& blocks,
                                        std::int32_t from, std::int32_t to);

}  // namespace wren::core::exp
