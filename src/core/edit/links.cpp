/*
 * Finds, sets and replaces links in a list of blocks, inserts attachments, swaps in new block
 * lists and copies ranges out. Callers give offsets that run through the whole document; these
 * become a block and an offset inside it through the table of block starts, which has to match the
 * blocks as they stand at that moment. Editing functions that take a const list change a copy and
 * hand back the new blocks with the selection to set, or nothing when there is no change to make.
 * Those that take a Document edit it in place and return records of what was replaced.
 */
#include "core/edit/links.hpp"

#include <algorithm>
#include <utility>

#include "core/edit/commands.hpp"
#include "core/edit/edit_record.hpp"
#include "core/exp/markdown.hpp"
#include "foundation/text.hpp"

namespace wren::core::edit {

using dialect::Block;
using dialect::BlockKind;
using dialect::BlockPosition;
using dialect::Document;
using dialect::InlineKind;

namespace {

bool is_text_block(const Block& block) {
  return block.kind == BlockKind::paragraph || block.kind == BlockKind::heading ||
         block.kind == BlockKind::list_item || block.kind == BlockKind::quote;
}

// Swaps each newline for one space, so the length stays the same and the text cannot split a block
// when it is inserted.
std::u16string one_line(std::u16string text) {
  std::replace(text.begin(), text.end(), u'\n', u' ');
  return text;
}

// Builds the starts anew on every call, so a position taken after an edit fits the edited blocks.
BlockPosition position_of(const std::vector<Block>& blocks, std::int32_t offset) {
  return dialect::locate_offset(block_starts(blocks), offset);
}

// `text` in place of [from, to) and linked to `target` when it is not empty.
std::vector<Block> put_link(const std::vector<Block>& blocks, std::int32_t from, std::int32_t to,
                            const std::u16string& text, const std::u16string& target) {
  // The text goes in first and the link is laid over it afterwards, with positions looked up again
  // in the changed blocks. With from 4 and a text of 5 units, the link covers [4, 9). An empty
  // target leaves the text without a new link.
  Document doc{blocks};
  replace_text(doc, position_of(doc.blocks, from), position_of(doc.blocks, to), text, std::nullopt);
  if (!target.empty()) {
    const auto end = from + static_cast<std::int32_t>(text.size());
    apply_style_run(doc.blocks, position_of(doc.blocks, from), position_of(doc.blocks, end),
                    InlineKind::link, true, target);
  }
  return std::move(doc.blocks);
}

}  // namespace

// Both ends of a run count as inside it: a link over [3, 7) is found from offset 3 through 7, so a
// caret just behind it still finds it. Where two links touch, the one earlier in the run list
// wins. Images and autolinks count as links too.
std::optional<cmd::LinkAt> link_at(const std::vector<Block>& blocks, std::int32_t offset) {
  if (blocks.empty()) return std::nullopt;
  const dialect::BlockStarts starts = block_starts(blocks);
  const BlockPosition p = dialect::locate_offset(starts, offset);
  const Block& block = blocks[static_cast<std::size_t>(p.block)];
  if (!is_text_block(block)) return std::nullopt;
  for (const dialect::InlineRun& run : block.inline_text.runs) {
    const bool link = run.kind == InlineKind::link || run.kind == InlineKind::image ||
                      run.kind == InlineKind::autolink;
    if (!link || run.end <= run.start || run.start > p.offset || run.end < p.offset) continue;
    const std::int32_t base = starts[static_cast<std::size_t>(p.block)];
    const auto length = static_cast<std::int32_t>(block.inline_text.text.size());
    // Clamped to the text because substr throws when its start lies past the end.
    const std::int32_t a = std::clamp(run.start, 0, length);
    const std::int32_t b = std::clamp(run.end, a, length);
    return cmd::LinkAt{run.url, run.start + base, run.end + base,
                       block.inline_text.text.substr(static_cast<std::size_t>(a),
                                                     static_cast<std::size_t>(b - a))};
  }
  return std::nullopt;
}

// Works in one of two ways. A selection whose text is to stay is only restyled and remains
// selected; an empty target then takes the link off. Otherwise the link text replaces the
// selection, or goes in at the caret, and the caret ends up behind it.
std::optional<DocumentChange> set_link(const std::vector<Block>& blocks, Selection selection,
                                       const std::u16string& target,
                                       const std::u16string& link_text) {
  if (blocks.empty()) return std::nullopt;
  const std::u16string url = trim(target);
  const std::u16string text = dialect::editable_text(Document{blocks});
  const auto length = static_cast<std::int32_t>(text.size());
  // The anchor may lie after the caret: anchor 9 and caret 4 give f = 4 and e = 9.
  const std::int32_t f = std::clamp(std::min(selection.anchor, selection.caret), 0, length);
  const std::int32_t e = std::clamp(std::max(selection.anchor, selection.caret), f, length);
  const std::u16string_view selected = std::u16string_view(text).substr(
      static_cast<std::size_t>(f), static_cast<std::size_t>(e - f));
  std::vector<Block> copy;
  Selection after = selection;
  if (selection.anchor != selection.caret && (link_text.empty() || link_text == selected)) {
    copy = blocks;
    apply_style_run(copy, position_of(copy, f), position_of(copy, e), InlineKind::link,
                    !url.empty(), url);
  } else {
    if (url.empty()) return std::nullopt;
    // Without a link text the address itself becomes the visible text.
    const std::u16string inserted = one_line(link_text.empty() ? url : link_text);
    copy = put_link(blocks, f, e, inserted, url);
    const std::int32_t caret = f + static_cast<std::int32_t>(inserted.size());
    after = {caret, caret};
  }
  if (copy == blocks) return std::nullopt;
  return DocumentChange{std::move(copy), after, u"Link"};
}

// Unlike set_link, takes the target as given, untrimmed, and accepts an empty one, which puts the
// text in without a link.
std::optional<DocumentChange> replace_link(const std::vector<Block>& blocks, std::int32_t from,
                                           std::int32_t to, const std::u16string& link_text,
                                           const std::u16string& target) {
  if (blocks.empty()) return std::nullopt;
  const std::u16string text = one_line(link_text);
  std::vector<Block> copy = put_link(blocks, from, to, text, target);
  if (copy == blocks) return std::nullopt;
  const std::int32_t caret = std::min(from, to) + static_cast<std::int32_t>(text.size());
  return DocumentChange{std::move(copy), Selection{caret, caret}, u"Link"};
}

// Gives each reference a paragraph of its own, holding one object character under an attachment
// run. Selected text is removed first, and the caret ends behind the last attachment.
std::optional<DocumentChange> insert_attachment_blocks(
    const std::vector<Block>& blocks, Selection selection,
    const std::vector<dialect::AttachmentRef>& references, const std::u16string& name) {
  if (references.empty()) return std::nullopt;
  Document doc{blocks};
  dialect::ensure_block(doc);
  const auto [start, end] = selection_positions(doc.blocks, selection);
  BlockPosition p = start;
  if (selection.anchor != selection.caret) {
    EditRecord rec = replace_text(doc, start, end, u"", std::nullopt);
    if (rec.caret) p = *rec.caret;
  }
  std::vector<Block> fresh;
  for (const dialect::AttachmentRef& ref : references) {
    dialect::InlineText text(std::u16string(1, dialect::kObjectChar));
    dialect::InlineRun run;
    run.kind = InlineKind::attachment;
    run.start = 0;
    run.end = 1;
    run.attachment = ref;
    text.runs.push_back(std::move(run));
    fresh.push_back(Block::paragraph(std::move(text)));
  }
  // Counted here because fresh is moved away before the caret is worked out.
  const auto count = static_cast<std::int32_t>(fresh.size());
  const std::int32_t target = std::clamp(p.block, 0, count_of(doc.blocks) - 1);
  const Block& at = doc.blocks[static_cast<std::size_t>(target)];
  std::int32_t first = target;
  std::int32_t removed = 0;
  // A blank paragraph gives way to the attachments, unless it holds an object character, which
  // would be lost with it. After an object, a code block or the end of a text they go below; at
  // offset 0 of other text they go above, with first left at target.
  if (at.kind == BlockKind::empty ||
      (at.kind == BlockKind::paragraph && is_blank(at.text()) &&
       at.text().find(dialect::kObjectChar) == std::u16string::npos)) {
    removed = 1;
  } else if (at.is_object() || at.kind == BlockKind::code || p.offset >= at.text_length()) {
    first = target + 1;
  } else if (p.offset > 0) {
    // The newline splits the block at the caret: "ab|cd" in block 2 becomes "ab" in 2 and "cd" in
    // 3, and the attachments go in at 3, between the halves.
    replace_text(doc, BlockPosition{target, p.offset}, BlockPosition{target, p.offset}, u"\n",
                 std::nullopt);
    first = target + 1;
  }
  replace_blocks(doc, first, removed, std::move(fresh), std::nullopt);
  const dialect::BlockStarts starts = block_starts(doc.blocks);
  const std::int32_t last = std::clamp(first + count - 1, 0, count_of(doc.blocks) - 1);
  // The next block's start less one is the end of this block. With starts 0, 6, 8 and last = 1,
  // the caret is 7.
  const std::int32_t caret = starts[static_cast<std::size_t>(last) + 1] - 1;
  return DocumentChange{std::move(doc.blocks), Selection{caret, caret}, name};
}

// Replaces only what lies between the equal blocks at the front and at the back. From A B C D to A
// X D, i and j are both 1, so X replaces the two blocks B and C. Equal lists give no record.
std::optional<EditRecord> replace_all_blocks(Document& document, std::vector<Block> blocks) {
  dialect::ensure_block(document);
  if (blocks.empty()) blocks.push_back(Block::empty({}));
  const std::vector<Block>& old = document.blocks;
  const std::size_t shorter = std::min(old.size(), blocks.size());
  std::size_t i = 0;
  while (i < shorter && old[i] == blocks[i]) ++i;
  if (i == old.size() && i == blocks.size()) return std::nullopt;
  // Bounded by shorter - i so that no block counts as both front and back: from A A to A, i is 1
  // and j stays 0, which removes one block.
  std::size_t j = 0;
  while (j < shorter - i && old[old.size() - 1 - j] == blocks[blocks.size() - 1 - j]) ++j;
  std::vector<Block> middle(
      std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(i)),
      std::make_move_iterator(blocks.end() - static_cast<std::ptrdiff_t>(j)));
  return replace_blocks(document, static_cast<std::int32_t>(i),
                        static_cast<std::int32_t>(old.size() - i - j), std::move(middle),
                        std::nullopt);
}

