// Loading the web engine's module: only the program's own folder, only the very file this
// build made, only one that nobody but its owner (root or the user) can change, and a
// stand-in engine that fails with the reason when there is none.
#include <fcntl.h>
#include <gmodule.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "canvas/app_log.hpp"
#include "foundation/ids.hpp"
#include "gfx/image.hpp"
#include "web/resources.hpp"
#include "web/webkit_backend.hpp"
#include "web/webkit_module.hpp"

namespace wren::web {
namespace {

constexpr char kModuleFile[] = "wrenfolio-webkit.so";

void host_log(const std::string& line) { wrenwin::app_log(line); }

PageImage host_image(cairo_surface_t* surface, int height) {
  return gfx::Image::adopt_surface(surface, height);
}

const WebKitHost kHost{host_log,    resolve_resource,        resource_held,
                       is_page_url, content_security_policy, host_image};

std::function<_GtkOverlay*(NativeWindow)>& pending_lookup() {
  static std::function<_GtkOverlay*(NativeWindow)> lookup;
  return lookup;
}

constexpr char16_t kNotLoaded[] =
    u"Tables, charts and formulas could not load the web view. Reinstall Wrenfolio.";
constexpr char16_t kNoEntry[] =
    u"Tables, charts and formulas need a newer web view library. Reinstall Wrenfolio.";
constexpr char16_t kOpenToOthers[] =
    u"Tables, charts and formulas need a web view library that only you or the system can "
    u"change. Reinstall Wrenfolio.";

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The `size` bytes of the file open at `fd`, or none when fewer can be read.
std::optional<std::string> read_module(int fd, std::uint64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// A sealed copy of `bytes` in memory that nothing can change any more, or -1.
int sealed_copy(const std::string& bytes) {
  const int fd = ::memfd_create("wrenfolio-webkit", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  if (put != bytes.size() ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

void (*module_checked_listener)(const std::string& path) = nullptr;

bool g_tried = false;
const WebKitModule* g_module = nullptr;

// The module of the program's folder, once per process; a failure lasts, as the runtime's does.
const WebKitModule* module(std::u16string& failure) {
  static std::u16string last_failure;
  if (!g_tried) {
    g_tried = true;
    // The pages' own files pass the same checks as the engine, with the same messages.
    const PageFilesState pages = check_page_files(resource_folder());
    EngineModule loaded = pages == PageFilesState::open_to_others ? EngineModule{nullptr, kOpenToOthers}
                          : pages == PageFilesState::not_as_built ? EngineModule{nullptr, kNotLoaded}
                                                                  : load_engine_module(resource_folder(), built_module_stamp());
    g_module = loaded.module;
    last_failure = std::move(loaded.failure);
    if (g_module && pending_lookup()) g_module->set_overlay_lookup(std::move(pending_lookup()));
  }
  failure = last_failure;
  return g_module;
}

// Stands in for the engine when its module is missing: the runtime fails to start with a
// message, and nothing else is asked of it then.
class MissingBackend final : public Backend {
 public:
  explicit MissingBackend(std::u16string failure) : failure_(std::move(failure)) {}
  void start_runtime(std::function<void(std::u16string)> done) override {
    using Job = std::pair<std::function<void(std::u16string)>, std::u16string>;
    auto* job = new Job(std::move(done), failure_);
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
          std::unique_ptr<Job> fn(static_cast<Job*>(data));
          fn->first(fn->second);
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

 private:
  std::u16string failure_;
};

}  // namespace

std::string open_to_others(const struct stat& info) {
  if (info.st_uid != 0 && info.st_uid != ::geteuid())
    return "belongs to user " + std::to_string(info.st_uid);
  if (info.st_mode & S_IWOTH) return "can be written by every user";
  if ((info.st_mode & S_IWGRP) && info.st_gid != 0 && info.st_gid != ::getegid())
    return "can be written by group " + std::to_string(info.st_gid);
  return {};
}

EngineModule load_engine_module(const std::string& folder, const ModuleStamp& stamp) {
  const std::string path = folder + "/" + kModuleFile;
  const auto refuse = [&path](const char16_t* failure, const std::string& why) {
    wrenwin::app_log("webview: the engine's module is not loaded: " + path + " " + why);
    return EngineModule{nullptr, failure};
  };
  if (folder.empty()) return refuse(kNotLoaded, "has no folder");
  struct stat folder_info {};
  if (::stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode))
    return refuse(kNotLoaded, "is in no folder");
  if (const std::string why = open_to_others(folder_info); !why.empty())
    return refuse(kOpenToOthers, "is in a folder that " + why);
  // Judged through the open file, never by its name again: the bytes are read once, checked,
  // and what is loaded is a sealed copy of them, so a file changed or swapped meanwhile is
  // never the one loaded. A link is not followed: its target's folder is nobody's check.
  const FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW)};
  struct stat info {};
  if (file.fd < 0) return refuse(kNotLoaded, "cannot be opened (error " + std::to_string(errno) + ")");
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
    return refuse(kNotLoaded, "is not a file");
  if (const std::string why = open_to_others(info); !why.empty())
    return refuse(kOpenToOthers, why);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size != stamp.size)
    return refuse(kNotLoaded, "holds " + std::to_string(size) + " bytes, not the " +
                                  std::to_string(stamp.size) + " this build made");
  const std::optional<std::string> bytes = read_module(file.fd, size);
  if (!bytes) return refuse(kNotLoaded, "could not be read");
  if (core::to_hex(core::sha256(*bytes)) != stamp.sha256)
    return refuse(kNotLoaded, "is not the one this build made (its SHA-256 differs)");
  if (module_checked_listener) module_checked_listener(path);
  const FileCloser copy{sealed_copy(*bytes)};
  if (copy.fd < 0) return refuse(kNotLoaded, "could not be copied (error " + std::to_string(errno) + ")");
  const std::string opened = "/proc/self/fd/" + std::to_string(copy.fd);
  // Kept for the process's life: its pages and their callbacks live as long.
  GModule* handle = g_module_open(opened.c_str(), G_MODULE_BIND_LOCAL);
  if (!handle) return refuse(kNotLoaded, "does not load: " + std::string(g_module_error()));
  gpointer entry = nullptr;
  if (!g_module_symbol(handle, kWebKitModuleEntry, &entry) || !entry) {
    g_module_close(handle);
    return refuse(kNoEntry, "has no entry");
  }
  g_module_make_resident(handle);
  return {reinterpret_cast<WebKitModuleEntry>(entry)(&kHost), {}};
}

std::unique_ptr<Backend> make_webkit_backend() {
  std::u16string failure;
  if (const WebKitModule* m = module(failure)) return m->make_backend();
  return std::make_unique<MissingBackend>(std::move(failure));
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

namespace webkit_testing {
void restart_pages() {
  if (g_module) g_module->restart_pages();
}
}  // namespace webkit_testing

namespace web_internal {
void set_module_checked_listener(void (*listener)(const std::string& path)) {
  module_checked_listener = listener;
}
}  // namespace web_internal

}  // namespace wren::web
