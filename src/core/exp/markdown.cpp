/*
 * Turns blocks into export Markdown in two layers. An outer loop collects text entries block by
 * block and joins them with LF at the end. An inner step runs the dialect's serialiser on a
 * stripped copy of the inline text, then swaps attachment references for readable text.
 * Paragraphs, headings, list items, quotes and table cells pass through that inner step, so both
 * callbacks reach them. A note embed is parsed and sent back through the same loop.
 */
#include "core/exp/markdown.hpp"

#include <algorithm>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

using dialect::Block;
using dialect::BlockKind;

std::u16string inline_markdown(const dialect::InlineText& text, const IsDrawing& is_drawing,
                               const AttachmentText& attachment_text) {
  // Works on a copy because the serialiser must not see the stored fragments or the source flags;
  // the caller's text stays as it was and still supplies the attachment references below.
  dialect::InlineText copy = text;
  copy.fragments.clear();
  for (dialect::InlineRun& run : copy.runs) run.from_source = false;
  std::u16string out = dialect::inline_to_markdown(copy);
  for (const dialect::InlineRun& run : text.runs) {
    if (!run.attachment) continue;
    const dialect::AttachmentRef& ref = *run.attachment;
    std::optional<std::u16string> replacement;
    // The caller's text wins. Without it the kind decides, and an empty is_drawing callback makes
    // every attachment that is not a file an "[image]".
    if (attachment_text) replacement = attachment_text(ref);
    if (!replacement) {
      if (ref.kind == dialect::AttachmentKind::file)
        replacement = u"[file]";
      else if (is_drawing && is_drawing(ref))
        replacement = u"[drawing]";
      else
        replacement = u"[image]";
    }
    // An empty search string would match at position 0 and put the placeholder in front of the
    // text.
    if (ref.markdown.empty()) continue;
    // The reference is found by its Markdown text, not by position, since the serialised string
    // has other offsets than the runs. Two identical references are replaced one after the other,
    // because the first is already gone when the second is searched for.
    const std::size_t at = out.find(ref.markdown);
    if (at != std::u16string::npos) out.replace(at, ref.markdown.size(), *replacement);
  }
  return out;
}

std::u16string table_row_markdown(const std::vector<dialect::TableCell>& cells,
                                  const IsDrawing& is_drawing,
                                  const AttachmentText& attachment_text) {
  std::u16string out = u"| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += u" | ";
    out += inline_markdown(cells[i].content, is_drawing, attachment_text);
  }
  out += u" |";
  return out;
}

std::u16string write_markdown(const std::vector<Block>& blocks, const IsDrawing& is_drawing,
                              const AttachmentText& attachment_text) {
  std::vector<std::u16string> entries;
  std::int32_t counter = 0;
  for (const Block& block : blocks) {
    const bool numbered =
        block.kind == BlockKind::list_item && block.list_type == dialect::ListType::numbered;
    // Any block other than a numbered item, even an empty one, restarts the count, so items 1, 2,
    // a paragraph and another item give 1, 2 and then 1.
    if (!numbered) counter = 0;
    auto text = [&] { return inline_markdown(block.inline_text, is_drawing, attachment_text); };
    switch (block.kind) {
      case BlockKind::empty: entries.emplace_back(); break;
      case BlockKind::paragraph: entries.push_back(text()); break;
      case BlockKind::heading: {
        // An underlined heading becomes a level 1 heading followed by its own "---" entry; other
        // levels are forced into 1 to 6, so the cast to a size cannot see a negative number.
        const std::int32_t level = block.setext_underline ? 1 : std::clamp(block.level, 1, 6);
        entries.push_back(std::u16string(static_cast<std::size_t>(level), u'#') + u" " + text());
        if (block.setext_underline) entries.emplace_back(u"---");
        break;
      }
      case BlockKind::rule: entries.emplace_back(u"---"); break;
      case BlockKind::list_item: {
        std::u16string marker;
        if (block.list_type == dialect::ListType::numbered) {
          ++counter;
          marker = widen(std::to_string(counter)) + u". ";
        } else if (block.list_type == dialect::ListType::checkbox) {
          marker = block.is_checked() ? u"- [x] " : u"- [ ] ";
        } else {
          marker = u"- ";
        }
        // Two trailing spaces are Markdown's hard line break.
        entries.push_back(marker + text() + u"  ");
        break;
      }
      case BlockKind::quote: {
        // The depth is the number of '>' in the stored marker, whatever spaces stand between them:
        // "> > " gives ">>".
        const auto depth =
            static_cast<std::size_t>(std::count(block.marker.begin(), block.marker.end(), u'>'));
        entries.push_back(std::u16string(depth, u'>') + u" " + text() + u"  ");
        break;
      }
      case BlockKind::table: {
        // The writer puts pipes at both ends of its own rows; the empty cells that the stored
        // table's outer pipes split off are no columns and would come back as more of them.
        const bool outer = dialect::table_has_outer_pipes(block);
        auto row_markdown = [&](const std::vector<dialect::TableCell>& cells) {
          const auto [first, last] = dialect::table_column_range(cells, outer);
          return table_row_markdown({cells.begin() + static_cast<std::ptrdiff_t>(first),
                                     cells.begin() + static_cast<std::ptrdiff_t>(last)},
                                    is_drawing, attachment_text);
        };
        entries.push_back(row_markdown(block.header_cells()));
        const auto [first, last] = dialect::table_column_range(block.header_cells(), outer);
        std::u16string delimiter = u"|";
        // The first column adds no pipe of its own, because the string already starts with one:
        // two columns give "| --- | --- |".
        for (std::size_t i = first; i < last; ++i) delimiter += i == first ? u" --- " : u"| --- ";
        delimiter += u"|";
        entries.push_back(std::move(delimiter));
        for (const auto& row : block.rows()) entries.push_back(row_markdown(row));
        break;
      }
      case BlockKind::code: {
        const std::u16string code = block.code_text();
        const std::u16string fence = dialect::code_fence_for(code);
        entries.push_back(fence + trim(block.info()));
        // An empty body adds no entry, so the fences stand on adjacent lines instead of enclosing
        // a blank one.
        if (!block.body().empty()) entries.push_back(code);
        entries.push_back(fence);
        break;
      }
      case BlockKind::embed:
        if (block.embed_kind == dialect::EmbedKind::note)
          entries.push_back(
              write_markdown(dialect::parse(block.code_text()), is_drawing, attachment_text));
        else if (block.embed_kind == dialect::EmbedKind::table)
          entries.push_back(block.code_text());
        else
          entries.emplace_back(u"[attachment]");
        break;
      default: break;
    }
  }
  std::u16string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += u'\n';
    out += entries[i];
  }
  return out;
}

std::u16string to_markdown(const std::vector<Block>& blocks, const IsDrawing& is_drawing) {
  return write_markdown(blocks, is_drawing, {});
}

}  // namespace wren::core::exp
