// The application's side of the mailbox under a real main loop, with the client on a second
// thread: the presence record, the order in which requests are taken, the start-up clean-up,
// answers that never come, the client's own failures, and what others may plant in the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/theme.hpp"
#include "light_desktop.hpp"
#include "mcp/bridge_client.hpp"
#include "mcp/catalogue.hpp"
#include "mcp/channel.hpp"
#include "mcp/host_process.hpp"
#include "mcp/mailbox.hpp"
#include "notes/notes_service.hpp"
#include "notes/store_steps.hpp"
#include "support/data_folder.hpp"
#include "support/full_disk.hpp"
#include "support/main_loop.hpp"

namespace {

using namespace std::chrono_literals;
using wren::mcp::Args;
using wren::mcp::Reply;
using wren::testing::loop_for;
using wren::testing::loop_until;
namespace fs = std::filesystem;
namespace seams = wren::mcp::mcp_testing;

using wren::testing::LightDesktop;

// The voluntary context switches of this process's thread named `name`; -1 when none is.
long thread_switches(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = wren::testing::read_bytes(task.path() / "comm");
    if (comm.rfind(name, 0) != 0) continue;
    const std::string status = wren::testing::read_bytes(task.path() / "status");
    const std::string key = "voluntary_ctxt_switches:";
    const std::size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::stol(status.substr(at + key.size()));
  }
  return -1;
}

// A lock held on `path` the way a running host holds its record's.
struct HeldLock {
  explicit HeldLock(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(::flock(fd, LOCK_SH), 0);
  }
  ~HeldLock() { ::close(fd); }
  int fd;
};

class BridgeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    wren::theme_testing::reset(std::make_unique<LightDesktop>());
    wren::notes::notes_testing::reset();
    wren::notes::StoreSteps steps;
    steps.reconcile = [](wren::core::NoteStore&) {
      return wren::core::Result<wren::notes::ReconcileSummary>(wren::notes::ReconcileSummary{});
    };
    wren::notes::notes_testing::set_store_steps(steps);
    wren::notes::start();
    ASSERT_TRUE(loop_until([] { return wren::notes::status() == wren::notes::status_open; }));
    seams::forget_bridge_dir();
    seams::set_change_notifications(false);
    seams::set_watch_interval_ms(40);
    folder_ = wren::mcp::mcp_bridge_dir();
    ASSERT_EQ(folder_, (data_.path() / "MCPBridge").string());
  }
  void TearDown() override {
    wren::mcp::stop_bridge_host();
    wren::notes::stop();
    wren::notes::notes_testing::reset();
    wren::theme_testing::reset(nullptr);
    for (const char* name : bound_) seams::set_handler(name, {});
    seams::set_limits();
    seams::set_change_notifications(true);
    seams::set_watch_interval_ms(0);
    seams::set_start_wait_ms(0);
    seams::set_launch_program("");
    seams::forget_bridge_dir();
    loop_for(30ms);
  }

  void bind(const char* name, wren::mcp::Handler handler) {
    bound_.push_back(name);
    seams::set_handler(name, std::move(handler));
  }
  fs::path at(const std::string& name) const { return fs::path(folder_) / name; }
  void put_file(const std::string& name, const std::string& bytes, std::int64_t age_seconds = 0) {
    const std::string path = at(name).string();
    ASSERT_TRUE(wren::mcp::write_file_atomic(path, bytes));
    const timespec when{static_cast<time_t>(wren::mcp::unix_now() - age_seconds), 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  std::string own(const std::string& rest) const { return std::to_string(::getpid()) + "-" + rest; }

  // Runs one client request on a second thread while this thread turns the loop.
  wren::mcp::BridgeOutcome request(const std::string& command, int seconds) {
    auto client = std::async(std::launch::async, [&] { return wren::mcp::mcp_bridge_request(command, seconds); });
    loop_until([&] { return client.wait_for(0ms) == std::future_status::ready; }, std::chrono::seconds(seconds + 25));
    return client.get();
  }

  wren::testing::ScopedDataFolder data_;
  std::string folder_;
  std::vector<const char*> bound_;
};

TEST_F(BridgeHost, HoldsItsRecordAndWritesItAgainOnlyWhenItGoes) {
  seams::set_change_notifications(true);
  const std::int64_t before = wren::mcp::unix_now();
  wren::mcp::start_bridge_host();
  const std::int64_t after = wren::mcp::unix_now();
  ASSERT_TRUE(wren::mcp::bridge_host_running());
  const fs::path record = at("host-" + std::to_string(::getpid()) + ".alive");
  ASSERT_EQ(wren::mcp::bridge_host_record_path(), record.string());
  const std::string body = wren::testing::read_bytes(record);
  const std::string head = "pid=" + std::to_string(::getpid()) + "\nexe=" + wren::mcp::exe_path_utf8() + "\nactive=";
  ASSERT_EQ(body.substr(0, head.size()), head);
  const std::int64_t active = std::stoll(body.substr(head.size()));
  EXPECT_GE(active, before);
  EXPECT_LE(active, after);
  EXPECT_EQ(body, head + std::to_string(active) + "\n");
  EXPECT_TRUE(wren::mcp::record_lock_held(record.string()));

  // However old, a held record names a running host.
  const timespec old{static_cast<time_t>(wren::mcp::unix_now() - 3600), 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const auto chosen = wren::mcp::pick_host(wren::mcp::list_live_hosts(folder_), wren::mcp::exe_path_utf8(),
                                           wren::mcp::unix_now());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->pid, static_cast<std::uint32_t>(::getpid()));

  // Taken away, it comes back the same, and held again.
  ASSERT_EQ(::unlink(record.c_str()), 0);
  ASSERT_TRUE(loop_until([&] { return fs::exists(record); }));
  EXPECT_EQ(wren::testing::read_bytes(record), body);
  EXPECT_TRUE(wren::mcp::record_lock_held(record.string()));

  wren::mcp::stop_bridge_host();
  EXPECT_FALSE(fs::exists(record));
  put_file(own("AFTER.req"), R"({"cmd":"ping"})");
  loop_for(150ms);
  EXPECT_TRUE(fs::exists(at(own("AFTER.req"))));
}

TEST_F(BridgeHost, TakesItsOwnRequestsOneAtATimeInNameOrder) {
  std::vector<std::string> served;
  bind("get_note", [&served](const Args& args, Reply reply) {
    served.push_back(args.require_string("zguid"));
    reply(wren::mcp::json_object());
  });
  put_file(own("B.req"), R"({"cmd":"get_note","zguid":"b"})");
  put_file(own("A.req"), "{\"cmd\":\"get_note\",\"zguid\":\"a\"}\r\n");
  put_file(own("EMPTY.req"), "");
  put_file("1-OTHER.req", R"({"cmd":"get_note","zguid":"other"})");
  wren::mcp::start_bridge_host();
  // In name order the empty request comes after B: wait for both.
  ASSERT_TRUE(loop_until([&] {
    return fs::exists(at(own("B.res"))) && !fs::exists(at(own("EMPTY.req")));
  }));
  EXPECT_EQ(served, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(wren::testing::read_bytes(at(own("A.res"))), R"({"ok":true})");
  EXPECT_FALSE(fs::exists(at(own("A.req"))));
  EXPECT_FALSE(fs::exists(at(own("EMPTY.req"))));
  EXPECT_FALSE(fs::exists(at(own("EMPTY.res"))));
  EXPECT_TRUE(fs::exists(at("1-OTHER.req")));
  EXPECT_FALSE(fs::exists(at("1-OTHER.res")));

  // Without change notifications the watcher's timer still finds a new request.
  put_file(own("C.req"), R"({"cmd":"get_note","zguid":"c"})");
  EXPECT_TRUE(loop_until([&] { return fs::exists(at(own("C.res"))); }));
  EXPECT_EQ(served.back(), "c");
}

// Requests are taken off the user-interface thread, which is never turned here until they are
// gone, and judged by their size before they are read: one over the cap is removed unread (a
// sparse file of that size costs its reader nothing) and never answered.
TEST_F(BridgeHost, TakesRequestsOffTheWindowThreadAndLeavesOversizeOnesUnread) {
  struct Case {
    const char* what;
    std::string json;        // the request's first bytes
    std::uint64_t size;      // its length, NULs after the JSON
    const char* answer;      // the answer's start, or null for none
  } cases[] = {
      {"an ordinary request", R"({"cmd":"commands"})", 18, "{\"commands\":[{"},
      {"at the cap, read and refused as JSON", R"({"cmd":"commands"})",
       wren::mcp::kMaxMessageBytes, "{\"error\":"},
      {"one byte over the cap", R"({"cmd":"commands"})", wren::mcp::kMaxMessageBytes + 1, nullptr},
      {"a sparse gibibyte", R"({"cmd":"commands"})", std::uint64_t{1} << 30, nullptr},
  };
  wren::mcp::start_bridge_host();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path request = at(own(std::string("Q") + std::to_string(c.size) + ".req"));
    const fs::path answer = fs::path(request).replace_extension(".res");
    {
      const int fd = ::open(request.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, c.json.data(), c.json.size()), static_cast<ssize_t>(c.json.size()));
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
      ::close(fd);
    }
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (fs::exists(request) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(request)) << "not taken while the window's loop stood still";
    if (c.answer) {
      ASSERT_TRUE(loop_until([&] { return fs::exists(answer); }));
      EXPECT_EQ(wren::testing::read_bytes(answer).rfind(c.answer, 0), 0u);
    } else {
      loop_for(300ms);
      EXPECT_FALSE(fs::exists(answer));
    }
  }
  // The host is free for the next one.
  put_file(own("NEXT.req"), R"({"cmd":"commands"})");
  EXPECT_TRUE(loop_until([&] { return fs::exists(at(own("NEXT.res"))); }));
}

