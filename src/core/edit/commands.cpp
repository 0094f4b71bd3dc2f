/*
 * Turns an editor command and a selection into a new list of blocks, or into nothing when the
 * command is refused or changes nothing. `run_command` maps the selection's flat offsets to block
 * positions, picks one helper by command, and compares the helper's result with the input before
 * wrapping it, with the selection to show next, in a `DocumentChange`. The helpers edit a
 * `Document` built from a copy of the blocks, so a refusal halfway leaves the caller's blocks as
 * they were; `apply_style_run` alone works on the caller's vector in place. Flat offsets and
 * positions are tied together by `block_starts`, which counts one unit between neighbouring
 * blocks.
 */
#include "core/edit/commands.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/edit/document_edit.hpp"
#include "core/edit/edit_record.hpp"
#include "core/edit/text_transforms.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"
#include "web/new_blocks.hpp"

namespace wren::core::edit {

using dialect::Block;
using dialect::BlockKind;
using dialect::BlockPosition;
using dialect::BlockTarget;
using dialect::Document;
using dialect::InlineKind;

namespace {

// Both the size of the name table and the bound that `run_command` checks kinds against. Raising
// it without adding a name would leave a null pointer at the end of the table, and building a
// string from that is undefined.
constexpr std::int32_t kKindCount = 34;

// The kinds whose `inline_text` is read here. Styling passes over the other kinds, code blocks
// included, and leaves them as they are.
bool is_text_block(const Block& block) {
  return block.kind == BlockKind::paragraph || block.kind == BlockKind::heading ||
         block.kind == BlockKind::list_item || block.kind == BlockKind::quote;
}

// Looks at the whole block, not at the selected part: a run outside the selection counts too.
bool holds_run(const Block& block, InlineKind kind) {
  if (!is_text_block(block)) return false;
  return std::any_of(block.inline_text.runs.begin(), block.inline_text.runs.end(),
                     [kind](const dialect::InlineRun& r) { return r.kind == kind; });
}

// The last block a command over start … end takes in: a selection ending at the very start of
// a later block does not take that block.
std::int32_t last_block(BlockPosition start, BlockPosition end, bool caret_only) {
  // A selection from block 2 to offset 0 of block 4 gives 3, while a bare caret at offset 0 of
  // block 4 gives 4. The test on `start.block` keeps the result from falling before the first
  // block.
  if (!caret_only && end.offset == 0 && end.block > start.block) return end.block - 1;
  return end.block;
}

// Both ends are inclusive and may lie outside the document. A range with nothing in it, or an
// empty document, answers false.
template <class Pred>
bool any_in(const std::vector<Block>& blocks, std::int32_t first, std::int32_t last, Pred pred) {
  // The last index is clamped in signed arithmetic, so an empty document gives -1 and the loop
  // does not run.
  const std::int32_t stop = std::min(last, count_of(blocks) - 1);
  for (std::int32_t i = std::max(first, 0); i <= stop; ++i)
    if (pred(blocks[static_cast<std::size_t>(i)])) return true;
  return false;
}

// The member test as a plain function, so that it can be handed to `any_in`.
bool is_object(const Block& b) { return b.is_object(); }

// Equal but for the source range, which any rebuilt block loses: a command whose result differs
// only there changes nothing the user can see or save.
bool same_blocks(const std::vector<Block>& a, const std::vector<Block>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Blocks a command did not touch normally end here, so the copy below is made only for those
    // that differ in some way.
    if (a[i] == b[i]) continue;
    if (a[i].kind != b[i].kind) return false;
    // The copy takes over the other block's source range; whatever still differs after that is a
    // real change.
    Block x = a[i];
    x.source_start = b[i].source_start;
    x.source_end = b[i].source_end;
    if (x != b[i]) return false;
  }
  return true;
}

std::u16string fresh_name() { return widen(random_hex32()); }

// The caret right after block `index` of `blocks`.
Selection caret_after(const std::vector<Block>& blocks, std::int32_t index) {
  // `blocks` must hold at least one block: the clamp below needs an upper bound that is not under
  // 0.
  const dialect::BlockStarts starts = block_starts(blocks);
  index = std::clamp(index, 0, count_of(blocks) - 1);
  // The next block's start less the one unit between blocks is the end of this block. With text
  // lengths 5 and 1 the starts are 0, 6, 8, so the caret after block 1 is at 7.
  const std::int32_t at = starts[static_cast<std::size_t>(index) + 1] - 1;
  return {at, at};
}

// The object block put in at start, or in place of the selection; the new document and the
// selection right after the block. Splitting at a caret keeps both halves of its block.
std::pair<std::vector<Block>, Selection> insert_at(const std::vector<Block>& blocks,
                                                   BlockPosition start, BlockPosition end,
                                                   bool caret_only, Block block) {
  Document doc{blocks};
  // For a caret, `start` is passed as both ends, which makes the replaced range empty.
  EditRecord rec = insert_object_block(doc, start, caret_only ? start : end, std::move(block));
  // The caret in the record tells which block the object ended up in, as a split can move it past
  // `start.block`. Without one the start block is used.
  const std::int32_t index = rec.caret ? rec.caret->block : start.block;
  Selection after = caret_after(doc.blocks, index);
  return {std::move(doc.blocks), after};
}

// The object block put in beside the object block that holds the caret: below it for a caret
// after it, above for one before, on a paragraph of its own, an empty block between the two
// (two tables in a row would read back as one). The caret goes right after the new block.
std::pair<std::vector<Block>, Selection> insert_beside(const std::vector<Block>& blocks,
                                                       BlockPosition caret, Block block) {
  Document doc{blocks};
  // Any offset above 0 in an object block counts as being after it.
  const bool below = caret.offset > 0;
  std::vector<Block> pieces;
  // The empty block always goes on the side facing the old object: first when inserting below,
  // last when inserting above.
  if (below) pieces.push_back(Block::empty({}));
  pieces.push_back(without_source_range(std::move(block)));
  if (!below) pieces.push_back(Block::empty({}));
  // Nothing is taken out, the two pieces only push later blocks down. For a caret after block 3,
  // the empty block becomes 4 and the new object 5, hence the + 2 below. For a caret before block
  // 3, the object becomes 3, the empty block 4 and the old object 5.
  replace_blocks(doc, caret.block + (below ? 1 : 0), 0, std::move(pieces), std::nullopt);
  const Selection after = caret_after(doc.blocks, caret.block + (below ? 2 : 0));
  return {std::move(doc.blocks), after};
}

std::optional<std::vector<Block>> run_transform(const std::vector<Block>& blocks,
                                                BlockPosition from, BlockPosition to,
                                                CommandKind kind) {
  // Kinds that share a line do the same to the text. They differ in what `run_command` passes as
  // the range when there is only a caret.
  switch (kind) {
    case CommandKind::upper_case:
    case CommandKind::make_upper_case: return transform_range(blocks, from, to, upper_case);
    case CommandKind::lower_case:
    case CommandKind::make_lower_case: return transform_range(blocks, from, to, lower_case);
    case CommandKind::title_case:
    case CommandKind::capitalize: return transform_range(blocks, from, to, title_case);
    case CommandKind::sentence_case: return transform_range(blocks, from, to, sentence_case);
    default: return std::nullopt;
  }
}

}  // namespace

