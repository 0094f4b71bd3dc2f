#include "core/dialect/serialize.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/dialect/parse.hpp"
#include "foundation/text.hpp"

namespace wren::core::dialect {
namespace {

constexpr std::array<std::u16string_view, 5> kEmbedWords = {u"chart", u"math", u"code",
                                                             u"table", u"note"};

void append_inline(std::u16string& out, const InlineText& inl);

void append_row(std::u16string& out, const std::vector<TableCell>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += u'|';
    out += cells[i].lead;
    append_inline(out, cells[i].content);
    out += cells[i].trail;
  }
}

void append_embed_info(std::u16string& out, const Block& b) {
  out += kEmbedInfoPrefix;
  out += embed_kind_name(b.embed_kind);
  out += u' ';
  out += b.embed_name();
  for (const auto& [key, value] : b.embed_attributes()) {
    out += u' ';
    out += key;
    out += u'=';
    out += value;
  }
}

bool is_space_or_tab(char16_t c) { return c == u' ' || c == u'\t'; }

// "##" and one space read back as a paragraph: an empty heading needs two blanks after its
// marker, the last of which the parser takes as its (blank) text.
void pad_empty_heading(std::u16string& out, const Block& b) {
  const std::size_t blanks = b.marker_space.size() + b.heading_tail.size();
  if (blanks >= 2 || !std::all_of(b.marker_space.begin(), b.marker_space.end(), is_space_or_tab) ||
      !std::all_of(b.heading_tail.begin(), b.heading_tail.end(), is_space_or_tab))
    return;
  out.append(2 - blanks, u' ');
}

// The parser strips every "#" that ends a heading's text, up to white space; a text ending in
// "#" survives only behind a closing run set off by white space. A parsed heading whose text
// ends in "#" always has such a tail.
bool tail_keeps_closing_hash(std::u16string_view tail) {
  return !tail.empty() && is_space(tail.front()) && tail.find(u'#') != std::u16string_view::npos;
}

void append_block(std::u16string& out, const Block& b) {
  switch (b.kind) {
    case BlockKind::empty:
    case BlockKind::rule: out += b.raw; break;
    case BlockKind::paragraph: append_inline(out, b.inline_text); break;
    case BlockKind::heading:
      if (b.heading_marker) {
        out += *b.heading_marker;
        out += b.marker_space;
        const std::size_t text_at = out.size();
        append_inline(out, b.inline_text);
        if (out.size() == text_at)
          pad_empty_heading(out, b);
        else if (out.back() == u'#' && !tail_keeps_closing_hash(b.heading_tail))
          out += u" #";
        out += b.heading_tail;
      } else {
        append_inline(out, b.inline_text);
      }
      if (b.setext_underline) {
        out += u'\n';
        out += *b.setext_underline;
      }
      break;
    case BlockKind::list_item:
      out += b.indent;
      out += b.marker;
      out += b.marker_space;
      append_inline(out, b.inline_text);
      break;
    case BlockKind::quote:
      out += b.marker;
      out += b.marker_space;
      append_inline(out, b.inline_text);
      break;
    case BlockKind::table:
      append_row(out, b.header_cells());
      out += u'\n';
      out += b.delimiter_row();
      for (const auto& row : b.rows()) {
        out += u'\n';
        append_row(out, row);
      }
      break;
    case BlockKind::code:
      out += b.open_fence();
      out += b.info();
      out += u'\n';
      out += b.body();
      out += b.close_fence();
      break;
    case BlockKind::embed:
      out += b.open_fence();
      if (b.embed_info())
        out += *b.embed_info();
      else
        append_embed_info(out, b);
      out += u'\n';
      out += b.body();
      out += b.close_fence();
      break;
    default: break;
  }
}

bool has_markers(InlineKind k) {
  return static_cast<std::int32_t>(k) >= 0 && static_cast<std::int32_t>(k) <= 6;
}

// Underline, link and image keep their markup when their text is empty ("<u></u>", "[](url)",
// "![](url)"): an edit drops the fragments that held it, and the markup must not go with them.
bool has_empty_form(InlineKind k) {
  return k == InlineKind::underline || k == InlineKind::link || k == InlineKind::image;
}

void append_open(std::u16string& out, const InlineRun& r) {
  switch (r.kind) {
    case InlineKind::bold: out += u"**"; break;
    case InlineKind::italic: out += u"*"; break;
    case InlineKind::strikethrough: out += u"~~"; break;
    case InlineKind::code: out += u"`"; break;
    case InlineKind::underline: out += u"<u>"; break;
    case InlineKind::link: out += u"["; break;
    case InlineKind::image: out += u"!["; break;
    default: break;
  }
}

void append_close(std::u16string& out, const InlineRun& r) {
  switch (r.kind) {
    case InlineKind::bold: out += u"**"; break;
    case InlineKind::italic: out += u"*"; break;
    case InlineKind::strikethrough: out += u"~~"; break;
    case InlineKind::code: out += u"`"; break;
    case InlineKind::underline: out += u"</u>"; break;
    case InlineKind::link:
    case InlineKind::image:
      out += u"](";
      out += r.url;
      out += u')';
      break;
    default: break;
  }
}

// A link target ends at its first ")"; an edited link writes its ")" as the same address's
// percent escape. Parsed links never hold ")".
void append_link_target(std::u16string& out, std::u16string_view url) {
  for (char16_t c : url) {
    if (c == u')')
      out += u"%29";
    else
      out += c;
  }
}

// Emphasis made by editing is written with "*"; over text holding "*" that would pair with the
// text's own asterisks on reload, so such a run is written with "_" when the text has no "_".
bool prefers_low_line(const InlineRun& r, std::u16string_view text) {
  if (r.from_source || (r.kind != InlineKind::bold && r.kind != InlineKind::italic)) return false;
  const auto len = static_cast<std::int64_t>(text.size());
  const std::int64_t a = std::clamp<std::int64_t>(r.start, 0, len);
  const std::int64_t b = std::clamp<std::int64_t>(r.end, a, len);
  const std::u16string_view covered =
      text.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
  return covered.find(u'*') != std::u16string_view::npos &&
         covered.find(u'_') == std::u16string_view::npos;
}

void append_inline_open(std::u16string& out, const InlineRun& r, std::u16string_view text) {
  if (prefers_low_line(r, text))
    out += r.kind == InlineKind::bold ? u"__" : u"_";
  else
    append_open(out, r);
}

void append_inline_close(std::u16string& out, const InlineRun& r, std::u16string_view text) {
  if (prefers_low_line(r, text)) {
    out += r.kind == InlineKind::bold ? u"__" : u"_";
  } else if (r.kind == InlineKind::link) {
    out += u"](";
    append_link_target(out, r.url);
    out += u')';
  } else {
    append_close(out, r);
  }
}

// Markers are written for runs made by editing only. At each position: closing markers (the
// run that opened last closes first), then the source fragments, then the whole markup of empty
// runs, then opening markers (the run that closes last opens first), then the character or the
// attachment reference it stands for.
void append_inline(std::u16string& out, const InlineText& inl) {
  const std::u16string& text = inl.text;
  const auto len = static_cast<std::int64_t>(text.size());
  if (inl.runs.empty() && inl.fragments.empty()) {
    out += text;
    return;
  }

  // Indexes into runs; stable sorts keep the runs' own order among equal keys.
  std::vector<std::size_t> closers, openers, attachments, empties;
  for (std::size_t i = 0; i < inl.runs.size(); ++i) {
    const InlineRun& r = inl.runs[i];
    if (r.kind == InlineKind::attachment) attachments.push_back(i);
    if (r.from_source || !has_markers(r.kind)) continue;
    if (r.end > r.start) {
      closers.push_back(i);
      openers.push_back(i);
    } else if (has_empty_form(r.kind)) {
      empties.push_back(i);
    }
  }
  const auto& runs = inl.runs;
  std::stable_sort(closers.begin(), closers.end(), [&](std::size_t a, std::size_t b) {
    if (runs[a].end != runs[b].end) return runs[a].end < runs[b].end;
    return runs[a].start > runs[b].start;
  });
  std::stable_sort(openers.begin(), openers.end(), [&](std::size_t a, std::size_t b) {
    if (runs[a].start != runs[b].start) return runs[a].start < runs[b].start;
    return runs[a].end > runs[b].end;
  });
  // The first attachment run in `runs` wins at each start.
  std::stable_sort(attachments.begin(), attachments.end(),
                   [&](std::size_t a, std::size_t b) { return runs[a].start < runs[b].start; });
  std::vector<std::size_t> fragments(inl.fragments.size());
  for (std::size_t i = 0; i < fragments.size(); ++i) fragments[i] = i;
  std::stable_sort(fragments.begin(), fragments.end(), [&](std::size_t a, std::size_t b) {
    return inl.fragments[a].position < inl.fragments[b].position;
  });

  std::stable_sort(empties.begin(), empties.end(),
                   [&](std::size_t a, std::size_t b) { return runs[a].start < runs[b].start; });

  std::size_t c = 0, o = 0, a = 0, f = 0, e = 0;
  // Entries before position 0 are never written.
  while (e < empties.size() && runs[empties[e]].start < 0) ++e;
  while (c < closers.size() && runs[closers[c]].end < 0) ++c;
  while (o < openers.size() && runs[openers[o]].start < 0) ++o;
  while (a < attachments.size() && runs[attachments[a]].start < 0) ++a;
  while (f < fragments.size() && inl.fragments[fragments[f]].position < 0) ++f;

  out.reserve(out.size() + text.size() + 16);
  for (std::int64_t i = 0;; ++i) {
    for (; c < closers.size() && runs[closers[c]].end == i; ++c)
      append_inline_close(out, runs[closers[c]], text);
    for (; f < fragments.size() && inl.fragments[fragments[f]].position == i; ++f)
      out += inl.fragments[fragments[f]].markup;
    for (; e < empties.size() && runs[empties[e]].start == i; ++e) {
      append_inline_open(out, runs[empties[e]], text);
      append_inline_close(out, runs[empties[e]], text);
    }
    for (; o < openers.size() && runs[openers[o]].start == i; ++o)
      append_inline_open(out, runs[openers[o]], text);
    if (i == len) break;
    const char16_t ch = text[static_cast<std::size_t>(i)];
    bool written = false;
    if (a < attachments.size() && runs[attachments[a]].start == i) {
      const InlineRun& r = runs[attachments[a]];
      if (r.attachment && ch == kObjectChar) {
        out += r.attachment->markdown;
        written = true;
      }
      while (a < attachments.size() && runs[attachments[a]].start == i) ++a;
    }
    if (!written) out += ch;
  }
}

}  // namespace

