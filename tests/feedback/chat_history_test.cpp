/*
 * Checks how the chat history is written to JSON and read back, and how status lines, message
 * times and file sizes turn into text. Most cases build entries with entry(), pass them through
 * the function under test and compare exact strings or fields, so spacing and member order count.
 * The message time cases share a fixture that pins ICU's default zone to UTC and switches locale
 * variables. Status and size texts follow the process-wide interface language, so the cases that
 * compare words set it first.
 */
#include "feedback/chat_history.hpp"

#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/localisation.hpp"
#include "support/environment.hpp"

namespace {

using wrenfeedback::ChatEntry;

// The defaults describe a message whose outcome is unknown: ok is a tri-state, with 1 for sent, 0
// for failed and -1 for not known yet.
ChatEntry entry(std::string text, double ts, int ok = -1, bool queued = false,
                std::string err = {}, int images = 0) {
  ChatEntry e;
  e.text = std::move(text);
  e.time_id = ts;
  e.ok = ok;
  e.queued = queued;
  e.err = std::move(err);
  e.image_count = images;
  return e;
}

TEST(ChatHistory, WritesOnlyTheMembersThatCarrySomething) {
  const std::vector<ChatEntry> entries = {
      entry("hi \"there\"", 1700000000000.5, 1, false, {}, 2),
      entry("queued", 2, -1, true, "timeout"),
      entry("failed", 3, 0, false, "HTTP 500"),
      entry("unknown", 4, -1, false),
  };
  // text, imageCount and ts appear in every object, even with a count of 0. ok is left out at -1,
  // err when empty and queued when false, which is why the last object ends after ts. A fractional
  // time keeps its .5, while a whole one is written without a decimal point.
  EXPECT_EQ(wrenfeedback::chat_history_json(entries),
            R"([{"text":"hi \"there\"","imageCount":2,"ok":true,"ts":1700000000000.5},)"
            R"({"text":"queued","imageCount":0,"ts":2,"err":"timeout","queued":true},)"
            R"({"text":"failed","imageCount":0,"ok":false,"ts":3,"err":"HTTP 500"},)"
            R"({"text":"unknown","imageCount":0,"ts":4}])");
}

TEST(ChatHistory, KeepsTheLastFiftyAndReadsThemBackUnchanged) {
  std::vector<ChatEntry> entries;
  // The remainders walk through the field combinations: i = 1, 2, 3 give ok 0, 1, -1, and queued
  // is true exactly where ok is -1. Odd messages carry an error, and image counts run from 0 to 3.
  for (int i = 1; i <= 60; ++i)
    entries.push_back(entry("message " + std::to_string(i), 1000.25 * i, i % 3 - 1, i % 3 == 0,
                            i % 2 ? "why " + std::to_string(i) : "", i % 4));
  std::vector<ChatEntry> back;
  ASSERT_TRUE(wrenfeedback::parse_chat_history(wrenfeedback::chat_history_json(entries), back));
  ASSERT_EQ(back.size(), 50u);
  for (std::size_t i = 0; i < back.size(); ++i) {
    // Sixty entries go in and fifty come out, so the first ten are dropped and back[0] must match
    // entries[10], which is "message 11".
    const ChatEntry& want = entries[i + 10];
    EXPECT_EQ(back[i].text, want.text);
    EXPECT_EQ(back[i].time_id, want.time_id);
    EXPECT_EQ(back[i].ok, want.ok);
    EXPECT_EQ(back[i].queued, want.queued);
    EXPECT_EQ(back[i].err, want.err);
    EXPECT_EQ(back[i].image_count, want.image_count);
  }
  EXPECT_EQ(back.front().text, "message 11");
  // The limit applies to the written text; the caller's vector keeps its sixty entries.
  EXPECT_EQ(entries.size(), 60u);
}

