/*
 * Checks how reports wait on disk until they are delivered. The first group covers the outbox
 * functions that name, write, list and read entry files; the second runs a ReportSender against a
 * loopback server. enqueue() stores a report as an entry, the sender posts stored entries in name
 * order, and an outcome is announced through the notice as a ticket and a status: 1 sent, 2 kept
 * for a retry, 3 failed. take_result() then hands out the details once per ticket. Tests stop the
 * sender before they look at results or at the folder, so nothing changes under them.
 */
#include "feedback/report_sender.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "feedback/http_transport.hpp"
#include "feedback/outbox.hpp"
#include "support/environment.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using wren::testing::HttpFixture;
using wren::testing::HttpReply;
using wrenfeedback::ReportSender;
using wrenfeedback::SendResult;

// ---- The outbox ----------------------------------------------------------------------------

TEST(Outbox, EntryNameSortsByEnqueueTime) {
  // The enqueue time comes first and is padded to 15 digits, so plain text order is time order:
  // without the zeros, 5 would sort after 1718900000123. The report's id follows without padding
  // and without its fraction.
  EXPECT_EQ(wrenfeedback::outbox_entry_name(1718900000123, 1718899999870.4, "3FA2C9D1"),
            "001718900000123-1718899999870-3FA2C9D1.json");
  EXPECT_EQ(wrenfeedback::outbox_entry_name(5, 0, "00000000"), "000000000000005-0-00000000.json");
  std::string id = wrenfeedback::request_id();
  EXPECT_EQ(id.size(), 8u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  EXPECT_NE(wrenfeedback::request_id(), id);
}

TEST(Outbox, EntryTextIsConcatenatedAndReadsBack) {
  // Here the id comes before the enqueue time, the reverse of outbox_entry_name(). Swapping the
  // two would still compile.
  std::string text = wrenfeedback::outbox_entry_json(1718899999870, 1718900000123,
                                                     R"({"type":"feedback","b":1, "a":[2]})");
  // The payload is pasted in as it stands, with its uneven spacing. Reading the entry parses it
  // and writes it out again, which is where the spaces go.
  EXPECT_EQ(text, R"({"id":1718899999870,"enqueuedAt":1718900000123,"attempts":0,"payload":)"
                  R"({"type":"feedback","b":1, "a":[2]}})");
  double id = 0;
  std::string payload;
  ASSERT_TRUE(wrenfeedback::parse_outbox_entry(text, &id, &payload));
  EXPECT_EQ(id, 1718899999870);
  EXPECT_EQ(payload, R"({"type":"feedback","b":1,"a":[2]})");  // compact, members in order

  struct Case {
    const char* text;
    bool ok;
    double id;
  } cases[] = {
      {R"({"payload":{}})", true, 0},
      {R"({"id":"7","payload":{}})", true, 0},
      {R"({"id":7,"payload":"text"})", false, 0},
      {R"({"id":7})", false, 0},
      {"not json", false, 0},
      {"[1]", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at -1, so an expected 0 proves that the function wrote it. An id that is absent or
    // not a number gives 0 and the entry is still good, whereas a payload that is not an object
    // makes it unreadable.
    double time_id = -1;
    EXPECT_EQ(wrenfeedback::parse_outbox_entry(c.text, &time_id, &payload), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(time_id, c.id) << c.text;
    }
  }
}

TEST(Outbox, ListingTakesOnlyEntryFilesInNameOrder) {
  wren::testing::TempFolder folder;
  std::string dir = (folder / "outbox").string();
  std::string first, second;
  // The later entry is written first, so the order checked below can come only from the names and
  // not from the order of creation.
  ASSERT_TRUE(wrenfeedback::write_outbox_entry(dir, 2, 200, "{}", "BBBBBBBB", &second));
  ASSERT_TRUE(wrenfeedback::write_outbox_entry(dir, 1, 100, "{}", "AAAAAAAA", &first));
  // Five things a listing must pass over: a temporary file, a name that is nothing but the
  // extension, an extension in capitals, a folder, and a symbolic link, even though the link leads
  // to a real entry.
  wren::testing::write_bytes(fs::path(dir) / ".x.json.tmp", "{}");
  wren::testing::write_bytes(fs::path(dir) / ".json", "{}");
  wren::testing::write_bytes(fs::path(dir) / "upper.JSON", "{}");
  fs::create_directory(fs::path(dir) / "folder.json");
  fs::create_symlink(first, fs::path(dir) / "zz-link.json");
  EXPECT_EQ(wrenfeedback::list_outbox(dir), (std::vector<std::string>{first, second}));
  EXPECT_TRUE(wrenfeedback::list_outbox("").empty());

  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Reports can hold private text, so the folder and its entries are open to their owner only. The
  // mask strips the file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Outbox, FolderFollowsTheDataHomeButNotTheDevOverride) {
  wren::testing::ScopedEnvironment env;
  // Set throughout but expected to have no effect on the outbox.
  env.set("WREN_DEV_DATA_DIR", "/elsewhere");
  env.set("XDG_DATA_HOME", "/data/");
  env.set("HOME", "/home/u");
  EXPECT_EQ(wrenfeedback::outbox_dir(), "/data/Wrenfolio/feedback-outbox");
  // A relative data home is ignored and the folder under HOME is used. With HOME gone as well
  // there is no folder at all, and ensure_directory() refuses the empty path.
  env.set("XDG_DATA_HOME", "relative");
  EXPECT_EQ(wrenfeedback::outbox_dir(), "/home/u/.local/share/Wrenfolio/feedback-outbox");
  env.set("HOME", nullptr);
  EXPECT_EQ(wrenfeedback::outbox_dir(), "");
  EXPECT_FALSE(wrenfeedback::ensure_directory(""));
}

// ---- The sender ----------------------------------------------------------------------------

// Collects the sender's notices; the test waits for them.
class Notices {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive the sender
  // that calls it. In the tests below the sender is a local variable and the notices belong to the
  // fixture, which is destroyed later.
  wrenfeedback::ResultNotice notice() {
    return [this](std::uint32_t ticket, std::int32_t status) {
      std::lock_guard<std::mutex> guard(lock_);
      seen_.emplace_back(ticket, status);
      changed_.notify_all();
    };
  }
  // The first `count` notices, waiting up to ten seconds for them.
  std::vector<std::pair<std::uint32_t, std::int32_t>> wait_for(std::size_t count) {
    std::unique_lock<std::mutex> guard(lock_);
    // Running out of time is not an error here: the list is returned as it is, shorter or longer
    // than asked. That is why callers assert the size before they index it.
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> guard(lock_);
    return seen_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::uint32_t, std::int32_t>> seen_;
};

// The service at a loopback server, with a key; the outbox in a temporary folder.
class SenderTest : public ::testing::Test {
 protected:
  // The address ends in a slash, which the endpoint code drops, so posts go to "/report" and not
  // "//report".
  void use(HttpFixture& server) { env_.set("WREN_FEEDBACK_ENDPOINT", server.url("/").c_str()); }
  void SetUp() override {
    // The key is shared by the whole process, so it is kept here and put back in TearDown(). The
    // off switch is cleared because a value inherited from the shell would keep every sender from
    // starting.
    saved_key_ = wrenfeedback::ingest_key();
    wrenfeedback::detail::set_ingest_key("0123456789abcdef0123456789abcdef");
    env_.set("WREN_FEEDBACK_OFF", nullptr);
  }
  void TearDown() override { wrenfeedback::detail::set_ingest_key(saved_key_); }

  std::string outbox() const { return (folder_ / "outbox").string(); }
  // Retry delays of 20 and 40 ms stand in for a schedule that begins at 15 seconds.
  std::vector<std::chrono::milliseconds> fast() const {
    return {std::chrono::milliseconds(20), std::chrono::milliseconds(40)};
  }
  SendResult take(ReportSender& sender, std::uint32_t ticket) {
    SendResult result;
    // Taking a result removes it, so a test can do this once per ticket. An unknown ticket is
    // recorded as a failure and a default result is returned.
    EXPECT_TRUE(sender.take_result(ticket, &result)) << ticket;
    return result;
  }

  wren::testing::ScopedEnvironment env_;
  wren::testing::TempFolder folder_;
  std::string saved_key_;
  Notices notices_;
};

// One report gives two notices, first status 2 for the 503 and then status 1 for the delivery.
// Each has its own ticket, so the first result can still be taken after the second has arrived.
// The posted body is the bare payload, without the id and times that wrap it on disk.
TEST_F(SenderTest, BusyServerIsRetriedUntilTheReportIsSent) {
  HttpFixture server({HttpReply(503), HttpReply(200, "{\"ok\":true}")});
  use(server);
  ReportSender sender(outbox(), fast());
  ASSERT_TRUE(sender.start(notices_.notice()));
  ASSERT_TRUE(sender.enqueue(42, R"({"type":"feedback"})"));
  auto seen = notices_.wait_for(2);
  sender.stop();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].second, 2);
  EXPECT_EQ(seen[1].second, 1);
  SendResult queued = take(sender, seen[0].first);
  EXPECT_EQ(queued.time_id, 42);
  EXPECT_EQ(queued.detail, "the server is busy (HTTP 503) — will retry");
  EXPECT_EQ(take(sender, seen[1].first).detail, "");
  EXPECT_TRUE(wrenfeedback::list_outbox(outbox()).empty());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/report");
  EXPECT_EQ(requests[1].body, R"({"type":"feedback"})");
  EXPECT_EQ(requests[1].header("x-api-key"), "0123456789abcdef0123456789abcdef");
}

TEST_F(SenderTest, StopAbandonsAPostThatDripsAndKeepsItsEntry) {
  HttpFixture server({HttpReply(200, "{\"ok\":true}").dripping(true, 500)});
  use(server);
  ReportSender sender(outbox(), fast());
  ASSERT_TRUE(sender.start(notices_.notice()));
  ASSERT_TRUE(sender.enqueue(7, R"({"type":"feedback"})"));
  // Makes sure the post is under way; a stop before that would prove nothing about abandoning it.
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  sender.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(sender.running());
  // An abandoned post has no outcome: it is neither announced nor removed, so the entry is left
  // for a later start.
  EXPECT_EQ(notices_.count(), 0u);
  EXPECT_EQ(wrenfeedback::list_outbox(outbox()).size(), 1u);
}

TEST_F(SenderTest, ARetryEndsThePassAndLaterEntriesWait) {
  HttpFixture server({HttpReply(503)});
  use(server);
  // These entries exist before the sender does, so start() alone must set off their delivery.
  ASSERT_TRUE(wrenfeedback::write_outbox_entry(outbox(), 1, 100, "{}", "AAAAAAAA", nullptr));
  ASSERT_TRUE(wrenfeedback::write_outbox_entry(outbox(), 2, 200, "{}", "BBBBBBBB", nullptr));
  // The delay of 30 seconds keeps the sender waiting while the test stops it. A second request at
  // the server could then come only from the same pass going on to the next entry.
  ReportSender sender(outbox(), {std::chrono::seconds(30)});
  ASSERT_TRUE(sender.start(notices_.notice()));
  auto seen = notices_.wait_for(1);
  sender.stop();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(take(sender, seen[0].first).time_id, 1);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(wrenfeedback::list_outbox(outbox()).size(), 2u);
}

// A refusal is final, so the entry is removed at once instead of being tried again with the same
// result.
TEST_F(SenderTest, RefusedReportFailsWithTheServersReasonAndIsDropped) {
  HttpFixture server({HttpReply(403, R"({"error":"x"})")});
  use(server);
  ReportSender sender(outbox(), fast());
  ASSERT_TRUE(sender.start(notices_.notice()));
  sender.enqueue(7, "{}");
  auto seen = notices_.wait_for(1);
  sender.stop();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, 3);
  EXPECT_EQ(take(sender, seen[0].first).detail, "the server refused this app’s key (HTTP 403) — x");
  EXPECT_TRUE(wrenfeedback::list_outbox(outbox()).empty());
}

