// Showing a file or folder in the user's file manager, and handing addresses and files to
// other applications. GIO underneath; user-interface thread (the default main context).
#pragma once

#include <functional>
#include <string>
#include <vector>

typedef struct _GAppInfo GAppInfo;
typedef struct _GAppLaunchContext GAppLaunchContext;

namespace wren {

// Asks the file manager over the session bus to show `path` (with `select`, the item selected
// in its folder; else the folder itself), giving it 3 s; when that fails the folder opens with
// the default handler of folders, and when that fails too `on_failure` runs. Returns at once.
void show_in_file_manager(const std::string& path, bool select, std::function<void()> on_failure);

// What is handed to another application: an address for the default handler of its scheme,
// or local files for `app` (borrowed) or else the default application of `content_type`.
struct ExternalLaunch {
  std::string uri{};
  std::vector<std::string> files{};
  std::string content_type{};
  GAppInfo* app = nullptr;
  GAppLaunchContext* context = nullptr;  // borrowed; null launches without one
};

// The one way from this program to another: every address and file leaves through here, as
// arguments of the handler's command line and never through a shell. False when nothing could
// be started.
bool launch_external(const ExternalLaunch& launch);

// Opens `uri` with the handler the desktop has for it; false when none could be started.
bool launch_default_for_uri(const std::string& uri);

// The name of the application the desktop would open links of `scheme` with; empty for none.
std::string scheme_handler_name(const std::string& scheme);

namespace foundation_testing {
// While set, `launch_external` only calls `launcher` and returns its answer; empty restores it.
void set_launcher(std::function<bool(const ExternalLaunch&)> launcher);
}  // namespace foundation_testing

}  // namespace wren
