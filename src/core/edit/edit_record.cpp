// Sections: 1 helpers, 2 splicing, 3 block replacement, 4 range replacement, 5 single-block
// edits and list numbers, 6 offsets.
#include "core/edit/edit_record.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "core/dialect/parse.hpp"
#include "core/dialect/serialize.hpp"
#include "foundation/text.hpp"

namespace wren::core::edit {

using namespace dialect;

namespace {

// ---- 1 Helpers -------------------------------------------------------------------------------

constexpr std::int32_t kCodeSpec = 4;

// Appends a block's editable text without making a temporary string.
void append_editable(std::u16string& out, const Block& b) {
  switch (b.kind) {
    case BlockKind::empty: out += b.raw; break;
    case BlockKind::paragraph:
    case BlockKind::heading:
    case BlockKind::list_item:
    case BlockKind::quote: out += b.inline_text.text; break;
    case BlockKind::code: out.append(b.body(), 0, static_cast<std::size_t>(b.text_length())); break;
    default: out += kObjectChar; break;
  }
}

// The editable texts of blocks [from, to) joined by LF, into `out` (which keeps its capacity).
void context_text(std::u16string& out, const std::vector<Block>& blocks, std::int32_t from,
                  std::int32_t to) {
  out.clear();
  for (std::int32_t i = from; i < to; ++i) {
    if (i > from) out += u'\n';
    append_editable(out, blocks[static_cast<std::size_t>(i)]);
  }
}

// A block's editable length, inlined for the walk below.
inline std::int32_t length_of(const Block& b) {
  switch (b.kind) {
    case BlockKind::empty: return static_cast<std::int32_t>(b.raw.size());
    case BlockKind::paragraph:
    case BlockKind::heading:
    case BlockKind::list_item:
    case BlockKind::quote: return static_cast<std::int32_t>(b.inline_text.text.size());
    case BlockKind::code: return b.text_length();
    default: return 1;
  }
}

// The document offset of block `index`: the one walk over the blocks before it, which is the
// only part of a keystroke that grows with the note.
std::int32_t offset_of_block(const std::vector<Block>& blocks, std::int32_t index) {
  std::int32_t sum = 0;
  const Block* b = blocks.data();
  for (std::int32_t i = 0; i < index; ++i) sum += length_of(b[i]) + 1;
  return sum;
}

// Block equality, with the cheap differences first: comparing two long texts that share a
// prefix costs their length.
bool same_block(const Block& a, const Block& b) {
  return a.kind == b.kind && length_of(a) == length_of(b) && a == b;
}

bool has_text_or_runs(const InlineText& t) { return !t.text.empty() || !t.runs.empty(); }

bool is_numbered_item(const Block& b) {
  return b.kind == BlockKind::list_item && b.list_type == ListType::numbered;
}

std::u16string number_marker(std::int32_t n) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  std::u16string out(digits, end);
  out += u'.';
  return out;
}

// ---- 2 Splicing --------------------------------------------------------------------------------

// The state of one splice: the line being built, where a caret mark fell in it, and whether a
// whole block was the last thing added.
class Splicer {
 public:
  explicit Splicer(BlockSpec spec) : spec_(std::move(spec)) {}