TEST_F(SenderTest, DamagedEntriesAreDeletedWithoutAResultAndLeftoversKeepTheirId) {
  HttpFixture server({HttpReply(200)});
  use(server);
  fs::create_directories(outbox());
  // Both damaged names sort before the good entry, so the sender has to get past them to reach it.
  // They cause neither a post nor a notice.
  wren::testing::write_bytes(fs::path(outbox()) / "000000000000001-1-AAAAAAAA.json", "not json");
  wren::testing::write_bytes(fs::path(outbox()) / "000000000000002-2-AAAAAAAA.json",
                             R"({"id":2,"payload":"text"})");
  ASSERT_TRUE(
      wrenfeedback::write_outbox_entry(outbox(), 1234, 300, R"({"a": 1})", "CCCCCCCC", nullptr));
  ReportSender sender(outbox(), fast());
  ASSERT_TRUE(sender.start(notices_.notice()));
  auto seen = notices_.wait_for(1);
  sender.stop();
  ASSERT_EQ(seen.size(), 1u);
  SendResult sent = take(sender, seen[0].first);
  EXPECT_EQ(sent.time_id, 1234);
  EXPECT_EQ(sent.status, 1);
  ASSERT_EQ(server.requests().size(), 1u);
  // The payload was stored as {"a": 1}; it is parsed on the way out and sent in compact form.
  EXPECT_EQ(server.requests()[0].body, R"({"a":1})");
  EXPECT_TRUE(wrenfeedback::list_outbox(outbox()).empty());
}

