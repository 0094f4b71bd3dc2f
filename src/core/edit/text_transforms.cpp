/*
 * Changes the case of text and sorts, filters or joins whole blocks, working on copies of the
 * block list. Case changes go from transform_range through transform_inline, which keeps the style
 * runs in place, to replace_block_inline, which finds the tags again; code blocks take a shorter
 * way without runs. The line commands first bring their range into bounds with block_range and
 * then put the new blocks in through replace_blocks. Sorting and the search for duplicates share
 * sort_key, so both treat case and outer blanks alike.
 */
#include "core/edit/text_transforms.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "core/dialect/serialize.hpp"
#include "core/edit/edit_record.hpp"
#include "core/edit/inline_edit.hpp"
#include "foundation/text.hpp"

namespace wren::core::edit {

using namespace dialect;

namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Simple case mapping gives one code point for one code point, which is what lets map_case write
// its result in place.
char32_t map_code_point(char32_t cp, CaseMapping mapping) {
  const auto c = static_cast<UChar32>(cp);
  return static_cast<char32_t>(mapping == CaseMapping::upper ? u_toupper(c) : u_tolower(c));
}

bool is_inline_kind(BlockKind kind) {
  return kind == BlockKind::paragraph || kind == BlockKind::heading ||
         kind == BlockKind::list_item || kind == BlockKind::quote;
}

// The inclusive block range clamped into `count` blocks and ordered; none for no blocks.
std::optional<std::pair<std::int32_t, std::int32_t>> block_range(std::size_t count,
                                                                 std::int32_t first,
                                                                 std::int32_t last) {
  // With 3 blocks, first 5 and last -1 are clamped to 2 and 0 and then swapped, giving blocks 0 to
  // 2. Callers may therefore pass the ends in either order.
  if (count == 0) return std::nullopt;
  const auto top = static_cast<std::int32_t>(count) - 1;
  first = std::clamp(first, 0, top);
  last = std::clamp(last, 0, top);
  if (last < first) std::swap(first, last);
  return std::pair{first, last};
}

// The edit record is dropped: callers get a plain block list, and turning it into a recorded
// change is left to them.
std::vector<Block> with_range_replaced(const std::vector<Block>& blocks, std::int32_t first,
                                       std::int32_t last, std::vector<Block> replacement) {
  Document copy{blocks};
  replace_blocks(copy, first, last - first + 1, std::move(replacement), std::nullopt);
  return std::move(copy.blocks);
}

// Keeps the blocks of [first, last] that `keep` accepts; none when it accepts them all.
template <class Keep>
std::optional<std::vector<Block>> filter_range(const std::vector<Block>& blocks, std::int32_t first,
                                               std::int32_t last, Keep keep) {
  const auto range = block_range(blocks.size(), first, last);
  if (!range) return std::nullopt;
  std::vector<Block> kept;
  for (std::int32_t i = range->first; i <= range->second; ++i) {
    const Block& block = blocks[static_cast<std::size_t>(i)];
    if (keep(block)) kept.push_back(block);
  }
  // The same number of blocks means `keep` refused none, since blocks are only left out here and
  // never altered.
  if (kept.size() == static_cast<std::size_t>(range->second - range->first + 1))
    return std::nullopt;
  return with_range_replaced(blocks, range->first, range->second, std::move(kept));
}

}  // namespace

bool is_word_char(char16_t unit) {
  if (unit < 0x80)
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'a' && unit <= u'z');
  return u_isalpha(unit) || u_isdigit(unit);
}

std::u16string map_case(std::u16string_view text, CaseMapping mapping) {
  std::u16string out(text);
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = out[i];
    if (u < 0x80) {
      if (mapping == CaseMapping::upper && u >= u'a' && u <= u'z') out[i] = u - 32;
      if (mapping == CaseMapping::lower && u >= u'A' && u <= u'Z') out[i] = u + 32;
      continue;
    }
    // A pair is joined into its code point, mapped and split again. D801 DC28 is U+10428; its
    // upper case U+10400 becomes D801 DC00. A mapping that left the upper planes would need one
    // unit instead of two, so the pair then stays as it was.
    if (is_high(u) && i + 1 < n && is_low(out[i + 1])) {
      const char32_t cp = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (out[i + 1] - 0xDC00);
      const char32_t mapped = map_code_point(cp, mapping);
      if (mapped >= 0x10000) {
        out[i] = static_cast<char16_t>(0xD800 + ((mapped - 0x10000) >> 10));
        out[i + 1] = static_cast<char16_t>(0xDC00 + ((mapped - 0x10000) & 0x3FF));
      }
      // Steps over the low half, which belongs to the pair just handled.
      ++i;
      continue;
    }
    if (is_high(u) || is_low(u)) continue;
    const char32_t mapped = map_code_point(u, mapping);
    if (mapped < 0x10000) out[i] = static_cast<char16_t>(mapped);
  }
  return out;
}

