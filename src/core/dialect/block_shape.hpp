// The shape of a block without its text, and the operations on inline texts that edits need.
//
// Editing rebuilds blocks from two things: a `BlockSpec` (kind, level, markers, spacing,
// fences) and an inline text. This file holds the rules that turn the two into blocks (one per
// line, and what shape the line after a line break takes), the conversion of a block to the
// shape a format command asks for, joining and normalising inline texts, and `TextEdit`, the
// single text replacement with which offsets are carried across an edit.
//
// Everything here is a pure function over values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::dialect {

// A block's shape. Each field mirrors the `Block` field of the same name; `kind` is its own
// numbering (not `BlockKind`).
struct BlockSpec {
  std::int32_t kind = 0;  // 0 paragraph, 1 heading, 2 list item, 3 quote, 4 code
  std::int32_t level = 1;
  std::optional<std::u16string> heading_marker;
  std::u16string marker_space = u" ";
  std::u16string heading_tail;
  std::optional<std::u16string> setext_underline;
  ListType list_type = ListType::bullet;
  std::u16string marker;
  std::u16string indent;
  std::u16string info;
  std::u16string open_fence = u"```";
  std::u16string close_fence = u"```";

  // The shape of an existing block; the paragraph shape for kinds without one.
  static BlockSpec from_block(const Block& block);

  // The blocks of this shape around `text`. A code shape never splits, nor does a list item
  // shape unless `keep_spec`; any other shape gives one block per LF-separated line. Without
  // `keep_spec` each line after the first takes the continuation of the shape before it.
  std::vector<Block> build(const InlineText& text, bool keep_spec) const;

  // The shape of the line after a line break; `more_follows` says whether text follows it.
  BlockSpec continuation(bool more_follows) const;

  bool operator==(const BlockSpec&) const = default;
};

// What a block-format command asks a block to become.
struct BlockTarget {
  // 0 paragraph, 1 heading, 2 bullet list, 3 numbered list, 4 checkbox list, 5 quote, 6 code.
  std::int32_t target = 0;
  std::int32_t level = 1;  // heading level, or quote depth
  bool checked = false;    // for a checkbox list
};

// One replacement in a document's editable text: `removed` units at `start` replaced by
// `inserted`.
struct TextEdit {
  std::int32_t start = 0;
  std::int32_t removed = 0;
  std::u16string inserted;

  // Carries an offset across the edit. An offset inside the removed range, or at `start` of
  // a pure insertion, goes to the start of the inserted text for a negative bias and to its
  // end otherwise; the end of a non-empty removed range goes to the end of the inserted text.
  std::int32_t map_offset(std::int32_t offset, std::int32_t bias) const;

  bool operator==(const TextEdit&) const = default;
};

// Exactly one block of the shape around `text`, its source range unset. A paragraph shape over
// blank text without runs or LF gives an empty block; headings carry no tags, paragraphs, list
// items and quotes get their tag runs found anew; a code block takes fences long enough for
// its text.
Block block_from_spec(const BlockSpec& spec, InlineText text);

// "1." numbered, "[ ]" checkbox, "-" bullet and any other type.
std::u16string_view default_list_marker(ListType type);

// `a` followed by `b`, both without marks; runs of the same style that touch merge.
InlineText concat_inline(InlineText a, InlineText b);

// Runs of the kinds bold … autolink that overlap or touch and agree in kind, `url` and `tag`
// merge into one (the first one's other fields kept); tag and attachment runs and empty runs
// pass unchanged. The result is in `run_order`: start ascending, end descending, kind ascending.
std::vector<InlineRun> normalize_runs(std::vector<InlineRun> runs);

// The single replacement that turns `old_text` into `new_text`: the common prefix, then the
// common suffix of what is left, are skipped. `base` is added to the start.
TextEdit diff_edit(std::u16string_view old_text, std::u16string_view new_text, std::int32_t base);

// True for the empty text and for text of only TAB, LF, CR, space and U+00A0: the blank test of
// block edits (narrower than `wren::core::is_blank`).
bool is_edit_blank(std::u16string_view text);

}  // namespace wren::core::dialect

namespace wren::core::edit {

// The shape a block gets when a format command turns it into `target`. A block that already
// has the asked format keeps its markers (a heading of the same level written with "#", a list
// item of the same type, a code block).
dialect::BlockSpec convert_block_to_spec(const dialect::BlockTarget& target,
                                         const dialect::Block& block);

}  // namespace wren::core::edit
