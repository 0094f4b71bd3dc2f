// Markdown typed into a block turned into its structure at once: block markers ("# ", "- ",
// "1. ", "[ ] ", "> ", "---", "```") give the block its form, paired inline markers, link and
// image markup and bare web addresses become runs with the markup removed. `autoformat` decides
// this for the block under the caret after one typed unit and returns the replacement block; it
// changes nothing itself.
//
// Every rule scans the block's text a fixed number of times, so a keystroke in a long paragraph
// costs time linear in its length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/edit/inline_edit.hpp"

namespace wren::core::edit {

// The working copy of the block being formatted: its text, its runs without tags, the caret.
struct LiveText {
  std::u16string text;
  std::vector<dialect::InlineRun> runs;
  std::int32_t caret = 0;

  // Removes [from, to); runs and the caret move with the text. Runs left empty go, except
  // links and images that were empty already; attachments wholly inside go.
  void erase(std::int32_t from, std::int32_t to);
  // The same for ranges in order that do not overlap, all given in the text as it is now.
  void erase_ranges(const std::vector<std::pair<std::int32_t, std::int32_t>>& ranges);
  void add_run(dialect::InlineKind kind, std::int32_t start, std::int32_t end,
               std::u16string target);
  // The text with its runs normalised; the runs are moved out.
  dialect::InlineText to_inline() &&;
};

// The form the block gets. kind: 0 paragraph, 1 heading, 2 list item, 3 quote, 4 code block,
// 5 the list item as it was with the new text. list_type as `dialect::ListType`.
struct LiveShape {
  std::int32_t kind = 0;
  std::int32_t level = 1;
  std::int32_t list_type = 0;
  std::u16string marker;
  std::u16string indent;
  std::u16string separator = u" ";
};

enum class LiveRule : std::int32_t {
  heading = 1,
  rule = 3,
  bullet = 4,
  numbered = 5,
  checkbox = 6,
  quote = 7,
  image = 8,
  link = 9,
  autolink = 10,
  bold = 11,
  italic = 12,
  strikethrough = 13,
  code = 14,
  code_pair = 15,
  code_fence = 17,
};

struct LiveEdit {
  std::vector<std::int32_t> rules;  // `LiveRule` codes in firing order
  std::int32_t block = 0;
  dialect::Block replacement;
  dialect::BlockPosition caret;
  // Present (and empty) when the next typed characters should carry no style.
  StyleSet typing_reset;
};

// The replacement of block `caret.block` after `typed` was put in before `caret`; none when no
// rule fires.
std::optional<LiveEdit> autoformat(const std::vector<dialect::Block>& blocks,
                                   dialect::BlockPosition caret, char16_t typed);

// Tab to CR, U+001C to space, U+0085, U+00A0 and the Unicode space separators.
bool is_space(char16_t unit);
std::u16string trim_spaces(std::u16string_view text);

// Where content starts after a marker ending at `position`: after spaces and line-ending
// controls, which must not end the text after a single one; -1 when there is none.
std::int32_t marker_gap(std::u16string_view text, std::int32_t position);

// A bullet, numbered or checkbox marker at the start of `prefix` + the working text; on a match
// the marker and its gap are gone from `live`.
std::optional<std::pair<std::int32_t, LiveShape>> detect_list_marker(LiveText& live,
                                                                     std::u16string_view examined,
                                                                     std::u16string_view prefix);
// Removes the indentation, marker and gap (up to `content_start` of `examined`) from `live`;
// the indentation before `marker_start`, without the prefix.
std::u16string strip_list_marker(LiveText& live, std::u16string_view examined,
                                 std::u16string_view prefix, std::int32_t marker_start,
                                 std::int32_t content_start);

bool convert_images(LiveText& live);
bool convert_links(LiveText& live);
bool convert_autolinks(LiveText& live);
// kind 0 bold, 1 italic, 2 strikethrough, 3 code spans.
bool convert_emphasis(LiveText& live, std::int32_t kind, bool check_tags, bool skip_doubled);

// A paired marker or code span: [open, content_start) the opening marker, [content_end,
// close_end) the closing one.
struct MarkerMatch {
  std::int32_t open = 0;
  std::int32_t content_start = 0;
  std::int32_t content_end = 0;
  std::int32_t close_end = 0;

  bool operator==(const MarkerMatch&) const = default;
};
std::optional<MarkerMatch> find_marker_pair(std::u16string_view text, std::int32_t from,
                                            const std::vector<std::u16string_view>& markers);
std::optional<MarkerMatch> find_code_span(std::u16string_view text, std::int32_t from);

}  // namespace wren::core::edit
