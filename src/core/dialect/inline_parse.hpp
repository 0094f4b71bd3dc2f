// The inline parser: turns the text of one block (a paragraph line, a heading's text, a list
// item's text with its continuation lines, a quote line, a table cell) into an InlineText: the
// visible text without markup, style runs over it, and the removed markup kept as source
// fragments so that the serialiser writes back exactly the characters that were read.
//
// The dialect: "![alt](target)" images, "[text](target)" links (targets under "attachments/"
// become attachment references shown as one U+FFFC), bare URLs ("scheme://…", "www.…"), "**"/"__"
// bold, "*"/"_" italic, "~~" strikethrough, "`"/"``"/"```" code, "<u>…</u>" underline and
// "#tag" words. There is no backslash escape. Nothing is rejected: markup that does not pair up
// stays visible text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::dialect {

// Parses one block's text. `tags` turns on "#word" detection (paragraphs, list items, quotes;
// off for headings and table cells). Pure; safe on any thread. Work is linear in the text's
// length up to logarithmic factors.
InlineText parse_inline(std::u16string_view text, bool tags);

// One "#word" of a text: [start, end) covers the number sign and the word.
struct TagSpan {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::u16string name;  // lower case, without "#"

  bool operator==(const TagSpan&) const = default;
};

// The tags of a text in text order: each word (maximal run of non-terminator characters) of at
// least two units that starts with one "#" not followed by another.
std::vector<TagSpan> find_tags(std::u16string_view text);

}  // namespace wren::core::dialect