TEST_F(SenderTest, UnstorableReportFailsSoTheChatCanOfferRetry) {
  HttpFixture server({HttpReply(200)});
  use(server);
  wren::testing::write_bytes(folder_ / "a-file", "x");
  // The path runs through an ordinary file, so the outbox folder can never be created and no entry
  // can be saved.
  ReportSender sender((folder_ / "a-file" / "outbox").string(), fast());
  ASSERT_TRUE(sender.start(notices_.notice()));
  for (int i = 1; i <= 70; ++i) sender.enqueue(i, "{}");
  auto seen = notices_.wait_for(70);
  sender.stop();
  ASSERT_EQ(seen.size(), 70u);
  EXPECT_EQ(seen[0].second, 3);
  SendResult ignored;
  // Only the latest 64 results are kept. Of 70, tickets 1 to 6 are gone and 7 is the oldest left;
  // tickets count from 1, so here ticket and id agree.
  for (std::uint32_t ticket = 1; ticket <= 6; ++ticket)
    EXPECT_FALSE(sender.take_result(ticket, &ignored)) << ticket;  // pruned
  SendResult seventh = take(sender, 7);
  EXPECT_EQ(seventh.status, 3);
  EXPECT_EQ(seventh.detail, "could not be saved to disk");
  EXPECT_EQ(seventh.time_id, 7);
  EXPECT_FALSE(sender.take_result(7, &ignored));  // taken once
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SenderTest, StopRefusesNewReportsAndANewStartSendsAtOnce) {
  HttpFixture server({HttpReply(200)});
  use(server);
  ReportSender sender(outbox(), fast());
  EXPECT_FALSE(sender.enqueue(1, "{}"));  // not running yet
  ASSERT_TRUE(sender.start(notices_.notice()));
  EXPECT_TRUE(sender.running());
  // Starting a sender that already runs succeeds.
  EXPECT_TRUE(sender.start(notices_.notice()));
  sender.stop();
  EXPECT_FALSE(sender.running());
  EXPECT_FALSE(sender.enqueue(1, "{}"));
  ASSERT_TRUE(sender.start(notices_.notice()));
  ASSERT_TRUE(sender.enqueue(2, "{}"));
  auto seen = notices_.wait_for(1);
  sender.stop();
  // A single notice, for report 2, shows that the two refused reports were not stored for later.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(take(sender, seen[0].first).time_id, 2);
}

