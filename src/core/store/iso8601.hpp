// The program's time texts: times (signed 64-bit milliseconds since 1970-01-01T00:00:00Z)
// written as ISO-8601 UTC texts such as "2024-05-01T10:20:30.123Z" and read back. Pure
// functions of their arguments: no platform calendar, no local time zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wren::core {

// "YYYY-MM-DDTHH:MM:SS[.mmm]Z" in the proleptic Gregorian calendar; the fraction only when the
// milliseconds are not zero. Years below 0 are "-" and at least 4 digits, years from 10000
// "+" and their digits. Every 64-bit time is written, and parse_iso8601 reads it back.
std::string format_iso8601(std::int64_t time);

// The time of an ISO-8601 text with date, hours and minutes, optional seconds and fraction,
// and a required zone ("Z" or "+HH:MM[:SS]" / "-HH:MM[:SS]"); nothing else may surround it.
// Absent for any other text, for an impossible date or time, and for a time outside the
// signed 64-bit range.
std::optional<std::int64_t> parse_iso8601(std::string_view text);

}  // namespace wren::core
