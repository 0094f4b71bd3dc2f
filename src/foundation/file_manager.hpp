// Showing a file or folder in the user's file manager, and opening an address with the
// desktop's default handler. GIO underneath; user-interface thread (the default main context).
#pragma once

#include <functional>
#include <string>

namespace wren {

// Asks the file manager over the session bus to show `path` (with `select`, the item selected
// in its folder; else the folder itself), giving it 3 s; when that fails the folder opens with
// the default handler of folders, and when that fails too `on_failure` runs. Returns at once.
void show_in_file_manager(const std::string& path, bool select, std::function<void()> on_failure);

// Opens `uri` with the handler the desktop has for it; false when none could be started.
bool launch_default_for_uri(const std::string& uri);

}  // namespace wren