// The table is indexed by the numeric value of the kind, so its order must follow the enumerators.
// A value outside the table gives an empty name.
std::u16string command_name(CommandKind kind) {
  static const std::array<const char16_t*, kKindCount> names = {u"Heading",
                                                                u"Heading",
                                                                u"Heading",
                                                                u"Heading",
                                                                u"Heading",
                                                                u"Heading",
                                                                u"Paragraph",
                                                                u"Bold",
                                                                u"Italic",
                                                                u"Underline",
                                                                u"Strike",
                                                                u"Ordered List",
                                                                u"Unordered List",
                                                                u"Checkbox List",
                                                                u"Blockquote",
                                                                u"Code",
                                                                u"Line",
                                                                u"Upper Case",
                                                                u"Lower Case",
                                                                u"Title Case",
                                                                u"Sentence Case",
                                                                u"Sort Ascending",
                                                                u"Sort Descending",
                                                                u"Remove Duplicates",
                                                                u"Make One Paragraph",
                                                                u"Remove White Lines",
                                                                u"Make Upper Case",
                                                                u"Make Lower Case",
                                                                u"Capitalize",
                                                                u"Checked",
                                                                u"Table",
                                                                u"Mathjax",
                                                                u"Chart",
                                                                u"Note"};
  const auto k = static_cast<std::int32_t>(kind);
  if (k < 0 || k >= kKindCount) return {};
  return names[static_cast<std::size_t>(k)];
}

