/*
 * Exercises the replacement of an installed program's files by those of a staging folder, from the
 * helper's command line to the relaunch. The fixtures build a staging and an app folder in a
 * temporary place, and ApplyHooks lets a test make a copy fail, collect log lines, or count and
 * interrupt steps. One parametrised test forks helpers that kill themselves at chosen steps, lets
 * finish_interrupted_update end what they left and compares the folder file by file. The last
 * fixture runs apply_update_main as a whole and watches for the program it starts.
 */
#include "updater/apply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <string>
#include <vector>

#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace wrenupdate {
namespace {

namespace fs = std::filesystem;
using wren::testing::read_bytes;
using wren::testing::write_bytes;

TEST(ApplyArgsTest, OnlyACompleteHelperCommandLineIsRecognised) {
  // The flag may follow other arguments, and its first occurrence counts: in the third row the
  // second one is simply the document. Staging folder, pid and app folder must follow, the folders
  // not empty. A pid that is no number becomes 0 without making the command line invalid.
  const struct {
    std::vector<const char*> argv;
    bool ok;
    ApplyArgs expected;
  } cases[] = {
      {{"w", "--apply-update", "/s", "42", "/app"}, true, {"/s", 42, "/app", ""}},
      {{"w", "--apply-update", "/s", "x", "/app", "/n.md"}, true, {"/s", 0, "/app", "/n.md"}},
      {{"w", "a", "--apply-update", "/s", "7", "/app", "--apply-update"},
       true,
       {"/s", 7, "/app", "--apply-update"}},
      {{"w", "--apply-update", "/s", "42"}, false, {}},
      {{"w", "--apply-update", "", "42", "/app"}, false, {}},
      {{"w", "--apply-update", "/s", "42", ""}, false, {}},
      {{"w", "--apply-updates", "/s", "42", "/app"}, false, {}},
  };
  for (const auto& c : cases) {
    ApplyArgs args;
    EXPECT_EQ(parse_apply_args(static_cast<int>(c.argv.size()), c.argv.data(), args), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(args.staging, c.expected.staging);
    EXPECT_EQ(args.pid, c.expected.pid);
    EXPECT_EQ(args.appdir, c.expected.appdir);
    EXPECT_EQ(args.document, c.expected.document);
  }
}

// Five files exist on both sides with different contents, and fonts/added.ttf only in staging, so
// a complete update handles six files and has to create one folder.
class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(staging());
    fs::create_directories(app());
    for (const char* name : {"a", "b", "c", "d", "e"}) {
      write_bytes(app() / name, std::string("old ") + name);
      write_bytes(staging() / name, std::string("new ") + name);
    }
    fs::create_directories(staging() / "fonts");
    write_bytes(staging() / "fonts" / "added.ttf", "font");
    hooks_.pause_ms = 0;
    hooks_.log = [this](const std::string& line) { log_.push_back(line); };
  }
  fs::path staging() const { return root_ / "staging-1.1"; }
  fs::path app() const { return root_ / "app"; }
  // Searches subfolders too, as a backup lies beside the file it belongs to. The app folder must
  // exist, or the iterator throws.
  std::vector<std::string> baks() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(app())) {
      if (entry.path().extension() == ".bak") names.push_back(entry.path().string());
    }
    return names;
  }

  wren::testing::TempFolder root_;
  ApplyHooks hooks_;
  std::vector<std::string> log_;
};

