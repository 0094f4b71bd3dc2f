// Sections: 1 items from blocks, 2 fonts and gaps, 3 positions (the Fenwick tree), 4 width,
// theme and lazy layout, 5 update, 6 geometry queries.
#include "editor/layout_engine.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/dialect/plain_text.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"
#include "gfx/image.hpp"

namespace wren::editor {
namespace {

using core::dialect::Block;
using core::dialect::BlockKind;
using core::dialect::InlineKind;
using core::dialect::InlineText;
using core::dialect::ListType;

// The tree and total_ leave this margin out: item_top adds it, item_at_y takes it off, and
// offset_at compares against total_ plus the margin. A new query has to do the same or it is off
// by 20.
constexpr double kTopMargin = 20;

// The lowest set bit of k, so 12 (1100) gives 4. Node k of the tree holds the sum of the lowbit(k)
// items that end at item k - 1, which is why the walks in section 3 step by it.
std::int32_t lowbit(std::int32_t k) { return k & -k; }
std::int32_t len(const std::u16string& s) { return static_cast<std::int32_t>(s.size()); }

struct StyleDefaults {
  int regular, bold;
  double size, line_height;
};
// Indexed by an item's style. Rows 0 to 5 serve the heading styles that append_block_items gives
// out, and font_for sends every larger style to the last row.
constexpr StyleDefaults kStyles[7] = {{800, 800, 30, 41}, {800, 800, 22, 30}, {800, 800, 18, 25},
                                      {300, 800, 17, 23}, {300, 800, 15, 20}, {300, 800, 13, 18},
                                      {450, 800, 17, 23}};

bool is_list(Decoration d) {
  return d == Decoration::bullet || d == Decoration::number || d == Decoration::checkbox;
}

// Both kinds of slash separate, so "a/b\c.png" gives "c.png". A path that ends in a slash gives an
// empty name.
std::u16string file_name_of(const std::u16string& path) {
  const auto slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Blanks here are spaces and tabs alone. A line break next to the object character makes this
// false, and the paragraph then stays a text item.
bool trimmed_is_object(const std::u16string& text) {
  std::size_t a = 0, b = text.size();
  while (a < b && (text[a] == u' ' || text[a] == u'\t')) ++a;
  while (b > a && (text[b - 1] == u' ' || text[b - 1] == u'\t')) --b;
  return b - a == 1 && text[a] == core::dialect::kObjectChar;
}

// The runs over [from, to) of a text, counted from `from`; an empty run inside the span stays.
template <typename Runs>
void slice_runs(const Runs& runs, std::int32_t from, std::int32_t to, Runs& out) {
  out.clear();
  for (const auto& run : runs) {
    // Spans are half open: a run [2, 5) does not overlap a piece [5, 9), because its end must lie
    // past `from`.
    const bool overlaps = run.start < to && run.end > from;
    // An empty run counts at both edges of the span, so one that sits right on a cut is given to
    // the piece before it and to the piece after it.
    const bool empty_inside = run.end <= run.start && run.start >= from && run.end <= to;
    if (!overlaps && !empty_inside) continue;
    auto r = run;
    // Clamping comes first and then the shift: a run [2, 8) cut to [5, 10) becomes [0, 3).
    r.start = std::clamp(run.start, from, to) - from;
    r.end = std::clamp(run.end, from, to) - from;
    out.push_back(std::move(r));
  }
}

// Slices one text's runs for its pieces, which come in order: each run is looked at while it
// can still reach a piece, so a text of many runs and many pieces costs their sum, not their
// product. Gives what slice_runs gives for each piece.
template <typename Run>
class RunSlicer {
 public:
  // Sorts indices and not runs, so slice can put the open ones back into their given order. The
  // slicer keeps a reference to `runs`, which must outlive it.
  explicit RunSlicer(const std::vector<Run>& runs) : runs_(runs), order_(runs.size()) {
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(),
                     [&](std::size_t a, std::size_t b) { return first_of(a) < first_of(b); });
  }
  // Pieces must be asked for with `from` never going back.
  void slice(std::int32_t from, std::int32_t to, std::vector<Run>& out) {
    while (next_ < order_.size() && first_of(order_[next_]) <= to) open_.push_back(order_[next_++]);
    // A run that ends before `from` can't reach this piece or a later one, since `from` does not
    // go back. One that ends right at `from` stays, as it may be an empty run on the edge. The
    // loop above admits runs that start at `to` for the same reason.
    std::erase_if(open_, [&](std::size_t i) { return std::max(runs_[i].start, runs_[i].end) < from; });
    // Runs opened in order of position, but slice_runs gives them in the order of the vector.
    // Sorting by index brings that order back, so the two results compare equal.
    std::sort(open_.begin(), open_.end());
    out.clear();
    for (std::size_t i : open_) {
      const Run& run = runs_[i];
      const bool overlaps = run.start < to && run.end > from;
      const bool empty_inside = run.end <= run.start && run.start >= from && run.end <= to;
      if (!overlaps && !empty_inside) continue;
      Run r = run;
      r.start = std::clamp(run.start, from, to) - from;
      r.end = std::clamp(run.end, from, to) - from;
      out.push_back(std::move(r));
    }
  }

 private:
  // The smaller of the two ends, because a run whose end lies before its start still passes the
  // empty_inside test and must be opened early enough for it.
  std::int32_t first_of(std::size_t i) const { return std::min(runs_[i].start, runs_[i].end); }

  const std::vector<Run>& runs_;
  std::vector<std::size_t> order_;  // by first_of
  std::size_t next_ = 0;            // first in `order_` not yet open
  std::vector<std::size_t> open_;   // started at or before the last piece's end, by index
};

// An uncopied piece's stretch of its block's text in `blocks`.
std::u16string_view piece_view(const std::vector<Block>* blocks, const LayoutItem& item) {
  // No blocks, or an index outside them, gives an empty view. Otherwise the view points into the
  // block itself, so it holds only as long as that block's text is left alone.
  if (!blocks || item.block < 0 || static_cast<std::size_t>(item.block) >= blocks->size())
    return {};
  const Block& block = (*blocks)[static_cast<std::size_t>(item.block)];
  // This choice of string must stay the same as the one append_block_items passes to
  // cut_long_items, because a piece's start and length count in that string.
  const std::u16string_view source =
      block.kind == BlockKind::empty ? std::u16string_view(block.raw.str())
                                     : std::u16string_view(block.inline_text.text);
  // substr throws when it starts past the end, so the start is held to the size. A length that
  // runs over the end is cut by substr itself.
  const std::size_t from = std::min<std::size_t>(item.start, source.size());
  return source.substr(from, static_cast<std::size_t>(std::max(0, item.length)));
}

}  // namespace

// Each piece is scaled to the full width and the heights add up: a 600 by 200 piece at width 300
// adds 100. One missing or empty piece makes the whole result 0, as does an empty list, and
// estimate_height then turns to web_height.
double pieces_height(const std::vector<std::shared_ptr<const gfx::Image>>& pieces, double width) {
  double height = 0;
  for (const auto& piece : pieces) {
    if (!piece || piece->width() <= 0 || piece->height() <= 0) return 0;
    height += width * piece->height() / piece->width();
  }
  return height;
}

// ---- 1 Items from blocks ---------------------------------------------------------------------

void LayoutEngine::set_item_text(LayoutItem& item, const InlineText& text, std::int32_t from,
                                 std::int32_t to) {
  // The text may end before `to`. In that case what there is gets copied, however long, because
  // the uncopied form needs the block's text to cover the whole stretch.
  const std::int32_t end = std::min(to, len(text.text));
  // A text to be cut into pieces is not copied whole first: the pieces are taken from the
  // block's own text (an empty text of this length marks it).
  if (static_cast<std::size_t>(std::max(0, end - from)) <= kCutItemsFrom || end != to)
    item.text = text.text.substr(static_cast<std::size_t>(from),
                                 static_cast<std::size_t>(std::max(0, end - from)));
  else
    item.text.clear();
  // Runs are rebased to count from the item's first unit, while item.start stays a position in the
  // block's text.
  slice_runs(text.runs, from, to, item.runs);
  item.start = static_cast<std::uint32_t>(from);
  // The length is set even when the text was left empty. An empty text with a length above 0 is
  // how cut_long_items knows that it must read the block.
  item.length = to - from;
}

// Adds the items of block b to the end of `out`. `numbered` is the last number given in the
// current numbered list. The caller carries it from block to block, and here it is counted up or
// set back to 0.
void LayoutEngine::append_block_items(const Blocks& blocks, std::int32_t b, std::int32_t& numbered,
                                      std::vector<LayoutItem>& out) {
  // Items from here on belong to this block, and cut_long_items at the end looks at no others.
  const std::size_t first = out.size();
  const Block& block = blocks[static_cast<std::size_t>(b)];
  const bool is_numbered =
      block.kind == BlockKind::list_item && block.list_type == ListType::numbered;
  // Any block that is not a numbered list item ends the run: two numbered items, a paragraph and
  // another numbered item get 1, 2 and 1.
  if (!is_numbered) numbered = 0;
  LayoutItem item;
  item.block = b;
  switch (block.kind) {
    case BlockKind::empty:
      // A blank block of any length is cut from its raw text, like set_item_text's long texts.
      if (block.raw.size() <= kCutItemsFrom) item.text = block.raw;
      item.length = len(block.raw);
      out.push_back(std::move(item));
      break;
    case BlockKind::paragraph: {
      const auto& it = block.inline_text;
      int attachments = 0;
      const core::dialect::AttachmentRef* ref = nullptr;
      for (const auto& r : it.runs)
        if (r.kind == InlineKind::attachment && r.attachment) {
          ++attachments;
          ref = &*r.attachment;
        }
      // The paragraph becomes an object only when one attachment stands alone in it. With a second
      // attachment or any word beside it, it stays text and the attachment remains a run in that
      // text.
      if (attachments == 1 && trimmed_is_object(it.text)) {
        item.kind =
            ref->kind == core::dialect::AttachmentKind::file ? ItemKind::file : ItemKind::image;
        item.object = std::make_unique<const ObjectItem>(
            ObjectItem{file_name_of(ref->path), ref->name, {}, ref->path});
        item.text = it.text;
        // Blanks around the object count too, so that offsets within the block still add up.
        item.length = len(it.text);
      } else {
        set_item_text(item, it, 0, len(it.text));
      }
      out.push_back(std::move(item));
      break;
    }
    case BlockKind::heading: {
      const bool setext = block.setext_underline.has_value();
      // Levels 1 to 6 become styles 0 to 5, so level 3 gives 2, and deeper levels stay at 5. An
      // underlined heading takes style 0 whatever its level says.
      item.style =
          setext || block.level <= 1 ? 0 : static_cast<std::uint32_t>(std::min(block.level - 1, 5));
      set_item_text(item, block.inline_text, 0, len(block.inline_text.text));
      // Read before the item is moved into `out`, since the underline's rule item starts where the
      // heading's text ends.
      const auto end = static_cast<std::uint32_t>(item.length);
      out.push_back(std::move(item));
      if (setext) {
        // The underline is an item of its own with length 0. It shares its offset with the end of
        // the heading, so item_at_offset and offset_at both step back over it and the caret lands
        // in the heading.
        LayoutItem rule;
        rule.kind = ItemKind::rule;
        rule.block = b;
        rule.line = 1;
        rule.start = end;
        rule.length = 0;
        out.push_back(std::move(rule));
      }
      break;
    }
    case BlockKind::rule:
      item.kind = ItemKind::rule;
      // One unit long, which leaves two caret places, before and after. caret_rect and offset_at
      // put them at the left and the right end of the rule.
      item.length = 1;
      out.push_back(std::move(item));
      break;
    case BlockKind::list_item: {
      Marker marker = Marker::bullet;
      Decoration decoration = Decoration::bullet;
      std::int32_t number = 0;
      bool checked = false;
      if (block.list_type == ListType::numbered) {
        marker = Marker::number;
        decoration = Decoration::number;
        number = ++numbered;
      } else if (block.list_type == ListType::checkbox) {
        marker = Marker::checkbox;
        decoration = Decoration::checkbox;
        checked = block.is_checked();
      }
      const auto& text = block.inline_text.text;
      std::int32_t from = 0, line = 0;
      // One item for each line. "ab\ncd" gives [0, 2) and [3, 5): the line break belongs to
      // neither, and so the next start is `to` + 1. An empty text, or a break at its very end,
      // gives an empty item for the caret to stand in.
      for (;;) {
        const auto lf = text.find(u'\n', static_cast<std::size_t>(from));
        const std::int32_t to =
            lf == std::u16string::npos ? len(text) : static_cast<std::int32_t>(lf);
        LayoutItem piece;
        piece.block = b;
        piece.line = line;
        piece.decoration = decoration;
        set_item_text(piece, block.inline_text, from, to);
        piece.indent = 33;
        // The marker, the number and the check go to the first line alone. Later lines keep the
        // decoration, which lets gap_after treat them as the same list and hinted_update pass over
        // them when it renumbers.
        if (line == 0) {
          piece.marker = marker;
          piece.number = number;
          piece.checked = checked;
          piece.first_indent = 33;
          piece.dimmed = checked;
        } else {
          piece.first_indent = 5;
        }
        out.push_back(std::move(piece));
        if (lf == std::u16string::npos) break;
        from = to + 1;
        ++line;
      }
      break;
    }
    case BlockKind::quote:
      item.decoration = Decoration::quote;
      // A quote is not split at its line breaks as list items and code are: it stays one item
      // until cut_long_items finds it too long.
      item.first_indent = item.indent = 33;
      set_item_text(item, block.inline_text, 0, len(block.inline_text.text));
      out.push_back(std::move(item));
      break;
    case BlockKind::table: {
      item.kind = ItemKind::web;
      item.length = 1;
      // A table without a key of its own goes by the fixed key "table". The key is what
      // estimate_height asks the attachments about.
      const auto key = core::dialect::embed_key(block);
      item.object = std::make_unique<const ObjectItem>(
          ObjectItem{key ? to_utf16(*key) : u"table", u"Table", u"table", {}});
      out.push_back(std::move(item));
      break;
    }
    case BlockKind::code: {
      const std::u16string body = block.code_text();
      // An empty body still gives one item, so the block has a place to be drawn and an offset for
      // the caret.
      if (body.empty()) {
        out.push_back(std::move(item));
        break;
      }
      std::int32_t from = 0, line = 0;
      for (;;) {
        const auto lf = body.find(u'\n', static_cast<std::size_t>(from));
        const std::int32_t to =
            lf == std::u16string::npos ? len(body) : static_cast<std::int32_t>(lf);
        LayoutItem piece;
        piece.block = b;
        piece.line = line;
        piece.decoration = Decoration::code;
        piece.code = true;
        piece.first_indent = 33;
        piece.indent = 41;
        piece.text =
            body.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
        // Starts count within code_text(), the string that the lines are cut from.
        piece.start = static_cast<std::uint32_t>(from);
        piece.length = to - from;
        out.push_back(std::move(piece));
        if (lf == std::u16string::npos) break;
        from = to + 1;
        ++line;
      }
      break;
    }
    case BlockKind::embed:
      item.length = 1;
      if (block.embed_kind == core::dialect::EmbedKind::note) {
        item.kind = ItemKind::note;
        item.object = std::make_unique<const ObjectItem>(ObjectItem{block.embed_name(), u"Note", {}, {}});
      } else {
        item.kind = ItemKind::web;
        const std::u16string kind(core::dialect::embed_kind_name(block.embed_kind));
        item.object = std::make_unique<const ObjectItem>(ObjectItem{block.embed_name(), kind, kind, {}});
      }
      out.push_back(std::move(item));
      break;
    // Other kinds add no item, so block numbers in items_ may skip. Code that looks for a block
    // has to search by number, as block_lower does.
    default: break;
  }
  cut_long_items(out, first, block.kind == BlockKind::empty ? block.raw.str() : block.inline_text.text);
}

// A text item laid out whole is shaped and measured whole, and one text of megabytes (a note of
// blanks alone, or of one line with no break) would hold the window for seconds. Such an item
// becomes pieces of kItemPiece units or a little less, each an item of its own that is laid out
// only when it is shown, as the items of a long note are. A piece copies nothing of the text:
// it names its stretch of the block's text, which the engine reads when it lays the piece out,
// so cutting costs a look at each cut's neighbourhood and not a copy of the whole. A piece ends
// after a blank where one is near, so that its end reads as a wrapped line, and never inside a
// character.
void LayoutEngine::cut_long_items(std::vector<LayoutItem>& out, std::size_t first,
                                  std::u16string_view source) {
  // The item's text, or the stretch of the block's text it stands for when set_item_text left
  // it uncopied.
  auto text_of = [source](const LayoutItem& item) -> std::u16string_view {
    // An item that holds its text, is empty, or is not text at all answers for itself. What
    // remains is text that set_item_text or the blank-block case left in the block.
    if (!item.text.empty() || item.length <= 0 || item.kind != ItemKind::text) return item.text;
    return source.substr(std::min<std::size_t>(item.start, source.size()),
                         static_cast<std::size_t>(item.length));
  };
  // Looks first and moves nothing unless an item is too long, as this runs for every block.
  bool cut = false;
  for (std::size_t i = first; i < out.size() && !cut; ++i)
    cut = out[i].kind == ItemKind::text && text_of(out[i]).size() > kCutItemsFrom;
  if (!cut) return;
  // The block's items are moved aside before `out` is cut back, as one item may turn into many.
  // The views taken below point into `whole`, which must not change until the pieces are made.
  std::vector<LayoutItem> whole(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(first)),
                                std::make_move_iterator(out.end()));
  out.resize(first);
  for (LayoutItem& item : whole) {
    const std::u16string_view text = text_of(item);
    if (item.kind != ItemKind::text || text.size() <= kCutItemsFrom) {
      out.push_back(std::move(item));
      continue;
    }
    // A code line is a copy of its own (the code body is not the block's editable text): its
    // pieces copy from it. Every other text is the block's, and its pieces copy nothing.
    const bool own_text = !item.text.empty();
    RunSlicer<core::dialect::InlineRun> runs(item.runs);
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t from = 0; from < n;) {
      std::int32_t to = n;
      // The rest becomes one last piece once it fits, otherwise a cut is looked for at kItemPiece
      // units or a little before.
      if (n - from > kItemPiece) {
        to = from + kItemPiece;
        std::int32_t blank = to;
        while (blank > to - kItemPiece / 8 && !core::is_space(text[static_cast<std::size_t>(blank) - 1])) --blank;
        // The search for a blank goes back over the last eighth of the piece at most: if
        // kItemPiece were 800, over 100 units. When it finds one, `to` lies right after the blank,
        // so the blank stays with the piece it ends.
        if (blank > to - kItemPiece / 8) {
          to = blank;
        } else {
          // With no blank near, the cut moves back while the next piece would begin with the
          // second half of a surrogate pair or with a mark that joins the character before it. It
          // stops at one unit past `from`, so each round moves on and the loop ends.
          auto inside = [](char16_t u) {
            return (u >= 0xDC00 && u <= 0xDFFF) || core::is_grapheme_extend(u);
          };
          while (to > from + 1 && inside(text[static_cast<std::size_t>(to)])) --to;
        }
      }
      LayoutItem piece;
      piece.kind = item.kind;
      piece.block = item.block;
      piece.style = item.style;
      piece.decoration = item.decoration;
      if (own_text)
        piece.text = std::u16string(
            text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
      else
        piece.uncopied = true;
      runs.slice(from, to, piece.runs);
      // Still a position in the block's text: an item that starts at 100, cut at 4000, gives a
      // second piece that starts at 4100.
      piece.start = item.start + static_cast<std::uint32_t>(from);
      piece.length = to - from;
      piece.indent = item.indent;
      piece.dimmed = item.dimmed;
      piece.code = item.code;
      // Only the first piece shows the marker and uses the first line's indent. The others take
      // the hanging indent, as wrapped lines do, and `continued` makes gap_after put no space
      // before them.
      if (from == 0) {
        piece.marker = item.marker;
        piece.number = item.number;
        piece.checked = item.checked;
        piece.first_indent = item.first_indent;
      } else {
        piece.first_indent = item.indent;
        piece.continued = true;
      }
      out.push_back(std::move(piece));
      from = to;
    }
  }
  // Lines within the block in order: the numbering of list runs looks for a block's first.
  std::int32_t line = 0;
  for (std::size_t i = first; i < out.size(); ++i) out[i].line = line++;
}

