#include "web/table_content.hpp"

#include <algorithm>
#include <cstdint>

#include "core/dialect/inline_parse.hpp"
#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"
#include "web/page_files.hpp"

// Sections: 1 the tag scanner, 2 block to editor HTML, 3 editor HTML to block.

namespace wren::web {
namespace {

using core::ascii_lower;
using core::dialect::Block;
using core::dialect::BlockKind;
using core::dialect::EmbedKind;
using core::dialect::InlineKind;
using core::dialect::InlineRun;
using core::dialect::InlineText;
using core::dialect::TableCell;
using core::dialect::shown_cell_pipes;
using core::dialect::stored_cell_pipes;

constexpr std::u16string_view kHeaderClass = u"editor_table_header";
constexpr std::u16string_view kCellClass = u"editor_table_cell";
constexpr std::u16string_view kSelectedClass = u"editor_table_cell_selected";

// ---- 1 The tag scanner -------------------------------------------------------------------------
// The reader works on views into the HTML; the public Tag owns copies.

struct TagView {
  std::size_t start = 0;
  std::size_t end = 0;
  bool closing = false;
  std::u16string_view name;  // as written
  std::u16string_view attributes;
};

bool is_ascii_alnum(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool is_html_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// `text` equals `lower` (lower case) with ASCII letters in any case.
bool equals_lower(std::u16string_view text, std::u16string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != lower[i]) return false;
  return true;
}

bool contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

// `part` (lower case) occurs in `text` with ASCII letters in any case.
bool contains_lower(std::u16string_view text, std::u16string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (equals_lower(text.substr(i, part.size()), part)) return true;
  return false;
}

std::optional<TagView> scan_tag(std::u16string_view text, std::size_t from) {
  const std::size_t n = text.size();
  for (std::size_t lt = text.find(u'<', from); lt != std::u16string_view::npos;
       lt = text.find(u'<', lt + 1)) {
    std::size_t p = lt + 1;
    const bool closing = p < n && text[p] == u'/';
    if (closing) ++p;
    const std::size_t name_start = p;
    while (p < n && is_ascii_alnum(text[p])) ++p;
    if (p == name_start) continue;
    if (p == n) return std::nullopt;
    const std::size_t gt = text.find(u'>', p);
    if (gt == std::u16string_view::npos) return std::nullopt;
    return TagView{lt, gt + 1, closing, text.substr(name_start, p - name_start),
                   text.substr(p, gt - p)};
  }
  return std::nullopt;
}

// ---- 2 Block to editor HTML --------------------------------------------------------------------

// Pictures and attachments have no tag in a body cell, which is then written as its Markdown
// source.
bool needs_source_form(const InlineText& text) {
  return std::any_of(text.runs.begin(), text.runs.end(), [](const InlineRun& r) {
    return r.kind == InlineKind::image || r.kind == InlineKind::attachment;
  });
}

// Links and underline have no tag either, but their cell can show its text: the cell's
// Markdown travels beside it (kept_source_html).
bool needs_kept_source(const InlineText& text) {
  return std::any_of(text.runs.begin(), text.runs.end(), [](const InlineRun& r) {
    return r.kind == InlineKind::underline || r.kind == InlineKind::link;
  });
}

std::u16string source_form(const InlineText& text) {
  return shown_cell_pipes(escape_html(trim_space(core::dialect::inline_to_markdown(text))));
}

// A body cell's formatting as the page shows it.
std::u16string shown_html(const InlineText& text) {
  return shown_cell_pipes(inline_to_html(text));
}

constexpr std::u16string_view kSourceClass = u"editor_table_source";
constexpr std::u16string_view kSourceAttribute = u"data-md=\"";

// An attribute value that no serialiser changes and no tag scanner stops in: "%", quotes,
// "&", "<", ">" and U+00A0 (written back as an entity) as "%" and two hex digits.
std::u16string percent_encode(std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(text.size() + 8);
  for (const char16_t c : text) {
    if (c == u'%' || c == u'"' || c == u'\'' || c == u'&' || c == u'<' || c == u'>' ||
        c == u'\u00A0') {
      out += u'%';
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::u16string> percent_decode(std::u16string_view text) {
  auto digit = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char16_t>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// A body cell with a link or underline: its text as any body cell shows it, inside a span that
// carries the cell's Markdown, which reading the cell back restores while that text is as it
// was written (cell_html_to_markdown).
std::u16string kept_source_html(const InlineText& text) {
  std::u16string html = u"<span class=\"";
  html += kSourceClass;
  html += u"\" ";
  html += kSourceAttribute;
  html += percent_encode(trim_space(core::dialect::inline_to_markdown(text)));
  html += u"\">";
  html += shown_html(text);
  html += u"</span>";
  return html;
}

// A cell whose source is empty (white space is kept beside the content, not in it).
bool is_empty_cell(const TableCell& cell) {
  return cell.content.text.empty() && cell.content.fragments.empty() && cell.content.runs.empty();
}

// The HTML the editor gets for one cell of a Markdown table. A "\|" shows as its pipe: the
// backslash is there only to keep the pipe in its cell (cell_html_to_markdown puts it back).
std::u16string cell_html(const InlineText& content, bool header) {
  if (header || needs_source_form(content)) return source_form(content);
  return needs_kept_source(content) ? kept_source_html(content) : shown_html(content);
}

// ---- 3 Editor HTML to block --------------------------------------------------------------------

struct TableView {
  std::vector<std::u16string_view> header;
  std::vector<std::vector<std::u16string_view>> rows;
  bool plain = true;
};

TableView read_table(std::u16string_view html) {
  TableView table;
  bool in_body = false;
  std::size_t pos = 0;
  while (auto tag = scan_tag(html, pos)) {
    pos = tag->end;
    const std::u16string_view name = tag->name;
    if (tag->closing) {
      if (equals_lower(name, u"tbody")) in_body = false;
      continue;
    }
    if (equals_lower(name, u"thead")) {
      if (contains_lower(tag->attributes, u"display") && contains_lower(tag->attributes, u"none"))
        table.plain = false;
    } else if (equals_lower(name, u"tbody")) {
      in_body = true;
    } else if (equals_lower(name, u"tr")) {
      if (in_body) table.rows.emplace_back();
    } else if (equals_lower(name, u"div")) {
      const std::u16string_view attributes = tag->attributes;
      const bool header = contains(attributes, kHeaderClass);
      if (!header && !contains(attributes, kCellClass)) continue;
      if (has_attribute(attributes, u"align") || has_attribute(attributes, u"style") ||
          contains(attributes, kSelectedClass))
        table.plain = false;
      const auto [cell, after] = inner_div(html, tag->end);
      pos = after;
      if (header) {
        table.header.push_back(cell);
      } else if (table.rows.empty()) {
        table.plain = false;
      } else {
        table.rows.back().push_back(cell);
      }
    }
  }
  return table;
}

// The cell without one trailing "<br>" ("<br/>", "< BR / >", white space after it).
std::u16string_view without_trailing_break(std::u16string_view html) {
  std::size_t end = html.size();
  while (end > 0 && is_html_space(html[end - 1])) --end;
  if (end < 2 || html[end - 1] != u'>') return html;
  const std::size_t lt = html.rfind(u'<', end - 2);
  if (lt == std::u16string_view::npos) return html;
  std::u16string inside;
  for (const char16_t c : html.substr(lt + 1, end - 1 - (lt + 1)))
    if (c != u' ') inside += ascii_lower(c);
  return inside == u"br" || inside == u"br/" ? html.substr(0, lt) : html;
}

bool is_blank_html(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), is_html_space);
}

// The Markdown a cell tag stands for; none for a tag Markdown cannot express.
std::optional<std::u16string_view> tag_markdown(const TagView& tag) {
  const std::u16string_view name = tag.name;
  if (equals_lower(name, u"strong") || equals_lower(name, u"b")) return u"**";
  if (equals_lower(name, u"i") || equals_lower(name, u"em")) return u"*";
  if (equals_lower(name, u"strike") || equals_lower(name, u"s") || equals_lower(name, u"del"))
    return u"~~";
  if (equals_lower(name, u"div")) {
    if (tag.closing || contains(tag.attributes, u"lightgray")) return u"`";
    return std::nullopt;
  }
  if (equals_lower(name, u"u")) return tag.closing ? u"</u>" : u"<u>";
  if (equals_lower(name, u"span") && is_blank_html(tag.attributes)) return u"";
  return std::nullopt;
}

// A cell's text for a table that must show whatever the cell holds: tags dropped (a line
// break as a space), line breaks and tabs as spaces, entities decoded, trimmed.
std::u16string cell_text(std::u16string_view html) {
  std::u16string text;
  std::size_t pos = 0;
  while (auto tag = scan_tag(html, pos)) {
    text.append(html, pos, tag->start - pos);
    if (!tag->closing && equals_lower(tag->name, u"br")) text += u' ';
    pos = tag->end;
  }
  text.append(html, pos);
  for (char16_t& c : text)
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  return trim_space(decode_entities(text).value_or(std::u16string()));
}

// Whether Markdown stays one cell of a pipe table: no line feed, and a pipe only right after a
// backslash, which keeps it in the cell.
bool fits_pipe_cell(std::u16string_view md) {
  for (std::size_t i = 0; i < md.size(); ++i) {
    if (md[i] == u'\n') return false;
    if (md[i] == u'|' && (i == 0 || md[i - 1] != u'\\')) return false;
  }
  return true;
}

// What a cell's HTML shows, whoever serialised it: its tags by name alone, its text with the
// entities decoded (a "<" in it as an entity again); none when the text does not decode.
std::optional<std::u16string> html_shape(std::u16string_view html) {
  std::u16string shape;
  std::size_t pos = 0;
  for (;;) {
    const auto tag = scan_tag(html, pos);
    const std::size_t text_end = tag ? tag->start : html.size();
    const auto text = decode_entities(html.substr(pos, text_end - pos));
    if (!text) return std::nullopt;
    for (const char16_t c : *text) {
      if (c == u'<') shape += u"&lt;";
      else shape += c;
    }
    if (!tag) return shape;
    shape += tag->closing ? u"</" : u"<";
    for (const char16_t c : tag->name) shape += ascii_lower(c);
    shape += u'>';
    pos = tag->end;
  }
}

// A cell that is a kept-source span alone (kept_source_html): the text inside it, and the
// Markdown it carries when that text is still what was written for it (else the cell is read
// from its text, as the user changed it).
struct KeptSource {
  std::u16string_view inner;
  std::optional<std::u16string> markdown;
};

std::optional<KeptSource> kept_source(std::u16string_view html) {
  const auto open = scan_tag(html, 0);
  if (!open || open->start != 0 || open->closing || !equals_lower(open->name, u"span") ||
      !contains(open->attributes, kSourceClass))
    return std::nullopt;
  std::size_t end = html.size();
  while (end > 0 && is_html_space(html[end - 1])) --end;
  constexpr std::u16string_view kClose = u"</span>";
  if (end < open->end + kClose.size() || html.substr(end - kClose.size(), kClose.size()) != kClose)
    return std::nullopt;
  KeptSource kept{html.substr(open->end, end - kClose.size() - open->end), std::nullopt};
  const std::u16string_view attributes = open->attributes;
  const std::size_t value = attributes.find(kSourceAttribute);
  if (value == std::u16string_view::npos) return kept;
  const std::size_t from = value + kSourceAttribute.size();
  const std::size_t quote = attributes.find(u'"', from);
  if (quote == std::u16string_view::npos) return kept;
  auto markdown = percent_decode(attributes.substr(from, quote - from));
  if (!markdown) return kept;
  const auto shown = html_shape(kept.inner);
  if (shown && shown == html_shape(shown_html(core::dialect::parse_inline(*markdown, false))))
    kept.markdown = trim_space(*markdown);
  return kept;
}

// The generated delimiter row. Two columns start with a space: the dialect wants "---" after
// the first column of the line.
std::u16string generated_delimiter_row(std::size_t columns, bool outer) {
  std::u16string row;
  if (outer) {
    row = u"|";
    for (std::size_t i = 0; i < columns; ++i) row += u" --- |";
    return row;
  }
  row = columns == 2 ? u" ---" : u"---";
  for (std::size_t i = 1; i < columns; ++i) row += u" | ---";
  return row;
}

void append_line(std::u16string& out, const std::vector<std::u16string>& cells, bool outer) {
  if (outer) out += u"| ";
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += u" | ";
    out += cells[i].empty() ? std::u16string_view(u" ") : std::u16string_view(cells[i]);
  }
  if (outer) out += u" |";
}

// One line of a table that replaces `old`, the replaced table's row at the same place (null
// when there is none). A cell that reads as the page was given it keeps its source; while the
// row keeps its number of columns, every cell keeps its white space and the text around the
// outer pipes. So a table whose cells were not edited is written as it stood.
void append_replacing_line(std::u16string& out, std::vector<std::u16string> cells,
                           const std::vector<TableCell>* old, bool header, bool outer) {
  if (!old) {
    append_line(out, cells, outer);
    return;
  }
  const auto [first, last] = core::dialect::table_column_range(*old, outer);
  std::vector<bool> same(cells.size(), false);
  for (std::size_t j = 0; j < cells.size() && first + j < last; ++j) {
    const InlineText& was = (*old)[first + j].content;
    same[j] = cell_html_to_markdown(cell_html(was, header)) == cells[j];
    if (same[j]) cells[j] = core::dialect::inline_to_markdown(was);
  }
  if (last - first != cells.size()) {
    append_line(out, cells, outer);
    return;
  }
  for (std::size_t k = 0; k < old->size(); ++k) {
    const TableCell& cell = (*old)[k];
    if (k) out += u'|';
    if (k < first || k >= last) {
      out += cell.lead;
      out += cell.trail;
      continue;
    }
    const std::u16string& text = cells[k - first];
    // The white space of a cell that was empty stands around no text: an edit spaces the cell
    // as a new one.
    const bool spaced_anew = !same[k - first] && is_empty_cell(cell);
    const std::u16string_view lead =
        spaced_anew ? std::u16string_view(k == 0 ? u"" : u" ") : std::u16string_view(cell.lead);
    std::u16string_view trail = spaced_anew ? std::u16string_view(k + 1 == old->size() ? u"" : u" ")
                                            : std::u16string_view(cell.trail);
    // A backslash right before the next pipe would take it into this cell.
    if (!text.empty() && text.back() == u'\\' && trail.empty() && k + 1 < old->size())
      trail = u" ";
    out += lead;
    out += text;
    out += trail;
  }
}

// Header line, delimiter row and body lines, joined with LF and no final LF; each line after
// the replaced table's line at its place, when there is one.
std::u16string table_lines(const std::vector<std::u16string>& header,
                           const std::vector<std::vector<std::u16string>>& rows,
                           std::u16string_view delimiter, const Block* replaced, bool outer) {
  const bool was_table = replaced && replaced->kind == BlockKind::table;
  std::u16string text;
  append_replacing_line(text, header, was_table ? &replaced->header_cells() : nullptr, true,
                        outer);
  text += u'\n';
  text += delimiter;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    text += u'\n';
    const bool had_row = was_table && r < replaced->rows().size();
    append_replacing_line(text, rows[r], had_row ? &replaced->rows()[r] : nullptr, false, outer);
  }
  return text;
}

// Every cell's Markdown, header first; none at the first cell that does not read.
bool cells_to_markdown(const TableView& table, std::vector<std::u16string>& header,
                       std::vector<std::vector<std::u16string>>& rows) {
  header.reserve(table.header.size());
  for (const std::u16string_view cell : table.header) {
    auto md = cell_html_to_markdown(cell);
    if (!md) return false;
    header.push_back(std::move(*md));
  }
  rows.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    auto& out = rows.emplace_back();
    out.reserve(row.size());
    for (const std::u16string_view cell : row) {
      auto md = cell_html_to_markdown(cell);
      if (!md) return false;
      out.push_back(std::move(*md));
    }
  }
  return true;
}

Block table_embed(std::u16string_view html, const Block* replaced, std::u16string_view name) {
  const bool keep_name =
      replaced && replaced->kind == BlockKind::embed && !replaced->embed_name().empty();
  return Block::embed(EmbedKind::table,
                      keep_name ? replaced->embed_name() : std::u16string(name),
                      std::u16string(html), {});
}

}  // namespace