TEST_F(ApplyTest, EveryFileIsReplacedAndNoBackupStays) {
  fs::create_symlink(root_ / "elsewhere", staging() / "link");
  write_bytes(root_ / "outside", "keep");
  fs::remove(app() / "e");
  fs::create_symlink(root_ / "outside", app() / "e");  // replaced, never written through
  ::chmod((staging() / "a").c_str(), 0755);
  // Starts with old text to show that success clears the error.
  std::string error = "stale";
  ASSERT_TRUE(apply_staged_update(staging().string(), app().string(), hooks_, &error));
  EXPECT_TRUE(error.empty());
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(read_bytes(app() / name), std::string("new ") + name);
  }
  EXPECT_EQ(read_bytes(root_ / "outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(app() / "e"));
  // The execute bit set on the staged file has to arrive with its contents; a program installed
  // without it could not be started.
  EXPECT_EQ(fs::status(app() / "a").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read_bytes(app() / "fonts" / "added.ttf"), "font");
  EXPECT_FALSE(fs::exists(app() / "link"));
  EXPECT_TRUE(baks().empty());
  EXPECT_EQ(log_.front(), "replaced a");
  // Five replaced files and fonts/added.ttf make six; the link in the staging folder is not
  // counted.
  EXPECT_EQ(log_.back(), "done: 6 files");
}

TEST_F(ApplyTest, AFailedCopyPutsThePreviousVersionBack) {
  // Fails for c only. Files are handled in name order, so a and b have already been replaced and
  // restoring has real work to do, while the others go through the normal copy.
  hooks_.copy = [](const std::string& source, const std::string& target, std::string* error) {
    if (target.ends_with("/c")) {
      *error = "disk full";
      return false;
    }
    return copy_file_with_retry(source, target, error, 0, 1);
  };
  std::string error;
  std::vector<std::string> unrestored;
  EXPECT_FALSE(
      apply_staged_update(staging().string(), app().string(), hooks_, &error, &unrestored));
  // The message joins the file's path relative to the staging folder with the reason the copy
  // reported.
  EXPECT_EQ(error, "could not copy c: disk full");
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(read_bytes(app() / name), std::string("old ") + name);
  }
  EXPECT_TRUE(baks().empty());
  EXPECT_TRUE(unrestored.empty());
  EXPECT_EQ(log_.back(), "FAILED: could not copy c: disk full — restoring the previous version");
  EXPECT_EQ(apply_failure_text(error, unrestored),
            "The update could not be installed: could not copy c: disk full\n\n"
            "The previous version has been restored.");
}

TEST_F(ApplyTest, AFileThatCannotBeRestoredIsNamedNotHidden) {
  // Something planted at a's target after it was replaced blocks its restore; running as root
  // in CI, modes cannot.
  hooks_.copy = [this](const std::string& source, const std::string& target, std::string* error) {
    if (target.ends_with("/c")) {
      fs::remove(app() / "a");
      // The inner folder matters: a directory with contents can be neither removed by a plain
      // remove nor replaced by renaming a file over it, so putting a back fails.
      fs::create_directories(app() / "a" / "inside");
      return false;
    }
    return copy_file_with_retry(source, target, error, 0, 1);
  };
  std::string error;
  std::vector<std::string> unrestored;
  EXPECT_FALSE(
      apply_staged_update(staging().string(), app().string(), hooks_, &error, &unrestored));
  // One failed restore must not cost the others: a is reported, yet b has its old contents again.
  EXPECT_EQ(unrestored, std::vector<std::string>{"a"});
  EXPECT_EQ(read_bytes(app() / "b"), "old b");
  // The reason after the colon is left out because its wording is not fixed here; rfind with
  // position 0 tests for a prefix.
  const std::string expected_line = "could not restore " + (app() / "a").string() + ": ";
  EXPECT_EQ(log_.back().rfind(expected_line, 0), 0u) << log_.back();
  EXPECT_EQ(apply_failure_text(error, unrestored),
            "The update could not be installed: could not copy c\n\n"
            "These files of the previous version could not be restored: a.");
}

TEST_F(ApplyTest, AnEmptyOrLinkedStagingFolderChangesNothing) {
  fs::create_directories(root_ / "empty");
  fs::create_directory_symlink(staging(), root_ / "staging-link");
  // All three give the same error. The link leads to a full staging folder, so its refusal shows
  // that a linked folder is not followed.
  for (const fs::path& folder : {root_ / "empty", root_ / "staging-link", root_ / "missing"}) {
    std::string error;
    EXPECT_FALSE(apply_staged_update(folder.string(), app().string(), hooks_, &error));
    EXPECT_EQ(error, "the staging folder is empty");
  }
  EXPECT_EQ(read_bytes(app() / "a"), "old a");
  // Paths are relative to the folder, sorted, and include files in subfolders.
  EXPECT_EQ(list_staged_files(staging().string()),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "fonts/added.ttf"}));
}

