/*
 * Picks what a note's thumbnail shows and reduces it to plain data for drawing. thumb_source turns
 * away locked notes and notes without a body, tries the body's image attachments in document
 * order, then falls back to the first table. Markdown tables are read from their parsed cells,
 * HTML ones through read_html_table, which finds tags in a lower-cased copy and cuts the text out
 * of the original at the same offsets. Those two strings must therefore change together. Both
 * kinds of table pass their cell text through cell_text.
 */
#include "core/store/thumb_source.hpp"

#include <algorithm>
#include <cmath>

#include "core/dialect/document.hpp"
#include "core/dialect/parse.hpp"
#include "core/store/index_text.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// find(), but the answer is remembered while it still lies at or after `from`: callers whose
// `from` only grows then scan every byte once, not once per call.
class ForwardFinder {
 public:
  // Holds views, not copies, so both strings must outlive the finder and stay unchanged.
  ForwardFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  std::size_t next(std::size_t from) {
    // In "a>b>c", next(0) finds 1, next(1) repeats it without a search and next(2) searches on to
    // 3. A miss is final, since a larger `from` cannot find more. A smaller `from` than before
    // could get a stale answer.
    if (!searched_ || (found_ != npos && found_ < from)) {
      found_ = text_.find(needle_, from);
      searched_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t found_ = npos;
  bool searched_ = false;
};

// `from` must not be empty, or the loop would find the same spot for ever. Replaced text is not
// scanned again, so a replacement cannot form a new match within one pass.
void replace_each(std::string& text, std::string_view from, std::string_view to) {
  if (text.find(from) == npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at);
  text = std::move(out);
}

bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A thead whose opening tag sets "display:" to "none" hides the header.
bool has_hidden_thead(std::string_view html) {
  const std::string lower = ascii_lower(html);
  ForwardFinder gt(lower, ">");
  ForwardFinder display(lower, "display:");
  for (std::size_t at = lower.find("<thead"); at != npos; at = lower.find("<thead", at + 1)) {
    // Both finders may be shared by the whole loop because `at` only grows. A "display:" found
    // after the tag's ">" belongs to later markup and does not count.
    const std::size_t tag_end = gt.next(at + 6);
    const std::size_t d = display.next(at + 6);
    if (d == npos || (tag_end != npos && d > tag_end)) continue;
    std::size_t v = d + 8;
    while (v < lower.size() && is_html_space(lower[v])) ++v;
    if (lower.compare(v, 4, "none") == 0) return true;
  }
  return false;
}

}  // namespace

bool ThumbTable::is_blank() const {
  // The free function needs its full name here: inside this member a plain is_blank would name the
  // member itself.
  auto blank = [](const std::string& cell) { return wren::core::is_blank(wren::to_utf16(cell)); };
  if (!std::all_of(header.begin(), header.end(), blank)) return false;
  return std::all_of(rows.begin(), rows.end(), [&](const std::vector<std::string>& row) {
    return std::all_of(row.begin(), row.end(), blank);
  });
}

ThumbSize thumbnail_size(std::int32_t width, std::int32_t height) {
  const std::int32_t larger = std::max(width, height);
  // Returning here also leaves `larger` above 200, so the division below cannot meet a zero.
  if (larger <= 200) return {width, height};
  const double scale = 200.0 / larger;
  auto fit = [&](std::int32_t side) {
    // 800 x 600 gives scale 0.25 and so 200 x 150. For 4000 x 3 the short side comes to 0.15 and
    // rounds to 0, which the lower bound lifts to 1.
    return static_cast<std::int32_t>(std::max<long>(1, std::lround(side * scale)));
  };
  return {fit(width), fit(height)};
}

std::string cell_text(std::u16string_view text) {
  // The object characters go before the trim, so that white space between one of them and the text
  // is trimmed too.
  std::u16string kept;
  kept.reserve(text.size());
  for (char16_t u : text)
    if (u != u'\uFFFC') kept += u;
  return wren::to_utf8(trim(kept));
}

// For "tr" in "<tr><td>a</td></tr>" the result is open 0, content 4, close 14 and end 19. The
// first closing tag ends the element, so nested elements of the same name are not paired up.
std::optional<HtmlElement> find_html_element(std::string_view lower, std::size_t start,
                                             std::string_view tag) {
  const std::string opening = "<" + std::string(tag);
  const std::size_t open = lower.find(opening, start);
  if (open == npos) return std::nullopt;
  const std::size_t gt = lower.find('>', open + opening.size());
  if (gt == npos) return std::nullopt;
  const std::string closing = "</" + std::string(tag) + ">";
  const std::size_t close = lower.find(closing, gt + 1);
  if (close == npos) return std::nullopt;
  return HtmlElement{open, gt + 1, close, close + closing.size()};
}

std::vector<HtmlCell> html_row_cells(std::string_view lower, std::size_t start, std::size_t end) {
  std::vector<HtmlCell> cells;
  end = std::min(end, lower.size());
  // Every search stays inside the row: what lies beyond its end cannot be part of a cell.
  const std::string_view row = lower.substr(0, end);
  std::size_t at = start;
  while (at < end) {
    const std::size_t lt = row.find("<t", at);
    if (lt == npos || lt + 2 >= end) break;
    const char kind = row[lt + 2];
    // Other tags that begin with "<t", such as "<tr" or "<table", are stepped over.
    if (kind != 'h' && kind != 'd') {
      at = lt + 2;
      continue;
    }
    const std::size_t gt = row.find('>', lt + 3);
    // Without a ">" in the rest of the row no later opening tag can be complete either, so the
    // scan ends.
    if (gt == npos) break;
    const std::size_t content = gt + 1;
    // The closing tag must begin inside the row; other "</t" (a "</tr>" of a nested table,
    // say) are passed over.
    auto closes_cell = [&](std::size_t at) {
      return at + 4 < lower.size() && (lower[at + 3] == 'h' || lower[at + 3] == 'd') &&
             lower[at + 4] == '>';
    };
    std::size_t close = lower.find("</t", content);
    while (close != npos && close < end && !closes_cell(close))
      close = lower.find("</t", close + 3);
    if (close == npos || close >= end) break;
    cells.push_back({kind == 'h', content, close});
    // Skips the five characters of "</td>" or "</th>". "<td>a</td><th>b</th>" read from 0 gives a
    // plain cell 4..5, goes on at 10 and gives a header cell 14..15.
    at = close + 5;
  }
  return cells;
}

std::vector<std::string> html_row_texts(std::string_view text, std::string_view lower,
                                        std::size_t start, std::size_t end) {
  std::vector<std::string> texts;
  for (const HtmlCell& cell : html_row_cells(lower, start, end)) {
    // The offsets were found in `lower` and are applied to `text`, so the two must match byte for
    // byte. The limits keep substr from throwing if `text` is the shorter one.
    const std::size_t from = std::min(cell.start, text.size());
    const std::size_t to = std::min(cell.end, text.size());
    texts.push_back(html_cell_text(text.substr(from, to - from)));
  }
  return texts;
}

std::string html_cell_text(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  ForwardFinder gt(html, ">");
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      const std::size_t close = gt.next(i + 1);
      // A "<" with no ">" after it, or one directly followed by ">", is kept as text. Otherwise
      // the scan jumps to the ">", so "a<b>c</b>" becomes "ac".
      if (close != npos && close > i + 1) {
        i = close;
        continue;
      }
    }
    text += html[i];
  }
  replace_each(text, "&nbsp;", " ");
  replace_each(text, "&lt;", "<");
  replace_each(text, "&gt;", ">");
  replace_each(text, "&quot;", "\"");
  replace_each(text, "&#39;", "'");
  // The ampersand is decoded last, so "&amp;lt;" ends as the text "&lt;". Decoded first, it would
  // turn into "<".
  replace_each(text, "&amp;", "&");
  return cell_text(wren::to_utf16(text));
}

