/*
 * Installs a staged update into the program folder so that an interrupted run can be undone or
 * finished later. apply_update_main waits for the application to end, runs apply_staged_update and
 * starts the program again. Each old file gets a second name ending in .bak before its
 * replacement, and a journal in the folder records the files and the stage. Until the journal says
 * finishing, recovery rolls back; from then on it only removes leftovers.
 * finish_interrupted_update runs that recovery at program start, and a FolderLock keeps it apart
 * from a running helper.
 */
#include "updater/apply.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/file.h>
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

#include "foundation/files.hpp"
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
  // The step runs at least once, and no pause follows the last attempt: 3 attempts with a pause of
  // 100 ms wait 200 ms in all.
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
  // An entry that is already gone counts as removed, so callers may clean up names that were never
  // made.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  if (errno == EISDIR || errno == EPERM) return ::rmdir(path.c_str()) == 0;
  return false;
}

bool exists_entry(const std::string& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a link whose destination is missing still counts as
  // present.
  return ::lstat(path.c_str(), &info) == 0;
}

// Writes the whole copy to a temporary name beside the target and renames it at the end, so the
// target is either the old file or the complete new one. On failure errno holds the cause for the
// caller of with_retry.
bool copy_once(const std::string& source, const std::string& target, std::string* error) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat info {};
  // The type is checked on the open descriptor, so it holds for the very file that is copied. A
  // link fails to open, and a folder or device gives EINVAL.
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
    // Null offsets make the kernel advance both file positions, so each round goes on where the
    // last one ended, at most 1 GiB at a time.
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
    // Only these codes on a call before any byte was copied mean that the kernel cannot do it
    // here. Once bytes have been copied the plain loop no longer runs, so an error is final then.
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
  // Taken before close and unlink, which can overwrite errno. A failing close can be the first
  // report of a lost write, so it fails the copy too.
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
    if (error != nullptr) *error = wren::core::failure_cause_english(saved);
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

namespace {

// had_old is recorded before the files change, because afterwards an updated file and an added one
// look alike. roll_back restores the first from its .bak and deletes the second.
struct JournalEntry {
  std::string relative;
  bool had_old = false;  // a file of the previous version was there
};

constexpr std::string_view kJournalHead = "wrenfolio update journal 1";

std::string journal_path(const std::string& appdir) { return appdir + "/" + kApplyJournal; }

// Every write to the folder's file system reaches the disk (`whole`), or the folder's own
// entries do.
void sync_folder(const std::string& folder, bool whole) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // A sync of the folder's descriptor covers its own entries, such as a rename in it; the contents
  // of files and subfolders need the sync of the whole file system.
  if (whole) {
    ::syncfs(fd);
  } else {
    ::fsync(fd);
  }
  ::close(fd);
}

// Written whole or not at all: a reader sees the state before or after. Empty, or why not.
std::string write_journal(const std::string& appdir, std::string_view state,
                          const std::vector<JournalEntry>& entries, bool flush) {
  // The text has one line each for the head, the state and every file, for example "state
  // applying", "old wrenfolio", "new lib/x.so". Names stand unescaped, which is why
  // journal_name_ok refuses control characters.
  std::string text(kJournalHead);
  text += "\nstate ";
  text += state;
  text += "\n";
  for (const JournalEntry& entry : entries)
    text += (entry.had_old ? "old " : "new ") + entry.relative + "\n";
  const std::string path = journal_path(appdir);
  const std::string temporary = path + ".wren-new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  // The contents reach the disk before the rename; otherwise a power loss could leave the
  // journal's name on an empty or partial file.
  ok = ok && (!flush || ::fsync(fd) == 0);
  int saved = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    return wren::core::failure_cause_english(saved);
  }
  if (flush) sync_folder(appdir, false);
  return {};
}

