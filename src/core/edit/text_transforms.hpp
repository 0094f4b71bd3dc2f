// The text commands: case changes over a range of blocks or the word at the caret, and the
// line commands over whole blocks (sort, remove duplicates, remove blank lines, join into one
// paragraph). Each works on a copy of the blocks it is given and returns the new blocks, or
// nothing when the command would change nothing.
//
// Case mapping is per code point and locale independent, so a transform never changes a
// text's length ("ß" stays "ß"): style runs and links keep their places.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::edit {

enum class CaseMapping { lower, upper };

// A transform of a piece of text; its result may have another length.
using TextTransform = std::function<std::u16string(std::u16string_view)>;

// An ASCII letter or digit, or a unit from U+0080 on that is a letter or a digit. One unit at a
// time: the halves of a surrogate pair are not word characters.
bool is_word_char(char16_t unit);

// Each code point mapped to its simple upper or lower case; a mapping that would change the
// length (between the planes) and a lone surrogate leave the unit as it is.
std::u16string map_case(std::u16string_view text, CaseMapping mapping);
std::u16string upper_case(std::u16string_view text);
std::u16string lower_case(std::u16string_view text);
// The first word character of each word raised, the others lowered; every other unit ends a
// word ("it's" gives "It'S", "3rd-rate" gives "3rd-Rate").
std::u16string title_case(std::u16string_view text);
// Every word character lowered except the text's first one and the first after ".", "!" or "?"
// followed by white space, which are raised.
std::u16string sentence_case(std::u16string_view text);

// The blocks with the text between `from` and `to` transformed; paragraphs, headings, list
// items and quotes keep their style runs, code blocks their fences. None when nothing changed.
std::optional<std::vector<dialect::Block>> transform_range(
    const std::vector<dialect::Block>& blocks, dialect::BlockPosition from,
    dialect::BlockPosition to, const TextTransform& transform);

// `text` with [a, b) transformed, without its tag runs. When the transform keeps the length the
// runs stay; otherwise the range is transformed piece by piece between run boundaries, runs
// overlapping it go and runs after it move by the change of length.
dialect::InlineText transform_inline(const dialect::InlineText& text, std::int32_t a,
                                     std::int32_t b, const TextTransform& transform);

// `block` with its inline text replaced, tags found again (none in headings), written anew.
dialect::Block replace_block_inline(dialect::Block block, dialect::InlineText text);

// The word around a document offset, as document offsets; an empty range when no word character
// touches it.
std::pair<std::int32_t, std::int32_t> word_range_at(const std::vector<dialect::Block>& blocks,
                                                    std::int32_t offset);

// The block's text lower-cased, without leading and trailing spaces and tabs.
std::u16string sort_key(const dialect::Block& block);

// Blocks `first` … `last` (inclusive) sorted stably by their keys, compared by UTF-16 units.
// None for a range of one block.
std::optional<std::vector<dialect::Block>> sort_blocks(const std::vector<dialect::Block>& blocks,
                                                       std::int32_t first, std::int32_t last,
                                                       bool ascending);

// The range without the blocks whose key (case and outer blanks ignored) was seen before in it.
// Objects, and blocks holding attachments, are compared by their Markdown instead. None when
// nothing repeats.
std::optional<std::vector<dialect::Block>> remove_duplicates(
    const std::vector<dialect::Block>& blocks, std::int32_t first, std::int32_t last);

// The range without its blank blocks; list items and objects always stay. None when nothing goes.
std::optional<std::vector<dialect::Block>> remove_white_lines(
    const std::vector<dialect::Block>& blocks, std::int32_t first, std::int32_t last);

// The range's texts joined into one paragraph, each ended by ". ", of the first block's form;
// objects and blank blocks are left out, attachments in the text kept, styles and links not.
// A block after the range is joined onto it.
std::vector<dialect::Block> make_one_paragraph(const std::vector<dialect::Block>& blocks,
                                               std::int32_t first, std::int32_t last);

}  // namespace wren::core::edit