// ---- Public functions --------------------------------------------------------------------------

std::optional<Tag> next_tag(std::u16string_view text, std::size_t from) {
  const auto tag = scan_tag(text, from);
  if (!tag) return std::nullopt;
  Tag out{tag->start, tag->end, tag->closing, std::u16string(tag->name),
          std::u16string(tag->attributes)};
  for (char16_t& c : out.name) c = ascii_lower(c);
  return out;
}

bool has_attribute(std::u16string_view attributes, std::u16string_view name) {
  if (name.empty() || name.size() > attributes.size()) return false;
  for (std::size_t i = 0; i + name.size() <= attributes.size(); ++i) {
    if (i > 0 && is_ascii_alnum(attributes[i - 1])) continue;
    if (!equals_lower(attributes.substr(i, name.size()), name)) continue;
    std::size_t p = i + name.size();
    while (p < attributes.size() && is_html_space(attributes[p])) ++p;
    if (p < attributes.size() && attributes[p] == u'=') return true;
  }
  return false;
}

std::pair<std::u16string_view, std::size_t> inner_div(std::u16string_view text,
                                                      std::size_t from) {
  from = std::min(from, text.size());
  int depth = 1;
  std::size_t pos = from;
  while (auto tag = scan_tag(text, pos)) {
    pos = tag->end;
    if (!equals_lower(tag->name, u"div")) continue;
    depth += tag->closing ? -1 : 1;
    if (depth == 0) return {text.substr(from, tag->start - from), tag->end};
  }
  return {text.substr(from), text.size()};
}

