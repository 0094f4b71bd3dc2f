// The update feed: an RSS document whose items each describe one release, read by a small
// byte scanner (case-sensitive tags, no namespaces, comments or nesting), the version
// comparison and the choice of the one item to offer this machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenupdate {

// One feed item; every text is UTF-8 and empty when the feed does not give it.
struct AppcastItem {
  std::string title;
  std::string version;
  std::string short_version;
  std::string os;
  std::string arch;
  std::string enclosure_type;
  std::string enclosure_url;
  std::string ed_signature;  // Base64 of the package's 64-byte Ed25519 signature
  std::string minimum_system_version;
  std::string pub_date;
  std::uint64_t enclosure_length = 0;  // the package size in bytes, 0 when not given
};

// One token of a version text: a run of digits (kept as its digits, leading zeros dropped, so
// runs of any length compare exactly) or a run of ASCII letters.
struct VersionPart {
  bool numeric = false;
  std::string digits;
  std::string letters;
};

// Blank, tab, line feed, vertical tab, form feed and carriage return.
bool is_space(char c);
std::string trim(std::string_view text);

// Clears `items`, appends one item per "<item" element in feed order; true when any was found.
// Malformed markup ends the scan: items found before it stay.
bool parse_appcast(std::string_view feed, std::vector<AppcastItem>& items);

// The trimmed content of the first element `name`: a CDATA section as it stands, any other
// text entity-decoded. Empty when the element is missing or empty.
std::string element_text(std::string_view item, std::string_view name);
// The decoded value of attribute `name` in a tag text; blanks are allowed around "=".
std::string attribute_value(std::string_view tag, std::string_view name);
// The five named references and ASCII character references (1 to 127); everything else stays.
std::string decode_entities(std::string_view text);

std::vector<VersionPart> split_version(std::string_view version);
// -1, 0 or 1 as a is older than, equal to or newer than b.
int compare_versions(std::string_view a, std::string_view b);

// The trimmed short version, else the trimmed version: what users see and logs name.
std::string display_version(const AppcastItem& item);
// A dot-less version is a build number, compared with `build`; otherwise the display version
// is compared with `version`.
bool is_newer(const AppcastItem& item, std::string_view build, std::string_view version);
bool is_app_package_item(const AppcastItem& item);
// The last segment of a URL made safe as a file name; "update.zip" when nothing usable is left.
std::string file_name_from_url(std::string_view url);
// "x64" or "arm64" for their aliases (and for an empty name); any other name lower-cased.
std::string normalize_arch(std::string_view arch);

// The item to offer: for Linux, this machine's architecture, newer than the running program,
// the best of those (the earliest among equals). No app packages exist here, so `app_package`
// is false in practice; it still selects bundles when set.
std::optional<AppcastItem> choose_item(const std::vector<AppcastItem>& items,
                                       std::string_view build, std::string_view version,
                                       std::string_view machine_arch, bool app_package);

}  // namespace wrenupdate
