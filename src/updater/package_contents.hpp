// What an update package holds: a zip of the program's folder, unpacked into a staging folder
// only once its signature verifies, or a bundle whose identity its manifest gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/appcast.hpp"
#include "updater/signature.hpp"

namespace wrenupdate {

// The largest package read when the feed item gives no length.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

struct ExtractResult {
  std::uint64_t files = 0;  // files written
  std::string root;         // the top-level folder dropped from every name, or empty
  std::string error;        // English, empty on success
  // The verification that came first; its code picks the user message when it failed.
  SignatureCheck signature;
};

struct BundleIdentity {
  std::string name;
  std::string publisher;
  std::string version;
};

// Reads the package once, verifies those bytes against `item`'s length and signature and the
// key, and only then unpacks them into `staging` (made with its parents). A package whose size
// is not the item's length is refused unread. Nothing is ever written outside `staging`: every
// name is checked before the first write, links are never made or followed (a link at
// `staging` itself is refused), and a file is 0755 when its stored mode lets anyone run it,
// else 0644.
// On failure `result` says why; files written before an error stay for the caller to remove.
bool extract_update_package(const std::string& package_path, const std::string& staging,
                            const AppcastItem& item, std::string_view key,
                            ExtractResult* result = nullptr);

// The Name, Publisher and Version of a bundle's first Identity tag.
bool read_bundle_identity(const std::string& bundle_path, BundleIdentity& identity,
                          std::string* error = nullptr);
// One member by its exact name.
bool read_zip_member(const std::string& zip_path, const std::string& member, std::string& bytes,
                     std::string* error = nullptr);
// A regular file of at most kMaxPackageBytes, read whole; never waits on a FIFO.
bool read_file_bytes(const std::string& path, std::string& bytes);

// Refused: empty, a leading "/" or "\", ":" as second character, a control byte anywhere
// (wren::core::has_control_byte), or a ".." component (split at "/" and "\").
bool is_safe_zip_path(std::string_view name);
// The text before the first separator when every name has the same one; empty otherwise.
std::string common_root(const std::vector<std::string>& names);

// A manifest attribute: `name` directly followed by "=" and a quoted value, at the start of
// the tag or after white space; the five named references decoded.
std::string manifest_attribute(std::string_view tag, std::string_view name);
std::string decode_basic_entities(std::string_view text);

}  // namespace wrenupdate