TableHtml parse_table_html(std::u16string_view html) {
  TableView view = read_table(html);
  TableHtml table;
  table.plain = view.plain;
  table.header.assign(view.header.begin(), view.header.end());
  for (const auto& row : view.rows) table.rows.emplace_back(row.begin(), row.end());
  return table;
}

std::optional<std::u16string> cell_html_to_markdown(std::u16string_view html) {
  html = without_trailing_break(html);
  if (const auto kept = kept_source(html)) {
    if (kept->markdown) {
      if (!fits_pipe_cell(*kept->markdown)) return std::nullopt;
      return kept->markdown;
    }
    html = kept->inner;
  }
  std::u16string md;
  std::size_t pos = 0;
  for (;;) {
    const auto tag = scan_tag(html, pos);
    const std::size_t text_end = tag ? tag->start : html.size();
    const auto text = decode_entities(html.substr(pos, text_end - pos));
    if (!text) return std::nullopt;
    md += stored_cell_pipes(*text);
    if (!tag) break;
    const auto mark = tag_markdown(*tag);
    if (!mark) return std::nullopt;
    md += *mark;
    pos = tag->end;
  }
  if (!fits_pipe_cell(md)) return std::nullopt;
  return trim_space(md);
}

std::u16string inline_to_html(const InlineText& text) {
  const auto n = static_cast<std::int32_t>(text.text.size());
  struct Mark {
    std::int32_t position;
    std::size_t order;  // place in the sorted run list
    InlineKind kind;
  };
  std::vector<const InlineRun*> runs;
  runs.reserve(text.runs.size());
  for (const InlineRun& r : text.runs) runs.push_back(&r);
  std::stable_sort(runs.begin(), runs.end(), [](const InlineRun* a, const InlineRun* b) {
    if (a->start != b->start) return a->start < b->start;
    return a->end > b->end;
  });
  std::vector<Mark> opens, closes;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const InlineRun& r = *runs[k];
    const auto kind = static_cast<std::int32_t>(r.kind);
    if (kind < 0 || kind > 3) continue;
    const std::int32_t start = std::clamp(r.start, 0, n), end = std::clamp(r.end, 0, n);
    if (start >= end) continue;
    opens.push_back({start, k, r.kind});
    closes.push_back({end, k, r.kind});
  }
  // At one position openers go in run order; each closer goes in front of those before it.
  std::stable_sort(opens.begin(), opens.end(),
                   [](const Mark& a, const Mark& b) { return a.position < b.position; });
  std::sort(closes.begin(), closes.end(), [](const Mark& a, const Mark& b) {
    if (a.position != b.position) return a.position < b.position;
    return a.order > b.order;
  });
  auto open_tag = [](InlineKind k) -> std::u16string_view {
    switch (k) {
      case InlineKind::bold: return u"<strong>";
      case InlineKind::italic: return u"<i>";
      case InlineKind::strikethrough: return u"<strike>";
      default: return u"<div style=\"background-color:lightgray\" >";
    }
  };
  auto close_tag = [](InlineKind k) -> std::u16string_view {
    switch (k) {
      case InlineKind::bold: return u"</strong>";
      case InlineKind::italic: return u"</i>";
      case InlineKind::strikethrough: return u"</strike>";
      default: return u"</div>";
    }
  };
  std::u16string html;
  html.reserve(text.text.size() + 16);
  std::size_t o = 0, c = 0;
  for (std::int32_t i = 0;; ++i) {
    for (; c < closes.size() && closes[c].position == i; ++c) html += close_tag(closes[c].kind);
    for (; o < opens.size() && opens[o].position == i; ++o) html += open_tag(opens[o].kind);
    if (i == n) break;
    switch (const char16_t ch = text.text[static_cast<std::size_t>(i)]) {
      case u'&': html += u"&amp;"; break;
      case u'<': html += u"&lt;"; break;
      case u'>': html += u"&gt;"; break;
      default: html += ch;
    }
  }
  return html;
}

