// Sections: 1 line tests, 2 line recognisers, 3 the parse (fences, headings, tables, lists).
//
// The parse walks the lines once, trying at each line, in order: fenced block, heading with
// number signs, underlined heading, rule, table, list item, quote, blank line, paragraph. The
// first that matches makes one block and the walk moves past the lines it took. Text travels
// as views into the input; a block copies only the pieces it keeps.
//
// The one search that could look far ahead from many lines, the closing line of a fence, goes
// through a max-tree over the lines that could close a fence, so a text of many fence lines
// that never close costs O(n log n), not O(n^2).
#include "core/dialect/parse.hpp"

#include <algorithm>
#include <cstdint>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/dialect/text_scan.hpp"
#include "foundation/text.hpp"

namespace wren::core::dialect {
namespace {

// ---- 1 Line tests ------------------------------------------------------------------------------

using scan::has_line_break;
using scan::is_line_break;
using scan::is_space_or_tab;

std::size_t count_leading(std::u16string_view s, char16_t c, std::size_t from = 0) {
  std::size_t i = from;
  while (i < s.size() && s[i] == c) ++i;
  return i - from;
}

// The length of the backtick run of a line that could close a fence (the run, then only spaces
// or tabs), or 0.
std::size_t closing_fence_length(std::u16string_view line) {
  const std::size_t m = count_leading(line, u'`');
  if (m < 3) return 0;
  for (std::size_t i = m; i < line.size(); ++i)
    if (!is_space_or_tab(line[i])) return 0;
  return m;
}

}  // namespace

// ---- 2 Line recognisers ----------------------------------------------------------------------

bool match_marker_run(std::u16string_view line, char16_t marker, std::size_t& run,
                      std::size_t& gap) {
  const std::size_t k = count_leading(line, marker);
  if (k == 0) return false;
  std::size_t g = 0;
  while (k + g < line.size() && is_space_or_tab(line[k + g])) ++g;
  if (g == 0) return false;
  if (k + g == line.size()) {
    if (g < 2) return false;
    --g;  // the last space is the (blank) content
  }
  if (has_line_break(line.substr(k + g))) return false;
  run = k;
  gap = g;
  return true;
}

bool is_underline_line(std::u16string_view line) {
  if (line.size() < 2) return false;
  return std::all_of(line.begin(), line.end(), [](char16_t c) { return c == u'-' || c == u'='; });
}

bool is_rule_line(std::u16string_view line) {
  std::size_t i = 0, markers = 0;
  if (i < line.size() && line[i] == u' ') ++i;
  while (i < line.size()) {
    const char16_t c = line[i];
    if (c != u'*' && c != u'-' && c != u'_') return false;
    ++markers;
    ++i;
    while (i < line.size() && is_space_or_tab(line[i])) ++i;
  }
  return markers >= 3;
}

bool is_table_row(std::u16string_view line) {
  if (line.size() < 3 || scan::find_either(line.substr(1, line.size() - 2), 0, u'|', u'|') == line.size() - 2)
    return false;
  return !has_line_break(line);
}

bool is_table_delimiter(std::u16string_view line) {
  const std::size_t n = line.size();
  std::size_t first_break = n, last_break = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_line_break(line[i])) continue;
    if (first_break == n) first_break = i;
    last_break = i;
  }
  const bool breaks = first_break != n;
  if (breaks && last_break + 1 == n) return false;
  // Last "|" at or before the last line break, to test "no | from p + 3 to it" at once.
  std::size_t last_bar = n;
  if (breaks)
    for (std::size_t i = 0; i <= last_break; ++i)
      if (line[i] == u'|') last_bar = i;
  for (std::size_t p = line.find(u"---", 1); p != std::u16string_view::npos;
       p = line.find(u"---", p + 1)) {
    if (p + 4 >= n || line[p + 3] == u'|') continue;
    if (breaks && (p > first_break || (last_bar != n && last_bar >= p + 3))) continue;
    return true;
  }
  return false;
}

std::vector<TableCell> split_table_row(std::u16string_view line) {
  std::vector<TableCell> cells;
  std::size_t start = 0;
  for (;;) {
    // A pipe right after a backslash is the cell's text ("ls \| wc" is one cell), as a writer
    // of pipe tables escapes it.
    std::size_t bar = line.find(u'|', start);
    while (bar != std::u16string_view::npos && bar > 0 && line[bar - 1] == u'\\')
      bar = line.find(u'|', bar + 1);
    const std::size_t end = bar == std::u16string_view::npos ? line.size() : bar;
    const std::u16string_view piece = line.substr(start, end - start);
    std::size_t a = 0, b = piece.size();
    while (a < b && is_space(piece[a])) ++a;
    while (b > a && is_space(piece[b - 1])) --b;
    TableCell cell;
    cell.lead.assign(piece.substr(0, a));
    cell.content = parse_inline(piece.substr(a, b - a), false);
    cell.trail.assign(piece.substr(b));
    cells.push_back(std::move(cell));
    if (bar == std::u16string_view::npos) break;
    start = bar + 1;
  }
  return cells;
}

