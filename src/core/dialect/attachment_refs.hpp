// The attachments a piece of a document refers to, for copying, exporting and cleaning up the
// attachments of a note.
#pragma once

#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::dialect {

// The attachment references of the blocks' inline texts and table cells, each path once, in
// order of first use. Code and embed blocks refer to nothing.
std::vector<AttachmentRef> attachment_refs(const std::vector<Block>& blocks);

}  // namespace wren::core::dialect
