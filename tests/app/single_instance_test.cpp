// The single-instance hand-off between a built `wrenfolio` and a running copy (the hub host),
// and the hub against raw senders that do not follow the frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wren::testing::ChildProcess;
using wren::testing::TempFolder;

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string frame(std::uint32_t tag, const std::string& payload, const std::string& token) {
  std::string out;
  auto put = [&](std::uint32_t v) {
    const std::uint32_t net = htonl(v);
    out.append(reinterpret_cast<const char*>(&net), 4);
  };
  put(tag);
  put(static_cast<std::uint32_t>(payload.size()));
  out += payload;
  put(static_cast<std::uint32_t>(token.size()));
  out += token;
  return out;
}

class HandOff : public ::testing::Test {
 protected:
  struct Run {
    int code = -1;
    std::string out, err;
  };

  using Env = std::vector<std::pair<std::string, std::string>>;

  // The test's environment with `extra` replacing or adding variables.
  Env env(const Env& extra = {}) const {
    Env out = base_env();
    for (const auto& [name, value] : extra) {
      bool replaced = false;
      for (auto& e : out) {
        if (e.first == name) {
          e.second = value;
          replaced = true;
        }
      }
      if (!replaced) out.emplace_back(name, value);
    }
    return out;
  }

  Env base_env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.path().string()},
            {"WREN_DEV_DATA_DIR", data_.path().string()},
            {"WREN_DEV_SEPARATE_INSTANCE", ""},
            {"DESKTOP_STARTUP_ID", ""},
            {"XDG_ACTIVATION_TOKEN", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
  }

  void start_host(ChildProcess& host, std::vector<std::pair<std::string, std::string>> extra = {}) {
    ChildProcess::Options options;
    options.env = env(extra);
    ASSERT_TRUE(host.start({WREN_HUB_HOST}, options));
    std::string line;
    ASSERT_TRUE(host.read_line(line));
    ASSERT_EQ(line, "ready");
  }

  Run second(const std::vector<std::string>& arguments,
             std::vector<std::pair<std::string, std::string>> extra = {}, std::string cwd = {}) {
    ChildProcess::Options options;
    options.env = env(extra);
    options.cwd = cwd.empty() ? work_.path().string() : cwd;
    std::vector<std::string> argv{WREN_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child;
    Run run;
    if (!child.start(argv, options)) return run;
    if (!child.communicate("", run.out, run.err, 60s)) run.err += "\n[did not end within 60 s]";
    run.code = exit_code(child.wait());
    return run;
  }

  // The next list the host printed, with the startup id in `token`.
  static std::vector<std::string> next_list(ChildProcess& host, std::string* token = nullptr) {
    std::vector<std::string> list;
    std::string line;
    while (host.read_line(line, 20s) && line != "end") {
      if (line.rfind("arg ", 0) == 0) list.push_back(line.substr(4));
      if (line.rfind("token ", 0) == 0 && token) *token = line.substr(6);
      if (line == "token" && token) token->clear();
    }
    return list;
  }

  std::string socket_path() const { return (runtime_.path() / "wrenfolio/hub.sock").string(); }

  int raw_connect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The hub's answer byte; -1 when it closed without one, -2 when nothing came in time.
  static int answer_of(int fd, std::chrono::milliseconds limit = 20s) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return -2;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    return n == 1 ? byte : -1;
  }

  void expect_hand_off_works(ChildProcess& host) {
    const Run run = second({"after.md"});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(next_list(host), std::vector<std::string>{(work_.path() / "after.md").string()});
  }

  TempFolder runtime_;
  TempFolder data_;
  TempFolder work_;
};