// The vectors run in parallel, one entry for each item. The tree counts from 1 and needs one more.
void LayoutEngine::reserve(std::size_t more) {
  const std::size_t n = items_.size() + more;
  items_.reserve(n);
  layouts_.reserve(n);
  heights_.reserve(n);
  gaps_.reserve(n);
  laid_out_.reserve(n);
  tree_.reserve(n + 1);
}

std::vector<LayoutItem> LayoutEngine::build_items(const Blocks& blocks) {
  std::vector<LayoutItem> items;
  items.reserve(blocks.size() + 8);
  std::int32_t numbered = 0;
  for (std::int32_t b = 0; b < static_cast<std::int32_t>(blocks.size()); ++b)
    append_block_items(blocks, b, numbered, items);
  return items;
}

bool LayoutEngine::same_item(const LayoutItem& a, const LayoutItem& b) {
  // Uncopied pieces hold no text to compare: the updates look at their layouts' text.
  if (a.uncopied != b.uncopied || (a.uncopied && a.length != b.length)) return false;
  // The block, start, line, marker and number are left out. They may change without new shaping,
  // and both updates store the fresh item anyway and carry over just the layout, height and flag.
  return a.kind == b.kind && a.style == b.style && a.decoration == b.decoration &&
         a.text == b.text && a.runs == b.runs && a.first_indent == b.first_indent &&
         a.indent == b.indent && a.dimmed == b.dimmed && a.code == b.code && a.key() == b.key();
}