std::u16string shown_cell_pipes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'|')) out += text[i];
  return out;
}

std::u16string stored_cell_pipes(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + 4);
  for (const char16_t c : text) {
    if (c == u'|') out += u'\\';
    out += c;
  }
  return out;
}

std::size_t checkbox_marker_end(std::u16string_view line, std::size_t pos) {
  if (pos >= line.size() || line[pos] != u'[') return 0;
  if (pos + 1 < line.size() && line[pos + 1] == u']') return pos + 2;
  if (pos + 2 < line.size() && line[pos + 2] == u']' &&
      (line[pos + 1] == u' ' || line[pos + 1] == u'x' || line[pos + 1] == u'|'))
    return pos + 3;
  return 0;
}

std::size_t numbered_marker_end(std::u16string_view line, std::size_t pos) {
  std::size_t i = pos;
  while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') ++i;
  if (i == pos || i >= line.size() || line[i] != u'.') return 0;
  return i + 1;
}

bool list_item_tail(std::u16string_view line, std::size_t text_pos, std::size_t marker_pos,
                    ListType type, ListMarker& out) {
  std::size_t i = text_pos;
  while (i < line.size() && is_space_or_tab(line[i])) ++i;
  if (i == text_pos) return false;
  // Blanks up to the end of the line make the empty item that Enter leaves at the end of a
  // list; otherwise visible text must follow them.
  if (i < line.size()) {
    const char16_t c = line[i];
    if (c == u' ' || (c >= 0x09 && c <= 0x0D)) return false;
    if (has_line_break(line.substr(i))) return false;
  }
  out.type = type;
  out.indent.assign(line.substr(0, marker_pos));
  out.marker.assign(line.substr(marker_pos, text_pos - marker_pos));
  out.gap.assign(line.substr(text_pos, i - text_pos));
  out.text.assign(line.substr(i));
  return true;
}

bool match_list_item(std::u16string_view line, ListMarker& out) {
  std::size_t m = 0;
  while (m < line.size() && is_space_or_tab(line[m])) ++m;
  if (m == line.size()) return false;
  const char16_t c = line[m];
  if ((c == u'-' || c == u'*' || c == u'+' || c == u'|') &&
      list_item_tail(line, m + 1, m, ListType::bullet, out))
    return true;
  if (std::size_t e = checkbox_marker_end(line, m); e && list_item_tail(line, e, m, ListType::checkbox, out))
    return true;
  if (std::size_t e = numbered_marker_end(line, m); e && list_item_tail(line, e, m, ListType::numbered, out))
    return true;
  return false;
}

// ---- 3 The parse
// ---------------------------------------------------------------------------------

namespace {

// For each line, the backtick run length when it could close a fence, else 0; answers "the
// first line after i that closes a fence of n backticks" in O(log lines).
class FenceCloser {
 public:
  explicit FenceCloser(const std::vector<std::u16string_view>& lines) {
    leaves_ = 1;
    while (leaves_ < lines.size()) leaves_ *= 2;
    tree_.assign(2 * leaves_, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) tree_[leaves_ + i] = closing_fence_length(lines[i]);
    for (std::size_t i = leaves_ - 1; i >= 1; --i) tree_[i] = std::max(tree_[2 * i], tree_[2 * i + 1]);
  }

  // The first line index >= from whose closing run is at least `need`, or -1.
  std::int64_t first_from(std::size_t from, std::size_t need) const {
    if (from >= leaves_) return -1;
    std::size_t i = leaves_ + from;
    for (;;) {
      if (tree_[i] >= need) {
        while (i < leaves_) {
          i *= 2;
          if (tree_[i] < need) ++i;
        }
        return static_cast<std::int64_t>(i - leaves_);
      }
      while (i & 1) {
        i >>= 1;
        if (i <= 1) return -1;
      }
      ++i;
    }
  }

 private:
  std::size_t leaves_ = 1;
  std::vector<std::size_t> tree_;
};

class BlockParser {
 public:
  explicit BlockParser(std::u16string_view text) : text_(text) {
    // Sized once: a parse of many short lines would otherwise hold the line table twice over
    // while it grows.
    lines_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')) + 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != u'\n') continue;
      lines_.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    lines_.push_back(text.substr(start));
  }

  std::vector<Block> run() {
    std::vector<Block> blocks;
    blocks.reserve(lines_.size());
    std::size_t i = 0;
    while (i < lines_.size()) {
      Block& b = blocks.emplace_back();
      const std::size_t last = match_block(i, b);
      b.source_start = offset_of(lines_[i]);
      b.source_end = offset_of(lines_[last]) + static_cast<std::int32_t>(lines_[last].size());
      i = last + 1;
    }
    return blocks;
  }