// A helper killed before each change it makes to a folder of 245 files: the next start
// finds the previous version or the new one, whole, and its program runs. Each stop costs a
// whole installation, so the stops are dealt out to shards that run side by side.
constexpr int kStopShards = 6;

// The parameter is the shard's index, which selects the stop points it runs.
class ApplyStoppedTest : public ::testing::TestWithParam<int> {};

// An undisturbed run first counts the steps. For each stop point a forked child then updates a
// fresh old installation and kills itself just before that step, and the parent finishes the
// update and checks the result.
TEST_P(ApplyStoppedTest, EveryStopLeavesTheOldOrTheNewVersionWhole) {
  wren::testing::TempFolder root;
  const fs::path staging = root.path() / "staging-2.0";
  const fs::path app = root.path() / "app";
  constexpr int kFiles = 245;
  constexpr int kAdded = 5;  // files only the new version has, the last in a new folder
  const auto name = [](int i) {
    if (i == 0) return std::string("wrenfolio");
    // Adding 1000 and dropping the first digit pads to three places: 7 becomes 1007, then 007. The
    // test for added files has to come before the one for multiples of ten, or 240 would become
    // lib/part-240 and not a font.
    const std::string number = std::to_string(1000 + i).substr(1);
    if (i >= kFiles - kAdded) return "fonts/added-" + number + ".ttf";
    return (i % 10 == 0 ? "lib/part-" : "res-") + number;
  };
  const auto content = [&](int i, const std::string& version) {
    // File 0 is a script that prints its version, so running it tells which version is installed.
    // The others hold version and name, which exposes a mixed set as well as a file under the
    // wrong name.
    return i == 0 ? "#!/bin/sh\necho " + version + "\n" : version + " " + name(i);
  };
  for (int i = 0; i < kFiles; ++i) {
    fs::create_directories((staging / name(i)).parent_path());
    write_bytes(staging / name(i), content(i, "new"));
  }
  ::chmod((staging / "wrenfolio").c_str(), 0755);
  // The helper never writes into a file of the old version, so links to one copy of it make
  // a fresh installation quickly.
  const fs::path pristine = root.path() / "old";
  fs::create_directories(pristine / "lib");
  for (int i = 0; i < kFiles - kAdded; ++i) write_bytes(pristine / name(i), content(i, "old"));
  ::chmod((pristine / "wrenfolio").c_str(), 0755);
  // Clears the folder first, as a hard link cannot be made over an existing name. Removing a link
  // leaves the copy in the pristine folder untouched.
  const auto install_old = [&] {
    fs::remove_all(app);
    fs::create_directories(app / "lib");
    for (int i = 0; i < kFiles - kAdded; ++i) fs::create_hard_link(pristine / name(i), app / name(i));
  };
  // The output is empty when the program is missing or cannot run, which the caller's check for
  // old or new rejects. The quotes keep blanks in the path from splitting the command.
  const auto run_program = [&] {
    std::string out;
    if (FILE* pipe = ::popen(("'" + (app / "wrenfolio").string() + "'").c_str(), "r")) {
      char buffer[64];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      ::pclose(pipe);
    }
    return out;
  };
  ApplyHooks hooks;
  hooks.pause_ms = 0;
  hooks.attempts = 1;
  // A killed process loses nothing it has already handed to the kernel, so these stops do not
  // depend on flushing to disk.
  hooks.flush = false;
  int total = 0;
  install_old();
  hooks.step = [&] { ++total; };
  ASSERT_TRUE(apply_staged_update(staging.string(), app.string(), hooks));
  // The parent passes the same hooks to finish_interrupted_update later, and steps taken there
  // must not raise total.
  hooks.step = nullptr;
  // Every step, and one past the last, where the helper finishes. The sanitizer build, several
  // times slower at the file system, stops at every kind of step only: before the journal, the
  // first and last files of each phase, and a spread through the middle.
  std::vector<int> stop_points;
  // Shard 2, for example, takes steps 3, 9, 15 and so on. Together the shards cover each step from
  // 1 to total + 1 exactly once.
  for (int step = 1 + GetParam(); step <= total + 1; step += kStopShards) {
#if defined(__SANITIZE_ADDRESS__)
    // Here 2 * 245 - 5 = 485, the 245 staged files plus the 240 old ones, so steps 482 to 488 are
    // kept along with both ends and the multiples of 29.
    if (!(step <= 8 || step > total - 8 || step % 29 == 0 || std::abs(step - (2 * kFiles - kAdded)) <= 3))
      continue;
#endif
    stop_points.push_back(step);
  }
  for (const int stop_at : stop_points) {
    SCOPED_TRACE(stop_at);
    install_old();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child has its own copy of the hooks, so setting step here does not reach the parent.
    // SIGKILL cannot be caught and runs no cleanup, just like a real kill, and _exit keeps the
    // child from running the test program's exit handlers or writing out its buffered output a
    // second time.
    if (child == 0) {
      int steps = 0;
      hooks.step = [&] {
        if (++steps == stop_at) ::raise(SIGKILL);
      };
      ::_exit(apply_staged_update(staging.string(), app.string(), hooks) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool finished = stop_at > total;
    if (finished) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
      // The result is not checked, because a stop before the journal exists leaves no update to
      // end. What counts is the state of the folder afterwards.
      finish_interrupted_update(app.string(), hooks);
    }
    const std::string version = run_program();
    ASSERT_TRUE(version == "old\n" || version == "new\n") << version;
    // Both names have three letters, so this only drops the line break. The version the program
    // printed then decides what each other file must contain.
    const std::string v = version.substr(0, 3);
    std::size_t expected_entries = 0;
    for (int i = 0; i < kFiles; ++i) {
      if (v == "old" && i >= kFiles - kAdded) {
        EXPECT_FALSE(fs::exists(app / name(i))) << name(i);
        continue;
      }
      ++expected_entries;
      ASSERT_EQ(read_bytes(app / name(i)), content(i, v)) << name(i);
    }
    // Catches leftovers such as a backup or the journal: an old installation must have exactly 240
    // files, a new one 245. Directories are not counted, so an empty fonts folder may stay behind.
    std::size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(app))
      if (!entry.is_directory()) ++entries;
    EXPECT_EQ(entries, expected_entries) << "something was left beside the program";
    if (finished) {
      EXPECT_EQ(v, "new");
    }
  }
}

