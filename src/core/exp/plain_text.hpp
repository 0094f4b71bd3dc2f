// A note's blocks as plain text: the "Text" export format, sharing as text and the plain-text
// flavour of a copied selection. No markers, no heading levels; tables as pipe-table lines.
#pragma once

#include <string>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::exp {

// One entry per block (an entry may hold LFs), entries joined with LF, none after the last.
std::u16string write_plain_text(const std::vector<dialect::Block>& blocks);
// A table block as pipe-table lines, each ending with LF: header, delimiter, one per row.
std::u16string table_text(const dialect::Block& table);

}  // namespace wren::core::exp
