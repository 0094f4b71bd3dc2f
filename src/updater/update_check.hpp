// The updater's decisions, kept apart from threads and windows: where the feed lives, what the
// announcement says, when the automatic check runs, what a finished check offers, the names in
// the updates folder and whether a staged program is the version the feed promised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/appcast.hpp"

namespace wrenupdate {

// WREN_UPDATE_FEED when it holds 1 to 2047 characters, else the built-in address.
// feed_url_from is the rule for any environment value (null when unset).
std::string feed_url_from(const char* environment);
std::string feed_url();

// "%llu KB" to the nearest KiB below 1 MiB, then "%.1f MB" below 10 MiB, else "%.0f MB";
// always in the C locale, whatever the user's number format.
std::string update_size_text(std::uint64_t length);
// "Wrenfolio <new> is now available — you have <running>." plus the download size when known.
std::string update_available_text(const AppcastItem& item);

// The version text reduced to ASCII letters, digits, "-", "." and "_"; "unknown" when empty.
std::string safe_version_name(std::string_view version);
std::string package_file_name(const AppcastItem& item);   // "update-<safe>.zip"
std::string staging_folder_name(const AppcastItem& item); // "staging-<safe>"

// What the automatic check at launch does, given the settings and the updater's state.
struct ScheduleInputs {
  bool launched_before = false;
  double auto_check = -1;        // wren_auto_check_updates
  bool has_key = true;
  std::string last_check = "0";  // wren_update_last_check
  std::int64_t now = 0;          // seconds since 1970
  bool staging = false;
};
enum class ScheduleAction {
  MarkLaunched,   // first launch: set wren_update_launched_before, no check
  Off,
  SkipNoKey,      // log "automatic check skipped: " + the key message
  TooSoon,        // less than 600 s since the last successful check
  RaiseProgress,  // a download runs: bring its window forward
  Check,
};
struct ScheduleDecision {
  ScheduleAction action = ScheduleAction::Off;
  bool store_auto_check_on = false;  // a negative setting is stored as 1
};
ScheduleDecision schedule_decision(const ScheduleInputs& in);

// The progress window's client area and controls in pixels at `dpi` (96 when 0): every
// length of the 96-DPI layout is scaled and rounded on its own.
struct ProgressRect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct ProgressLayout {
  int width = 0, height = 0;
  ProgressRect status, detail, bar, cancel;
};
ProgressLayout progress_layout(int dpi);
// The detail line under the status: megabytes of 10^6 bytes, "%s MB" without a total.
std::string progress_text(std::uint64_t done, std::uint64_t total);
// The bar's position out of 1000; 0 without a total.
int progress_value(std::uint64_t done, std::uint64_t total);

// The outcome of one check, replaced whole by the next.
struct FeedResult {
  bool ok = false;
  std::string error;  // translated, or "HTTP <status>"
  std::vector<AppcastItem> items;
};
// Fetches and reads the feed; a body cut short counts as a failed check.
FeedResult fetch_feed(const std::string& url);

// What a finished check shows.
enum class CheckOutcome {
  ShowError,   // interactive failure
  Nothing,     // automatic failure, or automatic and up to date
  WithoutKey,  // an update, but this build has no key to verify it
  Offer,       // ask "Install Update"
  UpToDate,    // interactive, nothing newer
};
CheckOutcome check_outcome(bool ok, bool interactive, bool item_found, bool has_key);

// The version note of a program: the counterpart of a version resource, an ELF note
// ".note.wrenfolio.version" named "Wrenfolio", type 1, holding major, minor and build.
struct VersionBlock {
  bool ok = false;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  // Writes "%u.%u (build %u)" into `text` when given. A dot-less feed version is a build
  // number compared with `build`; otherwise "major.minor" must equal the display version.
  bool matches(const AppcastItem& item, std::string* text = nullptr) const;
};
// Reads the note from an ELF64 file with every offset bounds-checked; anything else, or a
// file without the note, is `ok` false.
VersionBlock read_version_block(const std::string& path);
VersionBlock parse_version_block(std::string_view elf);

}  // namespace wrenupdate
