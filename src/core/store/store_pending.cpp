#include "core/store/store_pending.hpp"

#include "foundation/text.hpp"

namespace wren::core {

NotePackage derive_index_fields(NotePackage package) {
  NoteMeta& meta = package.meta;
  meta.title.clear();
  meta.snippet.clear();
  meta.tags.clear();
  if (meta.lock) {
    meta.heights.clear();
    return package;
  }
  for (const auto& line : split_lines(widen(package.markdown.value_or("")))) {
    std::string text = narrow(trim_blanks(line));
    if (text.empty()) continue;
    if (meta.title.empty()) {
      meta.title = text;
    } else {
      if (!meta.snippet.empty()) meta.snippet += ' ';
      meta.snippet += text;
    }
  }
  return package;
}

FtsRow fts_row(const NotePackage& package) {
  FtsRow row;
  row.zguid = to_lower_utf8(package.meta.id);
  if (package.meta.lock) return row;
  row.title = to_lower_utf8(package.meta.title);
  row.snippet = to_lower_utf8(package.meta.snippet);
  row.body = to_lower_utf8(package.markdown.value_or(""));
  return row;
}

std::string fts_query(std::string_view text) {
  std::u16string q = trim_blanks(widen(text));
  std::erase_if(q, [](char16_t c) { return c == u'\'' || c == u'"'; });
  q += u'*';
  return narrow(to_lower(q));
}

std::optional<ThumbSource> thumb_source(const NotePackage& package) {
  if (package.meta.lock || !package.markdown) return std::nullopt;
  for (const auto& [name, entry] : package.meta.attachments) {
    if (entry.kind != AttachmentKind::image) continue;
    auto it = package.files.find(entry.file);
    if (it == package.files.end()) continue;
    ThumbSource s;
    s.kind = 0;
    s.image = it->second;
    s.image_path = it->first;
    return s;
  }
  return std::nullopt;
}

Result<NotePackage> import_package_zip(std::string_view) {
  return make_error_result("note files cannot be read yet");
}

}  // namespace wren::core