// One entry for each block plus a closing one, each block taking its length and one unit more.
// Lengths 3, 0 and 5 give 0, 4, 5, 11: an empty block still has an offset of its own.
dialect::BlockStarts block_starts(const std::vector<Block>& blocks) {
  dialect::BlockStarts starts;
  starts.reserve(blocks.size() + 1);
  std::int32_t at = 0;
  starts.push_back(0);
  for (const Block& b : blocks) {
    at += b.text_length() + 1;
    starts.push_back(at);
  }
  // The closing entry then reads the same as for a document of one empty block.
  if (blocks.empty()) starts.back() = 1;
  return starts;
}

std::pair<BlockPosition, BlockPosition> selection_positions(const std::vector<Block>& blocks,
                                                            Selection selection) {
  const dialect::BlockStarts starts = block_starts(blocks);
  // The caret may stand before the anchor when selecting backwards. Ordering the two here lets the
  // commands rely on start not being after end.
  const std::int32_t lo = std::min(selection.anchor, selection.caret);
  const std::int32_t hi = std::max(selection.anchor, selection.caret);
  return {dialect::locate_offset(starts, lo), dialect::locate_offset(starts, hi)};
}

std::optional<std::vector<Block>> set_block_kind(const std::vector<Block>& blocks,
                                                 BlockPosition start, BlockPosition end,
                                                 bool caret_only, const BlockTarget& target) {
  // The end is clamped to the document, since the loop below indexes up to it.
  const std::int32_t last = std::min(last_block(start, end, caret_only), count_of(blocks) - 1);
  // One object block in the range refuses the whole command, before anything is converted.
  if (any_in(blocks, start.block, last, is_object)) return std::nullopt;
  Document doc{blocks};
  // Backwards: a conversion may put several blocks in place of one.
  for (std::int32_t i = last; i >= start.block; --i) convert_block(doc, i, target);
  return std::move(doc.blocks);
}

// Sets or clears one style over the range, block by block; blocks without inline text are passed
// over. The vector is moved into a `Document` and handed back at the end, so it must not be read
// in between.
void apply_style_run(std::vector<Block>& blocks, BlockPosition start, BlockPosition end,
                     InlineKind kind, bool set, const std::u16string& target) {
  Document doc{std::move(blocks)};
  const std::int32_t stop = std::min(end.block, count_of(doc.blocks) - 1);
  for (std::int32_t i = std::max(start.block, 0); i <= stop; ++i) {
    // This refers into `doc.blocks`, so it must not be used after `replace_blocks` has run. That
    // call is the last step of the pass for this reason.
    const Block& block = doc.blocks[static_cast<std::size_t>(i)];
    if (!is_text_block(block)) continue;
    const auto length = static_cast<std::int32_t>(block.inline_text.text.size());
    // Only the first and last blocks are cut by the offsets. From offset 4 of block 1 to offset 2
    // of block 3, block 1 is styled from 4 to its end, block 2 whole, and block 3 from 0 to 2.
    const std::int32_t from = i == start.block ? std::clamp(start.offset, 0, length) : 0;
    const std::int32_t to = i == end.block ? std::clamp(end.offset, 0, length) : length;
    // Skips empty blocks, a start at the end of its block and an end at offset 0, where no run
    // could cover any text.
    if (from >= to) continue;
    Block changed =
        replace_block_inline(block, set_style_run(block.inline_text, from, to, kind, set, target));
    // One block takes the place of one, so `stop` and the indices still to come stay valid.
    if (changed != block) replace_blocks(doc, i, 1, {std::move(changed)}, std::nullopt);
  }
  blocks = std::move(doc.blocks);
}

