// Loading, adapting and dating the sample notes. Calendar work goes through the C library's
// local-time conversions, so a date moves by whole local days across daylight-saving changes.
#include "core/store/sample_notes.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "core/store/iso8601.hpp"
#include "core/store/package.hpp"
#include "foundation/files.hpp"

namespace wren::core {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kMaxTranslatedBody = 536'870'912;  // 512 MiB
// Far enough for any schedule, near enough that no date arithmetic overflows.
constexpr std::int64_t kMaxScheduleDays = 1'000'000;

// The 16 bytes of 6F1D2C8E-3B4A-4F0E-9A57-2E8C1B0D4A63.
constexpr char kSampleNamespace[16] = {'\x6F', '\x1D', '\x2C', '\x8E', '\x3B', '\x4A',
                                       '\x4F', '\x0E', '\x9A', '\x57', '\x2E', '\x8C',
                                       '\x1B', '\x0D', '\x4A', '\x63'};

// Indexed by tm_wday, where 0 is Sunday. The names stay English whatever the process locale is.
constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",
                                   "May",     "June",     "July",      "August",
                                   "September", "October", "November", "December"};

// Rounds towards minus infinity, where C++ division rounds towards zero. For -1500 / 1000 the
// quotient is -1 with a remainder, and the signs differ, so the result is -2. Times before 1970
// thus fall in the right second. b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Local calendar fields of a time in ms; the UTC fields when the zone cannot be applied.
std::tm local_fields(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(floor_div(ms, 1000));
  std::tm fields{};
  if (!::localtime_r(&seconds, &fields)) ::gmtime_r(&seconds, &fields);
  return fields;
}

bool is_regular_file_here(const fs::path& file) {
  std::error_code ec;
  return fs::symlink_status(file, ec).type() == fs::file_type::regular;
}

// Takes a translated body when the language asks for one and it can be read.
void use_translation(const fs::path& folder, std::string_view language, NotePackage& package) {
  if (language.empty() || language == "en") return;
  const fs::path file = folder / ("note." + std::string(language) + ".md");
  if (!is_regular_file_here(file)) return;
  // A file that is too large or unreadable leaves the loaded body in place without an error. A
  // sample that had no body gains one here.
  if (auto body = read_file(file, kMaxTranslatedBody); body.ok())
    package.markdown = std::move(body.value());
}

// A sample without sample data sorts after the ones with a lower order.
std::int64_t order_of(const SampleNote& sample) {
  const auto& info = sample.package.meta.sample;
  return info ? info->order : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

// One package that fails to load fails the whole call, so the caller never gets a list with that
// sample silently left out.
Result<std::vector<SampleNote>> load_sample_notes(const fs::path& folder,
                                                  std::string_view language) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec)))
    return make_error_result("the sample notes are missing: " + folder.string());

  std::vector<fs::path> subfolders;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) subfolders.push_back(it->path());
  }
  // Directory order is arbitrary. Sorting by path here, with the stable sort below, makes samples
  // of equal order come out by folder name.
  std::sort(subfolders.begin(), subfolders.end());

  std::vector<SampleNote> samples;
  for (const fs::path& sub : subfolders) {
    const std::string name = sub.filename().string();
    auto package = load_package(sub);
    if (!package.ok())
      return make_error_result("sample note " + name + ": " + package.error());
    use_translation(sub, language, package.value());
    samples.push_back({name, std::move(package.value())});
  }
  std::stable_sort(samples.begin(), samples.end(),
                   [](const SampleNote& a, const SampleNote& b) { return order_of(a) < order_of(b); });
  return samples;
}

// Counts days back from now, so a positive value lies in the past. On a Wednesday, days 4 gives
// Saturday; with weekday set, that steps back to Friday, and hour 9, minute 30 make it Friday
// 09:30 local time.
std::int64_t sample_date(std::int64_t now, std::int64_t days, std::int64_t hour,
                         std::int64_t minute, bool weekday) {
  // Local wall time treated as UTC, moved by whole days, then turned back into a local time.
  const std::tm local = local_fields(now);
  // A copy, because timegm may rewrite the fields it is given.
  std::tm as_utc = local;
  const std::int64_t wall = static_cast<std::int64_t>(::timegm(&as_utc));
  // At the limit the product below is 86,400,000,000 seconds, well within 64 bits.
  days = std::clamp(days, -kMaxScheduleDays, kMaxScheduleDays);
  std::int64_t day_start = wall - days * 86'400;
  std::tm moved{};
  std::time_t moved_t = static_cast<std::time_t>(day_start);
  ::gmtime_r(&moved_t, &moved);
  // Sunday needs two steps back and Saturday one, so the loop ends on a Friday before its bound
  // matters. The fields are refreshed after each step because the condition reads tm_wday.
  for (int i = 0; weekday && i < 3 && (moved.tm_wday == 0 || moved.tm_wday == 6); ++i) {
    moved_t -= 86'400;
    ::gmtime_r(&moved_t, &moved);
  }
  moved.tm_hour = static_cast<int>(std::clamp<std::int64_t>(hour, 0, 23));
  moved.tm_min = static_cast<int>(std::clamp<std::int64_t>(minute, 0, 59));
  moved.tm_sec = 0;

  std::tm for_zone = moved;
  // gmtime_r left this at 0, which would declare standard time and shift summer dates by the
  // daylight-saving offset. With -1, mktime works out which applies on that day.
  for_zone.tm_isdst = -1;
  std::time_t utc = ::mktime(&for_zone);
  // When the zone conversion fails, the wall time is read as UTC. It starts again from moved,
  // since for_zone has been through mktime.
  if (utc == static_cast<std::time_t>(-1)) {
    std::tm fallback = moved;
    utc = ::timegm(&fallback);
  }
  // No sample is dated in the future: with days 0 and hour 18, a call at 15:00 returns now itself.
  return std::min(static_cast<std::int64_t>(utc) * 1000, now);
}

