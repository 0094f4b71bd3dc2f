/*
 * Takes blocks apart into shape and inline text and puts them together again. A shape comes from
 * an existing block or from a format command, `build` cuts the text into lines, and
 * `block_from_spec` makes the block for each, with `continuation` choosing the next line's shape.
 * The inline helpers keep run offsets in step with the text, and `normalize_runs` restores merged,
 * ordered runs after a join.
 */
#include "core/dialect/block_shape.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include "core/edit/inline_edit.hpp"

namespace wren::core::dialect {
namespace {

// These must match the numbering documented at `BlockSpec::kind`, whose default 0 makes a fresh
// spec a paragraph. `BlockTarget::target` counts differently: 2 to 4 are lists there, 5 is a quote
// and 6 is code.
constexpr std::int32_t kParagraphSpec = 0, kHeadingSpec = 1, kListSpec = 2, kQuoteSpec = 3,
                       kCodeSpec = 4;

std::u16string repeated(char16_t c, std::int32_t count) {
  // A negative count gives an empty string; cast unclamped, it would become a huge size.
  return std::u16string(static_cast<std::size_t>(std::max(count, 0)), c);
}

bool is_mergeable(const InlineRun& r) {
  // The range relies on the numeric order of `InlineKind`; a kind inserted among the first eight
  // changes which runs merge.
  const auto k = static_cast<std::int32_t>(r.kind);
  return k >= 0 && k <= 7 && r.end > r.start;
}

// The next numbered-list marker: the number before one trailing "." plus one, when it is 1 to
// 8 decimal digits; "1." otherwise.
std::u16string next_number_marker(std::u16string_view marker) {
  if (!marker.empty() && marker.back() == u'.') marker.remove_suffix(1);
  std::int64_t value = 0;
  bool number = !marker.empty() && marker.size() <= 8;
  for (char16_t c : marker) {
    if (c < u'0' || c > u'9') {
      number = false;
      break;
    }
    value = value * 10 + (c - u'0');
  }
  char digits[16];
  // "9." gives "10." and "007." gives "8.", while "1)" is no number and gives "1.".
  auto end = std::to_chars(digits, digits + sizeof digits, number ? value + 1 : 1).ptr;
  std::u16string out(digits, end);
  out += u'.';
  return out;
}

}  // namespace

// ---- Inline texts ------------------------------------------------------------------------------

InlineText InlineText::without_marks(InlineText text) {
  // Marks are the source fragments, the tag runs and the `from_source` flags. A text with none of
  // them is returned as it came.
  const bool marked = std::any_of(text.runs.begin(), text.runs.end(), [](const InlineRun& r) {
    return r.kind == InlineKind::tag || r.from_source;
  });
  if (text.fragments.empty() && !marked) return text;
  text.fragments.clear();
  std::erase_if(text.runs, [](const InlineRun& r) { return r.kind == InlineKind::tag; });
  for (InlineRun& r : text.runs) r.from_source = false;
  return text;
}

void InlineText::replace(std::int32_t from, std::int32_t to, std::u16string_view with) {
  const auto n = static_cast<std::int32_t>(text.size());
  from = std::clamp(from, 0, n);
  to = std::clamp(to, from, n);
  const auto c = static_cast<std::int32_t>(with.size());
  text.replace(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from), with);
  // Carries an offset across the replacement. With 2..4 replaced by one unit, 3 stays 3, 4 becomes
  // 3 and 5 becomes 4. In a pure insertion `from` equals `to`, so an offset right at it moves too:
  // inserting two units at 2 stretches a run 0..2 to 0..4 and shifts a run 2..5 to 4..7.
  const auto map = [&](std::int32_t& x) {
    if (x >= to) x += c - (to - from);
    else if (x > from) x = from + std::min(c, x - from);
  };
  for (SourceFragment& f : fragments) map(f.position);
  for (InlineRun& r : runs) {
    map(r.start);
    map(r.end);
  }
  // Runs whose whole text was deleted have collapsed to nothing here.
  std::erase_if(runs, [](const InlineRun& r) { return r.start >= r.end; });
}

