/*
 * Turns Markdown typed into a paragraph, list item or quote into real structure, and hands back
 * the replacement block with the new caret instead of editing the document. `autoformat` copies
 * the block's text and runs into a `LiveText`, tries the block rules first and then the inline
 * rules in a fixed order, and `build_block` makes the result. The rules share that one `LiveText`:
 * markers are removed through its erase methods, which move the runs and the caret along with the
 * text. A `LiveShape` carries the chosen block form from the rules to `build_block`. The rules
 * depend on their order, since each one sees the text the earlier ones left.
 */
#include "core/edit/autoformat.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>

#include "core/dialect/block_shape.hpp"
#include "core/dialect/inline_parse.hpp"
#include "foundation/text.hpp"

namespace wren::core::edit {

using dialect::Block;
using dialect::BlockKind;
using dialect::InlineKind;
using dialect::InlineRun;

namespace {

// Positions are signed 32-bit throughout, so that -1 can stand for "not found"; a longer text
// would not fit.
std::int32_t size_of(std::u16string_view text) { return static_cast<std::int32_t>(text.size()); }

bool is_line_break(char16_t u) {
  return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}
bool is_space_or_tab(char16_t u) { return u == u' ' || u == u'\t'; }
// Space and the controls tab to CR: what may follow a block marker.
bool is_gap(char16_t u) { return u == u' ' || (u >= 0x09 && u <= 0x0D); }
bool is_ascii_letter(char16_t u) { return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'); }
bool is_digit(char16_t u) { return u >= u'0' && u <= u'9'; }
bool is_scheme_char(char16_t u) {
  return is_ascii_letter(u) || is_digit(u) || u == u'+' || u == u'-' || u == u'.';
}
// A no-break space is not a gap here, so it stays part of an address.
bool is_address_end(char16_t u) { return is_gap(u) || u == u'<' || u == u'>'; }

// False for a negative position and when `what` would run past the end, so callers may ask at or
// beyond the text's end without checking first.
bool starts_with_at(std::u16string_view text, std::int32_t at, std::u16string_view what) {
  if (at < 0 || static_cast<std::size_t>(at) + what.size() > text.size()) return false;
  for (std::size_t i = 0; i < what.size(); ++i)
    if (text[static_cast<std::size_t>(at) + i] != what[i]) return false;
  return true;
}

// The first position at or after each asked position where `pred` holds (or the text's
// length). Asked positions that only grow are answered in linear time over all asks.
template <class Pred>
class NextFinder {
 public:
  explicit NextFinder(Pred pred) : pred_(pred) {}
  std::int32_t at_or_after(std::u16string_view text, std::int32_t from) {
    // No hit lies between `from_` and `at_`, so an ask inside that span has the same answer. For
    // "ab)c)" and a search for ")", asking at 0 finds 2, asks at 1 and 2 reuse it, and an ask at 3
    // scans on to 4. The answer holds for one text only; after an edit `reset` must be called.
    if (from < from_ || from > at_) {
      at_ = from;
      while (at_ < size_of(text) && !pred_(text[static_cast<std::size_t>(at_)])) ++at_;
    }
    from_ = from;
    return at_;
  }
  void reset() {
    // A start greater than the end is an empty span, so the next ask scans whatever its position.
    // The fields begin with the same values for that reason.
    from_ = 1;
    at_ = 0;
  }

 private:
  Pred pred_;
  std::int32_t from_ = 1;
  std::int32_t at_ = 0;
};

// The same for the next occurrence of a string.
class NextString {
 public:
  explicit NextString(std::u16string_view what) : what_(what) {}
  std::int32_t at_or_after(std::u16string_view text, std::int32_t from) {
    // Works on the same cached span as `NextFinder`. A failed search is stored as the text's
    // length, so later asks up to the end do not search again.
    if (from < from_ || from > at_) {
      const std::size_t found = text.find(what_, static_cast<std::size_t>(from));
      at_ = found == std::u16string_view::npos ? size_of(text) : static_cast<std::int32_t>(found);
    }
    from_ = from;
    return at_;
  }
  std::u16string_view what() const { return what_; }

 private:
  std::u16string_view what_;
  std::int32_t from_ = 1;
  std::int32_t at_ = 0;
};

// The pair finder of one pass over a text that does not change.
class PairFinder {
 public:
  // Needs at least one marker, and none may be empty: the first unit of each is read here and
  // `find` reads `first_units_[0]`. The markers are kept as views, so their text must outlive the
  // finder.
  explicit PairFinder(const std::vector<std::u16string_view>& markers) {
    for (std::u16string_view m : markers) {
      next_.emplace_back(m);
      if (first_units_.find(m[0]) == std::u16string::npos) first_units_ += m[0];
    }
  }
  // Returns the leftmost pair at or after `from`; where several markers fit at one position, the
  // earlier in the list wins. For "**a**" the result is open 0, content 2 to 3 and end 5. The
  // caches belong to one text, so a finder must not be used again after an edit.
  std::optional<MarkerMatch> find(std::u16string_view text, std::int32_t from) {
    const std::int32_t length = size_of(text);
    // The rules' markers have one or two first units: compared directly, not searched for.
    const char16_t a = first_units_[0], b = first_units_[first_units_.size() > 1 ? 1 : 0];
    const bool more = first_units_.size() > 2;
    for (std::int32_t pos = std::max(from, 0); pos < length; ++pos) {
      const char16_t u = text[static_cast<std::size_t>(pos)];
      if (u != a && u != b && (!more || first_units_.find(u, 2) == std::u16string::npos))
        continue;
      for (NextString& marker : next_) {
        const std::u16string_view m = marker.what();
        const auto len = size_of(m);
        // At least one unit has to follow the opening marker.
        if (text[static_cast<std::size_t>(pos)] != m[0] || pos + len >= length ||
            !starts_with_at(text, pos, m))
          continue;
        const std::int32_t content = pos + len;
        // Searching from one past the content start makes the content at least one unit long, so
        // "****" is no bold pair.
        const std::int32_t close = marker.at_or_after(text, content + 1);
        if (close >= length) continue;
        // A pair may not span a line break; the search moves on to the next marker or position.
        if (breaks_.at_or_after(text, content) < close) continue;
        return MarkerMatch{pos, content, close, close + len};
      }
    }
    return std::nullopt;
  }

 private:
  std::vector<NextString> next_;
  std::u16string first_units_;
  // A function object rather than a pointer, so the test is inlined into the scan.
  struct LineBreak {
    bool operator()(char16_t u) const { return is_line_break(u); }
  };
  NextFinder<LineBreak> breaks_{LineBreak{}};
};

// The object character alone is not enough, as it counts only when an attachment run covers it.
// Looking for the character first spares the walk over the runs in text without one.
bool holds_attachment(const LiveText& live, std::int32_t from, std::int32_t to) {
  const std::u16string_view text(live.text);
  if (text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from))
          .find(dialect::kObjectChar) == std::u16string_view::npos)
    return false;
  return std::any_of(live.runs.begin(), live.runs.end(), [&](const InlineRun& r) {
    return r.kind == InlineKind::attachment && r.start < to && r.end > from;
  });
}

bool holds_any_attachment(const LiveText& live) {
  return std::any_of(live.runs.begin(), live.runs.end(),
                     [](const InlineRun& r) { return r.kind == InlineKind::attachment; });
}

// Also true for an empty text. A line feed is not blank here, while a carriage return and a
// no-break space are.
bool is_blank_edit_text(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t u) {
    return u == u' ' || u == u'\t' || u == u'\r' || u == 0x00A0;
  });
}

