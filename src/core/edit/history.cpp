#include "core/edit/history.hpp"

#include <algorithm>
#include <utility>

namespace wren::core::edit {

using namespace dialect;

namespace {

const std::u16string kTypingName = u"Typing";

UndoRun run_of(EditRecord& record) {
  return UndoRun{record.first, record.inserted, std::move(record.old_blocks)};
}

bool replaying(const UndoStack& stack) { return stack.undoing || stack.redoing; }

void push_step(UndoStack& stack, UndoGroup group) {
  stack.redo.clear();
  stack.typing_open = false;
  stack.undo.push_back(std::move(group));
}

// Where typing ends: the caret after it when known. The record's own text range is the
// shortest difference of the texts, which slides along a run of equal units ("u" typed before
// "ut" reads as typed after it), so it only stands in when no caret came with the edit.
std::int32_t typing_end_of(const EditRecord& record, const std::optional<Selection>& after) {
  if (after && after->anchor == after->caret) return after->caret;
  return record.text_start + static_cast<std::int32_t>(record.text_inserted.size());
}

// An edit made at the caret where the open typing ended: typing (the caret moves over what was
// put in), Backspace (back over what was removed) or Delete (the caret stays). The record's
// range may only lie at or after that caret, wherever the difference slid it.
bool continues_at_caret(const EditRecord& record, const std::optional<Selection>& before,
                        const std::optional<Selection>& after, std::int32_t typing_end) {
  if (!before || !after || before->anchor != before->caret || after->anchor != after->caret ||
      before->caret != typing_end)
    return false;
  const auto inserted = static_cast<std::int32_t>(record.text_inserted.size());
  const std::int32_t moved = after->caret - before->caret;
  if (record.text_removed == 0)
    return inserted > 0 && moved == inserted && record.text_start >= before->caret;
  if (inserted != 0) return false;
  if (moved == -record.text_removed) return record.text_start >= after->caret;
  return moved == 0 && record.text_start >= before->caret;
}

// Takes the top group of `from`, replays it and pushes its inverse onto `to`.
std::optional<EditBatch> replay(UndoStack& stack, Document& document, std::vector<UndoGroup>& from,
                                std::vector<UndoGroup>& to, bool& flag) {
  if (from.empty()) return std::nullopt;
  UndoGroup group = std::move(from.back());
  from.pop_back();
  stack.typing_open = false;
  flag = true;
  EditBatch batch;
  batch.records.reserve(group.runs.size());
  for (UndoRun& run : group.runs)
    batch.records.push_back(
        replace_blocks(document, run.index, run.count, std::move(run.blocks), std::nullopt));
  UndoGroup inverse;
  inverse.name = group.name;
  inverse.before = group.after;
  inverse.after = group.before;
  inverse.runs.reserve(batch.records.size());
  for (auto it = batch.records.rbegin(); it != batch.records.rend(); ++it)
    inverse.runs.push_back(UndoRun{it->first, it->inserted, it->old_blocks});
  to.push_back(std::move(inverse));
  flag = false;
  batch.selection = group.before;
  batch.name = std::move(group.name);
  return batch;
}

}  // namespace

void record_undo(UndoStack& stack, EditRecord record, std::u16string name,
                 std::optional<Selection> before, std::optional<Selection> after) {
  if (replaying(stack) || !record.changed) return;
  UndoGroup group;
  group.name = std::move(name);
  group.runs.push_back(run_of(record));
  group.before = before;
  group.after = after;
  push_step(stack, std::move(group));
}

void record_undo_group(UndoStack& stack, std::vector<EditRecord> records, std::u16string name,
                       std::optional<Selection> before, std::optional<Selection> after) {
  if (records.empty() || replaying(stack)) return;
  if (std::none_of(records.begin(), records.end(), [](const EditRecord& r) { return r.changed; }))
    return;
  UndoGroup group;
  group.name = std::move(name);
  group.runs.reserve(records.size());
  for (auto it = records.rbegin(); it != records.rend(); ++it) group.runs.push_back(run_of(*it));
  group.before = before;
  group.after = after;
  push_step(stack, std::move(group));
}

bool join_last_steps(UndoStack& stack) {
  if (stack.undo.size() < 2) return false;
  UndoGroup top = std::move(stack.undo.back());
  stack.undo.pop_back();
  UndoGroup& lower = stack.undo.back();
  // Runs replay the most recent edit first: the top step's runs go in front.
  top.runs.insert(top.runs.end(), std::make_move_iterator(lower.runs.begin()),
                  std::make_move_iterator(lower.runs.end()));
  lower.runs = std::move(top.runs);
  lower.after = top.after;
  lower.typing = false;
  stack.typing_open = false;
  return true;
}

void record_typing(UndoStack& stack, EditRecord record, std::optional<Selection> before,
                   std::optional<Selection> after) {
  if (replaying(stack) || !record.changed) return;
  stack.redo.clear();
  if (stack.typing_open && !stack.undo.empty() && stack.undo.back().typing) {
    UndoGroup& group = stack.undo.back();
    if (record.text_start == group.typing_end ||
        record.text_start + record.text_removed == group.typing_end ||
        continues_at_caret(record, before, after, group.typing_end)) {
      group.after = after;
      group.typing_end = typing_end_of(record, after);
      UndoRun run = run_of(record);
      UndoRun& front = group.runs.front();
      // Replaying the new run puts back exactly the blocks the front run replaces, so the two
      // replay as one: keep the older copy and drop the newer. Typing into one block then holds
      // one copy of it however long the typing goes on, and nothing is inserted in front.
      if (run.index == front.index && run.blocks.size() == static_cast<std::size_t>(front.count)) {
        front.count = run.count;
      } else {
        group.runs.insert(group.runs.begin(), std::move(run));
      }
      return;
    }
  }
  UndoGroup group;
  group.name = kTypingName;
  group.typing_end = typing_end_of(record, after);
  group.runs.push_back(run_of(record));
  group.before = before;
  group.after = after;
  group.typing = true;
  stack.undo.push_back(std::move(group));
  stack.typing_open = true;
}

std::optional<EditBatch> undo(UndoStack& stack, Document& document) {
  return replay(stack, document, stack.undo, stack.redo, stack.undoing);
}

std::optional<EditBatch> redo(UndoStack& stack, Document& document) {
  return replay(stack, document, stack.redo, stack.undo, stack.redoing);
}

}  // namespace wren::core::edit
