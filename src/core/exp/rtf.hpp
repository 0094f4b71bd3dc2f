// A note's blocks as a small RTF document: the "RTF" export, the RTF of notes dragged out of
// the list and of a copied selection. The output is pure ASCII: every other character is a
// \u escape of its UTF-16 unit with "?" as the one fallback character.
//
// Body text is 17 pt in font 0, code and tables 13 pt in font 1; links are fields underlined
// in colour 1. Tables show as their Markdown source; of the embeds only note embeds are
// written, as their bracketed text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::exp {

std::string write_rtf(const std::vector<dialect::Block>& blocks);

// Appends one inline text: a group per stretch of equal styles, a field per linked stretch.
// Runs are clamped into the text; tag marks and attachments style nothing.
void inline_rtf(std::string& out, const dialect::InlineText& text);

// Appends `text` escaped: tab and LF as control words, CR and U+FFFC dropped, backslash and
// braces quoted, ASCII as itself, every other unit as "\uN?" with N signed 16-bit.
void rtf_escape(std::string& out, std::u16string_view text);

}  // namespace wren::core::exp
