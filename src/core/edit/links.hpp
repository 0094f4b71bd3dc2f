// Whole-document edits beside the commands: links made, rewritten and found, attachments put in
// as blocks of their own, a new block list turned into the smallest block replacement, and a
// range copied as blocks or as export Markdown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dialect/document.hpp"
#include "core/edit/edit_record.hpp"

namespace wren::core::edit {

namespace cmd {
// The link under an offset, in document offsets.
struct LinkAt {
  std::u16string url;
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::u16string text;

  bool operator==(const LinkAt&) const = default;
};
}  // namespace cmd

// The first link (link, image or bare address) whose range holds `offset`, either end included.
std::optional<cmd::LinkAt> link_at(const std::vector<dialect::Block>& blocks, std::int32_t offset);

// Links the selected text to `target` (trimmed), or, with a caret or a link text other than the
// selection, puts the link text (or the target) in place of the selection and links it. An
// empty target unlinks the selection. Named "Link".
std::optional<DocumentChange> set_link(const std::vector<dialect::Block>& blocks,
                                       Selection selection, const std::u16string& target,
                                       const std::u16string& link_text);

// The text from `from` to `to` replaced by `link_text` and linked to `target`, or left unlinked
// when the target is empty.
std::optional<DocumentChange> replace_link(const std::vector<dialect::Block>& blocks,
                                           std::int32_t from, std::int32_t to,
                                           const std::u16string& link_text,
                                           const std::u16string& target);

// One paragraph per reference, holding only that attachment, put in at the selection; the
// caret after the last. None without references.
std::optional<DocumentChange> insert_attachment_blocks(
    const std::vector<dialect::Block>& blocks, Selection selection,
    const std::vector<dialect::AttachmentRef>& references, const std::u16string& name);

// `document` changed to `blocks` by replacing only the blocks between the equal leading and
// trailing ones. None when the two lists are equal.
std::optional<EditRecord> replace_all_blocks(dialect::Document& document,
                                             std::vector<dialect::Block> blocks);

// The same change as one record for each run of blocks that differ, made from the last run to
// the first, when the number of blocks stays; else the one record of `replace_all_blocks`.
// Empty when the two lists are equal. A change of scattered blocks (a replace-all) then
// touches, records and lays out only those blocks.
std::vector<EditRecord> replace_changed_blocks(dialect::Document& document,
                                               std::vector<dialect::Block> blocks);

// The blocks between two offsets, the first and last cut at them, object blocks whole.
std::vector<dialect::Block> copy_range(const std::vector<dialect::Block>& blocks, std::int32_t a,
                                       std::int32_t b);

// The selection as export Markdown; empty for a caret.
std::u16string copy_as_markdown(const std::vector<dialect::Block>& blocks, Selection selection);

}  // namespace wren::core::edit
