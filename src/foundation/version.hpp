// The version constants of this build. The About box, the tool server, the updater's
// comparisons, the report records and the user agent all take them from here.
#pragma once

namespace wren {

inline constexpr const char* kVersionText = "1.0";      // the version users see
inline constexpr const char* kBuildNumber = "2";        // the build of that version
inline constexpr const char* kDistribution = "direct";  // how this copy was distributed
// The product's reverse-domain identifier, after the maker name in the note file's MIME type.
inline constexpr const char* kAppId = "com.tallowby.wrenfolio";

}  // namespace wren
