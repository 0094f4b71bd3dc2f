// Labels are the #tags written in a note's text. Adding one appends it to the text as it
// stands; renaming and removing rewrite the tag runs of the parsed note and write it again. A
// note without the label keeps its text unit for unit. Tags in headings and table cells are
// not labels and stay as written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dialect/document.hpp"

namespace wren::core {

// Leading "#"s removed, then every UTF-16 unit lower-cased on its own.
std::u16string normalize_tag_name(std::u16string_view name);

// The note with "#" + name on a line of its own at the end, unless it already has the tag.
std::u16string add_tag_to_note(std::u16string_view markdown, std::u16string_view name,
                               bool* added = nullptr);
// The note without the tag's occurrences (the text around them stays).
std::u16string remove_tag_in_note(std::u16string_view markdown, std::u16string_view name,
                                  int* removed = nullptr);
// The note with the tag's occurrences written "#" + the new name in lower case.
std::u16string rename_tag_in_note(std::u16string_view markdown, std::u16string_view old_name,
                                  std::u16string_view new_name, int* renamed = nullptr);

// Tag runs named `old_name` (normalised) replaced by `replacement` in every paragraph, list
// item and quote; the number replaced.
int rewrite_tags(dialect::Document& document, std::u16string_view old_name,
                 std::u16string_view replacement);
int rewrite_tags_in_text(dialect::InlineText& text, std::u16string_view old_name,
                         std::u16string_view replacement);

}  // namespace wren::core
