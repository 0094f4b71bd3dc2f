/*
 * Turns pasted text into blocks and builds the document that results from putting them where the
 * selection was. Text goes through parse_pasted, which cleans it line by line before parsing, and
 * the blocks then reach insert_blocks by way of splice_blocks. The insertion works on a copy from
 * which the selection has been removed, so the caller's list stays as it was, and no state is kept
 * between calls. The tests for whether text looks like Markdown stand apart from that path: they
 * read the raw text and build no blocks.
 */
#include "core/dialect/paste.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/dialect/block_shape.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/text_scan.hpp"
#include "core/edit/edit_record.hpp"
#include "foundation/text.hpp"

namespace wren::core::dialect {
namespace {

using scan::is_space_or_tab;

// Not a space and not U+0009 … U+000D.
bool is_visible(char16_t c) { return c != u' ' && (c < 0x09 || c > 0x0D); }

// ASCII only, so an accented letter does not count; "_" itself does.
bool is_word_char(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'_';
}

std::size_t skip_spaces(std::u16string_view s, std::size_t i) {
  while (i < s.size() && is_space_or_tab(s[i])) ++i;
  return i;
}

// At least one space or tab at `i`, then a visible character.
bool gap_then_text(std::u16string_view s, std::size_t i) {
  const std::size_t j = skip_spaces(s, i);
  return j > i && j < s.size() && is_visible(s[j]);
}

// Rewrites "  - [X] done" as "  [x] done": the indent is kept, the bullet and its gap go, the mark
// becomes lower case and the gap after "]" becomes one space. A line that fails a test comes back
// as it was.
std::u16string normalize_task_line(std::u16string_view line) {
  const std::size_t indent = skip_spaces(line, 0);
  std::size_t i = indent;
  if (i >= line.size() || (line[i] != u'-' && line[i] != u'*' && line[i] != u'+'))
    return std::u16string(line);
  const std::size_t bracket = skip_spaces(line, i + 1);
  // The length test stands before the reads it protects: bracket + 2 must still be inside the
  // line.
  if (bracket == i + 1 || bracket + 3 > line.size() || line[bracket] != u'[' ||
      line[bracket + 2] != u']')
    return std::u16string(line);
  const char16_t mark = line[bracket + 1];
  if (mark != u' ' && mark != u'x' && mark != u'X') return std::u16string(line);
  const std::size_t rest = skip_spaces(line, bracket + 3);
  // Without a blank after "]", as in "- [x](url)", the brackets are no checkbox.
  if (rest == bracket + 3) return std::u16string(line);
  std::u16string out(line.substr(0, indent));
  out += u'[';
  out += mark == u'X' ? u'x' : mark;
  out += u"] ";
  out += line.substr(rest);
  return out;
}

// A list item or quote without the two or more spaces that Markdown writers end it with as a
// line break, which here, where every line is a block of its own, is only trailing white space.
std::u16string without_line_break(std::u16string line) {
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == u' ') --end;
  // A single trailing space stays. Only spaces are counted, so a line that ends in a tab is also
  // left whole.
  if (line.size() - end < 2) return line;
  const std::size_t marker = skip_spaces(line, 0);
  if (marker >= end) return line;
  const char16_t c = line[marker];
  const bool item =
      c == u'-' || c == u'*' || c == u'+' || c == u'>' || c == u'[' || (c >= u'0' && c <= u'9');
  // The marker, its gap and some text: "- " alone stays as written.
  const std::size_t gap = std::u16string_view(line).substr(0, end).find(u' ', marker);
  if (!item || gap == std::u16string::npos || skip_spaces(line, gap) >= end) return line;
  line.resize(end);
  return line;
}

// "**", at least one unit that is neither "*" nor LF, "**".
bool has_double_star_span(std::u16string_view t) {
  // The search moves on by one unit, not two: in "***a**" the pair at 0 fails because a third "*"
  // follows it, and the pair at 1 matches.
  for (std::size_t i = t.find(u"**"); i != std::u16string_view::npos; i = t.find(u"**", i + 1)) {
    std::size_t j = i + 2;
    while (j < t.size() && t[j] != u'*' && t[j] != u'\n') ++j;
    if (j > i + 2 && j + 1 < t.size() && t[j] == u'*' && t[j + 1] == u'*') return true;
  }
  return false;
}

// A "_" span whose ends are not inside a word.
bool has_underscore_span(std::u16string_view t) {
  for (std::size_t p = t.find(u'_'); p != std::u16string_view::npos; p = t.find(u'_', p + 1)) {
    // "snake_case_name" has no span: both of its "_" follow a letter, so neither can open one.
    if (p > 0 && is_word_char(t[p - 1])) continue;
    std::size_t q = p + 1;
    while (q < t.size() && t[q] != u'_' && t[q] != u'\n') ++q;
    if (q == p + 1 || q >= t.size() || t[q] != u'_') continue;
    // A refused closer may still open a span of its own: in "_a _b_" the "_" at 3 cannot close, as
    // "b" follows, but the search resumes there and finds "_b_".
    if (q + 1 == t.size() || !is_word_char(t[q + 1])) return true;
  }
  return false;
}

// "`", at least one unit that is neither "`" nor LF, "`".
bool has_code_span(std::u16string_view t) {
  for (std::size_t i = t.find(u'`'); i != std::u16string_view::npos; i = t.find(u'`', i + 1)) {
    std::size_t j = i + 1;
    while (j < t.size() && t[j] != u'`' && t[j] != u'\n') ++j;
    if (j > i + 1 && j < t.size() && t[j] == u'`') return true;
  }
  return false;
}

// A copy of the blocks without the selection, and the point where the selection was.
std::pair<Document, BlockPosition> without_selection(const std::vector<Block>& blocks,
                                                     BlockPosition a, BlockPosition b) {
  Document copy{blocks};
  ensure_block(copy);
  const edit::EditRecord removal = edit::replace_text(copy, a, b, u"", std::nullopt);
  // Where the edit gives no caret, the earlier end of the selection stands in. Clamping matters
  // because insert_blocks indexes the blocks with this position unchecked.
  BlockPosition p = removal.caret.value_or(std::min(a, b));
  clamp_position(copy, p);
  return {std::move(copy), p};
}

}  // namespace

