// Sections: 1 system information, 2 the records, 3 the report JSON, 4 the pending crash report.
#include "feedback/report.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "feedback/crash_reporter.hpp"
#include "foundation/base64.hpp"
#include "foundation/json.hpp"
#include "foundation/settings.hpp"
#include "foundation/version.hpp"

namespace wrenfeedback {
namespace {

// ---- 1 System information ------------------------------------------------------------------

struct ScreenSeam {
  // Guards `query`, which set_screen_query() may replace on one thread while another builds a
  // report.
  std::mutex lock;
  std::function<ScreenInfo()> query;
};

ScreenSeam& screen_seam() {
  static ScreenSeam* seam = new ScreenSeam;  // never destroyed: reports may be made at exit
  return *seam;
}

std::string current_screen() {
  std::function<ScreenInfo()> query;
  {
    // The callback is copied under the lock and run after its release, so a slow query does not
    // hold up set_screen_query(), and one that calls it does not deadlock.
    std::lock_guard<std::mutex> guard(screen_seam().lock);
    query = screen_seam().query;
  }
  return query ? screen_text(query()) : std::string();
}

// The leading decimal number of `text` from `at`, moving `at` past it and one following ".".
unsigned long take_number(std::string_view text, std::size_t& at) {
  unsigned long value = 0;
  bool any = false;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Further digits are consumed but dropped once another one could overflow, so `at` still ends
    // up behind the whole number.
    if (value < ULONG_MAX / 10) value = value * 10 + static_cast<unsigned long>(text[at] - '0');
    ++at;
    any = true;
  }
  // The point is skipped only after digits. At any other character `at` stays put, so each later
  // call from there returns 0 too.
  if (any && at < text.size() && text[at] == '.') ++at;
  return value;
}

const char* architecture_suffix(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return " x64";
  if (machine == "aarch64" || machine == "arm64") return " ARM64";
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
    return " x86";
  return "";
}

}  // namespace

// Reads three numbers in turn from the kernel release: "6.8.0-45-generic" on x86_64 gives "Linux
// 6.8.0 x64". For "6.8-rc1" the third call stops at "-" and yields 0, giving "Linux 6.8.0".
std::string os_description(std::string_view release, std::string_view machine) {
  std::size_t at = 0;
  unsigned long major = take_number(release, at);
  unsigned long minor = take_number(release, at);
  unsigned long patch = take_number(release, at);
  return "Linux " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(patch) + architecture_suffix(machine);
}

std::string os_description() {
  utsname name{};
  // Empty texts go through the same formatting, so a failed uname() still gives a well-formed
  // "Linux 0.0.0".
  if (uname(&name) != 0) return os_description("", "");
  return os_description(name.release, name.machine);
}

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer starts zeroed and its last byte is kept out of the call, so the name is terminated
  // even if gethostname() cuts it off without a terminator.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

// The first non-empty value wins, in the order of the parameters, and the others are then ignored:
// LC_ALL=C gives an empty tag even when LANG names a language. "de_DE.UTF-8" becomes "de-DE", and
// "sr_RS@latin" becomes "sr-RS".
std::string locale_tag(const char* lc_all, const char* lc_messages, const char* lang) {
  const char* chosen = nullptr;
  for (const char* value : {lc_all, lc_messages, lang}) {
    if (value && value[0]) {
      chosen = value;
      break;
    }
  }
  if (!chosen) return {};
  std::string tag(chosen);
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag == "C" || tag == "POSIX") return {};
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

void set_screen_query(std::function<ScreenInfo()> query) {
  std::lock_guard<std::mutex> guard(screen_seam().lock);
  screen_seam().query = std::move(query);
}

std::string screen_text(const ScreenInfo& screen) {
  if (screen.width <= 0 || screen.height <= 0) return {};
  int dpi = screen.dpi > 0 ? screen.dpi : 96;
  // Rounds to the nearest whole factor: 120 dpi gives 168 / 96 = 1, and 144 dpi gives 192 / 96 =
  // 2, so 1920 by 1080 at 144 dpi reads "1920x1080@2x". Below 48 dpi the division yields 0, which
  // the next line raises to 1.
  int scale = (dpi + 48) / 96;
  if (scale < 1) scale = 1;
  return std::to_string(screen.width) + "x" + std::to_string(screen.height) + "@" +
         std::to_string(scale) + "x";
}

