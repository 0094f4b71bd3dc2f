/*
 * Walks the blocks in document order, header cells before rows, and gathers attachment runs into
 * one list that also serves to detect repeats.
 */
#include "core/dialect/attachment_refs.hpp"

#include <algorithm>

namespace wren::core::dialect {
namespace {

void take_refs(const InlineText& text, std::vector<AttachmentRef>& out) {
  for (const InlineRun& run : text.runs) {
    if (run.kind != InlineKind::attachment || !run.attachment) continue;
    // Only the path is compared, so a later reference to the same path under another name is
    // dropped and the first one's fields are kept. The scan is linear in the paths found so far.
    bool seen = std::any_of(out.begin(), out.end(), [&](const AttachmentRef& ref) {
      return ref.path == run.attachment->path;
    });
    if (!seen) out.push_back(*run.attachment);
  }
}

}  // namespace

std::vector<AttachmentRef> attachment_refs(const std::vector<Block>& blocks) {
  std::vector<AttachmentRef> out;
  for (const Block& block : blocks) {
    switch (block.kind) {
      case BlockKind::paragraph:
      case BlockKind::heading:
      case BlockKind::list_item:
      case BlockKind::quote: take_refs(block.inline_text, out); break;
      case BlockKind::table:
        for (const TableCell& cell : block.header_cells()) take_refs(cell.content, out);
        for (const auto& row : block.rows())
          for (const TableCell& cell : row) take_refs(cell.content, out);
        break;
      default: break;
    }
  }
  return out;
}

}  // namespace wren::core::dialect
