#include "updater/apply.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "foundation/localisation.hpp"
#include "updater/updater_state.hpp"

extern char** environ;

namespace wrenupdate {

namespace fs = std::filesystem;

namespace {

void pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Retries `step` while it fails; errno of the last attempt stays for the caller.
template <typename Step>
bool with_retry(Step step, int pause_ms, int attempts) {
  for (int attempt = 1;; ++attempt) {
    if (step()) return true;
    const int saved = errno;
    if (attempt >= attempts) return false;
    pause(pause_ms);
    errno = saved;
  }
}

// Removes a file or link, or an empty folder; a folder with content is left alone.
bool remove_entry(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR || errno == EPERM) return ::rmdir(path.c_str()) == 0;
  return false;
}

bool exists_entry(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool copy_once(const std::string& source, const std::string& target, std::string* error) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat info {};
  if (in < 0 || ::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int saved = in < 0 ? errno : EINVAL;
    if (in >= 0) ::close(in);
    errno = saved;
    return false;
  }
  const std::string temporary = target + ".wren-new";
  ::unlink(temporary.c_str());
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         info.st_mode & 0777);
  bool ok = out >= 0;
  // The kernel copies without the bytes passing through here; where it cannot (another file
  // system on an older kernel), the plain loop below does it.
  bool copied = false;
  while (ok) {
    const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (got > 0) {
      copied = true;
      continue;
    }
    if (got == 0) {  // the end, unless nothing was copied of a file that is not empty
      copied = copied || info.st_size == 0;
      break;
    }
    if (errno == EINTR) continue;
    if (copied || (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP))
      ok = false;
    break;
  }
  char buffer[1 << 16];
  while (ok && !copied) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t wrote = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (wrote < 0 && errno == EINTR) continue;
      ok = wrote > 0;
      if (ok) done += wrote;
    }
  }
  int saved = errno;
  if (out >= 0 && ::close(out) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  ::close(in);
  // The rename replaces a link at the target rather than writing through it.
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    if (out >= 0) ::unlink(temporary.c_str());
    errno = saved;
    if (error != nullptr) *error = std::strerror(saved);
  }
  return ok;
}

}  // namespace

bool parse_apply_args(int argc, const char* const* argv, ApplyArgs& args) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--apply-update") != 0) continue;
    if (argc - i - 1 < 3) return false;
    args = {};
    args.staging = argv[i + 1];
    const std::string_view pid = argv[i + 2];
    std::uint32_t value = 0;
    if (std::from_chars(pid.data(), pid.data() + pid.size(), value).ec == std::errc()) {
      args.pid = value;
    }
    args.appdir = argv[i + 3];
    if (argc - i - 1 >= 4) args.document = argv[i + 4];
    return !args.staging.empty() && !args.appdir.empty();
  }
  return false;
}