// Runs the installed screen callback on the calling thread through current_screen(). Category,
// channel, keyboard and canvas are not set here; values still empty later are left out of the
// JSON.
Context system_context(const std::string& source) {
  Context context;
  context.source = source;
  context.host = host_name();
  context.repo = kRepositoryUrl;
  context.build_type = wren::kDistribution;
  context.version = wren::kVersionText;
  context.engine = kEngine;
  context.locale =
      locale_tag(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  context.screen = current_screen();
  return context;
}

// ---- 2 The records -------------------------------------------------------------------------

namespace {

Report base_report(const char* type) {
  Report report;
  report.type = type;
  report.app = kAppName;
  report.version = wren::kVersionText;
  report.os = os_description();
  report.ts = unix_time_ms();
  report.build_type = wren::kDistribution;
  report.repo = kRepositoryUrl;
  return report;
}

}  // namespace

Report make_feedback_report(const std::string& text, const std::vector<Attachment>& attachments,
                            const std::string& source, const std::string& category) {
  Report report = base_report("feedback");
  // A report with attachments but no text gets a placeholder message. With neither, the message
  // stays empty.
  report.message = text.empty() && !attachments.empty() ? "(attachment only)" : text;
  report.context = system_context(source);
  report.context.category = category;
  report.images = attachments;
  return report;
}

// Fills its context by hand instead of through system_context(), so no screen callback runs and
// source, locale and screen stay out of the report. The time stamp is when the report is built,
// not when the crash happened.
Report make_crash_report(const std::string& summary, const std::string& crash_text,
                         const std::string& channel) {
  Report report = base_report("error");
  // These limits are tighter than those in report_json() (20000 and 50000 bytes), so the later
  // cuts leave both texts as they are.
  report.message = utf8_prefix(summary, 2000);
  report.stack = utf8_prefix(crash_text, 8000);
  report.context.host = host_name();
  report.context.repo = kRepositoryUrl;
  report.context.build_type = wren::kDistribution;
  report.context.channel = channel;
  report.context.version = wren::kVersionText;
  report.context.engine = kEngine;
  return report;
}

// ---- 3 The report JSON ---------------------------------------------------------------------

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text;
  // text[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut lies
  // inside a character and moves back. With the bytes 61 C3 A9 and a limit of 2, A9 moves n to 1,
  // where C3 starts a character, so only 61 is kept.
  std::size_t n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

namespace {

using wrenwin::JsonValue;

// Members are appended, not set: every key is written once, in this order.
void add(JsonValue& object, const char* key, JsonValue value) {
  object.members.emplace_back(key, std::move(value));
}

void add_if_not_empty(JsonValue& object, const char* key, const std::string& value) {
  if (!value.empty()) add(object, key, value);
}

JsonValue object() {
  JsonValue value;
  value.type = JsonValue::object_type;
  return value;
}

JsonValue context_json(const Context& c) {
  JsonValue out = object();
  add_if_not_empty(out, "source", c.source);
  add_if_not_empty(out, "category", c.category);
  add_if_not_empty(out, "host", c.host);
  add_if_not_empty(out, "repo", c.repo);
  add_if_not_empty(out, "build_type", c.build_type);
  add_if_not_empty(out, "channel", c.channel);
  add_if_not_empty(out, "version", c.version);
  add_if_not_empty(out, "engine", c.engine);
  add_if_not_empty(out, "locale", c.locale);
  add_if_not_empty(out, "keyboard", c.keyboard);
  add_if_not_empty(out, "screen", c.screen);
  add_if_not_empty(out, "canvas", c.canvas);
  add(out, "appName", kAppName);
  add(out, "bundle", kBundleId);
  add(out, "build", wren::kBuildNumber);
  return out;
}

// Copies the prefix into a string of its own, so the JSON value does not depend on the report's
// text. Limits count bytes, not characters.
JsonValue cut(const std::string& text, std::size_t max_bytes) {
  return JsonValue(std::string(utf8_prefix(text, max_bytes)));
}

}  // namespace

// Builds the whole tree in memory and then writes it out, so attachments exist here once as raw
// data and again as base64. "images" and "stack" appear only when there is something in them; the
// other top-level members are present even when empty.
std::string report_json(const Report& report) {
  JsonValue out = object();
  add(out, "type", report.type);
  add(out, "app", cut(report.app, 200));
  add(out, "bundle", kBundleId);
  add(out, "version", cut(report.version, 100));
  add(out, "os", cut(report.os, 200));
  add(out, "message", cut(report.message, 20000));
  add(out, "ts", static_cast<double>(report.ts));
  add(out, "build_type", report.build_type);
  add(out, "repo", report.repo);
  add(out, "context", context_json(report.context));
  if (!report.images.empty()) {
    JsonValue images;
    images.type = JsonValue::array_type;
    images.items.reserve(report.images.size());
    for (const Attachment& attachment : report.images) {
      JsonValue item = object();
      add(item, "name", attachment.name);
      add(item, "mime", attachment.mime);
      add(item, "dataB64", wren::base64_encode(attachment.data));
      images.items.push_back(std::move(item));
    }
    add(out, "images", std::move(images));
  }
  if (!report.stack.empty()) add(out, "stack", cut(report.stack, 50000));
  return out.dump();
}

}  // namespace wrenfeedback

// ---- 4 The pending crash report ------------------------------------------------------------

namespace {

// The whole file, or false when it cannot be opened or read.
bool read_file(const std::string& path, std::string* bytes) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, which the
  // caller sees as no file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bytes->clear();
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal may interrupt the read before any data arrives; that is no error, so the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

bool take_pending_crash(std::string_view folder, std::string* text) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += "wrenfolio-pending-crash.txt";
  std::string bytes;
  if (!read_file(path, &bytes)) return false;
  // An empty file holds nothing to report and is removed, so it is not found again at the next
  // call.
  if (bytes.empty()) {
    unlink(path.c_str());
    return false;
  }
  // Only a file whose first non-blank line contains the product label is taken. Any other file
  // stays on disk untouched.
  if (crash_summary_line(bytes).find(kCrashProductLabel) == std::string::npos) return false;
  // The file is removed even when `text` is null, so such a call discards the pending crash and
  // still returns true.
  unlink(path.c_str());
  if (text) *text = std::move(bytes);
  return true;
}

// Returns the first line that is not blank, trimmed at both ends: "\r\n  Crash A \n" gives "Crash
// A". Text with no such line, including empty text, gives the fixed wording at the end, so the
// result is never empty.
std::string crash_summary_line(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) return std::string(line);
    // When the last line has no newline, `end` is text.size(), so `start` passes the size and the
    // loop ends.
    start = end + 1;
  }
  return "native crash";
}

bool diagnostics_enabled() { return wren::setting_bool("QJVSendDiagnosticLogs", true); }

std::int64_t unix_time_ms() {
  using namespace std::chrono;
  // This is wall-clock time, which can jump when the system clock is set, so later calls may
  // return smaller values.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
