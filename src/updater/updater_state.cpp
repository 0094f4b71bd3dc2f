/*
 * Keeps the updater's one shared state and looks after its folder on disk. A launch goes through
 * start, which cleans the folder before it asks for a check; the end goes through shutdown, which
 * raises the cancel flag and then waits for the worker. Folder paths are handed around as UTF-16
 * and turned into UTF-8 for the system calls. An empty folder path means that the environment gave
 * no usable base, and logging and clean-up then do nothing.
 */
#include "updater/updater_state.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/files.hpp"
#include "foundation/version.hpp"
#include "updater/appcast.hpp"

namespace wrenupdate {
namespace {

namespace fs = std::filesystem;

// An absolute path from the environment, without trailing slashes; empty otherwise.
std::string absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails the second test too, since its first character is the terminator.
  if (value == nullptr || value[0] != '/') return {};
  std::string path(value);
  if (path.size() >= PATH_MAX) return {};
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string updates_folder_utf8() { return to_utf8(updates_folder()); }

// The version text of a leftover in the updates folder, or empty for anything else.
std::string leftover_version(const std::string& name, bool folder, bool file) {
  // The minimum is prefix plus suffix plus one character (7 + 4 + 1 = 12 for ".zip"), so the two
  // cannot overlap and the length below cannot wrap round. "update-1.2.zip" gives "1.2".
  auto between = [&](std::string_view prefix, std::string_view suffix, std::size_t minimum) {
    if (name.size() < minimum || !name.starts_with(prefix) || !name.ends_with(suffix))
      return std::string();
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  };
  if (folder && name.starts_with("staging-")) return name.substr(8);
  if (!file) return {};
  std::string version = between("update-", ".zip", 12);
  return version.empty() ? between("update-", ".msixbundle", 19) : version;
}

}  // namespace

UpdaterState& state() {
  // Never destroyed: a worker may still be held when the process ends.
  static UpdaterState* const the_state = new UpdaterState;
  return *the_state;
}

void set_app_hooks(AppHooks hooks) { state().hooks = std::move(hooks); }

void set_notify_window(Notify notify) { state().notify = std::move(notify); }

void start(const Notify& window) {
  clean_updates_folder();
  if (!window) return;
  const char* splash = std::getenv("WREN_NO_SPLASH");
  if (splash != nullptr && splash[0] != '\0' && splash[0] != '0') return;
  const Notify& target = state().notify ? state().notify : window;
  target(kNotifyRunCheck, 0);
}

void shutdown() {
  UpdaterState& s = state();
  // Must come before the join: the join blocks this thread until the worker returns, and the flag
  // is what asks it to return early.
  s.cancel = true;
  if (s.worker.joinable()) s.worker.join();
  s.worker = std::thread();
  if (s.close_progress) s.close_progress();
}

std::u16string updates_folder() {
  std::string base = absolute_variable("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = absolute_variable("HOME");
    if (home.empty()) return {};
    // A home of "/" is dropped to avoid a path that starts with two slashes; the same is done for
    // the base below.
    base = (home == "/" ? std::string() : home) + "/.local/share";
  }
  if (base == "/") base.clear();
  return to_utf16(base + "/Wrenfolio/updates");
}

bool can_write_folder(const std::u16string& folder) {
  const std::string path = to_utf8(folder);
  if (path.empty()) return false;
  // An unnamed file vanishes with its descriptor, so no probe is ever left behind.
  int fd = ::open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  // These two errors mean that the file system or the kernel has no unnamed files, so a named
  // probe is tried. Any other error is a real refusal.
  if (errno != EOPNOTSUPP && errno != EISDIR) return false;
  const std::string probe = path + "/.wrenfolio-write-probe";
  // O_EXCL fails on a name that already exists, so the unlink below removes just the file made
  // here.
  fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::unlink(probe.c_str());
  ::close(fd);
  return true;
}

std::u16string parent_folder(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? std::u16string(u".") : path.substr(0, slash);
}

void log_line(const std::u16string& file, std::string_view text) {
  const std::string folder = updates_folder_utf8();
  if (folder.empty()) return;
  wren::core::create_private_directories(folder);
  std::error_code ec;
  // The status is that of the entry itself: a link in the folder's place is not followed, and
  // nothing is logged.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  const std::string path = folder + "/" + to_utf8(file);
  const int fd = wren::core::open_log_for_append(path);
  if (fd < 0) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Stays an empty text when the local time cannot be had; the line is then written without its
  // time.
  char stamp[32] = {};
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = stamp;
  line += "  ";
  line += text;
  line += '\n';
  std::size_t done = 0;
  // Goes on after a short write and repeats a call that a signal interrupted; any other failure
  // drops the rest of the line.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void apply_log(std::string_view text) { log_line(u"apply.log", text); }

void clean_updates_folder() {
  const std::string folder = updates_folder_utf8();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(fs::symlink_status(folder, ec))) return;
  fs::remove(folder + "/apply", ec);  // the helper copy; the logs stay

  // Entries are collected first and removed after the walk, because it is unspecified whether a
  // running directory iterator sees changes to its folder.
  struct Leftover {
    fs::path path;
    std::string name;
  };
  std::vector<Leftover> stale;
  // Opening the iterator sets ec anew, so a failed removal of the helper copy does not stop the
  // walk.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A link is reported as a link here, neither folder nor regular file, so leftover_version
    // gives it no version and it stays.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const std::string name = it->path().filename().string();
    AppcastItem item;
    item.version = leftover_version(name, fs::is_directory(status), fs::is_regular_file(status));
    // An empty version marks an entry the updater does not recognise, which is kept.
    if (!item.version.empty() && !is_newer(item, wren::kBuildNumber, wren::kVersionText))
      stale.push_back({it->path(), name});
  }
  for (const Leftover& entry : stale) {
    // remove_all deletes a link found inside, never what it points to.
    std::error_code removed;
    fs::remove_all(entry.path, removed);
    if (!removed) log_line(u"updater.log", "cleaned up " + entry.name);
  }
}

std::u16string exe_path() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no terminator and cuts a long path without an error, so a result that fills the
  // buffer may be incomplete and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return to_utf16(std::string(buffer, static_cast<std::size_t>(n)));
}

std::u16string package_family_name() { return {}; }
std::string package_name() { return {}; }
std::string package_publisher() { return {}; }
std::u16string app_user_model_id() { return {}; }

std::string machine_arch() {
  struct utsname name {};
  if (::uname(&name) == 0 && std::string_view(name.machine) == "aarch64") return "arm64";
  return "x64";
}

}  // namespace wrenupdate
