// The engine's module is taken from the program's folder alone, and only the very file this
// build made: a missing, damaged or foreign one is refused before it is opened, and the
// runtime fails with the reason instead.
#include <gtest/gtest.h>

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
