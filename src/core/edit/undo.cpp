/*
 * Empties both stacks and closes typing, leaving the replay flags alone.
 */
#include "core/edit/undo.hpp"

namespace wren::core::edit {

void UndoStack::clear() {
  undo.clear();
  redo.clear();
  typing_open = false;
}

}  // namespace wren::core::edit