// Accepts one or more "#", then at least one space or tab, then a title without line breaks. "##
// Title ##" gives level 2 and the text "Title". It leaves `live` and `shape` untouched when it
// returns false.
bool heading_rule(LiveText& live, LiveShape& shape) {
  const std::u16string_view w(live.text);
  const std::int32_t length = size_of(w);
  if (length == 0) return false;
  std::int32_t h = 0;
  while (h < length && w[static_cast<std::size_t>(h)] == u'#') ++h;
  if (h < 1 || h >= length) return false;
  std::int32_t gap = 0;
  while (h + gap < length && is_space_or_tab(w[static_cast<std::size_t>(h + gap)])) ++gap;
  if (gap < 1) return false;
  std::int32_t j = h + gap;
  if (j < length) {
    if (std::any_of(w.begin() + j, w.end(), is_line_break)) return false;
  } else {
    // With nothing after the gap, two blanks are needed: "# " stays a paragraph, and "#  " becomes
    // an empty heading.
    if (gap < 2) return false;
    j = length - 1;
  }
  std::int32_t start = j;
  while (start < length && is_space(w[static_cast<std::size_t>(start)])) ++start;
  std::int32_t end = length;
  auto trim_end = [&] {
    while (end > start && is_space(w[static_cast<std::size_t>(end - 1)])) --end;
  };
  // Trimming happens on both sides of removing the closing "#" units: first the blanks after them,
  // then those that stood between them and the title.
  trim_end();
  while (end > start && w[static_cast<std::size_t>(end - 1)] == u'#') --end;
  trim_end();
  // Erased rather than rebuilt, so links, styles and attachments move with the text.
  live.erase(end, length);
  // The tail went first, so `start` still points at the title. The view `w` must not be read from
  // here on, because erasing replaces the string it looks at.
  live.erase(0, start);
  shape = LiveShape{};
  shape.kind = 1;
  // More than six "#" give level 1.
  shape.level = h <= 6 ? h : 1;
  return true;
}

// Three or more of "*", "-" and "_" with spaces or tabs between them and nothing else, after at
// most one leading space. In "- - -" each step takes a marker and the blanks behind it, ending
// with 3 markers at position 5, the length.
bool is_thematic_break(std::u16string_view w) {
  const std::int32_t length = size_of(w);
  std::int32_t pos = 0;
  int markers = 0;
  while (pos < length) {
    if (w[static_cast<std::size_t>(pos)] == u' ') ++pos;
    if (pos >= length) break;
    const char16_t u = w[static_cast<std::size_t>(pos)];
    if (u != u'*' && u != u'-' && u != u'_') break;
    ++markers;
    ++pos;
    while (pos < length && is_space_or_tab(w[static_cast<std::size_t>(pos)])) ++pos;
  }
  return markers >= 3 && pos == length;
}

// The run of ">" is kept whole as the block's marker, so ">> a" becomes a quote with the marker
// ">>" and the text "a".
bool quote_rule(LiveText& live, LiveShape& shape) {
  const std::u16string_view w(live.text);
  std::int32_t q = 0;
  while (q < size_of(w) && w[static_cast<std::size_t>(q)] == u'>') ++q;
  if (q < 1) return false;
  const std::int32_t s = marker_gap(w, q);
  if (s < 0) return false;
  live.erase(0, s);
  shape = LiveShape{};
  shape.kind = 3;
  shape.marker = std::u16string(static_cast<std::size_t>(q), u'>');
  return true;
}

