// Report records and the report JSON: everything sent to the maker's report service is one
// JSON document built from a `Report`, either a feedback message from the chat window or the
// crash report that the previous launch left behind.
//
// Every system query falls back to a fixed value and never fails a report; serialising cannot
// fail, and over-long fields are cut silently at a UTF-8 character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "feedback/attachment.hpp"

namespace wrenfeedback {

inline constexpr const char* kAppName = "Wrenfolio Linux";
inline constexpr const char* kBundleId = "example.wrenfolio.Wrenfolio";  // sent as "bundle"
inline constexpr const char* kRepositoryUrl = "https://wrenfolio.example/source";
inline constexpr const char* kEngine = "cairo";  // the drawing engine family

// The circumstances of a report; every field is optional and starts empty.
struct Context {
  std::string source;    // "palette" for chat feedback
  std::string category;  // the chat message's tag ("ai-content" or empty)
  std::string host;      // the computer's host name, or "unknown"
  std::string repo;
  std::string build_type;  // "direct"
  std::string channel;     // "native-crash" for crash reports
  std::string version;
  std::string engine;
  std::string locale;    // for example "en-US"
  std::string keyboard;  // the keyboard layout; not known here
  std::string screen;    // "WIDTHxHEIGHT@SCALEx"
  std::string canvas;    // set by the caller for the current window
};

// One report; all strings UTF-8.
struct Report {
  std::string type = "feedback";  // or "error"
  std::string app;
  std::string version;
  std::string os;
  std::string message;  // the user's text, or the crash summary
  std::string stack;    // the crash report text; empty for feedback
  std::int64_t ts = 0;  // creation time, milliseconds since 1970-01-01 UTC
  std::string build_type;
  std::string repo;
  Context context;
  std::vector<Attachment> images;  // in the order the user added them
};

// A feedback message: "(attachment only)" stands in for an empty text that has attachments.
Report make_feedback_report(const std::string& text, const std::vector<Attachment>& attachments,
                            const std::string& source, const std::string& category);

// The crash report of the previous launch: the summary cut to 2000 bytes, the text to 8000.
Report make_crash_report(const std::string& summary, const std::string& crash_text,
                         const std::string& channel);

// The system's context for a report made at `source`; category, channel and canvas stay empty.
Context system_context(const std::string& source);

// "Linux" with the kernel release's first three numbers and the architecture, for example
// "Linux 6.1.0 x64".
std::string os_description();
// The same from a kernel release text and a machine name as `uname` gives them.
std::string os_description(std::string_view release, std::string_view machine);

// The host name, or "unknown".
std::string host_name();

// The user's locale as a tag ("en-US") from the first set of LC_ALL, LC_MESSAGES and LANG (null
// or empty counts as unset): codeset and modifier dropped, "_" as "-"; "C" and "POSIX" give "".
std::string locale_tag(const char* lc_all, const char* lc_messages, const char* lang);

// The primary screen as the desktop shell reports it.
struct ScreenInfo {
  int width = 0;   // pixels
  int height = 0;  // pixels
  int dpi = 0;     // 0 when unknown (taken as 96)
};
// The shell sets this once it knows the display; without it the screen stays empty.
void set_screen_query(std::function<ScreenInfo()> query);
// "WIDTHxHEIGHT@SCALEx" with the scale (dpi + 48) / 96, at least 1; empty without a size.
std::string screen_text(const ScreenInfo& screen);

// The report as compact JSON with members in the service's order and per-field byte limits.
std::string report_json(const Report& report);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace wrenfeedback

// Takes the previous launch's crash report from `folder`: true with its text, deleting the file,
// when the pending file holds a report of this program. An empty file is deleted; a file of
// anything else is left in place.
bool take_pending_crash(std::string_view folder, std::string* text);

// The first non-blank line of a crash report, trimmed; "native crash" when there is none.
std::string crash_summary_line(std::string_view text);

// Whether crash reports and the service's keepalive may be sent (a setting, on by default).
bool diagnostics_enabled();

// Milliseconds since 1970-01-01 UTC.
std::int64_t unix_time_ms();
