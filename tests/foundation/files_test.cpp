/*
 * Runs the file helpers against real folders, each test in a TempFolder of its own. The tests
 * cover capped reads, whole-file replacement through a temporary neighbour, the wording of
 * failures and the permission bits of what gets created. Disk errors come from
 * detail::inject_write_failure, whose setting lives outside the test that makes it, so it has to
 * be spent or cleared before the next test writes. Messages are compared whole, with Linux error
 * numbers.
 */
#include "foundation/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundation/text.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace wren::core;
using wren::testing::read_bytes;
using wren::testing::TempFolder;
using wren::testing::write_bytes;
namespace fs = std::filesystem;

// The mask drops the file type bits that stat puts in the same field, so the result compares
// directly with values such as 0600.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(Files, ReadRespectsTheCap) {
  TempFolder tmp;
  write_bytes(tmp / "a", "hello");
  // The cap is inclusive: five bytes pass a cap of 5 and are refused at 4, with an error and not a
  // shortened text.
  auto r = read_file(tmp / "a", 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "hello");
  auto big = read_file(tmp / "a", 4);
  EXPECT_EQ(big.error(), "file too large: " + (tmp / "a").string());
  const auto missing = read_file(tmp / "missing", 9);
  EXPECT_EQ(missing.error(), "cannot open " + (tmp / "missing").string() +
                                 ": the file or folder is not there (error 2)");
  EXPECT_EQ(missing.error_code(), ENOENT);
  EXPECT_EQ(read_file(tmp.path(), 1 << 20).error(), "not a regular file: " + tmp.path().string());
}

// A FIFO with no writer would block the read for good, a device never ends or reads as empty:
// each is refused at once, through a link as well.
TEST(Files, ReadRefusesWhatIsNotARegularFile) {
  TempFolder tmp;
  ASSERT_EQ(::mkfifo((tmp / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp / "zero.txt");
  fs::create_symlink(tmp / "pipe.md", tmp / "link.md");
  for (const char* name : {"pipe.md", "zero.txt", "link.md"})
    EXPECT_EQ(read_file(tmp / name, 1 << 20).error(),
              "not a regular file: " + (tmp / name).string());
}

TEST(Files, AtomicWriteReplacesWholeAndCleansUp) {
  TempFolder tmp;
  const fs::path target = tmp / "note.json";
  EXPECT_EQ(temp_path_for(target), tmp / ".note.json.tmp");
  // A leftover from an interrupted write must not block the next one: it is replaced, and the name
  // is free again afterwards.
  write_bytes(tmp / ".note.json.tmp", "stale");
  ASSERT_TRUE(write_file_atomic(target, "one").ok());
  EXPECT_EQ(read_bytes(target), "one");
  EXPECT_FALSE(fs::exists(tmp / ".note.json.tmp"));
  ASSERT_TRUE(write_file_atomic(target, "").ok());
  EXPECT_EQ(read_bytes(target), "");

  // The message names the temporary file, not the target, because creating it is the step that
  // fails when the folder is missing.
  auto missing = write_file_atomic(tmp / "no" / "x", "y");
  EXPECT_EQ(missing.error, "cannot create " + (tmp / "no" / ".x.tmp").string() +
                               ": the file or folder is not there (error 2)");
}

TEST(Files, AtomicWriteNeverWritesThroughWhatStandsAtTheTemporaryName) {
  TempFolder tmp;
  fs::create_directories(tmp / "pkg");
  write_bytes(tmp / "outside", "keep");
  const fs::path target = tmp / "pkg" / "note.json";
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling);
    // create_symlink throws if the name is taken, so the second round also proves that the first
    // one left the temporary name free.
    fs::create_symlink(dangling ? tmp / "nowhere" : tmp / "outside",
                       tmp / "pkg" / ".note.json.tmp");
    ASSERT_TRUE(write_file_atomic(target, "new").ok());
    EXPECT_EQ(read_bytes(tmp / "outside"), "keep");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    // symlink_status does not follow links, so a link moved onto the target would be caught here;
    // a plain status would look through it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(read_bytes(target), "new");
  }

  // A folder in its place cannot be removed: the write fails and the target stays.
  fs::create_directories(tmp / "pkg" / ".note.json.tmp");
  // Error 17 is EEXIST, which has no plain wording, so the bare number follows the path.
  EXPECT_EQ(write_file_atomic(target, "newer").error,
            "cannot create " + (tmp / "pkg" / ".note.json.tmp").string() + " (error 17)");
  EXPECT_EQ(read_bytes(target), "new");
}