  SpliceResult run(const std::vector<Piece>& pieces) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      switch (p.kind) {
        case PieceKind::block:
        case PieceKind::block_after_line:
          flush(p.kind == PieceKind::block_after_line);
          out_.blocks.push_back(p.block);
          last_was_block_ = true;
          break;
        case PieceKind::caret_mark:
          caret_mark_ = static_cast<std::int32_t>(pending_.text.size());
          break;
        default:
          if (p.split_lines && spec_.kind != kCodeSpec &&
              p.text.text.find(u'\n') != std::u16string::npos)
            append_lines(pieces, i);
          else
            append(p.text, p.split_lines);
          break;
      }
    }
    flush(true);
    return std::move(out_);
  }

 private:
  // Emits the line being built as blocks of the current shape.
  void flush(bool force) {
    if (has_text_or_runs(pending_) || (force && !last_was_block_) || caret_mark_ >= 0) {
      std::vector<Block> built = spec_.build(pending_, false);
      if (caret_mark_ >= 0) {
        std::int32_t c = caret_mark_;
        for (std::size_t k = 0; k < built.size(); ++k) {
          const std::int32_t len = built[k].text_length();
          if (c <= len || k + 1 == built.size()) {
            out_.caret = BlockPosition{count_of(out_.blocks) + static_cast<std::int32_t>(k), c};
            break;
          }
          c -= len + 1;
        }
      }
      std::move(built.begin(), built.end(), std::back_inserter(out_.blocks));
    }
    pending_ = InlineText();
    caret_mark_ = -1;
  }

  void append(const InlineText& t, bool inserted) {
    if (!has_text_or_runs(pending_)) {
      pending_ = InlineText::without_marks(t);
    } else if (inserted) {
      InlineText d = styled_text(pending_, t.text);
      if (!t.runs.empty()) {
        d.runs.insert(d.runs.end(), t.runs.begin(), t.runs.end());
        d.runs = normalize_runs(std::move(d.runs));
      }
      pending_ = concat_inline(std::move(pending_), std::move(d));
    } else {
      pending_ = concat_inline(std::move(pending_), t);
    }
    if (!t.text.empty()) last_was_block_ = false;
  }

  // Inserted text with LFs: each LF ends the line being built and starts one of the next shape.
  void append_lines(const std::vector<Piece>& pieces, std::size_t index) {
    const InlineText& t = pieces[index].text;
    const std::size_t n = t.text.size();
    std::size_t e = 0;
    for (;;) {
      const std::size_t lf = t.text.find(u'\n', e);
      const std::size_t end = lf == std::u16string::npos ? n : lf;
      append(slice_inline(t, static_cast<std::int32_t>(e), static_cast<std::int32_t>(end)), true);
      if (lf == std::u16string::npos) return;
      flush(true);
      last_was_block_ = false;
      e = lf + 1;
      spec_ = spec_.continuation(e < n || content_follows(pieces, index + 1));
    }
  }

  static bool content_follows(const std::vector<Piece>& pieces, std::size_t from) {
    for (std::size_t i = from; i < pieces.size(); ++i) {
      const Piece& p = pieces[i];
      if (p.kind == PieceKind::block || p.kind == PieceKind::block_after_line) return true;
      if (p.kind == PieceKind::text && !p.text.text.empty()) return true;
    }
    return false;
  }

  BlockSpec spec_;
  InlineText pending_;
  std::int32_t caret_mark_ = -1;
  bool last_was_block_ = false;
  SpliceResult out_;
};

}  // namespace

SpliceResult splice_blocks(BlockSpec spec, const std::vector<Piece>& pieces) {
  return Splicer(std::move(spec)).run(pieces);
}

// ---- 3 Block replacement
// -------------------------------------------------------------------------

namespace {

bool is_blank_unit(char16_t c) { return c == u' ' || c == u'\t'; }

// Makes a block's line read back as the block: the blanks that open a list item's, quote's or
// heading's text move into the white space after its marker, where reading the line back puts
// them; a bullet item whose line would read as a rule takes another bullet. A heading's closing
// blanks stay where they were typed: they draw nothing, and the next word typed goes after
// them. Returns how many units left the front of the text.
std::int32_t fit_text_to_line(Block& b) {
  // "- --" reads back as a rule; no rule holds a "+".
  if (b.kind == BlockKind::list_item && b.list_type == ListType::bullet && b.marker.str() != u"+" &&
      is_rule_line(block_to_markdown(b)))
    b.marker = u"+";
  const bool heading = b.kind == BlockKind::heading && b.heading_marker;
  if (b.kind != BlockKind::list_item && b.kind != BlockKind::quote && !heading) return 0;
  // Blanks the written text opens with: markup written before them would keep them in the
  // text.
  const std::u16string& text = b.inline_text.text;
  const std::u16string written = inline_to_markdown(b.inline_text);
  const auto blank = [&](char16_t c) { return heading ? core::is_space(c) : is_blank_unit(c); };
  std::size_t lead = 0;
  while (lead < written.size() && blank(written[lead])) ++lead;
  std::size_t shown_lead = 0;
  while (shown_lead < text.size() && blank(text[shown_lead])) ++shown_lead;
  lead = std::min(lead, shown_lead);
  if (lead == 0) return 0;
  const std::size_t end = text.size();
  b.marker_space = b.marker_space.str() + text.substr(0, lead);
  b.inline_text = reparse_inline(slice_inline(b.inline_text, static_cast<std::int32_t>(lead),
                                              static_cast<std::int32_t>(end)));
  if (heading) b.inline_text = strip_tags(std::move(b.inline_text));
  b = without_source_range(std::move(b));
  return static_cast<std::int32_t>(lead);
}

}  // namespace