TEST_F(BridgeHost, StartClearsStaleFilesOnly) {
  struct Case {
    std::string name;
    std::int64_t age;
    bool stays;
    bool held = false;
  };
  const Case cases[] = {
      {"1-OLD.req", 301, false},          {"1-YOUNG.res", 299, true},
      {"host-77.alive.tmp", 301, false},  {"x.tmp", 299, true},
      {"host-77.alive", 21, false},       {"host-78.alive", 19, true},
      {"host-79.alive", -100, true},      {"notes.txt", 10000, true},
      {"host-.alive", 10000, true},       {"host-80.alive", 10000, true, true},
  };
  std::vector<std::unique_ptr<HeldLock>> locks;
  for (const Case& c : cases) {
    put_file(c.name, "pid=1\n", c.age);
    if (c.held) locks.push_back(std::make_unique<HeldLock>(at(c.name)));
  }
  wren::mcp::start_bridge_host();
  for (const Case& c : cases) EXPECT_EQ(fs::exists(at(c.name)), c.stays) << c.name;
}

// Idle, the host neither writes into its folder nor wakes: its watcher sleeps until the folder
// changes. Waited for as a change that must not come, with a deadline past the renewals of a
// record kept fresh by the clock.
TEST_F(BridgeHost, IdleHostWritesNothingAndSleeps) {
  seams::set_change_notifications(true);
  seams::set_watch_interval_ms(3000);
  wren::mcp::start_bridge_host();
  const int changes = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(changes, 0);
  ASSERT_GE(::inotify_add_watch(changes, folder_.c_str(),
                                IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE),
            0);
  // The first scan posted at the start has run once the reader has listed the folder.
  loop_for(100ms);
  const long woken = thread_switches("Wrenfolio MCP");
  ASSERT_GE(woken, 0);
  pollfd wait{changes, POLLIN, 0};
  const int ready = ::poll(&wait, 1, 8000);
  EXPECT_EQ(ready, 0) << "the idle host changed its folder";
  EXPECT_EQ(thread_switches("Wrenfolio MCP"), woken) << "the idle host's watcher woke";
  ::close(changes);
}

TEST_F(BridgeHost, AnswersClientsAndRecoversFromAnAnswerThatNeverComes) {
  seams::set_change_notifications(true);
  seams::set_watch_interval_ms(3000);  // the change notification must carry the request
  wren::mcp::start_bridge_host();
  loop_for(30ms);

  wren::mcp::BridgeOutcome got = request("{\"cmd\":\"commands\"}", 5);
  ASSERT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text.rfind("{\"commands\":[{", 0), 0u);

  // A handler that never answers: the client gives up first, the channel later, and the next
  // request is served.
  seams::set_limits(1500);
  bind("ping", [](const Args&, Reply) {});
  got = request(R"({"cmd":"ping"})", 1);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, "Wrenfolio did not answer within 1 s.");
  bind("ping", {});
  bound_.pop_back();
  got = request(R"({"cmd":"ping"})", 5);
  ASSERT_TRUE(got.ok) << got.text;
  // Only the late answer of the first ping is left, for a later start-up to clear.
  std::vector<std::string> left = wren::mcp::list_bridge_files(folder_);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(std::to_string(::getpid()) + "-", 0), 0u);
  EXPECT_EQ(wren::testing::read_bytes(at(left[0])),
            R"({"error":"the command did not finish within 25 s.","ok":false})");
  EXPECT_EQ(left[1], "host-" + std::to_string(::getpid()) + ".alive");
}

