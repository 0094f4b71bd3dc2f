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
  row.body = narrow(to_lower(dialect::to_plain_text(doc)));
  return row;
}

std::string fts_query(std::string_view search) {
  std::u16string text = trim_blanks(widen(search));
  std::erase_if(text, [](char16_t c) { return c == u'\'' || c == u'"'; });
  text += u'*';
  return narrow(to_lower(text));
}

}  // namespace wren::core