// Takes the first fence and requires the next backtick after it to begin the closing one, so the
// content holds no backtick and is not empty. At the start of a block of kind 0 the whole block
// turns into code, including text behind the closing fence; elsewhere the content becomes a code
// run.
bool code_pair_rule(LiveText& live, LiveShape& shape) {
  const std::u16string_view w(live.text);
  const std::size_t found = w.find(u"```");
  if (found == std::u16string_view::npos) return false;
  const auto i = static_cast<std::int32_t>(found);
  const std::size_t tick = w.find(u'`', found + 3);
  if (tick == std::u16string_view::npos) return false;
  const auto b = static_cast<std::int32_t>(tick);
  if (b <= i + 3 || !starts_with_at(w, b, u"```")) return false;
  // Code text has no runs: an attachment inside, or anywhere in a block turning into code,
  // would become a bare U+FFFC.
  const bool block = i == 0 && shape.kind == 0;
  if (block ? holds_any_attachment(live) : holds_attachment(live, i + 3, b)) return false;
  // The closing fence goes first so that `i` stays valid. With fences at 2 and 8 the three units
  // between them end up at [2, 5), which is the run from `i` to `b - 3`.
  live.erase(b, b + 3);
  live.erase(i, i + 3);
  if (block)
    shape.kind = 4;
  else
    live.add_run(InlineKind::code, i, b - 3, {});
  return true;
}

// Handles a fence without a partner. At the start of a block of kind 0 it turns the block into
// code; anywhere else the three backticks are replaced by a tab.
bool code_fence_rule(LiveText& live, LiveShape& shape) {
  const std::size_t found = live.text.find(u"```");
  if (found == std::u16string::npos) return false;
  const auto i = static_cast<std::int32_t>(found);
  if (i == 0 && shape.kind == 0) {
    if (holds_any_attachment(live)) return false;
    live.erase(0, 3);
    shape.kind = 4;
    return true;
  }
  live.erase(i, i + 3);
  // The insertion bypasses the erase methods, so the runs and the caret have to be shifted by hand
  // below.
  live.text.insert(found, 1, u'\t');
  for (InlineRun& r : live.runs) {
    // A run ending at the fence stays before the tab; an empty one there moves with its start.
    if (r.end > i || (r.end == i && r.start >= i)) ++r.end;
    if (r.start >= i) ++r.start;
  }
  // A caret at the fence goes behind the tab: for "ab```" with the caret at 5, erasing puts it at
  // 2 and this step at 3.
  if (live.caret >= i) ++live.caret;
  return true;
}

Block build_block(const Block& original, LiveText&& live, const LiveShape& shape) {
  // This copies the text and moves only the runs out, which is why the code case below can still
  // read `live.text`.
  dialect::InlineText text = std::move(live).to_inline();
  // The kinds are 1 heading, 2 new list item, 3 quote, 4 code and 5 an existing list item that
  // keeps its form; other values give a paragraph or an empty block.
  switch (shape.kind) {
    case 1: return Block::heading(shape.level, strip_tags(std::move(text)));
    case 2: {
      const auto type = static_cast<dialect::ListType>(shape.list_type);
      Block b = Block::list_item(type, reparse_inline(std::move(text)), shape.marker == u"[x]");
      b.marker = shape.marker;
      b.indent = shape.indent;
      return b;
    }
    case 3: {
      Block b = Block::quote(reparse_inline(std::move(text)));
      b.marker = shape.marker;
      b.marker_space = shape.separator;
      return b;
    }
    case 4: return Block::code(live.text, {});
    case 5: {
      // Copying the original keeps its list marker, indent and other fields, since only the inline
      // text changed. The source positions described the old text and are cleared.
      Block b = original;
      b.inline_text = reparse_inline(std::move(text));
      b.source_start = b.source_end = -1;
      return b;
    }
    default:
      // Text that is blank after the edits becomes an empty block, but a remaining run, such as a
      // link with an empty label, keeps it a paragraph.
      if (text.runs.empty() && text.text.find(u'\n') == std::u16string::npos &&
          is_blank_edit_text(text.text))
        return Block::empty(std::move(text.text));
      return Block::paragraph(reparse_inline(std::move(text)));
  }
}

}  // namespace

// Wider than `is_gap`: it includes the no-break space and other Unicode spaces. It decides what is
// trimmed from titles and whether a pair's content is blank, not what may follow a marker.
bool is_space(char16_t u) {
  return (u >= 0x09 && u <= 0x0D) || (u >= 0x1C && u <= 0x20) || u == 0x0085 || u == 0x00A0 ||
         u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
         u == 0x205F || u == 0x3000;
}

std::u16string trim_spaces(std::u16string_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && is_space(text[a])) ++a;
  while (b > a && is_space(text[b - 1])) --b;
  return std::u16string(text.substr(a, b - a));
}

// Both ends are clamped to the text, and an empty or reversed range does nothing, so callers need
// not test for one.
void LiveText::erase(std::int32_t from, std::int32_t to) {
  from = std::clamp(from, 0, size_of(text));
  to = std::clamp(to, 0, size_of(text));
  if (from < to) erase_ranges({{from, to}});
}

