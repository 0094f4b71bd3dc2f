// The program log's file and standard-error halves.
#include "canvas/app_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>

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

void append_log_file(const std::string& line) {
  const std::u16string data = wren::app_data_dir();
  if (data.empty()) return;
  const std::filesystem::path folder = std::filesystem::path(wren::to_utf8(data)) / "logs";
  if (wren::core::create_private_directories(folder)) return;
  const std::filesystem::path file = folder / "wrenfolio.log";

  std::lock_guard<std::mutex> guard(append_lock());
  const int fd = wren::core::open_log_for_append(file);
  if (fd < 0) return;
  // One write per record: appends of other processes land between records, never inside.
  write_all(fd, time_stamp() + line + "\r\n");
  ::close(fd);
}

}  // namespace

void app_log(const std::string& line) {
  write_all(STDERR_FILENO, "[Wrenfolio canvas] " + line + "\n");
  append_log_file(line);
}

}  // namespace wrenwin
