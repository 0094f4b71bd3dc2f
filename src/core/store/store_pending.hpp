// Stand-ins for the thumbnail sources and note files that the store calls, until those land;
// the store calls nothing else of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/note_record.hpp"
#include "foundation/result.hpp"

namespace wren::core {

struct ThumbTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

struct ThumbSource {
  std::int32_t kind = 0;
  std::string image;
  std::string image_path;
  ThumbTable table;
};

std::optional<ThumbSource> thumb_source(const NotePackage& package);
Result<NotePackage> import_package_zip(std::string_view bytes);

}  // namespace wren::core
