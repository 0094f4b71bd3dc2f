/*
 * Checks where the settings file lives, what it contains, and how the program behaves when it
 * cannot be read or written. The settings are loaded once and then served from memory, so a test
 * that changes the file behind the program's back, or wants proof that a value reached the disk,
 * must call reopen() before the next getter. The fixture gives each test its own folder and
 * environment, because the data folder is worked out from environment variables.
 */
#include "foundation/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "foundation/files.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"

namespace wren {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh temporary folder as the data folder (through the developer override), the other
// folder variables cleared, and the settings as a new process would see them. Everything is
// put back afterwards.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* v = std::getenv(name);
      // The optional keeps an unset variable apart from an empty one, so that TearDown can restore
      // either exactly. The value is copied because the pointer from getenv may not survive
      // unsetenv.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/wren-settings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("WREN_DEV_DATA_DIR", root_.c_str(), 1);
    settings_testing::forget_loaded_settings();
  }
  void TearDown() override {
    // Disarm the injected failure even when a test stopped early, or it could hit a save in the
    // next one.
    core::detail::inject_write_failure(0, 0);
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name, value->c_str(), 1);
      else
        unsetenv(name);
    }
    std::error_code ec;
    // The error_code form does not throw on a file system error, so a failed clean-up cannot keep
    // the settings from being forgotten.
    fs::remove_all(root_, ec);
    settings_testing::forget_loaded_settings();
  }
  // A new process: the settings are read from the file again on the next access.
  void reopen() { settings_testing::forget_loaded_settings(); }
  fs::path file() const { return root_ / "settings.json"; }

  static constexpr const char* kVariables[] = {"WREN_DEV_DATA_DIR", "XDG_DATA_HOME", "HOME"};
  fs::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(Settings, DataFolderFollowsTheEnvironmentOnEveryCall) {
  std::string r = root_.string();
  struct Case {
    std::optional<std::string> dev, xdg, home;
    std::string expected;  // empty: no data folder
  };
  // The developer folder wins, then XDG_DATA_HOME, then HOME, and only the last two get
  // "Wrenfolio" added. A developer value of nothing but slashes counts as unset, so "///" falls
  // through to the XDG folder; a relative XDG or HOME path is skipped in the same way.
  const Case cases[] = {
      {r + "/dev///", {}, {}, r + "/dev"},
      {"///", r + "/xdg", {}, r + "/xdg/Wrenfolio"},
      {"", r + "/xdg/", r + "/home", r + "/xdg/Wrenfolio"},
      {{}, "relative/xdg", r + "/home", r + "/home/.local/share/Wrenfolio"},
      {{}, {}, r + "/home/", r + "/home/.local/share/Wrenfolio"},
      {{}, "relative/xdg", "relative/home", ""},
      {{}, {}, {}, ""},
      {std::string("\xFF\xFE"), {}, {}, ""},  // not UTF-8: unusable, never a mangled path
  };
  for (const Case& c : cases) {
    auto put = [](const char* name, const std::optional<std::string>& v) {
      if (v)
        setenv(name, v->c_str(), 1);
      else
        unsetenv(name);
    };
    put("WREN_DEV_DATA_DIR", c.dev);
    put("XDG_DATA_HOME", c.xdg);
    put("HOME", c.home);
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(to_utf8(app_data_dir()), c.expected);
    EXPECT_EQ(to_utf8(settings_path()), c.expected.empty() ? "" : c.expected + "/settings.json");
    if (c.expected.empty()) continue;
    struct stat st;
    // Nothing in this test creates the folder: asking for the path does, with its missing parents,
    // such as .local/share under a home that does not exist yet.
    ASSERT_EQ(stat(c.expected.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits, leaving the permissions: access for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  setenv("WREN_DEV_DATA_DIR", (r + "/dev/").c_str(), 1);
  EXPECT_EQ(to_utf8(dev_data_dir()), r + "/dev");
  unsetenv("WREN_DEV_DATA_DIR");
  EXPECT_EQ(dev_data_dir(), u"");
}

TEST_F(Settings, ValuesSurviveAReopenInASortedOneLineFile) {
  set_setting_string("b", "second");
  set_setting_bool("a", true);
  set_setting_double("c", 0.1);
  set_setting_string_list("d", {"x", "y\"z"});
  set_setting_string("b", "replaced");
  // Keys are sorted rather than kept in the order they were set, and the second "b" replaces the
  // first.
  EXPECT_EQ(read_text(file()), R"({"a":true,"b":"replaced","c":0.1,"d":["x","y\"z"]})");
  reopen();
  EXPECT_TRUE(setting_bool("a", false));
  EXPECT_EQ(setting_string("b", ""), "replaced");
  // The fallback differs from the stored number, so a lost value cannot pass; the comparison is
  // exact because 0.1 must read back as the same double.
  EXPECT_EQ(setting_double("c", 5), 0.1);
  EXPECT_EQ(setting_string_list("d"), (std::vector<std::string>{"x", "y\"z"}));
  EXPECT_FALSE(fs::exists(root_ / "settings.json.tmp"));
}

TEST_F(Settings, GettersReadOnlyTheirOwnTypeAndSettersReplaceAnyType) {
  // Written before the first getter, which is what loads the file, so no reopen is needed.
  write_text(file(), R"({"flag":1,"n":"2","s":true,"list":["a",3,"b",null],"t":"text"})");
  EXPECT_FALSE(setting_bool("flag", false));
  EXPECT_EQ(setting_double("n", 7), 7);
  EXPECT_EQ(setting_string("s", "default"), "default");
  EXPECT_EQ(setting_string("t", "default"), "text");
  // Elements that are not strings are dropped one by one; they do not spoil the rest of the list.
  EXPECT_EQ(setting_string_list("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(setting_string_list("t").empty());
  EXPECT_TRUE(setting_string_list("missing").empty());
  EXPECT_TRUE(setting_bool(nullptr, true));
  set_setting_bool("n", true);
  EXPECT_TRUE(setting_bool("n", false));
  EXPECT_EQ(setting_string("n", "gone"), "gone");
}

TEST_F(Settings, AnUnusableFileGivesDefaultsAndIsReplacedByTheFirstChange) {
  const std::string big_enough = R"({"k":true})";
  struct Case {
    std::string content;
    bool read;  // the file's "k" is seen
  };
  // Spaces after the closing brace are valid JSON, so the last two rows test size alone. The
  // object is 10 bytes; with 16777206 spaces it is exactly 16777216 bytes and is read, and one
  // byte more makes the file unusable.
  const Case cases[] = {
      {"[1,2]", false},
      {R"({"k":true)", false},
      {"", false},
      {"\xEF\xBB\xBF" + big_enough, true},
      {big_enough + std::string(16777216 - big_enough.size(), ' '), true},
      {big_enough + std::string(16777217 - big_enough.size(), ' '), false},
  };
  for (const Case& c : cases) {
    // Only the start of the content goes into the trace, since two of the cases are over 16
    // million bytes long.
    SCOPED_TRACE(c.content.substr(0, 16));
    write_text(file(), c.content);
    reopen();
    EXPECT_EQ(setting_bool("k", false), c.read);
    EXPECT_EQ(read_text(file()), c.content);  // reading never writes
  }
  write_text(file(), "[1,2]");
  reopen();
  set_setting_string("x", "1");
  EXPECT_EQ(read_text(file()), R"({"x":"1"})");
}

TEST_F(Settings, AFailedSaveLeavesTheFileAsItWasAndNoTemporaryFile) {
  set_setting_string("kept", "yes");
  const std::string before = read_text(file());

  // Makes the save fail as it would on a full disk.
  core::detail::inject_write_failure(1, ENOSPC);
  ::testing::internal::CaptureStderr();
  set_setting_string("lost", "no");
  std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("settings.json.tmp"), std::string::npos) << report;
  EXPECT_EQ(read_text(file()), before);
  EXPECT_FALSE(fs::exists(root_ / "settings.json.tmp"));
  EXPECT_EQ(setting_string("lost", ""), "no");  // the program goes on with the new value

  // The temporary file cannot be created at all.
  fs::create_directory(root_ / "settings.json.tmp");
  ::testing::internal::CaptureStderr();
  set_setting_string("lost", "again");
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(read_text(file()), before);
}

TEST_F(Settings, WithoutADataFolderSettingsLiveInMemoryOnly) {
  // SetUp has already cleared XDG_DATA_HOME and HOME, so this removes the last candidate for a
  // data folder.
  unsetenv("WREN_DEV_DATA_DIR");
  reopen();
  set_setting_double("zoom", 1.25);
  EXPECT_EQ(setting_double("zoom", 1), 1.25);
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(Settings, StoredLanguagePreferenceChoosesTheLanguage) {
  // The stored code matches whatever its letter case, and Portuguese of Portugal is served by
  // pt-BR, the one Portuguese column in the string table.
  set_setting_string("wren_ui_language", "PT-pt");
  EXPECT_EQ(current_ui_language(), "pt-BR");
  EXPECT_EQ(active_language(), "pt-BR");
  EXPECT_EQ(normalize_language_code("zh-HK"), "zh-Hant");
  set_ui_language("en");
}

}  // namespace
}  // namespace wren
