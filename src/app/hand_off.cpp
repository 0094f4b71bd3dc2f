#include "app/hand_off.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/command_line.hpp"
#include "canvas/app_log.hpp"
#include "foundation/files.hpp"

namespace wren {
namespace {

using app_internal::Fd;
using app_internal::kFrameTag;
using app_internal::kIoTimeoutMs;
using app_internal::kMaxPayload;
using app_internal::kMaxToken;
using app_internal::peer_is_user;
using app_internal::socket_address;
using app_internal::split_payload;

constexpr int kSearchTries = 60;
// The environment variable that names the lock's descriptor across exec.
constexpr char kLockVariable[] = "WRENFOLIO_INSTANCE_LOCK";

void log_line(const std::string& line) { wrenwin::app_log(line); }

Fd instance_lock;  // held from the hand-off to the end of services_shutdown
// How long a second start keeps trying to hand its command line over, and what it could not.
constexpr std::chrono::seconds hand_off_patience{5};
constexpr int kRetryPauseMs = 250;
std::optional<UnfinishedHandOff> unfinished;

// Every way a hand-off can end without the running copy's "yes" ends here: the start goes no
// further, and what was to be handed over is kept for the message.
bool leave_unfinished(UnfinishedHandOff::Why why, const std::string& payload,
                      const std::string& detail) {
  const bool waiting = why == UnfinishedHandOff::Why::waiting;
  log_line("hand-off " + std::string(waiting ? "unanswered" : "failed") + ": " + detail);
  unfinished = UnfinishedHandOff{why, split_payload(payload)};
  return false;
}

// The startup token that comes forward with the window: the first one set that a frame can
// carry. A longer one would only have the hand-off refused, and a cut one names no start.
std::string startup_token() {
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    if (std::strlen(value) <= kMaxToken) return value;
    log_line(std::string("hand-off: ") + name + " is over the frame's limit; it is left out");
  }
  return {};
}

// ---- The instance folder -------------------------------------------------------------------

bool fits_socket_path(const std::string& path) {
  return path.size() < sizeof(sockaddr_un{}.sun_path);
}

// A folder of the user's own with nothing else allowed in: not a link, owned by the user,
// mode 0700.
bool private_folder(const std::string& folder) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::getuid() && (info.st_mode & 07777) == 0700;
}

// Without a runtime folder, the shared name in $TMPDIR or /tmp is used only when it is the user's
// private folder or can be made so; one that another user made (or left open) is passed over for
// the user's cache folder, else a fresh folder of its own, so that nobody else can block a start.
std::string folder_candidate() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/wrenfolio";
  const char* tmp = std::getenv("TMPDIR");
  const std::string shared =
      std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/wrenfolio-" + std::to_string(::getuid());
  if (::mkdir(shared.c_str(), 0700) == 0 || private_folder(shared)) return shared;
  log_line("single instance: " + wrenwin::log_value(shared) +
           " is not private to the user; using another folder");
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
    cache = std::string(xdg) + "/wrenfolio";
  else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    cache = std::string(home) + "/.cache/wrenfolio";
  if (!cache.empty() && fits_socket_path(cache + "/hub.sock") &&
      !core::create_private_directories(cache) && private_folder(cache))
    return cache;
  std::string own = shared + "-XXXXXX";
  if (::mkdtemp(own.data())) return own;
  return shared;
}

// ---- The frame -------------------------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t value) {
  const std::uint32_t net = htonl(value);
  out.append(reinterpret_cast<const char*>(&net), 4);
}

bool starts_with_file_scheme(const std::string& argument) {
  return g_ascii_strncasecmp(argument.c_str(), "file:", 5) == 0;
}

// An argument as the running copy receives it: requests as they are, files as full paths of
// this process's folder; nothing for a switch or what cannot be made a full path.
bool forwarded_argument(const std::string& argument, std::string* out) {
  if (is_open_command(std::string_view(argument))) {
    *out = argument;
    return true;
  }
  if (argument.empty() || argument[0] == '-') return false;
  if (starts_with_file_scheme(argument)) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(argument.c_str(), &host, nullptr);
    const bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
    if (local) *out = own_path_resolved(path);
    g_free(path);
    g_free(host);
    if (!local) log_line("hand-off: not a local file: " + wrenwin::log_value(argument));
    return local;
  }
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(argument, error);
  if (error || full.empty()) {
    log_line("hand-off: no full path for " + wrenwin::log_value(argument));
    return false;
  }
  *out = own_path_resolved(full.string());
  return true;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Connects to the hub, waiting for a starting copy to bind it: 60 tries 50 ms apart.
Fd connect_hub(const std::string& path) {
  const sockaddr_un address = socket_address(path);
  for (int attempt = 0; attempt < kSearchTries; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    if (errno != ENOENT && errno != ECONNREFUSED && errno != EINTR) return {};
    g_usleep(50 * 1000);
  }
  return {};
}

enum class Delivery { taken, refused, unanswered };

