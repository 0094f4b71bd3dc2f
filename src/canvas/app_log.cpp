// The program log's file and standard-error halves.
#include "canvas/app_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>

#include "foundation/files.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"

namespace wrenwin {
namespace {

// Serialises the appends of this process, so that two threads logging at once both reach
// the file in whole records.
std::mutex& append_lock() {
  static std::mutex lock;
  return lock;
}

// Writes all of `bytes`, going on after partial writes and interruptions.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// "YYYY-MM-DD hh:mm:ss  " of the local time now.
std::string time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) ::gmtime_r(&now, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d  ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

constexpr std::size_t kMaxLineCharacters = 10000;
constexpr off_t kRotateBytes = 5 * 1024 * 1024;

// The code point starting at `text[at]` and its length in bytes; length 1 with -1 for a byte
// that starts no valid sequence.
std::pair<long, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || at + length > text.size() || lead >= 0xF5) return {-1, 1};
  long value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {-1, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  const long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return {-1, 1};
  return {value, length};
}

bool is_control(long c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
         c == 0x200F || c == 0x061C;
}

std::string escaped(std::string_view text, std::size_t cap) {
  std::string out;
  std::size_t characters = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto [c, length] = next_code_point(text, at);
    if (characters < cap) {
      char hex[16];
      if (c < 0) {
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(text[at]));
        out += hex;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (is_control(c)) {
        std::snprintf(hex, sizeof hex, c < 0x80 ? "\\x%02lX" : "\\u%04lX", c);
        out += hex;
      } else {
        out.append(text.substr(at, length));
      }
    }
    ++characters;
    at += length;
  }
  if (characters > cap) out += "… (" + std::to_string(characters) + " characters)";
  return out;
}

// Past the size, the file is kept as the one before and the record starts a new file.
void rotate_if_full(int fd, const std::filesystem::path& file) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < kRotateBytes) return;
  std::filesystem::path old = file;
  old += ".1";
  ::rename(file.c_str(), old.c_str());
}

void append_log_file(const std::string& line) {
  const std::u16string data = wren::app_data_dir();
  if (data.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(wren::to_utf8(data)) / "logs";
  if (wren::core::create_private_directories(folder)) return;
  const std::filesystem::path file = folder / "wrenfolio.log";

  std::lock_guard<std::mutex> guard(append_lock());
  int fd = wren::core::open_log_for_append(file);
  if (fd < 0) return;
  rotate_if_full(fd, file);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size >= kRotateBytes) {
    ::close(fd);
    fd = wren::core::open_log_for_append(file);
    if (fd < 0) return;
  }
  // One write per record: appends of other processes land between records, never inside.
  write_all(fd, time_stamp() + line + "\r\n");
  ::close(fd);
}

}  // namespace

void app_log(const std::string& raw) {
  const std::string line = escaped(raw, kMaxLineCharacters);
  write_all(STDERR_FILENO, "[Wrenfolio canvas] " + line + "\n");
  append_log_file(line);
}

std::string log_value(std::string_view value, std::size_t cap) { return escaped(value, cap); }

}  // namespace wrenwin