TEST(Files, FailedWriteLeavesTheTargetAsItWas) {
  TempFolder tmp;
  const fs::path target = tmp / "note.md";
  ASSERT_TRUE(write_file_atomic(target, "old").ok());
  // The injected failure is used up by the next write: the last write of this test succeeds
  // without any reset.
  detail::inject_write_failure(1, ENOSPC);
  auto r = write_file_atomic(target, "new");
  EXPECT_EQ(r.error,
            "cannot write " + (tmp / ".note.md.tmp").string() + ": the disk is full (error 28)");
  EXPECT_EQ(read_bytes(target), "old");
  EXPECT_FALSE(fs::exists(tmp / ".note.md.tmp"));
  EXPECT_TRUE(write_file_atomic(target, "new").ok());
}

// The causes a person can act on are named in words, and read back from a failure's text.
TEST(Files, FailuresNameAFullDiskAndARefusalInPlainWords) {
  struct Case {
    int err;
    const char* text;
  };
  for (const Case& c : {Case{ENOSPC, "x /a: the disk is full (error 28)"},
                        Case{EDQUOT, "x /a: the disk is full (error 122)"},
                        Case{EFBIG, "x /a: the file is larger than the system allows (error 27)"},
                        Case{EACCES, "x /a: permission denied (error 13)"},
                        Case{EROFS, "x /a: the disk is read-only (error 30)"},
                        Case{ENOENT, "x /a: the file or folder is not there (error 2)"},
                        Case{EPROTO, "x /a (error 71)"}}) {
    // The two functions are inverses here: sys_error puts the number into the text,
    // error_number_in gets it back, also for EPROTO, which has no words of its own.
    EXPECT_EQ(sys_error("x", "/a", c.err), c.text);
    EXPECT_EQ(error_number_in(c.text), c.err);
  }
  // A number counts only as digits inside a closing "(error N)" at the very end of the text;
  // anything else gives 0.
  for (const char* other : {"", "no number", "x (error )", "x (error 2) more", "x (error 2x)"})
    EXPECT_EQ(error_number_in(other), 0) << other;
}

// What the person reads of a failed write: its cause in plain words from the error's number,
// never the path or the system's own text, which the failure's message keeps for the log.
TEST(Files, TheCauseShownOfAFailedWriteNamesNoPath) {
  TempFolder tmp;
  const struct {
    int err;
    const char* shown;
  } cases[] = {
      {ENOSPC, "the disk is full"},
      {EDQUOT, "the disk is full"},
      {EACCES, "permission denied"},
      {EROFS, "the disk is read-only"},
      {ENOENT, "the file or folder is not there"},
      {EIO, "the disk could not be read or written"},
      {ENAMETOOLONG, "the name is too long"},
      {EPROTO, "an unexpected error (error 71)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    detail::inject_write_failure(1, c.err);
    const auto written = write_file_atomic(tmp / "note.md", "text");
    // Cleared before the assertions, because a failing ASSERT leaves the test at once and a
    // pending failure would then hit a later write.
    detail::inject_write_failure(0, 0);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error.find(tmp.path().string()), std::string::npos) << written.error;
    EXPECT_EQ(written.code, c.err);
    EXPECT_EQ(failure_cause_english(written.code), c.shown);
    EXPECT_EQ(wren::to_utf8(failure_cause(written.code)), c.shown);
  }
  // Without an error number there is nothing to put in brackets, so the text ends after the words.
  EXPECT_EQ(failure_cause_english(0), "an unexpected error");
}

TEST(Files, ModesFollowPrivacyOfTheFolder) {
  TempFolder tmp;  // mkdtemp makes it 0700
  ASSERT_TRUE(write_file_atomic(tmp / "private", "x").ok());
  EXPECT_EQ(mode_of(tmp / "private"), 0600u);

  // The function returns an error code, which is false on success.
  ASSERT_FALSE(create_private_directories(tmp / "a" / "b"));
  EXPECT_EQ(mode_of(tmp / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp / "a" / "b"), 0700u);
  ::chmod((tmp / "a").c_str(), 0755);
  // The umask belongs to the whole process. It is fixed here so that a new file in an open folder
  // gets 0666 less 022, which is 0644, and it is put back below; the checks in between are
  // EXPECTs, so a failure cannot skip that.
  mode_t old = ::umask(022);
  EXPECT_TRUE(write_file_atomic(tmp / "a" / "export.md", "x").ok());
  EXPECT_EQ(mode_of(tmp / "a" / "export.md"), 0644u);
  ::chmod((tmp / "a" / "export.md").c_str(), 0640);
  // Replacing an existing file keeps its mode: 0640 stays, where a new file would get 0644.
  EXPECT_TRUE(write_file_atomic(tmp / "a" / "export.md", "y").ok());
  EXPECT_EQ(mode_of(tmp / "a" / "export.md"), 0640u);
  ::umask(old);

  write_bytes(tmp / "file", "");
  EXPECT_EQ(create_private_directories(tmp / "file" / "sub"), std::errc::not_a_directory);
}

}  // namespace
