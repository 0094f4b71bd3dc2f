#include "foundation/files.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace wren::core {

std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    built /= part;
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    return {err, std::generic_category()};
  }
  return {};
}

}  // namespace wren::core
