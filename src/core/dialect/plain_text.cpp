#include "core/dialect/plain_text.hpp"

#include <algorithm>

#include "core/dialect/serialize.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace wren::core::dialect {
namespace {

// Non-blank lines of a plain text, objects removed, each trimmed of blanks.
std::vector<std::u16string> content_lines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  for (auto& line : split_lines(trim_blanks(strip_object_chars(text)))) {
    std::u16string t = trim_blanks(line);
    if (!t.empty()) lines.push_back(std::move(t));
  }
  return lines;
}

void drop_leading_dash(std::u16string& s) {
  if (!s.empty() && s.front() == u'-') s.erase(0, 1);
}

}  // namespace

void append_plain_text(std::u16string& out, const Block& b) {
  switch (b.kind) {
    case BlockKind::empty: out += b.raw; break;
    case BlockKind::paragraph:
    case BlockKind::quote: out += b.inline_text.text; break;
    case BlockKind::heading:
      out += b.inline_text.text;
      if (b.setext_underline) {
        out += u'\n';
        out += kObjectChar;
      }
      break;
    case BlockKind::rule:
    case BlockKind::table:
    case BlockKind::embed: out += kObjectChar; break;
    case BlockKind::list_item:
      out += kObjectChar;
      out += u'\t';
      out += b.inline_text.text;
      break;
    case BlockKind::code:
      if (!b.body().empty()) {
        out += u'\t';
        for (char16_t c : b.code_text()) {
          out += c;
          if (c == u'\n') out += u'\t';
        }
      }
      break;
  }
}

std::u16string plain_text(const Document& document) {
  std::u16string out;
  bool first = true;
  for (const Block& b : document.blocks) {
    if (!first) out += u'\n';
    first = false;
    append_plain_text(out, b);
  }
  return out;
}

std::u16string to_plain_text(const Document& document) { return plain_text(document); }

std::u16string strip_object_chars(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text)
    if (c != kObjectChar) out += c;
  return out;
}

std::u16string title_from_text(std::u16string_view text) {
  for (auto& line : split_lines(trim_blanks(strip_object_chars(text)))) {
    if (trim_blanks(line).empty()) continue;
    std::u16string title = truncate_with_ellipsis(line, 30);
    drop_leading_dash(title);
    title = trim_blanks(title);
    return title.empty() ? u"***" : title;
  }
  return u"***";
}

std::u16string snippet_from_text(std::u16string_view text) {
  std::u16string out;
  auto lines = content_lines(text);
  for (std::size_t i = 1; i < lines.size() && i < 10; ++i) {
    drop_leading_dash(lines[i]);
    out += lines[i];
    out += u' ';
  }
  out = trim_blanks(out);
  drop_leading_dash(out);
  return trim_blanks(out);
}

namespace {
// The plain text of the first blocks, one line break between blocks, up to and including the
// block after which `enough` (given each block's own text) says nothing later can matter.
template <class Enough>
std::u16string leading_text(const Document& document, Enough enough) {
  std::u16string text;
  bool first = true;
  for (const Block& b : document.blocks) {
    if (!first) text += u'\n';
    first = false;
    const std::size_t start = text.size();
    append_plain_text(text, b);
    if (enough(std::u16string_view(text).substr(start))) break;
  }
  return text;
}

// Whether a block of the title's leading text holds its first line with content.
bool title_found(std::u16string_view block) { return !trim_blanks(strip_object_chars(block)).empty(); }

// Whether the snippet's leading text holds its tenth line with content once `block` is added.
struct SnippetFound {
  std::size_t lines = 0;
  bool operator()(std::u16string_view block) {
    lines += content_lines(block).size();
    return lines >= 10;
  }
};
}  // namespace

std::u16string document_title(const Document& document) {
  // The title is the first line with content, so the text up to the first block holding some
  // gives the same title as the whole note's: a long note is not read to its end.
  return title_from_text(leading_text(document, title_found));
}

std::u16string document_snippet(const Document& document) {
  // The snippet is made of the lines that follow the title line, nine at most: the blocks up
  // to the tenth line with content give the same snippet as the whole note's, so a long note
  // is not flattened for it.
  return snippet_from_text(leading_text(document, SnippetFound{}));
}

bool leading_text_complete(const Document& document) {
  bool title = false, snippet = false;
  SnippetFound snippet_found;
  std::u16string text;
  for (const Block& b : document.blocks) {
    text.clear();
    append_plain_text(text, b);
    title = title || title_found(text);
    snippet = snippet || snippet_found(text);
    if (title && snippet) return true;
  }
  return false;
}

std::vector<std::u16string> collect_tags(const Document& document) {
  std::vector<std::u16string> tags;
  for (const Block& b : document.blocks) {
    if (b.kind != BlockKind::paragraph && b.kind != BlockKind::list_item &&
        b.kind != BlockKind::quote)
      continue;
    for (const InlineRun& r : b.inline_text.runs) {
      if (r.kind != InlineKind::tag || r.tag.empty()) continue;
      if (std::find(tags.begin(), tags.end(), r.tag) == tags.end()) tags.push_back(r.tag);
    }
  }
  return tags;
}

std::optional<std::string> embed_key(const Block& block) {
  if (block.kind == BlockKind::embed) {
    if (block.embed_kind == EmbedKind::note) return std::nullopt;
    return narrow(block.embed_name());
  }
  if (block.kind == BlockKind::table)
    return "table-" + to_hex(sha256(narrow(block_to_markdown(block)))).substr(0, 8);
  return std::nullopt;
}

}  // namespace wren::core::dialect