// The ranges must be ascending, must not overlap and must lie within the text; they may touch. All
// positions refer to the text before the call. The string is replaced, so views of `text` taken
// earlier are no longer valid afterwards.
void LiveText::erase_ranges(const std::vector<std::pair<std::int32_t, std::int32_t>>& ranges) {
  if (ranges.empty()) return;
  // removed[k]: the units of the ranges before range k.
  std::vector<std::int32_t> removed(ranges.size() + 1, 0);
  std::u16string kept;
  kept.reserve(text.size());
  std::int32_t at = 0;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const auto [from, to] = ranges[k];
    kept.append(text, static_cast<std::size_t>(at), static_cast<std::size_t>(from - at));
    at = to;
    removed[k + 1] = removed[k] + to - from;
  }
  kept.append(text, static_cast<std::size_t>(at));
  text = std::move(kept);
  // Where range k starts: the first range ending after v.
  auto range_after = [&](std::int32_t v) {
    return static_cast<std::size_t>(
        std::upper_bound(ranges.begin(), ranges.end(), v,
                         [](std::int32_t x, const auto& r) { return x < r.second; }) -
        ranges.begin());
  };
  // Takes an old position to its new one; a position inside a removed range lands where that range
  // began. With [0, 2) and [4, 6) removed from "**ab**c", `removed` is 0, 2, 4: position 1 maps to
  // 0, 4 to 2, 6 to 2 and 7 to 3.
  auto map = [&](std::int32_t v) {
    const std::size_t k = range_after(v);
    if (k < ranges.size() && ranges[k].first < v) return ranges[k].first - removed[k];
    return v - removed[k];
  };
  std::erase_if(runs, [&](InlineRun& r) {
    if (r.kind == InlineKind::attachment) {
      const std::size_t k = range_after(r.start);
      if (k < ranges.size() && ranges[k].first <= r.start && r.end <= ranges[k].second) return true;
    }
    // Runs that lose all their text are dropped. A link or image that was empty before the edit
    // stays, because an empty label is a form the link and image rules produce.
    const bool was_empty = r.start == r.end;
    r.start = map(r.start);
    r.end = map(r.end);
    if (r.start < r.end) return false;
    return !(was_empty && (r.kind == InlineKind::link || r.kind == InlineKind::image));
  });
  caret = map(caret);
}

// Appends without sorting or merging; `to_inline` puts the runs through `normalize_runs` at the
// end.
void LiveText::add_run(InlineKind kind, std::int32_t start, std::int32_t end,
                       std::u16string target) {
  InlineRun& r = runs.emplace_back();
  r.kind = kind;
  r.start = start;
  r.end = end;
  r.url = std::move(target);
}

// The runs are gone after this call, while `text` is left intact.
dialect::InlineText LiveText::to_inline() && {
  dialect::InlineText out(text);
  out.runs = dialect::normalize_runs(std::move(runs));
  return out;
}

// Given the position just behind a marker, returns where the content starts, or -1 when the marker
// does not count. In "- a" with `p` 1 the answer is 2.
std::int32_t marker_gap(std::u16string_view text, std::int32_t p) {
  const std::int32_t length = size_of(text);
  if (p < 0 || p >= length) return -1;
  std::int32_t w = 0;
  while (p + w < length && is_gap(text[static_cast<std::size_t>(p + w)])) ++w;
  if (w == 0) return -1;
  if (p + w == length) {
    // When only blanks follow, a single one is not enough: "- " gives -1. For "-  " the answer is
    // 2, which leaves the last blank as the item's text.
    if (w <= 1 || is_line_break(text[static_cast<std::size_t>(length - 1)])) return -1;
    return p + w - 1;
  }
  if (std::any_of(text.begin() + p + w, text.end(), is_line_break)) return -1;
  return p + w;
}

// `examined` is the live text with `prefix` put in front, so its positions are larger by the
// prefix's length. It must not be a view of `live.text`, because it is read again after the erase.
// For "\t- a" with a tab as prefix, content starts at 3, two units are erased and the indent is
// empty.
std::u16string strip_list_marker(LiveText& live, std::u16string_view examined,
                                 std::u16string_view prefix, std::int32_t marker_start,
                                 std::int32_t content_start) {
  live.erase(0, content_start - size_of(prefix));
  std::u16string_view indent = examined.substr(0, static_cast<std::size_t>(marker_start));
  if (indent.substr(0, prefix.size()) == prefix) indent.remove_prefix(prefix.size());
  return std::u16string(indent);
}

// Skips leading spaces and tabs, then tries a bullet sign, a number with a period, and a bracket
// box, each of which needs the gap `marker_gap` asks for. On success the marker and indent are
// gone from `live`, and the result holds the rule's number and the new shape; otherwise `live` is
// unchanged.
std::optional<std::pair<std::int32_t, LiveShape>> detect_list_marker(LiveText& live,
                                                                     std::u16string_view e,
                                                                     std::u16string_view prefix) {
  const std::int32_t length = size_of(e);
  std::int32_t k = 0;
  while (k < length && is_space_or_tab(e[static_cast<std::size_t>(k)])) ++k;
  if (k >= length) return std::nullopt;
  // Reading past the end gives a zero unit, which matches no marker, so the look-ahead below needs
  // no bounds checks.
  auto at = [&](std::int32_t i) { return i < length ? e[static_cast<std::size_t>(i)] : u'\0'; };
  LiveShape shape;
  shape.kind = 2;
  std::int32_t code = 0;
  std::int32_t gap = -1;
  const char16_t first = at(k);
  if ((first == u'*' || first == u'+' || first == u'-') && (gap = marker_gap(e, k + 1)) >= 0) {
    code = 4;
    const bool bullet = e[0] == u'*';
    shape.list_type = bullet ? 0 : 2;
    shape.marker = bullet ? u"-" : u"[ ]";
  } else {
    std::int32_t d = k;
    while (d < length && is_digit(at(d))) ++d;
    if (d > k && at(d) == u'.' && (gap = marker_gap(e, d + 1)) >= 0) {
      code = 5;
      shape.list_type = 1;
      // The number is kept as typed: "12. a" gives the marker "12." and the text "a".
      shape.marker = std::u16string(
          e.substr(static_cast<std::size_t>(k), static_cast<std::size_t>(d + 1 - k)));
    } else if (first == u'[') {
      std::int32_t close = -1;
      if (at(k + 1) == u']')
        close = k + 1;
      else if ((at(k + 1) == u' ' || at(k + 1) == u'x' || at(k + 1) == u'|') && at(k + 2) == u']')
        close = k + 2;
      if (close >= 0 && (gap = marker_gap(e, close + 1)) >= 0) {
        code = 6;
        const bool checked = starts_with_at(e, 0, u"[x") || starts_with_at(e, 0, u"\t[x");
        shape.list_type = 2;
        shape.marker = checked ? u"[x]" : u"[ ]";
      }
    }
  }
  if (code == 0) return std::nullopt;
  shape.indent = strip_list_marker(live, e, prefix, k, gap);
  return std::pair{code, std::move(shape)};
}