std::vector<std::string> list_staged_files(const std::string& staging) {
  std::vector<std::string> files;
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(staging, error)) || !fs::is_directory(staging, error)) {
    return files;
  }
  for (fs::recursive_directory_iterator it(staging, error), end; !error && it != end;
       it.increment(error)) {
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (!fs::is_regular_file(status)) continue;
    const std::string relative = it->path().lexically_relative(staging).generic_string();
    if (!relative.empty() && relative != ".") files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool copy_file_with_retry(const std::string& source, const std::string& target,
                          std::string* error, int pause_ms, int attempts) {
  return with_retry([&] { return copy_once(source, target, error); }, pause_ms, attempts);
}

bool apply_staged_update(const std::string& staging, const std::string& appdir,
                         const ApplyHooks& hooks, std::string* error,
                         std::vector<std::string>* unrestored) {
  const auto log = [&](const std::string& line) {
    if (hooks.log) hooks.log(line);
  };
  const auto copy = [&](const std::string& source, const std::string& target, std::string* why) {
    if (hooks.copy) return hooks.copy(source, target, why);
    return copy_file_with_retry(source, target, why, hooks.pause_ms, hooks.attempts);
  };
  if (unrestored != nullptr) unrestored->clear();
  const std::vector<std::string> files = list_staged_files(staging);
  if (files.empty()) {
    if (error != nullptr) *error = "the staging folder is empty";
    return false;
  }
  std::vector<std::string> set_aside;  // relative paths
  std::vector<std::string> written;    // targets
  std::string failure;
  for (const std::string& relative : files) {
    const std::string source = staging + "/" + relative;
    const std::string target = appdir + "/" + relative;
    const std::string aside = target + ".bak";
    std::error_code ignored;
    fs::create_directories(fs::path(target).parent_path(), ignored);
    if (exists_entry(target)) {
      remove_entry(aside);
      if (!with_retry([&] { return ::rename(target.c_str(), aside.c_str()) == 0; },
                      hooks.pause_ms, hooks.attempts)) {
        failure = "could not set aside " + relative + ": " + std::strerror(errno);
        break;
      }
      set_aside.push_back(relative);
    }
    std::string why;
    if (!copy(source, target, &why)) {
      failure = "could not copy " + relative + (why.empty() ? "" : ": " + why);
      break;
    }
    written.push_back(target);
    log("replaced " + relative);
  }
  if (failure.empty()) {
    // The new files reach the disk before the only copies of the old ones go.
    const int folder = ::open(appdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      ::syncfs(folder);
      ::close(folder);
    }
    for (const std::string& relative : set_aside) ::unlink((appdir + "/" + relative + ".bak").c_str());
    log("done: " + std::to_string(files.size()) + " files");
    if (error != nullptr) error->clear();
    return true;
  }

  log("FAILED: " + failure + " — restoring the previous version");
  for (const std::string& target : written) ::unlink(target.c_str());
  for (const std::string& relative : set_aside) {
    const std::string target = appdir + "/" + relative;
    const std::string aside = target + ".bak";
    const bool restored = with_retry(
        [&] {
          return remove_entry(target) && ::rename(aside.c_str(), target.c_str()) == 0;
        },
        hooks.pause_ms, hooks.attempts);
    if (!restored) {
      log("could not restore " + target + ": " + std::strerror(errno));
      if (unrestored != nullptr) unrestored->push_back(relative);
    }
  }
  if (error != nullptr) *error = failure;
  return false;
}

std::string apply_failure_text(const std::string& error,
                               const std::vector<std::string>& unrestored) {
  if (unrestored.empty()) {
    return wren::tr_format(
        "The update could not be installed: %s\n\nThe previous version has been restored.",
        error.c_str());
  }
  std::string names;
  for (const std::string& name : unrestored) names += (names.empty() ? "" : ", ") + name;
  return wren::tr_format(
      "The update could not be installed: %s\n\nThese files of the previous version could not "
      "be restored: %s.",
      error.c_str(), names.c_str());
}


HelperEnvironment& helper_environment() {
  static HelperEnvironment environment;
  return environment;
}

bool wait_for_app_exit(std::uint32_t pid, int wait_ms) {
  if (pid == 0) return true;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return true;  // ESRCH: it has ended
  // The application started this helper, so only while it is still our parent does the
  // descriptor name it rather than a process that reused the number.
  if (::getppid() != static_cast<pid_t>(pid)) {
    ::close(fd);
    return true;
  }
  pollfd watch{fd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  int ready = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready >= 0 || errno != EINTR) break;
  }
  ::close(fd);
  return ready > 0;
}

int spawn_detached(const std::vector<std::string>& argv, const std::string& folder, int* pid) {
  std::vector<char*> pointers;
  for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int result =
      posix_spawn(&child, pointers[0], &actions, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pid != nullptr) *pid = child;
  return result;
}

void relaunch_app(const std::string& appdir, const std::string& document) {
  std::vector<std::string> argv{appdir + "/wrenfolio"};
  if (!document.empty()) argv.push_back(document);
  spawn_detached(argv, appdir);
}

bool apply_update_main(int argc, const char* const* argv, int& exit_code) {
  ApplyArgs args;
  if (!parse_apply_args(argc, argv, args)) return false;
  const HelperEnvironment& environment = helper_environment();
  const auto box = [&](const std::string& text, bool warning) {
    if (environment.message_box) environment.message_box(text, warning);
  };
  apply_log("apply-update: staging=" + args.staging + " pid=" + std::to_string(args.pid) +
            " appdir=" + args.appdir + (args.document.empty() ? "" : " doc=" + args.document));
  if (!wait_for_app_exit(args.pid, environment.wait_ms)) {
    apply_log("the app did not exit within 60 s: giving up");
    box(wren::tr_string("Wrenfolio is still running, so the update was not installed. Quit "
                        "Wrenfolio and check for updates again."),
        true);
    exit_code = 1;
    return true;
  }
  ApplyHooks hooks;
  hooks.log = [](const std::string& line) { apply_log(line); };
  std::string error;
  std::vector<std::string> unrestored;
  if (!apply_staged_update(args.staging, args.appdir, hooks, &error, &unrestored)) {
    box(apply_failure_text(error, unrestored), false);
    relaunch_app(args.appdir, args.document);
    exit_code = 1;
    return true;
  }
  std::error_code ignored;
  fs::remove_all(args.staging, ignored);
  const fs::path staging(args.staging);
  const std::string name = staging.filename().string();
  if (name.starts_with("staging-")) {
    fs::remove(staging.parent_path() / ("update-" + name.substr(8) + ".zip"), ignored);
  }
  apply_log("installed; relaunching " + args.appdir + "/wrenfolio");
  relaunch_app(args.appdir, args.document);
  exit_code = 0;
  return true;
}

}  // namespace wrenupdate
