/*
 * Exercises the updater's shared helpers against a real file system: locating the updates folder,
 * writing logs, cleaning up old packages, starting, shutting down and probing folders. Each test
 * gets a temporary data home through the environment, so the helpers find their folder there
 * without being handed a path. The object behind state() outlives a test, so the fixture clears
 * its notify callback on both sides, and the shutdown test puts the cancel flag back itself.
 * Clean-up results are checked twice, by what is left in the folder and by the log lines it wrote.
 */
#include "updater/updater_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <vector>

#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace wrenupdate {
namespace {

namespace fs = std::filesystem;
using wren::testing::read_bytes;
using wren::testing::write_bytes;

// A data home of its own for each test, with the updates folder inside it.
class UpdaterStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", home_.path().c_str());
    // Null leaves the variable unset, so a value in the developer's own shell cannot switch off
    // the check these tests expect.
    env_.set("WREN_NO_SPLASH", nullptr);
    state().notify = nullptr;
  }
  // A callback installed by a test may capture locals of its body by reference, and those are gone
  // once the body returns.
  void TearDown() override { state().notify = nullptr; }

  // Spelled out by hand instead of calling updates_folder(), so the tests compare against an
  // independent path.
  fs::path updates() const { return home_.path() / "Wrenfolio" / "updates"; }
  std::string log() const { return read_bytes(updates() / "updater.log"); }

  wren::testing::TempFolder home_;
  wren::testing::ScopedEnvironment env_;
};

TEST_F(UpdaterStateTest, TheUpdatesFolderFollowsTheDataHome) {
  EXPECT_EQ(to_utf8(updates_folder()), updates().string());
  // A relative data home is ignored and the path falls back to .local/share under HOME. The slash
  // at the end of HOME must not show up doubled in the result.
  env_.set("XDG_DATA_HOME", "relative/path");
  env_.set("HOME", "/home/someone/");
  EXPECT_EQ(to_utf8(updates_folder()), "/home/someone/.local/share/Wrenfolio/updates");
  env_.set("WREN_DEV_DATA_DIR", "/somewhere/else");  // the developer override does not count
  EXPECT_EQ(to_utf8(updates_folder()), "/home/someone/.local/share/Wrenfolio/updates");
  // The data home is still relative here, so without HOME no base folder is left and the result is
  // empty.
  env_.set("HOME", nullptr);
  EXPECT_TRUE(updates_folder().empty());
  // Without a folder nothing is logged and nothing is cleaned, silently.
  log_line(u"updater.log", "nowhere");
  clean_updates_folder();
}

