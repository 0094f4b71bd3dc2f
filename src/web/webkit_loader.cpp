#include <gmodule.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "canvas/app_log.hpp"
#include "foundation/files.hpp"
#include "gfx/image.hpp"
#include "web/webkit_backend.hpp"
#include "web/webkit_module.hpp"

namespace wren::web {
namespace {

constexpr char kModuleFile[] = "wrenfolio-webkit.so";

void host_log(const std::string& line) { wrenwin::app_log(line); }

PageImage host_image(const void* pixels, int width, int height, std::size_t row_bytes) {
  return gfx::Image::from_bgra(pixels, width, height, row_bytes, gfx::AlphaType::premul);
}

const WebKitHost kHost{host_log, resolve_resource, is_page_url, content_security_policy,
                       host_image};

std::function<_GtkOverlay*(NativeWindow)>& pending_lookup() {
  static std::function<_GtkOverlay*(NativeWindow)> lookup;
  return lookup;
}

bool g_tried = false;
const WebKitModule* g_module = nullptr;

// The module beside the program; a program of the build tree that is not the application (a
// test) finds it where the build put it.
const WebKitModule* module() {
  if (g_tried) return g_module;
  g_tried = true;
  std::string tried;
  for (const std::string& folder : {exe_folder(), std::string(WREN_WEBKIT_MODULE_FOLDER)}) {
    if (folder.empty()) continue;
    const std::string path = folder + "/" + kModuleFile;
    if (::access(path.c_str(), R_OK) != 0) continue;
    // Kept for the process's life: its pages and their callbacks live as long.
    GModule* handle = g_module_open(path.c_str(), G_MODULE_BIND_LOCAL);
    gpointer entry = nullptr;
    if (!handle || !g_module_symbol(handle, kWebKitModuleEntry, &entry) || !entry) {
      tried = handle ? "no entry in " + path : std::string(g_module_error());
      if (handle) g_module_close(handle);
      continue;
    }
    g_module_make_resident(handle);
    g_module = reinterpret_cast<WebKitModuleEntry>(entry)(&kHost);
    if (pending_lookup()) g_module->set_overlay_lookup(std::move(pending_lookup()));
    return g_module;
  }
  wrenwin::app_log("webview: the engine's module could not be loaded: " +
                   (tried.empty() ? std::string(kModuleFile) + " not found" : tried));
  return nullptr;
}

// Stands in for the engine when its module is missing: the runtime fails to start with a
// message, and nothing else is asked of it then.
class MissingBackend final : public Backend {
 public:
  void start_runtime(std::function<void(std::u16string)> done) override {
    auto* job = new std::function<void(std::u16string)>(std::move(done));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::function<void(std::u16string)>> fn(
              static_cast<std::function<void(std::u16string)>*>(data));
          (*fn)(u"Tables, charts and formulas could not load the web view. Reinstall Wrenfolio.");
          return G_SOURCE_REMOVE;
        },
        job, nullptr);
  }
  std::unique_ptr<PageView> make_clip(NativeWindow, const Rect&, PageEvents) override {
    return nullptr;
  }
  std::unique_ptr<PageView> make_offscreen(int, int, PageEvents) override { return nullptr; }
  unsigned add_timer(unsigned, std::function<void()>) override { return 0; }
  void remove_timer(unsigned) override {}
};

}  // namespace

std::unique_ptr<Backend> make_webkit_backend() {
  if (const WebKitModule* m = module()) return m->make_backend();
  return std::make_unique<MissingBackend>();
}

void set_overlay_lookup(std::function<_GtkOverlay*(NativeWindow)> lookup) {
  if (g_module) {
    g_module->set_overlay_lookup(std::move(lookup));
  } else {
    pending_lookup() = std::move(lookup);
  }
}

_WebKitWebView* live_web_view() { return g_module ? g_module->live_web_view() : nullptr; }

bool webkit_loaded() { return g_module != nullptr; }

}  // namespace wren::web
