// The scripted changes that take Markdown from an assistant program: inserting it into a note
// (at the start, at the end, after a heading or in place of the editor's selection), replacing
// the whole body, composing a new note's body, and reading a body as Markdown. Incoming text is
// normalised first: LF line ends, no trailing blanks outside fenced code, task-list items in the
// dialect's checkbox form, no final line feeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/script/change.hpp"

namespace wren::core::script {

std::u16string normalize_markdown(std::u16string_view text);

// Normalised, parsed, and at least one block.
dialect::Document parse_markdown(std::u16string_view text);

// No blocks, or one empty block with an empty source text.
bool is_blank_document(const dialect::Document& document);

// `markdown` put in at `at`: "start", "after_heading" (after the first heading whose text equals
// `heading`, else contains it, A-Z folded), "cursor" (in place of `cursor`, the editor's
// selection), anything else the end. Sets `at`, `location`, `inserted` and for "cursor"
// `caret`. Markdown that normalises to nothing changes nothing.
Change insert_markdown(const dialect::Document& document, std::u16string_view markdown,
                       std::string_view at, std::u16string_view heading,
                       const std::optional<edit::Selection>& cursor);

// The body replaced by `markdown`; refused when that would delete attachments Markdown cannot
// carry, unless `discard_attachments`. A body whose export Markdown does not change is left as
// it is. Sets `length`.
Change set_markdown(const dialect::Document& document, std::u16string_view markdown,
                    bool discard_attachments, const IsDrawing& is_drawing);

// "# " + title (line breaks made spaces), the Markdown, then a line of the distinct tags, parsed
// and written back.
std::u16string create_note_body(std::u16string_view title, std::u16string_view markdown,
                                const std::vector<std::u16string>& tags);

// The export Markdown of the body, as clients read it.
std::u16string note_markdown(const dialect::Document& document, const IsDrawing& is_drawing);

}  // namespace wren::core::script