namespace {

constexpr std::u16string_view kLineBreak = u"\n";
constexpr std::u16string_view kRuleBreak = u"\n ";
constexpr std::u16string_view kBlankLine = u"\n\n";

// The text up to the end of its n-th line.
std::u16string_view first_lines(std::u16string_view text, int n) {
  std::size_t end = 0;
  for (;;) {
    end = text.find(u'\n', end);
    if (end == std::u16string_view::npos || --n == 0) return text.substr(0, end);
    ++end;
  }
}

// Whether, in `above` + `separator` + `below_head`, the parse starts a block at the line after
// `above`, of `kind` when one is given (the head alone may lack a fence's closing line, so the
// kind says nothing of a longer block).
bool reads_apart(std::u16string_view above, std::u16string_view separator,
                 std::u16string_view below_head, std::optional<BlockKind> kind = std::nullopt) {
  std::u16string window;
  window.reserve(above.size() + separator.size() + below_head.size());
  window.append(above).append(separator).append(below_head);
  const auto line = static_cast<std::int32_t>(above.size() + 1);
  for (const Block& b : parse(window))
    if (b.source_start >= line) return b.source_start == line && (!kind || b.kind == *kind);
  return false;
}

// Whether `line` could be read as the next line of the list item `above`: the first of the
// parser's tests for that, those that need no more than the line's start.
bool may_carry_on(const Block& above, std::u16string_view line) {
  if (above.kind != BlockKind::list_item || line.empty()) return false;
  switch (line[0]) {
    case u'`': case u'\t': case u' ': case u'#': case u'*': case u'+': case u'-': case u'>':
    case u'|': return false;
    default: break;
  }
  return !checkbox_marker_end(line, 0) && !numbered_marker_end(line, 0);
}

// The parser reads past a block's last line only to carry on a list item, to underline a line
// and to add rows to a table; a fence's search for its closing line no separator can stop.
// `above` and `below` are the two blocks written.
std::u16string_view separator_between(const Block& above, std::u16string_view above_md,
                                      const Block& below, std::u16string_view below_md) {
  if (above.kind == BlockKind::code || above.kind == BlockKind::embed) return kLineBreak;
  // Enough lines of `below` for every look-ahead: a table needs its first three.
  const std::u16string_view head = first_lines(below_md, 3);
  const std::u16string_view line = first_lines(head, 1);
  if (!may_carry_on(above, line) && !is_underline_line(line) &&
      !(above.kind == BlockKind::table && is_table_row(line)) && !is_table_delimiter(line))
    return kLineBreak;
  if (reads_apart(above_md, kLineBreak, head)) return kLineBreak;
  // One leading space keeps a rule a rule and stops it being an underline.
  if (below.kind == BlockKind::rule && !std::u16string_view(below.raw.str()).starts_with(u' ') &&
      reads_apart(above_md, kRuleBreak, head, below.kind))
    return kRuleBreak;
  return kBlankLine;
}

}  // namespace

