/*
 * Checks where temporary share folders are placed, who may enter them, when they go away and how a
 * free file name is found. The two folder tests point the XDG variables and HOME into a TempFolder
 * of their own through ScopedEnvironment, so the paths under test resolve inside it, and then
 * inspect the disk. The naming test needs no environment, as it passes its folder in.
 */
#include "export/share_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/environment.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using wren::testing::TempFolder;

// Uses lstat so that a symbolic link reports its own mode, not its target's. The mask drops the
// file type bits, so a private folder compares as plain 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(ShareFolder, TheTemporaryFolderIsPrivateAndNeverALink) {
  TempFolder home;
  wren::testing::ScopedEnvironment env;
  env.set("XDG_RUNTIME_DIR", (home / "run").c_str());
  env.set("XDG_CACHE_HOME", nullptr);
  env.set("HOME", home.path().c_str());

  // A runtime folder others may enter is passed over for the cache folder.
  fs::create_directory(home / "run");
  // The umask limits the mode that create_directory gives, so the exact bits are set afterwards.
  fs::permissions(home / "run", fs::perms(0755));
  EXPECT_EQ(wren::temp_folder(), home / ".cache" / "Wrenfolio" / "tmp");
  EXPECT_EQ(mode_of(home / ".cache" / "Wrenfolio" / "tmp"), 0700u);

  fs::permissions(home / "run", fs::perms(0700));
  EXPECT_EQ(wren::temp_folder(), home / "run" / "wrenfolio-temp");
  EXPECT_EQ(mode_of(home / "run" / "wrenfolio-temp"), 0700u);

  // A planted link or a folder others can read gives no temporary folder at all.
  fs::remove(home / "run" / "wrenfolio-temp");
  fs::create_directory(home / "elsewhere");
  fs::create_directory_symlink(home / "elsewhere", home / "run" / "wrenfolio-temp");
  EXPECT_TRUE(wren::temp_folder().empty());
  // The refusal carries through to both share functions. Unlike an open runtime folder, a bad
  // folder inside a private one does not lead back to the cache folder.
  EXPECT_TRUE(wren::share_root().empty());
  EXPECT_TRUE(wren::new_share_folder().empty());
  fs::remove(home / "run" / "wrenfolio-temp");
  fs::create_directory(home / "run" / "wrenfolio-temp");
  fs::permissions(home / "run" / "wrenfolio-temp", fs::perms(0755));
  EXPECT_TRUE(wren::temp_folder().empty());

  // Relative variables are ignored, as the base directory rules say.
  env.set("XDG_RUNTIME_DIR", "run");
  env.set("XDG_CACHE_HOME", "cache");
  EXPECT_EQ(wren::temp_folder(), home / ".cache" / "Wrenfolio" / "tmp");
}

TEST(ShareFolder, SharesGetFreshPrivateFoldersThatTheNextStartRemoves) {
  TempFolder home;
  wren::testing::ScopedEnvironment env;
  env.set("XDG_RUNTIME_DIR", nullptr);
  env.set("XDG_CACHE_HOME", home.path().c_str());
  const fs::path root = home / "Wrenfolio" / "tmp" / "WrenfolioShare";
  EXPECT_EQ(wren::share_root(), root);

  const fs::path first = wren::new_share_folder();
  const fs::path second = wren::new_share_folder();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  EXPECT_EQ(first.parent_path(), root);
  EXPECT_EQ(first.filename().string().size(), 36u);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(first), 0700u);

  // Clean-up removes links inside, never what they point at.
  wren::testing::write_bytes(home / "outside.txt", "keep");
  fs::create_symlink(home / "outside.txt", first / "link.txt");
  // One share holds a link and the other a plain file, so clean-up must empty both before the root
  // can go.
  wren::testing::write_bytes(second / "note.wrenfolio", "zip");
  wren::clean_share_folder();
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(wren::testing::read_bytes(home / "outside.txt"), "keep");
  wren::clean_share_folder();  // nothing there: no error
}

TEST(ShareFolder, UniquePathsNumberTakenNamesAndGiveUpAfter999) {
  TempFolder folder;
  const auto path = [&](const std::string& name) { return folder / name; };
  EXPECT_EQ(wren::unique_file_path(folder.path(), u"Note", u"wrenfolio"), path("Note.wrenfolio"));
  wren::testing::write_bytes(path("Note.wrenfolio"), "");
  EXPECT_EQ(wren::unique_file_path(folder.path(), u"Note", u"wrenfolio"),
            path("Note 2.wrenfolio"));
  // A folder or a dangling link takes a name as much as a file does.
  fs::create_directory(path("Note 2.wrenfolio"));
  // A check that follows links would report this one as missing and hand out its name.
  fs::create_symlink(folder / "nowhere", path("Note 3.wrenfolio"));
  EXPECT_EQ(wren::unique_file_path(folder.path(), u"Note", u"wrenfolio"),
            path("Note 4.wrenfolio"));
  EXPECT_EQ(wren::unique_file_path(folder.path(), u"Überblick", u"md"), path("Überblick.md"));

  // The names up to Note 3 are taken already, so filling 4 to 998 leaves 999 as the last free
  // number. Once that is taken too, the answer is an empty path, not Note 1000.
  for (int n = 4; n <= 998; ++n) {
    wren::testing::write_bytes(path("Note " + std::to_string(n) + ".wrenfolio"), "");
  }
  EXPECT_EQ(wren::unique_file_path(folder.path(), u"Note", u"wrenfolio"),
            path("Note 999.wrenfolio"));
  wren::testing::write_bytes(path("Note 999.wrenfolio"), "");
  EXPECT_TRUE(wren::unique_file_path(folder.path(), u"Note", u"wrenfolio").empty());
}

}  // namespace
