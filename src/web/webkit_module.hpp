// Between the program and its web engine, which lives in a module of its own
// (wrenfolio-webkit.so beside the program) loaded the first time a page needs it: a start
// with no page on screen, a second start and the console modes never map the engine and its
// libraries. Both sides are built together; the module takes what it needs of the program
// through `WebKitHost`, so that it carries no copy of the program's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "web/backend.hpp"
#include "web/resources.hpp"

struct _GtkOverlay;
struct _WebKitWebView;
typedef struct _cairo_surface cairo_surface_t;

namespace wren::web {

struct WebKitHost {
  void (*log)(const std::string& line);
  bool (*resolve_resource)(std::string_view url, Resource& out);
  bool (*resource_held)(std::string_view url);
  bool (*is_page_url)(std::string_view url);
  const std::string& (*content_security_policy)();
  // Takes over the engine's picture, of which the first `height` rows are the page's.
  PageImage (*snapshot_image)(cairo_surface_t* surface, int height);
};

struct WebKitModule {
  std::unique_ptr<Backend> (*make_backend)();
  void (*set_overlay_lookup)(std::function<_GtkOverlay*(NativeWindow)> lookup);
  _WebKitWebView* (*live_web_view)();
  // Ends every page's process and makes the pages again, as when a screen reader starts.
  void (*restart_pages)();
};

// The one symbol the module exports.
inline constexpr char kWebKitModuleEntry[] = "wren_webkit_module";
using WebKitModuleEntry = const WebKitModule* (*)(const WebKitHost* host);

// The module as this build made it, recorded when it was built: the program opens no other.
struct ModuleStamp {
  std::uint64_t size = 0;
  std::string_view sha256;  // lower-case hexadecimal
};
ModuleStamp built_module_stamp();

// Why another user could change the file or folder of `info`, or empty when nobody can: it
// belongs to root or the user, and only its owner (or the owner's own group) may write it.
// The engine's module and every file the pages load from the program folder must pass.
std::string open_to_others(const struct stat& info);

// The engine's entry, or the user-facing reason why there is none.
struct EngineModule {
  const WebKitModule* module = nullptr;
  std::u16string failure;
};

// The module in `folder`, loaded only when it is a regular file of the stamp's size and
// SHA-256 that nobody but root or the user can change, in a folder of the same kind: a
// missing, damaged, foreign or open file is refused unloaded (logged with the reason, the
// failure naming it for the user), so it neither crashes the program nor runs its code. What
// is loaded is a sealed copy of the bytes checked. Nowhere else is tried.
EngineModule load_engine_module(const std::string& folder, const ModuleStamp& stamp);

namespace web_internal {
// Runs between the module's check and its loading, with its path (tests).
void set_module_checked_listener(void (*listener)(const std::string& path));
}  // namespace web_internal

}  // namespace wren::web