TEST(ChatHistory, UnknownStateReadsBackAsUnknownAndShowsAnEllipsis) {
  std::vector<ChatEntry> back;
  ASSERT_TRUE(wrenfeedback::parse_chat_history(
      wrenfeedback::chat_history_json({entry("pending", 5, -1, false)}), back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].ok, -1);
  EXPECT_FALSE(back[0].queued);
  EXPECT_EQ(wrenfeedback::status_line(back[0], "T"), "T  …");
}

TEST(ChatHistory, SkipsUnusableElementsAndRefusesWhatIsNoArray) {
  // Starting with a leftover entry shows that a refused text still empties the output instead of
  // leaving old messages in it.
  std::vector<ChatEntry> back{entry("stale", 1)};
  EXPECT_FALSE(wrenfeedback::parse_chat_history("", back));
  EXPECT_TRUE(back.empty());
  for (const char* bad : {"{\"text\":\"a\",\"ts\":1}", "[", "42", "\"x\""}) {
    EXPECT_FALSE(wrenfeedback::parse_chat_history(bad, back)) << bad;
    EXPECT_TRUE(back.empty());
  }
  // An element needs a string text and a numeric ts, so the first five are skipped without failing
  // the whole array. In the last one the optional members have the wrong types and fall back to
  // their defaults one by one, and the message itself survives.
  ASSERT_TRUE(wrenfeedback::parse_chat_history(
      R"([{"text":"no ts"},{"text":"string ts","ts":"5"},{"ts":6},7,null,)"
      R"({"text":"kept","ts":8,"imageCount":"3","ok":"yes","err":9,"queued":1}])",
      back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].text, "kept");
  EXPECT_EQ(back[0].time_id, 8);
  EXPECT_EQ(back[0].image_count, 0);
  EXPECT_EQ(back[0].ok, -1);
  EXPECT_EQ(back[0].err, "");
  EXPECT_FALSE(back[0].queued);
  // An empty array is a valid history, unlike an empty string: the call succeeds and clears the
  // entry left from the parse above.
  EXPECT_TRUE(wrenfeedback::parse_chat_history("[]", back));
  EXPECT_TRUE(back.empty());
}

TEST(ChatHistory, ImageCountsOutsideThirtyTwoBitsReadAsNone) {
  std::vector<ChatEntry> back;
  ASSERT_TRUE(wrenfeedback::parse_chat_history(
      R"([{"text":"a","ts":1,"imageCount":1e300},{"text":"b","ts":2,"imageCount":-1e20},)"
      R"({"text":"c","ts":3,"imageCount":2147483648},{"text":"d","ts":4,"imageCount":2147483647},)"
      R"({"text":"e","ts":5,"imageCount":-2147483648},{"text":"f","ts":6,"imageCount":3.9}])",
      back));
  ASSERT_EQ(back.size(), 6u);
  // The range is checked before the conversion to int: 2147483648 is one too many and gives 0,
  // while both limits are kept. Fractions are cut, not rounded, so 3.9 gives 3. The minimum is
  // written as a subtraction because 2147483648 does not fit an int.
  const int want[] = {0, 0, 0, 2147483647, -2147483647 - 1, 3};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(back[i].image_count, want[i]) << i;
}

TEST(StatusLine, ShowsAttachmentsTimeAndState) {
  wren::set_ui_language("en");
  EXPECT_EQ(wrenfeedback::status_line(entry("x", 1, 1, false, {}, 2), "Mar 4, 2026, 2:07 PM"),
            "📎2  Mar 4, 2026, 2:07 PM  ✓ sent");
  EXPECT_EQ(wrenfeedback::status_line(entry("x", 1, 0), "T"), "T  ✗ failed");
  EXPECT_EQ(wrenfeedback::status_line(entry("x", 1, -1, true), "T"), "T  ⏳ queued");
  // With no images the paperclip part vanishes, but an empty time still leaves the two separating
  // spaces in front of the state.
  EXPECT_EQ(wrenfeedback::status_line(entry("x", 1, 1, false, {}, 0), ""), "  ✓ sent");
}

