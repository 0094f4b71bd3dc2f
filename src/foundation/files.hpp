// Small POSIX file helpers shared by every subsystem that writes into the data folder.
#pragma once

#include <filesystem>
#include <system_error>

namespace wren::core {

// Creates `dir` and each missing parent with mode 0700 (std::filesystem cannot set a mode).
// Existing folders keep their mode. Fails with the errno of the first level that could not
// be made, or ENOTDIR when a level exists and is not a folder.
std::error_code create_private_directories(const std::filesystem::path& dir);

}  // namespace wren::core
