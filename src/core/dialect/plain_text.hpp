// A note's content without its Markdown: the plain text the index searches, the title and
// summary line of the note list, the distinct #tags, and the keys under which web-rendered
// blocks keep their heights and snapshots. Pure functions of a document or a text.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/dialect/document.hpp"

namespace wren::core::dialect {

// Block texts joined with LF; objects (rules, tables, embeds, list bullets) as U+FFFC, code
// lines indented by a tab. No markers, fences or table contents.
std::u16string plain_text(const Document& document);
// One block's part of plain_text, appended to `out`.
void append_plain_text(std::u16string& out, const Block& block);
// The same part as a view: of the block's own text where that is all of it (a note of one
// giant paragraph is never copied), else of `scratch`, where it is made.
std::u16string_view plain_text_view(const Block& block, std::u16string& scratch);
std::u16string to_plain_text(const Document& document);
std::u16string strip_object_chars(std::u16string_view text);
// The first non-blank line, at most 31 grapheme clusters and "..."; "***" when there is none.
std::u16string title_from_text(std::u16string_view text);
// Non-blank lines two to ten, joined by spaces.
std::u16string snippet_from_text(std::u16string_view text);
std::u16string document_title(const Document& document);
std::u16string document_snippet(const Document& document);
// Whether document_title and document_snippet read no further than `document`'s blocks, so
// that they are the same for every document that begins with those blocks.
bool leading_text_complete(const Document& document);
// Distinct tags of paragraphs, list items and quotes, in order of first occurrence.
std::vector<std::u16string> collect_tags(const Document& document);
// The name of a non-note embed, or "table-" + 8 hex digits of the table's Markdown digest.
std::optional<std::string> embed_key(const Block& block);

// The entries of `cache` whose keys some block of `document` still produces.
template <class Value>
std::map<std::string, Value, std::less<>> prune_embed_cache(
    const std::map<std::string, Value, std::less<>>& cache, const Document& document) {
  std::map<std::string, Value, std::less<>> kept;
  if (cache.empty()) return kept;
  std::set<std::string, std::less<>> keys;
  for (const Block& b : document.blocks)
    if (auto key = embed_key(b)) keys.insert(std::move(*key));
  for (const auto& [key, value] : cache)
    if (keys.count(key)) kept.emplace(key, value);
  return kept;
}

}  // namespace wren::core::dialect
