/*
 * Turns the address a hosted page requests into bytes from the program folder, serving them only
 * when no folder on the way can be changed by others and the size and SHA-256 match the stamp for
 * that name. resolve_resource maps the address to a folder and name, read_page_file gets the bytes
 * through read_asset and compares them with the stamp, and a page name is answered with its filled
 * template. check_page_files applies the same checks to the whole stamp list and stops at the
 * first failure. Overrides, cache and verdicts are unlocked function-local statics, so callers
 * stay on one thread. Test stamps must be set before a path is first read, because its first
 * verdict is kept.
 */
#include "web/resources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <utility>

#include "foundation/base64.hpp"
#include "foundation/files.hpp"
#include "foundation/ids.hpp"
#include "foundation/text.hpp"
#include "canvas/app_log.hpp"
#include "web/page_files.hpp"
#include "web/webkit_module.hpp"

namespace wren::web {
namespace {

// The largest size read, inclusive: 67,108,863 bytes, one below 64 MiB.
constexpr std::size_t kAssetLimit = 0x3FFFFFF;

std::string& folder_override() {
  static std::string folder;
  return folder;
}

// Keyed by full path. Entries are never erased or replaced, and a response shares ownership of the
// bytes instead of copying them.
std::map<std::string, std::shared_ptr<const std::string>>& asset_cache() {
  static std::map<std::string, std::shared_ptr<const std::string>> cache;
  return cache;
}

// Without a "#" or "?", find gives npos and substr keeps the whole text: "a.js?v=1#x" becomes
// "a.js?v=1", then "a.js".
std::string_view cut_query(std::string_view url) {
  url = url.substr(0, url.find('#'));
  return url.substr(0, url.find('?'));
}

std::string web_prefix() { return std::string(kPageOrigin) + "/web/"; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether the program folder and each folder below it on the way to `relative` are folders
// (no links) that only their owner, root or the user, can change; says why not in the log.
// `missing`, when given, tells a folder that is not there (or no folder) from one open to others.
bool folders_kept_private(const std::string& root, std::string_view relative, bool* missing = nullptr) {
  std::string path = root;
  for (;;) {
    struct stat info {};
    std::string why;
    // The program folder may be reached through a link, as the module's is; none below it.
    const int status = path == root ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    // lstat reports a link as a link, so one below the program folder fails S_ISDIR and counts as
    // missing. The flag is only ever set to true here; the caller starts it at false.
    if (status != 0 || !S_ISDIR(info.st_mode)) {
      why = "is no folder";
      if (missing) *missing = true;
    } else {
      why = open_to_others(info);
    }
    if (!why.empty()) {
      wrenwin::app_log("webview: the page files are not loaded: " + path + " " + why);
      return false;
    }
    const std::size_t slash = relative.find('/');
    // What is left is the file's own name, which is not judged here. For "web/mathjax/x.js" the
    // loop checks the root, "web" and "web/mathjax".
    if (slash == std::string_view::npos) return true;
    path += "/" + std::string(relative.substr(0, slash));
    relative.remove_prefix(slash + 1);
  }
}

std::span<const PageFileStamp>& stamps_override() {
  static std::span<const PageFileStamp> stamps;
  return stamps;
}

// The bytes of a page file when they are the ones the build put there; null (and a line in the
// log) for a file the build did not make or whose bytes differ.
std::shared_ptr<const std::string> read_page_file(const std::string& base, const std::string& name) {
  static std::map<std::string, bool> checked;  // by full path: the cache holds its bytes
  const std::string path = base + name;
  auto bytes = read_asset(path);
  if (!bytes) return nullptr;
  // The verdict is worked out once per path and reused, since the cache returns the same bytes
  // each time. A file that could not be read leaves no verdict and is tried again.
  auto [it, fresh] = checked.try_emplace(path, false);
  if (fresh) {
    const std::span<const PageFileStamp> stamps =
        stamps_override().empty() ? built_page_file_stamps() : stamps_override();
    const PageFileStamp* stamp = nullptr;
    for (const PageFileStamp& s : stamps)
      if (s.path == name) stamp = &s;  // the last one, as the last copy wins
    std::string why;
    // The size is compared first, so a short or over-limit read, held with fewer bytes than its
    // stamp says, is refused without hashing.
    if (!stamp)
      why = "is no file of this build";
    else if (bytes->size() != stamp->size || core::to_hex(core::sha256(*bytes)) != stamp->sha256)
      why = "is not the one this build made (its SHA-256 differs)";
    if (!why.empty()) wrenwin::app_log("webview: the page file is not loaded: " + path + " " + why);
    it->second = why.empty();
  }
  return it->second ? bytes : nullptr;
}

}  // namespace

PageFilesState check_page_files(const std::string& folder) {
  const std::span<const PageFileStamp> stamps =
      stamps_override().empty() ? built_page_file_stamps() : stamps_override();
  for (const PageFileStamp& stamp : stamps) {
    // An entry without a path names no file.
    if (stamp.path.empty()) continue;
    const std::string name(stamp.path);
    bool missing = false;
    if (!folders_kept_private(folder, name, &missing))
      return missing ? PageFilesState::not_as_built : PageFilesState::open_to_others;
    struct stat info {};
    const std::string path = folder + "/" + name;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      wrenwin::app_log("webview: the page file is not loaded: " + path + " is missing or no file");
      return PageFilesState::not_as_built;
    }
    if (!open_to_others(info).empty()) {
      read_asset(path);  // says why in the log
      return PageFilesState::open_to_others;
    }
    // Reading also fills the cache, so when `folder` is the one resource_folder returns, later
    // requests are served from the bytes checked here.
    if (!read_page_file(folder + "/", name)) return PageFilesState::not_as_built;
  }
  return PageFilesState::intact;
}

// Judges the address alone, not whether the file exists. The prefix must match in exact case,
// while the page name may use any.
bool is_page_url(std::string_view url) {
  const std::string prefix = web_prefix();
  if (url.substr(0, prefix.size()) != prefix) return false;
  return page_from_file_name(core::widen(cut_query(url.substr(prefix.size())))).has_value();
}

std::string mime_type_for(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos)
    for (char c : file_name.substr(dot + 1)) ext += lower(c);
  static const std::array<std::pair<std::string_view, std::string_view>, 9> kTypes = {{
      {"html", "text/html; charset=utf-8"},
      {"js", "application/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"woff", "font/woff"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
  }};
  // A name with no dot, or one ending in a dot, leaves `ext` empty and matches no entry.
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

std::shared_ptr<const std::string> read_asset(const std::string& path) {
  auto& cache = asset_cache();
  if (auto it = cache.find(path); it != cache.end()) return it->second;
  // Judged through the open file, as the engine's module is: a link is not followed, and a
  // file another user could have changed is not served.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // O_NOFOLLOW makes a link in the last place fail with ELOOP. Other failures, such as a missing
    // file, return null without a log line.
    if (errno == ELOOP) wrenwin::app_log("webview: the page file is not loaded: " + path + " is a link");
    return nullptr;
  }
  auto content = std::make_shared<std::string>();
  struct stat st {};
  const bool opened = ::fstat(fd, &st) == 0;
  // When fstat fails there is no reason to log; the read below is skipped and the file is cached
  // as empty.
  if (const std::string why = opened ? open_to_others(st) : std::string(); !why.empty()) {
    wrenwin::app_log("webview: the page file is not loaded: " + path + " " + why);
    ::close(fd);
    return nullptr;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO; here anything but a regular file is left
  // empty.
  if (opened && S_ISREG(st.st_mode) && st.st_size >= 1 &&
      static_cast<std::size_t>(st.st_size) <= kAssetLimit) {
    content->resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // read may return fewer bytes than asked for, so it is repeated until the buffer is full, the
    // file ends or an error occurs.
    while (got < content->size()) {
      const ssize_t n = ::read(fd, content->data() + got, content->size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Drops the zero bytes left by resize when the file turned out shorter than fstat said.
    content->resize(got);
  }
  ::close(fd);
  cache.emplace(path, content);
  return content;
}

bool resolve_resource(std::string_view url, Resource& out) {
  url = cut_query(url);
  const std::string origin(kPageOrigin);
  // Each prefix ends in "/", so "/webx/" does not match "/web/". The formula library's public path
  // leads to a local copy: "/ajax/libs/mathjax/2.7.4/a.js" is read from "web/mathjax/a.js".
  static const std::array<std::pair<std::string, std::string_view>, 3> kPrefixes = {{
      {origin + "/web/", "web"},
      {origin + "/fonts/", "fonts"},
      {origin + "/ajax/libs/mathjax/2.7.4/", "web/mathjax"},
  }};
  std::string_view relative, folder;
  bool matched = false;
  for (const auto& [prefix, dir] : kPrefixes) {
    if (url.substr(0, prefix.size()) == prefix) {
      relative = url.substr(prefix.size());
      folder = dir;
      matched = true;
      break;
    }
  }
  // The ".." test is on plain text, so a harmless name such as "a..b.js" is refused too.
  if (!matched || relative.empty() || relative.find("..") != std::string_view::npos ||
      relative.find(':') != std::string_view::npos ||
      relative.find('\0') != std::string_view::npos)
    return false;
  const std::string base = resource_folder() + "/";
  // Runs on every request, even for cached bytes, so a folder opened to others later stops being
  // served.
  if (!folders_kept_private(resource_folder(), std::string(folder) + "/" + std::string(relative)))
    return false;
  // Only names directly under "/web/" can be pages; the library's folder is "web/mathjax" and its
  // files are served as they are.
  if (folder == "web") {
    if (auto page = page_from_file_name(core::widen(relative))) {
      // The stamp covers the template, so it is checked before filling. The filled text is built
      // anew for each request and not cached.
      auto text = read_page_file(base, "web/" + core::narrow(template_file_name(page->kind)));
      if (!text) return false;
      out.body = std::make_shared<const std::string>(fill_template(*text, page->kind, page->dark));
      out.type = "text/html; charset=utf-8";
      return true;
    }
  }
  auto bytes = read_page_file(base, std::string(folder) + "/" + std::string(relative));
  if (!bytes) return false;
  out.body = std::move(bytes);
  out.type = mime_type_for(relative);
  return true;
}

const std::string& content_security_policy() {
  static const std::string policy = [] {
    const std::string_view block = bridge_block();
    // The browser hashes exactly the text between the script tags, so the tags must stay out. In
    // "<script>x</script>" `open` is 8 and the script is "x". The script element has to come first
    // in the block.
    const std::size_t open = block.find('>') + 1;
    const std::string_view script = block.substr(open, block.find("</script>") - open);
    return "default-src 'none'; script-src 'self' 'sha256-" + wren::base64_encode(core::sha256(script)) +
           "'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
           "connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; "
           "worker-src 'none'; base-uri 'none'; form-action 'none'";
  }();
  return policy;
}

std::string resource_folder() {
  return folder_override().empty() ? exe_folder() : folder_override();
}

// Cache and verdicts are keyed by full path, so files of another folder are read and checked
// afresh.
void set_resource_folder(std::string folder) { folder_override() = std::move(folder); }

namespace {
std::function<bool(std::string_view)>& held_resources() {
  static std::function<bool(std::string_view)> held;
  return held;
}
}  // namespace

// The first test is needed because calling an empty std::function throws.
bool resource_held(std::string_view url) { return held_resources() && held_resources()(url); }

namespace web_testing {
// The span does not own the stamps: the caller's array must outlive its use here.
void set_page_file_stamps(std::span<const PageFileStamp> stamps) { stamps_override() = stamps; }
void hold_resources(std::function<bool(std::string_view url)> held) {
  held_resources() = std::move(held);
}
}  // namespace web_testing

}  // namespace wren::web