std::u16string upper_case(std::u16string_view text) { return map_case(text, CaseMapping::upper); }
std::u16string lower_case(std::u16string_view text) { return map_case(text, CaseMapping::lower); }

// Maps one unit at a time, so letters outside the basic plane are copied unchanged and, like
// punctuation, start a new word after them.
std::u16string title_case(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool word_start = true;
  for (char16_t u : text) {
    if (!is_word_char(u)) {
      out += u;
      word_start = true;
      continue;
    }
    out += map_case({&u, 1}, word_start ? CaseMapping::upper : CaseMapping::lower);
    word_start = false;
  }
  return out;
}

// "OK. go 3.5 UP" gives "Ok. Go 3.5 up": the space after "OK." confirms the sentence end, while
// the 5 after "3." cancels it. A closing bracket or quote right after the stop cancels it too.
// Once `raise` is set it lasts through spaces and punctuation until a word character uses it up,
// and a digit counts as one.
std::u16string sentence_case(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool raise = true;     // the next word character starts a sentence
  bool stopped = false;  // a sentence end was just seen; white space after it confirms it
  for (char16_t u : text) {
    if (is_word_char(u)) {
      out += map_case({&u, 1}, raise ? CaseMapping::upper : CaseMapping::lower);
      raise = stopped = false;
      continue;
    }
    out += u;
    if (u == u'.' || u == u'!' || u == u'?')
      stopped = true;
    else if (stopped && is_space(u))
      raise = true;
    else
      stopped = false;
  }
  return out;
}

// The transform may run twice over the same text, first on the whole range and then on its pieces,
// so it should depend on nothing but its argument.
InlineText transform_inline(const InlineText& text, std::int32_t a, std::int32_t b,
                            const TextTransform& transform) {
  const auto length = static_cast<std::int32_t>(text.text.size());
  a = std::clamp(a, 0, length);
  b = std::clamp(b, a, length);
  const std::u16string_view source = text.text;
  InlineText out = InlineText::without_marks(text);
  out.fragments.clear();

  // The whole range at once, so that a transform that looks at words and sentences sees them
  // whole across style boundaries.
  std::u16string whole =
      transform(source.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
  // With an equal length the offsets of the runs still hold, so the new text goes in and the runs
  // stay untouched.
  if (whole.size() == static_cast<std::size_t>(b - a)) {
    out.text.replace(static_cast<std::size_t>(a), whole.size(), whole);
    return out;
  }

  // The run boundaries inside the range become cuts, so no piece crosses a change of style. For
  // the range 2 to 8 and a run from 4 to 12 the cuts are 2, 4 and 8: two pieces.
  std::vector<std::int32_t> cuts{a, b};
  for (const InlineRun& run : out.runs)
    for (std::int32_t p : {run.start, run.end})
      if (p >= a && p <= b) cuts.push_back(p);
  std::sort(cuts.begin(), cuts.end());
  // Without the repeats there would be empty pieces, and a transform that gives text for empty
  // input would insert it at them.
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::u16string middle;
  bool kept_lengths = true;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const auto from = static_cast<std::size_t>(cuts[i]);
    const auto size = static_cast<std::size_t>(cuts[i + 1] - cuts[i]);
    std::u16string piece = transform(source.substr(from, size));
    kept_lengths = kept_lengths && piece.size() == size;
    middle += piece;
  }
  out.text = std::u16string(source.substr(0, static_cast<std::size_t>(a))) + middle +
             std::u16string(source.substr(static_cast<std::size_t>(b)));
  // The pieces can keep their lengths even where the whole range did not, for a transform that
  // looks at context. The runs then still fit.
  if (kept_lengths) return out;
  // If 4 units from offset 2 become 7, the shift is 3, and a run from 8 to 10 moves to 11 to 13. A
  // run that reaches into the range has no sure place in the new text and is left out.
  const auto shift = static_cast<std::int32_t>(middle.size()) - (b - a);
  std::vector<InlineRun> runs;
  for (InlineRun& run : out.runs) {
    if (run.end <= a) {
      runs.push_back(std::move(run));
    } else if (run.start >= b) {
      run.start += shift;
      run.end += shift;
      runs.push_back(std::move(run));
    }
  }
  out.runs = std::move(runs);
  return out;
}