TEST_F(HandOff, FilesAsFullPathsRequestsAsGivenSwitchesDropped) {
  ChildProcess host;
  start_host(host);
  const std::string t = work_.path().string();
  const Run run = second({"a.md", "../b.md", "--new-note", "-x", "WRENFOLIO:note?id=1",
                          "file://" + t + "/c%20d.md", "file://elsewhere/e.md"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(next_list(host), (std::vector<std::string>{t + "/a.md", t + "/../b.md", "--new-note",
                                                       "WRENFOLIO:note?id=1", t + "/c d.md"}));

  std::string token = "unset";
  EXPECT_EQ(second({}).code, 0);
  EXPECT_TRUE(next_list(host, &token).empty());
  EXPECT_EQ(token, "");

  EXPECT_EQ(second({}, {{"DESKTOP_STARTUP_ID", "wrenfolio-123_TIME42"}}).code, 0);
  next_list(host, &token);
  EXPECT_EQ(token, "wrenfolio-123_TIME42");
}

TEST_F(HandOff, SeparateInstanceOnlyForOne) {
  ChildProcess host;
  start_host(host);
  const Run separate = second({"a.md"}, {{"WREN_DEV_SEPARATE_INSTANCE", "1"}});
  EXPECT_EQ(separate.code, 1);  // it started on its own and found no display
  EXPECT_NE(separate.err.find("could not be started"), std::string::npos);
  EXPECT_EQ(second({"z.md"}, {{"WREN_DEV_SEPARATE_INSTANCE", "0"}}).code, 0);
  EXPECT_EQ(next_list(host), std::vector<std::string>{(work_.path() / "z.md").string()});
}

TEST_F(HandOff, AKilledCopyLeavesLockAndSocketToTheNext) {
  {
    ChildProcess first;
    start_host(first);
    ::kill(first.pid(), SIGKILL);
    first.wait();
  }
  ASSERT_TRUE(fs::exists(socket_path()));  // stale, left behind
  ChildProcess next;
  start_host(next);
  expect_hand_off_works(next);
}

TEST_F(HandOff, HubRefusesWrongTagOversizeAndShortFrames) {
  ChildProcess host;
  start_host(host);
  struct Case {
    const char* name;
    std::string bytes;
    bool close_after;
  };
  std::string oversize(8, '\0');
  const std::uint32_t tag = htonl(0x57464E31), length = htonl((4u << 20) + 1);
  std::memcpy(oversize.data(), &tag, 4);
  std::memcpy(oversize.data() + 4, &length, 4);
  std::string long_token = frame(0x57464E31, "a", "");
  const std::uint32_t token_length = htonl(4097);
  std::memcpy(long_token.data() + long_token.size() - 4, &token_length, 4);
  const Case cases[] = {
      {"wrong tag", frame(0x57464E32, std::string("a\0", 2), ""), false},
      {"payload over 4 MiB, refused on the header alone", oversize, false},
      {"token over 4 KiB", long_token, false},
      {"short frame", frame(0x57464E31, "abc", "").substr(0, 9), true},
  };
  for (const Case& c : cases) {
    const int fd = raw_connect();
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.bytes.size()));
    if (c.close_after) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(answer_of(fd), 0) << c.name;
    ::close(fd);
  }
  // A whole frame straight from a sender: pieces end with NUL, empty ones and a tail dropped.
  const int fd = raw_connect();
  const std::string good = frame(0x57464E31, std::string("x\0\0y\0tail", 9), "id");
  ASSERT_EQ(::send(fd, good.data(), good.size(), MSG_NOSIGNAL), static_cast<ssize_t>(good.size()));
  EXPECT_EQ(answer_of(fd), 1);
  ::close(fd);
  std::string token;
  EXPECT_EQ(next_list(host, &token), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(token, "id");
  expect_hand_off_works(host);
}

TEST_F(HandOff, SilentSendersAreDroppedAndAtMostEightWait) {
  ChildProcess host;
  start_host(host, {{"WREN_TEST_HUB_TIMEOUT_MS", "1500"}});
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(raw_connect());
  const int ninth = raw_connect();
  ASSERT_GE(ninth, 0);
  EXPECT_EQ(answer_of(ninth, 1000ms), -1);  // closed at once, unanswered
  ::close(ninth);
  for (int fd : silent) {
    EXPECT_EQ(answer_of(fd), -1);  // dropped after the deadline
    ::close(fd);
  }
  // One silent sender does not hold up another.
  const int late = raw_connect();
  expect_hand_off_works(host);
  EXPECT_EQ(answer_of(late), -1);
  ::close(late);
}

TEST_F(HandOff, FolderThatIsALinkMeansNoSingleInstance) {
  TempFolder elsewhere;
  fs::create_directory_symlink(elsewhere.path(), runtime_.path() / "wrenfolio");
  ChildProcess host;
  start_host(host);
  EXPECT_FALSE(fs::exists(elsewhere.path() / "hub.sock"));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "instance.lock"));
  EXPECT_EQ(second({"a.md"}).code, 1);  // runs alone and finds no display
}

TEST_F(HandOff, AnotherUserCannotHandOver) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  ChildProcess host;
  start_host(host);
  const std::string bytes = frame(0x57464E31, std::string("evil\0", 5), "");
  const std::string path = socket_path();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char answer = 0;
    ::_exit(::recv(fd, &answer, 1, 0) == 1 && answer == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(exit_code(status), 1);
  expect_hand_off_works(host);  // and "evil" never arrived before it
}

}  // namespace