// The first selected character alone decides the direction, and the whole range then gets the same
// state. With "ab" bold and "cd" plain, selecting "abcd" clears bold; with the order reversed, it
// makes all four bold.
std::optional<std::vector<Block>> toggle_style(const std::vector<Block>& blocks,
                                               BlockPosition start, BlockPosition end,
                                               InlineKind kind) {
  if (blocks.empty()) return std::nullopt;
  BlockPosition probe = start;
  const auto& first =
      blocks[static_cast<std::size_t>(std::clamp(start.block, 0, count_of(blocks) - 1))];
  // A selection starting at the end of a block has no character of that block in it, so the next
  // block's first character is probed instead. Starting at offset 3 of "abc" in block 0, the probe
  // is offset 0 of block 1.
  if (start.offset >= first.text_length() && start.block + 1 < count_of(blocks))
    probe = {start.block + 1, 0};
  const Block& at =
      blocks[static_cast<std::size_t>(std::clamp(probe.block, 0, count_of(blocks) - 1))];
  const bool present =
      is_text_block(at) && std::any_of(at.inline_text.runs.begin(), at.inline_text.runs.end(),
                                       [&](const dialect::InlineRun& r) {
                                         // A run covers its start but not its end: one from 2 to 5
                                         // counts for a probe at 2 or 4, not at 5.
                                         return r.kind == kind && r.start <= probe.offset &&
                                                r.end > probe.offset;
                                       });
  std::vector<Block> copy = blocks;
  apply_style_run(copy, start, end, kind, !present, {});
  return copy;
}

// Refuses objects, headings, and blocks with tags or attachments anywhere in them. A single block
// is converted in place, several are joined into one code block.
std::optional<std::vector<Block>> make_code_block(const std::vector<Block>& blocks,
                                                  BlockPosition start, BlockPosition end,
                                                  bool caret_only) {
  const std::int32_t last = std::min(last_block(start, end, caret_only), count_of(blocks) - 1);
  // Code text has no runs: tags and attachment references would be lost in it.
  const bool refused = any_in(blocks, start.block, last, [](const Block& b) {
    return b.is_object() || b.kind == BlockKind::heading || holds_run(b, InlineKind::tag) ||
           holds_run(b, InlineKind::attachment);
  });
  // The second test also catches a start beyond the last block, which the clamp above leaves
  // greater than `last`.
  if (refused || start.block > last) return std::nullopt;
  Document doc{blocks};
  if (start.block == last) {
    convert_block(doc, start.block, BlockTarget{6, 1, false});
    return std::move(doc.blocks);
  }
  // Each block becomes a line and an empty block an empty line: "ab", "" and "c" give "ab\n\nc".
  // Only the text is carried over, so bold and other styles go.
  std::u16string body;
  for (std::int32_t i = start.block; i <= last; ++i) {
    if (i > start.block) body += u'\n';
    body += blocks[static_cast<std::size_t>(i)].text();
  }
  replace_blocks(doc, start.block, last - start.block + 1, {Block::code(std::move(body), {})},
                 std::nullopt);
  return std::move(doc.blocks);
}