// The old tag runs are removed before the text is looked through again, as the new text may hold
// other tags or none. Clearing the source range makes the block count as changed.
Block replace_block_inline(Block block, InlineText text) {
  text = InlineText::without_marks(std::move(text));
  block.inline_text = block.kind == BlockKind::heading ? strip_tags(std::move(text))
                                                       : reparse_inline(std::move(text));
  block.source_start = block.source_end = -1;
  return block;
}

std::optional<std::vector<Block>> transform_range(const std::vector<Block>& blocks,
                                                  BlockPosition from, BlockPosition to,
                                                  const TextTransform& transform) {
  if (from == to || blocks.empty()) return std::nullopt;
  if (to < from) std::swap(from, to);
  const auto top = static_cast<std::int32_t>(blocks.size()) - 1;
  const std::int32_t first = std::clamp(from.block, 0, top);
  const std::int32_t last = std::clamp(to.block, 0, top);
  std::vector<Block> copy = blocks;
  bool changed = false;
  for (std::int32_t i = first; i <= last; ++i) {
    Block& block = copy[static_cast<std::size_t>(i)];
    const std::int32_t length = block.text_length();
    // An offset applies only in its own block. From block 1, offset 3, to block 3, offset 2, the
    // change covers block 1 from 3 on, block 2 whole and the first 2 units of block 3.
    const std::int32_t a = i == from.block ? std::clamp(from.offset, 0, length) : 0;
    const std::int32_t b = i == to.block ? std::clamp(to.offset, 0, length) : length;
    if (a >= b) continue;
    if (is_inline_kind(block.kind)) {
      InlineText next = transform_inline(block.inline_text, a, b, transform);
      // A block whose text comes out the same keeps its source range and does not count as a
      // change.
      if (next.text == block.inline_text.text) continue;
      block = replace_block_inline(std::move(block), std::move(next));
      changed = true;
    } else if (block.kind == BlockKind::code) {
      // The text is held in a local because `view` points into it until `next` is built. The body
      // is then stored with a closing line break after the text.
      const std::u16string body = block.code_text();
      const std::u16string_view view = body;
      std::u16string next =
          std::u16string(view.substr(0, static_cast<std::size_t>(a))) +
          transform(view.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a))) +
          std::u16string(view.substr(static_cast<std::size_t>(b)));
      if (next == body) continue;
      block.body() = std::move(next) + u'\n';
      block.source_start = block.source_end = -1;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return copy;
}

// Looks to both sides of the offset, so a caret at either edge of a word finds it. In a block that
// starts at 10 with the text "see word now", offset 16 is local 6; the word spans 4 to 8, and the
// result is 14 to 18. The search stays within one block.
std::pair<std::int32_t, std::int32_t> word_range_at(const std::vector<Block>& blocks,
                                                    std::int32_t offset) {
  if (blocks.empty()) return {0, 0};
  Document document{blocks};
  BlockStarts starts;
  rebuild_block_starts(starts, document, 0);
  const BlockPosition at = locate_offset(starts, offset);
  const std::u16string text = blocks[static_cast<std::size_t>(at.block)].text();
  auto start = static_cast<std::size_t>(at.offset), end = start;
  while (start > 0 && is_word_char(text[start - 1])) --start;
  while (end < text.size() && is_word_char(text[end])) ++end;
  const std::int32_t base = starts[static_cast<std::size_t>(at.block)];
  return {base + static_cast<std::int32_t>(start), base + static_cast<std::int32_t>(end)};
}

// A block of nothing but spaces and tabs gets the empty key, which sorts before the others when
// ascending.
std::u16string sort_key(const Block& block) {
  const std::u16string lowered = to_lower(block.text());
  std::size_t a = 0, b = lowered.size();
  const auto blank = [](char16_t u) { return u == u' ' || u == u'\t'; };
  while (a < b && blank(lowered[a])) ++a;
  while (b > a && blank(lowered[b - 1])) --b;
  return lowered.substr(a, b - a);
}

std::optional<std::vector<Block>> sort_blocks(const std::vector<Block>& blocks, std::int32_t first,
                                              std::int32_t last, bool ascending) {
  const auto range = block_range(blocks.size(), first, last);
  if (!range || range->first == range->second) return std::nullopt;
  const auto count = static_cast<std::size_t>(range->second - range->first + 1);
  // Each key computed once; the order is the one the keys give when computed per comparison.
  std::vector<std::u16string> keys(count);
  // Positions are sorted instead of blocks, so no block is moved until the order is settled and
  // each key stays with its block.
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = sort_key(blocks[static_cast<std::size_t>(range->first) + i]);
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    // Descending swaps the operands and does not reverse the result, so equal keys keep their
    // order: "b", "A", "a" gives "b", "A", "a" descending and "A", "a", "b" ascending.
    return ascending ? keys[x] < keys[y] : keys[y] < keys[x];
  });
  std::vector<Block> sorted;
  sorted.reserve(count);
  for (std::size_t i : order) sorted.push_back(blocks[static_cast<std::size_t>(range->first) + i]);
  return with_range_replaced(blocks, range->first, range->second, std::move(sorted));
}