// One try to hand `frame` to the hub. Refused when nothing took it (no socket, every slot
// taken, closed without an answer, a "no"); unanswered when the frame went out but no answer
// came in time, so the running copy may still open it: sending again could open it twice.
Delivery send_frame(const std::string& path, const std::string& frame) {
  Fd hub = connect_hub(path);
  if (!hub.valid()) return Delivery::refused;
  if (!peer_is_user(hub.get())) {
    log_line("hand-off: the hub belongs to another user");
    return Delivery::refused;
  }
  const timeval limit{kIoTimeoutMs / 1000, 0};
  ::setsockopt(hub.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(hub.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!send_all(hub.get(), frame)) return Delivery::refused;
  char reply = 0;
  ssize_t n;
  do {
    n = ::recv(hub.get(), &reply, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 1) return reply == 1 ? Delivery::taken : Delivery::refused;
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Delivery::unanswered
                                                            : Delivery::refused;
}

// The lock a launching image passed on: adopted when it is the instance folder's lock file and
// this process holds it. The variable is cleared either way, so no child sees it.
bool adopt_passed_lock(const std::string& folder) {
  const char* named = std::getenv(kLockVariable);
  if (!named) return false;
  int fd = -1;
  const std::string_view text(named);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  ::unsetenv(kLockVariable);
  if (error != std::errc() || end != text.data() + text.size() || fd <= 2) return false;
  struct stat held {};
  struct stat file {};
  if (::fstat(fd, &held) != 0 || ::lstat((folder + "/instance.lock").c_str(), &file) != 0 ||
      !S_ISREG(file.st_mode) || held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
    return false;
  }
  // A lock this open file already holds is granted again at once; any other is not ours.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  instance_lock = Fd(fd);
  return true;
}

}  // namespace

bool hand_off_to_running_instance(int argc, char** argv) {
  const char* separate = std::getenv("WREN_DEV_SEPARATE_INSTANCE");
  if (separate && std::strlen(separate) < 8 && separate[0] == '1') return false;
  const std::string folder = app_internal::instance_folder();
  if (folder.empty()) return false;
  if (adopt_passed_lock(folder)) return false;

  Fd lock(
      ::open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    log_line("single instance: no lock file (error " + std::to_string(errno) + ")");
    return false;
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
    instance_lock = std::move(lock);  // the first copy: it binds the hub in services_init
    return false;
  }
  if (errno != EWOULDBLOCK) return false;
  lock.reset();

  std::string payload;
  for (int i = 1; i < argc; ++i) {
    std::string argument;
    if (!argv[i] || !forwarded_argument(argv[i], &argument)) continue;
    payload += argument;
    payload += '\0';
  }
  const std::string token = startup_token();
  // The running copy would refuse such a frame: asking it would only spend the patience.
  if (payload.size() > kMaxPayload)
    return leave_unfinished(UnfinishedHandOff::Why::too_long, payload,
                            "the command line is over the frame's limit");

  std::string frame;
  put_u32(frame, kFrameTag);
  put_u32(frame, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  put_u32(frame, static_cast<std::uint32_t>(token.size()));
  frame += token;

  // Another copy holds the lock: a second window could not open the notes, so the command
  // line goes there or, after a few seconds of tries, is reported as not taken. A frame that
  // went out unanswered is not sent again: the running copy may still take it, and a second
  // one would open everything twice.
  const auto deadline = std::chrono::steady_clock::now() + hand_off_patience;
  for (;;) {
    switch (send_frame(folder + "/hub.sock", frame)) {
      case Delivery::taken: return true;
      case Delivery::unanswered:
        return leave_unfinished(UnfinishedHandOff::Why::waiting, payload,
                                "the running copy has the command line but did not answer");
      case Delivery::refused:
        if (std::chrono::steady_clock::now() < deadline) {
          g_usleep(kRetryPauseMs * 1000);
          continue;
        }
        return leave_unfinished(UnfinishedHandOff::Why::not_taken, payload,
                                "the running copy did not take the command line");
    }
  }
}

std::optional<UnfinishedHandOff> unfinished_hand_off() { return unfinished; }

namespace app_internal {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string instance_folder() {
  const std::string folder = folder_candidate();
  if (!fits_socket_path(folder + "/hub.sock")) {
    log_line("single instance: the folder's path is too long: " + wrenwin::log_value(folder));
    return {};
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    log_line("single instance: no folder " + wrenwin::log_value(folder) + " (error " +
             std::to_string(errno) + ")");
    return {};
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0) {
    log_line("single instance: the folder is not private to the user: " +
             wrenwin::log_value(folder));
    return {};
  }
  return folder;
}

bool holds_instance_lock() { return instance_lock.valid(); }

void release_instance_lock() { instance_lock.reset(); }

void pass_instance_lock_on() {
  if (!instance_lock.valid()) return;
  const int fd = instance_lock.release();
  ::fcntl(fd, F_SETFD, 0);
  ::setenv(kLockVariable, std::to_string(fd).c_str(), 1);
}

std::uint32_t get_u32(const std::string& in, std::size_t at) {
  std::uint32_t net = 0;
  std::memcpy(&net, in.data() + at, 4);
  return ntohl(net);
}

std::vector<std::string> split_payload(const std::string& payload) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    if (payload[i] != '\0') continue;
    if (i > start) out.push_back(payload.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

bool peer_is_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace app_internal

}  // namespace wren