// With equal block counts, makes one record for each stretch of differing blocks, ordered from the
// document's end to its start: changes in blocks 1, 4 and 5 give [4, 6), then [1, 2). With
// different counts, blocks no longer pair up by index, so a single replacement covers the change.
std::vector<EditRecord> replace_changed_blocks(Document& document, std::vector<Block> blocks) {
  dialect::ensure_block(document);
  if (blocks.empty()) blocks.push_back(Block::empty({}));
  std::vector<EditRecord> records;
  if (blocks.size() != document.blocks.size()) {
    if (std::optional<EditRecord> one = replace_all_blocks(document, std::move(blocks)))
      records.push_back(std::move(*one));
    return records;
  }
  // Runs are replaced from the last, so the starts taken once still hold before each of them.
  const dialect::BlockStarts starts = block_starts(document.blocks);
  std::size_t i = blocks.size();
  while (i > 0) {
    if (document.blocks[i - 1] == blocks[i - 1]) {
      --i;
      continue;
    }
    const std::size_t end = i;
    while (i > 0 && !(document.blocks[i - 1] == blocks[i - 1])) --i;
    std::vector<Block> run(std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(i)),
                           std::make_move_iterator(blocks.begin() + static_cast<std::ptrdiff_t>(end)));
    records.push_back(replace_blocks(document, static_cast<std::int32_t>(i),
                                     static_cast<std::int32_t>(end - i), std::move(run),
                                     std::nullopt, &starts));
  }
  return records;
}

