#include "core/store/store_pending.hpp"

#include <algorithm>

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
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1)) {
      std::size_t end = at + 1;
      while (end < text.size() && text[end] != ' ' && text[end] != '#') ++end;
      if (end == at + 1 || (at > 0 && text[at - 1] != ' ')) continue;
      std::string tag = text.substr(at + 1, end - at - 1);
      if (std::find(meta.tags.begin(), meta.tags.end(), tag) == meta.tags.end())
        meta.tags.push_back(tag);
    }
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
  const std::string& md = *package.markdown;
  for (std::size_t at = md.find("!["); at != std::string::npos; at = md.find("![", at + 1)) {
    std::size_t open = md.find("](", at);
    if (open == std::string::npos) break;
    std::size_t close = md.find(')', open);
    if (close == std::string::npos) break;
    std::string target = md.substr(open + 2, close - open - 2);
    if (!target.starts_with("attachments/")) continue;
    auto it = package.files.find(target);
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