std::vector<Block> parse_pasted(std::u16string_view text) {
  // Line ends come first: normalize_task_items splits at LF only, and a CR left at the end of a
  // line would hide the trailing spaces it removes.
  const std::u16string lf = core::to_line_feeds(text);
  std::u16string cleaned = normalize_task_items(lf);
  while (!cleaned.empty() && cleaned.back() == u'\n') cleaned.pop_back();
  // The empty text parses as one empty block, which would split the block at the caret.
  if (cleaned.empty()) return {};
  return parse(cleaned);
}

SpliceResult splice_markdown(const std::vector<Block>& blocks, BlockPosition a, BlockPosition b,
                             std::u16string_view text) {
  return splice_blocks(blocks, a, b, parse_pasted(text));
}

SpliceResult splice_blocks(const std::vector<Block>& blocks, BlockPosition a, BlockPosition b,
                           std::vector<Block> pasted) {
  // An empty list handed on to insert_blocks would still cut the block at the caret: "abcd" at
  // offset 2 would become "ab" and "cd".
  if (pasted.empty()) {
    auto [copy, p] = without_selection(blocks, a, b);
    return {std::move(copy.blocks), p};
  }
  return insert_blocks(blocks, a, b, std::move(pasted));
}

SpliceResult insert_blocks(const std::vector<Block>& blocks, BlockPosition a, BlockPosition b,
                           std::vector<Block> new_blocks) {
  auto [copy, p] = without_selection(blocks, a, b);
  const Block target = copy.blocks[static_cast<std::size_t>(p.block)];
  const std::int32_t f = p.offset;

  std::vector<Block> list;
  BlockPosition caret;
  if (new_blocks.size() == 1 && new_blocks[0].kind == BlockKind::paragraph && !target.is_object() &&
      target.kind != BlockKind::code) {
    // The text is cut at the caret and joined again around the pasted text: "Hello world" cut at 6
    // with "big " pasted gives "Hello big world", and the caret lands at 6 + 4 = 10.
    const InlineText whole = inline_text_of(target);
    const InlineText& pasted = new_blocks[0].inline_text;
    InlineText merged =
        concat_inline(concat_inline(edit::slice_inline(whole, 0, f), pasted),
                      edit::slice_inline(whole, f, static_cast<std::int32_t>(whole.text.size())));
    list.push_back(Block::with_inline(target, std::move(merged)));
    caret = {p.block, f + static_cast<std::int32_t>(pasted.text.size())};
  } else {
    const std::int32_t length = target.text_length();
    const bool object = target.is_object();
    const bool blank = !object && is_blank(target.text());
    // An object has no text to cut and stays whole: at offset 1 it goes before the new blocks, at
    // offset 0 after them. A caret at either end of a text block gives one half only, so no empty
    // block is left beside the new ones.
    if (object && f == 1) list.push_back(target);
    if (!object && !blank && f > 0)
      list.push_back(Block::with_inline(target, edit::slice_inline(inline_text_of(target), 0, f)));
    for (Block& nb : new_blocks) list.push_back(without_source_range(std::move(nb)));
    // Taken before the second half is added, while the last entry is still the end of the inserted
    // content. With "ab" in front of two new blocks the list holds three, so the caret is in block
    // p.block + 2.
    caret = list.empty() ? BlockPosition{p.block, 0}
                         : BlockPosition{p.block + static_cast<std::int32_t>(list.size()) - 1,
                                         list.back().text_length()};
    if (object && f == 0) list.push_back(target);
    if (!object && !blank && f < length)
      list.push_back(
          Block::with_inline(target, edit::slice_inline(inline_text_of(target), f, length)));
  }
  // The record's caret counts the blank a list item and a paragraph after it may need.
  const edit::EditRecord record = edit::replace_blocks(copy, p.block, 1, std::move(list), caret);
  return {std::move(copy.blocks), record.caret.value_or(caret)};
}

