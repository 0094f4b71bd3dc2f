/*
 * Runs install_with_helper against temporary data and app folders and checks its three outcomes:
 * the helper starts and the app quits, the install is put off, or the user is sent to a copy of
 * the package. A shell script is staged in place of the new program, and the files it writes tell
 * how it was started. install_environment() and state().hooks outlive a single test, so the
 * fixture resets both before and after, and tests adjust them before calling install_with_helper.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace wrenupdate {
namespace {

namespace fs = std::filesystem;
using wren::testing::read_bytes;
using wren::testing::write_bytes;

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", root_.path().c_str());
    fs::create_directories(updates() / "staging-1.1");
    fs::create_directories(root_ / "app");
    // The script writes "session" first and "helper-ran" last, so a test that has seen
    // "helper-ran" can read "session" without waiting. Field 6 of /proc/PID/stat is the session
    // id.
    write_bytes(updates() / "staging-1.1" / "wrenfolio",
                "#!/bin/sh\n"
                "echo \"$(cut -d' ' -f6 /proc/$$/stat) $$ $(readlink /proc/$$/fd/0)\" > "
                "\"$PWD/session\"\n"
                "echo \"$PWD|$*\" > \"$PWD/helper-ran\"\n");
    write_bytes(updates() / "update-1.1.zip", "verified package");
    staged_.ready = true;
    staged_.staging_folder = (updates() / "staging-1.1").string();
    staged_.package_path = (updates() / "update-1.1.zip").string();
    staged_.item.enclosure_url = "https://example.invalid/get/Wrenfolio-1.1.zip";
    InstallEnvironment& environment = install_environment();
    environment = {};
    environment.appdir = (root_ / "app").string();
    environment.warning_box = [this](const std::string& text) { boxes_.push_back(text); };
    // Records the content and the first button's label joined by "|", so a test can check the
    // label with ends_with; returning true accepts the offer.
    environment.ask = [this](const std::string&, const std::string& content,
                             const std::string& first, const std::string&) {
      questions_.push_back(content + "|" + first);
      return true;
    };
    environment.show_in_file_manager = [this](const std::string& path) { shown_ = path; };
    state().hooks = {};
  }
  void TearDown() override {
    // The callbacks set in SetUp capture this, so they must be dropped before the fixture is
    // destroyed.
    install_environment() = {};
    state().hooks = {};
  }
  fs::path updates() const { return root_ / "Wrenfolio" / "updates"; }
  std::string log() const { return read_bytes(updates() / "updater.log"); }

  wren::testing::TempFolder root_;
  wren::testing::ScopedEnvironment env_;
  StageResult staged_;
  std::vector<std::string> boxes_;
  std::vector<std::string> questions_;
  std::string shown_;
};

TEST_F(InstallTest, TheStagedProgramRunsAsTheHelperAndTheAppQuits) {
  bool quit = false;
  state().hooks.quit = [&] { quit = true; };
  state().hooks.document = [] { return std::string("/notes/a b.md"); };
  // A file already in the helper's place must not stop the start; the output checked below shows
  // that the staged script ran, not this text.
  write_bytes(updates() / "apply", "an older helper");
  ASSERT_TRUE(install_with_helper(staged_));
  EXPECT_TRUE(quit);
  struct stat info {};
  // lstat looks at the entry itself, so a link left at this path would not pass for the 0700 file.
  ASSERT_EQ(::lstat((updates() / "apply").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The helper is a separate process that may still be running when the call returns, hence the
  // polling with a limit of ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string ran;
  while (ran.empty() && std::chrono::steady_clock::now() < deadline) {
    ran = read_bytes(updates() / "helper-ran");
    if (ran.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ran, updates().string() + "|--apply-update " + staged_.staging_folder + " " +
                     std::to_string(::getpid()) + " " + (root_ / "app").string() +
                     " /notes/a b.md\n");
  EXPECT_NE(log().find("helper started (pid "), std::string::npos);
  // Its own session, and nothing of ours on its standard input.
  std::istringstream session(read_bytes(updates() / "session"));
  std::string sid, pid, input;
  session >> sid >> pid >> input;
  // A process whose session id equals its own pid leads its session.
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(input, "/dev/null");
}

TEST_F(InstallTest, UnsavedWorkPostponesTheInstall) {
  state().hooks.may_quit = [] { return false; };
  EXPECT_FALSE(install_with_helper(staged_));
  EXPECT_FALSE(fs::exists(updates() / "apply"));
  EXPECT_NE(log().find("install postponed: unsaved document"), std::string::npos);
}

TEST_F(InstallTest, AFolderThatCannotBeWrittenGetsTheDownloadsRoute) {
  write_bytes(root_ / "file", "x");
  // "file" is a regular file, so nothing can be created below it, whatever rights the test runs
  // with.
  install_environment().appdir = (root_ / "file" / "app").string();
  install_environment().use_downloads = true;
  install_environment().downloads = (root_ / "Downloads").string();
  fs::create_directories(root_ / "Downloads");
  EXPECT_FALSE(install_with_helper(staged_));
  // The copy takes its name from the end of enclosure_url, not from update-1.1.zip in the updates
  // folder.
  EXPECT_EQ(read_bytes(root_ / "Downloads" / "Wrenfolio-1.1.zip"), "verified package");
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_NE(questions_[0].find("as Wrenfolio-1.1.zip: unzip it"), std::string::npos);
  EXPECT_TRUE(questions_[0].ends_with("|Open Downloads Folder"));
  EXPECT_EQ(shown_, (root_ / "Downloads" / "Wrenfolio-1.1.zip").string());
  EXPECT_NE(log().find("; verified package copied to "), std::string::npos);

  // Forget the first run's records so that the second is judged alone.
  questions_.clear();
  shown_.clear();
  install_environment().downloads.clear();  // no Downloads entry
  EXPECT_FALSE(install_with_helper(staged_));
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].ends_with(
      "Move Wrenfolio to a folder you can write to and check for updates again.|OK"));
  EXPECT_TRUE(shown_.empty());
  EXPECT_NE(log().find("; could not copy the package to Downloads"), std::string::npos);
  EXPECT_FALSE(fs::exists(updates() / "apply"));
}

}  // namespace
}  // namespace wrenupdate
