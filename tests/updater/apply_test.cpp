#include "updater/apply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace wrenupdate {
namespace {

namespace fs = std::filesystem;
using wren::testing::read_bytes;
using wren::testing::write_bytes;

TEST(ApplyArgsTest, OnlyACompleteHelperCommandLineIsRecognised) {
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
  std::string error = "stale";
  ASSERT_TRUE(apply_staged_update(staging().string(), app().string(), hooks_, &error));
  EXPECT_TRUE(error.empty());
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(read_bytes(app() / name), std::string("new ") + name);
  }
  EXPECT_EQ(read_bytes(root_ / "outside"), "keep");
  EXPECT_FALSE(fs::is_symlink(app() / "e"));
  EXPECT_EQ(fs::status(app() / "a").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(read_bytes(app() / "fonts" / "added.ttf"), "font");
  EXPECT_FALSE(fs::exists(app() / "link"));
  EXPECT_TRUE(baks().empty());
  EXPECT_EQ(log_.front(), "replaced a");
  EXPECT_EQ(log_.back(), "done: 6 files");
}

TEST_F(ApplyTest, AFailedCopyPutsThePreviousVersionBack) {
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
      fs::create_directories(app() / "a" / "inside");
      return false;
    }
    return copy_file_with_retry(source, target, error, 0, 1);
  };
  std::string error;
  std::vector<std::string> unrestored;
  EXPECT_FALSE(
      apply_staged_update(staging().string(), app().string(), hooks_, &error, &unrestored));
  EXPECT_EQ(unrestored, std::vector<std::string>{"a"});
  EXPECT_EQ(read_bytes(app() / "b"), "old b");
  const std::string expected_line = "could not restore " + (app() / "a").string() + ": ";
  EXPECT_EQ(log_.back().rfind(expected_line, 0), 0u) << log_.back();
  EXPECT_EQ(apply_failure_text(error, unrestored),
            "The update could not be installed: could not copy c\n\n"
            "These files of the previous version could not be restored: a.");
}

TEST_F(ApplyTest, AnEmptyOrLinkedStagingFolderChangesNothing) {
  fs::create_directories(root_ / "empty");
  fs::create_directory_symlink(staging(), root_ / "staging-link");
  for (const fs::path& folder : {root_ / "empty", root_ / "staging-link", root_ / "missing"}) {
    std::string error;
    EXPECT_FALSE(apply_staged_update(folder.string(), app().string(), hooks_, &error));
    EXPECT_EQ(error, "the staging folder is empty");
  }
  EXPECT_EQ(read_bytes(app() / "a"), "old a");
  EXPECT_EQ(list_staged_files(staging().string()),
            (std::vector<std::string>{"a", "b", "c", "d", "e", "fonts/added.ttf"}));
}

}  // namespace
}  // namespace wrenupdate
