#include "core/dialect/plain_text.hpp"

#include <algorithm>
#include <functional>

#include "core/dialect/serialize.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"

namespace wren::core::dialect {
namespace {

void drop_leading_dash(std::u16string& s) {
  if (!s.empty() && s.front() == u'-') s.erase(0, 1);
}

bool blank_or_object(char16_t c) { return c == kObjectChar || is_blank_unit(c); }

// Whether a line holds anything but blanks and objects.
bool has_content(std::u16string_view line) {
  return std::any_of(line.begin(), line.end(), [](char16_t c) { return !blank_or_object(c); });
}

// One line of a plain text as its title and summary see it. The text's own ends lose their
// blanks before it is split (objects removed first), so the first and last lines are marked.
struct TextLine {
  std::u16string_view text;
  bool first = false;
  bool last = false;
};

// The units of `text` that are not objects, up to `bound` of them; `whole` tells whether that
// took all of it.
std::u16string without_objects(std::u16string_view text, std::size_t bound, bool* whole) {
  std::u16string out;
  std::size_t i = 0;
  for (; i < text.size() && out.size() < bound; ++i)
    if (text[i] != kObjectChar) out += text[i];
  *whole = i == text.size();
  return out;
}

// Calls `visit` with each line of a text given as pieces joined by LF (`piece(i, scratch)` gives
// piece i of `count`, a view that may point into `scratch`), until it answers true. Lines are
// views: a note of any length is read once and copied nowhere.
template <class Piece, class Visit>
void walk_lines(std::size_t count, Piece piece, Visit visit) {
  std::u16string scratch;
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string_view text = piece(i, scratch);
    for (std::size_t from = 0;;) {
      const LineView line = line_at(text, from);
      if (visit(TextLine{line.line, i == 0 && from == 0, i + 1 == count && line.last})) return;
      if (line.last) break;
      from = line.next;
    }
  }
}

template <class Visit>
void walk_document_lines(const Document& document, Visit visit) {
  walk_lines(
      document.blocks.size(),
      [&](std::size_t i, std::u16string& scratch) { return plain_text_view(document.blocks[i], scratch); },
      visit);
}

template <class Visit>
void walk_text_lines(std::u16string_view text, Visit visit) {
  walk_lines(1, [text](std::size_t, std::u16string&) { return text; }, visit);
}

// The title made of the first line with content. It shows 31 grapheme clusters at most, so
// only a prefix of the line is copied: one that holds a 33rd cluster is cut where the whole
// line would be.
std::u16string title_of(TextLine line) {
  std::u16string_view text = line.text;
  if (line.first)
    while (!text.empty() && blank_or_object(text.front())) text.remove_prefix(1);
  if (line.last)
    while (!text.empty() && blank_or_object(text.back())) text.remove_suffix(1);
  std::u16string title;
  for (std::size_t bound = 256;; bound *= 2) {
    bool whole = false;
    title = without_objects(text, bound, &whole);
    if (whole || grapheme_boundaries(title).size() > 33) break;
  }
  title = truncate_with_ellipsis(title, 30);
  drop_leading_dash(title);
  title = trim_blanks(title);
  return title.empty() ? u"***" : title;
}

// The summary, fed the lines in order: lines two to ten with content, each trimmed, joined
// by spaces. Answers true once it needs no more lines.
struct SnippetLines {
  std::size_t lines = 0;
  std::u16string out;

  bool operator()(TextLine line) {
    if (!has_content(line.text)) return false;
    if (++lines == 1) return false;
    std::u16string_view text = line.text;
    while (blank_or_object(text.front())) text.remove_prefix(1);
    while (blank_or_object(text.back())) text.remove_suffix(1);
    bool whole = false;
    std::u16string used = without_objects(text, text.size(), &whole);
    drop_leading_dash(used);
    out += used;
    out += u' ';
    return lines == 10;
  }

  std::u16string result() {
    std::u16string snippet = trim_blanks(out);
    drop_leading_dash(snippet);
    return trim_blanks(snippet);
  }
};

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

std::u16string_view plain_text_view(const Block& b, std::u16string& scratch) {
  switch (b.kind) {
    case BlockKind::empty: return b.raw;
    case BlockKind::paragraph:
    case BlockKind::quote: return b.inline_text.text;
    case BlockKind::heading:
      if (!b.setext_underline) return b.inline_text.text;
      break;
    default: break;
  }
  scratch.clear();
  append_plain_text(scratch, b);
  return scratch;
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
  std::u16string title = u"***";
  walk_text_lines(text, [&title](TextLine line) {
    if (!has_content(line.text)) return false;
    title = title_of(line);
    return true;
  });
  return title;
}

std::u16string snippet_from_text(std::u16string_view text) {
  SnippetLines snippet;
  walk_text_lines(text, std::ref(snippet));
  return snippet.result();
}

std::u16string document_title(const Document& document) {
  // The lines are read block by block up to the first with content: the same title as that
  // of the whole note's plain text, which is never made.
  std::u16string title = u"***";
  walk_document_lines(document, [&title](TextLine line) {
    if (!has_content(line.text)) return false;
    title = title_of(line);
    return true;
  });
  return title;
}

std::u16string document_snippet(const Document& document) {
  SnippetLines snippet;
  walk_document_lines(document, std::ref(snippet));
  return snippet.result();
}

bool leading_text_complete(const Document& document) {
  // The tenth line with content ends what the title and the summary read.
  std::size_t lines = 0;
  bool complete = false;
  walk_document_lines(document, [&](TextLine line) {
    complete = has_content(line.text) && ++lines == 10;
    return complete;
  });
  return complete;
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