std::u16string table_editor_html(const std::vector<std::u16string>& header,
                                 const std::vector<std::vector<std::u16string>>& rows) {
  std::size_t size = 64;
  for (const auto& h : header) size += h.size() + 80;
  for (const auto& row : rows)
    for (const auto& cell : row) size += cell.size() + 96;
  std::u16string html;
  html.reserve(size);
  html += u"<table  class=\"editor_table\"><thead><tr>";
  for (const auto& h : header) {
    html += u"<th><div class=\"editor_table_header\" contenteditable=\"true\">";
    html += h;
    html += u"</div></th>";
  }
  html += u"</tr></thead><tbody>";
  for (const auto& row : rows) {
    html += u"<tr>";
    for (const auto& cell : row) {
      html += u"<td height=\"1px\" width=\"1px\"><div contenteditable=\"true\" "
              u"class=\"editor_table_cell\">";
      html += cell;
      html += u"</div></td>";
    }
    html += u"</tr>";
  }
  html += u"</tbody></table>";
  return html;
}

std::u16string default_table_html() {
  return table_editor_html({u"Header 1", u"Header 2", u"Header 3"},
                           std::vector<std::vector<std::u16string>>(3, {u"", u"", u""}));
}

std::optional<std::u16string> table_html_for_block(const Block& block) {
  if (block.kind == BlockKind::embed && block.embed_kind == EmbedKind::table)
    return block.code_text();
  if (block.kind != BlockKind::table) return std::nullopt;
  const bool outer = core::dialect::table_has_outer_pipes(block);
  std::vector<std::u16string> header;
  const auto [hfirst, hlast] = core::dialect::table_column_range(block.header_cells(), outer);
  for (std::size_t i = hfirst; i < hlast; ++i)
    header.push_back(cell_html(block.header_cells()[i].content, true));
  std::vector<std::vector<std::u16string>> rows;
  rows.reserve(block.rows().size());
  for (const auto& row : block.rows()) {
    auto& out = rows.emplace_back();
    const auto [first, last] = core::dialect::table_column_range(row, outer);
    for (std::size_t i = first; i < last; ++i) out.push_back(cell_html(row[i].content, false));
  }
  return table_editor_html(header, rows);
}