 private:
  bool has_next(std::size_t i) const { return i + 1 < lines_.size(); }

  // Where a line starts in the parsed text.
  std::int32_t offset_of(std::u16string_view line) const {
    return static_cast<std::int32_t>(line.data() - text_.data());
  }

  // Fills `b` from line i on; returns the index of the last line the block takes.
  std::size_t match_block(std::size_t i, Block& b) {
    const std::u16string_view line = lines_[i];
    if (std::int64_t close = match_fence(i, b); close >= 0) return static_cast<std::size_t>(close);
    if (match_heading(line, b)) {
      if (has_next(i) && is_underline_line(lines_[i + 1])) {
        b.setext_underline = std::u16string(lines_[i + 1]);
        return i + 1;
      }
      return i;
    }
    if (!line.empty() && has_next(i) && is_underline_line(lines_[i + 1])) {
      b.kind = BlockKind::heading;
      b.inline_text = parse_inline(line, false);
      b.marker_space.clear();
      b.setext_underline = std::u16string(lines_[i + 1]);
      return i + 1;
    }
    if (is_rule_line(line)) {
      b.kind = BlockKind::rule;
      b.raw.assign(line);
      return i;
    }
    if (std::int64_t last = match_table(i); last >= 0) {
      b.kind = BlockKind::table;
      b.header_cells() = split_table_row(line);
      b.delimiter_row().assign(lines_[i + 1]);
      for (std::size_t r = i + 2; r <= static_cast<std::size_t>(last); ++r)
        b.rows().push_back(split_table_row(lines_[r]));
      return static_cast<std::size_t>(last);
    }
    ListMarker lm;
    if (match_list_item(line, lm)) return make_list_item(i, lm, b);
    std::size_t run = 0, gap = 0;
    if (match_empty_quote(line, run, gap) || match_marker_run(line, u'>', run, gap)) {
      b.kind = BlockKind::quote;
      b.marker.assign(line.substr(0, run));
      b.marker_space.assign(line.substr(run, gap));
      b.inline_text = parse_inline(line.substr(run + gap), true);
      return i;
    }
    if (is_blank(line)) {
      b.raw.assign(line);
      return i;
    }
    b.kind = BlockKind::paragraph;
    b.inline_text = parse_inline(line, true);
    return i;
  }

  // ">" run and spaces or tabs alone: a quote with empty text that keeps every blank as its
  // marker spacing, as Enter at the end of a quote makes it.
  static bool match_empty_quote(std::u16string_view line, std::size_t& run, std::size_t& gap) {
    const std::size_t k = count_leading(line, u'>');
    if (k == 0 || k == line.size()) return false;
    for (std::size_t i = k; i < line.size(); ++i)
      if (!is_space_or_tab(line[i])) return false;
    run = k;
    gap = line.size() - k;
    return true;
  }

  // A line of three or more backticks and an info string without backticks or line breaks,
  // closed by a later line of at least as many backticks and nothing but spaces or tabs.
  std::int64_t match_fence(std::size_t i, Block& b) {
    const std::u16string_view line = lines_[i];
    const std::size_t n = count_leading(line, u'`');
    if (n < 3) return -1;
    const std::u16string_view info = line.substr(n);
    if (info.find(u'`') != std::u16string_view::npos || has_line_break(info)) return -1;
    if (!closer_) closer_.emplace(lines_);
    const std::int64_t close = closer_->first_from(i + 1, n);
    if (close < 0) return -1;

    std::size_t body_size = 0;
    for (std::size_t j = i + 1; j < static_cast<std::size_t>(close); ++j)
      body_size += lines_[j].size() + 1;
    b.body().reserve(body_size);
    for (std::size_t j = i + 1; j < static_cast<std::size_t>(close); ++j) {
      b.body() += lines_[j];
      b.body() += u'\n';
    }
    b.open_fence().assign(line.substr(0, n));
    b.close_fence().assign(lines_[static_cast<std::size_t>(close)]);
    if (!match_embed(info, b)) {
      b.kind = BlockKind::code;
      b.info().assign(info);
    }
    return close;
  }

