// HTML to Markdown: walks the reader's tree with a Writer that produces Markdown lines.
//
//   1 Inline element kinds   (which Markdown an inline element becomes)
//   2 InlineSink             (white-space folding and emphasis markers in one pass)
//   3 Writer                 (blocks, inline runs, lists, tables, the final join)
//   4 The program's own page (read back block for block)
//
// Inline text is folded at every level: each element's text has its white space folded and
// its markers placed against the text before its parent folds again. Folding is idempotent
// and composes (folding a text that holds an already folded piece equals folding the raw
// text), and markers always sit against text, never inside a white-space run. So one pass
// that folds as it goes and places each marker lazily (an opening marker when its element's
// first text arrives, a closing one before the trailing white space) gives the same text
// while doing only what each level adds, however deep the elements nest.
#include "core/html/writer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <span>

#include "core/dialect/document.hpp"
#include "core/html/chars.hpp"
#include "core/html/reader.hpp"
#include "foundation/text.hpp"

namespace wren::core::html {

namespace {

// ---- 1 Inline element kinds ----------------------------------------------------------------

enum class Inline {
  kOther,      // its children, inline
  kBreak,      // a line break
  kStrong,     // ** around
  kEmphasis,   // * around
  kStrike,     // ~~ around
  kUnderline,  // <u> around
  kCode,       // its text between grave accents
  kLink,       // [text](href)
  kImage,      // a placeholder
  kInput,      // nothing
  kCell,       // its children and a space
  kBlock,      // its children between line breaks
};

struct InlineName {
  std::u16string_view name;
  Inline kind;
};

// Sorted by code unit for bisection.
constexpr std::array<InlineName, 21> kInlineNames = {{
    {u"a", Inline::kLink},        {u"b", Inline::kStrong},       {u"br", Inline::kBreak},
    {u"cite", Inline::kEmphasis}, {u"code", Inline::kCode},      {u"del", Inline::kStrike},
    {u"em", Inline::kEmphasis},   {u"i", Inline::kEmphasis},     {u"img", Inline::kImage},
    {u"input", Inline::kInput},   {u"ins", Inline::kUnderline},  {u"kbd", Inline::kCode},
    {u"s", Inline::kStrike},      {u"samp", Inline::kCode},      {u"strike", Inline::kStrike},
    {u"strong", Inline::kStrong}, {u"td", Inline::kCell},        {u"th", Inline::kCell},
    {u"tt", Inline::kCode},       {u"u", Inline::kUnderline},    {u"var", Inline::kEmphasis},
}};

Inline inline_kind(std::u16string_view name) {
  auto it = std::lower_bound(kInlineNames.begin(), kInlineNames.end(), name,
                             [](const InlineName& a, std::u16string_view b) { return a.name < b; });
  if (it != kInlineNames.end() && it->name == name) return it->kind;
  return is_block_element(name) ? Inline::kBlock : Inline::kOther;
}

// Units that white-space folding turns into one space (LF is handled on its own).
inline bool folds_to_space(char16_t u) {
  return u == 0x09 || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x20;
}

std::u16string encode_spaces(std::u16string_view href) {
  std::u16string out;
  out.reserve(href.size());
  for (char16_t u : href) {
    if (u == u' ')
      out += u"%20";
    else
      out += u;
  }
  return out;
}

std::u16string decimal(std::size_t n) {
  std::u16string digits;
  do {
    digits += static_cast<char16_t>(u'0' + n % 10);
    n /= 10;
  } while (n != 0);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Text of all descendants in document order, an LF for each "br"; images give nothing.
std::u16string element_text(const Node& element) {
  std::u16string out;
  std::vector<std::pair<const Node*, std::size_t>> stack{{&element, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == node->children.size()) {
      stack.pop_back();
      continue;
    }
    const Node& child = *node->children[next++];
    if (!child.is_element())
      out += child.text;
    else if (child.name == u"br")
      out += u'\n';
    else if (!child.children.empty())
      stack.emplace_back(&child, 0);
  }
  return out;
}

void replace_lf_with_space(std::u16string& text) {
  std::replace(text.begin(), text.end(), u'\n', u' ');
}

// ---- 2 InlineSink ------------------------------------------------------------------------

// Builds the folded inline text of a run of nodes. White space waits in `ws_` until text
// follows; opening markers wait until their element's first text arrives. Hence `out_` never
// ends in white space, a closing marker can be appended at once, and an element that wrote
// only white space is left without markers.
class InlineSink {
 public:
  // Emphasis-like element: markers around the text, its outer white space kept outside them.
  void open_wrap(std::u16string_view open, std::u16string_view close) {
    segments_.push_back(Segment{Segment::kWrap, open, close, {}});
  }
  // Link with a usable href: "[" text "](" href ")", or the href as text when there is none.
  // Leading and trailing white space of the link text is dropped.
  void open_link(std::u16string encoded_href) {
    segments_.push_back(Segment{Segment::kLink, u"[", {}, std::move(encoded_href)});
    ++contentless_trimmers_;
  }
  // Link without a usable href: its text alone, trimmed.
  void open_trimmed() {
    segments_.push_back(Segment{Segment::kTrimmed, {}, {}, {}});
    ++contentless_trimmers_;
  }

  void close() {
    assert(!segments_.empty());
    Segment seg = std::move(segments_.back());
    segments_.pop_back();
    const std::size_t index = segments_.size();
    if (first_contentless_ <= index) {  // only white space was written inside
      if (seg.kind != Segment::kWrap) --contentless_trimmers_;
      if (seg.kind == Segment::kLink) {
        put(u'[');
        put_text(seg.href);
        put_text(u"](");
        put_text(seg.href);
        put(u')');
      }
      return;
    }
    first_contentless_ = index;
    switch (seg.kind) {
      case Segment::kWrap:
        out_ += seg.close;
        break;
      case Segment::kLink:
        ws_.clear();
        put_text(u"](");
        put_text(seg.href);
        put(u')');
        break;
      case Segment::kTrimmed:
        ws_.clear();
        break;
    }
  }

  void put(char16_t u) {
    if (white_space(u)) {
      put_space(u);
      return;
    }
    commit();
    out_ += u;
  }

  // Writes a text; with `lf_as_space` its line feeds count as spaces.
  void put_text(std::u16string_view text, bool lf_as_space = false) {
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t j = i;
      while (j < text.size() && !white_space(text[j])) ++j;
      if (j > i) {
        commit();
        out_.append(text.substr(i, j - i));
      }
      if (j < text.size()) put_space(lf_as_space && text[j] == u'\n' ? u' ' : text[j]);
      i = j + 1;
    }
  }

  std::u16string finish() {
    assert(segments_.empty());
    out_ += ws_;
    return std::move(out_);
  }

 private:
  struct Segment {
    enum Kind { kWrap, kLink, kTrimmed } kind;
    std::u16string_view open;
    std::u16string_view close;
    std::u16string href;  // links: the encoded href
  };

  // Folds as it goes: runs of tab, VT, FF, CR and space become one space, and no space stays
  // next to a line feed.
  void put_space(char16_t u) {
    if (contentless_trimmers_ != 0) return;  // leading white space of a link's text
    if (u == u'\n') {
      if (!ws_.empty() && ws_.back() == u' ') ws_.pop_back();
      ws_ += u'\n';
    } else if (folds_to_space(u)) {
      if (ws_.empty() || (ws_.back() != u' ' && ws_.back() != u'\n')) ws_ += u' ';
    } else {
      ws_ += u;
    }
  }

  // Text is about to be written: release the waiting white space and opening markers.
  void commit() {
    if (ws_.empty() && first_contentless_ == segments_.size()) return;
    out_ += ws_;
    ws_.clear();
    for (std::size_t i = first_contentless_; i < segments_.size(); ++i) out_ += segments_[i].open;
    first_contentless_ = segments_.size();
    contentless_trimmers_ = 0;
  }

  std::u16string out_;  // written text; never ends in white space
  std::u16string ws_;   // folded white space written since the last text
  std::vector<Segment> segments_;  // open emphasis and link elements, outermost first
  std::size_t first_contentless_ = 0;  // segments from here on have no text yet
  int contentless_trimmers_ = 0;       // links among them, whose leading white space is dropped
};

}  // namespace

// ---- 3 Writer ----------------------------------------------------------------------------

// One conversion's output state. Block recursion follows the tree, whose depth the reader
// bounds; inline runs are walked without recursion.
class Writer {
 public:
  std::vector<std::u16string> lines;  // output lines, quote prefix included
  std::vector<ImageRef> images;       // image references collected so far
  std::size_t empty_cells_left = kMaxTableCells;  // the empty cells tables may still add
  std::vector<ReshapedTable> reshaped;            // tables that came in otherwise, in order
  std::int32_t quote_depth = 0;       // block quotes being written

