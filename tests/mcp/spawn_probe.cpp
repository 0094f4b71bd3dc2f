// Started by launch_self in a test: reports how it was started into the file that
// WREN_PROBE_REPORT names, one "key=value" line each. Looks at its descriptors before it opens
// anything.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Compares device numbers instead of names: the descriptor must be a character device with the
// st_rdev of /dev/null. A closed descriptor makes fstat fail and so reads as false.
bool is_dev_null(int fd) {
  struct stat st {}, null_st {};
  return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null_st) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == null_st.st_rdev;
}

}  // namespace

int main(int argc, char** argv) {
  std::string others;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      // The open directory stream has a descriptor of its own in this listing, so it is left out
      // with 0 to 2.
      if (entry->d_name[0] == '.' || fd <= 2 || fd == ::dirfd(dir)) continue;
      others += std::string(others.empty() ? "" : ",") + entry->d_name;
    }
    ::closedir(dir);
  }
  // A null new action only queries. An ignored SIGPIPE survives exec while a handler does not, so
  // "no" means the starter left it ignored.
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  const char* marker = std::getenv("WREN_PROBE_MARKER");
  std::string report = "argc=" + std::to_string(argc) + "\nargv0=" + argv[0] +
                       "\nsession_leader=" + (::getsid(0) == ::getpid() ? "yes" : "no") +
                       "\nnull_0_2=" + (is_dev_null(0) && is_dev_null(1) && is_dev_null(2) ? "yes" : "no") +
                       "\nother_fds=" + others +
                       "\nsigpipe_default=" + (pipe_action.sa_handler == SIG_DFL ? "yes" : "no") +
                       "\nmarker=" + (marker ? marker : "") + "\n";
  const char* path = std::getenv("WREN_PROBE_REPORT");
  if (path == nullptr) return 1;
  // Written beside the target and renamed, so a reader waiting for the path finds a whole report
  // or no file.
  const std::string temp = std::string(path) + ".part";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 1;
  // A short write counts as failure and leaves the target name untouched.
  const bool written = ::write(fd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
  ::close(fd);
  return written && ::rename(temp.c_str(), path) == 0 ? 0 : 1;
}