// The range excludes its upper end and gives 0 to 5, matching the 1 + GetParam() start above.
INSTANTIATE_TEST_SUITE_P(Shards, ApplyStoppedTest, ::testing::Range(0, kStopShards));

TEST_F(ApplyTest, AJournalOfAnotherFolderOrNoneIsNoUpdateToEnd) {
  // The entry leads out of the app folder, so the journal is refused as a whole. The second half
  // shows that a .bak file without any journal is no sign of an interrupted update either; in both
  // cases a keeps its contents.
  write_bytes(app() / kApplyJournal, "wrenfolio update journal 1\nstate applying\nold ../../etc/passwd\n");
  write_bytes(app() / "a.bak", "stale");
  EXPECT_FALSE(finish_interrupted_update(app().string()));
  EXPECT_EQ(read_bytes(app() / "a"), "old a");
  fs::remove(app() / kApplyJournal);
  EXPECT_FALSE(finish_interrupted_update(app().string()));
  EXPECT_EQ(read_bytes(app() / "a"), "old a");
}

// The helper run as the application starts it, with a program that records its relaunch.
class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the helper runs: the updates folder with the package and apply.log is
    // looked for below it, and this keeps it inside the temporary folder.
    env_.set("XDG_DATA_HOME", root_.path().c_str());
    fs::create_directories(staging());
    fs::create_directories(app());
    write_bytes(updates() / "update-1.1.zip", "package");
    write_bytes(app() / "wrenfolio", "old program");
    // The new program writes its arguments to a file beside itself, which makes both the relaunch
    // and the document passed on visible to the test.
    write_bytes(staging() / "wrenfolio",
                "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/relaunched\"\n");
    ::chmod((staging() / "wrenfolio").c_str(), 0755);
  }
  fs::path updates() const { return root_ / "Wrenfolio" / "updates"; }
  fs::path staging() const { return updates() / "staging-1.1"; }
  fs::path app() const { return root_ / "app"; }
  // The strings live in a member because the pointers made from them must stay valid during the
  // helper's run. Another call replaces them and leaves earlier pointers dangling.
  const std::vector<std::string>& argv(const std::string& pid, const char* document = nullptr) {
    storage_ = {"wrenfolio", "--apply-update", staging().string(), pid, app().string()};
    if (document != nullptr) storage_.push_back(document);
    return storage_;
  }
  static std::vector<const char*> pointers(const std::vector<std::string>& texts) {
    std::vector<const char*> result;
    for (const auto& text : texts) result.push_back(text.c_str());
    return result;
  }

  wren::testing::TempFolder root_;
  wren::testing::ScopedEnvironment env_;
  std::vector<std::string> storage_;
};