// ---- 2 Fonts and gaps ------------------------------------------------------------------------

ItemFont LayoutEngine::font_for(std::uint32_t style, int element) const {
  // Each property is settled on its own: the theme's element first, then for elements from 4 up
  // the theme's element 3, then the table. An element outside the range, such as -1, leaves the
  // table's values.
  const StyleDefaults& d = kStyles[std::min<std::uint32_t>(style, 6)];
  const ElementStyle none;
  const ElementStyle& e = element >= 0 && element < kTextElementCount
                              ? theme_.elements[static_cast<std::size_t>(element)]
                              : none;
  const ElementStyle& fallback = element >= 4 ? theme_.elements[3] : none;
  ItemFont font;
  font.family = !e.family.empty() ? e.family : fallback.family;
  // A weight of 0 means not set, and so does a size of 0 or less or an empty family.
  const int weight = e.weight != 0 ? e.weight : fallback.weight;
  double size = d.size;
  if (e.size > 0)
    size = std::clamp(e.size, 6.0, 144.0);
  else if (fallback.size > 0)
    size = std::clamp(fallback.size, 6.0, 144.0);
  font.weight = weight != 0 ? weight : d.regular;
  // Bold is no lighter than the text around it: a theme weight of 900 raises the table's 800 to
  // 900.
  font.bold_weight = std::max(d.bold, weight);
  font.size = size;
  // The line height grows with the size: 34 in the last row gives 34 * 23 / 17 = 46. At the
  // table's own size its value is used as it stands.
  font.line_height =
      size == d.size ? d.line_height : std::round(size * d.line_height / d.size);
  font.glyph_size = size;
  return font;
}