InlineText concat_inline(InlineText a, InlineText b) {
  if (b.text.empty() && b.runs.empty()) return InlineText::without_marks(std::move(a));
  if (a.text.empty() && a.runs.empty()) return InlineText::without_marks(std::move(b));
  InlineText out = InlineText::without_marks(std::move(a));
  InlineText tail = InlineText::without_marks(std::move(b));
  // Taken before the append, since the tail's offsets count from the end of the first text. Bold
  // over "ab" and bold over "cd" become 0..2 and 2..4, which then merge into 0..4.
  const auto shift = static_cast<std::int32_t>(out.text.size());
  out.text += tail.text;
  out.runs.reserve(out.runs.size() + tail.runs.size());
  for (InlineRun& r : tail.runs) {
    r.start += shift;
    r.end += shift;
    out.runs.push_back(std::move(r));
  }
  out.runs = normalize_runs(std::move(out.runs));
  return out;
}

std::vector<InlineRun> normalize_runs(std::vector<InlineRun> runs) {
  // Mergeable runs go to the back, sorted by group and start, and are merged in place.
  auto kept_apart = [](const InlineRun& r) { return !is_mergeable(r); };
  auto split = std::is_partitioned(runs.begin(), runs.end(), kept_apart)
                   ? std::partition_point(runs.begin(), runs.end(), kept_apart)
                   : std::stable_partition(runs.begin(), runs.end(), kept_apart);
  // Besides having nothing to merge, an empty range would leave `out` without a run to stand on.
  if (runs.end() - split > 1) {
    // Runs made in text order are often in order already; sorting them anyway moves every run.
    auto by_group = [](const InlineRun& x, const InlineRun& y) {
      return std::tie(x.kind, x.url, x.tag, x.start) < std::tie(y.kind, y.url, y.tag, y.start);
    };
    if (!std::is_sorted(split, runs.end(), by_group)) std::stable_sort(split, runs.end(), by_group);
    auto out = split;
    // `out` is the last merged run and `it` the next candidate. Within a group, 0..3 and 3..5
    // become 0..5, while 0..2 and 3..5 stay apart. The maximum matters for nested runs: 1..2
    // inside 0..5 must not shorten it.
    for (auto it = split + 1; it != runs.end(); ++it) {
      if (it->kind == out->kind && it->url == out->url && it->tag == out->tag &&
          it->start <= out->end) {
        out->end = std::max(out->end, it->end);
      } else {
        ++out;
        if (out != it) *out = std::move(*it);
      }
    }
    runs.erase(out + 1, runs.end());
  }
  // Grouping by kind has broken the text order, and the runs kept apart still stand in front, so
  // the whole list is ordered once more.
  if (!std::is_sorted(runs.begin(), runs.end(), edit::run_order))
    std::stable_sort(runs.begin(), runs.end(), edit::run_order);
  return runs;
}

TextEdit diff_edit(std::u16string_view old_text, std::u16string_view new_text, std::int32_t base) {
  const std::size_t m = std::min(old_text.size(), new_text.size());
  std::size_t i = 0;
  while (i < m && old_text[i] == new_text[i]) ++i;
  // The suffix may use only what the prefix left of the shorter text, so the two never overlap.
  // "aa" to "aaa" has prefix 2 and suffix 0: nothing removed and "a" inserted at 2. Equal texts
  // give an edit that changes nothing.
  std::size_t j = 0;
  while (j < m - i && old_text[old_text.size() - 1 - j] == new_text[new_text.size() - 1 - j]) ++j;
  TextEdit edit;
  edit.start = base + static_cast<std::int32_t>(i);
  edit.removed = static_cast<std::int32_t>(old_text.size() - i - j);
  edit.inserted = std::u16string(new_text.substr(i, new_text.size() - i - j));
  return edit;
}

std::int32_t TextEdit::map_offset(std::int32_t offset, std::int32_t bias) const {
  const auto n = static_cast<std::int32_t>(inserted.size());
  if (offset < start) return offset;
  if (offset > start + removed) return offset + n - removed;
  // The end of a removed range is settled before the bias is asked. With 3 units at 5 replaced by
  // 2, offset 8 becomes 7 under either bias, while 6 becomes 5 for a negative bias and 7
  // otherwise.
  if (offset == start + removed && removed > 0) return start + n;
  return bias < 0 ? start : start + n;
}

