/*
 * Reads whole files, replaces files atomically, makes private folders and turns errno values into
 * words for the user. An atomic write takes its mode from `new_file_mode`, fills a fresh temporary
 * file, flushes it, renames it over the target and syncs the folder; until the rename the target
 * is untouched, so a reader finds either the old content or the new. A failed system call there is
 * reported with its errno as a number and in the text, where `error_number_in` can find it again.
 * The failure countdown and the step hook are process-wide.
 */
#include "foundation/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

#include "foundation/localisation.hpp"
#include "foundation/text.hpp"

namespace wren::core {
namespace {

std::atomic<int> g_fail_countdown{0};
std::atomic<int> g_fail_errno{0};
std::atomic<void (*)()> g_write_step_hook{nullptr};

void write_step() {
  if (auto hook = g_write_step_hook.load()) hook();
}

// Owns one descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Returns the errno of a failed close, 0 otherwise.
  int close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    // The descriptor is forgotten even when closing fails, so the destructor cannot close a number
    // that may have been given out again since.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Returns 0 or an errno. An injected failure counts calls of this function, not single writes:
// with `nth` 2 the first call writes and the second fails before writing anything. A short write
// continues with the rest, and a write of 0 bytes becomes EIO, since the loop might otherwise
// never end.
int write_all(int fd, std::string_view bytes) {
  if (g_fail_countdown > 0 && --g_fail_countdown == 0) return g_fail_errno.load();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxIoChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// An existing target keeps its permission bits. A new file gets 0600 inside a folder closed to
// group and others, else what the umask allows: 022 gives 0644.
mode_t new_file_mode(const std::filesystem::path& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  auto parent = target.parent_path();
  if (parent.empty()) parent = ".";
  if (::stat(parent.c_str(), &st) == 0 && (st.st_mode & 077) == 0) return 0600;
  // The call reports the old mask only by setting a new one, so the old one is put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void sync_folder(const std::filesystem::path& file) {
  auto parent = file.parent_path();
  if (parent.empty()) parent = ".";
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Some file systems refuse fsync on folders; the rename itself has happened either way.
  if (dir.get() >= 0) ::fsync(dir.get());
}

void detail::inject_write_failure(int nth, int err) {
  g_fail_errno = err;
  g_fail_countdown = nth;
}

void detail::set_write_step_hook(void (*hook)()) { g_write_step_hook = hook; }

// Gives, for example, "cannot write /a/b: the disk is full (error 28)"; `error_number_in` relies
// on this ending.
std::string sys_error(std::string_view what, const std::filesystem::path& path, int err) {
  std::string out(what);
  out += ' ';
  out += path.string();
  if (const char* words = error_words(err)) {
    out += ": ";
    out += words;
  }
  out += " (error " + std::to_string(err) + ")";
  return out;
}

ErrorText sys_failure(std::string_view what, const std::filesystem::path& path, int err) {
  return ErrorText{sys_error(what, path, err), err};
}

const char* error_words(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "the disk is full";
    case EFBIG:
      return "the file is larger than the system allows";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EROFS:
      return "the disk is read-only";
    case ENOTDIR:
    case ELOOP:
      return "something else stands where the folder belongs";
    case EISDIR:
      return "a folder stands where the file belongs";
    case ENOENT:
      return "the file or folder is not there";
    case EIO:
      return "the disk could not be read or written";
    case ENAMETOOLONG:
      return "the name is too long";
    case EMFILE:
    case ENFILE:
      return "too many files are open";
    case ENOMEM:
      return "there is not enough memory";
    case EBUSY:
    case ETXTBSY:
      return "the file is in use";
    default:
      return nullptr;
  }
}

std::string failure_cause_english(int err) {
  if (const char* words = error_words(err)) return words;
  if (err == 0) return "an unexpected error";
  return "an unexpected error (error " + std::to_string(err) + ")";
}

std::u16string failure_cause(int err) {
  if (const char* words = error_words(err)) return tr_wide(words);
  if (err == 0) return tr_wide("an unexpected error");
  return to_utf16(tr_format("an unexpected error (error %d)", err));
}

int error_number_in(std::string_view message) {
  constexpr std::string_view kOpen = " (error ";
  if (message.empty() || message.back() != ')') return 0;
  const std::size_t at = message.rfind(kOpen);
  if (at == std::string_view::npos) return 0;
  // The opening ends in a space and the message in ")", so the length cannot go below zero: "x
  // (error 28)" has 12 bytes, `at` is 1, and 12 - 1 - 1 - 8 leaves the 2 digits.
  const std::string_view digits = message.substr(at + kOpen.size(), message.size() - 1 - at - kOpen.size());
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

Result<std::string> read_file(const std::filesystem::path& path, std::uint64_t cap) {
  // Non-blocking, so a FIFO opens at once instead of waiting for a writer; then only a
  // regular file is read: a FIFO or a device would block or never end.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return sys_failure("cannot open", path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return sys_failure("cannot read the size of", path, errno);
  if (!S_ISREG(st.st_mode)) return make_error_result("not a regular file: " + path.string());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // Checked before the buffer is allocated, so `cap` also bounds the memory used. Bytes appended
  // to the file after this point are not returned.
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > cap)
    return make_error_result("file too large: " + path.string());
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, std::min(bytes.size() - got, kMaxIoChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sys_failure("cannot read", path, errno);
    if (n == 0) break;  // the file shrank while it was read
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return make_value_result(std::move(bytes));
}

// Returns a descriptor the caller must close, or -1. A link as the last part of the path is
// refused, and a FIFO without a reader fails at once instead of blocking.
int open_log_for_append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// "/a/b.txt" gives "/a/.b.txt.tmp": in the same folder, because a rename cannot cross file
// systems.
std::filesystem::path temp_path_for(const std::filesystem::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".tmp");
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic_via(path, temp_path_for(path), bytes);
}

Result<void> write_file_atomic_via(const std::filesystem::path& path,
                                   const std::filesystem::path& temp, std::string_view bytes) {
  const mode_t mode = new_file_mode(path);
  // A stale entry at the temporary name may be a link planted in a copied folder: opening it
  // would write wherever it points. It goes first, and the new file must be ours alone.
  ::unlink(temp.c_str());
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    const int err = errno;
    return make_error_result(sys_error("cannot create", temp, err), err);
  }
  write_step();
  auto fail = [&](const char* what, int err) -> Result<void> {
    fd.close();
    ::unlink(temp.c_str());
    return make_error_result(sys_error(what, temp, err), err);
  };
  // Unlike the mode given to open, this one is not cut by the umask; until here the file is open
  // to its owner only.
  if (::fchmod(fd.get(), mode) != 0) return fail("cannot create", errno);
  if (int err = write_all(fd.get(), bytes)) return fail("cannot write", err);
  write_step();
  // The data must be on disk before the rename, or a power loss could leave the new name on an
  // empty or partial file.
  if (::fsync(fd.get()) != 0) return fail("cannot flush", errno);
  if (int err = fd.close()) return fail("cannot flush", err);
  write_step();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return make_error_result(sys_error("cannot replace", path, err), err);
  }
  write_step();
  sync_folder(path);
  write_step();
  return {};
}

std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir.lexically_normal()) {
    if (part.empty()) continue;
    built /= part;
    // Creating first and looking only after a failure leaves no gap in which another process could
    // make the folder. One that exists is accepted with its mode unchanged, also through a link;
    // anything else in its place gives ENOTDIR.
    if (::mkdir(built.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    return {err, std::generic_category()};
  }
  return {};
}

}  // namespace wren::core

namespace wren {
std::string exe_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return {};
  return exe.parent_path().string();
}
}  // namespace wren
