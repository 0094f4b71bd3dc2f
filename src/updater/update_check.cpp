/*
 * Holds the updater's rules as functions that share no mutable state, so each answer depends on
 * its arguments, apart from the environment, the network and the program file that feed_url,
 * fetch_feed and read_version_block read. A check passes through in order: schedule_decision says
 * whether it runs, fetch_feed turns a URL into items or an error, and check_outcome picks what to
 * show. The file and folder names, size texts and progress figures serve the download that may
 * follow. VersionBlock then compares the version note inside a program with the one the feed
 * named.
 */
#include "updater/update_check.hpp"

#include <elf.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "feedback/http_transport.hpp"
#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/version.hpp"
#include "updater/updater_state.hpp"

namespace wrenupdate {

namespace {

constexpr const char* kBuiltInFeed = "https://updates.wrenfolio.app/linux/appcast.xml";
constexpr std::int64_t kMinimumCheckSpacing = 600;

// std::to_chars ignores the locale, so the decimal point is a dot for every user. The callers pass
// byte counts divided by about a million, at most some 1.8e13, which fits the buffer with room to
// spare.
std::string fixed_text(double value, int precision) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
  return std::string(buffer, result.ptr);
}

// The unsigned number the leading decimal digits spell; nullopt when there are none or it
// does not fit.
std::optional<std::uint32_t> leading_version_number(std::string_view text) {
  // Text after the digits is ignored: "2041b" gives 2041, while "beta" and "4294967296" give
  // nullopt.
  std::uint32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

template <typename T>
bool read_at(std::string_view bytes, std::uint64_t offset, T& out) {
  // The offset is tested before the subtraction, which would otherwise wrap to a huge size. The
  // copy uses memcpy because an offset in a file need not be aligned for T.
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, bytes.data() + offset, sizeof(T));
  return true;
}

}  // namespace

std::string feed_url_from(const char* environment) {
  if (environment != nullptr) {
    const std::size_t length = std::strlen(environment);
    if (length >= 1 && length <= 2047) return environment;
  }
  return kBuiltInFeed;
}

std::string feed_url() { return feed_url_from(std::getenv("WREN_UPDATE_FEED")); }

std::string update_size_text(std::uint64_t length) {
  constexpr std::uint64_t kMiB = 1048576;
  // Adding half a KiB rounds to nearest: 1536 bytes give 2 KB, 511 give 0 KB, and 1048575 still
  // reads "1024 KB".
  if (length < kMiB) return std::to_string((length + 512) / 1024) + " KB";
  const double megabytes = static_cast<double>(length) / static_cast<double>(kMiB);
  // The precision is chosen before rounding, so 9.96 reads "10.0 MB" while 12.4 reads "12 MB".
  return fixed_text(megabytes, megabytes < 10 ? 1 : 0) + " MB";
}

std::string update_available_text(const AppcastItem& item) {
  std::string text = wren::tr_format("Wrenfolio %s is now available — you have %s.",
                                     display_version(item).c_str(), wren::kVersionText);
  if (item.enclosure_length == 0) return text;
  const std::string size = update_size_text(item.enclosure_length);
  return text + " " + wren::tr_format("Download size: %s.", size.c_str());
}

std::string safe_version_name(std::string_view version) {
  std::string safe;
  // Other characters are dropped, not replaced, so "1.2 beta/3" becomes "1.2beta3" and the name
  // stays a single path component.
  for (const char c : version) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (keep) safe.push_back(c);
  }
  return safe.empty() ? "unknown" : safe;
}

std::string package_file_name(const AppcastItem& item) {
  return "update-" + safe_version_name(item.version) +
         (is_app_package_item(item) ? ".msixbundle" : ".zip");
}

std::string staging_folder_name(const AppcastItem& item) {
  return "staging-" + safe_version_name(item.version);
}