  // One "> " whatever the depth.
  void emit(std::u16string_view line) {
    if (quote_depth >= 1) {
      std::u16string quoted(u"> ");
      quoted += line;
      lines.push_back(std::move(quoted));
    } else {
      lines.emplace_back(line);
    }
  }

  void blank_line() {
    if (!lines.empty() && !is_blank(lines.back())) lines.emplace_back();
  }

  // Children as blocks; runs of inline children between them become lines. The html and body
  // elements hold a whole document's blocks, which keep their structure.
  void write_children(const Node& element) {
    std::vector<const Node*> pending;
    for (std::size_t i = 0; i < element.children.size(); ++i) {
      const Node& child = *element.children[i];
      if (child.name == u"html" || child.name == u"body") {
        flush(pending);
        write_children(child);
      } else if (child.is_element() && is_block_element(child.name)) {
        flush(pending);
        if (is_page_container(child))
          page(child);
        else if (!is_page_header(element, i))
          block(child);
      } else {
        pending.push_back(&child);
      }
    }
    flush(pending);
  }

  void block(const Node& e) {
    const std::u16string& name = e.name;
    if (name.size() == 2 && name[0] == u'h' && name[1] >= u'1' && name[1] <= u'6') {
      heading(e, static_cast<std::size_t>(name[1] - u'0'));
    } else if (name == u"ul" || name == u"ol") {
      blank_line();
      list(e, name == u"ol");
      blank_line();
    } else if (name == u"li") {
      list_item(e, false, 1);
    } else if (name == u"blockquote") {
      blank_line();
      ++quote_depth;
      write_children(e);
      --quote_depth;
      blank_line();
    } else if (name == u"pre") {
      pre(e);
    } else if (name == u"hr") {
      blank_line();
      emit(u"---");
      blank_line();
    } else if (name == u"table") {
      blank_line();
      table(e);
      blank_line();
    } else if (name == u"tr") {
      stray_row(e);
    } else {  // p, div, section and the other plain containers
      const std::size_t before = lines.size();
      write_children(e);
      if (name == u"p" && lines.size() > before) blank_line();
    }
  }