EditRecord replace_blocks(Document& document, std::int32_t first, std::int32_t count,
                          std::vector<Block> blocks, std::optional<BlockPosition> caret,
                          const BlockStarts* starts) {
  ensure_block(document);
  std::vector<Block>& doc = document.blocks;
  const std::int32_t n = count_of(doc);
  EditRecord rec;
  rec.first = std::clamp(first, 0, n);
  rec.removed = std::clamp(count, 0, n - rec.first);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::int32_t moved = fit_text_to_line(blocks[i]);
    if (caret && caret->block == rec.first + static_cast<std::int32_t>(i))
      caret->offset = std::clamp(caret->offset - moved, 0, blocks[i].text_length());
  }
  // A paragraph under a list item would read back as the item's next line: the blank line
  // that keeps them apart in the saved text is part of the replacement, and the caret moves
  // past it.
  const std::vector<std::size_t> blanks = keep_blocks_apart(
      rec.first > 0 ? &doc[static_cast<std::size_t>(rec.first - 1)] : nullptr, blocks,
      rec.first + rec.removed < n ? &doc[static_cast<std::size_t>(rec.first + rec.removed)]
                                  : nullptr);
  for (const std::size_t at : blanks)
    if (caret && caret->block >= rec.first + static_cast<std::int32_t>(at)) ++caret->block;
  rec.caret = caret;

  // Context: the replaced blocks and one neighbour on each side.
  const std::int32_t c0 = std::max(rec.first - 1, 0);
  const std::int32_t c1 = std::min(rec.first + rec.removed + 1, n);
  const std::int32_t base = starts && starts->size() == doc.size() + 1
                               ? (*starts)[static_cast<std::size_t>(c0)]
                               : offset_of_block(doc, c0);
  // Per-thread buffers: typing into a long block would otherwise allocate both texts anew on
  // every keystroke.
  thread_local std::u16string old_context, new_context;
  context_text(old_context, doc, c0, c1);

  const auto at = doc.begin() + rec.first;
  rec.changed =
      count_of(blocks) != rec.removed || !std::equal(blocks.begin(), blocks.end(), at, same_block);
  if (rec.removed == n && blocks.empty()) blocks.push_back(Block::empty({}));
  rec.inserted = count_of(blocks);

  // One for one in place; only the surplus is erased or inserted.
  const std::int32_t common = std::min(rec.removed, rec.inserted);
  rec.old_blocks.reserve(static_cast<std::size_t>(rec.removed));
  for (std::int32_t k = 0; k < common; ++k) {
    rec.old_blocks.push_back(std::move(at[k]));
    at[k] = std::move(blocks[static_cast<std::size_t>(k)]);
  }
  if (rec.removed > common) {
    std::move(at + common, at + rec.removed, std::back_inserter(rec.old_blocks));
    doc.erase(at + common, at + rec.removed);
  } else if (rec.inserted > common) {
    doc.insert(at + common, std::make_move_iterator(blocks.begin() + common),
               std::make_move_iterator(blocks.end()));
  }

  context_text(new_context, doc, c0, c1 - rec.removed + rec.inserted);
  TextEdit edit = diff_edit(old_context, new_context, base);
  constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
  if (old_context.capacity() > kKeptCapacity) std::u16string().swap(old_context);
  if (new_context.capacity() > kKeptCapacity) std::u16string().swap(new_context);
  rec.text_start = edit.start;
  rec.text_removed = edit.removed;
  rec.text_inserted = std::move(edit.inserted);
  return rec;
}

std::int32_t EditRecord::map_offset(std::int32_t offset, std::int32_t bias) const {
  const auto n = static_cast<std::int32_t>(text_inserted.size());
  if (offset < text_start) return offset;
  if (offset > text_start + text_removed) return offset + n - text_removed;
  if (offset == text_start + text_removed && text_removed > 0) return text_start + n;
  return bias < 0 ? text_start : text_start + n;
}

// ---- 4 Range replacement
// ---------------------------------------------------------------------------