std::int32_t separator_after(const std::vector<Block>& blocks, std::int32_t after) {
  // Tested before the cast: -1 would make `next` 0, and blocks[next - 1] would read outside the
  // list.
  if (after < 0) return 0;
  const auto next = static_cast<std::size_t>(after) + 1;
  // The blank needs a neighbour on both sides, hence next + 1 in the bounds test. One that still
  // has a source offset, or holds white space, is not taken for a separator.
  return next + 1 < blocks.size() && blocks[next - 1].kind == BlockKind::list_item &&
                 blocks[next].kind == BlockKind::empty && blocks[next].raw.empty() &&
                 blocks[next].source_start < 0 && blocks[next + 1].kind == BlockKind::paragraph
             ? 1
             : 0;
}

std::u16string normalize_task_items(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool in_fence = false;
  std::size_t start = 0;
  for (;;) {
    // Without a further LF, npos also serves as the count and substr takes all that is left. A
    // text ending in LF gives one last empty line, which adds nothing.
    const auto lf = text.find(u'\n', start);
    const std::u16string_view line =
        text.substr(start, lf == std::u16string_view::npos ? lf : lf - start);
    if (line.starts_with(u"```")) in_fence = !in_fence;
    // The line that closes a fence has already cleared in_fence, so its start is tested again to
    // have it copied as it is.
    if (in_fence || line.starts_with(u"```"))
      out += line;
    else
      out += without_line_break(normalize_task_line(line));
    if (lf == std::u16string_view::npos) break;
    out += u'\n';
    start = lf + 1;
  }
  return out;
}

bool looks_like_markdown(std::u16string_view text) {
  if (text.empty()) return false;
  for (std::u16string_view line : split_line_views(text))
    if (line_looks_like_markdown(line)) return true;
  return has_inline_markdown(text);
}

bool line_looks_like_markdown(std::u16string_view line) {
  const std::size_t i = skip_spaces(line, 0);
  if (i == line.size()) return false;
  const char16_t c = line[i];
  // "-5" and "**bold**" fail here for want of a gap; looks_like_markdown still finds the second by
  // its span.
  if (c == u'-' || c == u'*' || c == u'+' || c == u'>') return gap_then_text(line, i + 1);
  if (c >= u'0' && c <= u'9') {
    std::size_t j = i;
    while (j < line.size() && line[j] >= u'0' && line[j] <= u'9') ++j;
    // The gap keeps "3.14" from passing as a numbered item.
    return j < line.size() && line[j] == u'.' && gap_then_text(line, j + 1);
  }
  if (c == u'#') {
    std::size_t j = i;
    while (j < line.size() && line[j] == u'#') ++j;
    return j - i <= 6 && gap_then_text(line, j);
  }
  return line.substr(i, 3) == u"```";
}

bool has_inline_markdown(std::u16string_view text) {
  return has_double_star_span(text) || has_underscore_span(text) || has_code_span(text);
}

// The views point into `text`, which must outlive them. There is at least one line, even for an
// empty text.
std::vector<std::u16string_view> split_line_views(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\n' && text[i] != u'\r') continue;
    lines.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace wren::core::dialect