namespace {

TEST_F(HandOff, NothingRelativeIsForwardedWhenThereIsNoCurrentFolder) {
  ChildProcess host;
  start_host(host);
  const fs::path gone = work_.path() / "gone";
  fs::create_directory(gone);
  ChildProcess::Options options;
  options.env = env();
  ChildProcess child;
  // A name of 3,000 characters is logged cut to 1,000, saying its length.
  std::string long_name;
  while (long_name.size() < 3000) long_name += "folder/";
  long_name.resize(2997);
  long_name += ".md";
  ASSERT_TRUE(child.start(
      {"/bin/sh", "-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" rel.md \"$3\" --new-note", "sh",
       gone.string(), WREN_PROGRAM, long_name},
      options));
  std::string out, err;
  EXPECT_TRUE(child.communicate("", out, err, 60s)) << "the start did not end within 60 s";
  EXPECT_EQ(exit_code(child.wait()), 0) << err;
  EXPECT_EQ(next_list(host), std::vector<std::string>{"--new-note"});
  const std::string log = wren::testing::read_bytes(data_.path() / "logs" / "wrenfolio.log");
  EXPECT_NE(log.find("hand-off: no full path for rel.md"), std::string::npos);
  EXPECT_NE(log.find("hand-off: no full path for " + long_name.substr(0, 1000) +
                     "… (3000 characters)"),
            std::string::npos);
  EXPECT_EQ(log.find(long_name), std::string::npos);
}

TEST_F(HandOff, AFolderTooLongForTheSocketMeansNoSingleInstance) {
  const fs::path deep = runtime_.path() / std::string(100, 'd');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all);
  ChildProcess host;
  start_host(host, {{"XDG_RUNTIME_DIR", deep.string()}});
  EXPECT_FALSE(fs::exists(deep / "wrenfolio"));  // nothing made, nothing cut short
  EXPECT_EQ(second({"a.md"}, {{"XDG_RUNTIME_DIR", deep.string()}}).code, 1);
}

}  // namespace

namespace {

// Another copy holds the lock but takes nothing: the second start tries for a few seconds, then
// says which file it could not open and ends with 1, never starting a window of its own (that
// window could not open the notes). Slots that free up in time still take the file.
// Whatever keeps the running copy from saying yes, the second start opens no window of its own
// and says so: nothing taken ends with 1 and "try again"; a copy that has the frame but is too
// busy to answer ends with 0 and says it will open then, because a retry would open it twice;
// a command line no frame can carry ends with 1 and says so, the running copy never asked. A
// startup token no frame can carry is left out: the files still go over.
TEST_F(HandOff, AnUnfinishedHandOffOpensNoSecondCopyAndSaysWhy) {
  enum class Door {
    slots_taken, socket_gone, slots_free_in_time, long_startup_id, long_activation_token,
    long_payload, busy
  };
  enum class End { taken, failed, too_long, waiting };
  struct Case {
    const char* what;
    Door door;
    End end;
  } cases[] = {
      {"every slot taken", Door::slots_taken, End::failed},
      {"the socket gone", Door::socket_gone, End::failed},
      {"slots free in time", Door::slots_free_in_time, End::taken},
      {"a startup id over the frame's limit", Door::long_startup_id, End::taken},
      {"an activation token over the frame's limit", Door::long_activation_token, End::taken},
      {"a command line over the frame's limit", Door::long_payload, End::too_long},
      {"the running copy stopped past the answer limit", Door::busy, End::waiting},
  };
  // Relative names become full paths of a deep folder: 1,500 of them pass the frame's 4 MiB.
  fs::path deep = work_.path();
  for (int i = 0; i < 12; ++i) deep /= std::string(250, static_cast<char>('a' + i));
  fs::create_directories(deep);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChildProcess host;
    start_host(host, {{"WREN_TEST_HUB_TIMEOUT_MS", c.door == Door::slots_free_in_time ? "1500" : "20000"}});
    std::vector<int> silent;
    Env extra;
    std::vector<std::string> arguments{"lost.md"};
    std::string cwd;
    switch (c.door) {
      case Door::socket_gone: fs::remove(socket_path()); break;
      case Door::slots_taken:
      case Door::slots_free_in_time:
        for (int i = 0; i < 8; ++i) silent.push_back(raw_connect());
        break;
      case Door::long_startup_id:
        extra.emplace_back("DESKTOP_STARTUP_ID", std::string(5000, 't'));
        break;
      case Door::long_activation_token:
        extra.emplace_back("XDG_ACTIVATION_TOKEN", std::string(4097, 't'));
        break;
      case Door::long_payload:
        arguments.assign(1500, "x.md");
        cwd = deep.string();
        break;
      case Door::busy: ::kill(host.pid(), SIGSTOP); break;
    }
    const Run run = second(arguments, extra, cwd);
    const std::string full = ((cwd.empty() ? work_.path() : deep) / arguments.front()).string();
    switch (c.end) {
      case End::taken: {
        EXPECT_EQ(run.code, 0) << run.err;
        std::string token = "unset";
        EXPECT_EQ(next_list(host, &token), std::vector<std::string>{full});
        EXPECT_EQ(token, "");
        break;
      }
      case End::failed:
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("Wrenfolio is already running but did not answer, so " + full),
                  std::string::npos)
            << run.err.substr(0, 300);
        EXPECT_NE(run.err.find(" could not be opened. Try again in a moment.\n"), std::string::npos);
        break;
      case End::too_long:
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.err.find("Wrenfolio is already running, but the files could not be handed to "
                               "it: their names come to more than 4 MB. Open fewer files at a "
                               "time.\n"),
                  std::string::npos)
            << run.err.substr(0, 300);
        break;
      case End::waiting:
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find("Wrenfolio is already running but busy: " + full +
                               " will open when Wrenfolio answers.\n"),
                  std::string::npos)
            << run.err;
        // Once it runs again, the copy opens what it was handed: once.
        ::kill(host.pid(), SIGCONT);
        EXPECT_EQ(next_list(host), std::vector<std::string>{full});
        break;
    }
    EXPECT_EQ(run.err.find("graphical environment"), std::string::npos) << run.err.substr(0, 300);
    for (int fd : silent) ::close(fd);
  }
}

