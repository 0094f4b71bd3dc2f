/*
 * Checks the texts, sizes, names and decisions of the update check, mostly by running tables of
 * inputs against expected values. Two parts reach further: fetch_feed() talks to a local HTTP
 * server, and the version reader is tried on real files, among them this test program with its
 * embedded note. The tables sit on the boundaries where a result changes, so a changed limit or
 * rounding rule shows up as one named or numbered case.
 */
#include "updater/update_check.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "support/http_fixture.hpp"
#include "support/locale.hpp"
#include "support/temp_folder.hpp"

// This test program carries its own version note, 1.1 build 3, so the reader is tried on a
// real linked ELF file.
asm(R"(.pushsection .note.wrenfolio.version,"a",@note
.balign 4
.long 10
.long 12
.long 1
.asciz "Wrenfolio"
.balign 4
.long 1, 1, 3
.popsection)");

namespace wrenupdate {
namespace {

// Sets just the fields that the text, name and matching functions are tried with; the address and
// the signature keep their defaults.
AppcastItem item(std::string version, std::string short_version = "",
                 std::uint64_t length = 0) {
  AppcastItem result;
  result.version = std::move(version);
  result.short_version = std::move(short_version);
  result.enclosure_length = length;
  return result;
}

// Null and empty both give the built-in address. The limit lies between 2047 characters, which are
// taken unchanged, and 2048, which fall back to the built-in address instead of being cut.
TEST(UpdateCheckTest, FeedAddressComesFromAShortEnvironmentValue) {
  const std::string built_in = feed_url_from(nullptr);
  EXPECT_EQ(built_in.rfind("https://", 0), 0u);
  EXPECT_EQ(feed_url_from(""), built_in);
  EXPECT_EQ(feed_url_from("http://127.0.0.1:9/feed"), "http://127.0.0.1:9/feed");
  EXPECT_EQ(feed_url_from(std::string(2047, 'a').c_str()), std::string(2047, 'a'));
  EXPECT_EQ(feed_url_from(std::string(2048, 'a').c_str()), built_in);
}

TEST(UpdateCheckTest, SizesAreRoundedAndIgnoreTheUserNumberFormat) {
  // German writes a decimal comma, so "1,0 MB" would appear if the formatting followed the locale.
  const wren::testing::ScopedLocale comma("de_DE.UTF-8");  // where installed
  // Kilobytes round to the nearest, with 512 going up to 1. The unit is chosen from the raw
  // length, not the rounded one: 1048575 is a byte short of a megabyte and reads "1024 KB". The
  // decimal is dropped from 10485760 on, so a byte less still reads "10.0 MB".
  const struct {
    std::uint64_t length;
    const char* text;
  } cases[] = {
      {511, "0 KB"},           {512, "1 KB"},          {1048575, "1024 KB"},
      {1048576, "1.0 MB"},     {10485759, "10.0 MB"},  {10485760, "10 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(update_size_text(c.length), c.text) << c.length;
}

TEST(UpdateCheckTest, ProgressLayoutScalesEveryLengthOnItsOwn) {
  const auto rect = [](const ProgressRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
  };
  // A dpi of 0 counts as 96. At 144 every length grows by 1.5: 18 becomes 27, 364 becomes 546 and
  // 90 becomes 135. Bar and button keep a common right edge, 18 + 364 = 292 + 90 = 382 at 96 dpi
  // and 27 + 546 = 438 + 135 = 573 at 144.
  const struct {
    int dpi;
    int width, height;
    const char *status, *detail, *bar, *cancel;
  } cases[] = {
      {96, 400, 144, "18,18 364x18", "18,42 364x18", "18,70 364x16", "292,102 90x24"},
      {0, 400, 144, "18,18 364x18", "18,42 364x18", "18,70 364x16", "292,102 90x24"},
      {144, 600, 216, "27,27 546x27", "27,63 546x27", "27,105 546x24", "438,153 135x36"},
  };
  for (const auto& c : cases) {
    const ProgressLayout layout = progress_layout(c.dpi);
    EXPECT_EQ(layout.width, c.width) << c.dpi;
    EXPECT_EQ(layout.height, c.height) << c.dpi;
    EXPECT_EQ(rect(layout.status), c.status) << c.dpi;
    EXPECT_EQ(rect(layout.detail), c.detail) << c.dpi;
    EXPECT_EQ(rect(layout.bar), c.bar) << c.dpi;
    EXPECT_EQ(rect(layout.cancel), c.cancel) << c.dpi;
  }
}

TEST(UpdateCheckTest, ProgressCountsMegabytesOfAMillionBytes) {
  const wren::testing::ScopedLocale comma("de_DE.UTF-8");  // where installed
  // The text rounds but the bar rounds down: 2,999,999 of 3,000,000 reads "3.0 MB", while
  // 2,999,999 × 1000 / 3,000,000 gives 999. The bar therefore reaches 1000 only with the last
  // byte. A megabyte is 1,000,000 bytes here, unlike the 1,048,576 of update_size_text().
  const struct {
    std::uint64_t done, total;
    const char* text;
    int bar;
  } cases[] = {
      {0, 0, "0.0 MB", 0},
      {1'250'000, 0, "1.2 MB", 0},  // no total: the megabytes alone, the bar empty
      {1'500'000, 3'000'000, "1.5 MB of 3.0 MB", 500},
      {2'999'999, 3'000'000, "3.0 MB of 3.0 MB", 999},
      {3'000'000, 3'000'000, "3.0 MB of 3.0 MB", 1000},
      // Past 2^54 bytes done × 1000 would overflow a double's exact range, not 64 bits.
      {(1ull << 53) + 1, 1ull << 54, "9007199254.7 MB of 18014398509.5 MB", 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(c.done, c.total), c.text) << c.done;
    EXPECT_EQ(progress_value(c.done, c.total), c.bar) << c.done;
  }
}

// A length of 0 means the size is unknown and leaves out the whole size sentence.
TEST(UpdateCheckTest, AnnouncementNamesBothVersionsAndTheSize) {
  EXPECT_EQ(update_available_text(item("3", "1.1")),
            "Wrenfolio 1.1 is now available — you have 1.0.");
  EXPECT_EQ(update_available_text(item("3", "1.1", 2 * 1048576)),
            "Wrenfolio 1.1 is now available — you have 1.0. Download size: 2.0 MB.");
}

// Letters, digits, dots, hyphens and underscores survive in these cases; spaces, brackets, slashes
// and é are dropped. Without slashes "../../x" becomes the single name "....x" and cannot climb
// out of the folder. When nothing is left the name is "unknown", so a path never ends in an empty
// version.
TEST(UpdateCheckTest, NamesInTheUpdatesFolderAreSafe) {
  EXPECT_EQ(safe_version_name("1.2 (beta 3)"), "1.2beta3");
  EXPECT_EQ(safe_version_name("../../x"), "....x");
  EXPECT_EQ(safe_version_name("é /"), "unknown");
  EXPECT_EQ(safe_version_name(""), "unknown");
  EXPECT_EQ(package_file_name(item("1.2-rc_1")), "update-1.2-rc_1.zip");
  EXPECT_EQ(staging_folder_name(item("1.2 (beta 3)")), "staging-1.2beta3");
}

TEST(UpdateCheckTest, AutomaticCheckSchedule) {
  // A fixed time keeps the 599 and 600 second cases exact.
  constexpr std::int64_t kNow = 1'800'000'000;
  // The switch is a number cut towards zero, so -0.5 becomes 0 (off) and 1.9 becomes 1 (on), while
  // -1 stands for a missing setting: it checks and asks for the switch to be stored. A gap of
  // exactly 600 seconds is enough for a new check. Text that is no number must not block checking
  // for good, and neither must the smallest 64-bit value, although subtracting it from the current
  // time would overflow.
  const struct {
    const char* name;
    ScheduleInputs in;
    ScheduleAction action;
    bool store_on;
  } cases[] = {
      {"first launch", {false, 1, true, "0", kNow, false}, ScheduleAction::MarkLaunched, false},
      {"default -1", {true, -1, true, "0", kNow, false}, ScheduleAction::Check, true},
      {"-0.5 truncates to 0", {true, -0.5, true, "0", kNow, false}, ScheduleAction::Off, false},
      {"off", {true, 0, true, "0", kNow, false}, ScheduleAction::Off, false},
      {"1.9 truncates to 1", {true, 1.9, true, "0", kNow, false}, ScheduleAction::Check, false},
      {"no key", {true, 1, false, "0", kNow, false}, ScheduleAction::SkipNoKey, false},
      {"599 s", {true, 1, true, std::to_string(kNow - 599), kNow, false},
       ScheduleAction::TooSoon, false},
      {"600 s", {true, 1, true, std::to_string(kNow - 600), kNow, false},
       ScheduleAction::Check, false},
      {"corrupt time", {true, 1, true, "yesterday", kNow, false}, ScheduleAction::Check, false},
      {"huge negative time", {true, 1, true, "-9223372036854775808", kNow, false},
       ScheduleAction::Check, false},
      {"staging", {true, 1, true, "0", kNow, true}, ScheduleAction::RaiseProgress, false},
  };
  for (const auto& c : cases) {
    const ScheduleDecision decision = schedule_decision(c.in);
    EXPECT_EQ(decision.action, c.action) << c.name;
    EXPECT_EQ(decision.store_auto_check_on, c.store_on) << c.name;
  }
}

TEST(UpdateCheckTest, FeedFetchOutcomes) {
  using wren::testing::HttpReply;
  const std::string feed =
      "<rss><channel><item><sparkle:version>3</sparkle:version></item></channel></rss>";
  // The 404 carries a readable feed to show that the status decides before the body does. In "cut
  // short" the reason comes from the transfer, so its wording is left open.
  const struct {
    const char* name;
    HttpReply reply;
    bool ok;
    std::string error;  // empty: any non-empty text for a failure
  } cases[] = {
      {"feed", HttpReply(200, feed), true, ""},
      {"status", HttpReply(404, feed), false, "HTTP 404"},
      {"no items", HttpReply(200, "<rss></rss>"), false, "The update feed could not be read."},
      {"cut short", HttpReply(200, feed).chunked_and_cut(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wren::testing::HttpFixture server({c.reply});
    const FeedResult result = fetch_feed(server.url("/appcast.xml"));
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.items.empty(), !c.ok);
    // A success has to leave the error empty; a failure without a fixed text must still say
    // something.
    if (c.ok || !c.error.empty()) {
      EXPECT_EQ(result.error, c.error);
    } else {
      EXPECT_FALSE(result.error.empty());
    }
  }
}

// A failure or an up-to-date result is reported just to a user who asked. A found update is
// offered after an automatic check as well, but a build without a key cannot offer it.
TEST(UpdateCheckTest, FinishedCheckOutcome) {
  // ok, interactive, item found, key
  EXPECT_EQ(check_outcome(false, true, false, true), CheckOutcome::ShowError);
  EXPECT_EQ(check_outcome(false, false, false, true), CheckOutcome::Nothing);
  EXPECT_EQ(check_outcome(true, false, true, true), CheckOutcome::Offer);
  EXPECT_EQ(check_outcome(true, true, true, false), CheckOutcome::WithoutKey);
  EXPECT_EQ(check_outcome(true, true, false, true), CheckOutcome::UpToDate);
  EXPECT_EQ(check_outcome(true, false, false, true), CheckOutcome::Nothing);
}

// A version with a dot is compared with major and minor, one without a dot with the build. "7b"
// counts as 7, and "9" fails on the build although its short version fits. The short version steps
// in when the main one cannot be read, as with "x.y". A block that was not read matches nothing,
// not even "0.0", but its text is still written.
TEST(UpdateCheckTest, VersionBlockMatching) {
  const VersionBlock block{true, 1, 2, 7};
  std::string text;
  EXPECT_TRUE(block.matches(item("7"), &text));
  EXPECT_EQ(text, "1.2 (build 7)");
  EXPECT_TRUE(block.matches(item("7b")));
  EXPECT_FALSE(block.matches(item("8")));
  EXPECT_TRUE(block.matches(item("1.2.0")));
  EXPECT_FALSE(block.matches(item("9", "1.2")));  // a dot-less version is a build number
  EXPECT_TRUE(block.matches(item("x.y", "1.2.0")));
  EXPECT_FALSE(block.matches(item("1.3")));
  EXPECT_FALSE(VersionBlock{}.matches(item("0.0"), &text));
  EXPECT_EQ(text, "0.0 (build 0)");
}

TEST(UpdateCheckTest, VersionNoteIsReadFromAnElfProgram) {
  const VersionBlock own = read_version_block("/proc/self/exe");
  ASSERT_TRUE(own.ok);
  EXPECT_EQ(own.major, 1u);
  EXPECT_EQ(own.minor, 1u);
  EXPECT_EQ(own.build, 3u);

  const std::string bytes = wren::testing::read_bytes("/proc/self/exe");
  // The length is given because the literal contains zero bytes. The name fills 12 bytes with its
  // padding, major and minor take 4 each, so the build begins at offset 12 + 4 + 4 = 20, where its
  // low byte is patched below.
  const std::string marker("Wrenfolio\0\0\0\x01\0\0\0\x01\0\0\0\x03\0\0\0", 22);
  const std::size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  std::string patched = bytes;
  patched[at + 20] = 9;
  EXPECT_EQ(parse_version_block(patched).build, 9u);
  patched = bytes;
  patched[at] = 'X';  // another owner's note
  EXPECT_FALSE(parse_version_block(patched).ok);
  EXPECT_FALSE(parse_version_block(bytes.substr(0, 200)).ok);  // section table cut off
  EXPECT_FALSE(parse_version_block("just some text").ok);

  // The real program is at 1.0 build 2, below the 1.1 build 3 that the test packages carry.
  const VersionBlock program = read_version_block(WREN_PROGRAM);
  ASSERT_TRUE(program.ok);
  EXPECT_EQ(program.major, 1u);
  EXPECT_EQ(program.minor, 0u);
  EXPECT_EQ(program.build, 2u);

  wren::testing::TempFolder dir;
  wren::testing::write_bytes(dir / "notes.txt", "plain text\n");
  // A text file and a missing file both come back as not ok, so a caller needs no check of its own
  // beforehand.
  EXPECT_FALSE(read_version_block((dir / "notes.txt").string()).ok);
  EXPECT_FALSE(read_version_block((dir / "missing").string()).ok);
}

}  // namespace
}  // namespace wrenupdate