  // "wrenfolio-<kind> <name> key=value …": an embed. The info string is kept only when the
  // line rebuilt from the parsed fields would differ from it.
  static bool match_embed(std::u16string_view info, Block& b) {
    if (!info.starts_with(kEmbedInfoPrefix)) return false;
    std::vector<std::u16string_view> pieces;
    for (std::size_t p = 0; p <= info.size();) {
      std::size_t sp = info.find(u' ', p);
      if (sp == std::u16string_view::npos) sp = info.size();
      if (sp > p) pieces.push_back(info.substr(p, sp - p));
      p = sp + 1;
    }
    if (pieces.size() < 2) return false;
    const auto kind = embed_kind_from_name(pieces[0].substr(kEmbedInfoPrefix.size()));
    if (!kind || pieces[1].find(u'=') != std::u16string_view::npos) return false;
    b.kind = BlockKind::embed;
    b.embed_kind = *kind;
    b.embed_name().assign(pieces[1]);
    for (std::size_t k = 2; k < pieces.size(); ++k) {
      const std::size_t eq = pieces[k].find(u'=');
      if (eq == std::u16string_view::npos) continue;
      b.embed_attributes()[std::u16string(pieces[k].substr(0, eq))] =
          std::u16string(pieces[k].substr(eq + 1));
    }
    if (embed_info_line(b) != info) b.embed_info() = std::u16string(info);
    return true;
  }

  // "#"s, at least one space or tab, the text, and a tail of spaces and closing "#"s.
  static bool match_heading(std::u16string_view line, Block& b) {
    std::size_t run = 0, gap = 0;
    if (!match_marker_run(line, u'#', run, gap)) return false;
    std::size_t a = run + gap, e = line.size();
    while (a < e && is_space(line[a])) ++a;
    while (e > a && is_space(line[e - 1])) --e;
    while (e > a && line[e - 1] == u'#') --e;
    while (e > a && is_space(line[e - 1])) --e;
    b.kind = BlockKind::heading;
    b.level = static_cast<std::int32_t>(run);
    b.heading_marker = std::u16string(line.substr(0, run));
    b.marker_space.assign(line.substr(run, a - run));
    b.inline_text = parse_inline(line.substr(a, e - a), false);
    b.heading_tail.assign(line.substr(e));
    return true;
  }

  // A header row, a delimiter row and at least one body row; returns the last row's index.
  std::int64_t match_table(std::size_t i) const {
    if (i + 2 >= lines_.size() || !is_table_row(lines_[i]) || !is_table_delimiter(lines_[i + 1]) ||
        !is_table_row(lines_[i + 2]))
      return -1;
    std::size_t last = i + 2;
    while (has_next(last) && is_table_row(lines_[last + 1])) ++last;
    return static_cast<std::int64_t>(last);
  }

  // A line that carries on the list item above it rather than starting a block of its own.
  bool is_continuation(std::size_t j) const {
    const std::u16string_view line = lines_[j];
    if (line.empty()) return false;
    switch (line[0]) {
      case u'`': case u'\t': case u' ': case u'#': case u'*': case u'+': case u'-': case u'>':
      case u'|': return false;
      default: break;
    }
    if (checkbox_marker_end(line, 0) || numbered_marker_end(line, 0)) return false;
    if (has_next(j) && is_underline_line(lines_[j + 1])) return false;
    if (is_rule_line(line)) return false;
    return match_table(j) < 0;
  }

  std::size_t make_list_item(std::size_t i, ListMarker& lm, Block& b) {
    std::size_t last = i;
    // An empty item carries nothing on: the line below is a block of its own.
    while (!lm.text.empty() && has_next(last) && is_continuation(last + 1)) {
      ++last;
      lm.text += u'\n';
      lm.text += lines_[last];
    }
    b.kind = BlockKind::list_item;
    b.list_type = lm.type;
    b.indent = std::move(lm.indent);
    b.marker = std::move(lm.marker);
    b.marker_space = std::move(lm.gap);
    b.inline_text = parse_inline(lm.text, true);
    return last;
  }

  std::vector<std::u16string_view> lines_;
  std::u16string_view text_;
  std::optional<FenceCloser> closer_;  // built at the first fence line
};

}  // namespace

std::vector<Block> parse(std::u16string_view text) { return BlockParser(text).run(); }

FenceReach fence_reach(std::u16string_view text, const std::vector<Block>& blocks) {
  FenceReach reach;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(u'\n', start);
    if (end == std::u16string_view::npos) end = text.size();
    reach.close_max = std::max(reach.close_max, closing_fence_length(text.substr(start, end - start)));
    start = end + 1;
  }
  // A block that begins with a fence's opening line and is no fence found no closing line.
  for (const Block& b : blocks) {
    if (b.kind == BlockKind::code || b.kind == BlockKind::embed || b.source_start < 0) continue;
    std::u16string_view line = text.substr(static_cast<std::size_t>(b.source_start));
    line = line.substr(0, line.find(u'\n'));
    const std::size_t n = count_leading(line, u'`');
    const std::u16string_view info = line.substr(n);
    if (n >= 3 && info.find(u'`') == std::u16string_view::npos && !has_line_break(info))
      reach.open_need = std::min(reach.open_need, n);
  }
  return reach;
}

}  // namespace wren::core::dialect
