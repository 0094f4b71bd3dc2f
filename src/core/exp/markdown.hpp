// Export Markdown: a note's blocks rewritten with one fixed set of markers, without the source
// fragments that keep a note's own text, and with attachment references turned into
// placeholders ("[image]", "[drawing]", "[file]") or into text the caller supplies. The note's
// own serialiser is `dialect::to_markdown`; this one is for text that leaves the note.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::exp {

using IsDrawing = std::function<bool(const dialect::AttachmentRef&)>;
using AttachmentText = std::function<std::optional<std::u16string>(const dialect::AttachmentRef&)>;

// `write_markdown` without attachment text.
std::u16string to_markdown(const std::vector<dialect::Block>& blocks,
                           const IsDrawing& is_drawing = {});
// Entries per block joined with LF, none after the last. Numbered items count from 1 again
// after any other block.
std::u16string write_markdown(const std::vector<dialect::Block>& blocks,
                              const IsDrawing& is_drawing, const AttachmentText& attachment_text);
std::u16string inline_markdown(const dialect::InlineText& text, const IsDrawing& is_drawing,
                               const AttachmentText& attachment_text);
// "| " + the cells' Markdown joined with " | " + " |".
std::u16string table_row_markdown(const std::vector<dialect::TableCell>& cells,
                                  const IsDrawing& is_drawing,
                                  const AttachmentText& attachment_text);

}  // namespace wren::core::exp
