/*
 * Derives a note's title, snippet, tags and search body from its parsed Markdown and writes them
 * into the package or a full-text row. The short overloads parse the body themselves and hand the
 * blocks to the ones taking a Document, so a caller needing several results can parse once. Each
 * path tests the lock itself, and a locked note ends up with empty fields whatever document or
 * text is passed in. The row's title and snippet come from the package's meta, so the index fields
 * have to be set before fts_row is called.
 */
#include "core/store/index_text.hpp"

#include <algorithm>

#include "core/dialect/parse.hpp"
#include "core/dialect/plain_text.hpp"
#include "core/store/content_hash.hpp"
#include "foundation/text.hpp"

namespace wren::core {

std::vector<dialect::Block> index_blocks(const NotePackage& package) {
  if (package.meta.lock || !package.markdown) return {};
  return dialect::parse(widen(*package.markdown));
}

NotePackage derive_index_fields(NotePackage package) {
  if (package.meta.lock) return derive_index_fields(std::move(package), dialect::Document{});
  // Parsed before the package is moved from on the next line.
  const dialect::Document doc{index_blocks(package)};
  return derive_index_fields(std::move(package), doc);
}

namespace {

void set_index_fields(NoteMeta& m, const std::u16string& title, const std::u16string& snippet,
                      const std::vector<std::u16string>& tags) {
  // The lock case also drops the heights, which an unlocked note keeps untouched here.
  if (m.lock) {
    m.title.clear();
    m.snippet.clear();
    m.tags.clear();
    m.heights.clear();
    return;
  }
  m.title = narrow(title);
  // The title was just overwritten with the plain one from the body, so deriving the fields again
  // does not add the conflict mark twice.
  if (m.conflict) m.title = conflicted_title(m.title, *m.conflict);
  m.snippet = narrow(snippet);
  m.tags.clear();
  for (const auto& tag : tags) m.tags.push_back(narrow(tag));
}

}  // namespace

NotePackage derive_index_fields(NotePackage package, const dialect::Document& doc) {
  if (package.meta.lock) {
    set_index_fields(package.meta, {}, {}, {});
  } else {
    set_index_fields(package.meta, dialect::document_title(doc), dialect::document_snippet(doc),
                     dialect::collect_tags(doc));
  }
  return package;
}

NotePackage apply_index_text(NotePackage package, const IndexText& text) {
  set_index_fields(package.meta, text.title, text.snippet, text.tags);
  return package;
}

IndexText index_text(const NotePackage& package, const dialect::Document& doc, bool thumb) {
  IndexText text;
  if (package.meta.lock) return text;
  text.title = dialect::document_title(doc);
  text.snippet = dialect::document_snippet(doc);
  text.tags = dialect::collect_tags(doc);
  text.body = fts_body(doc);
  if (thumb) text.thumb = thumb_source(package, doc);
  return text;
}

FtsRow fts_row(const NotePackage& package) {
  if (package.meta.lock) return fts_row(package, dialect::Document{});
  return fts_row(package, dialect::Document{index_blocks(package)});
}

FtsRow fts_row(const NotePackage& package, const dialect::Document& doc) {
  return fts_row(package, package.meta.lock ? std::string() : fts_body(doc));
}

FtsRow fts_row(const NotePackage& package, std::string body) {
  FtsRow row;
  row.zguid = to_lower_utf8(package.meta.id);
  // A locked note's row carries its id alone; the body passed in is dropped.
  if (package.meta.lock) return row;
  row.title = to_lower_utf8(package.meta.title);
  row.snippet = to_lower_utf8(package.meta.snippet);
  row.body = std::move(body);
  return row;
}

std::string fts_body(const dialect::Document& doc) {
  // Lower-cased and made UTF-8 a stretch at a time from views of the blocks: the whole plain
  // text in UTF-16, or one giant block's copy, was a big note's largest allocation.
  constexpr std::size_t kStretch = 1 << 16;
  std::string body;
  // Reserved from the blocks' own texts (what the plain text mostly is), so that a giant
  // note's body is not grown by doubling.
  std::size_t units = 0;
  for (const dialect::Block& b : doc.blocks)
    units += std::u16string_view(b.raw).size() + b.inline_text.text.size() + 1;
  // An estimate: it counts UTF-16 units where the body holds UTF-8 bytes, so text beyond ASCII can
  // still make the string grow.
  body.reserve(units);
  std::u16string scratch;
  std::u16string stretch;
  const auto flush = [&] {
    lower_in_place(stretch);
    body += narrow(stretch);
    stretch.clear();
  };
  bool first = true;
  for (const dialect::Block& b : doc.blocks) {
    // The line feed goes between blocks, not after the last, which lets index_chunks join the
    // bodies of its chunks with one line feed each and get the body of the whole note.
    if (!first) stretch += u'\n';
    first = false;
    const std::u16string_view text = dialect::plain_text_view(b, scratch);
    // Slices never split a surrogate pair, so lower-casing them is lower-casing the whole.
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = std::min(text.size(), at + kStretch);
      // Moves a leading surrogate at the cut into the next slice; the test on `at` keeps a slice
      // from shrinking to nothing, which would stall the loop.
      if (end < text.size() && end > at + 1 && text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF)
        --end;
      stretch.append(text.substr(at, end - at));
      at = end;
      // Short blocks gather until a stretch is full. A block of 100 000 units that starts an empty
      // stretch flushes 65 536 and leaves 34 464 to be joined by the next block.
      if (stretch.size() >= kStretch) flush();
    }
  }
  flush();
  return body;
}

// Quotes go because MATCH would read them as syntax, and the star makes the last word match as a
// prefix: "Blue Sky", typed with its quotes, becomes blue sky*.
std::string fts_query(std::string_view search) {
  std::u16string text = trim_blanks(widen(search));
  std::erase_if(text, [](char16_t c) { return c == u'\'' || c == u'"'; });
  text += u'*';
  return narrow(to_lower(text));
}

}  // namespace wren::core