TEST_F(HelperTest, InstallsCleansUpAndRelaunchesWithTheDocument) {
  const auto args = pointers(argv("0", "/notes/a b.md"));
  int code = -1;
  ASSERT_TRUE(apply_update_main(static_cast<int>(args.size()), args.data(), code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(updates() / "update-1.1.zip"));
  EXPECT_FALSE(fs::exists(app() / "wrenfolio.bak"));
  // The relaunched program is a separate process that may still be starting when the helper
  // returns, so its file is waited for. Both loops share this one deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(app() / "relaunched") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The shell creates the file before echo writes to it, so its existence is not enough and
  // reading repeats until there is text.
  std::string relaunched;
  while (relaunched.empty() && std::chrono::steady_clock::now() < deadline) {
    relaunched = read_bytes(app() / "relaunched");
  }
  EXPECT_EQ(relaunched, "/notes/a b.md\n");
  const std::string log = read_bytes(updates() / "apply.log");
  EXPECT_NE(log.find("apply-update: staging=" + staging().string() + " pid=0 appdir=" +
                     app().string() + " doc=/notes/a b.md"),
            std::string::npos);
  EXPECT_NE(log.find("installed; relaunching " + app().string() + "/wrenfolio"),
            std::string::npos);
}

TEST_F(HelperTest, AnApplicationThatKeepsRunningIsNotReplaced) {
  // The helper's parent is the application it waits for: here a forked helper waits for
  // this test process, which does not end.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Shortens the wait in the child only, since the fork gave it its own copy of the setting. The
    // log line checked below speaks of 60 s all the same.
    helper_environment().wait_ms = 200;
    const auto args = pointers(argv(std::to_string(::getppid())));
    int code = -1;
    // The value 99 tells a command line that was not recognised apart from the helper's own exit
    // code, which is 1 when it gives up.
    const bool ran = apply_update_main(static_cast<int>(args.size()), args.data(), code);
    ::_exit(ran ? code : 99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(read_bytes(app() / "wrenfolio"), "old program");
  EXPECT_TRUE(fs::exists(staging() / "wrenfolio"));
  EXPECT_NE(read_bytes(updates() / "apply.log").find("the app did not exit within 60 s: giving up"),
            std::string::npos);
}

TEST_F(HelperTest, AnIncompleteCommandLineStartsTheProgramNormally) {
  const char* args[] = {"wrenfolio", "--apply-update", "/s", "12"};
  // The app folder is missing from the arguments. A false return must leave code untouched, and
  // the -1 would reveal a write.
  int code = -1;
  EXPECT_FALSE(apply_update_main(4, args, code));
  EXPECT_EQ(code, -1);
}

}  // namespace
}  // namespace wrenupdate