// Picks the theme element. Styles 0 to 2 have their own, body text goes by its decoration, and the
// styles in between keep -1, so the theme's fonts do not reach them.
ItemFont LayoutEngine::item_font(const LayoutItem& item) const {
  int element = -1;
  if (item.style <= 2) {
    element = static_cast<int>(item.style);
  } else if (item.style >= kBodyStyle) {
    switch (item.decoration) {
      case Decoration::none: element = 3; break;
      case Decoration::bullet: element = 4; break;
      case Decoration::number: element = 5; break;
      case Decoration::checkbox: element = 6; break;
      case Decoration::quote: element = 7; break;
      case Decoration::code: element = 8; break;
    }
  }
  return font_for(item.style, element);
}

double LayoutEngine::gap_after(const LayoutItem& item, const LayoutItem* next) const {
  // The last item has no gap, and pieces of one cut text must touch, or a long paragraph would
  // show breaks where it was cut.
  if (!next || next->continued) return 0;
  // Headings get a third of their font size, rounded: 30 gives 10 and 17 gives 6. Everything else
  // starts from 0.
  const double base = item.kind == ItemKind::text && item.style <= 5
                          ? std::round(item_font(item).size / 3)
                          : 0;
  const double p = std::clamp(theme_.paragraph_spacing, 0.0, 40.0);
  if (p <= 0) return base;
  // An empty plain line is itself the space between paragraphs, so it does not get the spacing
  // added after it.
  if (item.kind == ItemKind::text && item.decoration == Decoration::none && item.length == 0)
    return base;
  if (is_list(item.decoration) && is_list(next->decoration)) return base;
  // Depends on the order of Decoration's values: those from quote up hold together with a
  // neighbour of the same kind. Plain paragraphs must not match here, or they would lose the
  // spacing between them.
  if (item.decoration >= Decoration::quote && item.decoration == next->decoration) return base;
  return base + p;
}

// ---- 3 Positions -----------------------------------------------------------------------------

void LayoutEngine::rebuild_positions() {
  const auto n = count();
  tree_.assign(static_cast<std::size_t>(n) + 1, 0.0);
  total_ = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const double v = heights_[static_cast<std::size_t>(i)] + gaps_[static_cast<std::size_t>(i)];
    total_ += v;
    tree_[static_cast<std::size_t>(i) + 1] += v;
    const std::int32_t j = (i + 1) + lowbit(i + 1);
    // Each node hands its finished sum to the next node that covers it: 1 and 3 add to 2 and 4,
    // then 2 adds to 4. All that feed a node have smaller numbers, so it is complete when its turn
    // comes.
    if (j <= n) tree_[static_cast<std::size_t>(j)] += tree_[static_cast<std::size_t>(i) + 1];
  }
}

void LayoutEngine::add_to_tree(std::int32_t i, double delta) {
  total_ += delta;
  // Climbs through the nodes that cover the item: in a tree of 8, item 4 changes nodes 5, 6 and 8.
  for (std::int32_t k = i + 1; k < static_cast<std::int32_t>(tree_.size()); k += lowbit(k))
    tree_[static_cast<std::size_t>(k)] += delta;
}

// Changes the stored height and the tree together, so the tree must already match items_. Code
// that writes heights_ directly has to rebuild the positions or add the difference itself.
void LayoutEngine::set_height(std::int32_t i, double h) {
  double& stored = heights_[static_cast<std::size_t>(i)];
  if (h == stored) return;
  const double delta = h - stored;
  stored = h;
  add_to_tree(i, delta);
}

// Sums the heights and gaps of the items before i: for 6 it adds node 6 (items 4 and 5) and node 4
// (items 0 to 3). An i equal to count() gives the bottom of the last item.
double LayoutEngine::item_top(std::int32_t i) const {
  i = std::clamp(i, 0, count());
  double sum = kTopMargin;
  for (std::int32_t k = i; k > 0; k -= lowbit(k)) sum += tree_[static_cast<std::size_t>(k)];
  return sum;
}

std::int32_t LayoutEngine::item_at_y(double y) const {
  const auto n = count();
  if (n == 0) return -1;
  y -= kTopMargin;
  if (y <= 0) return 0;
  // The largest power of two within n, the widest step the search below can take.
  std::int32_t b = 1;
  while (b * 2 <= n) b *= 2;
  std::int32_t c = 0;
  // Goes down the tree, skipping a whole node whenever y lies at or past its end; c counts the
  // items skipped. With extents 10, 20, 30 and y at 25, node 2 (30) is too far, node 1 (10) is
  // skipped, and the answer is item 1. A gap belongs to the item above it.
  for (; b >= 1; b /= 2)
    if (c + b <= n && y >= tree_[static_cast<std::size_t>(c + b)]) {
      y -= tree_[static_cast<std::size_t>(c + b)];
      c += b;
    }
  // Below the last item c reaches n, and the answer stays at the last item.
  return std::clamp(c, 0, n - 1);
}