// The order of the tests matters: the first launch ends before the setting is looked at, and a
// missing key is reported even when the last check was recent.
ScheduleDecision schedule_decision(const ScheduleInputs& in) {
  ScheduleDecision decision;
  if (!in.launched_before) {
    decision.action = ScheduleAction::MarkLaunched;
    return decision;
  }
  // Truncation makes 1.9 count as on and -0.5 as 0, which is off; NaN also ends as off.
  const double setting = std::trunc(in.auto_check);
  if (setting < 0) {
    // There is no return here: an undecided setting goes on to the remaining tests, so this flag
    // can accompany SkipNoKey or TooSoon as well as Check.
    decision.store_auto_check_on = true;
  } else if (setting != 1) {
    decision.action = ScheduleAction::Off;
    return decision;
  }
  if (!in.has_key) {
    decision.action = ScheduleAction::SkipNoKey;
    return decision;
  }
  // A corrupt time reads as 0, so it never blocks a check for long.
  std::int64_t last = 0;
  std::from_chars(in.last_check.data(), in.last_check.data() + in.last_check.size(), last);
  // With now at 10000, a last check at 9401 is too soon and one at 9400 is not.
  if (last > in.now - kMinimumCheckSpacing) {
    decision.action = ScheduleAction::TooSoon;
    return decision;
  }
  decision.action = in.staging ? ScheduleAction::RaiseProgress : ScheduleAction::Check;
  return decision;
}

ProgressLayout progress_layout(int dpi) {
  const double scale = (dpi > 0 ? dpi : 96) / 96.0;
  const auto px = [scale](int length) { return static_cast<int>(length * scale + 0.5); };
  // margin and line must stay equal, because the rows below write 2 * margin for a margin plus a
  // line. At 96 DPI the rows start at 18, 42, 70 and 102, and the button ends at 126, one margin
  // above the height of 144.
  const int margin = px(18), line = px(18), gap = px(6), space = px(10), bar = px(16);
  ProgressLayout layout;
  layout.width = px(400);
  layout.height = space + 4 * line + 2 * bar + gap + px(24);
  const int inner = layout.width - 2 * margin;
  layout.status = {margin, margin, inner, line};
  layout.detail = {margin, 2 * margin + gap, inner, line};
  layout.bar = {margin, 3 * margin + gap + space, inner, bar};
  layout.cancel = {layout.width - margin - px(90), 3 * margin + gap + space + 2 * bar, px(90),
                   px(24)};
  return layout;
}

std::string progress_text(std::uint64_t done, std::uint64_t total) {
  // These megabytes are decimal, unlike those of update_size_text: 5242880 bytes read "5.2 MB"
  // here and "5.0 MB" there.
  const std::string received = fixed_text(static_cast<double>(done) / 1e6, 1);
  if (total == 0) return received + " MB";
  const std::string expected = fixed_text(static_cast<double>(total) / 1e6, 1);
  return wren::tr_format("%s MB of %s MB", received.c_str(), expected.c_str());
}

int progress_value(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // done × 1000 in 64 bits; a count past the total (a server that sends more) stays full.
  const std::uint64_t value = done >= total ? 1000 : done * 1000 / total;
  return static_cast<int>(value);
}

FeedResult fetch_feed(const std::string& url) {
  constexpr int kTimeoutMs = 15000;
  FeedResult result;
  const wrenfeedback::HttpResponse response = wrenfeedback::http_get(to_utf16(url), kTimeoutMs);
  // Tested before the status, because a body cut short may still come with status 200 and must not
  // reach the parser.
  if (response.failed || response.stopped_early) {
    result.error = response.error.empty() ? wren::tr_string("No network connection.") : response.error;
  } else if (response.status != 200) {
    result.error = "HTTP " + std::to_string(response.status);
  } else if (!parse_appcast(response.body, result.items)) {
    result.items.clear();
    result.error = wren::tr_string("The update feed could not be read.");
  } else {
    result.ok = true;
  }
  // Keeps the rule that a failed result has no items, whichever branch failed.
  if (!result.ok) result.items.clear();
  return result;
}

