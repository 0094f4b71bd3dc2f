// Steps of the core's start and language change whose features come later: each does nothing
// until its feature lands with its real body.
#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "app/logs_folder.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"

namespace wren {

// The desktop entry, file type and link scheme.
void register_app_identity() {}
void refresh_shell_registration() {}

// Until the logs commands land: the folder the program log is written to, and the desktop's
// default handler of the folder's URI.
std::string logs_folder() {
  const std::u16string data = app_data_dir();
  if (data.empty()) return {};
  return (std::filesystem::path(to_utf8(data)) / "logs").string();
}

void show_in_file_manager(const std::string& folder) {
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!uri) return;
  g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

}  // namespace wren