bool is_edit_blank(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == u' ' || c == u'\u00A0';
  });
}

// ---- Shapes ------------------------------------------------------------------------------------

BlockSpec BlockSpec::from_block(const Block& block) {
  BlockSpec s;
  switch (block.kind) {
    case BlockKind::heading:
      s.kind = kHeadingSpec;
      s.level = block.level;
      s.heading_marker = block.heading_marker;
      s.marker_space = block.marker_space;
      s.heading_tail = block.heading_tail;
      s.setext_underline = block.setext_underline;
      break;
    case BlockKind::list_item:
      s.kind = kListSpec;
      s.list_type = block.list_type;
      s.marker = block.marker;
      s.indent = block.indent;
      s.marker_space = block.marker_space;
      break;
    case BlockKind::quote:
      s.kind = kQuoteSpec;
      s.marker = block.marker;
      s.marker_space = block.marker_space;
      break;
    case BlockKind::code:
      s.kind = kCodeSpec;
      s.info = block.info();
      s.open_fence = block.open_fence();
      s.close_fence = block.close_fence();
      break;
    // Paragraphs, and kinds without a shape such as tables and rules, keep the defaults, which are
    // the paragraph shape.
    default: break;
  }
  return s;
}

Block block_from_spec(const BlockSpec& spec, InlineText text) {
  Block b;
  switch (spec.kind) {
    case kParagraphSpec:
      if (text.runs.empty() && is_edit_blank(text.text) &&
          text.text.find(u'\n') == std::u16string::npos)
        return Block::empty(std::move(text.text));
      b.kind = BlockKind::paragraph;
      b.inline_text = edit::reparse_inline(std::move(text));
      break;
    case kHeadingSpec:
      b.kind = BlockKind::heading;
      b.level = spec.level;
      b.inline_text = edit::strip_tags(InlineText::without_marks(std::move(text)));
      b.heading_marker = spec.heading_marker;
      b.marker_space = spec.marker_space;
      b.heading_tail = spec.heading_tail;
      b.setext_underline = spec.setext_underline;
      break;
    case kListSpec:
      b.kind = BlockKind::list_item;
      b.list_type = spec.list_type;
      b.marker = spec.marker;
      b.indent = spec.indent;
      b.marker_space = spec.marker_space;
      b.inline_text = edit::reparse_inline(std::move(text));
      break;
    case kQuoteSpec:
      b.kind = BlockKind::quote;
      b.marker = spec.marker;
      b.marker_space = spec.marker_space;
      b.inline_text = edit::reparse_inline(std::move(text));
      break;
    case kCodeSpec: {
      b.kind = BlockKind::code;
      const std::u16string fence = code_fence_for(text.text);
      // Fences are kept only when long enough. Text with a run of three backticks needs four, so
      // the default three are replaced on both sides; a closing fence shorter than the opening one
      // is replaced by the opening one. The length must be worked out before the text is moved
      // into the body.
      const bool own_open = spec.open_fence.size() >= fence.size();
      b.open_fence() = own_open ? spec.open_fence : fence;
      b.close_fence() = own_open && spec.close_fence.size() >= b.open_fence().size()
                            ? spec.close_fence
                            : b.open_fence();
      b.body() = std::move(text.text);
      // The body carries a closing LF that is not part of the text; `code_text` takes it off
      // again.
      b.body() += u'\n';
      b.info() = spec.info;
      break;
    }
    default: break;
  }
  return b;
}