// A name the journal can hold and that stays inside the program folder.
bool journal_name_ok(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  for (const char c : relative)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  // The loop still runs when start equals the size, so a trailing slash is caught: "lib/" gives
  // the part "lib" and then an empty one at 4. When no further slash follows, find returns npos
  // and min cuts it to the end.
  for (std::size_t start = 0; start <= relative.size();) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string_view part = relative.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// The journal's state and entries; false when there is none or it cannot be trusted.
bool read_journal(const std::string& appdir, std::string* state,
                  std::vector<JournalEntry>* entries) {
  const int fd = ::open(journal_path(appdir).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  std::string text;
  constexpr off_t kMaxJournal = 16 << 20;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxJournal) {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    text.resize(done);
  }
  ::close(fd);
  std::size_t at = 0;
  // Yields only lines that end in a line feed and leaves at behind them. The views point into
  // text, which must not change from here on.
  const auto next_line = [&](std::string_view* line) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    *line = std::string_view(text).substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string_view line;
  if (!next_line(&line) || line != kJournalHead) return false;
  if (!next_line(&line) || !line.starts_with("state ")) return false;
  *state = std::string(line.substr(6));
  entries->clear();
  while (next_line(&line)) {
    const bool had_old = line.starts_with("old ");
    if (!had_old && !line.starts_with("new ")) return false;
    const std::string_view relative = line.substr(4);
    // The names are joined to the program folder for unlink and rename, so one that leaves the
    // folder makes the whole journal invalid.
    if (!journal_name_ok(relative)) return false;
    entries->push_back({std::string(relative), had_old});
  }
  return at == text.size();
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::lstat(a.c_str(), &first) == 0 && ::lstat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Puts every file of the previous version back from its ".bak" and removes the new ones, so
// the folder is as before the update. Relative paths that could not be put back are returned.
std::vector<std::string> roll_back(const std::string& appdir,
                                   const std::vector<JournalEntry>& entries,
                                   const ApplyHooks& hooks) {
  // Each entry is judged by what is on the disk now, so this can run again after an interruption:
  // a restored file has no .bak left and is passed over.
  std::vector<std::string> unrestored;
  for (const JournalEntry& entry : entries) {
    const std::string target = appdir + "/" + entry.relative;
    const std::string aside = target + ".bak";
    ::unlink((target + ".wren-new").c_str());
    if (!entry.had_old) {
      remove_entry(target);
      continue;
    }
    if (!exists_entry(aside)) continue;  // not reached: the target is still the old file
    // same_file comes first because rename does nothing, and still reports success, when both
    // names belong to one file; the .bak would stay. The removal before the second rename covers a
    // target that rename cannot replace, such as an empty folder.
    const bool restored = with_retry(
        [&] {
          // Linked, not yet replaced: the target is the old file already.
          if (same_file(aside, target)) return ::unlink(aside.c_str()) == 0;
          if (::rename(aside.c_str(), target.c_str()) == 0) return true;
          return remove_entry(target) && ::rename(aside.c_str(), target.c_str()) == 0;
        },
        hooks.pause_ms, hooks.attempts);
    if (!restored) {
      if (hooks.log) hooks.log("could not restore " + target + ": " + std::strerror(errno));
      unrestored.push_back(entry.relative);
    }
  }
  if (hooks.flush) sync_folder(appdir, true);
  return unrestored;
}

constexpr std::string_view kApplying = "applying";
// Recovery treats any state but this one as an update to undo, so it may be written only once all
// new files are in place.
constexpr std::string_view kFinishing = "finishing";

// Every new file is in place: only the copies of the old ones remain to go.
void finish(const std::string& appdir, const std::vector<JournalEntry>& entries,
            const ApplyHooks& hooks) {
  // Failed unlinks are ignored, so this can be repeated after an interruption that removed only
  // some of the copies.
  for (const JournalEntry& entry : entries) {
    const std::string target = appdir + "/" + entry.relative;
    if (hooks.step) hooks.step();
    ::unlink((target + ".bak").c_str());
    ::unlink((target + ".wren-new").c_str());
  }
  if (hooks.flush) sync_folder(appdir, true);
}

// The program folder locked against a second apply or recovery in another process; the
// kernel lets go when the holder dies.
class FolderLock {
 public:
  // With wait the constructor blocks until the other holder is done; without it a taken lock
  // leaves held() false at once.
  FolderLock(const std::string& folder, bool wait)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
      if (errno == EINTR) continue;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The caller must hold the FolderLock; without it the journal of a running helper would be taken
// for a leftover.
bool finish_unlocked(const std::string& appdir, const ApplyHooks& hooks) {
  std::string state;
  std::vector<JournalEntry> entries;
  if (!read_journal(appdir, &state, &entries)) {
    // A journal not written whole is never left: the rename puts it there complete.
    return false;
  }
  if (hooks.log) hooks.log("an interrupted update is " + std::string(state == kFinishing ? "finished" : "undone"));
  // The journal is removed after either branch and not before: if this run is stopped as well, the
  // next one finds it and repeats the work.
  if (state == kFinishing) {
    finish(appdir, entries, hooks);
  } else {
    roll_back(appdir, entries, hooks);
  }
  ::unlink(journal_path(appdir).c_str());
  if (hooks.flush) sync_folder(appdir, false);
  return true;
}

}  // namespace

bool finish_interrupted_update(const std::string& appdir, const ApplyHooks& hooks) {
  if (!exists_entry(journal_path(appdir))) return false;
  // Held: a helper is applying right now, and its journal is no leftover.
  const FolderLock lock(appdir, false);
  return lock.held() && finish_unlocked(appdir, hooks);
}

void finish_interrupted_update_at_start(char** argv) {
  const std::string folder = wren::exe_folder();
  if (folder.empty()) return;
  ApplyHooks hooks;
  hooks.log = [](const std::string& line) { apply_log(line); };
  // Five attempts with 100 ms between them add at most 400 ms of pauses for each file that resists
  // being restored.
  hooks.pause_ms = 100;
  hooks.attempts = 5;
  if (!finish_interrupted_update(folder, hooks)) return;
  // This process may be of the version that is no longer there.
  const std::string program = folder + "/wrenfolio";
  // execv returns only on failure, and the start then goes on with the running program. The
  // journal is unlinked before this, which keeps the new process from doing the same again.
  if (argv != nullptr && ::access(program.c_str(), X_OK) == 0) ::execv(program.c_str(), argv);
}

bool apply_staged_update(const std::string& staging, const std::string& appdir,
                         const ApplyHooks& hooks, std::string* error,
                         std::vector<std::string>* unrestored) {
  const auto log = [&](const std::string& line) {
    if (hooks.log) hooks.log(line);
  };
  const auto step = [&] {
    if (hooks.step) hooks.step();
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
  // All names are checked before the first change, so a refused one leaves the program folder
  // untouched.
  for (const std::string& relative : files) {
    if (!journal_name_ok(relative)) {
      if (error != nullptr) *error = "the staged file name " + relative + " is not allowed";
      return false;
    }
  }
  // Waits for another holder, and must come before the journal is read; it is held until the
  // function returns, rollback included.
  const FolderLock lock(appdir, true);
  // An earlier helper that was stopped half-way is dealt with before this one starts.
  finish_unlocked(appdir, hooks);

  std::vector<JournalEntry> entries;
  for (const std::string& relative : files) {
    const std::string target = appdir + "/" + relative;
    // A ".bak" left by anything else must not be taken for this run's copy of the old file.
    remove_entry(target + ".bak");
    ::unlink((target + ".wren-new").c_str());
    entries.push_back({relative, exists_entry(target)});
  }
  step();
  // The journal has to be there before the first program file changes, since recovery learns from
  // it which files to look at. If it cannot be written, no program file needs restoring.
  if (const std::string why = write_journal(appdir, kApplying, entries, hooks.flush); !why.empty()) {
    if (error != nullptr) *error = "could not write the update journal: " + why;
    return false;
  }

  std::string failure;
  for (const JournalEntry& entry : entries) {
    const std::string& relative = entry.relative;
    const std::string source = staging + "/" + relative;
    const std::string target = appdir + "/" + relative;
    const std::string aside = target + ".bak";
    std::error_code ignored;
    // An error here is not reported by itself; without the folder the copy below fails and names
    // the file.
    fs::create_directories(fs::path(target).parent_path(), ignored);
    if (entry.had_old) {
      step();
      // A second name for the old file: the target stays in place until the new one replaces it.
      if (!with_retry(
              [&] {
                if (::link(target.c_str(), aside.c_str()) == 0) return true;
                // With EEXIST a .bak is already there and must not be overwritten, and with ENOENT
                // there is nothing to copy, so both are only retried. Other errors, such as EPERM
                // from a file system without hard links, fall back to a full copy under the .bak
                // name.
                return errno != EEXIST && errno != ENOENT &&
                       copy_once(target, aside, nullptr);  // no hard links here
              },
              hooks.pause_ms, hooks.attempts)) {
        failure =
            "could not set aside " + relative + ": " + wren::core::failure_cause_english(errno);
        break;
      }
    }
    step();
    std::string why;
    // The default copy ends in a rename, so the .bak link keeps the old contents. Writing into the
    // target in place would change both names at once, because they are one file.
    if (!copy(source, target, &why)) {
      failure = "could not copy " + relative + (why.empty() ? "" : ": " + why);
      break;
    }
    log("replaced " + relative);
  }
  if (failure.empty()) {
    // The new files reach the disk before the only copies of the old ones go.
    if (hooks.flush) sync_folder(appdir, true);
    step();
    // This is the turning point. An interruption before the new journal is renamed into place
    // leaves the state at applying, and the update is undone; after it, recovery only deletes
    // leftovers. A failed write falls through to the rollback, while the .bak files still exist.
    const std::string why = write_journal(appdir, kFinishing, entries, hooks.flush);
    if (why.empty()) {
      finish(appdir, entries, hooks);
      step();
      ::unlink(journal_path(appdir).c_str());
      if (hooks.flush) sync_folder(appdir, false);
      log("done: " + std::to_string(files.size()) + " files");
      if (error != nullptr) error->clear();
      return true;
    }
    failure = "could not write the update journal: " + why;
  }

  log("FAILED: " + failure + " — restoring the previous version");
  std::vector<std::string> lost = roll_back(appdir, entries, hooks);
  ::unlink(journal_path(appdir).c_str());
  if (hooks.flush) sync_folder(appdir, false);
  if (unrestored != nullptr) *unrestored = std::move(lost);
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


// One object for the whole process, made on the first call; through the reference a caller can set
// it up before apply_update_main reads it.
HelperEnvironment& helper_environment() {
  static HelperEnvironment environment;
  return environment;
}

bool wait_for_app_exit(std::uint32_t pid, int wait_ms) {
  if (pid == 0) return true;
  // Opened before the parent check below: if the application is still the parent afterwards, it
  // had not been replaced when the descriptor was made, so the number cannot belong to another
  // process.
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
    // The time left is worked out again after each interrupted poll, so signals do not lengthen
    // the wait: with 60000 ms and a signal after 20000, the next poll gets 40000. It is held at 0
    // or above, because poll takes a negative time as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    ready = ::poll(&watch, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready >= 0 || errno != EINTR) break;
  }
  ::close(fd);
  // A process descriptor becomes readable when its process ends, so 0 means the time ran out and a
  // negative result means poll failed; both count as not ended.
  return ready > 0;
}

// Starts a program without waiting for it and returns 0 or the error number, since posix_spawn
// does not report through errno. argv must not be empty, and its first element is a path, not a
// name looked up in PATH.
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
  // Keeps files, sockets and locks of this process from staying open in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise carry over into the new program. The session of
  // its own, set below, detaches it from the starter's terminal.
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
  // False means the command line is not a usable request to the helper, and exit_code is left
  // alone.
  if (!parse_apply_args(argc, argv, args)) return false;
  const HelperEnvironment& environment = helper_environment();
  const auto box = [&](const std::string& text, bool warning) {
    if (environment.message_box) environment.message_box(text, warning);
  };
  apply_log("apply-update: staging=" + args.staging + " pid=" + std::to_string(args.pid) +
            " appdir=" + args.appdir + (args.document.empty() ? "" : " doc=" + args.document));
  // Nothing has been changed at this point and the application is still running, so there is
  // neither a rollback nor a new start.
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
  // Cleaning up is best effort: the update is already in place, so errors are ignored.
  std::error_code ignored;
  fs::remove_all(args.staging, ignored);
  const fs::path staging(args.staging);
  const std::string name = staging.filename().string();
  if (name.starts_with("staging-")) {
    // The prefix "staging-" has 8 characters, so staging-1.4 leads to update-1.4.zip in the same
    // parent folder.
    fs::remove(staging.parent_path() / ("update-" + name.substr(8) + ".zip"), ignored);
  }
  apply_log("installed; relaunching " + args.appdir + "/wrenfolio");
  relaunch_app(args.appdir, args.document);
  exit_code = 0;
  return true;
}

}  // namespace wrenupdate