ThumbTable read_html_table(std::string_view html) {
  ThumbTable table;
  std::string text(html);
  std::string lower = ascii_lower(html);

  const auto thead = find_html_element(lower, 0, "thead");
  if (thead) {
    // Cut at the closing tag so that a thead without a row cannot borrow one from the body. The
    // view points into `lower` and is invalid after the erase below.
    const std::string_view head = std::string_view(lower).substr(0, thead->close);
    if (const auto row = find_html_element(head, thead->content, "tr"))
      table.header = html_row_texts(text, lower, row->content, row->close);
    // The head leaves both strings at the same offsets, which keeps its row out of the body rows
    // and keeps the two strings aligned.
    text.erase(thead->open, thead->end - thead->open);
    lower.erase(thead->open, thead->end - thead->open);
  }

  bool first_all_header = false;
  for (auto row = find_html_element(lower, 0, "tr"); row;
       row = find_html_element(lower, row->end, "tr")) {
    if (table.rows.empty()) {
      const auto cells = html_row_cells(lower, row->content, row->close);
      first_all_header =
          std::all_of(cells.begin(), cells.end(), [](const HtmlCell& c) { return c.header; });
    }
    table.rows.push_back(html_row_texts(text, lower, row->content, row->close));
  }
  // Without a thead, a first row made of "<th" cells serves as the header. A first row that mixes
  // "<th" and "<td" stays in the body.
  if (!thead && !table.rows.empty() && first_all_header) {
    table.header = std::move(table.rows.front());
    table.rows.erase(table.rows.begin());
  }

  // Looks at the untouched `html`, because the first thead is already gone from `lower`. The
  // hidden header's row does not come back as a body row.
  if (html.size() >= 6 && has_hidden_thead(html)) table.header.clear();
  return table;
}