namespace {

// Typing inside one block: only that block is rebuilt.
std::optional<EditRecord> replace_within_block(Document& document, BlockPosition lo,
                                               BlockPosition hi, const std::vector<Piece>& pieces,
                                               const StyleSet& styles, const BlockStarts* starts) {
  if (lo.block != hi.block) return std::nullopt;
  const Block& block = document.blocks[static_cast<std::size_t>(lo.block)];
  if (block.is_object()) return std::nullopt;
  const Piece* text = nullptr;
  for (const Piece& p : pieces) {
    if (p.kind == PieceKind::caret_mark) continue;
    if (p.kind != PieceKind::text || text) return std::nullopt;
    text = &p;
  }
  if (!text || !text->text.runs.empty()) return std::nullopt;
  const bool code = block.kind == BlockKind::code;
  if (!code && text->text.text.find(u'\n') != std::u16string::npos) return std::nullopt;

  InlineText edited = replace_inline(inline_text_of(block), lo.offset, hi.offset, text->text.text,
                                     code ? StyleSet() : styles);
  std::vector<Block> blocks = BlockSpec::from_block(block).build(edited, false);
  for (Block& b : blocks) b = Block::demote_empty_heading(std::move(b));
  const BlockPosition caret{lo.block,
                            lo.offset + static_cast<std::int32_t>(text->text.text.size())};
  return replace_blocks(document, lo.block, 1, std::move(blocks), caret, starts);
}

// The shape of the first new block of a replacement that crosses or makes block boundaries.
BlockSpec first_shape(const Block& low, BlockPosition lo, const Block& high, BlockPosition hi) {
  if (low.is_object() && lo.offset == 1) return BlockSpec();
  const bool plain_low = low.kind == BlockKind::empty || low.kind == BlockKind::paragraph ||
                         low.kind == BlockKind::heading;
  if (lo.offset == 0 && lo.block < hi.block && plain_low && !high.is_object()) {
    if (high.kind == BlockKind::heading || high.kind == BlockKind::code)
      return BlockSpec::from_block(high);
    return BlockSpec();
  }
  return BlockSpec::from_block(low);
}

Piece kept_text(InlineText text) {
  Piece p;
  p.text = std::move(text);
  p.split_lines = false;
  return p;
}

Piece whole_block(PieceKind kind, Block block) {
  Piece p;
  p.kind = kind;
  p.block = std::move(block);
  return p;
}

}  // namespace

EditRecord replace_range(Document& document, BlockPosition a, BlockPosition b,
                         std::vector<Piece> pieces, const StyleSet& styles,
                         const BlockStarts* starts) {
  ensure_block(document);
  clamp_position(document, a);
  clamp_position(document, b);
  const BlockPosition lo = std::min(a, b), hi = std::max(a, b);
  if (auto fast = replace_within_block(document, lo, hi, pieces, styles, starts))
    return std::move(*fast);

  const Block& low = document.blocks[static_cast<std::size_t>(lo.block)];
  const Block& high = document.blocks[static_cast<std::size_t>(hi.block)];
  const BlockSpec shape = first_shape(low, lo, high, hi);

  std::vector<Piece> all;
  all.reserve(pieces.size() + 3);
  if (low.is_object()) {
    if (lo.offset == 1) all.push_back(whole_block(PieceKind::block, low));
  } else {
    all.push_back(kept_text(slice_inline(inline_text_of(low), 0, lo.offset)));
  }
  std::move(pieces.begin(), pieces.end(), std::back_inserter(all));
  if (high.is_object()) {
    if (hi.offset == 0) all.push_back(whole_block(PieceKind::block, high));
  } else {
    InlineText tail = slice_inline(inline_text_of(high), hi.offset, high.text_length());
    const auto lf = tail.text.find(u'\n');
    if (high.kind == BlockKind::code && shape.kind != kCodeSpec && lf != std::u16string::npos) {
      // The code block's later lines stay a code block of their own.
      Block rest = high;
      rest.source_start = rest.source_end = -1;
      rest.body() = tail.text.substr(lf + 1);
      rest.body() += u'\n';
      all.push_back(kept_text(slice_inline(tail, 0, static_cast<std::int32_t>(lf))));
      all.push_back(whole_block(PieceKind::block_after_line, std::move(rest)));
    } else {
      all.push_back(kept_text(std::move(tail)));
    }
  }

  SpliceResult spliced = splice_blocks(shape, all);
  if (spliced.blocks.empty()) spliced.blocks.push_back(Block::empty({}));
  for (Block& blk : spliced.blocks) blk = Block::demote_empty_heading(std::move(blk));
  std::optional<BlockPosition> caret;
  if (spliced.caret) caret = BlockPosition{lo.block + spliced.caret->block, spliced.caret->offset};
  return replace_blocks(document, lo.block, hi.block - lo.block + 1, std::move(spliced.blocks),
                        caret, starts);
}

std::vector<Piece> text_pieces(std::u16string_view text) {
  std::vector<Piece> pieces(2);
  pieces[0].text = InlineText(std::u16string(text));
  pieces[1].kind = PieceKind::caret_mark;
  return pieces;
}

