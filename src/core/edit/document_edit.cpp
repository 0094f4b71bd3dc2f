/*
 * Changes whole blocks of a document in place and hands back records of what was replaced. The
 * blocks are swapped by replace_blocks, called directly or through convert_block, replace_range
 * and renumber_lists. end_block_on_enter and insert_object_block return a bare record, while
 * unwrap_block passes its own through apply_replacement, which adds the renumbering of nearby
 * lists. A record's indexes fit the document as it stood at that edit, so records must keep their
 * order.
 */
#include "core/edit/document_edit.hpp"

#include <algorithm>

#include "core/dialect/block_shape.hpp"

namespace wren::core::edit {

using namespace dialect;

namespace {

const BlockTarget kParagraph{0, 1, false};

bool in_range(const Document& document, std::int32_t index) {
  return index >= 0 && static_cast<std::size_t>(index) < document.blocks.size();
}

// Cutting at each LF keeps blank lines and gives at least one line even for empty text: "a\n\nb"
// gives "a", "" and "b".
std::vector<std::u16string> code_lines(const Block& code) {
  std::vector<std::u16string> lines;
  const std::u16string text = code.code_text();
  std::size_t start = 0;
  for (;;) {
    const auto lf = text.find(u'\n', start);
    lines.push_back(text.substr(start, lf == std::u16string::npos ? lf : lf - start));
    if (lf == std::u16string::npos) break;
    start = lf + 1;
  }
  return lines;
}

// A copy of a code block holding `lines` [first, end): same fences and info, no source range.
Block code_part(const Block& code, const std::vector<std::u16string>& lines, std::int32_t first,
                std::int32_t end) {
  Block part = without_source_range(code);
  part.body() = join_lines(lines, first, end);
  // join_lines puts LFs only between lines, so the closing one is added here: "x" and "y" become
  // "x\ny\n".
  part.body() += u'\n';
  return part;
}

}  // namespace

TypingResult apply_replacement(Document& document, EditRecord record, BlockPosition caret,
                               TypingKind kind) {
  TypingResult result;
  result.caret = caret;
  result.kind = kind;
  if (!record.changed) return result;
  const std::int32_t first = record.first, inserted = record.inserted;
  result.records.push_back(std::move(record));
  // Runs on the document as already edited. The range reaches past the replaced blocks because a
  // changed item shifts the numbers after it; renumber_lists clamps it, so -2 is accepted when
  // `first` is 0.
  if (auto renumbered = renumber_lists(document, first - 2, first + inserted + 1))
    result.records.push_back(std::move(*renumbered));
  return result;
}

std::optional<std::pair<EditRecord, BlockPosition>> end_block_on_enter(Document& document,
                                                                       BlockPosition caret) {
  const std::int32_t b = caret.block;
  if (!in_range(document, b)) return std::nullopt;
  const Block& block = document.blocks[static_cast<std::size_t>(b)];
  if (block.kind == BlockKind::list_item || block.kind == BlockKind::quote) {
    if (!is_edit_blank(block.inline_text.text)) return std::nullopt;
    return std::pair{convert_block(document, b, kParagraph), BlockPosition{b, 0}};
  }
  if (block.kind != BlockKind::code) return std::nullopt;
  if (block.body().empty())
    return std::pair{replace_blocks(document, b, 1, {Block::empty({})}, std::nullopt),
                     BlockPosition{b, 0}};

  const std::vector<std::u16string> lines = code_lines(block);
  const auto count = static_cast<std::int32_t>(lines.size());
  std::int32_t start = 0, i = 0;
  for (; i < count; ++i) {
    const std::int32_t end =
        start + static_cast<std::int32_t>(lines[static_cast<std::size_t>(i)].size());
    if (start <= caret.offset && caret.offset <= end) break;
    start = end + 1;
  }
  // A caret past the last line leaves i == count, which must be tested before indexing.
  if (i == count || !is_edit_blank(lines[static_cast<std::size_t>(i)])) return std::nullopt;

  // The parts are built as copies before replace_blocks runs, since `block` refers into the
  // document it changes. A blank first or last line leaves no code part on that side.
  std::vector<Block> parts;
  if (i > 0) parts.push_back(code_part(block, lines, 0, i));
  parts.push_back(Block::empty({}));
  if (i + 1 < count) parts.push_back(code_part(block, lines, i + 1, count));
  // An upper code part keeps index b and pushes the empty block to b + 1.
  const BlockPosition after{i > 0 ? b + 1 : b, 0};
  return std::pair{replace_blocks(document, b, 1, std::move(parts), std::nullopt), after};
}

std::optional<TypingResult> unwrap_block(Document& document, std::int32_t index) {
  ensure_block(document);
  if (!in_range(document, index)) return std::nullopt;
  const Block& block = document.blocks[static_cast<std::size_t>(index)];
  std::optional<EditRecord> record;
  // A body of one unit still counts as empty, since it may be just the closing LF.
  if (block.kind == BlockKind::code && block.code_text().empty() && block.body().size() < 2)
    record = replace_blocks(document, index, 1, {Block::empty({})}, std::nullopt);
  else if (block.kind == BlockKind::list_item || block.kind == BlockKind::quote)
    record = convert_block(document, index, kParagraph);
  if (!record) return std::nullopt;
  return apply_replacement(document, std::move(*record), BlockPosition{index, 0},
                           TypingKind::unlist);
}

EditRecord insert_object_block(Document& document, BlockPosition a, BlockPosition b, Block block) {
  ensure_block(document);
  clamp_position(document, a);
  clamp_position(document, b);
  const BlockPosition earlier = std::min(a, b);
  // After an object block (offset 1) the new block goes below it; the search for the new one
  // must not stop at that object when the two are equal (a second divider under the first).
  const bool after_object =
      earlier.offset == 1 && document.blocks[static_cast<std::size_t>(earlier.block)].is_object();
  block = without_source_range(std::move(block));
  std::vector<Piece> pieces(1);
  pieces[0].kind = PieceKind::block;
  pieces[0].block = block;
  EditRecord record = replace_range(document, a, b, std::move(pieces), std::nullopt);
  // Limits the search to the blocks just put in, so an equal block further down is not taken for
  // the new one.
  const std::int32_t end =
      std::min(record.first + record.inserted, static_cast<std::int32_t>(document.blocks.size()));
  for (std::int32_t k = std::max(earlier.block + (after_object ? 1 : 0), 0); k < end; ++k) {
    if (document.blocks[static_cast<std::size_t>(k)] == block) {
      // The pieces hold no caret mark, so the record has no caret until this sets one.
      record.caret = BlockPosition{k, 1};
      break;
    }
  }
  return record;
}

std::u16string join_lines(const std::vector<std::u16string>& lines, std::int32_t first,
                          std::int32_t end) {
  std::u16string out;
  // Clamping both ends lets a range run past the lines without indexing outside them.
  first = std::max(first, 0);
  end = std::min(end, static_cast<std::int32_t>(lines.size()));
  for (std::int32_t i = first; i < end; ++i) {
    if (i > first) out += u'\n';
    out += lines[static_cast<std::size_t>(i)];
  }
  return out;
}

}  // namespace wren::core::edit
