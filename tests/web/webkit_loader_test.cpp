// The engine's module is taken from the program's folder alone, and only the very file this
// build made: a missing, damaged or foreign one is refused before it is opened, and the
// runtime fails with the reason instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/ids.hpp"
#include "support/main_loop.hpp"
#include "support/temp_folder.hpp"
#include "web/host.hpp"
#include "web/resources.hpp"
#include "web/webkit_backend.hpp"
#include "web/webkit_module.hpp"

namespace wren::web {
namespace {

namespace fs = std::filesystem;

const fs::path kEngineModuleFile = fs::path(WREN_PROGRAM_FOLDER) / "wrenfolio-webkit.so";
constexpr char16_t kModuleNotLoaded[] =
    u"Tables, charts and formulas could not load the web view. Reinstall Wrenfolio.";

std::string module_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WebKitLoader, TheBuildRecordsItsOwnModule) {
  const ModuleStamp stamp = built_module_stamp();
  const std::string bytes = module_file_bytes(kEngineModuleFile);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(stamp.size, bytes.size());
  EXPECT_EQ(stamp.sha256, core::to_hex(core::sha256(bytes)));
}

TEST(WebKitLoader, RefusesAnyModuleButTheBuildsOwnBeforeOpeningIt) {
  const std::string built = module_file_bytes(kEngineModuleFile);
  std::string flipped = built;
  flipped[flipped.size() / 2] ^= 0x01;
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;  // puts the module at the path, or not
  } cases[] = {
      {"missing", [](const fs::path&) {}},
      {"cut to 20 KB",
       [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << built.substr(0, 20480); }},
      {"one bit changed", [&](const fs::path& p) { std::ofstream(p, std::ios::binary) << flipped; }},
      {"of another build, which runs code when opened",
       [](const fs::path& p) { fs::copy_file(WREN_PLANTED_MODULE, p); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"empty", [](const fs::path& p) { std::ofstream(p, std::ios::binary); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const fs::path mark = folder / "planted-ran";
    ::setenv("WREN_PLANTED_MARK", mark.c_str(), 1);
    c.make(folder / "wrenfolio-webkit.so");
    const EngineModule loaded = load_engine_module(folder.path().string(), built_module_stamp());
    EXPECT_EQ(loaded.module, nullptr);
    EXPECT_EQ(loaded.failure, kModuleNotLoaded);
    EXPECT_FALSE(fs::exists(mark));
    ::unsetenv("WREN_PLANTED_MARK");
  }
}

// The module's path and what to write over it once it has been checked (or nothing).
std::string g_rewrite_path;
std::string g_rewrite_bytes;

void rewrite_after_check(const std::string& path) {
  if (g_rewrite_bytes.empty()) return;
  g_rewrite_path = path;
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, g_rewrite_bytes.data(), g_rewrite_bytes.size()),
            static_cast<ssize_t>(g_rewrite_bytes.size()));
  ::close(fd);
}

// Only a module that nobody but root or the user can change is loaded, and what is loaded is
// the very bytes checked: a file that another user owns or that every user may write (or that
// lies in such a folder) is refused with the reason, and one rewritten in place between its
// check and its loading loads as it was checked, never as it was rewritten.
TEST(WebKitLoader, LoadsTheBytesItCheckedOfAModuleNobodyElseCanChange) {
  constexpr char16_t kOpenToOthers[] =
      u"Tables, charts and formulas need a web view library that only you or the system can "
      u"change. Reinstall Wrenfolio.";
  const std::string planted = module_file_bytes(WREN_PLANTED_MODULE);
  ASSERT_FALSE(planted.empty());
  // Only root can give a file to another user: elsewhere that case is skipped, and named.
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& module)> make;
    const char16_t* failure;  // null: loaded
    bool rewrite;
    bool needs_root;
  } cases[] = {
      {"writable by every user",
       [](const fs::path&, const fs::path& m) { ASSERT_EQ(::chmod(m.c_str(), 0666), 0); },
       kOpenToOthers, false, false},
      {"owned by another user",
       [](const fs::path&, const fs::path& m) { ASSERT_EQ(::chown(m.c_str(), 65534, 65534), 0); },
       kOpenToOthers, false, true},
      {"in a folder every user can write",
       [](const fs::path& f, const fs::path&) { ASSERT_EQ(::chmod(f.c_str(), 0777), 0); },
       kOpenToOthers, false, false},
      {"a link to the module", [](const fs::path& f, const fs::path& m) {
         fs::rename(m, f / "elsewhere.so");
         fs::create_symlink(f / "elsewhere.so", m);
       }, kModuleNotLoaded, false, false},
      {"rewritten with another build's module after its check",
       [](const fs::path&, const fs::path&) {}, nullptr, true, false},
  };
  std::string not_made;
  web_internal::set_module_checked_listener(rewrite_after_check);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    testing::TempFolder marks;
    const fs::path mark = marks / "planted-ran";
    ::setenv("WREN_PLANTED_MARK", mark.c_str(), 1);
    const fs::path module = folder / "wrenfolio-webkit.so";
    fs::copy_file(kEngineModuleFile, module);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(module.c_str(), 0755);
    if (c.needs_root && !root) {
      not_made += std::string(not_made.empty() ? "" : ", ") + c.name;
      continue;
    }
    c.make(folder.path(), module);
    if (::testing::Test::HasFatalFailure()) break;
    g_rewrite_path.clear();
    g_rewrite_bytes = c.rewrite ? planted : std::string();
    const EngineModule loaded = load_engine_module(folder.path().string(), built_module_stamp());
    g_rewrite_bytes.clear();
    if (c.failure) {
      EXPECT_EQ(loaded.module, nullptr);
      EXPECT_EQ(loaded.failure, c.failure);
    } else {
      EXPECT_EQ(g_rewrite_path, module.string());  // the file did change under the loader
      EXPECT_EQ(module_file_bytes(module), planted);
      EXPECT_NE(loaded.module, nullptr);
      EXPECT_TRUE(loaded.failure.empty());
    }
    EXPECT_FALSE(fs::exists(mark));
    ::unsetenv("WREN_PLANTED_MARK");
    ::chmod(folder.path().c_str(), 0700);
  }
  ::unsetenv("WREN_PLANTED_MARK");
  web_internal::set_module_checked_listener(nullptr);
  if (!not_made.empty()) GTEST_SKIP() << "not root, so not made here: " << not_made;
}

// The program's folder without a module: the engine fails to start and says why; the build's
// module elsewhere is never tried.
TEST(WebKitLoader, AFolderWithoutTheModuleFailsTheRuntimeWithTheReason) {
  testing::TempFolder folder;
  set_resource_folder(folder.path().string());
  set_backend(make_webkit_backend());
  set_resource_folder({});
  EXPECT_FALSE(webkit_loaded());
  ensure_runtime({});
  testing::loop_until([] { return runtime_status() == 3; });
  EXPECT_EQ(runtime_message(), kModuleNotLoaded);
  set_backend(nullptr);
}

}  // namespace
}  // namespace wren::web