// Cuts the tail before the head, so that the start position still holds when its turn comes. For 2
// to 5 in "hello world", the first cut leaves "hello" and the second "llo". Object blocks at
// either end are kept whole.
std::vector<Block> copy_range(const std::vector<Block>& blocks, std::int32_t a, std::int32_t b) {
  Document doc{blocks};
  dialect::ensure_block(doc);
  const dialect::BlockStarts starts = block_starts(doc.blocks);
  const BlockPosition s = dialect::locate_offset(starts, std::min(a, b));
  const BlockPosition t = dialect::locate_offset(starts, std::max(a, b));
  const std::int32_t n = count_of(doc.blocks);
  if (t.block + 1 < n) replace_blocks(doc, t.block + 1, n - t.block - 1, {}, std::nullopt);
  const Block& last = doc.blocks[static_cast<std::size_t>(t.block)];
  if (!last.is_object() && t.offset < last.text_length())
    replace_text(doc, t, BlockPosition{t.block, last.text_length()}, u"", std::nullopt);
  if (s.block > 0) replace_blocks(doc, 0, s.block, {}, std::nullopt);
  // The start block is now block 0, since those before it are gone.
  if (s.offset > 0 && !doc.blocks.front().is_object())
    replace_text(doc, BlockPosition{0, 0}, BlockPosition{0, s.offset}, u"", std::nullopt);
  return std::move(doc.blocks);
}

// A bare caret gives an empty string; the direction of the selection does not matter, as
// copy_range orders its ends.
std::u16string copy_as_markdown(const std::vector<Block>& blocks, Selection selection) {
  if (selection.anchor == selection.caret) return {};
  return exp::to_markdown(copy_range(blocks, selection.anchor, selection.caret));
}

}  // namespace wren::core::edit