std::optional<std::vector<Block>> remove_duplicates(const std::vector<Block>& blocks,
                                                    std::int32_t first, std::int32_t last) {
  // The first block with a key stays, as insertion succeeds only once. Blank blocks share the
  // empty key, so a range keeps one of them.
  std::unordered_set<std::u16string> seen;
  return filter_range(blocks, first, last, [&](const Block& block) {
    // Every object and attachment shows as U+FFFC: those are told apart by their Markdown,
    // marked so that no text key can equal it.
    const bool has_object =
        block.is_object() || block.text().find(kObjectChar) != std::u16string::npos;
    std::u16string key = has_object ? kObjectChar + block_to_markdown(block) : sort_key(block);
    return seen.insert(std::move(key)).second;
  });
}

std::optional<std::vector<Block>> remove_white_lines(const std::vector<Block>& blocks,
                                                     std::int32_t first, std::int32_t last) {
  return filter_range(blocks, first, last, [](const Block& block) {
    return block.kind == BlockKind::list_item || block.is_object() || !is_blank(block.text());
  });
}

std::vector<Block> make_one_paragraph(const std::vector<Block>& blocks, std::int32_t first,
                                      std::int32_t last) {
  Document copy{blocks};
  // Makes sure there is a block, so that block_range has a value and can be read without a check.
  ensure_block(copy);
  const auto range = block_range(copy.blocks.size(), first, last);
  const auto [from, to] = *range;
  // A copy, since the block itself is replaced before its form is read below. `followed` is
  // likewise taken while the old indexes still hold.
  const Block head = copy.blocks[static_cast<std::size_t>(from)];
  const bool followed = static_cast<std::size_t>(to) + 1 < copy.blocks.size();

  InlineText joined;
  for (std::int32_t i = from; i <= to; ++i) {
    const Block& block = copy.blocks[static_cast<std::size_t>(i)];
    if (block.is_object()) continue;
    std::u16string text = block.text();
    if (is_blank(text)) continue;
    // One unit for one unit, so the attachment offsets read below still fit the text.
    std::replace(text.begin(), text.end(), u'\n', u' ');
    // After "One. " the text of a second block starts at 5, and an attachment at 1 to 2 in it
    // moves to 6 to 7.
    const auto shift = static_cast<std::int32_t>(joined.text.size());
    // Attachments are content, not style: they move with their U+FFFC.
    if (is_inline_kind(block.kind)) {
      for (const InlineRun& run : block.inline_text.runs) {
        if (run.kind != InlineKind::attachment) continue;
        InlineRun moved = run;
        moved.start += shift;
        moved.end += shift;
        moved.from_source = false;
        joined.runs.push_back(std::move(moved));
      }
    }
    joined.text += text;
    joined.text += u". ";
  }
  // Goes in even when all blocks of the range were left out, as an empty paragraph in their place.
  replace_blocks(copy, from, to - from + 1, {Block::paragraph(reparse_inline(std::move(joined)))},
                 std::nullopt);

  // The joined block is made as a paragraph and then converted to the first block's form; a first
  // block of another kind leaves it a paragraph.
  std::optional<BlockTarget> target;
  if (head.kind == BlockKind::heading) {
    target = BlockTarget{1, head.setext_underline ? 1 : head.level, false};
  } else if (head.kind == BlockKind::list_item) {
    const std::int32_t form = head.list_type == ListType::numbered   ? 3
                              : head.list_type == ListType::checkbox ? 4
                                                                     : 2;
    target = BlockTarget{form, 1, head.is_checked()};
  } else if (head.kind == BlockKind::quote) {
    target = BlockTarget{5, static_cast<std::int32_t>(head.marker.size()), false};
  }
  if (target) convert_block(copy, from, *target);

  // Looks at the list again after the edits, since the following block now sits right after
  // `from`. An object cannot be joined into text and stays on its own.
  if (followed && static_cast<std::size_t>(from) + 1 < copy.blocks.size() &&
      !copy.blocks[static_cast<std::size_t>(from) + 1].is_object()) {
    const BlockPosition end{from, copy.blocks[static_cast<std::size_t>(from)].text_length()};
    // Replacing the break between the two blocks by nothing is what joins them.
    replace_text(copy, end, BlockPosition{from + 1, 0}, u"", std::nullopt);
  }
  return std::move(copy.blocks);
}

}  // namespace wren::core::edit