  // The folded inline Markdown of a run of nodes.
  std::u16string render_inlines(std::span<const Node* const> nodes) {
    InlineSink sink;
    enum class Exit { kNothing, kClose, kSpace, kLineFeed };
    struct Frame {
      const Node* node;
      std::size_t next;
      Exit exit;
    };
    std::vector<Frame> stack;
    auto enter = [&](const Node& node) {
      if (!node.is_element()) {
        sink.put_text(node.text, true);
        return;
      }
      Exit exit = Exit::kNothing;
      switch (inline_kind(node.name)) {
        case Inline::kBreak:
          sink.put(u'\n');
          return;
        case Inline::kInput:
          return;
        case Inline::kImage:
          image(node, sink);
          return;
        case Inline::kCode:
          sink.open_wrap(u"`", u"`");
          sink.put_text(element_text(node), true);
          sink.close();
          return;
        case Inline::kStrong:
          sink.open_wrap(u"**", u"**");
          exit = Exit::kClose;
          break;
        case Inline::kEmphasis:
          sink.open_wrap(u"*", u"*");
          exit = Exit::kClose;
          break;
        case Inline::kStrike:
          sink.open_wrap(u"~~", u"~~");
          exit = Exit::kClose;
          break;
        case Inline::kUnderline:
          sink.open_wrap(u"<u>", u"</u>");
          exit = Exit::kClose;
          break;
        case Inline::kLink: {
          const std::u16string* href = node.attribute(u"href");
          if (href && !href->empty() && !is_script_link(*href))
            sink.open_link(encode_spaces(*href));
          else
            sink.open_trimmed();
          exit = Exit::kClose;
          break;
        }
        case Inline::kCell:
          exit = Exit::kSpace;
          break;
        case Inline::kBlock:
          sink.put(u'\n');
          exit = Exit::kLineFeed;
          break;
        case Inline::kOther:
          break;
      }
      stack.push_back(Frame{&node, 0, exit});
    };
    for (const Node* node : nodes) {
      enter(*node);
      while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children.size()) {
          enter(*top.node->children[top.next++]);
          continue;
        }
        switch (top.exit) {
          case Exit::kNothing:
            break;
          case Exit::kClose:
            sink.close();
            break;
          case Exit::kSpace:
            sink.put(u' ');
            break;
          case Exit::kLineFeed:
            sink.put(u'\n');
            break;
        }
        stack.pop_back();
      }
    }
    return sink.finish();
  }

  void list(const Node& e, bool ordered) {
    int counter = 0;
    for (const std::unique_ptr<Node>& child : e.children) {
      if (child->name == u"li")
        list_item(*child, ordered, ++counter);
      else if (child->name == u"ul" || child->name == u"ol")
        list(*child, child->name == u"ol");
    }
  }

  void list_item(const Node& e, bool ordered, int number) {
    std::vector<const Node*> content;
    for (const std::unique_ptr<Node>& child : e.children)
      if (child->name != u"ul" && child->name != u"ol") content.push_back(child.get());
    const Node* checkbox = find_checkbox(content);
    std::u16string t = inline_line(content);
    std::u16string marker;
    if (checkbox)
      marker = checkbox->attribute(u"checked") ? u"[x] " : u"[ ] ";
    else if (ordered)
      marker = decimal(static_cast<std::size_t>(number)) + u". ";
    else
      marker = u"- ";
    if (!t.empty() || checkbox) emit(marker + t);
    // Nested lists come out at the same level as their parent item.
    for (const std::unique_ptr<Node>& child : e.children)
      if (child->name == u"ul" || child->name == u"ol") list(*child, child->name == u"ol");
  }

  void table(const Node& e) {
    std::vector<std::vector<std::u16string>> rows;
    std::vector<std::size_t> covered;
    const std::size_t images_before = images.size();
    std::size_t columns = 0, cells = 0, added = 0;
    // Its merged cells spread first; when that is bigger than a note holds, each cell once.
    bool spread_kept = true;
    for (const bool spreading : {true, false}) {
      rows.clear();
      covered.clear();
      images.resize(images_before);  // the cells read again name their images again
      std::size_t spread = empty_cells_left;
      if (!collect_rows(e, rows, covered, spreading ? &spread : nullptr)) continue;
      std::size_t filled = 0;
      columns = 0;
      for (const auto& row : rows) {
        columns = std::max(columns, row.size());
        filled += row.size();
      }
      cells = rows.size() * columns;
      // The empty cells it adds: those its rows are short of, and those its spans spread to.
      added = cells - filled + (empty_cells_left - spread);
      spread_kept = spreading;
      if (!spreading || (cells <= kMaxTableCells && added <= empty_cells_left)) break;
    }
    if (columns == 0) return;
    if (cells > kMaxTableCells || added > empty_cells_left) {
      reshaped.push_back({cells > kMaxTableCells ? ReshapedTable::Why::too_many_cells
                                                 : ReshapedTable::Why::uneven_rows,
                          cells});
      for (const auto& row : rows) {
        std::u16string line;
        for (const std::u16string& cell : row) {
          if (cell.empty()) continue;
          if (!line.empty()) line += u' ';
          line += cell;
        }
        if (!line.empty()) emit_kept(line);
      }
      return;
    }
    if (!spread_kept && spread_any(e)) reshaped.push_back({ReshapedTable::Why::merged_cells, cells});
    empty_cells_left -= added;
    auto write_row = [&](const std::vector<std::u16string>& row) {
      std::u16string line;
      for (std::size_t c = 0; c < columns; ++c) {
        if (c != 0) line += u" | ";
        if (c < row.size()) line += row[c];
      }
      emit_kept(line);
    };
    write_row(rows.front());
    // The written table must read back as one: the block parser wants "---" after the first
    // column of a delimiter row, which two columns give only behind a space.
    std::vector<std::u16string> rule(columns, u"---");
    if (columns == 2) rule[0] = u" ---";
    write_row(rule);
    for (std::size_t r = 1; r < rows.size(); ++r) write_row(rows[r]);
  }

  // Lines in order; leading and repeated blank lines skipped, trailing white space cut, blank
  // lines at the end dropped. Kept lines are taken as they stand: table rows, whose trailing
  // white space stands for an empty last cell ("a |" is no table row), and the blocks of the
  // program's own page, blank ones included.
  std::u16string markdown() const {
    std::vector<std::u16string_view> taken;
    std::size_t kept_taken = 0;  // taken lines up to here end in a kept line
    auto kept_line = kept_lines_.begin();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::u16string& line = lines[i];
      const bool kept = kept_line != kept_lines_.end() && *kept_line == i;
      if (kept) ++kept_line;
      std::size_t end = line.size();
      if (!kept) {
        if (is_blank(line) && (taken.empty() || taken.back().empty())) continue;
        while (end > 0 && white_space(line[end - 1])) --end;
      }
      taken.emplace_back(line.data(), end);
      if (kept) kept_taken = taken.size();
    }
    while (taken.size() > kept_taken && taken.back().empty()) taken.pop_back();
    std::u16string out;
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (i != 0) out += u'\n';
      out += taken[i];
    }
    return out;
  }

 private:
  std::vector<std::size_t> kept_lines_;  // indices into lines taken as they stand, ascending

  void emit_kept(std::u16string_view line) {
    emit(line);
    kept_lines_.push_back(lines.size() - 1);
  }

  static std::vector<const Node*> children_of(const Node& e) {
    std::vector<const Node*> nodes;
    nodes.reserve(e.children.size());
    for (const std::unique_ptr<Node>& child : e.children) nodes.push_back(child.get());
    return nodes;
  }

  // An inline run as one line: line feeds become spaces, then trimmed.
  std::u16string inline_line(std::span<const Node* const> nodes) {
    std::u16string s = render_inlines(nodes);
    replace_lf_with_space(s);
    return trim(s);
  }

  void flush(std::vector<const Node*>& pending) {
    if (pending.empty()) return;
    std::u16string s = trim(render_inlines(pending));
    pending.clear();
    if (s.empty()) return;
    std::size_t start = 0;
    for (;;) {
      std::size_t lf = s.find(u'\n', start);
      std::u16string_view piece =
          std::u16string_view(s).substr(start, lf == std::u16string::npos ? lf : lf - start);
      emit(trim(piece));
      if (lf == std::u16string::npos) break;
      start = lf + 1;
    }
  }

  // Helpers of `block`, kept out of it so the frames of deep block recursion stay small.
  void heading(const Node& e, std::size_t level) {
    blank_line();
    std::u16string t = inline_line(children_of(e));
    if (!t.empty()) emit(std::u16string(level, u'#') + u' ' + t);
    blank_line();
  }

  // A row outside any table: its cells as one line.
  void stray_row(const Node& e) {
    std::u16string s = trim(render_inlines(children_of(e)));
    if (!s.empty()) emit(s);
  }

  void pre(const Node& e) {
    blank_line();
    emit(u"```");
    std::u16string text = element_text(e);
    while (!text.empty() && text.back() == u'\n') text.pop_back();
    std::size_t start = 0;
    for (;;) {
      std::size_t lf = text.find(u'\n', start);
      emit(std::u16string_view(text).substr(
          start, lf == std::u16string::npos ? std::u16string::npos : lf - start));
      if (lf == std::u16string::npos) break;
      start = lf + 1;
    }
    emit(u"```");
    blank_line();
  }

  void image(const Node& e, InlineSink& sink) {
    const std::u16string* src = e.attribute(u"src");
    if (!src || src->empty()) return;
    const std::u16string* alt = e.attribute(u"alt");
    ImageRef ref{*src, alt ? *alt : std::u16string(),
                 u"\uE000" + decimal(images.size()) + u"\uE001"};
    sink.put_text(ref.placeholder);
    images.push_back(std::move(ref));
  }

  // The first checkbox input in document order among the nodes and their descendants.
  static const Node* find_checkbox(std::span<const Node* const> nodes) {
    std::vector<const Node*> stack(nodes.rbegin(), nodes.rend());
    while (!stack.empty()) {
      const Node* node = stack.back();
      stack.pop_back();
      if (node->name == u"input") {
        const std::u16string* type = node->attribute(u"type");
        if (type && type->size() == 8) {
          std::u16string folded(*type);
          for (char16_t& u : folded) u = ascii_lower(u);
          if (folded == u"checkbox") return node;
        }
      }
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
        stack.push_back(it->get());
    }
    return nullptr;
  }

  // Rows of a table: its "tr" children and those of its row groups, in document order. A cell
  // spanning n columns or rows takes n cells, the others empty, so that every later cell stays
  // in its column. `covered` counts, per column, the rows still covered by a cell above.
  // in its column. `covered` counts, per column, the rows still covered by a cell above.
  // `spread`, when given, is how many cells the spans may add: false once they would add more
  // (the rows are then unfinished); without it, spans add none.
  bool collect_rows(const Node& e, std::vector<std::vector<std::u16string>>& rows,
                    std::vector<std::size_t>& covered, std::size_t* spread) {
    for (const std::unique_ptr<Node>& child : e.children) {
      if (child->name == u"tr") {
        std::vector<std::u16string>& row = rows.emplace_back();
        bool within = true;
        auto add_cells = [&](std::size_t n) {
          if (*spread < n) within = false;
          else *spread -= n;
          return within;
        };
        auto skip_covered = [&](std::size_t up_to) {
          while (row.size() < up_to && covered[row.size()] > 0) {
            if (!add_cells(1)) return;
            --covered[row.size()];
            row.emplace_back();
          }
        };
        for (const std::unique_ptr<Node>& cell : child->children) {
          if (cell->name != u"td" && cell->name != u"th") continue;
          if (!spread) {
            row.push_back(cell_text(*cell));
            continue;
          }
          skip_covered(covered.size());
          if (!within) return false;
          const std::size_t column = row.size();
          row.push_back(cell_text(*cell));
          // Spans never widen a row past kMaxSpannedColumns; cells written are all kept.
          std::size_t columns = span(*cell, u"colspan", kMaxColspan);
          if (column >= kMaxSpannedColumns)
            columns = 1;
          else
            columns = std::min(columns, kMaxSpannedColumns - column);
          if (!add_cells(columns - 1)) return false;
          row.resize(column + columns);
          const std::size_t below = span(*cell, u"rowspan", kMaxRowspan) - 1;
          if (covered.size() < row.size()) covered.resize(row.size());
          for (std::size_t c = column; c < row.size(); ++c) covered[c] = below;
        }
        // Columns this row leaves short that a cell above covers: padding stands for them.
        for (std::size_t c = row.size(); c < covered.size(); ++c)
          if (covered[c] > 0) --covered[c];
      } else if (child->name == u"thead" || child->name == u"tbody" || child->name == u"tfoot") {
        if (!collect_rows(*child, rows, covered, spread)) return false;
      }
    }
    return true;
  }

  static std::size_t cells_of(const std::vector<std::vector<std::u16string>>& rows) {
    std::size_t columns = 0;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    return rows.size() * columns;
  }

  // Whether a cell of the table (not of a table inside it) spans more than one row or column.
  static bool spread_any(const Node& e) {
    for (const std::unique_ptr<Node>& child : e.children) {
      if (child->name == u"thead" || child->name == u"tbody" || child->name == u"tfoot") {
        if (spread_any(*child)) return true;
      } else if (child->name == u"tr") {
        for (const std::unique_ptr<Node>& cell : child->children)
          if ((cell->name == u"td" || cell->name == u"th") &&
              (span(*cell, u"colspan", kMaxColspan) > 1 || span(*cell, u"rowspan", kMaxRowspan) > 1))
            return true;
      }
    }
    return false;
  }

  static constexpr std::size_t kMaxColspan = 1000;  // as browsers clamp them
  static constexpr std::size_t kMaxRowspan = 65534;
  static constexpr std::size_t kMaxSpannedColumns = 1000;

  // A colspan or rowspan: its leading digits as browsers read them, 1 when there are none or
  // they read 0 (a rowspan of 0 reaches the end of the table: the cap does that).
  static std::size_t span(const Node& cell, std::u16string_view name, std::size_t cap) {
    const std::u16string* value = cell.attribute(name);
    if (!value) return 1;
    std::size_t i = 0;
    while (i < value->size() && white_space((*value)[i])) ++i;
    std::size_t n = 0;
    bool digits = false;
    for (; i < value->size() && (*value)[i] >= u'0' && (*value)[i] <= u'9'; ++i) {
      digits = true;
      n = std::min(cap, n * 10 + static_cast<std::size_t>((*value)[i] - u'0'));
    }
    if (!digits) return 1;
    if (n == 0) return name == u"rowspan" ? cap : 1;
    return n;
  }

  // ---- 4 The program's own page ----------------------------------------------------------
  //
  // An exported note is a "container" div holding one element per block, after a "header" div
  // that repeats the title when the note has a colour. Its list items are paragraphs whose
  // marker (a hyphen, a number, a checkbox) is followed by a converted space, its code blocks
  // are quotes of the class "strike_code_block" with a paragraph per line, and an empty block
  // is a paragraph holding a line break. Read back block for block, it gives the note's lines.

  static bool has_class(const Node& e, std::u16string_view name, std::u16string_view cls) {
    const std::u16string* value = e.attribute(u"class");
    return e.name == name && value && *value == cls;
  }

  // A "container" div whose children are all blocks the export writes, between blank text.
  static bool is_page_container(const Node& e) {
    if (!has_class(e, u"div", u"container")) return false;
    for (const std::unique_ptr<Node>& child : e.children) {
      if (!child->is_element()) {
        if (!is_blank(child->text)) return false;
        continue;
      }
      const std::u16string& n = child->name;
      const bool heading = n.size() == 2 && n[0] == u'h' && n[1] >= u'1' && n[1] <= u'6';
      if (!heading && n != u"p" && n != u"hr" && n != u"blockquote" && n != u"table" && n != u"br")
        return false;
    }
    return true;
  }

  // The page's title bar: the "header" div right before the container, whose text the note's
  // first block already holds.
  static bool is_page_header(const Node& parent, std::size_t index) {
    if (!has_class(*parent.children[index], u"div", u"header")) return false;
    for (std::size_t i = index + 1; i < parent.children.size(); ++i) {
      const Node& next = *parent.children[i];
      if (next.is_element()) return is_page_container(next);
      if (!is_blank(next.text)) return false;
    }
    return false;
  }

  void page(const Node& container) {
    for (const std::unique_ptr<Node>& child : container.children) {
      const Node& e = *child;
      const std::u16string& n = e.name;
      if (n == u"p") {
        page_paragraph(e);
      } else if (n == u"hr") {
        emit_kept(u"---");
      } else if (n == u"table") {
        table(e);
      } else if (n == u"blockquote" && has_class(e, u"blockquote", u"strike_code_block")) {
        page_code(e);
      } else if (n == u"blockquote") {
        for (const std::unique_ptr<Node>& line : e.children)
          if (line->name == u"p") emit_kept(u"> " + inline_line(children_of(*line)));
      } else if (n.size() == 2 && n[0] == u'h') {
        emit_kept(std::u16string(static_cast<std::size_t>(n[1] - u'0'), u'#') + u' ' +
                  inline_line(children_of(e)));
      }
    }
  }

  // One paragraph or list item; an empty block.
  void page_paragraph(const Node& p) {
    std::vector<const Node*> content = children_of(p);
    std::u16string marker;
    std::size_t first = 0;
    while (first < content.size() && !content[first]->is_element() &&
           is_blank(content[first]->text))
      ++first;
    const bool spaced = first + 1 < content.size() &&
                        has_class(*content[first + 1], u"span", u"Apple-converted-space");
    if (first < content.size() && spaced) {
      const Node& head = *content[first];
      const std::u16string t = head.is_element() ? std::u16string() : trim(head.text);
      const bool number = !t.empty() && std::all_of(t.begin(), t.end(), [](char16_t u) {
        return u >= u'0' && u <= u'9';
      });
      if (head.name == u"input" && find_checkbox(std::span(content).subspan(first, 1)))
        marker = head.attribute(u"checked") ? u"[x] " : u"[ ] ";
      else if (t == u"-")
        marker = u"- ";
      else if (number)
        marker = t + u". ";
      if (!marker.empty())
        content.erase(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(first + 2));
    }
    emit_kept(marker + inline_line(content));
  }

  // The code block's lines as they stand, indentation included.
  void page_code(const Node& quote) {
    std::u16string code;
    bool first = true;
    for (const std::unique_ptr<Node>& line : quote.children) {
      if (line->name != u"p") continue;
      std::u16string text = element_text(*line);
      while (!text.empty() && text.back() == u'\n') text.pop_back();
      if (!first) code += u'\n';
      first = false;
      code += text;
    }
    const std::u16string fence = dialect::code_fence_for(code);
    emit_kept(fence);
    std::size_t start = 0;
    for (;;) {
      const std::size_t lf = code.find(u'\n', start);
      emit_kept(std::u16string_view(code).substr(
          start, lf == std::u16string::npos ? std::u16string::npos : lf - start));
      if (lf == std::u16string::npos) break;
      start = lf + 1;
    }
    emit_kept(fence);
  }

  std::u16string cell_text(const Node& cell) {
    std::u16string s = render_inlines(children_of(cell));
    std::u16string escaped;
    escaped.reserve(s.size());
    for (char16_t u : s) {
      if (u == u'\n')
        escaped += u' ';
      else if (u == u'|')
        escaped += u"\\|";
      else
        escaped += u;
    }
    return trim(escaped);
  }
};

Imported to_markdown(std::u16string_view html) {
  std::unique_ptr<Node> root = parse(html);
  Writer writer;
  writer.write_children(*root);
  return Imported{writer.markdown(), std::move(writer.images), std::move(writer.reshaped)};
}

}  // namespace wren::core::html