namespace {

// The texts of a Markdown table row. A row written between bars, "| a | b |", splits with an
// empty cell before its first bar and after its last; those two are not cells of the table.
std::vector<std::string> table_row_texts(const std::vector<dialect::TableCell>& row) {
  // Cells "", "a", "b", "" give the range 1..3. The size tests keep a lone empty cell, and two
  // empty cells give 1..1, an empty range.
  std::size_t first = 0, last = row.size();
  if (row.size() >= 2 && row.front().content.text.empty()) first = 1;
  if (row.size() >= 2 && row.back().content.text.empty()) last = row.size() - 1;
  std::vector<std::string> texts;
  for (std::size_t i = first; i < last; ++i)
    texts.push_back(cell_text(dialect::shown_cell_pipes(row[i].content.text)));
  return texts;
}

}  // namespace

std::optional<ThumbSource> thumb_source(const NotePackage& package) {
  // Tested before index_blocks so that a refused note costs no parsing. The other overload tests
  // again because callers can reach it directly.
  if (package.meta.lock || !package.markdown) return std::nullopt;
  return thumb_source(package, dialect::Document{index_blocks(package)});
}

std::vector<std::string> thumb_images(const dialect::Document& body) {
  using dialect::BlockKind;
  std::vector<std::string> paths;
  for (const dialect::Block& block : body.blocks) {
    if (block.kind != BlockKind::paragraph && block.kind != BlockKind::heading &&
        block.kind != BlockKind::list_item && block.kind != BlockKind::quote)
      continue;
    for (const dialect::InlineRun& run : block.inline_text.runs)
      if (run.kind == dialect::InlineKind::attachment && run.attachment &&
          run.attachment->kind == dialect::AttachmentKind::image)
        paths.push_back(wren::to_utf8(run.attachment->path));
  }
  return paths;
}

bool is_thumb_table(const dialect::Block& block) {
  return block.kind == dialect::BlockKind::table ||
         (block.kind == dialect::BlockKind::embed && block.embed_kind == dialect::EmbedKind::table);
}

std::optional<ThumbSource> present_image(const NotePackage& package,
                                         const std::vector<std::string>& images) {
  // The order of `images` decides, and the image's bytes are copied into the source.
  for (const std::string& path : images) {
    const auto member = package.files.find(path);
    if (member == package.files.end()) continue;  // missing file: try the next image
    ThumbSource source;
    source.kind = 0;
    source.image = member->second;
    source.image_path = path;
    return source;
  }
  return std::nullopt;
}

std::optional<ThumbSource> thumb_source(const NotePackage& package, const dialect::Document& body) {
  if (package.meta.lock || !package.markdown) return std::nullopt;
  // An image wins even when a table stands before it in the body.
  if (auto image = present_image(package, thumb_images(body))) return image;
  for (const dialect::Block& block : body.blocks) {
    if (!is_thumb_table(block)) continue;
    ThumbSource source;
    source.kind = 1;
    if (block.kind == dialect::BlockKind::table) {
      source.table.header = table_row_texts(block.header_cells());
      for (const auto& row : block.rows()) source.table.rows.push_back(table_row_texts(row));
    } else {
      source.table = read_html_table(wren::to_utf8(block.code_text()));
    }
    // The first table settles the answer, even when its cells are blank.
    return source;
  }
  return std::nullopt;
}

}  // namespace wren::core
