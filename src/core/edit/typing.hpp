// The typing rules: what replacing a range of a document's text by typed text does to its
// blocks. Mostly a plain splice; Enter may end a list, quote or code block instead; deleting
// the separator before a list item unwraps it, next to an empty block drops that block, and
// after a rule, table or embed selects the object; typing over the whole of a document that
// starts with a structured block starts a plain paragraph.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/dialect/document.hpp"
#include "core/edit/inline_edit.hpp"
#include "core/edit/undo.hpp"

namespace wren::core::edit {

// Replaces the text between document offsets `from` and `to` (either order, clamped) by `text`.
// `starts` is the document's block start table; a table that does not fit the document is
// recomputed. `styles` applies to an insertion only. `backward`: the deletion is a Backspace.
// `whole_document`: the user's selection covers all of the text.
TypingResult apply_typed_text(dialect::Document& document, const dialect::BlockStarts& starts,
                              std::int32_t from, std::int32_t to, std::u16string_view text,
                              const StyleSet& styles, bool backward, bool whole_document);

}  // namespace wren::core::edit