// Replaces "![label](address)" by its label, scanning forward once. Each conversion changes the
// text, so the view and length are taken anew on every turn of the loop.
bool convert_images(LiveText& live) {
  bool changed = false;
  NextFinder<bool (*)(char16_t)> terminators{is_gap};
  NextFinder<bool (*)(char16_t)> parens{[](char16_t u) { return u == u')'; }};
  std::int32_t last_end = -1, last_paren = -1;  // the last ')' before a span end, cached
  std::int32_t i = 0;
  while (i + 1 < size_of(live.text)) {
    const std::u16string_view w(live.text);
    const std::int32_t length = size_of(w);
    if (w[static_cast<std::size_t>(i)] != u'!' || w[static_cast<std::size_t>(i) + 1] != u'[') {
      ++i;
      continue;
    }
    std::int32_t j = i + 2, close = -1;
    for (; j < length; ++j) {
      const char16_t u = w[static_cast<std::size_t>(j)];
      // A label holds no "[". Stopping here lets the outer scan reach that bracket and try it as a
      // start of its own.
      if (u == u'[') break;
      if (u != u']' || j + 1 >= length || w[static_cast<std::size_t>(j) + 1] != u'(') continue;
      const std::int32_t span = j + 2;
      // The address runs to the last ")" before the next gap, so it may hold parentheses itself.
      // In "![a](u(1)) x" it starts at 5 and the gap is at 10, so the ")" at 9 closes it and the
      // address is "u(1)".
      const std::int32_t end = terminators.at_or_after(w, span);
      if (end <= span || parens.at_or_after(w, span) >= end) continue;
      // Several "](" in one unbroken stretch share the same end and so the same last ")". The
      // check above has found a ")" before `end`, so the walk back is sure to stop.
      if (end != last_end) {
        last_end = end;
        last_paren = end - 1;
        while (w[static_cast<std::size_t>(last_paren)] != u')') --last_paren;
      }
      close = last_paren;
      break;
    }
    if (close < 0) {
      ++i;
      continue;
    }
    // Copied before erasing, because `w` does not survive the edit.
    const std::u16string address(
        w.substr(static_cast<std::size_t>(j) + 2, static_cast<std::size_t>(close - j - 2)));
    const std::int32_t label = j - i - 2;
    // The back part goes first so that `i` still marks the start; the label then lies at [i, i +
    // label).
    live.erase(j, close + 1);
    live.erase(i, i + 2);
    // The remembered positions belong to the text before the edit.
    terminators.reset();
    parens.reset();
    last_end = -1;
    std::size_t s = 0;
    if (!address.empty() && is_ascii_letter(address[0])) {
      s = 1;
      while (s < address.size() && is_scheme_char(address[s])) ++s;
    }
    // A run is added only when the address begins with a scheme and a colon, as in "https:". The
    // markup has been removed either way.
    if (s > 0 && s < address.size() && address[s] == u':')
      live.add_run(InlineKind::image, i, i + label, address);
    changed = true;
    // An empty label leaves `i` where it is, and the loop still ends because the text got shorter.
    i += label;
  }
  return changed;
}

// Works like `convert_images` with a different end: the first ")" after "](" closes the address,
// which may therefore hold spaces or be empty but no ")".
bool convert_links(LiveText& live) {
  bool changed = false;
  NextFinder<bool (*)(char16_t)> parens{[](char16_t u) { return u == u')'; }};
  std::int32_t i = 0;
  while (i < size_of(live.text)) {
    const std::u16string_view w(live.text);
    const std::int32_t length = size_of(w);
    if (w[static_cast<std::size_t>(i)] != u'[') {
      ++i;
      continue;
    }
    std::int32_t j = i + 1, close = -1;
    for (; j < length; ++j) {
      const char16_t u = w[static_cast<std::size_t>(j)];
      if (u == u'[') break;
      if (u != u']' || j + 2 >= length || w[static_cast<std::size_t>(j) + 1] != u'(') continue;
      const std::int32_t paren = parens.at_or_after(w, j + 2);
      if (paren < length) {
        close = paren;
        break;
      }
    }
    if (close < 0) {
      ++i;
      continue;
    }
    std::u16string address(
        w.substr(static_cast<std::size_t>(j) + 2, static_cast<std::size_t>(close - j - 2)));
    const std::int32_t label = j - i - 1;
    // As with images, the tail is erased before the bracket, and the address was copied out
    // beforehand.
    live.erase(j, close + 1);
    live.erase(i, i + 1);
    parens.reset();
    live.add_run(InlineKind::link, i, i + label, std::move(address));
    changed = true;
    i += label;
  }
  return changed;
}