// ---- 4 Width, theme and lazy layout ----------------------------------------------------------

double LayoutEngine::available_width(const LayoutItem& item) const {
  return std::max(1.0, width_ - 5 - item.indent);
}

double LayoutEngine::estimate_height(std::int32_t i) const {
  if (i < 0 || i >= count()) return 23;
  const LayoutItem& item = items_[static_cast<std::size_t>(i)];
  const double m = width_ > 0 ? width_ : 600;
  switch (item.kind) {
    case ItemKind::text: {
      const ItemFont f = item_font(item);
      const double available = width_ > 0 ? available_width(item) : 600;
      // Takes a character as half the font size wide. At size 17 and 600 across that is 70 to a
      // line, so 200 units make 3 lines, or 69 with a line height of 23. Empty text counts as one
      // line.
      const double per_line = std::max(1.0, std::floor(available / (f.size * 0.5)));
      const double lines =
          std::max(1.0, std::ceil(static_cast<double>(item.length) / per_line));
      return lines * f.line_height;
    }
    case ItemKind::rule:
    case ItemKind::note: return 16;
    case ItemKind::image: {
      if (!attachments_) return 120;
      const auto size = attachments_->image_size(item.path());
      if (!size || size->width <= 0 || size->height <= 0) return 120;
      double h = size->height;
      // Shrinks to the column but does not enlarge: 1200 by 900 in a column of 600 gives 450. A
      // taller result stops at 500, as in image_display_size.
      if (size->width > m) h *= m / size->width;
      return std::min(h, 500.0);
    }
    case ItemKind::file: return 120;
    case ItemKind::web: {
      // Falls back in steps: the height of the drawn pieces when paged, then the height reported
      // for the key, then 90.
      if (attachments_ && paged_) {
        if (const double h = pieces_height(attachments_->web_pieces(to_utf8(item.key())), m - 2);
            h > 0)
          return h;
      }
      if (attachments_) {
        const auto h = attachments_->web_height(to_utf8(item.key()));
        if (h && *h > 0) return *h;
      }
      return 90;
    }
  }
  return 23;
}

// Writes heights_ without touching the tree, so the caller rebuilds the positions afterwards.
void LayoutEngine::take_estimates() {
  for (std::int32_t i = 0; i < count(); ++i)
    if (!laid_out_[static_cast<std::size_t>(i)])
      heights_[static_cast<std::size_t>(i)] = estimate_height(i);
}

void LayoutEngine::lay_out_small() {
  // Shapes a small note at once so that its heights are exact. While deferred_ is set this does
  // nothing, and items are shaped when they are asked for.
  if (items_.size() > kLayOutWholeLimit || deferred_) return;
  // Few items may still hold much text: shaping it all would hold the window.
  std::size_t units = 0;
  for (const LayoutItem& item : items_)
    if (item.kind == ItemKind::text) units += static_cast<std::size_t>(std::max(0, item.length));
  if (units <= kLayOutWholeUnits) ensure_laid_out(0, count() - 1);
}

std::pair<double, double> LayoutEngine::text_column(double view_width) {
  const double x = view_width;
  // The column is up to 620 wide and centred, with margins of at least 50: a view of 1000 gives
  // 190 and 620, a view of 600 gives 50 and 500.
  double left = std::max(50.0, (x - std::min(x, 620.0)) / 2);
  // In a narrow view the margins give way to keep 120 for text: 200 gives 40 and 120. Below 120
  // there are no margins, and the width is the view's own, at least 1.
  if (x - 2 * left < 120) left = std::max(0.0, (x - 120) / 2);
  return {left, std::max(1.0, x - 2 * left)};
}

void LayoutEngine::set_width(double view_width) {
  if (view_width == view_width_ && width_ > 0) return;
  view_width_ = view_width;
  std::tie(left_, width_) = text_column(view_width);
  for (std::int32_t i = 0; i < count(); ++i) {
    auto& layout = layouts_[static_cast<std::size_t>(i)];
    if (layout) {
      // A layout that exists is wrapped anew at the new width and kept, and its height is exact at
      // once. The other items go back to an estimate, images too, as their height depends on the
      // width.
      layout->set_width(available_width(items_[static_cast<std::size_t>(i)]));
      heights_[static_cast<std::size_t>(i)] = layout->height();
      laid_out_[static_cast<std::size_t>(i)] = 1;
    } else {
      laid_out_[static_cast<std::size_t>(i)] = 0;
      heights_[static_cast<std::size_t>(i)] = estimate_height(i);
    }
  }
  rebuild_positions();
  // Comes after the rebuild, because laying out goes through set_height, which adds to the tree.
  lay_out_small();
}

void LayoutEngine::set_theme(const Theme& theme) {
  const bool restyle =
      theme.line_spacing != theme_.line_spacing || theme.elements != theme_.elements;
  const bool regap = theme.paragraph_spacing != theme_.paragraph_spacing;
  // Set after the comparisons with the old theme and before gap_after and estimate_height, which
  // read theme_.
  theme_ = theme;
  // Colours alone move nothing; a big note's items are not walked for them.
  if (!restyle && !regap && tree_.size() == items_.size() + 1) return;
  for (std::int32_t i = 0; i < count(); ++i)
    gaps_[static_cast<std::size_t>(i)] =
        gap_after(items_[static_cast<std::size_t>(i)],
                  i + 1 < count() ? &items_[static_cast<std::size_t>(i) + 1] : nullptr);
  if (restyle) {
    for (std::int32_t i = 0; i < count(); ++i) {
      // Layouts were made with the old fonts and theme, so they are dropped and made again when
      // asked for. The estimates hold their place until then.
      layouts_[static_cast<std::size_t>(i)].reset();
      laid_out_[static_cast<std::size_t>(i)] = 0;
      heights_[static_cast<std::size_t>(i)] = estimate_height(i);
    }
  }
  rebuild_positions();
}

// Turns estimates into real heights for the items from first to last, both included and held to
// the range that exists. True means that some height changed, so tops below that item have moved
// and must be read again.
bool LayoutEngine::ensure_laid_out(std::int32_t first, std::int32_t last) {
  bool changed = false;
  for (std::int32_t i = std::max(first, 0); i <= std::min(last, count() - 1); ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (laid_out_[k]) continue;
    const LayoutItem& item = items_[k];
    double h;
    if (item.kind == ItemKind::text) {
      if (!layouts_[k] && item.uncopied) {
        // Its stretch of the block's text, copied for its layout alone.
        LayoutItem piece;
        // The item in items_ stays without text. A passing copy with the text and the fields that
        // shape it goes to the layout, while width and font come from the item itself.
        piece.text = piece_text(item);
        piece.runs = item.runs;
        piece.first_indent = item.first_indent;
        piece.indent = item.indent;
        piece.code = item.code;
        layouts_[k] = TextLayout::create(piece, available_width(item), item_font(item), theme_);
      } else if (!layouts_[k]) {
        layouts_[k] = TextLayout::create(item, available_width(item), item_font(item), theme_);
      }
      h = layouts_[k]->height();
    } else {
      h = estimate_height(i);
    }
    laid_out_[k] = 1;
    if (h != heights_[k]) {
      set_height(i, h);
      changed = true;
    }
  }
  return changed;
}