TEST_F(UpdaterStateTest, LogLinesAreStampedPrivateAndAppended) {
  log_line(u"updater.log", "first");
  apply_log("helper");
  log_line(u"updater.log", "second");
  // regex_match has to cover the whole text, so this also proves that the log holds exactly two
  // lines and that the apply_log line in between went to another file.
  const std::regex lines(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  first\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  second\n");
  EXPECT_TRUE(std::regex_match(log(), lines)) << log();
  EXPECT_TRUE(read_bytes(updates() / "apply.log").ends_with("  helper\n"));
  struct stat st {};
  ASSERT_EQ(::stat(updates().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((updates() / "updater.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UpdaterStateTest, TheUnwritableUpdatesFolderLeavesNoLog) {
  // A plain file in the parent's place makes creating the folder fail even for root, which missing
  // write permission would not do.
  write_bytes(home_.path() / "Wrenfolio", "a file where the folder would be");
  log_line(u"updater.log", "lost");
  EXPECT_FALSE(fs::exists(updates()));
}

TEST_F(UpdaterStateTest, AFifoAtTheLogNeitherBlocksTheCleanUpNorTakesItsLines) {
  // The old staging folder gives the clean-up something to remove, and so a line to log into the
  // FIFO.
  fs::create_directories(updates() / "staging-1.0");
  const fs::path fifo = updates() / "updater.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without a reader an open for writing would wait for one for ever.
  auto cleaning = std::async(std::launch::async, [] { clean_updates_folder(); });
  if (cleaning.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the clean-up waits on the FIFO";
    // Opening the read end releases a writer stuck in open. Without it the wait below, and the
    // future's destructor, would hang the whole test run. O_NONBLOCK keeps this open from waiting
    // for a writer in turn.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    cleaning.wait();
    ::close(release);
  }
  EXPECT_FALSE(fs::exists(updates() / "staging-1.0"));

  // With a reader the line would go into the pipe: it is dropped instead.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  log_line(u"updater.log", "into the pipe");
  char byte = 0;
  EXPECT_LE(::read(reader, &byte, 1), 0);  // no writer left: end of file, nothing written
  ::close(reader);
  // symlink_status looks at the entry itself, so this shows that logging did not swap the FIFO for
  // a regular file.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

TEST_F(UpdaterStateTest, CleanUpRemovesWhatIsNotNewer) {
  // The nested folder and the file in it mean that the removal has to be recursive.
  fs::create_directories(updates() / "staging-1.0" / "sub");
  fs::create_directories(updates() / "staging-1.0.3");
  // A prefix with no version after it does not qualify for removal; update-.zip below is the same
  // case for packages.
  fs::create_directories(updates() / "staging-");
  write_bytes(updates() / "staging-1.0" / "sub" / "wrenfolio", "x");
  // Names are matched by case, so Update-1.0.ZIP stays. The file apply is removed too, yet it is
  // absent from the names expected in the log.
  for (const char* name : {"update-1.0.zip", "update-3.msixbundle", "Update-1.0.ZIP", "apply",
                           "update-.zip", "updater.log", "apply.log", "install.log", "update-2.zip"})
    write_bytes(updates() / name, "x");
  // A link is neither a folder nor a file: it stays, and what it points to is untouched.
  wren::testing::TempFolder outside;
  write_bytes(outside / "precious", "keep");
  // Version 0.9 is older than the 1.0 that gets removed, so being a link is what keeps this entry
  // and the next one.
  fs::create_directory_symlink(outside.path(), updates() / "staging-0.9");
  fs::create_symlink(outside / "precious", updates() / "update-0.9.zip");
  // This link sits inside a folder that is deleted. The removal must unlink it and not descend
  // through it, or the file outside would be lost.
  fs::create_directory_symlink(outside.path(), updates() / "staging-1.0" / "link");

  clean_updates_folder();

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(updates()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"staging-1.0.3", "staging-", "update-3.msixbundle",
                                         "Update-1.0.ZIP", "update-.zip", "updater.log",
                                         "apply.log", "install.log", "staging-0.9",
                                         "update-0.9.zip"}));
  EXPECT_EQ(read_bytes(outside / "precious"), "keep");
  const std::string text = log();
  std::set<std::string> cleaned;
  // The marker is 13 characters long with its spaces, so the name starts at at + 13 and runs to
  // the end of the line. The search then resumes from that line end.
  for (std::size_t at = 0; (at = text.find("  cleaned up ", at)) != std::string::npos;) {
    const std::size_t end = text.find('\n', at);
    cleaned.insert(text.substr(at + 13, end - at - 13));
    at = end;
  }
  EXPECT_EQ(cleaned, (std::set<std::string>{"staging-1.0", "update-1.0.zip", "update-2.zip"}));
}

TEST_F(UpdaterStateTest, StartAsksForTheCheckUnlessTheSplashIsOff) {
  std::vector<std::pair<int, std::int64_t>> posted, hub;
  const Notify window = [&](int kind, std::int64_t value) { posted.emplace_back(kind, value); };
  fs::create_directories(updates() / "staging-1.0");
  // Unset, empty and zero values still ask for the check, and 00 counts as zero. Both 1 and yes
  // suppress it.
  struct Case {
    const char* value;
    bool asks;
  } cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"00", true}, {"1", false},
               {"yes", false}};
  for (const auto& c : cases) {
    env_.set("WREN_NO_SPLASH", c.value);
    posted.clear();
    start(window);
    EXPECT_EQ(posted.size(), c.asks ? 1u : 0u) << (c.value ? c.value : "unset");
  }
  EXPECT_FALSE(fs::exists(updates() / "staging-1.0"));  // cleaned even with the splash off
  env_.set("WREN_NO_SPLASH", "0");
  posted.clear();
  // Once a notify window is installed it takes the message instead of the window passed to start,
  // so posted stays empty.
  set_notify_window([&](int kind, std::int64_t value) { hub.emplace_back(kind, value); });
  start(window);
  EXPECT_TRUE(posted.empty());
  EXPECT_EQ(hub, (std::vector<std::pair<int, std::int64_t>>{{kNotifyRunCheck, 0}}));
  // The installed window is still there, but an empty argument means no request at all, so hub
  // keeps its single entry.
  start(Notify());  // no window: only the clean-up
  EXPECT_EQ(hub.size(), 1u);
}

TEST_F(UpdaterStateTest, ShutdownCancelsAndJoinsTheWorker) {
  UpdaterState& s = state();
  // The flag is shared with other tests; if it were already set, the worker would end before
  // shutdown had anything to cancel.
  s.cancel = false;
  std::atomic<bool> finished{false};
  // The loop ends when cancel is set, so a shutdown that joined without cancelling would hang
  // here.
  s.worker = std::thread([&] {
    while (!state().cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
  });
  shutdown();
  // The worker sets this after leaving its loop, so seeing it straight after shutdown proves a
  // join and not just a cancel request.
  EXPECT_TRUE(finished);
  EXPECT_FALSE(s.worker.joinable());
  shutdown();  // an empty slot is fine
  // Resets the shared flag so that later users of the state do not begin cancelled.
  s.cancel = false;
  int hooked = 0;
  set_app_hooks({[] { return true; }, [] { return std::string("doc.md"); }, [&] { ++hooked; }});
  EXPECT_TRUE(s.hooks.may_quit());
  EXPECT_EQ(s.hooks.document(), "doc.md");
  s.hooks.quit();
  EXPECT_EQ(hooked, 1);
}

TEST_F(UpdaterStateTest, TheWriteProbeLeavesNothing) {
  wren::testing::TempFolder folder;
  EXPECT_TRUE(can_write_folder(to_utf16(folder.path().string())));
  // Whatever the probe creates to test the folder must be gone again when it returns.
  EXPECT_TRUE(fs::is_empty(folder.path()));
  write_bytes(folder / "file", "x");
  // Root writes into read-only folders: a path below a file, and /proc, fail for everyone.
  EXPECT_FALSE(can_write_folder(to_utf16((folder / "file" / "sub").string())));
  EXPECT_FALSE(can_write_folder(u"/proc"));
  // A missing folder counts as not writable, and the listing below shows that the probe did not
  // create it.
  EXPECT_FALSE(can_write_folder(to_utf16((folder / "missing").string())));
  EXPECT_FALSE(can_write_folder(u""));
  EXPECT_EQ(fs::directory_iterator(folder.path())->path().filename(), "file");
}

TEST_F(UpdaterStateTest, TheRunningCopyAndTheMachine) {
  const std::u16string exe = exe_path();
  EXPECT_TRUE(fs::exists(to_utf8(exe))) << to_utf8(exe);
  EXPECT_EQ(fs::path(to_utf8(parent_folder(exe))), fs::path(to_utf8(exe)).parent_path());
  // A path without a slash has the current folder as its parent, so callers get a usable folder
  // and not an empty string.
  EXPECT_EQ(parent_folder(u"no-slash"), u".");
  EXPECT_EQ(parent_folder(u"/a/b"), u"/a");
  // The package identity queries answer with empty strings here, which is how callers can tell
  // that the program does not run from a package.
  EXPECT_TRUE(package_family_name().empty());
  EXPECT_TRUE(package_name().empty());
  EXPECT_TRUE(package_publisher().empty());
  EXPECT_TRUE(app_user_model_id().empty());
  const std::string arch = machine_arch();
  EXPECT_TRUE(arch == "x64" || arch == "arm64");
}

}  // namespace
}  // namespace wrenupdate
