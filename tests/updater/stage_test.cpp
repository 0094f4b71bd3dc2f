/*
 * Runs stage_package() and stage_worker() against a local HTTP server and checks the returned
 * result, the files left in the updates folder and the log. A test builds a zip, signs it with the
 * fixture's key and describes it in an AppcastItem that points at the server. The data folder and
 * the public key are passed through environment variables, so they have to be set before staging
 * starts. The cancel flag is shared by the whole process and is therefore reset around each test.
 */
#include "updater/stage.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/localisation.hpp"
#include "support/environment.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_folder.hpp"
#include "updater/signature.hpp"
#include "updater/signing.hpp"
#include "updater/update_check.hpp"
#include "updater/zip_builder.hpp"

namespace wrenupdate {
namespace {

namespace fs = std::filesystem;
using wren::testing::read_bytes;
using wren::testing::write_bytes;

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_DATA_HOME", home_.path().c_str());
    env_.set("WREN_UPDATE_PUBLIC_KEY", key_.public_base64().c_str());
    // The state outlives a single test: a flag left set by the cancelling test would stop the next
    // test's download.
    state().cancel.store(false);
  }
  void TearDown() override { state().cancel.store(false); }

  fs::path updates() const { return home_ / "Wrenfolio" / "updates"; }

  // With both switches on, the zip holds the three files that the log expectation counts.
  // Everything sits below Wrenfolio-1.1/, a level that staging removes: Wrenfolio-1.1/wrenfolio
  // ends up as staging-3/wrenfolio.
  std::string package(std::uint32_t build, bool with_program = true, bool with_app = true) {
    std::vector<ZipEntry> entries = {{"Wrenfolio-1.1/samples/welcome.md", "# Hello\n"}};
    if (with_program) {
      entries.push_back({"Wrenfolio-1.1/wrenfolio", elf_with_version(1, 1, build), 0100755});
    }
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7f escape.
    if (with_app) entries.push_back({"Wrenfolio-1.1/wrenfolio-app", "\x7f" "ELF", 0100755});
    return make_zip(entries);
  }

  // Signs `bytes` unless `signed_bytes` is given; different bytes there yield a well-formed
  // signature that does not fit the package. The version is "3", and a test that needs another one
  // overwrites it afterwards.
  AppcastItem item_for(const std::string& bytes, const std::string& url,
                       const std::string& signed_bytes = {}) {
    AppcastItem item;
    item.version = "3";
    item.short_version = "1.1";
    item.enclosure_url = url;
    item.enclosure_length = bytes.size();
    item.ed_signature = key_.sign_base64(signed_bytes.empty() ? bytes : signed_bytes);
    return item;
  }

  // The log's texts, without their times.
  std::vector<std::string> log_texts() const {
    std::vector<std::string> texts;
    const std::string log = read_bytes(updates() / "updater.log");
    // A last line without a newline ends at log.size(), which puts `at` one past the end and stops
    // the loop.
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      // The first double space separates the time from the text; a line without one is kept whole.
      const std::size_t gap = line.find("  ");
      texts.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
      at = end + 1;
    }
    return texts;
  }

  wren::testing::TempFolder home_;
  // Declared after home_, so it is destroyed while the folder object it refers to still exists.
  wren::testing::ScopedEnvironment env_;
  wren::testing::SigningKey key_;
};

TEST_F(StageTest, AVerifiedPackageIsStagedAndReusedLater) {
  const std::string bytes = package(3);
  wren::testing::HttpFixture server({wren::testing::HttpReply(200, bytes)});
  const AppcastItem item = item_for(bytes, server.url("/wrenfolio-1.1.zip"));

  int progress_posts = 0;
  // The comparison adds 0 or 1, so posts of other kinds are not counted.
  const StageResult first = stage_package(
      [&](int kind, std::int64_t) { progress_posts += kind == kNotifyProgress; }, item);
  ASSERT_TRUE(first.ready) << first.message << " / " << first.detail;
  EXPECT_EQ(first.package_path, (updates() / "update-3.zip").string());
  EXPECT_EQ(first.staging_folder, (updates() / "staging-3").string());
  EXPECT_TRUE(fs::is_regular_file(updates() / "staging-3" / "wrenfolio"));
  EXPECT_TRUE(fs::is_regular_file(updates() / "staging-3" / "samples" / "welcome.md"));
  EXPECT_GE(progress_posts, 2);  // verifying and extracting at least
  const std::vector<std::string> expected = {
      "update 1.1 (build 3) from " + item.enclosure_url,
      "downloaded " + std::to_string(bytes.size()) + " bytes",
      "signature OK (Ed25519, " + std::to_string(bytes.size()) + " bytes)",
      "extracted 3 files from Wrenfolio-1.1",
      "Authenticode: current unsigned, update unsigned",
      "this build is not Authenticode-signed: accepting an update on the Ed25519 signature "
      "alone (declared)",
      "ready to install: " + first.staging_folder,
  };
  EXPECT_EQ(log_texts(), expected);
  ASSERT_EQ(server.requests().size(), 1u);

  // An empty callback is accepted. The request count must stay at 1, which shows that the package
  // on disk was used.
  const StageResult second = stage_package({}, item);
  EXPECT_TRUE(second.ready);
  EXPECT_EQ(server.requests().size(), 1u);
  // The first run wrote expected.size() = 7 lines, at indexes 0 to 6. The second run starts at 7,
  // so index 8 is its second line.
  EXPECT_EQ(log_texts().at(expected.size() + 1), "reusing the verified package already downloaded");
}