std::u16string LayoutEngine::piece_text(const LayoutItem& item) const {
  return std::u16string(piece_view(blocks_, item));
}

// Null for a bad index or an item that is not text, and the queries below use that to tell text
// from objects. A first call may change the item's height and so move the items below it.
TextLayout* LayoutEngine::text_layout(std::int32_t i) {
  if (i < 0 || i >= count() || items_[static_cast<std::size_t>(i)].kind != ItemKind::text)
    return nullptr;
  ensure_laid_out(i, i);
  return layouts_[static_cast<std::size_t>(i)].get();
}

bool LayoutEngine::refresh_media_heights() {
  bool changed = false;
  for (std::int32_t i = 0; i < count(); ++i) {
    const auto kind = items_[static_cast<std::size_t>(i)].kind;
    if (kind != ItemKind::image && kind != ItemKind::web) continue;
    const double h = estimate_height(i);
    // The estimate is the final height for these kinds, so they count as laid out. All heights are
    // written first and the tree is rebuilt once at the end, if anything changed.
    laid_out_[static_cast<std::size_t>(i)] = 1;
    if (h != heights_[static_cast<std::size_t>(i)]) {
      heights_[static_cast<std::size_t>(i)] = h;
      changed = true;
    }
  }
  if (changed) rebuild_positions();
  return changed;
}

// ---- 5 Update --------------------------------------------------------------------------------

void LayoutEngine::update(const Blocks& blocks, const core::dialect::BlockStarts* block_starts,
                          std::optional<UpdateHint> hint, bool part) {
  // The engine keeps both pointers and reads through them later, so blocks and starts must live on
  // until the next update. They are set first because the updates already read piece texts through
  // blocks_.
  blocks_ = &blocks;
  block_starts_ = block_starts;
  // hinted_update gives false before it has changed anything, so the full update starts from whole
  // state.
  if (!hint || !hinted_update(blocks, *hint, part)) full_update(blocks, true);
  // Set last: hinted_update checks the hint against the old count.
  block_count_ = static_cast<std::int32_t>(blocks.size());
}

// Creates no layouts: heights are estimates unless an equal item brings its own, and positions are
// ready all the same.
void LayoutEngine::update_unshaped(const Blocks& blocks,
                                   const core::dialect::BlockStarts* block_starts) {
  blocks_ = &blocks;
  block_starts_ = block_starts;
  full_update(blocks, false);
  block_count_ = static_cast<std::int32_t>(blocks.size());
}

// Points the engine at blocks that its items already match: neither the items nor block_count_ are
// built anew here. The final lay_out_small serves the case where the width is the same and
// set_width returns early.
void LayoutEngine::adopt(const Blocks& blocks, const core::dialect::BlockStarts* block_starts,
                         const Theme& theme, double view_width) {
  blocks_ = &blocks;
  block_starts_ = block_starts;
  set_theme(theme);
  if (view_width > 0) set_width(view_width);
  lay_out_small();
}

void LayoutEngine::full_update(const Blocks& blocks, bool shape) {
  deferred_ = false;
  // An uncopied piece with a layout keeps it while the layout shows the piece's text now; one
  // without carries nothing that could be stale.
  const auto reusable = [this](const LayoutItem& old, const TextLayout* layout,
                               const LayoutItem& fresh) {
    return same_item(old, fresh) &&
           (!fresh.uncopied || !layout || layout->text() == piece_view(blocks_, fresh));
  };
  std::vector<LayoutItem> fresh = build_items(blocks);
  const std::size_t old_n = items_.size(), new_n = fresh.size();
  std::vector<std::unique_ptr<TextLayout>> layouts(new_n);
  std::vector<double> heights(new_n, 0.0);
  std::vector<std::uint8_t> flags(new_n, 0);
  std::size_t p = 0;
  // Equal items at the front carry over their layout, height and flag. An edit in one place leaves
  // long equal stretches at both ends.
  for (; p < old_n && p < new_n && reusable(items_[p], layouts_[p].get(), fresh[p]); ++p) {
    layouts[p] = std::move(layouts_[p]);
    heights[p] = heights_[p];
    flags[p] = laid_out_[p];
  }
  // Stops short of the front's p items on both sides, so no layout is taken twice: with 5 old
  // items, 6 new and p at 3, at most 2 match from the end.
  for (std::size_t j = 0; j < old_n - p && j < new_n - p; ++j) {
    const std::size_t o = old_n - 1 - j, n = new_n - 1 - j;
    if (!reusable(items_[o], layouts_[o].get(), fresh[n])) break;
    layouts[n] = std::move(layouts_[o]);
    heights[n] = heights_[o];
    flags[n] = laid_out_[o];
  }
  items_ = std::move(fresh);
  layouts_ = std::move(layouts);
  heights_ = std::move(heights);
  laid_out_ = std::move(flags);
  gaps_.assign(new_n, 0.0);
  for (std::size_t i = 0; i < new_n; ++i)
    gaps_[i] = gap_after(items_[i], i + 1 < new_n ? &items_[i + 1] : nullptr);
  // Items that came with a flag keep their height, the others are estimated. It needs the new
  // items_ in place, and the rebuild after it needs the gaps as well.
  take_estimates();
  rebuild_positions();
  if (shape) lay_out_small();
}

