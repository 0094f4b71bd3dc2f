#include "core/store/index_text.hpp"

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
  const dialect::Document doc{index_blocks(package)};
  return derive_index_fields(std::move(package), doc);
}

NotePackage derive_index_fields(NotePackage package, const dialect::Document& doc) {
  NoteMeta& m = package.meta;
  if (m.lock) {
    m.title.clear();
    m.snippet.clear();
    m.tags.clear();
    m.heights.clear();
    return package;
  }
  m.title = narrow(dialect::document_title(doc));
  if (m.conflict) m.title = conflicted_title(m.title, *m.conflict);
  m.snippet = narrow(dialect::document_snippet(doc));
  m.tags.clear();
  for (const auto& tag : dialect::collect_tags(doc)) m.tags.push_back(narrow(tag));
  return package;
}

FtsRow fts_row(const NotePackage& package) {
  if (package.meta.lock) return fts_row(package, dialect::Document{});
  return fts_row(package, dialect::Document{index_blocks(package)});
}

FtsRow fts_row(const NotePackage& package, const dialect::Document& doc) {
  FtsRow row;
  row.zguid = to_lower_utf8(package.meta.id);
  if (package.meta.lock) return row;
  row.title = to_lower_utf8(package.meta.title);
  row.snippet = to_lower_utf8(package.meta.snippet);
  // The plain text lower-cased and made UTF-8 a stretch of blocks at a time: the whole of it in
  // UTF-16, lower-cased beside it, was a big note's largest copies.
  constexpr std::size_t kStretch = 1 << 16;
  std::u16string stretch;
  const auto flush = [&] {
    lower_in_place(stretch);
    row.body += narrow(stretch);
    stretch.clear();
  };
  bool first = true;
  for (const dialect::Block& b : doc.blocks) {
    if (!first) stretch += u'\n';
    first = false;
    dialect::append_plain_text(stretch, b);
    if (stretch.size() >= kStretch) flush();
  }
  flush();
  return row;
}

std::string fts_query(std::string_view search) {
  std::u16string text = trim_blanks(widen(search));
  std::erase_if(text, [](char16_t c) { return c == u'\'' || c == u'"'; });
  text += u'*';
  return narrow(to_lower(text));
}

}  // namespace wren::core
