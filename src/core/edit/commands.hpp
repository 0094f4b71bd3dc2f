// The editor's formatting and insertion commands, run by number: block formats, inline styles,
// code, insertions of rules, tables, formulas, charts and nested notes, the text transforms and
// checkboxes. Each works on a copy of the blocks it is given and returns the whole new document
// with the selection to show and the undo name, or nothing when it does not apply or would
// change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dialect/block_shape.hpp"
#include "core/dialect/document.hpp"
#include "core/edit/edit_record.hpp"

namespace wren::core::edit {

// The numbers are an interface: menus, the editor and scripted formatting pass them.
enum class CommandKind : std::int32_t {
  heading1 = 0,
  heading2 = 1,
  heading3 = 2,
  heading4 = 3,
  heading5 = 4,
  heading6 = 5,
  paragraph = 6,
  bold = 7,
  italic = 8,
  underline = 9,
  strike = 10,
  ordered_list = 11,
  unordered_list = 12,
  checkbox_list = 13,
  blockquote = 14,
  code = 15,
  line = 16,
  upper_case = 17,
  lower_case = 18,
  title_case = 19,
  sentence_case = 20,
  sort_ascending = 21,
  sort_descending = 22,
  remove_duplicates = 23,
  make_one_paragraph = 24,
  remove_white_lines = 25,
  make_upper_case = 26,
  make_lower_case = 27,
  capitalize = 28,
  checked = 29,
  table = 30,
  mathjax = 31,
  chart = 32,
  note = 33,
};

// The undo name of a kind ("Checked" for 29, whose record names its own state); empty for a
// value outside the table.
std::u16string command_name(CommandKind kind);

// Runs one command. None for an empty document, an unknown kind, a refusal, or a result equal
// to the blocks given.
std::optional<DocumentChange> run_command(const std::vector<dialect::Block>& blocks,
                                          Selection selection, CommandKind kind);

// The lower and the higher selection offset as clamped positions.
std::pair<dialect::BlockPosition, dialect::BlockPosition> selection_positions(
    const std::vector<dialect::Block>& blocks, Selection selection);

// Blocks start … end converted to `target`, last first. None when one is an object block. A
// selection ending at offset 0 of a later block leaves that block out unless `caret_only`.
std::optional<std::vector<dialect::Block>> set_block_kind(const std::vector<dialect::Block>& blocks,
                                                          dialect::BlockPosition start,
                                                          dialect::BlockPosition end,
                                                          bool caret_only,
                                                          const dialect::BlockTarget& target);

// Sets the style over start … end, or clears it when the first selected character has it.
std::optional<std::vector<dialect::Block>> toggle_style(const std::vector<dialect::Block>& blocks,
                                                        dialect::BlockPosition start,
                                                        dialect::BlockPosition end,
                                                        dialect::InlineKind kind);

// Runs of `kind` cut from start … end in every text block, and with `set` one run carrying
// `target` put over each block's part of the range.
void apply_style_run(std::vector<dialect::Block>& blocks, dialect::BlockPosition start,
                     dialect::BlockPosition end, dialect::InlineKind kind, bool set,
                     const std::u16string& target);

// One block converted to code, or several joined into one code block. None over an object
// block, a heading, or a block holding tags or attachments, which code would swallow.
std::optional<std::vector<dialect::Block>> make_code_block(
    const std::vector<dialect::Block>& blocks, dialect::BlockPosition start,
    dialect::BlockPosition end, bool caret_only);

// Every checkbox item of blocks first … last set to the opposite of the first one's state;
// named "Checked" or "Unchecked" after that state. None without checkbox items.
std::optional<DocumentChange> toggle_checked(const std::vector<dialect::Block>& blocks,
                                             std::int32_t first, std::int32_t last,
                                             Selection selection);

// Entry i: the document offset where block i begins; the last entry is the text length + 1.
dialect::BlockStarts block_starts(const std::vector<dialect::Block>& blocks);

}  // namespace wren::core::edit