std::vector<Block> BlockSpec::build(const InlineText& text, bool keep_spec) const {
  std::vector<Block> out;
  const std::u16string& t = text.text;
  if (kind == kCodeSpec || (kind == kListSpec && !keep_spec) ||
      t.find(u'\n') == std::u16string::npos) {
    out.push_back(block_from_spec(*this, text));
    return out;
  }
  BlockSpec current = *this;
  const auto n = static_cast<std::int32_t>(t.size());
  std::int32_t start = 0;
  for (;;) {
    // Text ending in LF gives one more, empty line: the search from `n` finds nothing and the last
    // slice is empty. For a heading "a" followed by LF that line gets the paragraph shape and so
    // becomes an empty block.
    const auto lf = t.find(u'\n', static_cast<std::size_t>(start));
    const std::int32_t end = lf == std::u16string::npos ? n : static_cast<std::int32_t>(lf);
    out.push_back(block_from_spec(current, edit::slice_inline(text, start, end)));
    if (lf == std::u16string::npos) break;
    start = end + 1;
    // Only headings change shape here, because list shapes reach this loop only with `keep_spec`.
    if (!keep_spec) current = current.continuation(start < n);
  }
  return out;
}

BlockSpec BlockSpec::continuation(bool more_follows) const {
  switch (kind) {
    case kHeadingSpec: {
      BlockSpec next;
      // A break at the end of a heading starts a paragraph; a break inside it carries the heading
      // on with a "#" marker and without the old tail or underline.
      if (!more_follows) return next;
      next.kind = kHeadingSpec;
      next.level = setext_underline ? 1 : level;
      next.heading_marker = repeated(u'#', next.level);
      return next;
    }
    case kListSpec: {
      BlockSpec next = *this;
      if (list_type == ListType::checkbox)
        next.marker = u"[ ]";
      else if (list_type == ListType::numbered)
        next.marker = next_number_marker(marker);
      return next;
    }
    default: return *this;
  }
}

std::u16string_view default_list_marker(ListType type) {
  switch (type) {
    case ListType::numbered: return u"1.";
    case ListType::checkbox: return u"[ ]";
    default: return u"-";
  }
}

Block Block::with_inline(const Block& model, InlineText text) {
  // `block_from_spec` leaves a heading without text a heading, so the demotion is done here. A
  // model without a shape of its own, such as a rule, gives a paragraph or an empty block.
  return demote_empty_heading(block_from_spec(BlockSpec::from_block(model), std::move(text)));
}

}  // namespace wren::core::dialect

namespace wren::core::edit {

using namespace dialect;

BlockSpec convert_block_to_spec(const BlockTarget& target, const Block& block) {
  BlockSpec s;
  const bool is_list = block.kind == BlockKind::list_item;
  switch (target.target) {
    case 1:
      // Returning the whole shape keeps the closing tail and spacing too. A heading without a "#"
      // marker goes on and is rewritten with one.
      if (block.kind == BlockKind::heading && block.heading_marker && block.level == target.level)
        return BlockSpec::from_block(block);
      s.kind = kHeadingSpec;
      s.level = std::clamp(target.level, 1, 6);
      s.heading_marker = repeated(u'#', s.level);
      break;
    case 2:
    case 3:
    case 4:
      s.kind = kListSpec;
      // Targets 2, 3 and 4 map to bullet, numbered and checkbox by their position in `ListType`,
      // so the two orders must stay the same.
      s.list_type = static_cast<ListType>(target.target - 2);
      if (s.list_type == ListType::checkbox)
        s.marker = target.checked ? u"[x]" : u"[ ]";
      else if (is_list && block.list_type == s.list_type)
        s.marker = block.marker;
      else
        s.marker = default_list_marker(s.list_type);
      // Indent and spacing survive a change of list type, so a nested item keeps its depth.
      if (is_list) {
        s.indent = block.indent;
        s.marker_space = block.marker_space;
      }
      break;
    case 5:
      s.kind = kQuoteSpec;
      // The depth is the number of ">" signs: level 3 gives ">>>", and 0 or less gives one.
      s.marker = repeated(u'>', std::max(target.level, 1));
      if (block.kind == BlockKind::quote) s.marker_space = block.marker_space;
      break;
    case 6:
      if (block.kind == BlockKind::code) return BlockSpec::from_block(block);
      s.kind = kCodeSpec;
      // The default fences stay here; `block_from_spec` lengthens them when the text needs it.
      break;
    default: break;
  }
  return s;
}

}  // namespace wren::core::edit