Block table_from_html(std::u16string_view html, const Block* replaced, std::u16string_view name) {
  const TableView table = read_table(html);
  std::vector<std::u16string> header;
  std::vector<std::vector<std::u16string>> rows;
  if (!table.plain || table.header.empty() || table.rows.empty() ||
      !cells_to_markdown(table, header, rows))
    return table_embed(html, replaced, name);

  const bool was_table = replaced && replaced->kind == BlockKind::table;
  const bool outer = was_table && core::dialect::table_has_outer_pipes(*replaced);
  std::u16string delimiter;
  if (was_table && !replaced->delimiter_row().empty()) {
    const auto [first, last] = core::dialect::table_column_range(replaced->header_cells(), outer);
    if (last - first == header.size()) delimiter = replaced->delimiter_row();
  }
  if (delimiter.empty()) delimiter = generated_delimiter_row(header.size(), outer);

  std::vector<Block> blocks =
      core::dialect::parse(table_lines(header, rows, delimiter, replaced, outer));
  if (blocks.size() == 1 && blocks[0].kind == BlockKind::table)
    return core::dialect::without_source_range(std::move(blocks[0]));
  return table_embed(html, replaced, name);
}

Block read_table_for_export(std::u16string_view html, std::u16string_view name) {
  Block block = table_from_html(html, nullptr, name);
  if (block.kind == BlockKind::table) return block;
  const TableView table = read_table(html);
  const bool has_cells =
      !table.header.empty() || std::any_of(table.rows.begin(), table.rows.end(),
                                           [](const auto& row) { return !row.empty(); });
  if (!has_cells) return block;

  auto readable = [](std::u16string_view cell) {
    auto md = cell_html_to_markdown(cell);
    return md ? std::move(*md) : stored_cell_pipes(cell_text(cell));
  };
  std::vector<std::u16string> header;
  for (const auto cell : table.header) header.push_back(readable(cell));
  std::vector<std::vector<std::u16string>> rows;
  for (const auto& row : table.rows) {
    auto& out = rows.emplace_back();
    for (const auto cell : row) out.push_back(readable(cell));
  }
  std::u16string header_line;
  append_line(header_line, header, false);
  Block out;
  out.kind = BlockKind::table;
  out.header_cells() = core::dialect::split_table_row(header_line);
  out.delimiter_row() = generated_delimiter_row(std::max<std::size_t>(header.size(), 1), false);
  for (const auto& row : rows) {
    std::u16string line;
    append_line(line, row, false);
    out.rows().push_back(core::dialect::split_table_row(line));
  }
  return out;
}

}  // namespace wren::web
