// The undo history of one editor and the result of the typing rules, as data. A step of the
// history is a named group of block replacements with the selections before and after it;
// replaying a group's runs through `replace_blocks` reverses the step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/edit/edit_record.hpp"

namespace wren::core::edit {

// One block replacement of a group: `count` blocks at `index` replaced by `blocks`. Made from
// an EditRecord as (first, inserted, old_blocks), so replaying it reverses the record.
struct UndoRun {
  std::int32_t index = 0;
  std::int32_t count = 0;
  std::vector<dialect::Block> blocks;
};

// One step of the history. On the undo stack `before` is the selection before the step and
// `after` the one after it; on the redo stack the two are swapped, so `before` is always what
// replaying the group restores.
struct UndoGroup {
  std::u16string name;
  std::vector<UndoRun> runs;  // in replay order, the most recent edit first
  std::optional<Selection> before;
  std::optional<Selection> after;
  bool typing = false;           // the group collects typing and may take more
  std::int32_t typing_end = -1;  // document offset where the collected typing ends
};

struct UndoStack {
  std::vector<UndoGroup> undo;  // oldest first
  std::vector<UndoGroup> redo;
  bool typing_open = false;  // the top undo group may still take typing
  bool undoing = false;      // a replay is running: nothing is recorded
  bool redoing = false;

  // Forgets the whole history, as when the document is replaced by newly loaded Markdown.
  void clear();
};

enum class TypingKind : std::int32_t {
  typing = 0,      // a plain text edit, which may join the open typing step
  line_break = 1,  // Enter ended a block
  unlist = 2,      // Backspace unwrapped a list item or quote
  drop_empty_before = 3,
  drop_empty_after = 4,
  select_object = 5,
};

// What an edit did: its records in the order they were applied and where the caret goes, or
// a range to select instead.
struct TypingResult {
  std::vector<EditRecord> records;
  dialect::BlockPosition caret;
  std::optional<std::pair<dialect::BlockPosition, dialect::BlockPosition>> select;
  TypingKind kind = TypingKind::typing;
};

}  // namespace wren::core::edit
