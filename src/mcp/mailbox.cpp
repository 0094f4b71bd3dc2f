#include "mcp/mailbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <optional>

#include "foundation/files.hpp"
#include "foundation/settings.hpp"
#include "foundation/text.hpp"

namespace wren::mcp {
namespace {

constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kWriteChunk = 1048576;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

struct BridgeDir {
  std::mutex lock;
  std::optional<std::string> path;
};

BridgeDir& bridge_dir_cache() {
  static BridgeDir* value = new BridgeDir;
  return *value;
}

std::string make_bridge_dir() {
  const std::string data = to_utf8(app_data_dir());
  if (data.empty()) return {};
  const std::string path = data + "/MCPBridge";
  if (::mkdir(path.c_str(), 0700) == 0) return path;
  if (errno != EEXIST) return {};
  // Someone else's folder, or a link planted there, would carry our commands elsewhere; one of
  // ours that others may write into would let them drive the application.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  if (ours && (st.st_mode & 077) != 0) ours = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ours ? path : std::string();
}

// The regular file at `path` opened for reading, neither through a link nor blocking on a FIFO;
// -1 when there is none. `st` receives its status.
int open_regular_file(const std::string& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

RequestRead read_own_request(const std::string& path, std::string& out) {
  out.clear();
  struct stat st {};
  const int fd = open_regular_file(path, st);
  if (fd < 0) return RequestRead::unreadable;
  RequestRead result = RequestRead::read;
  if (st.st_uid != ::getuid()) {
    result = RequestRead::foreign;
  } else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxMessageBytes) {
    result = RequestRead::too_big;  // judged by its size alone: a sparse giant costs nothing
  } else if (!read_fd_to_end(fd, out, kMaxMessageBytes)) {
    // Grown past the cap while read, or a failed read: nothing of it is used.
    result = out.size() > kMaxMessageBytes ? RequestRead::too_big : RequestRead::unreadable;
    std::string().swap(out);
  }
  ::close(fd);
  return result;
}

std::string exe_path_utf8() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      const std::size_t slash = path.rfind('/');
      const std::string_view name = std::string_view(path).substr(slash + 1);
      if (slash != std::string::npos &&
          (name == kApplicationFile || name == std::string(kApplicationFile) + " (deleted)")) {
        path.replace(slash + 1, std::string::npos, kProgramFile);
      }
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string mcp_bridge_dir() {
  BridgeDir& cache = bridge_dir_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  if (!cache.path) cache.path = make_bridge_dir();
  return *cache.path;
}

std::vector<std::string> list_bridge_files(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool read_fd_to_end(int fd, std::string& out, std::size_t max_bytes) {
  out.clear();
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      if (out.size() > max_bytes) return false;
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool read_file_bytes(const std::string& path, std::string& out) {
  out.clear();
  struct stat st {};
  const int fd = open_regular_file(path, st);
  if (fd < 0) return false;
  read_fd_to_end(fd, out);  // what a failing read left is what was read
  ::close(fd);
  return true;
}

bool write_file_atomic(const std::string& path, std::string_view bytes, int* lock) {
  const std::string temp = path + ".tmp";
  // Whatever stands at the temporary name goes first: opening a FIFO planted there would block
  // for good, and the new file must be ours alone.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t piece = std::min(kWriteChunk, bytes.size() - done);
    const ssize_t n = ::write(fd, bytes.data() + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Locked before it takes the name: no reader ever finds the record of a running host free.
  const bool locked = lock == nullptr || ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  const bool closed = lock != nullptr || ::close(fd) == 0;
  if (!locked || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
    if (lock != nullptr) ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  if (lock != nullptr) *lock = fd;
  return true;
}

bool record_lock_held(const std::string& path) {
  struct stat st {};
  const int fd = open_regular_file(path, st);
  if (fd < 0) return false;
  // Taken and let go at once when free: only a holder, this process's host too, refuses it.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool host_record_current(const HostRecord& record, std::int64_t now) {
  constexpr std::int64_t kFreshSeconds = 20;
  return record.held || now - record.written <= kFreshSeconds;
}

std::int64_t file_written_time(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string alive_file_name(std::uint32_t pid) { return "host-" + std::to_string(pid) + ".alive"; }

std::string alive_file_body(const HostRecord& record) {
  return "pid=" + std::to_string(record.pid) + "\nexe=" + record.exe +
         "\nactive=" + std::to_string(record.active) + "\n";
}

bool is_alive_name(std::string_view name) {
  return name.size() > 11 && name.substr(0, 5) == "host-" && ends_with(name, ".alive");
}

bool is_mailbox_file(std::string_view name) {
  return ends_with(name, ".req") || ends_with(name, ".res") || ends_with(name, ".tmp");
}

bool is_request_for(std::string_view name, std::uint32_t pid) {
  const std::string prefix = std::to_string(pid) + "-";
  return name.substr(0, prefix.size()) == prefix && ends_with(name, ".req");
}
namespace mcp_testing {

void forget_bridge_dir() {
  BridgeDir& cache = bridge_dir_cache();
  std::lock_guard<std::mutex> guard(cache.lock);
  cache.path.reset();
}

}  // namespace mcp_testing

}  // namespace wren::mcp