EditRecord replace_text(Document& document, BlockPosition a, BlockPosition b,
                        std::u16string_view text, const StyleSet& styles,
                        const BlockStarts* starts) {
  return replace_range(document, a, b, text_pieces(text), styles, starts);
}

// ---- 5 Single-block edits and list numbers ------------------------------------------------------

namespace {

constexpr std::int32_t kCodeTarget = 6;

// Code shows its text literally, so a block whose runs carry more than their visible text
// (an attachment, a link or image target) becomes code of its Markdown, which loses nothing.
InlineText content_for(const BlockTarget& target, const Block& block) {
  if (target.target != kCodeTarget || block.kind == BlockKind::code) return inline_text_of(block);
  const std::vector<InlineRun>& runs = block.inline_text.runs;
  const bool carries_more = std::any_of(runs.begin(), runs.end(), [](const InlineRun& r) {
    return r.kind == InlineKind::attachment || r.kind == InlineKind::link ||
           r.kind == InlineKind::image;
  });
  if (!carries_more) return inline_text_of(block);
  return InlineText(inline_to_markdown(block.inline_text));
}

}  // namespace

EditRecord convert_block(Document& document, std::int32_t index, const BlockTarget& target) {
  ensure_block(document);
  index = std::clamp(index, 0, count_of(document.blocks) - 1);
  const Block& block = document.blocks[static_cast<std::size_t>(index)];
  std::vector<Block> blocks;
  if (block.is_object())
    blocks.push_back(block);
  else
    blocks = convert_block_to_spec(target, block).build(content_for(target, block), true);
  return replace_blocks(document, index, 1, std::move(blocks), std::nullopt);
}

EditRecord set_checked(Document& document, std::int32_t index) {
  ensure_block(document);
  index = std::clamp(index, 0, count_of(document.blocks) - 1);
  Block copy = document.blocks[static_cast<std::size_t>(index)];
  if (copy.kind == BlockKind::list_item && copy.list_type == ListType::checkbox) {
    copy.marker = copy.is_checked() ? u"[ ]" : u"[x]";
    copy = without_source_range(std::move(copy));
  }
  return replace_blocks(document, index, 1, {std::move(copy)}, std::nullopt);
}

std::optional<EditRecord> renumber_lists(Document& document, std::int32_t first,
                                         std::int32_t last) {
  const std::vector<Block>& doc = document.blocks;
  const std::int32_t n = count_of(doc);
  if (n == 0) return std::nullopt;
  std::int32_t start = std::clamp(std::min(first, last), 0, n - 1);
  std::int32_t end = std::clamp(std::max(first, last), 0, n - 1);
  auto numbered = [&](std::int32_t i) {
    return i >= 0 && i < n && is_numbered_item(doc[static_cast<std::size_t>(i)]);
  };
  // Back to the start of the run holding `start`, or of the run ending right before it.
  if (!numbered(start) && numbered(start - 1)) --start;
  while (numbered(start) && numbered(start - 1)) --start;
  while (numbered(end) && numbered(end + 1)) ++end;

  // Only a range that needs a new marker is copied.
  std::int32_t counter = 0;
  bool any = false;
  for (std::int32_t i = start; i <= end && !any; ++i) {
    counter = numbered(i) ? counter + 1 : 0;
    any = counter > 0 && doc[static_cast<std::size_t>(i)].marker != number_marker(counter);
  }
  if (!any) return std::nullopt;

  std::vector<Block> copies(doc.begin() + start, doc.begin() + end + 1);
  counter = 0;
  for (Block& b : copies) {
    if (!is_numbered_item(b)) {
      counter = 0;
      continue;
    }
    std::u16string marker = number_marker(++counter);
    if (b.marker == marker) continue;
    b.marker = std::move(marker);
    b.source_start = b.source_end = -1;
  }
  return replace_blocks(document, start, end - start + 1, std::move(copies), std::nullopt);
}

// ---- 6 Offsets ----------------------------------------------------------------------------------

std::int32_t flat_offset(const BlockStarts& starts, BlockPosition position) {
  if (starts.size() < 2) return 0;
  const auto k = static_cast<std::size_t>(
      std::clamp(position.block, 0, static_cast<std::int32_t>(starts.size()) - 2));
  const std::int32_t start = starts[k];
  const std::int32_t length = starts[k + 1] - start - 1;
  return start + std::clamp(position.offset, 0, std::max(length, 0));
}

}  // namespace wren::core::edit
