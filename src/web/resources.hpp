// What the hosted pages may load, answered from folders beside the program: the pages
// (filled from their templates), their scripts, style sheets and fonts, and the formula
// library under the path of its public location. Nothing a page asks for leaves the machine.
//
// The asset cache is process-wide and reached only from the UI thread: a file read once is
// served from memory until the program ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace wren::web {

// A served body and its Content-Type.
struct Resource {
  std::shared_ptr<const std::string> body;
  std::string type;
};

// The address of a page: the origin, "/web/" and the page file of the kind and theme.
bool is_page_url(std::string_view url);

// Content-Type by the extension (after the last ".", any case); "application/octet-stream"
// for unknown or none.
std::string mime_type_for(std::string_view file_name);

// A file the pages load from the program folder as the build put it there: its name below the
// folder ("web/table_page.js", "fonts/NunitoSans.ttf"), size and SHA-256 (lower-case hex).
struct PageFileStamp {
  std::string_view path;
  std::uint64_t size = 0;
  std::string_view sha256;
};
// Every page file of this build; the program serves no other file and no other content.
std::span<const PageFileStamp> built_page_file_stamps();

// How the build's page files stand in the program folder `folder`: all as built; one (or a
// folder on its way) that another user could change; or one missing, a link or other bytes.
enum class PageFilesState { intact, open_to_others, not_as_built };
PageFilesState check_page_files(const std::string& folder);

// The cached bytes of a file; null when it cannot be opened (nothing is cached then). A file
// of 0 bytes or of 64 MiB and more is cached as empty.
std::shared_ptr<const std::string> read_asset(const std::string& path);

// The resource an address names, or false for an address outside the three prefixes, a
// relative name that is empty, climbs with "..", holds ":" or a NUL, or a file that cannot be
// read. Paths are joined as text and never percent-decoded.
bool resolve_resource(std::string_view url, Resource& out);

// Whether the answer to a page's request for `url` waits: only while a test holds it back.
bool resource_held(std::string_view url);

namespace web_testing {
// While not empty, these stand for the build's page files; an empty list restores them.
void set_page_file_stamps(std::span<const PageFileStamp> stamps);
// While set, the requests for which `held` is true wait unanswered (a slow disk or a busy
// machine loading a page's fonts late); null answers them.
void hold_resources(std::function<bool(std::string_view url)> held);
}  // namespace web_testing

// The policy every response carries: the program's own files and the bridge block's script
// only; nothing reaches the network.
const std::string& content_security_policy();

// The folder whose "web" and "fonts" folders are served and whose engine module is loaded:
// the program's folder unless a test set another (empty restores it). The program itself
// never sets one, so it takes its engine from nowhere else.
std::string resource_folder();
void set_resource_folder(std::string folder);

}  // namespace wren::web