TEST_F(SenderTest, AReportQueuedDuringASlowPostOutlivesStop) {
  HttpFixture server({HttpReply(200).after_ms(600)});
  use(server);
  {
    // The inner block destroys the sender before the entries are read, so they must survive its
    // destructor as well as stop().
    ReportSender sender(outbox(), fast());
    ASSERT_TRUE(sender.start(notices_.notice()));
    ASSERT_TRUE(sender.enqueue(1, R"({"n":1})"));
    ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(sender.enqueue(2, R"({"n":2})"));  // while the first is being posted
    sender.stop();  // abandons the post: the first report stays as well
    EXPECT_EQ(notices_.count(), 0u);
  }
  auto left = wrenfeedback::list_outbox(outbox());
  ASSERT_EQ(left.size(), 2u);
  for (std::size_t i = 0; i < left.size(); ++i) {
    double id = 0;
    std::string payload;
    ASSERT_TRUE(wrenfeedback::read_outbox_entry(left[i], &id, &payload));
    // The listing is in name order, so index 0 holds report 1 and index 1 report 2.
    EXPECT_EQ(id, static_cast<double>(i + 1));
    EXPECT_EQ(payload, "{\"n\":" + std::to_string(i + 1) + "}");
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

// Key and switch are both checked by start(), and a sender that did not start accepts no reports.
TEST_F(SenderTest, NoKeyOrTheOffSwitchKeepsTheSenderFromStarting) {
  ReportSender sender(outbox(), fast());
  wrenfeedback::detail::set_ingest_key("");
  EXPECT_FALSE(sender.start(notices_.notice()));
  wrenfeedback::detail::set_ingest_key("0123456789abcdef0123456789abcdef");
  env_.set("WREN_FEEDBACK_OFF", "1");
  EXPECT_FALSE(sender.start(notices_.notice()));
  EXPECT_FALSE(sender.running());
  EXPECT_FALSE(sender.enqueue(1, "{}"));
}

// The delay doubles from 15 to 120 seconds and then goes straight to 300, where it stays. A
// negative count is treated like zero.
TEST(RetryDelay, GrowsToFiveMinutes) {
  EXPECT_EQ(wrenfeedback::retry_delay_seconds(-1), 15);
  EXPECT_EQ(wrenfeedback::retry_delay_seconds(0), 15);
  EXPECT_EQ(wrenfeedback::retry_delay_seconds(1), 30);
  EXPECT_EQ(wrenfeedback::retry_delay_seconds(2), 60);
  EXPECT_EQ(wrenfeedback::retry_delay_seconds(3), 120);
  EXPECT_EQ(wrenfeedback::retry_delay_seconds(4), 300);
  EXPECT_EQ(wrenfeedback::retry_delay_seconds(9), 300);
}

}  // namespace
