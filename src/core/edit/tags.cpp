/*
 * Adds, removes and renames a tag in a note's Markdown. Adding appends to the text itself and
 * parses the note only to see whether the tag is already there. Removing and renaming share one
 * path: parse the note, rewrite its tag runs block by block, write the document out again. The
 * entry points that take Markdown normalise the names first, because the comparison lowers only
 * the tag found in the note. A removal is a rewrite with an empty replacement.
 */
#include "core/edit/tags.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/dialect/serialize.hpp"

namespace wren::core {

using dialect::Block;
using dialect::BlockKind;
using dialect::InlineKind;

namespace {

// Works unit by unit, so the length stays and the halves of a surrogate pair, which have no case
// of their own, pass through. A result above U+FFFF would not fit in one unit, so the old unit is
// kept.
std::u16string lower_units(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out) {
    const UChar32 lowered = u_tolower(unit);
    if (lowered <= 0xFFFF) unit = static_cast<char16_t>(lowered);
  }
  return out;
}

// `name` must already be normalised: only `tag` is lowered here, by the same rule as in
// lower_units. The two have to stay in step.
bool same_name(std::u16string_view tag, std::u16string_view name) {
  if (tag.size() != name.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const UChar32 lowered = u_tolower(tag[i]);
    const char16_t unit = lowered <= 0xFFFF ? static_cast<char16_t>(lowered) : tag[i];
    if (unit != name[i]) return false;
  }
  return true;
}

std::u16string rewrite_note(std::u16string_view markdown, std::u16string_view old_name,
                            std::u16string_view replacement, int* count) {
  dialect::Document document{dialect::parse(markdown)};
  const int n = rewrite_tags(document, old_name, replacement);
  if (count) *count = n;
  // Without a match the input is returned as given, so a parse and write cannot alter the rest of
  // the note.
  if (n == 0) return std::u16string(markdown);
  return dialect::to_markdown(document);
}

}  // namespace

std::u16string normalize_tag_name(std::u16string_view name) {
  const std::size_t first = name.find_first_not_of(u'#');
  return lower_units(first == std::u16string_view::npos ? std::u16string_view{}
                                                        : name.substr(first));
}

std::u16string add_tag_to_note(std::u16string_view markdown, std::u16string_view name,
                               bool* added) {
  const std::u16string tag = normalize_tag_name(name);
  const dialect::Document document{dialect::parse(markdown)};
  for (const std::u16string& present : dialect::collect_tags(document)) {
    if (same_name(present, tag)) {
      if (added) *added = false;
      return std::u16string(markdown);
    }
  }
  std::u16string out(markdown);
  // "Buy milk" gets a line break before "#work"; an empty note becomes just "#work".
  if (!out.empty() && out.back() != u'\n') out += u'\n';
  out += u'#';
  out += tag;
  if (added) *added = true;
  return out;
}

std::u16string remove_tag_in_note(std::u16string_view markdown, std::u16string_view name,
                                  int* removed) {
  return rewrite_note(markdown, normalize_tag_name(name), {}, removed);
}

std::u16string rename_tag_in_note(std::u16string_view markdown, std::u16string_view old_name,
                                  std::u16string_view new_name, int* renamed) {
  return rewrite_note(markdown, normalize_tag_name(old_name), u"#" + normalize_tag_name(new_name),
                      renamed);
}

int rewrite_tags(dialect::Document& document, std::u16string_view old_name,
                 std::u16string_view replacement) {
  int total = 0;
  for (Block& block : document.blocks) {
    int n = 0;
    switch (block.kind) {
      case BlockKind::paragraph:
      case BlockKind::heading:
      case BlockKind::list_item:
      case BlockKind::quote:
        n = rewrite_tags_in_text(block.inline_text, old_name, replacement);
        break;
      case BlockKind::table:
        for (dialect::TableCell& cell : block.header_cells())
          n += rewrite_tags_in_text(cell.content, old_name, replacement);
        for (auto& row : block.rows())
          for (dialect::TableCell& cell : row)
            n += rewrite_tags_in_text(cell.content, old_name, replacement);
        break;
      default: break;
    }
    // Only a block that changed gives up its source range, so that it is written from its new
    // content.
    if (n > 0) block.source_start = block.source_end = -1;
    total += n;
  }
  return total;
}

int rewrite_tags_in_text(dialect::InlineText& text, std::u16string_view old_name,
                         std::u16string_view replacement) {
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  const auto length = static_cast<std::int32_t>(text.text.size());
  for (const dialect::InlineRun& run : text.runs) {
    if (run.kind != InlineKind::tag || !same_name(run.tag, old_name)) continue;
    const std::int32_t c = std::clamp(run.start, 0, length);
    const std::int32_t b = std::clamp(run.end, c, length);
    ranges.emplace_back(c, b);
  }
  if (ranges.empty()) return 0;
  // A range listed twice would be replaced twice, the second time over text already rewritten.
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  const auto l = static_cast<std::int32_t>(replacement.size());
  // Goes from the last range to the first: the offsets are those of the original text, and a
  // replacement shifts only what lies after it.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    const std::int32_t c = it->first;
    const std::int32_t b = it->second;
    text.text.replace(static_cast<std::size_t>(c), static_cast<std::size_t>(b - c), replacement);
    // Carries an offset over the replacement of [c, b). With [5, 9) replaced by 6 units, 12
    // becomes 14, the end 9 becomes 11 and the start 5 stays. An offset inside the range is held
    // within the new text.
    auto move = [&](std::int32_t p) {
      if (p >= b) return p + l - (b - c);
      if (p > c) return c + std::min(l, p - c);
      return p;
    };
    for (dialect::InlineRun& run : text.runs) {
      run.start = move(run.start);
      run.end = move(run.end);
    }
    for (dialect::SourceFragment& fragment : text.fragments)
      fragment.position = move(fragment.position);
    // A replacement that is not empty must begin with "#", which the stored tag name leaves out.
    if (l > 0) {
      for (dialect::InlineRun& run : text.runs)
        if (run.kind == InlineKind::tag && run.start == c)
          run.tag = std::u16string(replacement.substr(1));
    } else {
      std::erase_if(text.runs, [](const dialect::InlineRun& run) {
        return run.kind == InlineKind::tag && run.end <= run.start;
      });
    }
  }
  return static_cast<int>(ranges.size());
}

}  // namespace wren::core