std::u16string_view block_separator(const Block& above, const Block& below) {
  if (above.kind == BlockKind::code || above.kind == BlockKind::embed) return kLineBreak;
  return separator_between(above, block_to_markdown(above), below, block_to_markdown(below));
}

bool needs_blank_line(const Block& above, const Block& below) {
  return block_separator(above, below) == kBlankLine;
}

std::vector<std::size_t> keep_blocks_apart(const Block* above, std::vector<Block>& blocks,
                                           const Block* below) {
  std::vector<std::size_t> added;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block* prev = i > 0 ? &blocks[i - 1] : above;
    if (!prev || !needs_blank_line(*prev, blocks[i])) continue;
    blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(i), Block::empty({}));
    added.push_back(i++);
  }
  const Block* last = blocks.empty() ? above : &blocks.back();
  if (last && below && needs_blank_line(*last, *below)) {
    added.push_back(blocks.size());
    blocks.push_back(Block::empty({}));
  }
  return added;
}

std::u16string to_markdown(const std::vector<Block>& blocks) {
  std::u16string out;
  std::size_t above_at = 0;  // where the line of the block before begins
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i == 0) {
      append_block(out, blocks[0]);
      continue;
    }
    // Written one LF on; the rare longer separator is put in afterwards.
    out += u'\n';
    const std::size_t at = out.size();
    append_block(out, blocks[i]);
    const std::u16string_view written = out;
    const std::u16string_view separator =
        separator_between(blocks[i - 1], written.substr(above_at, at - 1 - above_at), blocks[i],
                          written.substr(at));
    if (separator.size() > 1) out.insert(at, 1, separator[1]);
    // A rule's leading space belongs to its line.
    above_at = separator == kBlankLine ? at + 1 : at;
  }
  return out;
}

