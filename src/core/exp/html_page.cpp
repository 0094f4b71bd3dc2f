// Sections: 1 page and style sheet, 2 blocks, 3 inline text, 4 escaping.
#include "core/exp/html_page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "core/exp/flat.hpp"
#include "core/exp/table_embed.hpp"
#include "core/html/reader.hpp"
#include "foundation/text.hpp"

namespace wren::core::exp {

using dialect::Block;
using dialect::BlockKind;
using dialect::InlineKind;

namespace {

// ---- 1 Page and style sheet ------------------------------------------------------------------

constexpr std::u16string_view kStyleSheet =
    uR"(
*{
    
    margin:0px;
    
}

.container{
    width:700px;
    margin-left:auto;
    margin-right:auto;
    
}

.header{
    background-color:green;
    height:40px;
    margin-left:auto;
    margin-right:auto;
    text-align:center;
    color:white;
    font-family: 'Avenir-Book'; font-weight: normal; font-style: normal; font-size: 17.00pt;
/*    margin-bottom:30px;*/
    padding-top:10px;
    margin-bottom:30px;

}


img{
    max-width:700px;
}

.editor_table{
    width:100%;
    border : 1px;
    border-collapse: collapse;
    font-family: "Avenir";
}
.editor_table, th, td {
    border: 1px solid #bbb;
    padding: 5px;
    text-align: left;
}

blockquote.strike_quote, blockquote.cite, blockquote[type="cite"] {
    margin: 0px 0px 0px 0px !important;
    padding: 0px 0px 0px 7px !important;
    border-left: 2px solid #0080ff !important;
    color: #0080ff !important;
}

blockquote.strike_code_block {
    background-color:lightgray;
    margin: 0px 0px 0px 0px !important;
    padding: 0px 0px 0px 7px !important;
    color: #0080ff !important;
}
)";

// Numbers through to_chars: the process locale must not turn "1.0" into "1,0".
std::u16string fixed(double value, int precision) {
  // The largest double has 309 digits before the point, so 400 characters leave room for a sign,
  // the point and the small precisions used here.
  char buffer[400];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  return widen(std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
}

// "rgba(r,g,b,1.0)" with each channel floored after scaling to 255; empty without a colour.
std::u16string color_text(const std::optional<Rgb>& color) {
  if (!color) return {};
  // Channels are floored, not rounded as in hex_color: 0.5 * 255 is 127.5, which gives 127 here
  // and 128 there.
  return u"rgba(" + fixed(std::floor(color->red * 255), 0) + u"," +
         fixed(std::floor(color->green * 255), 0) + u"," + fixed(std::floor(color->blue * 255), 0) +
         u"," + fixed(1.0, 1) + u")";
}

// ---- 2 Blocks --------------------------------------------------------------------------------

std::u16string decimal(std::int32_t n) { return widen(std::to_string(n)); }

// A run of quotes or of code blocks from `i` on, as one blockquote; `i` ends after the run.
void write_group(const std::vector<Block>& blocks, std::size_t& i, ListNumbering& numbering,
                 const HtmlOptions& options, std::u16string& out) {
  // `i` must name a quote or a code block on entry. The loop then takes at least that block, which
  // is why write_html does not step `i` itself after a group.
  const BlockKind kind = blocks[i].kind;
  out += kind == BlockKind::quote ? u"<blockquote type=\"cite\" class=\"strike_quote\">"
                                  : u"<blockquote class=\"strike_code_block\">";
  for (; i < blocks.size() && blocks[i].kind == kind; ++i) {
    // The number is not needed, but the block has to be fed in so that a numbered list after the
    // group restarts at 1.
    numbering.next(blocks[i]);
    if (kind == BlockKind::quote) {
      out += u"<p>" + inline_html(blocks[i].inline_text, options) + u"</p>";
      continue;
    }
    // Each code line becomes a paragraph of its own: "a", an empty line and "b" give three, the
    // middle one holding just a line break. An empty code block still gives one such blank line.
    for (const std::u16string& line : split_lines(blocks[i].code_text()))
      out += line.empty() ? u"<p><br></p>" : u"<p>" + html_escape(line) + u"</p>";
  }
  out += u"</blockquote><br>\n";
}

void write_embed(const Block& block, const HtmlOptions& options, std::u16string& out) {
  switch (block.embed_kind) {
    case dialect::EmbedKind::note:
      out += u"<p>[" + html_escape(trim(block.code_text())) + u"]</p>\n";
      return;
    case dialect::EmbedKind::table: out += table_embed_html(block.code_text()) + u"\n"; return;
    default: {
      // Chart, formula and code embeds share this case. A snapshot arrives already in base64 and
      // is embedded as it is; without one the bracketed kind name stands in, so the embed still
      // leaves a mark on the page.
      std::optional<std::string> png;
      if (options.web_snapshot_base64) png = options.web_snapshot_base64(block);
      if (png)
        out += u"<p><img src=\"data:image/png;base64," + widen(*png) + u"\" /></p>\n";
      else
        out += u"<p>[" + std::u16string(dialect::embed_kind_name(block.embed_kind)) + u"]</p>\n";
    }
  }
}

// Quotes and code blocks do not come here, as write_html sends them to write_group. `number`
// matters to list items alone and is 0 for a block that is not a numbered item.
void write_block(const Block& block, std::int32_t number, const HtmlOptions& options,
                 std::u16string& out) {
  switch (block.kind) {
    case BlockKind::empty: out += u"<p><br></p>\n"; break;
    case BlockKind::paragraph: {
      const std::u16string content = inline_html(block.inline_text, options);
      // The content can be empty although the text is not, when it holds only an attachment that
      // attachment_html drops. An empty paragraph would collapse to no height, so a line break
      // keeps the blank line visible.
      out += content.empty() ? u"<p><br></p>\n" : u"<p>" + content + u"</p>\n";
      break;
    }
    case BlockKind::heading: {
      // An underlined heading is written as level 1 whatever its own level says; other levels are
      // forced into the range HTML has, so 0 becomes 1 and 9 becomes 6.
      const std::u16string level =
          decimal(std::clamp(block.setext_underline ? 1 : block.level, 1, 6));
      out +=
          u"<h" + level + u">" + inline_html(block.inline_text, options) + u"</h" + level + u">\n";
      if (block.setext_underline) out += u"<hr>\n";
      break;
    }
    case BlockKind::rule: out += u"<hr>\n"; break;
    case BlockKind::list_item: {
      std::u16string marker = list_marker(block, number);
      // A checkbox gets a real input element in place of the "[x]" or "[ ]" from list_marker.
      // Other items keep the dash or number as text, since items are written as paragraphs, not
      // list elements.
      if (block.list_type == dialect::ListType::checkbox)
        marker = block.is_checked() ? u"<input type=\"checkbox\" checked>"
                                    : u"<input type=\"checkbox\">";
      out += u"<p>" + marker + u"<span class=\"Apple-converted-space\">&nbsp;</span>" +
             inline_html(block.inline_text, options) + u"</p>\n";
      break;
    }
    case BlockKind::table: out += table_html(block, options) + u"\n"; break;
    case BlockKind::embed: write_embed(block, options, out); break;
    default: break;
  }
}

// ---- 3 Inline text ---------------------------------------------------------------------------

std::u16string_view close_tag(InlineKind kind) {
  // Must name the same element as open_tag for each kind, since inline_html writes the two
  // separately; a kind without a tag gives an empty text in both.
  switch (kind) {
    case InlineKind::bold: return u"</b>";
    case InlineKind::italic: return u"</i>";
    case InlineKind::strikethrough: return u"</s>";
    case InlineKind::code: return u"</code>";
    case InlineKind::underline: return u"</u>";
    case InlineKind::link:
    case InlineKind::image:
    case InlineKind::autolink: return u"</a>";
    default: return {};
  }
}

// Works on one unit at a time, so the ampersand of an entity just written is not escaped again.
// The double quote is covered because results also land inside double-quoted attributes.
void escape_into(char16_t u, std::u16string& out) {
  switch (u) {
    case u'"': out += u"&quot;"; break;
    case u'&': out += u"&amp;"; break;
    case u'<': out += u"&lt;"; break;
    case u'>': out += u"&gt;"; break;
    default: out += u;
  }
}

}  // namespace

// ---- 1 Page ----------------------------------------------------------------------------------

std::u16string_view style_sheet() { return kStyleSheet; }

std::string write_html(const std::vector<Block>& blocks, const HtmlOptions& options) {
  const std::u16string color = color_text(options.color);
  std::u16string out =
      u"<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" "
      u"content=\"text/html; charset=UTF-8\">\n";
  out += u"<title>" + html_escape(options.title) + u"</title>\n";
  out += u"<style>";
  out += kStyleSheet;
  if (!color.empty()) out += u"\na { color: " + color + u";}";
  out += u"</style></head>\n<body>";
  // The title bar needs both a title and a colour; its inline style overrides the green that the
  // sheet gives the header class.
  if (!options.title.empty() && !color.empty())
    out += u"<div class=\"header\" style=\"background-color: " + color + u";\">" +
           html_escape(options.title) + u"</div>";
  out += u"<div class=\"container\">\n";
  ListNumbering numbering;
  // Every block must pass through `numbering` exactly once and in order, either here or inside
  // write_group; a block left out would let a list's count run on across it.
  for (std::size_t i = 0; i < blocks.size();) {
    if (blocks[i].kind == BlockKind::quote || blocks[i].kind == BlockKind::code) {
      write_group(blocks, i, numbering, options, out);
      continue;
    }
    write_block(blocks[i], numbering.next(blocks[i]), options, out);
    ++i;
  }
  out += u"</div></body>\n</html>\n";
  return narrow(out);
}

// ---- 3 Inline text ---------------------------------------------------------------------------

// Tags open and close at run boundaries: at each position the runs ending there close (later
// starts first), then the runs starting there open (later ends first), ties in run order.
// The runs are sorted once into those two orders and swept with the text, so the work grows
// with the text plus the runs, not with their product.
std::u16string inline_html(const dialect::InlineText& inline_text, const HtmlOptions& options) {
  const std::u16string& text = inline_text.text;
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  struct Styled {
    std::int32_t start, end;
    std::size_t index;
  };
  std::vector<Styled> opening;
  std::vector<std::size_t> attachments;  // run indices, stably by start below
  const auto& runs = inline_text.runs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const dialect::InlineRun& r = runs[i];
    // A tag run adds no element, so its text goes out like any other. Attachment runs are kept
    // apart because they replace one character instead of wrapping a range.
    if (r.kind == InlineKind::tag || r.end < r.start) continue;
    if (r.kind == InlineKind::attachment) {
      attachments.push_back(i);
      continue;
    }
    // Clamping comes before the test, so a run lying wholly outside the text shrinks to nothing
    // and writes no tags: with length 5, a run 7..9 becomes 5..5.
    const std::int32_t s = std::clamp(r.start, 0, length), e = std::clamp(r.end, 0, length);
    if (s < e) opening.push_back({s, e, i});
  }
  std::vector<Styled> closing = opening;
  // Of two runs with one start, the longer opens first and encloses the shorter: in "abcd", bold
  // over 0..4 opens before italic over 0..2.
  std::stable_sort(opening.begin(), opening.end(), [](const Styled& a, const Styled& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  // At a shared end the run that started last closes first: with bold over 0..4 and italic over
  // 1..4, italic closes before bold, so the tags nest.
  std::stable_sort(closing.begin(), closing.end(), [](const Styled& a, const Styled& b) {
    return a.end != b.end ? a.end < b.end : a.start > b.start;
  });
  std::stable_sort(attachments.begin(), attachments.end(),
                   [&](std::size_t a, std::size_t b) { return runs[a].start < runs[b].start; });

  std::u16string out;
  out.reserve(text.size() + opening.size() * 8);
  std::size_t o = 0, c = 0, a = 0;
  for (std::int32_t p = 0;; ++p) {
    // Closing goes before opening, so a run that ends where the next one starts does not enclose
    // it.
    for (; c < closing.size() && closing[c].end == p; ++c)
      out += close_tag(runs[closing[c].index].kind);
    for (; o < opening.size() && opening[o].start == p; ++o)
      out += open_tag(runs[opening[o].index]);
    // The loop ends only after the closing step, so runs that reach the end of the text still get
    // their end tags. None can open at `length`, because s < e held for each.
    if (p == length) break;
    while (a < attachments.size() && runs[attachments[a]].start < p) ++a;
    const char16_t unit = text[static_cast<std::size_t>(p)];
    const dialect::InlineRun* at =
        a < attachments.size() && runs[attachments[a]].start == p ? &runs[attachments[a]] : nullptr;
    // An attachment run counts only at its start and only on an object character; otherwise the
    // unit is written as text. When attachment_html returns nothing, the object character still
    // disappears from the page.
    if (at && at->attachment && unit == dialect::kObjectChar)
      out += attachment_html(*at->attachment, options);
    else
      escape_into(unit, out);
  }
  return out;
}

std::u16string open_tag(const dialect::InlineRun& run) {
  switch (run.kind) {
    case InlineKind::bold: return u"<b>";
    case InlineKind::italic: return u"<i>";
    case InlineKind::strikethrough: return u"<s>";
    case InlineKind::code: return u"<code>";
    case InlineKind::underline: return u"<u>";
    case InlineKind::link:
    case InlineKind::image:
    case InlineKind::autolink:
      // The element is opened without a target, so that the end tag from close_tag has its partner
      // and the link text stays.
      if (html::is_script_link(run.url)) return u"<a>";
      return u"<a href=\"" + html_escape(run.url) + u"\">";
    default: return {};
  }
}

std::u16string attachment_html(const dialect::AttachmentRef& ref, const HtmlOptions& options) {
  // Nothing is written when the mode is none, when no callback is set, when the callback has no
  // address for the attachment, or, further down, when a file meets a mode other than
  // images_and_files.
  if (options.attachment_mode == HtmlAttachmentMode::none || !options.attachment_src) return {};
  const std::optional<std::u16string> src = options.attachment_src(ref);
  if (!src) return {};
  if (ref.kind != dialect::AttachmentKind::file)
    return u"<img src=\"" + html_escape(*src) + u"\" />";
  if (options.attachment_mode != HtmlAttachmentMode::images_and_files) return {};
  return u"<a href=\"" + html_escape(*src) + u"\" />" + html_escape(ref.name) + u"</a>";
}

std::u16string table_html(const Block& table, const HtmlOptions& options) {
  // Only the columns: the empty cells that a table's outer pipes split off are none.
  const bool outer = dialect::table_has_outer_pipes(table);
  // Writes the cells of one row; header and body rows differ only in their tags. `outer` is worked
  // out once and applied to every row of the table.
  auto cells_html = [&](const std::vector<dialect::TableCell>& cells, std::u16string_view open,
                        std::u16string_view close) {
    std::u16string html;
    const auto [first, last] = dialect::table_column_range(cells, outer);
    // A cell's "\|" is the pipe it shows: the page holds the pipe, as a reader of it expects.
    for (std::size_t i = first; i < last; ++i)
      html.append(open)
          .append(dialect::shown_cell_pipes(inline_html(cells[i].content, options)))
          .append(close);
    return html;
  };
  std::u16string out = u"<table class=\"editor_table\"><thead><tr>";
  out += cells_html(table.header_cells(), u"<th class=\"editor_table_header\">", u"</th>");
  out += u"</tr></thead><tbody>";
  for (const auto& row : table.rows()) {
    out += u"<tr>";
    out += cells_html(row, u"<td class=\"editor_table_cell\">", u"</td>");
    out += u"</tr>";
  }
  return out + u"</tbody></table>";
}

// ---- 4 Escaping ------------------------------------------------------------------------------

std::u16string html_escape(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t u : text) escape_into(u, out);
  return out;
}

std::u16string replace_all(std::u16string_view text, std::u16string_view what,
                           std::u16string_view with) {
  std::u16string out;
  std::size_t from = 0;
  // Matches are taken left to right without overlap, and inserted text is not searched again:
  // replacing "aa" by "b" in "aaa" gives "ba". An empty `what` would be found at the same place
  // forever, so the text is then returned unchanged.
  if (!what.empty()) {
    for (std::size_t at; (at = text.find(what, from)) != std::u16string_view::npos;
         from = at + what.size()) {
      out += text.substr(from, at - from);
      out += with;
    }
  }
  out += text.substr(from);
  return out;
}

}  // namespace wren::core::exp
