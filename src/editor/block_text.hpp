// The editable text of a block as a view, without the copy `Block::text` makes: the editor
// reads it on every key.
#pragma once

#include <string_view>

#include "core/dialect/document.hpp"

namespace wren::editor {

inline std::u16string_view block_text_view(const core::dialect::Block& block) {
  using core::dialect::BlockKind;
  static constexpr char16_t kObject[] = {core::dialect::kObjectChar, 0};
  switch (block.kind) {
    case BlockKind::empty: return block.raw.str();
    case BlockKind::paragraph:
    case BlockKind::heading:
    case BlockKind::list_item:
    case BlockKind::quote: return block.inline_text.text;
    case BlockKind::code: {
      std::u16string_view body = block.body();
      if (!body.empty() && body.back() == u'\n') body.remove_suffix(1);
      return body;
    }
    default: return std::u16string_view(kObject, 1);
  }
}

}  // namespace wren::editor