TEST_F(BridgeHost, ClientReportsWhatStoppedIt) {
  // No host, and the started program never becomes one.
  seams::set_launch_program("/bin/true");
  seams::set_start_wait_ms(300);
  wren::mcp::BridgeOutcome got = request(R"({"cmd":"ping"})", 1);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text,
            "Wrenfolio is not running and could not be started. Open the app and try again \u2014 the MCP server "
            "drives the running app.");

  // A record whose process has exited is removed while looking.
  put_file("host-2147483000.alive", "pid=2147483000\nexe=/w\nactive=1\n");
  request(R"({"cmd":"ping"})", 1);
  EXPECT_FALSE(fs::exists(at("host-2147483000.alive")));

  // The mailbox folder is not a folder of ours.
  const wren::testing::ScopedDataFolder other;
  fs::create_directories(other.path());
  fs::create_symlink(data_.path(), other.path() / "MCPBridge");
  seams::forget_bridge_dir();
  EXPECT_EQ(wren::mcp::mcp_bridge_dir(), "");
  got = request(R"({"cmd":"ping"})", 1);
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.text, wren::mcp::kNoMailboxMessage);
}

// On a full disk the client says so, instead of blaming a missing or silent app, and starts no
// copy that could not show itself either; a running copy stays findable although its record
// cannot be written anew.
TEST_F(BridgeHost, AFullDiskIsNamedAsSuch) {
  wren::testing::FillableDisk disk(folder_, 1u << 20);
  seams::set_launch_program("/bin/true");
  seams::set_start_wait_ms(5000);
  const std::string told = "Wrenfolio cannot take the request: its data folder (" + folder_ +
                           ") cannot be written (" + disk.told() + ").";
  {
    wren::testing::FillableDisk::Full full(&disk);
    const auto started = std::chrono::steady_clock::now();
    wren::mcp::BridgeOutcome got = request(R"({"cmd":"ping"})", 1);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, told);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // no wait for a start
  }
  wren::mcp::start_bridge_host();
  const std::string record = wren::mcp::bridge_host_record_path();
  const timespec old{static_cast<time_t>(wren::mcp::unix_now() - 60), 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  {
    wren::testing::FillableDisk::Full full(&disk);
    const auto chosen = wren::mcp::pick_host(wren::mcp::list_live_hosts(folder_),
                                             wren::mcp::exe_path_utf8(), wren::mcp::unix_now());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->pid, static_cast<std::uint32_t>(::getpid()));
    wren::mcp::BridgeOutcome got = request(R"({"cmd":"ping"})", 1);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, told);
  }
}

