// Sections: 1 texts and lines, 2 paragraph list, 3 picking a paragraph, 4 name tables,
// 5 selections.
#include "core/script/change.hpp"

#include <algorithm>

#include "core/dialect/block_shape.hpp"
#include "foundation/text.hpp"

namespace wren::core::script {

using dialect::Block;
using dialect::BlockKind;
using dialect::InlineKind;

Change start_change(const dialect::Document& document) {
  Change change;
  change.document = document;
  // An input with no blocks gains one here. add_tag takes blocks.back() straight after this call,
  // which would be undefined on an empty list.
  dialect::ensure_block(change.document);
  return change;
}

// ---- 1 Texts and lines ------------------------------------------------------------------------

std::u16string trimmed(std::u16string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && is_unicode_space(text[a])) ++a;
  while (b > a && is_unicode_space(text[b - 1])) --b;
  return std::u16string(text.substr(a, b - a));
}

std::vector<std::u16string> lines_of(std::u16string_view text) {
  std::vector<std::u16string> lines;
  std::size_t from = 0;
  for (std::size_t lf = text.find(u'\n'); lf != std::u16string_view::npos;
       lf = text.find(u'\n', from)) {
    lines.emplace_back(text.substr(from, lf - from));
    from = lf + 1;
  }
  // The piece after the last LF is added even when it is empty, so the result has at least one
  // element: "a\n" gives "a" and "". paragraphs relies on this to list a block whose text is
  // empty.
  lines.emplace_back(text.substr(from));
  return lines;
}

std::u16string paragraph_text(std::u16string_view line) {
  std::u16string visible;
  visible.reserve(line.size());
  for (char16_t u : line)
    if (u != dialect::kObjectChar) visible += u;
  // Trimming comes after U+FFFC is dropped, so white space that stood beside an object goes too:
  // U+FFFC followed by " cat" reads "cat".
  return trimmed(visible);
}

// ---- 2 Paragraph list -------------------------------------------------------------------------

std::string attachment_kind_name(const dialect::AttachmentRef& ref, const IsDrawing& is_drawing) {
  if (ref.kind == dialect::AttachmentKind::drawing) return "drawing";
  if (ref.kind != dialect::AttachmentKind::image) return "file";
  // is_drawing may be an empty function, and calling one throws std::bad_function_call, so it is
  // tested first.
  return is_drawing && is_drawing(ref) ? "drawing" : "image";
}

std::string paragraph_type(const Block& block, std::u16string_view line,
                           const IsDrawing& is_drawing, std::optional<bool>& checked) {
  switch (block.kind) {
    case BlockKind::empty:
      return "empty";
    case BlockKind::paragraph: {
      if (!paragraph_text(line).empty()) return "p";
      for (const auto& run : block.inline_text.runs)
        if (run.kind == InlineKind::attachment && run.attachment)
          return attachment_kind_name(*run.attachment, is_drawing);
      return "empty";
    }
    case BlockKind::heading:
      // A setext heading reports "h1" whatever its level. Other levels are forced into 1 to 6, so
      // 0 gives "h1" and 9 gives "h6".
      if (block.setext_underline) return "h1";
      return "h" + std::to_string(std::clamp(block.level, 1, 6));
    case BlockKind::rule:
      return "rule";
    case BlockKind::list_item:
      if (block.list_type == dialect::ListType::checkbox) {
        // This is the one case that writes checked, so a caller must pass in an empty optional, as
        // paragraphs does with a fresh Paragraph.
        checked = block.is_checked();
        return "checkbox";
      }
      return block.list_type == dialect::ListType::numbered ? "numbered" : "bullet";
    case BlockKind::quote:
      return "quote";
    case BlockKind::table:
      return "table";
    case BlockKind::code:
      return "code";
    case BlockKind::embed:
      return "attachment";
  }
  return "p";
}

bool is_blank_line(const Block& block) {
  return block.kind == BlockKind::empty && block.raw.empty();
}

std::vector<Paragraph> paragraphs(const dialect::Document& document, const IsDrawing& is_drawing) {
  std::vector<Paragraph> list;
  const auto& blocks = document.blocks;
  if (blocks.empty() || (blocks.size() == 1 && is_blank_line(blocks[0]))) return list;
  std::int32_t offset = 0;
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    for (const std::u16string& line : lines_of(blocks[b].text())) {
      Paragraph p;
      p.index = static_cast<std::int32_t>(list.size());
      p.block = static_cast<std::int32_t>(b);
      p.start = offset;
      p.end = offset + static_cast<std::int32_t>(line.size());
      p.text = paragraph_text(line);
      p.type = paragraph_type(blocks[b], line, is_drawing, p.checked);
      // The extra 1 stands for the LF, counted the same way between lines of a block and between
      // blocks: blocks "ab" and "c\nd" give starts 0, 3 and 5. apply_block uses these starts as a
      // selection, so they count raw units, U+FFFC and outer spaces included.
      offset = p.end + 1;
      list.push_back(std::move(p));
    }
  }
  // At most one trailing line is dropped, so a note ending in two blank lines still lists one. The
  // block is checked as well as the type, because an empty-kind block with white space in raw also
  // has the type "empty" and stays listed.
  if (list.size() > 1 && list.back().type == "empty" && is_blank_line(blocks.back()))
    list.pop_back();
  return list;
}

