/*
 * Picks a note's thumbnail from the first Markdown image whose target is among the package's
 * files, and answers every note file import with an error.
 */
#include "core/store/store_pending.hpp"

namespace wren::core {

std::optional<ThumbSource> thumb_source(const NotePackage& package) {
  if (package.meta.lock || !package.markdown) return std::nullopt;
  const std::string& md = *package.markdown;
  for (std::size_t at = md.find("!["); at != std::string::npos; at = md.find("![", at + 1)) {
    std::size_t open = md.find("](", at);
    if (open == std::string::npos) break;
    std::size_t close = md.find(')', open);
    if (close == std::string::npos) break;
    // For "![a](attachments/x.png)", open is 3 and close 22, so 17 characters from 5 give
    // "attachments/x.png".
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