// Adds runs over bare addresses without changing the text, so `w` stays valid throughout. The runs
// are changed only after the scan, because `order` holds indices into them.
bool convert_autolinks(LiveText& live) {
  const std::u16string_view w(live.text);
  const std::int32_t length = size_of(w);
  // Link-like runs by start, with the greatest end among those before each, to find the runs
  // at or overlapping an address without visiting every run.
  std::vector<std::size_t> order;
  for (std::size_t r = 0; r < live.runs.size(); ++r) {
    const InlineKind k = live.runs[r].kind;
    if (k == InlineKind::link || k == InlineKind::image || k == InlineKind::autolink ||
        k == InlineKind::attachment)
      order.push_back(r);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return live.runs[a].start < live.runs[b].start;
  });
  std::vector<std::int32_t> max_end(order.size() + 1, std::numeric_limits<std::int32_t>::min());
  for (std::size_t n = 0; n < order.size(); ++n)
    max_end[n + 1] = std::max(max_end[n], live.runs[order[n]].end);
  auto first_from = [&](std::int32_t pos) {
    return static_cast<std::size_t>(
        std::lower_bound(order.begin(), order.end(), pos,
                         [&](std::size_t r, std::int32_t v) { return live.runs[r].start < v; }) -
        order.begin());
  };
  std::vector<bool> removed(live.runs.size(), false);
  std::vector<InlineRun> added;
  NextFinder<bool (*)(char16_t)> ends{is_address_end};
  auto www_at = [&](std::int32_t p) {
    return w[static_cast<std::size_t>(p)] == u'w' && starts_with_at(w, p, u"www.") &&
           p + 4 < length && !is_address_end(w[static_cast<std::size_t>(p) + 4]);
  };
  std::int32_t a = 0;
  while (a < length) {
    std::int32_t start = -1;
    std::int32_t next = a + 1;
    if (is_ascii_letter(w[static_cast<std::size_t>(a)])) {
      std::int32_t s = a + 1;
      while (s < length && is_scheme_char(w[static_cast<std::size_t>(s)])) ++s;
      if (starts_with_at(w, s, u"://") && s + 3 < length &&
          !is_address_end(w[static_cast<std::size_t>(s) + 3])) {
        start = a;
      } else {
        // No scheme can start inside the word; only "www." can.
        for (std::int32_t p = a; p < s && start < 0; ++p)
          if (www_at(p)) start = p;
        if (start < 0) next = s;
      }
    } else if (www_at(a)) {
      start = a;
    }
    if (start < 0) {
      a = next;
      continue;
    }
    a = start;
    const std::int32_t c = ends.at_or_after(w, a);
    std::int32_t d = c;
    while (d > a && std::u16string_view(u".,;:!?)'\"").find(w[static_cast<std::size_t>(d) - 1]) !=
                        std::u16string_view::npos)
      --d;
    if (d > a) {
      const std::u16string address(
          w.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(d - a)));
      const std::size_t from = first_from(a);
      std::optional<std::size_t> existing;
      for (std::size_t n = from; n < order.size() && live.runs[order[n]].start == a; ++n)
        if (live.runs[order[n]].kind == InlineKind::autolink && !removed[order[n]]) {
          existing = order[n];
          break;
        }
      // An autolink already starting here is replaced when its end has moved and left alone when
      // it has not, so an unchanged address does not count as a change.
      if (existing) {
        if (live.runs[*existing].end != d) {
          removed[*existing] = true;
          added.push_back(InlineRun{InlineKind::autolink, a, d, address, {}, {}, false});
        }
      } else {
        // `max_end[from]` covers runs that start before the address and reach into it; the loop
        // covers those that start inside it. Any such link, image, autolink or attachment keeps a
        // new run from being added.
        bool overlap = max_end[from] > a;
        for (std::size_t n = from; !overlap && n < order.size() && live.runs[order[n]].start < d;
             ++n)
          overlap = live.runs[order[n]].end > a;
        if (!overlap)
          added.push_back(InlineRun{InlineKind::autolink, a, d, address, {}, {}, false});
      }
    }
    // Continues behind the whole stretch, including the punctuation left out of the link.
    a = std::max(c, a + 1);
  }
  // A run is marked as removed only together with an addition, so `added` alone tells whether
  // anything changed.
  const bool changed = !added.empty();
  if (std::find(removed.begin(), removed.end(), true) != removed.end()) {
    std::vector<InlineRun> kept;
    for (std::size_t r = 0; r < live.runs.size(); ++r)
      if (!removed[r]) kept.push_back(std::move(live.runs[r]));
    live.runs = std::move(kept);
  }
  for (InlineRun& r : added) live.runs.push_back(std::move(r));
  return changed;
}

// Builds a new finder on each call, so nothing is remembered between calls; a pass that asks
// repeatedly keeps its own `PairFinder`.
std::optional<MarkerMatch> find_marker_pair(std::u16string_view text, std::int32_t from,
                                            const std::vector<std::u16string_view>& markers) {
  return PairFinder(markers).find(text, from);
}

// At each backtick the double form is tried before the single one. The content is not empty and
// holds no backtick, CR or LF. "``a``" gives open 0, content 2 to 3 and end 5, while in "``a`" the
// first backtick stays as text and the span starts at 1.
std::optional<MarkerMatch> find_code_span(std::u16string_view text, std::int32_t from) {
  const std::int32_t length = size_of(text);
  auto content_end = [&](std::int32_t p) {
    while (p < length) {
      const char16_t u = text[static_cast<std::size_t>(p)];
      if (u == u'`' || u == u'\r' || u == u'\n') break;
      ++p;
    }
    return p;
  };
  for (std::size_t found = text.find(u'`', static_cast<std::size_t>(std::max(from, 0)));
       found != std::u16string_view::npos; found = text.find(u'`', found + 1)) {
    const auto p = static_cast<std::int32_t>(found);
    if (starts_with_at(text, p, u"``")) {
      const std::int32_t q = content_end(p + 2);
      if (q > p + 2 && starts_with_at(text, q, u"``")) return MarkerMatch{p, p + 2, q, q + 2};
    }
    const std::int32_t q = content_end(p + 1);
    if (q > p + 1 && q < length && text[static_cast<std::size_t>(q)] == u'`')
      return MarkerMatch{p, p + 1, q, q + 1};
  }
  return std::nullopt;
}

