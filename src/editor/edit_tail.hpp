// What the editor's sources share about edit records: their shape without the old blocks (what
// the edit tail reads), the layout hint folded from a sequence of them, and the partial rebuild
// of the block start table from the block before the first one they touched.
#pragma once

#include <vector>

#include "core/dialect/document.hpp"
#include "core/edit/edit_record.hpp"
#include "editor/layout_engine.hpp"

namespace wren::editor {

core::edit::EditRecord record_shape(const core::edit::EditRecord& record);
UpdateHint fold_hint(const std::vector<core::edit::EditRecord>& records);
void rebuild_starts_from(core::dialect::BlockStarts& starts,
                         const core::dialect::Document& document,
                         const std::vector<core::edit::EditRecord>& records);

}  // namespace wren::editor
