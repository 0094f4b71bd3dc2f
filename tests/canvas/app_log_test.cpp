/*
 * Runs the log writer against a scoped data folder and checks what lands in the file and on
 * standard error. A message goes through `app_log`, which stamps it, escapes and cuts it, ends it
 * with CRLF and appends it; the tests read the bytes back through `data.log_file()` and swap the
 * time stamps for a marker where they compare exact text. The scoped folder has to exist before
 * the first call in a test. Standard error capture is global to the process, so it is opened and
 * closed around the calls, with threads joined before it is read.
 */
#include "canvas/app_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/data_folder.hpp"

namespace {

using wren::testing::read_bytes;
using wren::testing::ScopedDataFolder;

TEST(AppLog, FirstLineCreatesPrivateLogFileWithOneRecord) {
  ScopedDataFolder data;
  ::testing::internal::CaptureStderr();
  wrenwin::app_log("canvas ready (software)");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Wrenfolio canvas] canvas ready (software)\n");

  const std::string text = read_bytes(data.log_file());
  // `regex_match` has to cover the whole file, so a second record, a bare LF or a stray byte would
  // fail here.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  canvas ready \(software\)\r\n)")))
      << text;
  struct stat st{};
  ASSERT_EQ(::stat(data.log_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((data.path() / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AppLog, StampsLocalTimeAndKeepsEmptyRecordsAndEveryRecordOnOneLine) {
  ScopedDataFolder data;
  ::setenv("TZ", "UTC-14", 1);  // far from UTC, so a UTC stamp would show
  ::tzset();
  // Taken before the writes, so the day worked out below belongs to the moment just before the
  // first stamp.
  std::time_t before = std::time(nullptr);
  wrenwin::app_log("");
  wrenwin::app_log("one\ntwo");
  ::unsetenv("TZ");
  ::tzset();

  const std::string text = read_bytes(data.log_file());
  // An empty record still carries 19 characters of stamp and two spaces, which makes 21 before its
  // line end.
  ASSERT_GE(text.size(), 21u);
  std::tm local{};
  // POSIX zone strings have the sign reversed, so UTC-14 is 14 hours ahead. Adding them and
  // splitting with `gmtime_r` gives local time without asking the zone code under test: 12:00 UTC
  // on the 1st becomes 02:00 on the 2nd.
  std::time_t t = before + 14 * 3600;
  ::gmtime_r(&t, &local);
  char day[48];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  EXPECT_EQ(text.substr(0, 10), day);
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  )");
  EXPECT_EQ(std::regex_replace(text, stamp, "<t>"), "<t>\r\n<t>one\\ntwo\r\n");
}

TEST(AppLog, ControlCharactersCannotForgeARecordAndLongValuesAreCut) {
  // Control characters, line separators and direction overrides come out as visible escapes, and
  // bytes that are not valid UTF-8 as `\xNN`. Printable non-ASCII text and a plain backslash pass
  // unchanged, so an escape in the log cannot be told from the same characters typed by hand.
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\n2026-01-01 00:00:00  forged", "a\\r\\n2026-01-01 00:00:00  forged"},
      {"tab\tesc\x1b[31mred\x7f", "tab\\tesc\\x1B[31mred\\x7F"},
      {"c1\xc2\x85 ls\xe2\x80\xa8 rlo\xe2\x80\xae", "c1\\u0085 ls\\u2028 rlo\\u202E"},
      {"bad \xff\xc3", "bad \\xFF\\xC3"},
      {"caf\xc3\xa9 \xe2\x9c\x93 \\ kept", "caf\xc3\xa9 \xe2\x9c\x93 \\ kept"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(wrenwin::log_value(value), expected);
  std::string long_title;
  for (int i = 0; i < 1500; ++i) long_title += "\xc3\xa9";  // 1,500 characters, 3,000 bytes
  const std::string cut = wrenwin::log_value(long_title);
  // The cut falls after 1,000 characters of two bytes each, hence 2,000 bytes, while the suffix
  // gives the full length in characters.
  EXPECT_EQ(cut, long_title.substr(0, 2000) + "… (1500 characters)");

  ScopedDataFolder data;
  ::testing::internal::CaptureStderr();
  wrenwin::app_log(std::string(20000, 'x'));
  ::testing::internal::GetCapturedStderr();
  const std::string text = read_bytes(data.log_file());
  EXPECT_NE(text.find(std::string(10000, 'x') + "… (20000 characters)\r\n"), std::string::npos);
  // Together with the line above this pins the cut at exactly 10,000: that many are found, one
  // more is not.
  EXPECT_EQ(text.find(std::string(10001, 'x')), std::string::npos);
}

TEST(AppLog, AFullLogIsKeptAsTheOneBeforeAndANewOneBegun) {
  ScopedDataFolder data;
  ::testing::internal::CaptureStderr();
  wrenwin::app_log("first");
  // Grows the file to exactly 5 MiB, the size at which the next record must go to a new file.
  std::filesystem::resize_file(data.log_file(), 5 * 1024 * 1024);
  wrenwin::app_log("after the limit");
  wrenwin::app_log("next");
  ::testing::internal::GetCapturedStderr();
  std::filesystem::path before = data.log_file();
  // `+=` appends to the file name itself; `/=` would name a child of the log file.
  before += ".1";
  EXPECT_EQ(std::filesystem::file_size(before), 5u * 1024 * 1024);
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  )");
  EXPECT_EQ(std::regex_replace(read_bytes(data.log_file()), stamp, "<t>"),
            "<t>after the limit\r\n<t>next\r\n");
}

TEST(AppLog, WithoutDataFolderWritesStandardErrorOnly) {
  ScopedDataFolder data(false);
  ::testing::internal::CaptureStderr();
  wrenwin::app_log("no folder");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Wrenfolio canvas] no folder\n");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "logs"));
}

TEST(AppLog, AFifoAtTheLogIsNeverWaitedOn) {
  ScopedDataFolder data;
  std::filesystem::create_directories(data.log_file().parent_path());
  ASSERT_EQ(::mkfifo(data.log_file().c_str(), 0600), 0);
  // Without a reader an open for writing would wait for one for ever.
  auto logging = std::async(std::launch::async, [] {
    ::testing::internal::CaptureStderr();
    wrenwin::app_log("into a FIFO");
    return ::testing::internal::GetCapturedStderr();
  });
  // A blocked writer would also block the future's destructor, hanging the whole run. On a timeout
  // the non-blocking reader lets the writer's open finish, and it is closed only after the task
  // has ended.
  if (logging.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the log waits on the FIFO";
    const int release = ::open(data.log_file().c_str(), O_RDONLY | O_NONBLOCK);
    logging.wait();
    ::close(release);
  }
  EXPECT_EQ(logging.get(), "[Wrenfolio canvas] into a FIFO\n");  // standard error still has it
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(data.log_file())));
}

TEST(AppLog, RecreatesDeletedFileAndKeepsRecordsOfConcurrentThreadsWhole) {
  ScopedDataFolder data;
  wrenwin::app_log("gone soon");
  std::filesystem::remove(data.log_file());

  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i)
        wrenwin::app_log("thread " + std::to_string(t) + std::string(200, 'x'));
    });
  for (auto& th : threads) th.join();
  ::testing::internal::GetCapturedStderr();

  const std::string text = read_bytes(data.log_file());
  const std::regex record(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  thread [0-3]x{200}\r\n)");
  auto begin = std::sregex_iterator(text.begin(), text.end(), record);
  std::size_t covered = 0;
  int count = 0;
  // Counting matches alone would miss torn text between them. 4 threads × 50 records give 200, and
  // the matched lengths must add up to the file: 231 bytes a record, 46,200 in all.
  for (auto it = begin; it != std::sregex_iterator(); ++it, ++count) covered += it->length();
  EXPECT_EQ(count, 200);
  EXPECT_EQ(covered, text.size());
}

}  // namespace
