// The scripted changes that edit a note in place: adding and removing a #tag, replacing text,
// giving one paragraph a block format and setting a checkbox, with `check_tag`, which turns a
// tag argument into a tag name or refuses it. Each takes the document by reference, works on a
// copy that has at least one block, and returns a `Change` (change.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/script/change.hpp"

namespace wren::core::script {

// The tag name in `text`: trimmed, leading "#" removed, A-Z folded. An empty text after writing
// the refusal into `error` when nothing is left or a unit is not a word character; `tool` is
// the command named in the message, which quotes `text` as received.
std::u16string check_tag(std::u16string_view text, std::string_view tool, std::string& error);

// The words of `text`. Separators are control characters, white space and punctuation (symbols
// included), except "#", "-", ".", "\" and "_", which always belong to words.
std::vector<std::u16string> split_words(std::u16string_view text);

// Adds "#" + `tag` (as `check_tag` returns it) unless the note has it: at the end of a last line
// made only of tag words, else as a paragraph of its own after the last block (in place of a
// final blank line). Sets `tag`.
Change add_tag(const dialect::Document& document, std::u16string_view tag);

// Removes every "#" + `tag` from paragraphs, list items and quotes with one space beside it, and
// the blocks left blank. Sets `tag` and `count` (the occurrences removed).
Change remove_tag(const dialect::Document& document, std::u16string_view tag);

// Replaces the first match of `find` in the editable text, or with `all` up to 10,000 of them,
// left to right without overlap; the new text takes the inline styles at each match's start.
// Text holding U+FFFC matches nothing: attachments and object blocks are not the caller's to
// delete this way. Sets `count`.
Change replace_text(const dialect::Document& document, std::u16string_view find,
                    std::u16string_view replace, bool all, bool case_sensitive);

// Gives one paragraph, by index or else by text, the block format `block` (a name of
// `block_names`). Sets `paragraph`, `type` and, when it runs the format's command, `from`.
Change apply_block(const dialect::Document& document, std::string_view block,
                   std::int32_t paragraph, std::u16string_view match, const IsDrawing& is_drawing);

// Sets one checkbox item to `state`, or flips it without one; the item is addressed by its
// number among the checkbox items (`item`), else by paragraph index or text. Sets `paragraph`,
// `text` and `checked`.
Change toggle_checkbox(const dialect::Document& document, std::int32_t item,
                       std::int32_t paragraph, std::u16string_view match,
                       std::optional<bool> state, const IsDrawing& is_drawing);

}  // namespace wren::core::script