std::string replace_all(std::string text, std::string_view search, std::string_view replacement) {
  // An empty search text matches at every position, so the loop would never end.
  if (search.empty()) return text;
  // The search resumes behind the inserted text, so a replacement containing the search text is
  // not replaced again: "a" to "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(search); at != std::string::npos;
       at = text.find(search, at + replacement.size())) {
    text.replace(at, search.size(), replacement);
  }
  return text;
}

Result<NotePackage> make_sample_note(const NotePackage& sample, std::int64_t now,
                                     const std::string& new_id) {
  const auto& info = sample.meta.sample;
  // info refers to the sample passed in, not to the copy, so it stays valid when the copy's sample
  // data is reset below.
  if (!info) return make_error_result("not a sample note: " + sample.meta.id);
  const std::int64_t time =
      info->days ? sample_date(now, *info->days, info->hour, info->minute, info->weekday) : now;
  NotePackage note = sample;
  note.meta.id = new_id;
  note.meta.created = note.meta.modified = note.meta.date = time;
  // Without this data the result is an ordinary note; passing it back to this function gives the
  // error above.
  note.meta.sample.reset();
  if (note.markdown) {
    // Taken from the computed time rather than from now, so the day named in the text agrees with
    // the note's date.
    const std::tm day = local_fields(time);
    char text[64];
    std::snprintf(text, sizeof text, "%s %u %s", kWeekdays[day.tm_wday],
                  static_cast<unsigned>(day.tm_mday), kMonths[day.tm_mon]);
    note.markdown = replace_all(std::move(*note.markdown), "{{day}}", text);
  }
  return note;
}

std::string with_time_stamp(const std::string& text, std::int64_t now) {
  // Whole seconds always read ".000", whatever the formatter does with a zero fraction.
  std::string stamp = format_iso8601(now / 1000 * 1000);
  // In "10:20:30Z" the fifth character from the end is a digit, so ".000" goes in before the "Z".
  // In "10:20:30.000Z" it is the dot, and the stamp stays as it is.
  if (stamp.size() >= 5 && stamp[stamp.size() - 5] != '.') stamp.insert(stamp.size() - 1, ".000");
  return text + " (" + stamp + ")";
}

// A version 5 UUID is computed from the namespace and the key, so a key gives the same id on each
// run. Changing either gives other ids. The size is passed explicitly because the array has no
// terminating NUL.
std::string sample_note_id(std::string_view key) {
  return uuid_v5(std::string_view(kSampleNamespace, sizeof kSampleNamespace), key);
}

namespace sample_detail {

// Links are not followed, so a link whose target is missing still counts as occupying the name.
bool folder_is_free(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(folder, ec);
  return ec || st.type() == fs::file_type::not_found;
}

// Lines are newlines plus one: "a\nb" counts 2, "a\nb\n" counts 3, and a note without a body
// counts 1.
std::string saved_line(int index, const NotePackage& saved) {
  std::size_t lines = 1;
  std::size_t files = saved.files.size();
  if (saved.markdown) lines += static_cast<std::size_t>(std::count(saved.markdown->begin(), saved.markdown->end(), '\n'));
  return "sample note " + std::to_string(index) + " \u201C" + saved.meta.title + "\u201D: " +
         std::to_string(lines) + " lines, attachments: " + std::to_string(files);
}

std::string summary_line(std::string_view source, int created, std::size_t found,
                         std::chrono::steady_clock::duration took) {
  // Written in the C locale whatever the process locale says.
  char seconds[32];
  const double value = std::chrono::duration<double>(took).count();
  // to_chars writes no terminating NUL, so one byte of the buffer is held back for it. One decimal
  // is kept: 1.26 seconds reads "1.3".
  auto end = std::to_chars(seconds, seconds + sizeof seconds - 1, value, std::chars_format::fixed, 1).ptr;
  *end = '\0';
  return "sample notes (" + std::string(source) + "): " + std::to_string(created) + " of " +
         std::to_string(found) + " created in " + seconds + " s";
}

}  // namespace sample_detail
}  // namespace wren::core
