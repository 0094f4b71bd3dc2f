// The version constants of this build. The About box, the tool server, the updater's
// comparisons, the report records and the user agent all take them from here.
#pragma once

// The numbers of the version note in the program file ("readelf -n" shows it), which the
// updater reads from a staged copy before it may install it.
#define WREN_VERSION_MAJOR 1
#define WREN_VERSION_MINOR 0
#define WREN_VERSION_BUILD 2

namespace wren {

inline constexpr const char* kVersionText = "1.0";      // the version users see
inline constexpr const char* kBuildNumber = "2";        // the build of that version
inline constexpr const char* kDistribution = "direct";  // how this copy was distributed
inline constexpr unsigned kVersionMajor = WREN_VERSION_MAJOR;
inline constexpr unsigned kVersionMinor = WREN_VERSION_MINOR;
inline constexpr unsigned kBuildNumberValue = WREN_VERSION_BUILD;

namespace version_detail {
// Whether `text` is the decimal numbers in `numbers`, joined by ".".
constexpr bool spells(const char* text, const unsigned* numbers, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned value = 0;
    const char* start = text;
    while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<unsigned>(*text++ - '0');
    if (text == start || value != numbers[i]) return false;
    if (i + 1 < count && *text++ != '.') return false;
  }
  return *text == '\0';
}
inline constexpr unsigned kVersionNumbers[] = {kVersionMajor, kVersionMinor};
}  // namespace version_detail
static_assert(version_detail::spells(kVersionText, version_detail::kVersionNumbers, 2),
              "the version note must match the version text");
static_assert(version_detail::spells(kBuildNumber, &kBuildNumberValue, 1),
              "the version note must match the build number");

// The product's reverse-domain identifier, after the maker name in the note file's MIME type.
inline constexpr const char* kAppId = "com.tallowby.wrenfolio";

}  // namespace wren