namespace {

// Built once, on first use, so that `push` can answer for ASCII units by a table lookup.
const std::array<bool, 128>& ascii_tag_ends() {
  static const auto table = [] {
    std::array<bool, 128> t{};
    for (char16_t c = 0; c < 128; ++c) t[c] = is_tag_terminator(c);
    return t;
  }();
  return table;
}

// The first two units of the word that ends the text read so far: enough to tell whether a
// word reaching past it is a tag ("#" and one more unit that is not "#").
struct WordStart {
  const std::array<bool, 128>* ascii = &ascii_tag_ends();
  std::int32_t length = 0;  // up to 2
  char16_t first = 0;
  char16_t second = 0;

  // Units after the second change nothing until a terminator starts a new word, so the state has a
  // fixed size however long the word is.
  void push(char16_t u) {
    if (u < 128 ? (*ascii)[u] : is_tag_terminator(u)) {
      length = 0;
    } else if (length == 0) {
      first = u, length = 1;
    } else if (length == 1) {
      second = u, length = 2;
    }
  }
  bool is_tag() const { return length == 2 && first == u'#' && second != u'#'; }
};

// Whether a tag of the text `word` ends + w[from, ...) overlaps [from, to).
bool overlaps_tag(WordStart word, std::u16string_view w, std::int32_t from, std::int32_t to) {
  // `word` is a copy, so the caller's state does not move. A tag begun before `from` counts as
  // overlapping if the first unit here does not end its word.
  for (std::int32_t q = from; q < to; ++q) {
    word.push(w[static_cast<std::size_t>(q)]);
    if (word.is_tag()) return true;
  }
  // A lone "#" as the last unit of the range is undecided until the unit behind the range is seen.
  if (word.length != 1 || to >= size_of(w)) return false;
  word.push(w[static_cast<std::size_t>(to)]);
  return word.is_tag();
}

// One pass of a paired rule. Every match is found in the text as it was when the pass began:
// a match is searched for only after the last one, where the text is still the original, so
// the markers are all removed together at the end. The text before a match is the original
// with earlier matches' markers gone, which matters only to the tag check, and that reads it
// through the start of its last word.
bool convert_pairs(LiveText& live, std::int32_t kind, bool check_tags, bool skip_doubled) {
  // `kind` is 0 for bold, 1 for italic, 2 for strikethrough and 3 for code, and is also cast to
  // `InlineKind` for the new runs. Code spans come from `find_code_span` and use no marker list.
  static const std::vector<std::u16string_view> bold = {u"**", u"__"};
  static const std::vector<std::u16string_view> italic = {u"*", u"_"};
  static const std::vector<std::u16string_view> strike = {u"~~"};
  const std::vector<std::u16string_view>& markers = kind == 0 ? bold : kind == 1 ? italic : strike;
  const std::u16string_view w(live.text);
  // Without a "#" there is no tag to keep a pair from forming.
  check_tags = check_tags && w.find(u'#') != std::u16string_view::npos;
  PairFinder pairs(markers);
  std::vector<MarkerMatch> found;
  WordStart before;  // of the text before `c`, as the sequential edits would have left it
  auto read = [&](std::int32_t from, std::int32_t to) {
    for (std::int32_t q = from; q < to; ++q) before.push(w[static_cast<std::size_t>(q)]);
  };
  std::int32_t c = 0;
  while (c <= size_of(w)) {
    const std::optional<MarkerMatch> m = kind == 3 ? find_code_span(w, c) : pairs.find(w, c);
    if (!m) break;
    if (check_tags) read(c, m->open);
    // With `skip_doubled`, "**a*" is not taken as an italic pair from its first "*"; once another
    // "*" follows, the bold pass can match it.
    const bool doubled =
        skip_doubled && (starts_with_at(w, m->open, u"**") || starts_with_at(w, m->open, u"__"));
    const std::u16string_view content =
        w.substr(static_cast<std::size_t>(m->content_start),
                 static_cast<std::size_t>(m->content_end - m->content_start));
    // A match is refused when it is doubled, touches a tag, holds nothing but spaces, or would put
    // an attachment inside code.
    if (doubled || (check_tags && overlaps_tag(before, w, m->open, m->close_end)) ||
        std::all_of(content.begin(), content.end(), is_space) ||
        (kind == 3 && holds_attachment(live, m->content_start, m->content_end))) {
      // A refused match keeps its markers, so they are fed to the word state too, and the search
      // goes on behind the whole match.
      if (check_tags) read(m->open, m->close_end);
      c = m->close_end;
      continue;
    }
    // The markers of an accepted match will be gone, so only its content is read.
    if (check_tags) read(m->content_start, m->content_end);
    found.push_back(*m);
    c = m->close_end;
  }
  if (found.empty()) return false;
  // Matches are found left to right without overlapping, which gives `erase_ranges` the ascending
  // ranges it needs.
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  ranges.reserve(found.size() * 2);
  for (const MarkerMatch& m : found) {
    ranges.emplace_back(m.open, m.content_start);
    ranges.emplace_back(m.content_end, m.close_end);
  }
  live.erase_ranges(ranges);
  live.runs.reserve(live.runs.size() + found.size());
  // Counts the marker units removed by earlier matches. In "**a** **b**" the first run is [0, 1)
  // and removes 4, so the second, opened at 6, becomes [2, 3) in "a b".
  std::int32_t removed = 0;
  for (const MarkerMatch& m : found) {
    const std::int32_t open = m.open - removed;
    live.add_run(static_cast<InlineKind>(kind), open, open + m.content_end - m.content_start, {});
    removed += m.content_start - m.open + m.close_end - m.content_end;
  }
  return true;
}

}  // namespace