// A second start hands over before anything of the application is loaded: while it waits for
// the running copy's answer, neither the toolkit, the web engine nor the crypto library is
// mapped in it.
TEST_F(HandOff, ASecondStartMapsNoToolkit) {
  const fs::path folder = runtime_.path() / "wrenfolio";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  const int lock = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const int hub = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(hub, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(hub, 1), 0);

  ChildProcess::Options options;
  options.env = env();
  options.cwd = work_.path().string();
  ChildProcess second;
  ASSERT_TRUE(second.start({WREN_PROGRAM, "a.md"}, options));
  pollfd waiting{hub, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 20000), 1);
  const int sender = ::accept4(hub, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(sender, 0);
  const std::string expected = frame(0x57464E31, (work_.path() / "a.md").string() + '\0', "");
  std::string got;
  char block[4096];
  while (got.size() < expected.size()) {
    const ssize_t n = ::recv(sender, block, sizeof block, 0);
    if (n <= 0) break;
    got.append(block, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, expected);

  const std::string maps =
      wren::testing::read_bytes("/proc/" + std::to_string(second.pid()) + "/maps");
  EXPECT_NE(maps.find("libglib-2.0"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer build maps the toolkit at start
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libcairo", "libcrypto"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
#endif

  const char taken = 1;
  ASSERT_EQ(::send(sender, &taken, 1, MSG_NOSIGNAL), 1);
  std::string out, err;
  EXPECT_TRUE(second.communicate("", out, err, 60s)) << "the second start did not end within 60 s";
  EXPECT_EQ(exit_code(second.wait()), 0) << err;
  ::close(sender);
  ::close(hub);
  ::close(lock);
}

// Without a runtime folder, a shared temporary folder that is not the user's private one is
// never used: the copies meet in the user's cache folder instead.
TEST_F(HandOff, AnOpenSharedFolderIsPassedOverForTheCacheFolder) {
  TempFolder tmp, cache;
  const fs::path shared = tmp.path() / ("wrenfolio-" + std::to_string(::getuid()));
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const Env elsewhere{{"XDG_RUNTIME_DIR", ""},
                      {"TMPDIR", tmp.path().string()},
                      {"XDG_CACHE_HOME", cache.path().string()}};
  ChildProcess host;
  start_host(host, elsewhere);
  EXPECT_TRUE(fs::exists(cache.path() / "wrenfolio" / "hub.sock"));
  EXPECT_TRUE(fs::is_empty(shared));
  const Run run = second({"after.md"}, elsewhere);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(next_list(host), std::vector<std::string>{(work_.path() / "after.md").string()});
}

}  // namespace