// A mailbox once left open to everyone is made private again when the application starts.
TEST_F(BridgeHost, AMailboxOthersMayEnterIsMadePrivate) {
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  seams::forget_bridge_dir();
  ASSERT_EQ(wren::mcp::mcp_bridge_dir(), folder_);
  struct stat st {};
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// While the folder was open, another user could leave requests in it: each is removed unread.
TEST_F(BridgeHost, ARequestAnotherUserWroteIsRemovedUnread) {
  if (::geteuid() != 0) GTEST_SKIP() << "writing as another user needs root";
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(data_.path().c_str(), 0711), 0);  // the other user must reach the mailbox
  const std::string foreign = at(own("F.req")).string();
  const std::string command = R"({"cmd":"get_note","zguid":"f"})";
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::open(foreign.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool written =
        fd >= 0 && ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
    ::_exit(written && ::close(fd) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ::chmod(data_.path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st {};
  ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, 65534u);

  std::vector<std::string> served;
  bind("get_note", [&served](const Args& args, Reply reply) {
    served.push_back(args.require_string("zguid"));
    reply(wren::mcp::json_object());
  });
  put_file(own("G.req"), R"({"cmd":"get_note","zguid":"g"})");
  wren::mcp::start_bridge_host();
  ASSERT_TRUE(loop_until([&] { return fs::exists(at(own("G.res"))) && !fs::exists(foreign); }));
  EXPECT_EQ(served, (std::vector<std::string>{"g"}));
  EXPECT_FALSE(fs::exists(at(own("F.res"))));
}

// FIFOs planted at the temporary names the host writes through (an answer's, the presence
// record's) block neither the user-interface thread nor the watcher: the host keeps answering,
// keeps its record fresh, and SIGTERM still ends it. Within a second on an idle machine; the
// limit leaves room for a loaded sanitizer build, while a blocked host never ends.
TEST(MailboxHostProcess, FifosAtTheTemporaryNamesBlockNothing) {
  const wren::testing::ScopedDataFolder data;
  wren::testing::HostProcess host(data.path());
  ASSERT_TRUE(host.ready());
  const fs::path box = data.path() / "MCPBridge";
  const std::string pid = std::to_string(host.pid());
  const fs::path record = box / ("host-" + pid + ".alive");
  for (const std::string& name : {record.filename().string() + ".tmp", pid + "-A.res.tmp"})
    ASSERT_EQ(::mkfifo((box / name).c_str(), 0600), 0) << name;

  ASSERT_TRUE(wren::mcp::write_file_atomic((box / (pid + "-A.req")).string(), R"({"cmd":"commands"})"));
  EXPECT_TRUE(loop_until([&] { return fs::exists(box / (pid + "-A.res")); }));
  EXPECT_EQ(wren::testing::read_bytes(box / (pid + "-A.res")).rfind("{\"commands\":[{", 0), 0u);
  // A record taken away is written again, through the FIFO's name.
  ASSERT_EQ(::unlink(record.c_str()), 0);
  EXPECT_TRUE(loop_until([&] { return fs::exists(record); }, 30s));
  EXPECT_TRUE(wren::mcp::record_lock_held(record.string()));
  int status = 0;
  ASSERT_TRUE(host.stop_within(5s, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The record's lock is what says a host runs: held by the running process, and let go by the
// kernel when it ends, however it ends.
TEST(MailboxHostProcess, ARecordIsHeldExactlyWhileItsHostRuns) {
  const wren::testing::ScopedDataFolder data;
  wren::testing::HostProcess host(data.path());
  ASSERT_TRUE(host.ready());
  const std::string record =
      (data.path() / "MCPBridge" / ("host-" + std::to_string(host.pid()) + ".alive")).string();
  EXPECT_TRUE(wren::mcp::record_lock_held(record));
  ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
  host.stop();
  ASSERT_TRUE(fs::exists(record));  // a killed host leaves it behind
  EXPECT_FALSE(wren::mcp::record_lock_held(record));
  wren::mcp::HostRecord seen;
  seen.written = wren::mcp::unix_now() - 21;
  EXPECT_FALSE(wren::mcp::host_record_current(seen, wren::mcp::unix_now()));
}

TEST(MailboxFiles, WritesNeverFollowLinksAndReadsOnlyRegularFiles) {
  wren::testing::TempFolder folder;
  const std::string target = (folder / "target").string();
  wren::testing::write_bytes(folder / "elsewhere", "keep");
  // A link or a FIFO at the temporary name is removed, never written through nor waited on.
  fs::create_symlink(folder / "elsewhere", folder / "target.tmp");
  EXPECT_TRUE(wren::mcp::write_file_atomic(target, "x"));
  EXPECT_EQ(wren::testing::read_bytes(folder / "elsewhere"), "keep");
  EXPECT_EQ(wren::testing::read_bytes(target), "x");
  ASSERT_EQ(::mkfifo((folder / "target.tmp").c_str(), 0600), 0);
  EXPECT_TRUE(wren::mcp::write_file_atomic(target, "y"));
  EXPECT_EQ(wren::testing::read_bytes(target), "y");
  EXPECT_FALSE(fs::exists(folder / "target.tmp"));

  ASSERT_TRUE(wren::mcp::write_file_atomic(target, ""));
  std::string bytes = "stale";
  EXPECT_TRUE(wren::mcp::read_file_bytes(target, bytes));
  EXPECT_EQ(bytes, "");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  fs::create_symlink(folder / "elsewhere", folder / "link.res");
  ASSERT_EQ(::mkfifo((folder / "fifo.res").c_str(), 0600), 0);
  EXPECT_FALSE(wren::mcp::read_file_bytes((folder / "link.res").string(), bytes));
  EXPECT_FALSE(wren::mcp::read_file_bytes((folder / "fifo.res").string(), bytes));  // and does not block
  EXPECT_EQ(wren::mcp::list_bridge_files(folder.path().string()),
            (std::vector<std::string>{"elsewhere", "target"}));
}

}  // namespace
