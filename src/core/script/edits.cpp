// Sections: 1 words and tags.
#include "core/script/edits.hpp"

#include <unicode/uchar.h>

#include "foundation/text.hpp"

namespace wren::core::script {
namespace {

// ---- 1 Words and tags -------------------------------------------------------------------------

bool is_word_unit(char16_t u) {
  if (u == u'#' || u == u'-' || u == u'.' || u == u'\\' || u == u'_') return true;
  if (u_charType(u) == U_CONTROL_CHAR) return false;
  return !is_unicode_space(u) && !is_punctuation(u);
}

}  // namespace

std::vector<std::u16string> split_words(std::u16string_view text) {
  std::vector<std::u16string> words;
  std::u16string word;
  for (char16_t u : text) {
    if (is_word_unit(u)) {
      word += u;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::u16string check_tag(std::u16string_view text, std::string_view tool, std::string& error) {
  const std::u16string whole = trimmed(text);
  const std::size_t name = whole.find_first_not_of(u'#');
  const std::u16string t =
      name == std::u16string::npos ? std::u16string() : ascii_lower(whole.substr(name));
  if (t.empty()) {
    error = std::string(tool) + ": the tag is empty.";
    return {};
  }
  for (char16_t u : t) {
    if (is_word_unit(u)) continue;
    error = std::string(tool) + ": \u201C" + narrow(text) +
            "\u201D is not one tag (no spaces or punctuation other than - _ . in a tag).";
    return {};
  }
  return t;
}

}  // namespace wren::core::script
