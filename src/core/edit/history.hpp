// Recording edits into the undo history and replaying it. A step is recorded once, after the
// edit was made, from its EditRecords; undo and redo replay a step's runs through
// `replace_blocks`, which yields the records of the inverse step for the other stack.
//
// Consecutive typing joins the open "Typing" step when it starts (or, for Backspace, ends)
// where the collected typing ended; any other recording closes that step.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/edit/edit_record.hpp"
#include "core/edit/undo.hpp"

namespace wren::core::edit {

// The result of an undo or redo: the replacements just made in replay order, the selection to
// restore (none: keep the current one) and the step's name.
struct EditBatch {
  std::vector<EditRecord> records;
  std::optional<Selection> selection;
  std::u16string name;
};

// One edit as a step of its own. Ignored while a replay runs and when it changed nothing.
void record_undo(UndoStack& stack, EditRecord record, std::u16string name,
                 std::optional<Selection> before, std::optional<Selection> after);

// The records of one step, in the order they were made. Ignored while a replay runs and when no
// record changed anything; records that changed nothing are kept as runs.
void record_undo_group(UndoStack& stack, std::vector<EditRecord> records, std::u16string name,
                       std::optional<Selection> before, std::optional<Selection> after);

// A typing edit: joins the open typing step when it continues where that one ended, else
// opens a new "Typing" step. Always empties redo when it records.
void record_typing(UndoStack& stack, EditRecord record, std::optional<Selection> before,
                   std::optional<Selection> after);

// The top step folded into the one below it, as one step from the lower one's selection before
// to the top one's after: the slices of a paste too big for one turn of the main loop undo
// together. False, and nothing changed, with fewer than two steps.
bool join_last_steps(UndoStack& stack);

// Replays the top step of the undo (redo) history and moves its inverse to the other one.
// None, and nothing changed, when that history is empty.
std::optional<EditBatch> undo(UndoStack& stack, dialect::Document& document);
std::optional<EditBatch> redo(UndoStack& stack, dialect::Document& document);

}  // namespace wren::core::edit