std::vector<std::string> attachment_kinds(const dialect::Document& document,
                                          const IsDrawing& is_drawing) {
  std::vector<std::string> kinds;
  for (const Block& block : document.blocks) {
    switch (block.kind) {
      case BlockKind::paragraph:
      case BlockKind::heading:
      case BlockKind::list_item:
      case BlockKind::quote:
        for (const auto& run : block.inline_text.runs)
          if (run.kind == InlineKind::attachment && run.attachment)
            kinds.push_back(attachment_kind_name(*run.attachment, is_drawing));
        break;
      case BlockKind::embed:
        kinds.push_back(block.embed_kind == dialect::EmbedKind::note ? "note" : "attachment");
        break;
      default:
        break;
    }
  }
  return kinds;
}

// ---- 3 Picking a paragraph --------------------------------------------------------------------

const Paragraph* pick_paragraph(const std::vector<Paragraph>& list, std::int32_t index,
                                std::u16string_view match, std::string_view tool,
                                const ParagraphFilter& filter, std::string_view noun,
                                std::string& error) {
  const auto n = static_cast<std::int32_t>(list.size());
  const std::string name(tool);
  // An index of 0 or more decides alone: when it is out of range or refused by the filter, match
  // is not tried. The pointer returned points into list, so list must outlive it and stay
  // unmodified.
  if (index >= 0) {
    if (index < n) {
      const Paragraph& p = list[static_cast<std::size_t>(index)];
      if (!filter || filter(p)) return &p;
      error = name + ": paragraph " + std::to_string(index) + " is a " + p.type +
              " paragraph, not a " + std::string(noun) + ".";
      return nullptr;
    }
    error = name + ": the note has " + std::to_string(n) + " paragraphs (0\u2026" +
            std::to_string(std::max(n - 1, 0)) + "); there is no paragraph " +
            std::to_string(index) + ".";
    return nullptr;
  }
  // Trimmed and folded like the p.text it is compared with. A match of white space alone becomes
  // empty and is refused, since the second loop would find an empty string in any text.
  const std::u16string m = ascii_lower(trimmed(match));
  if (m.empty()) {
    error = name +
            " needs \"paragraph\" (an index from get_note with blocks:true) or \"match\" (text "
            "of the " +
            std::string(noun) + ").";
    return nullptr;
  }
  // A full pass for equality runs before the containing pass, so "milk" picks a later line "Milk"
  // over an earlier "Buy milk".
  for (const Paragraph& p : list)
    if ((!filter || filter(p)) && ascii_lower(p.text) == m) return &p;
  for (const Paragraph& p : list)
    if ((!filter || filter(p)) && ascii_lower(p.text).find(m) != std::u16string::npos) return &p;
  error = name + ": no " + std::string(noun) + " reads \u201C" + narrow(m) + "\u201D.";
  return nullptr;
}

// ---- 4 Name tables ----------------------------------------------------------------------------
// Function-local statics: the store's worker and the UI thread may ask first at the same time.

const std::vector<std::string>& block_names() {
  static const std::vector<std::string> names = {"h1",     "h2",       "h3",       "p",   "bullet",
                                                 "numbered", "checkbox", "quote", "code"};
  return names;
}

const std::map<std::string, edit::CommandKind, std::less<>>& block_commands() {
  using edit::CommandKind;
  // std::less<> lets find take a string_view without building a string, as apply_block does.
  static const std::map<std::string, CommandKind, std::less<>> commands = {
      {"h1", CommandKind::heading1},
      {"h2", CommandKind::heading2},
      {"h3", CommandKind::heading3},
      {"p", CommandKind::paragraph},
      {"numbered", CommandKind::ordered_list},
      {"bullet", CommandKind::unordered_list},
      {"checkbox", CommandKind::checkbox_list},
      {"quote", CommandKind::blockquote},
      {"code", CommandKind::code},
  };
  return commands;
}

// ---- 5 Selections -----------------------------------------------------------------------------

edit::Selection map_selection(edit::Selection selection, std::u16string_view old_text,
                              std::u16string_view new_text) {
  const dialect::TextEdit edit = dialect::diff_edit(old_text, new_text, 0);
  const std::int32_t s = edit.start;
  const std::int32_t r = edit.removed;
  const auto c = static_cast<std::int32_t>(edit.inserted.size());
  const std::int32_t low = std::min(selection.anchor, selection.caret);
  const std::int32_t high = std::max(selection.anchor, selection.caret);
  // With the difference at 3, 2 units removed and 5 inserted, a selection ending at 3 or before
  // stays. The <= also keeps a caret that sits right at an insertion in front of the new text.
  if ((r == 0 && c == 0) || high <= s) return selection;
  // Any overlap collapses the whole selection, even when one end lies outside the difference: in
  // that example both 4 to 4 and 1 to 9 become a caret at 8. A selection starting at 5 or later
  // shifts by 3.
  if (low < s + r) return {s + c, s + c};
  return {selection.anchor + c - r, selection.caret + c - r};
}

}  // namespace wren::core::script