// Rebuilds the hinted blocks' items only; false when the hint does not fit (the caller then
// rebuilds everything).
bool LayoutEngine::hinted_update(const Blocks& blocks, const UpdateHint& hint, bool part) {
  const auto new_blocks = static_cast<std::int32_t>(blocks.size());
  // The hint says that `removed` old blocks from `first` on became `inserted` new ones. The counts
  // must agree: 10 blocks with 2 removed and 1 inserted must now be 9. The tree must match the
  // items too, since it may be changed in place.
  if (hint.first < 0 || hint.removed < 0 || hint.inserted < 0 ||
      hint.first + hint.removed > block_count_ || hint.first + hint.inserted > new_blocks ||
      block_count_ - hint.removed + hint.inserted != new_blocks ||
      tree_.size() != items_.size() + 1)
    return false;
  // The first item of block b or of a later one. items_ is ordered by block, and its numbers are
  // still the old ones here, so both ends are looked up before anything shifts.
  auto block_lower = [&](std::int32_t b) {
    return static_cast<std::int32_t>(
        std::lower_bound(items_.begin(), items_.end(), b,
                         [](const LayoutItem& it, std::int32_t v) { return it.block < v; }) -
        items_.begin());
  };
  const std::int32_t lo = block_lower(hint.first);
  const std::int32_t old_hi = block_lower(hint.first + hint.removed);

  // The numbered run that reaches the range from before it.
  std::int32_t numbered = 0;
  if (hint.first > 0) {
    // Goes back to the first line of the block before the range, as the marker and number are
    // there. If that block is not numbered the count starts at 0.
    std::int32_t k = lo - 1;
    while (k >= 0 && items_[static_cast<std::size_t>(k)].block == hint.first - 1 &&
           items_[static_cast<std::size_t>(k)].line > 0)
      --k;
    if (k >= 0 && items_[static_cast<std::size_t>(k)].block == hint.first - 1 &&
        items_[static_cast<std::size_t>(k)].marker == Marker::number)
      numbered = items_[static_cast<std::size_t>(k)].number;
  }
  std::vector<LayoutItem> fresh;
  fresh.reserve(static_cast<std::size_t>(hint.inserted));
  // Leaves `numbered` at the last number inside the range, from which the items after it are
  // renumbered below.
  for (std::int32_t b = hint.first; b < hint.first + hint.inserted; ++b)
    append_block_items(blocks, b, numbered, fresh);
  const auto old_count = static_cast<std::int32_t>(old_hi - lo);
  const auto new_count = static_cast<std::int32_t>(fresh.size());
  const auto reusable = [this](const LayoutItem& old, const TextLayout* layout,
                               const LayoutItem& fresh) {
    return same_item(old, fresh) &&
           (!fresh.uncopied || !layout || layout->text() == piece_view(blocks_, fresh));
  };

  // Layouts of equal items at both ends of the range survive, as in a full update.
  std::vector<std::unique_ptr<TextLayout>> layouts(fresh.size());
  std::vector<double> heights(fresh.size(), 0.0);
  std::vector<std::uint8_t> flags(fresh.size(), 0);
  std::int32_t p = 0;
  for (; p < old_count && p < new_count && reusable(items_[lo + p], layouts_[lo + p].get(), fresh[p]); ++p) {
    layouts[p] = std::move(layouts_[lo + p]);
    heights[p] = heights_[lo + p];
    flags[p] = laid_out_[lo + p];
  }
  for (std::int32_t j = 0; j < old_count - p && j < new_count - p; ++j) {
    const std::int32_t o = old_hi - 1 - j, n = new_count - 1 - j;
    if (!reusable(items_[o], layouts_[o].get(), fresh[n])) break;
    layouts[n] = std::move(layouts_[o]);
    heights[n] = heights_[o];
    flags[n] = laid_out_[o];
  }
  // A change of scattered blocks (a replace-all): equal items in between keep theirs as well.
  if (old_count == new_count)
    for (std::int32_t k = p; k < new_count; ++k)
      if (!layouts[k] && reusable(items_[lo + k], layouts_[lo + k].get(), fresh[k])) {
        layouts[k] = std::move(layouts_[lo + k]);
        heights[k] = heights_[lo + k];
        flags[k] = laid_out_[lo + k];
      }

  // Counts every item without a layout, objects included. More than kEagerRelayoutLimit of them,
  // or a partial update, leaves the work until the items are shown.
  std::int32_t relaid = 0;
  for (std::int32_t k = 0; k < new_count; ++k)
    if (!layouts[k]) ++relaid;
  const bool eager = !part && relaid <= kEagerRelayoutLimit;

  // Old height + gap of the touched positions, for point updates of the tree.
  const bool same_count = old_count == new_count;
  // One item more on each side: the gap of the item before the range depends on the first new
  // item, and the gaps are worked out again up to the item after it.
  const std::int32_t touched_lo = std::max(lo - 1, 0);
  const std::int32_t touched_hi = std::min(lo + new_count, count() - 1);  // inclusive
  std::vector<double> before;
  if (same_count)
    for (std::int32_t i = touched_lo; i <= touched_hi; ++i)
      before.push_back(heights_[i] + gaps_[i]);

  // With the same number of items the entries are replaced in place and the tree gets just the
  // differences, so a keystroke in a big note does not walk all its items.
  if (same_count) {
    for (std::int32_t k = 0; k < new_count; ++k) {
      items_[lo + k] = std::move(fresh[k]);
      // Left for later, an item keeps the height it had: the note does not jump meanwhile.
      if (!eager && !layouts[k] && laid_out_[lo + k]) heights[k] = heights_[lo + k];
      layouts_[lo + k] = std::move(layouts[k]);
      heights_[lo + k] = heights[k];
      laid_out_[lo + k] = flags[k];
    }
  } else {
    // All five vectors must be cut and filled at the same place, or the indices no longer agree.
    // The new gaps are 0 until they are worked out below.
    items_.erase(items_.begin() + lo, items_.begin() + old_hi);
    items_.insert(items_.begin() + lo, std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
    layouts_.erase(layouts_.begin() + lo, layouts_.begin() + old_hi);
    layouts_.insert(layouts_.begin() + lo, std::make_move_iterator(layouts.begin()),
                    std::make_move_iterator(layouts.end()));
    heights_.erase(heights_.begin() + lo, heights_.begin() + old_hi);
    heights_.insert(heights_.begin() + lo, heights.begin(), heights.end());
    laid_out_.erase(laid_out_.begin() + lo, laid_out_.begin() + old_hi);
    laid_out_.insert(laid_out_.begin() + lo, flags.begin(), flags.end());
    gaps_.erase(gaps_.begin() + lo, gaps_.begin() + old_hi);
    gaps_.insert(gaps_.begin() + lo, static_cast<std::size_t>(new_count), 0.0);
  }
  const std::int32_t hi = lo + new_count;
  const std::int32_t n = count();

  // Items after the range: block indices shift; a numbered run going on is renumbered until it
  // ends or its numbers already agree.
  const std::int32_t shift = hint.inserted - hint.removed;
  if (shift != 0)
    for (std::int32_t i = hi; i < n; ++i) items_[static_cast<std::size_t>(i)].block += shift;
  // Typing a new item after number 2 of 1, 2, 3 leaves `numbered` at 3, so the old 3 becomes 4.
  // Once a number already fits, the rest count on from it and the loop can end. Layouts stay, as
  // the number is no part of same_item.
  for (std::int32_t i = hi; i < n; ++i) {
    LayoutItem& item = items_[static_cast<std::size_t>(i)];
    if (item.decoration != Decoration::number) break;
    if (item.line != 0) continue;
    if (item.number == numbered + 1) break;
    item.number = ++numbered;
  }

  for (std::int32_t i = std::max(lo - 1, 0); i <= std::min(hi, n - 1); ++i)
    gaps_[static_cast<std::size_t>(i)] =
        gap_after(items_[static_cast<std::size_t>(i)],
                  i + 1 < n ? &items_[static_cast<std::size_t>(i) + 1] : nullptr);
  for (std::int32_t i = lo; i < hi; ++i)
    if (!laid_out_[static_cast<std::size_t>(i)] &&
        (eager || !same_count || heights_[static_cast<std::size_t>(i)] <= 0))
      heights_[static_cast<std::size_t>(i)] = estimate_height(i);

  if (same_count) {
    for (std::int32_t i = touched_lo; i <= touched_hi && i < n; ++i) {
      const double now = heights_[static_cast<std::size_t>(i)] + gaps_[static_cast<std::size_t>(i)];
      // Compares with the sums saved before the change. Height and gap go in together, since the
      // tree stores their sum.
      const double delta = now - before[static_cast<std::size_t>(i - touched_lo)];
      if (delta != 0) add_to_tree(i, delta);
    }
  } else {
    rebuild_positions();
  }
  // Once an update left items for later, small notes are laid out as large ones are, as drawn:
  // the next keystroke does not pay for them either.
  if (!eager) deferred_ = true;
  lay_out_small();
  return true;
}

// ---- 6 Geometry queries ----------------------------------------------------------------------

double LayoutEngine::text_left(std::int32_t i) const {
  if (i < 0 || i >= count()) return left_;
  return left_ + items_[static_cast<std::size_t>(i)].indent;
}

// Adds the item's start to its block's start. The last entry of block_starts_ is not taken as a
// block's start. With no starts, or a block beyond them, the answer is 0.
std::int32_t LayoutEngine::item_offset(std::int32_t i) const {
  if (i < 0 || i >= count() || !block_starts_) return 0;
  const LayoutItem& item = items_[static_cast<std::size_t>(i)];
  if (item.block < 0 || item.block >= static_cast<std::int32_t>(block_starts_->size()) - 1)
    return 0;
  return (*block_starts_)[static_cast<std::size_t>(item.block)] +
         static_cast<std::int32_t>(item.start);
}

std::int32_t LayoutEngine::item_at_offset(std::int32_t offset) const {
  const auto n = count();
  if (n == 0) return -1;
  if (n == 1) return 0;
  std::int32_t lo = 0, hi = n - 1;
  // Finds the last item that starts at or before the offset, so the border between two pieces of a
  // cut text belongs to the second. `mid` is rounded up, or lo = 0 and hi = 1 would repeat for
  // ever.
  while (lo < hi) {
    const std::int32_t mid = (lo + hi + 1) / 2;
    if (item_offset(mid) > offset)
      hi = mid - 1;
    else
      lo = mid;
  }
  // Steps back over objects of length 0: the offset at the end of an underlined heading finds its
  // rule first, and the caret belongs in the heading.
  while (lo > 0 && items_[static_cast<std::size_t>(lo)].length == 0 &&
         items_[static_cast<std::size_t>(lo)].kind != ItemKind::text)
    --lo;
  return lo;
}

CaretRect LayoutEngine::caret_rect(std::int32_t offset) {
  CaretRect r;
  const std::int32_t i = item_at_offset(offset);
  if (i < 0) return r;
  r.item = i;
  const LayoutItem& item = items_[static_cast<std::size_t>(i)];
  // Held to the item, so an offset that falls past its end puts the caret at the end.
  const std::int32_t d = std::clamp(offset - item_offset(i), 0, item.length);
  if (TextLayout* layout = text_layout(i)) {
    r.x = layout->caret_x(d) + item.indent + left_;
    r.y = item_top(i) + layout->line_height() * layout->line_of(d);
    r.height = layout->line_height();
    return r;
  }
  ensure_laid_out(i, i);
  const double h = heights_[static_cast<std::size_t>(i)];
  // Next to an object the caret is at most 23 high. Before it, it stands at the top left. After
  // it, it stands at the bottom right: for an object 120 high, 97 below its top.
  r.height = std::min(23.0, h);
  r.y = item_top(i);
  r.x = left_ + 5;
  if (d > 0) {
    r.x = left_ + 5 + width_ - 10;
    r.y = item_top(i) + h - r.height;
  }
  return r;
}

std::int32_t LayoutEngine::offset_at(double x, double y) {
  const auto n = count();
  if (n == 0 || y < kTopMargin) return 0;
  if (y > total_ + kTopMargin) return item_offset(n - 1) + items_.back().length;
  std::int32_t i = item_at_y(y);
  // A point on a heading's underline counts as a point in the heading above.
  if (i > 0 && items_[static_cast<std::size_t>(i)].kind == ItemKind::rule &&
      items_[static_cast<std::size_t>(i)].length == 0)
    --i;
  const LayoutItem& item = items_[static_cast<std::size_t>(i)];
  if (TextLayout* layout = text_layout(i)) {
    // The point may lie in the gap below the text or on the underline. Holding it half a unit
    // above the layout's bottom makes it hit the last line.
    const double local = std::clamp(y - item_top(i), 0.0, std::max(0.0, layout->height() - 0.5));
    return item_offset(i) + layout->offset_at(x - (item.indent + left_), local);
  }
  // For an object the left half of the column means before it and the right half after it.
  return item_offset(i) + (x < left_ + width_ / 2 ? 0 : item.length);
}

std::vector<Rect> LayoutEngine::range_rects(std::int32_t from, std::int32_t to) {
  std::vector<Rect> rects;
  if (from >= to || count() == 0) return rects;
  const std::int32_t last = std::min(item_at_offset(to), count() - 1);
  for (std::int32_t i = item_at_offset(from); i <= last; ++i) {
    const LayoutItem& item = items_[static_cast<std::size_t>(i)];
    const std::int32_t s = item_offset(i), e = s + item.length;
    // The part of the range within this item, counted from its start. It is empty when the range
    // begins at the item's end or stops at its start.
    const std::int32_t a = std::max(from, s) - s, b = std::min(e, to) - s;
    if (TextLayout* layout = text_layout(i)) {
      const double top = item_top(i), dx = item.indent + left_;
      for (Rect r : layout->range_rects(a, b)) {
        r.x += dx;
        r.y += top;
        rects.push_back(r);
      }
      // The range goes on past this item, so the rest of its last line is marked up to 5 short of
      // the column's right edge. An empty line shows as selected that way.
      if (to > e) {
        const double x = layout->caret_x(item.length) + dx;
        const double right = left_ + width_ - 5;
        if (right > x)
          rects.push_back({x, top + layout->line_height() * (layout->line_count() - 1), right - x,
                           layout->line_height()});
      }
    } else if (a < b || to > e) {
      ensure_laid_out(i, i);
      rects.push_back({left_ + 5, item_top(i), width_ - 10, heights_[static_cast<std::size_t>(i)]});
    }
  }
  return rects;
}

// Follows the limits in estimate_height, so the picture fits the height its item was given. While
// the size is unknown there is no answer here, though the item takes 120.
std::optional<AttachmentSource::Size> LayoutEngine::image_display_size(std::int32_t i) const {
  if (!attachments_ || i < 0 || i >= count() ||
      items_[static_cast<std::size_t>(i)].kind != ItemKind::image)
    return std::nullopt;
  const auto size = attachments_->image_size(items_[static_cast<std::size_t>(i)].path());
  if (!size || size->width <= 0 || size->height <= 0) return std::nullopt;
  const double m = width_ > 0 ? width_ : 600;
  double w = size->width, h = size->height;
  if (w > m) {
    h *= m / w;
    w = m;
  }
  if (h > 500) {
    // Both sides shrink by the same factor at each step: 1200 by 1200 in a column of 600 becomes
    // 600 by 600 and then 500 by 500. The width must be scaled before h is overwritten.
    w *= 500 / h;
    h = 500;
  }
  return AttachmentSource::Size{w, h};
}

}  // namespace wren::editor