TEST_F(StageTest, AStalePackageIsDownloadedAgain) {
  const std::string bytes = package(3);
  wren::testing::HttpFixture server({wren::testing::HttpReply(200, bytes)});
  const AppcastItem item = item_for(bytes, server.url("/p.zip"));
  fs::create_directories(updates());
  // The file has the very name the download would get, so staging finds it and has to judge it by
  // content, not by presence.
  write_bytes(updates() / "update-3.zip", "left over from an older attempt");
  EXPECT_TRUE(stage_package({}, item).ready);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(log_texts().at(1).rfind("discarding the stale package: ", 0), 0u);
}

TEST_F(StageTest, RefusedPackagesLeaveNothingToRun) {
  const std::string good = package(3);
  // Empty `signed_bytes` signs what is served, a `length` of 0 declares the served size, and an
  // empty `detail` is not compared. Packages that fail the signature or length check are deleted,
  // while those refused for their contents stay on disk. In "short length" the signature fits the
  // 10 bytes shorter package, so the declared length is the one thing wrong.
  const struct {
    const char* name;
    std::string served;
    std::string signed_bytes;
    std::string version;
    std::uint64_t length;
    std::string message;
    std::string detail;
    bool package_kept;
  } cases[] = {
      {"bad signature", good, good + "x", "3", good.size(), update_key_message(4), "", false},
      {"short length", good.substr(0, good.size() - 10), good.substr(0, good.size() - 10), "3",
       good.size(), update_key_message(5), "", false},
      {"no program", package(3, false), "", "3", 0,
       "The update package does not contain wrenfolio and will not be installed.", "", true},
      {"no application", package(3, true, false), "", "3", 0,
       "The update package does not contain wrenfolio-app and will not be installed.", "", true},
      {"version mismatch", good, "", "4", good.size(),
       "The downloaded update reports version 1.1 (build 3), not 1.1 (build 4), and will not "
       "be installed.",
       "version note mismatch", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases share update-3.zip, and some of them keep it. Without this a case could meet
    // the package or the log of the one before.
    fs::remove_all(updates());
    wren::testing::HttpFixture server({wren::testing::HttpReply(200, c.served)});
    AppcastItem item = item_for(c.served, server.url("/p.zip"), c.signed_bytes);
    item.version = c.version;
    item.enclosure_length = c.length == 0 ? c.served.size() : c.length;
    const StageResult result = stage_package({}, item);
    EXPECT_FALSE(result.ready);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.message, c.message);
    if (!c.detail.empty()) {
      EXPECT_EQ(result.detail, c.detail);
    }
    // The path is filled in for refused packages too, so it can be used to look for the file.
    EXPECT_EQ(fs::exists(result.package_path), c.package_kept);
    EXPECT_FALSE(fs::exists(updates() / ("staging-" + c.version)));
    EXPECT_EQ(log_texts().back().rfind("FAILED: ", 0), 0u);
  }
}

TEST_F(StageTest, ACancelledDownloadIsDeletedAndSilent) {
  const std::string bytes = package(3);
  wren::testing::HttpFixture server({wren::testing::HttpReply(200, bytes).after_ms(200)});
  const AppcastItem item = item_for(bytes, server.url("/p.zip"));
  // Set before the call, so staging must not clear the flag itself; the delayed reply keeps the
  // download from finishing first.
  state().cancel.store(true);
  const StageResult result = stage_package({}, item);
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.ready);
  EXPECT_TRUE(result.message.empty());
  EXPECT_FALSE(fs::exists(result.package_path));
  EXPECT_EQ(log_texts().back(), "download cancelled by the user");
}

TEST_F(StageTest, TheWorkerPublishesOneResultAndClearsStaging) {
  const std::string bytes = package(3);
  wren::testing::HttpFixture server({wren::testing::HttpReply(200, bytes)});
  // Set here in the role of the code that starts the worker. The worker runs directly on this
  // thread, so `kinds` needs no lock, and it must have cleared the flag by the time it returns.
  state().staging.store(true);
  std::vector<int> kinds;
  stage_worker([&](int kind, std::int64_t) { kinds.push_back(kind); },
               item_for(bytes, server.url("/p.zip")));
  EXPECT_FALSE(state().staging.load());
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.back(), kNotifyStaged);
  // The result is fetched separately; the post carries just a kind and a number.
  EXPECT_TRUE(last_stage_result().ready);
}

}  // namespace
}  // namespace wrenupdate
