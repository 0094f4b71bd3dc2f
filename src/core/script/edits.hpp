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

}  // namespace wren::core::script
