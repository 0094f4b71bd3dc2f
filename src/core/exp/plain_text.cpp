/*
 * Writes each block's bare text as an entry and puts an LF between entries. List numbers, markers
 * and the choice of empty blocks to leave out come from the helpers shared with the flat
 * paragraphs.
 */
#include "core/exp/plain_text.hpp"

#include "core/exp/flat.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

using dialect::Block;
using dialect::BlockKind;

namespace {

std::u16string row_text(const std::vector<dialect::TableCell>& cells) {
  // A row without cells is a blank line, not a pair of pipes.
  if (cells.empty()) return u"\n";
  std::u16string line = u"| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) line += u" | ";
    line += cells[i].content.text;
  }
  return line + u" |\n";
}

// Puts a space in front of each line, so "a" and "b" become " a" and " b".
std::u16string code_lines(const Block& block) {
  if (block.body().empty()) return {};
  std::u16string entry;
  bool first = true;
  for (const std::u16string& line : split_lines(block.code_text())) {
    if (!first) entry += u'\n';
    first = false;
    entry += u' ';
    entry += line;
  }
  return entry;
}

}  // namespace

std::u16string table_text(const Block& table) {
  std::u16string out = row_text(table.header_cells());
  if (!table.header_cells().empty()) {
    // The first column is written here and the loop starts at 1: two columns give "| --- | ---",
    // then the closing " |".
    out += u"| ---";
    for (std::size_t i = 1; i < table.header_cells().size(); ++i) out += u" | ---";
    out += u" |";
  }
  out += u'\n';
  for (const auto& row : table.rows()) out += row_text(row);
  return out;
}

std::u16string write_plain_text(const std::vector<Block>& blocks) {
  std::u16string out;
  bool first = true;
  auto entry = [&](std::u16string_view text) {
    // The LF goes before an entry, so an empty entry still takes up a line and none follows the
    // last.
    if (!first) out += u'\n';
    first = false;
    out += text;
  };
  ListNumbering numbering;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    // Called for each block, even one that is then left out, so that the numbering sees the whole
    // sequence.
    const std::int32_t number = numbering.next(block);
    const std::u16string& text = block.inline_text.text;
    switch (block.kind) {
      case BlockKind::empty:
        if (!adds_nothing_after(blocks, i)) entry(block.raw);
        break;
      case BlockKind::paragraph: entry(text); break;
      case BlockKind::heading:
        entry(block.setext_underline ? text + u"\n" + std::u16string(kRuleLine) : text);
        break;
      case BlockKind::rule: entry(kRuleLine); break;
      case BlockKind::list_item: entry(list_marker(block, number) + u" " + text); break;
      case BlockKind::quote: entry(u" " + text); break;
      // The table text already ends with LF, so a following entry is set off by a blank line.
      case BlockKind::table: entry(table_text(block)); break;
      case BlockKind::code: entry(code_lines(block)); break;
      case BlockKind::embed:
        if (block.embed_kind == dialect::EmbedKind::note)
          entry(u"[" + trim(block.code_text()) + u"]");
        else
          entry(std::u16string(1, dialect::kObjectChar));
        break;
      default: break;
    }
  }
  return out;
}

}  // namespace wren::core::exp
