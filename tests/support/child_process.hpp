// A child program on pipes, for tests and benchmarks that drive the built executables: start it
// with environment changes and standard descriptors of choice, talk to it line by line or all at
// once, and collect its exit status. POSIX only; no test framework needed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace wren::testing {

class ChildProcess {
 public:
  struct Options {
    std::vector<std::pair<std::string, std::string>> env;  // set (added or replaced)
    bool close_stdin = false;   // the child starts with descriptor 0 closed
    bool close_stdout = false;  // ... descriptor 1
    std::string cwd;            // the child's current folder; empty: this process's
  };

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
  }

  bool start(const std::vector<std::string>& argv) { return start(argv, Options()); }
  bool start(const std::vector<std::string>& argv, const Options& options) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.close_stdin)
      posix_spawn_file_actions_addclose(&actions, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (options.close_stdout)
      posix_spawn_file_actions_addclose(&actions, 1);
    else
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry = *e;
      bool replaced = false;
      for (const auto& [name, value] : options.env)
        if (entry.substr(0, name.size() + 1) == name + "=") replaced = true;
      if (!replaced) env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : options.env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }

  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = write_input(bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_input() { close_fd(in_); }
  void close_output() { close_fd(out_); }

  // The next line of standard output without its line feed; false at its end or after `limit`.
  bool read_line(std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t lf = out_buffer_.find('\n');
      if (lf != std::string::npos) {
        line = out_buffer_.substr(0, lf);
        out_buffer_.erase(0, lf + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char block[65536];
      const ssize_t n = ::read(out_, block, sizeof block);
      if (n <= 0) return false;
      out_buffer_.append(block, static_cast<std::size_t>(n));
    }
  }

  // Keeps what the child writes to standard error within `limit` (for `communicate` and
  // `error_so_far`), so a child that says much is never held by a full pipe while a test waits.
  void read_error(std::chrono::milliseconds limit) {
    pollfd p{err_, POLLIN, 0};
    if (::poll(err_ >= 0 ? &p : nullptr, err_ >= 0 ? 1 : 0, static_cast<int>(limit.count())) > 0)
      drain(p, err_, err_buffer_);
  }
  const std::string& error_so_far() const { return err_buffer_; }

  // Writes `input`, closes standard input and reads both outputs to their end. A child whose
  // outputs are still open after `limit` is killed (SIGKILL), so no caller waits for ever:
  // false then, and the caller says what it waited for.
  bool communicate(std::string_view input, std::string& out, std::string& err,
                   std::chrono::milliseconds limit = std::chrono::minutes(5)) {
    out = std::exchange(out_buffer_, {});
    err = std::exchange(err_buffer_, {});
    if (input.empty()) close_input();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = true;
    while (out_ >= 0 || err_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 && ended) {
        ended = false;
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        // What the child's own children still hold open is not waited for either.
        close_fd(out_);
        close_fd(err_);
        break;
      }
      pollfd p[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {input.empty() ? -1 : in_, POLLOUT, 0}};
      if (::poll(p, 3, static_cast<int>(std::max<long long>(left.count(), 1))) < 0 &&
          errno != EINTR)
        break;
      if (p[2].revents != 0) {
        const ssize_t n = write_input(input);
        if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
        if (n <= 0 || input.empty()) {
          input = {};
          close_input();
        }
      }
      drain(p[0], out_, out);
      drain(p[1], err_, err);
    }
    close_input();
    return ended;
  }

  // The raw wait status once the child has ended within `limit`; false while it still runs.
  bool wait_for(std::chrono::milliseconds limit, int& status) {
    if (pid_ > 0) {
      const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
      if (ended >= 0) {
        pollfd p{ended, POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
        }
        ::close(ended);
      }
      if (::waitpid(pid_, &status_, WNOHANG) != pid_) return false;
      pid_ = -1;
    }
    status = status_;
    return true;
  }

  // The raw wait status, once the child has ended.
  int wait() {
    if (pid_ <= 0) return status_;
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status_;
  }

 private:
  // A child that has ended, or closed its input, fails the write (EPIPE) and leaves this
  // process running: the SIGPIPE the write raises is held for this thread and taken back,
  // unless one was pending already.
  ssize_t write_input(std::string_view bytes) {
    sigset_t pipe_signal, before, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    const int error = errno;
    if (n < 0 && error == EPIPE && !was_pending) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
  }
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  static void drain(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || p.revents == 0) return;
    char block[65536];
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0)
      into.append(block, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR)
      close_fd(fd);
  }

  pid_t pid_ = -1;
  int status_ = 0;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buffer_, err_buffer_;
};

}  // namespace wren::testing