class MessageTime : public ::testing::Test {
 protected:
  // ICU reads TZ once per process: the zone is set through ICU itself.
  void SetUp() override {
    saved_.reset(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
  }
  // ICU takes ownership of the zone passed to adoptDefault, so the pointer is released; if saved_
  // kept it, the zone would be deleted twice.
  void TearDown() override { icu::TimeZone::adoptDefault(saved_.release()); }

  // Builds the expected text directly with ICU, so the German cases do not depend on one ICU
  // release's wording. Both format calls append to the same string, which places the time after
  // the comma.
  static std::string icu_text(const char* tag, double ms) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    icu::SimpleDateFormat date(u"MMM d, yyyy", locale, status);
    std::unique_ptr<icu::DateFormat> time(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    icu::UnicodeString text;
    date.format(ms, text);
    text.append(u", ");
    time->format(ms, text);
    std::string out;
    return text.toUTF8String(out);
  }

  std::unique_ptr<icu::TimeZone> saved_;
  wren::testing::ScopedEnvironment env_;
};

TEST_F(MessageTime, FollowsTheUsersLocaleInTheDefaultZone) {
  const double ms = 1772633220000.75;  // 2026-03-04 14:07:00.750 UTC
  env_.set("LC_ALL", "en_US.UTF-8");
  EXPECT_EQ(wrenfeedback::message_time_text(ms), "Mar 4, 2026, 2:07\u202FPM");
  // The codeset and the @euro modifier play no part in the choice of locale: the result equals
  // plain de-DE.
  env_.set("LC_ALL", "de_DE.UTF-8@euro");
  EXPECT_EQ(wrenfeedback::message_time_text(ms), icu_text("de-DE", 1772633220000));
  EXPECT_NE(wrenfeedback::message_time_text(ms).find("14:07"), std::string::npos);
  // LC_ALL wins over LC_MESSAGES, so "C" gives the en-US form although LC_MESSAGES asks for
  // German. Once LC_ALL is removed below, LC_MESSAGES decides.
  env_.set("LC_ALL", "C");
  env_.set("LC_MESSAGES", "de_DE");
  EXPECT_EQ(wrenfeedback::message_time_text(ms), icu_text("en-US", 1772633220000));
  env_.set("LC_ALL", nullptr);
  EXPECT_EQ(wrenfeedback::message_time_text(ms), icu_text("de-DE", 1772633220000));
}

TEST_F(MessageTime, TimesOutsideSixtyFourBitMillisecondsHaveNoText) {
  env_.set("LC_ALL", "en_US.UTF-8");
  // 1e19 lies beyond the 64-bit limit of about 9.22e18, and NaN compares false with any bound, so
  // a range check must be phrased to reject it too.
  for (double ms : {1e19, -1e19, std::numeric_limits<double>::infinity(),
                    std::numeric_limits<double>::quiet_NaN()})
    EXPECT_EQ(wrenfeedback::message_time_text(ms), "") << ms;
  // Zero is a real time, the start of the epoch, and is not treated as missing.
  EXPECT_EQ(wrenfeedback::message_time_text(0), "Jan 1, 1970, 12:00\u202FAM");
}

TEST(SizeText, CountsInThousands) {
  wren::set_ui_language("en");
  // Units step by 1000 and are chosen before rounding, so 999999 bytes is 999.999 KB and shows as
  // "1000 KB", not "1 MB". Megabytes carry one decimal unless it is zero (5242880 gives 5.2), and
  // gigabytes show two.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},           {1, "1 byte"},           {999, "999 bytes"},
      {1000, "1 KB"},           {999999, "1000 KB"},     {1000000, "1 MB"},
      {5000000, "5 MB"},        {5242880, "5.2 MB"},     {104857600, "104.9 MB"},
      {999999999, "1000 MB"}, {2500000000, "2.50 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrenfeedback::size_text(c.bytes), c.text) << c.bytes;
  wren::set_ui_language("de");
  EXPECT_EQ(wrenfeedback::size_text(1), "1 Byte");
  EXPECT_EQ(wrenfeedback::size_text(7), "7 Bytes");
  // The language outlives this test, so English is put back for those that run after it.
  wren::set_ui_language("en");
}

}  // namespace