bool convert_emphasis(LiveText& live, std::int32_t kind, bool check_tags, bool skip_doubled) {
  return convert_pairs(live, kind, check_tags, skip_doubled);
}

// Returns nothing when no rule fires, so an unaffected block is not replaced. `blocks` is only
// read; the caller has to apply the edit. `typed` matters only in that a line break never triggers
// formatting.
std::optional<LiveEdit> autoformat(const std::vector<Block>& blocks, dialect::BlockPosition caret,
                                   char16_t typed) {
  if (typed == u'\n' || typed == u'\r') return std::nullopt;
  if (caret.block < 0 || caret.block >= static_cast<std::int32_t>(blocks.size()))
    return std::nullopt;
  const Block& block = blocks[static_cast<std::size_t>(caret.block)];
  if (block.kind != BlockKind::paragraph && block.kind != BlockKind::list_item &&
      block.kind != BlockKind::quote)
    return std::nullopt;
  if (caret.offset < 0 || caret.offset > block.text_length()) return std::nullopt;
  // While a tag ends right at the caret, the block is left alone.
  for (const InlineRun& r : block.inline_text.runs)
    if (r.kind == InlineKind::tag && r.end == caret.offset && r.start < caret.offset)
      return std::nullopt;

  // The inline text without its marks, copying only the runs that stay.
  LiveText live{block.inline_text.text, {}, caret.offset};
  live.runs.reserve(block.inline_text.runs.size());
  for (const InlineRun& r : block.inline_text.runs) {
    if (r.kind == InlineKind::tag) continue;
    live.runs.push_back(r);
    // Only the visible text is carried over, so these runs can no longer claim the markup they
    // were read with.
    live.runs.back().from_source = false;
  }
  LiveShape shape;
  // The block rules below do not run on a list item, so it keeps this shape unless a later rule
  // changes it.
  if (block.kind == BlockKind::list_item) shape.kind = 5;
  if (block.kind == BlockKind::quote) {
    shape.kind = 3;
    shape.marker = block.marker;
    shape.separator = block.marker_space;
  }
  std::vector<std::int32_t> rules;
  auto fired = [&](LiveRule rule) { rules.push_back(static_cast<std::int32_t>(rule)); };

  if (block.kind == BlockKind::paragraph) {
    // A copy is needed because `detect_list_marker` erases from `live` while still reading this
    // text.
    const std::u16string before = live.text;
    if (heading_rule(live, shape)) {
      fired(LiveRule::heading);
    } else if (is_thematic_break(before)) {
      // Tested before lists, since "- - -" would also pass as a bullet with the text "- -". No
      // inline rule runs on a rule line.
      return LiveEdit{{static_cast<std::int32_t>(LiveRule::rule)},
                      caret.block,
                      Block::rule(before),
                      {caret.block, 1},
                      std::nullopt};
    } else if (auto list = detect_list_marker(live, before, {})) {
      rules.push_back(list->first);
      shape = std::move(list->second);
    } else if (quote_rule(live, shape)) {
      fired(LiveRule::quote);
    }
  } else if (block.kind == BlockKind::quote) {
    // The tab exists only in the examined text; passing it as the prefix as well takes it out of
    // the offsets and the indent again. A hit replaces the quote's shape with that of a list item.
    if (auto list = detect_list_marker(live, u"\t" + live.text, u"\t")) {
      rules.push_back(list->first);
      shape = std::move(list->second);
    }
  }

  // Images go before links, because the link rule would match the "[label](address)" part of an
  // image. Links go before autolinks, so that an address in parentheses has left the text before
  // bare addresses are looked for.
  if (convert_images(live)) fired(LiveRule::image);
  if (convert_links(live)) fired(LiveRule::link);
  if (convert_autolinks(live)) fired(LiveRule::autolink);
  // Bold goes before italic so that "***a***" first loses its "**" pair and leaves "*a*" for the
  // italic pass, which ends with both runs on "a".
  if (convert_pairs(live, 0, true, false)) fired(LiveRule::bold);
  if (convert_pairs(live, 1, true, true)) fired(LiveRule::italic);
  if (convert_pairs(live, 2, true, false)) fired(LiveRule::strikethrough);
  if (convert_pairs(live, 3, false, false)) fired(LiveRule::code);
  // The pair has to be tried before the single fence, which would otherwise use up the opening
  // fence alone.
  if (code_pair_rule(live, shape)) fired(LiveRule::code_pair);
  if (code_fence_rule(live, shape)) fired(LiveRule::code_fence);
  if (rules.empty()) return std::nullopt;

  LiveEdit edit;
  // Read before `live` is given away in the next step.
  const std::int32_t live_caret = live.caret;
  edit.replacement = build_block(block, std::move(live), shape);
  edit.block = caret.block;
  const std::int32_t length = edit.replacement.text_length();
  // The built block's text can be shorter than the live text, so the caret is held within it.
  edit.caret = {caret.block, std::clamp(live_caret, 0, length)};
  const std::int32_t last = rules.back();
  // `rules` is not empty here, so `back` is valid. An empty set is not the same as an absent one:
  // it is set for these last rules, or when the caret ends up at the very end of the last block.
  if (last == 11 || last == 12 || last == 13 ||
      (caret.block + 1 == static_cast<std::int32_t>(blocks.size()) && edit.caret.offset == length))
    edit.typing_reset = std::set<std::int32_t>{};
  edit.rules = std::move(rules);
  return edit;
}

}  // namespace wren::core::edit