std::u16string to_markdown(const Document& document) { return to_markdown(document.blocks); }

std::u16string block_to_markdown(const Block& block) {
  std::u16string out;
  append_block(out, block);
  return out;
}

std::u16string inline_to_markdown(const InlineText& text) {
  std::u16string out;
  append_inline(out, text);
  return out;
}

std::u16string table_row_to_markdown(const std::vector<TableCell>& cells) {
  std::u16string out;
  append_row(out, cells);
  return out;
}

namespace {

// The line begins and ends with "|" after spaces and tabs.
bool has_outer_pipes(std::u16string_view line) {
  std::size_t a = 0, b = line.size();
  while (a < b && (line[a] == u' ' || line[a] == u'\t')) ++a;
  while (b > a && (line[b - 1] == u' ' || line[b - 1] == u'\t')) --b;
  // "\|" at the end is a cell's escaped pipe, not the row's closing one.
  return b - a >= 1 && line[a] == u'|' && line[b - 1] == u'|' &&
         !(b - a >= 2 && line[b - 2] == u'\\');
}

// A cell whose source is empty (white space is kept beside the content, not in it).
bool is_empty_cell(const TableCell& cell) {
  return cell.content.text.empty() && cell.content.fragments.empty() && cell.content.runs.empty();
}

}  // namespace

bool table_has_outer_pipes(const Block& table) {
  return has_outer_pipes(table_row_to_markdown(table.header_cells())) &&
         has_outer_pipes(table.delimiter_row());
}

std::pair<std::size_t, std::size_t> table_column_range(const std::vector<TableCell>& cells,
                                                       bool outer_pipes) {
  std::size_t first = 0, last = cells.size();
  if (!outer_pipes) return {first, last};
  if (first < last && is_empty_cell(cells[first])) ++first;
  if (last > first && is_empty_cell(cells[last - 1])) --last;
  return {first, last};
}

std::u16string embed_info_line(const Block& block) {
  std::u16string out;
  append_embed_info(out, block);
  return out;
}

std::u16string_view embed_kind_name(EmbedKind kind) {
  const auto k = static_cast<std::int32_t>(kind);
  return k >= 0 && k < static_cast<std::int32_t>(kEmbedWords.size())
             ? kEmbedWords[static_cast<std::size_t>(k)]
             : kEmbedWords[0];
}

std::optional<EmbedKind> embed_kind_from_name(std::u16string_view name) {
  for (std::size_t i = 0; i < kEmbedWords.size(); ++i)
    if (kEmbedWords[i] == name) return static_cast<EmbedKind>(i);
  return std::nullopt;
}

std::u16string run_open_marker(const InlineRun& run) {
  std::u16string out;
  append_open(out, run);
  return out;
}

std::u16string run_close_marker(const InlineRun& run) {
  std::u16string out;
  append_close(out, run);
  return out;
}

}  // namespace wren::core::dialect