CheckOutcome check_outcome(bool ok, bool interactive, bool item_found, bool has_key) {
  if (!ok) return interactive ? CheckOutcome::ShowError : CheckOutcome::Nothing;
  // A missing key matters only once there is an update, and a found update is shown for automatic
  // checks too.
  if (item_found) return has_key ? CheckOutcome::Offer : CheckOutcome::WithoutKey;
  return interactive ? CheckOutcome::UpToDate : CheckOutcome::Nothing;
}

bool VersionBlock::matches(const AppcastItem& item, std::string* text) const {
  // Written before the ok test, so a caller that logs the text gets "0.0 (build 0)" for a program
  // without a readable note.
  if (text != nullptr) {
    *text = std::to_string(ok ? major : 0) + "." + std::to_string(ok ? minor : 0) + " (build " +
            std::to_string(ok ? build : 0) + ")";
  }
  if (!ok) return false;
  const std::string& version = item.version;
  if (!version.empty() && version.find('.') == std::string::npos) {
    const auto number = leading_version_number(version);
    return number && *number == build;
  }
  // The build number plays no part on this path; only major and minor are compared.
  return compare_versions(std::to_string(major) + "." + std::to_string(minor),
                          display_version(item)) == 0;
}

VersionBlock parse_version_block(std::string_view elf) {
  VersionBlock block;
  Elf64_Ehdr header;
  if (!read_at(elf, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    return block;
  }
  Elf64_Shdr names;
  // This also turns away a file without sections, where both fields are 0.
  if (header.e_shstrndx >= header.e_shnum ||
      !read_at(elf, header.e_shoff + std::uint64_t{header.e_shstrndx} * sizeof(Elf64_Shdr), names) ||
      names.sh_offset > elf.size() || elf.size() - names.sh_offset < names.sh_size) {
    return block;
  }
  const std::string_view name_table = elf.substr(names.sh_offset, names.sh_size);
  for (std::uint16_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    if (!read_at(elf, header.e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr), section)) return block;
    // Other notes are passed over, but the first section with the right name decides: if its
    // content is malformed, the search ends with ok false.
    if (section.sh_type != SHT_NOTE || section.sh_name >= name_table.size()) continue;
    const std::string_view rest = name_table.substr(section.sh_name);
    if (rest.substr(0, rest.find('\0')) != ".note.wrenfolio.version") continue;
    if (section.sh_offset > elf.size() || elf.size() - section.sh_offset < section.sh_size) {
      return block;
    }
    const std::string_view note = elf.substr(section.sh_offset, section.sh_size);
    Elf64_Nhdr note_header;
    if (!read_at(note, 0, note_header)) return block;
    // Note names are padded to four bytes: 10 becomes 12, so after the 12-byte header the numbers
    // start at byte 24 and the note needs 36 bytes. Widening to 64 bits first keeps a huge size
    // from wrapping to a small one.
    const std::uint64_t name_size = (std::uint64_t{note_header.n_namesz} + 3) & ~std::uint64_t{3};
    // The explicit length keeps the terminating NUL, which the note's name size counts.
    constexpr std::string_view kName("Wrenfolio\0", 10);
    if (note_header.n_type != 1 || note_header.n_namesz != kName.size() ||
        note_header.n_descsz != 12 || note.size() < sizeof note_header + name_size + 12 ||
        note.substr(sizeof note_header, kName.size()) != kName) {
      return block;
    }
    std::uint32_t numbers[3];
    std::memcpy(numbers, note.data() + sizeof note_header + name_size, sizeof numbers);
    block = {true, numbers[0], numbers[1], numbers[2]};
    return block;
  }
  return block;
}

VersionBlock read_version_block(const std::string& path) {
  // A program is tens of megabytes; anything past a gigabyte is no program of ours.
  const auto bytes = wren::core::read_file(path, std::uint64_t{1} << 30);
  // An unreadable file gives the same ok false as one without the note, so matches refuses it.
  if (!bytes.ok()) return {};
  return parse_version_block(bytes.value());
}

}  // namespace wrenupdate