// Brings all checkbox items in the range to one state, the opposite of the first item's. Blocks of
// other kinds in between are ignored, and without any checkbox item there is no change.
std::optional<DocumentChange> toggle_checked(const std::vector<Block>& blocks, std::int32_t first,
                                             std::int32_t last, Selection selection) {
  std::vector<std::int32_t> items;
  const std::int32_t stop = std::min(last, count_of(blocks) - 1);
  for (std::int32_t i = std::max(first, 0); i <= stop; ++i) {
    const Block& b = blocks[static_cast<std::size_t>(i)];
    if (b.kind == BlockKind::list_item && b.list_type == dialect::ListType::checkbox)
      items.push_back(i);
  }
  if (items.empty()) return std::nullopt;
  // If the first item is checked and the second is not, the target is unchecked, and only the
  // first is touched.
  const bool target = !blocks[static_cast<std::size_t>(items.front())].is_checked();
  Document doc{blocks};
  // `set_checked` is not told the wanted state, so items already in it must be left out.
  for (std::int32_t i : items)
    if (doc.blocks[static_cast<std::size_t>(i)].is_checked() != target) set_checked(doc, i);
  return DocumentChange{std::move(doc.blocks), selection, target ? u"Checked" : u"Unchecked"};
}

std::optional<DocumentChange> run_command(const std::vector<Block>& blocks, Selection selection,
                                          CommandKind kind) {
  // The code below indexes the block at the caret, which needs a block to be there.
  if (blocks.empty()) return std::nullopt;
  const auto k = static_cast<std::int32_t>(kind);
  // A kind made from a raw number can be outside the enumeration, and the switch has no default to
  // catch it.
  if (k < 0 || k >= kKindCount) return std::nullopt;
  const auto [start, end] = selection_positions(blocks, selection);
  const bool caret_only = selection.anchor == selection.caret;
  // Used by commands that work on whole blocks. Insertions and styling use `end` itself, as they
  // need the exact offset.
  const std::int32_t last = last_block(start, end, caret_only);
  // A caret before or after a table, rule or embed (the end of a note that ends in one) takes
  // an insertion beside that block; only a selection over one refuses it.
  const bool caret_at_object =
      caret_only && blocks[static_cast<std::size_t>(start.block)].is_object();

  std::optional<std::vector<Block>> result;
  // Most commands keep the selection; insertions and the commands that drop or join blocks set a
  // new one.
  Selection after = selection;
  switch (kind) {
    case CommandKind::heading1:
    case CommandKind::heading2:
    case CommandKind::heading3:
    case CommandKind::heading4:
    case CommandKind::heading5:
    case CommandKind::heading6:
      // The level comes from the enumerator's value, 0 to 5 giving levels 1 to 6. The heading
      // kinds must therefore stay first and in order, as the name table also expects.
      result = set_block_kind(blocks, start, end, caret_only, BlockTarget{1, k + 1, false});
      break;
    case CommandKind::paragraph:
      result = set_block_kind(blocks, start, end, caret_only, BlockTarget{0, 1, false});
      break;
    case CommandKind::ordered_list:
      result = set_block_kind(blocks, start, end, caret_only, BlockTarget{3, 1, false});
      if (result) {
        Document doc{std::move(*result)};
        // The range reaches two blocks past each side of the selection, so that list items next to
        // the new ones can take part in the numbering.
        renumber_lists(doc, start.block - 2, last + 2);
        result = std::move(doc.blocks);
      }
      break;
    case CommandKind::unordered_list:
      result = set_block_kind(blocks, start, end, caret_only, BlockTarget{2, 1, false});
      break;
    case CommandKind::checkbox_list:
      result = set_block_kind(blocks, start, end, caret_only, BlockTarget{4, 1, false});
      break;
    case CommandKind::blockquote:
      result = set_block_kind(blocks, start, end, caret_only, BlockTarget{5, 1, false});
      break;
    case CommandKind::bold:
    case CommandKind::italic:
    case CommandKind::underline:
    case CommandKind::strike: {
      // With no range there is no text to put a run on.
      if (caret_only) return std::nullopt;
      const InlineKind run = kind == CommandKind::bold        ? InlineKind::bold
                             : kind == CommandKind::italic    ? InlineKind::italic
                             : kind == CommandKind::underline ? InlineKind::underline
                                                              : InlineKind::strikethrough;
      result = toggle_style(blocks, start, end, run);
      break;
    }
    case CommandKind::code: result = make_code_block(blocks, start, end, caret_only); break;
    case CommandKind::line:
    case CommandKind::table:
    case CommandKind::mathjax:
    case CommandKind::chart: {
      // This tests up to `end.block`, not `last`: a selection ending at offset 0 of a table
      // refuses the insertion, although a change to a heading would go through.
      if (!caret_at_object && any_in(blocks, start.block, end.block, is_object))
        return std::nullopt;
      Block block;
      if (kind == CommandKind::line) {
        block = Block::rule(u"---");
      } else {
        const web::PageKind page = kind == CommandKind::table     ? web::PageKind::table
                                   : kind == CommandKind::mathjax ? web::PageKind::formula
                                                                  : web::PageKind::chart;
        block = web::default_block_content(page, fresh_name());
      }
      auto [inserted, sel] = caret_at_object
                                 ? insert_beside(blocks, start, std::move(block))
                                 : insert_at(blocks, start, end, caret_only, std::move(block));
      result = std::move(inserted);
      after = sel;
      break;
    }
    case CommandKind::note: {
      // An attachment anywhere in a touched block refuses the note, even with a bare caret in that
      // block.
      if (!caret_at_object && any_in(blocks, start.block, end.block, [](const Block& b) {
            return b.is_object() || holds_run(b, InlineKind::attachment);
          }))
        return std::nullopt;
      Block note = Block::embed(dialect::EmbedKind::note, fresh_name(), {}, {});
      auto [inserted, sel] = caret_at_object
                                 ? insert_beside(blocks, start, std::move(note))
                                 : insert_at(blocks, start, end, caret_only, std::move(note));
      result = std::move(inserted);
      after = sel;
      break;
    }
    case CommandKind::upper_case:
    case CommandKind::lower_case:
    case CommandKind::title_case:
    case CommandKind::sentence_case:
      // These four need a selection; the "make" kinds below fall back on the word at the caret.
      if (caret_only) return std::nullopt;
      result = run_transform(blocks, start, end, kind);
      break;
    case CommandKind::make_upper_case:
    case CommandKind::make_lower_case:
    case CommandKind::capitalize: {
      BlockPosition from = start, to = end;
      if (caret_only) {
        // The word comes as flat offsets into the whole document, so it is mapped to block
        // positions before the transform.
        const auto [a, b] = word_range_at(blocks, selection.caret);
        // No word at the caret, so there is nothing to change.
        if (a >= b) return std::nullopt;
        const dialect::BlockStarts starts = block_starts(blocks);
        from = dialect::locate_offset(starts, a);
        to = dialect::locate_offset(starts, b);
      }
      result = run_transform(blocks, from, to, kind);
      break;
    }
    case CommandKind::sort_ascending:
    case CommandKind::sort_descending:
      if (caret_only) return std::nullopt;
      // Whole blocks are sorted, so `last` is used: a block the selection only reaches at offset 0
      // stays where it is.
      result = sort_blocks(blocks, start.block, last, kind == CommandKind::sort_ascending);
      break;
    case CommandKind::remove_duplicates:
    case CommandKind::make_one_paragraph:
    case CommandKind::remove_white_lines:
      if (kind == CommandKind::remove_duplicates)
        result = edit::remove_duplicates(blocks, start.block, last);
      else if (kind == CommandKind::remove_white_lines)
        result = edit::remove_white_lines(blocks, start.block, last);
      else
        result = edit::make_one_paragraph(blocks, start.block, last);
      // These can shorten the document, and the old end of the selection might then lie beyond it.
      // The caret collapses to the start, which lies before the text that is dropped or joined.
      after = {selection.start(), selection.start()};
      break;
    // Returns directly because the change carries its own name, "Checked" or "Unchecked", rather
    // than the one from the table.
    case CommandKind::checked: return toggle_checked(blocks, start.block, last, selection);
  }
  // Refusal and a result equal to the input look the same to the caller. The new selection is
  // dropped as well: removing duplicates where there are none does not collapse the selection.
  if (!result || same_blocks(*result, blocks)) return std::nullopt;
  return DocumentChange{std::move(*result), after, command_name(kind)};
}

}  // namespace wren::core::edit
