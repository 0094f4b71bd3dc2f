/*
 * Drives the HTTP client against loopback servers that replay scripted replies, then checks the
 * helpers that choose the address, allow sending and judge the answer. A test builds an
 * HttpFixture from a list of HttpReply values, calls http_get, http_request or http_download, and
 * compares the result with what the server recorded. A result with failed set means the exchange
 * never got as far as a response; stopped_early, or ok being false, means a response began but did
 * not end well. Endpoint, off switch and ingest key are process-wide, so tests change the first
 * two through ScopedEnvironment and put the key back by hand.
 */
#include "feedback/http_transport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/text.hpp"
#include "support/environment.hpp"
#include "support/http_fixture.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using wren::testing::HttpFixture;
using wren::testing::HttpReply;
using wrenfeedback::HttpResponse;
using wrenfeedback::ResponseClass;

std::u16string u16(const std::string& text) { return wren::to_utf16(text); }

// ---- Requests against the loopback server ---------------------------------------------------

TEST(HttpRequest, EmptyPostCarriesNeitherContentTypeNorExpect) {
  HttpFixture server({HttpReply(204)});
  HttpResponse response =
      wrenfeedback::http_request(u16(server.url("/report")), u"POST", "", {}, 5000);
  EXPECT_FALSE(response.failed) << response.error;
  EXPECT_EQ(response.status, 204);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/report");
  EXPECT_EQ(requests[0].header("content-type"), "<none>");
  EXPECT_EQ(requests[0].header("expect"), "<none>");
  EXPECT_EQ(requests[0].header("accept"), "<none>");
  // The length is still stated for a body of zero bytes, so the server knows at once that nothing
  // follows.
  EXPECT_EQ(requests[0].header("content-length"), "0");
}

TEST(HttpRequest, LargeBodiesArriveWholeWithTheHeadersInOrder) {
  // The list holds one reply, yet the loop below sends two requests and expects this answer both
  // times: the fixture repeats its last reply.
  HttpFixture server({HttpReply(200, "{\"ok\":true}")});
  for (std::size_t size : {600000u, 2000000u}) {
    std::string body(size, 'x');
    // A varying letter is placed every 997 bytes, so a block lost, repeated or moved inside the
    // body can be noticed even when the length is right. At i = 997 the letter is 'a' + 997 % 26 =
    // 'a' + 9, which is 'j'.
    for (std::size_t i = 0; i < size; i += 997) body[i] = static_cast<char>('a' + i % 26);
    // The entry with an empty name must not end the header list: X-Empty comes after it and still
    // has to arrive.
    HttpResponse response =
        wrenfeedback::http_request(u16(server.url("/report")), u"POST", body,
                                   {{"X-Api-Key", "k123"}, {"", "skipped"}, {"X-Empty", ""}}, 5000);
    EXPECT_FALSE(response.failed) << response.error;
    EXPECT_EQ(response.body, "{\"ok\":true}");
    // The server lives through both passes and keeps the earlier request, so the one just sent is
    // at the back.
    const auto request = server.requests().back();
    // Compared inside EXPECT_TRUE, so a mismatch prints the two sizes and not megabytes of text.
    EXPECT_TRUE(request.body == body)
        << size << " bytes sent, " << request.body.size() << " received";
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("expect"), "<none>");
    EXPECT_EQ(request.header("x-api-key"), "k123");
    EXPECT_EQ(request.header("x-empty"), "");
    EXPECT_EQ(request.header("user-agent"), "Wrenfolio/1.0");
    EXPECT_EQ(request.header("accept-encoding"), "<none>");
  }
}

TEST(HttpRequest, TimeOutAndRefusedConnectionFailWithoutAStatus) {
  // The reply is held back for 3000 ms while the call allows 1000 ms, so the deadline ends the
  // request before a status is read, and status stays 0.
  HttpFixture server({HttpReply(200, "late").after_ms(3000)});
  HttpResponse late = wrenfeedback::http_request(u16(server.url()), u"GET", "", {}, 1000);
  EXPECT_TRUE(late.failed);
  EXPECT_EQ(late.status, 0);
  EXPECT_FALSE(late.error.empty());

  std::string refused = "http://127.0.0.1:" + std::to_string(HttpFixture::refused_port()) + "/";
  // A refused connection has the same shape as a timeout: failed set, status 0 and some error
  // text. A caller can handle both in one branch.
  HttpResponse none = wrenfeedback::http_get(u16(refused), 2000);
  EXPECT_TRUE(none.failed);
  EXPECT_EQ(none.status, 0);
  EXPECT_FALSE(none.error.empty());
}

TEST(HttpRequest, AddressesThatAreNotOursAreMisconfigured) {
  // Three kinds of address get the same error: schemes other than http and https, text that is no
  // address at all, and parts that are too long. The host of the fourth has 256 characters; the
  // path of the fifth has 2048, counting its leading slash.
  for (std::string url :
       {std::string("ftp://127.0.0.1/x"), std::string("not a url"),
        std::string("file:///etc/passwd"), "http://" + std::string(256, 'h') + "/",
        "http://127.0.0.1/" + std::string(2047, 'p')}) {
    HttpResponse response = wrenfeedback::http_get(u16(url), 1000);
    EXPECT_TRUE(response.failed) << url.substr(0, 40);
    EXPECT_EQ(response.error, "the endpoint is misconfigured") << url.substr(0, 40);
  }
}

TEST(HttpRequest, RedirectsAreFollowedByGetOnlyAndNeverToFiles) {
  // A second server is the redirect target, so its own request count tells which calls followed.
  // The three 302 replies are used up in order by the GET, the POST and the last GET.
  HttpFixture target({HttpReply(200, "moved here")});
  HttpFixture server({HttpReply(302, "go").header("Location", target.url("/new")),
                      HttpReply(302, "go").header("Location", target.url("/new")),
                      HttpReply(302, "go").header("Location", "file:///etc/passwd")});
  HttpResponse got = wrenfeedback::http_get(u16(server.url("/old")), 5000);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "moved here");

  HttpResponse posted =
      wrenfeedback::http_request(u16(server.url("/report")), u"POST", "{}", {}, 5000);
  EXPECT_EQ(posted.status, 302);
  EXPECT_EQ(target.requests().size(), 1u);  // the POST did not follow
  std::string message;
  // The POST gets the 302 itself as its result. That is neither a success nor one of the statuses
  // worth a retry, so the verdict is final.
  EXPECT_EQ(wrenfeedback::classify_response(posted, &message), ResponseClass::failed);
  EXPECT_EQ(message, "the server rejected the report (HTTP 302)");

  HttpResponse file = wrenfeedback::http_get(u16(server.url("/old")), 5000);
  // Which status or error a redirect to a file gives is left open. What counts is that it is not a
  // 200 and that no text of the local password file, which "root:" would reveal, reaches the body.
  EXPECT_NE(file.status, 200);
  EXPECT_EQ(file.body.find("root:"), std::string::npos);
}

TEST(HttpRequest, OffSwitchStopsEveryRequest) {
  HttpFixture server({HttpReply(200)});
  wren::testing::ScopedEnvironment env;
  env.set("WREN_FEEDBACK_OFF", "1");
  // The switch is obeyed by the request function itself and not just by transport_enabled(), so a
  // caller that skips that check still sends nothing.
  HttpResponse response = wrenfeedback::http_get(u16(server.url()), 1000);
  EXPECT_TRUE(response.failed);
  EXPECT_EQ(response.error, "feedback transport is off (WREN_FEEDBACK_OFF=1)");
  EXPECT_TRUE(server.requests().empty());
}

// ---- Downloads -------------------------------------------------------------------------------

struct DownloadCase {
  const char* name;
  HttpReply reply;
  // The progress callback returns the opposite of this; returning false is what cancels the
  // download.
  bool cancel_on_first_chunk;
  bool ok;
  bool cancelled;
  // Compared as a whole, and also used to pick the one case whose file must be gone.
  std::string error;
  // The count of bytes received, which can be below the announced length: the cut case gets 600 of
  // 1000.
  std::uint64_t bytes;
};

// A download is ok when the status is good and the body is complete. A 404 still writes its
// answer, the 7 bytes of "missing", and a cancelled download keeps what it has. The cut one is
// deleted, because 600 bytes of a declared 1000 could be taken for a finished file. In all these
// cases failed stays false, since the server did answer.
TEST(HttpDownload, CasesDecideInOrderAndOnlyACutFileGoes) {
  std::string thousand(1000, 'd');
  DownloadCase cases[] = {
      {"no length", HttpReply(200, thousand).without_length(), false, true, false, "", 1000},
      {"whole", HttpReply(200, thousand), false, true, false, "", 1000},
      {"cut short", HttpReply(200, thousand.substr(0, 600)).declaring(1000), false, false, false,
       "the download stopped early", 600},
      {"not found", HttpReply(404, "missing"), false, false, false, "HTTP 404", 7},
      {"cancelled", HttpReply(200, thousand), true, false, true, "cancelled", 1000},
  };
  wren::testing::TempFolder folder;
  for (const DownloadCase& c : cases) {
    HttpFixture server({c.reply});
    // The cases share one name, so a file left by one is there when the next begins. It has to be
    // replaced and not extended, or the second case would end with 2000 bytes.
    fs::path file = folder / "download.bin";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    auto result = wrenfeedback::http_download(u16(server.url("/file")), file, 5000,
                                              [&](std::uint64_t written, std::uint64_t total) {
                                                calls.emplace_back(written, total);
                                                return !c.cancel_on_first_chunk;
                                              });
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.cancelled, c.cancelled) << c.name;
    EXPECT_FALSE(result.failed) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_EQ(result.bytes, c.bytes) << c.name;
    if (c.error == "the download stopped early")
      EXPECT_FALSE(fs::exists(file)) << c.name;
    else
      EXPECT_EQ(fs::file_size(file), c.bytes) << c.name;
    // The first chunk already holds all 1000 bytes, which is why the cancelled case expects the
    // full count after a single call.
    if (c.cancel_on_first_chunk) {
      EXPECT_EQ(calls.size(), 1u);
    }
    if (!calls.empty()) {
      // The total given to the callback is the announced length, not the received one: 0 when no
      // length is sent, the declared 1000 for the cut case although 600 bytes come, otherwise the
      // size of the body.
      std::uint64_t total = !c.reply.send_length           ? 0
                            : c.reply.declared_length >= 0 ? c.reply.declared_length
                                                           : c.reply.body.size();
      EXPECT_EQ(calls.back().second, total) << c.name;
    }
  }
}

TEST(HttpDownload, FileProblemsHaveTheirOwnErrors) {
  HttpFixture server({HttpReply(200, std::string(5000, 'z'))});
  wren::testing::TempFolder folder;
  // The parent folder does not exist, so the file cannot be created. It is opened before the
  // request goes out, hence the server sees nothing.
  auto missing =
      wrenfeedback::http_download(u16(server.url()), folder / "no" / "file", 5000, nullptr);
  EXPECT_EQ(missing.error, "the download file could not be created");
  EXPECT_TRUE(server.requests().empty());

  // On Linux /dev/full can be opened but refuses writes with a no-space error, which separates a
  // failed write from a failed creation.
  auto full = wrenfeedback::http_download(u16(server.url()), "/dev/full", 5000, nullptr);
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.error, "the download could not be written to disk");
}

TEST(HttpDownload, TransportFailureIsReportedAsFailed) {
  wren::testing::TempFolder folder;
  std::string refused = "http://127.0.0.1:" + std::to_string(HttpFixture::refused_port()) + "/";
  auto result = wrenfeedback::http_download(u16(refused), folder / "f", 2000, nullptr);
  EXPECT_TRUE(result.failed);
  EXPECT_FALSE(result.error.empty());
  // The target is created before the connection is tried, and a transport failure leaves it there.
  // Code that receives failed must expect a file at that path.
  EXPECT_TRUE(fs::exists(folder / "f"));
}

// ---- Servers that drip, flood, cut or stall ---------------------------------------------------

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// limits checked below.
std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The timeout has to bound the whole exchange and not each wait for data: a server that sends a
// little every 500 ms is never silent for 2000 ms, yet must be cut off. Whether the status line
// got through decides the kind of result. Without it the request failed; with it the response
// counts as stopped early.
TEST(HttpLimits, EveryAnswerEndsWithinTheDeadlineWithItsError) {
  const std::string hundred(100, 'h');
  // 2 to the power of 40 bytes, so these answers cannot come to an end by themselves within the
  // timeout.
  constexpr std::uint64_t kEndless = std::uint64_t{1} << 40;
  struct Case {
    const char* name;
    HttpReply reply;
    bool failed;
    std::string error;  // a part of it
    // Bounds on the received body. Timing decides how much of a dripped body gets in, so that case
    // has a range. An announced length above the limit is refused without keeping any body, hence
    // 0 to 0. The cut and the stalled answers deliver exactly 100 bytes.
    std::size_t body_least, body_most;
  } cases[] = {
      {"status line dripped", HttpReply(200, hundred).dripping(true, 500), true, "", 0, 0},
      {"body dripped", HttpReply(200, hundred).dripping(false, 500), false, "timed out", 1, 99},
      {"endless, no length", HttpReply(200).generating(kEndless).without_length(), false,
       "the answer is too large", wrenfeedback::kMaxAnswerBytes / 2, wrenfeedback::kMaxAnswerBytes},
      {"endless, with its length", HttpReply(200).generating(kEndless), false,
       "the answer is too large", 0, 0},
      {"chunked, cut", HttpReply(200, hundred).chunked_and_cut(), false, "", 100, 100},
      {"stalled after 100 bytes",
       HttpReply(200, hundred + "more").without_length().stalling_after(100), false, "timed out",
       100, 100},
  };
  constexpr int kTimeoutMs = 2000;
  for (const Case& c : cases) {
    HttpFixture server({c.reply});
    const auto start = Clock::now();
    HttpResponse response = wrenfeedback::http_get(u16(server.url()), kTimeoutMs);
    // Leaves 1500 ms of slack, so each case must be over within 3500 ms.
    EXPECT_LT(elapsed_ms(start), kTimeoutMs + 1500) << c.name;
    EXPECT_EQ(response.failed, c.failed) << c.name;
    // In this table the two flags are opposites: a response that began but was not read to its end
    // is not a failed request.
    EXPECT_EQ(response.stopped_early, !c.failed) << c.name;
    EXPECT_NE(response.error.find(c.error), std::string::npos) << c.name << ": " << response.error;
    EXPECT_FALSE(response.error.empty()) << c.name;
    EXPECT_GE(response.body.size(), c.body_least) << c.name;
    EXPECT_LE(response.body.size(), c.body_most) << c.name;
  }
}

TEST(HttpLimits, ACutOrOversizedDownloadIsRemovedAndASlowOneHasAFloor) {
  const std::string body(5000, 'b');
  wrenfeedback::RequestLimits quick;  // a floor of 1 KiB a second in place of 15 KiB in 15 s
  // A transfer is given up when a span of floor_ms brings less than floor_bytes. The stalled case
  // sends 100 bytes and then nothing, far short of 1024 in its first second.
  quick.floor_bytes = 1024;
  quick.floor_ms = 1000;
  wrenfeedback::RequestLimits small = quick;
  // The body has 5000 bytes, five times this cap. The excess has to be caught both when the length
  // announces it and when it shows only while reading, with the same error.
  small.max_body = 1000;
  struct Case {
    const char* name;
    HttpReply reply;
    wrenfeedback::RequestLimits limits;
    std::string error;
  } cases[] = {
      {"dripped", HttpReply(200, body).dripping(false, 20), quick, "the download stopped early"},
      {"stalled without a length", HttpReply(200, body).without_length().stalling_after(100),
       quick, "the download stopped early"},
      {"chunked, cut", HttpReply(200, body).chunked_and_cut(), quick, "the download stopped early"},
      {"above the size given", HttpReply(200, body), small, "the answer is too large"},
      {"above it without a length", HttpReply(200, body).without_length(), small,
       "the answer is too large"},
  };
  wren::testing::TempFolder folder;
  for (const Case& c : cases) {
    HttpFixture server({c.reply});
    const fs::path file = folder / "update.zip";
    const auto start = Clock::now();
    auto result = wrenfeedback::http_download(u16(server.url()), file, 5000, nullptr, c.limits);
    // The timeout passed above is 5000 ms, so ending within 4000 ms shows that the floor, the cap
    // or the cut ended the transfer, not the timeout.
    EXPECT_LT(elapsed_ms(start), 4000) << c.name;
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_FALSE(result.failed) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_FALSE(fs::exists(file)) << c.name;
  }

  // Asked to stop, a download ends as cancelled however slowly the server sends.
  std::atomic<bool> stop{true};
  wrenfeedback::RequestLimits stopping = quick;
  // The limits hold only the address of the flag, so the flag must outlive the call.
  stopping.abort = &stop;
  HttpFixture slow({HttpReply(200, body).dripping(false, 200)});
  const auto start = Clock::now();
  auto stopped =
      wrenfeedback::http_download(u16(slow.url()), folder / "f", 5000, nullptr, stopping);
  EXPECT_LT(elapsed_ms(start), 2000);
  // The flag is already up when the call begins, so the stop may take effect before or after a
  // response has started. Either outcome is accepted.
  EXPECT_TRUE(stopped.cancelled || stopped.failed);

  // Nothing is written through a FIFO at the name, nor waited on.
  const fs::path fifo = folder / "fifo.zip";
  // A plain open of a FIFO for writing blocks until a reader appears, and there is none here. The
  // call has to refuse the name, or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  HttpFixture server({HttpReply(200, body)});
  auto refused = wrenfeedback::http_download(u16(server.url()), fifo, 5000, nullptr);
  EXPECT_EQ(refused.error, "the download file could not be created");
}

// ---- Addresses, switches and answers ----------------------------------------------------------

TEST(ServiceAddress, EndpointVariableWithinLimitsReplacesTheBuiltInOne) {
  wren::testing::ScopedEnvironment env;
  struct Case {
    // A null pointer stands for a variable that is not set.
    const char* value;
    std::string report;
  } cases[] = {
      {nullptr, "https://reports.wrenfolio.example/report"},
      {"", "https://reports.wrenfolio.example/report"},
      {"http://127.0.0.1:9//", "http://127.0.0.1:9/report"},
      {"https://x.example/api", "https://x.example/api/report"},
  };
  for (const Case& c : cases) {
    env.set("WREN_FEEDBACK_ENDPOINT", c.value);
    EXPECT_EQ(wren::to_utf8(wrenfeedback::report_url()), c.report);
  }
  env.set("WREN_FEEDBACK_ENDPOINT", "http://h//");
  EXPECT_EQ(wren::to_utf8(wrenfeedback::health_url()), "http://h/health");
  // The longest value accepted: 8 characters of scheme plus 1015 make 1023. With one more the
  // whole value is ignored in favour of the built-in address; it is not shortened.
  std::string long_value = "https://" + std::string(1015, 'a');  // 1023 units
  env.set("WREN_FEEDBACK_ENDPOINT", long_value.c_str());
  EXPECT_EQ(wren::to_utf8(wrenfeedback::endpoint()), long_value);
  long_value += "b";  // 1024 units
  env.set("WREN_FEEDBACK_ENDPOINT", long_value.c_str());
  EXPECT_EQ(wren::to_utf8(wrenfeedback::endpoint()), "https://reports.wrenfolio.example");
  std::string wide = "https://" + std::string(500, 'a') + std::string(257, '\0');
  // Cuts the string back to 508 characters, so the zeros are gone before the accented letters are
  // added. Each letter takes 2 bytes but one UTF-16 unit: 508 + 257 = 765 units and 508 + 514 =
  // 1022 bytes. The value must come back from UTF-16 unchanged.
  wide.resize(8 + 500);
  for (int i = 0; i < 257; ++i) wide += "\xC3\xA9";  // 765 units, 1022 bytes
  env.set("WREN_FEEDBACK_ENDPOINT", wide.c_str());
  EXPECT_EQ(wren::to_utf8(wrenfeedback::endpoint()), wide);
}

// Only the exact text "1" switches sending off; "true", or "1 " with a space after it, leaves it
// on. When the key is absent and the switch is set too, the reason names the key.
TEST(TransportEnabled, KeyComesFirstThenTheOffSwitch) {
  wren::testing::ScopedEnvironment env;
  struct Case {
    const char* key;
    const char* off;
    bool enabled;
    const char* reason;
  } cases[] = {
      {"", nullptr, false, "no ingest key in this build"},
      {"", "1", false, "no ingest key in this build"},
      {"0123456789abcdef0123456789abcdef", "1", false, "WREN_FEEDBACK_OFF=1"},
      {"0123456789abcdef0123456789abcdef", "true", true, ""},
      {"0123456789abcdef0123456789abcdef", "1 ", true, ""},
      {"0123456789abcdef0123456789abcdef", nullptr, true, ""},
  };
  // The key is process-wide and is put back after the loop. The checks in the loop are EXPECT
  // because an ASSERT would return early and skip that step.
  std::string saved = wrenfeedback::ingest_key();
  for (const Case& c : cases) {
    wrenfeedback::detail::set_ingest_key(c.key);
    env.set("WREN_FEEDBACK_OFF", c.off);
    // Starts with a marker, so a reason left unwritten is noticed even where sending is enabled.
    std::string reason = "unchanged";
    EXPECT_EQ(wrenfeedback::transport_enabled(&reason), c.enabled) << c.key << c.off;
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(wrenfeedback::transport_enabled(), c.enabled);
  }
  wrenfeedback::detail::set_ingest_key(saved);
}

// A status of zero or below counts as no response. 408, 429 and 503 are worth a retry, 200 and 299
// mark the ends of the success range, and the other statuses listed are final. A text in the
// "error" member of a JSON body is added to the message for 400 and 403, but not for 413, whose
// message already says what is wrong.
TEST(ClassifyResponse, StatusesMapToSentRetryOrFailedWithTheirReasons) {
  struct Case {
    // Filled in the order failed, error, status, body.
    HttpResponse response;
    ResponseClass verdict;
    std::string message;
  } cases[] = {
      {{true, "timed out", 0, ""}, ResponseClass::retry, "network error — timed out"},
      {{false, "", 0, ""}, ResponseClass::retry, "no response from the server"},
      {{false, "", -1, ""}, ResponseClass::retry, "no response from the server"},
      {{false, "", 200, ""}, ResponseClass::sent, ""},
      {{false, "", 299, ""}, ResponseClass::sent, ""},
      {{false, "", 408, ""}, ResponseClass::retry, "the server is busy (HTTP 408) — will retry"},
      {{false, "", 503, ""}, ResponseClass::retry, "the server is busy (HTTP 503) — will retry"},
      {{false, "", 429, ""},
       ResponseClass::retry,
       "too many reports in a short time — will retry (HTTP 429)"},
      {{false, "", 403, "{\"error\":\"bad key\"}"},
       ResponseClass::failed,
       "the server refused this app’s key (HTTP 403) — bad key"},
      {{false, "", 403, "not json"},
       ResponseClass::failed,
       "the server refused this app’s key (HTTP 403)"},
      {{false, "", 401, "{\"error\":\"\"}"},
       ResponseClass::failed,
       "the server refused this app’s key (HTTP 401)"},
      {{false, "", 413, "{\"error\":\"big\"}"},
       ResponseClass::failed,
       "the attachments are too large for the server (HTTP 413)"},
      {{false, "", 400, "{\"error\":\"x\"}"},
       ResponseClass::failed,
       "the server rejected the report (HTTP 400) — x"},
      {{false, "", 404, ""}, ResponseClass::failed, "the server rejected the report (HTTP 404)"},
      {{false, "", 422, "[1]"}, ResponseClass::failed, "the server rejected the report (HTTP 422)"},
  };
  for (const Case& c : cases) {
    std::string message = "unchanged";
    EXPECT_EQ(wrenfeedback::classify_response(c.response, &message), c.verdict)
        << c.response.status;
    EXPECT_EQ(message, c.message);
  }
}

// A member of the wrong type does not spoil the reply: parsing still succeeds and that member
// keeps its default. A caller must therefore not read a true return as proof that id or code was
// sent.
TEST(ServerReply, TakesWellTypedMembersAndKeepsDefaultsForTheRest) {
  wrenfeedback::ServerReply reply;
  EXPECT_TRUE(wrenfeedback::parse_server_reply(R"({"ok":true,"id":"r-1","code":42,"error":"none"})",
                                               &reply));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.id, "r-1");
  EXPECT_EQ(reply.code, 42);
  EXPECT_EQ(reply.error, "none");

  wrenfeedback::ServerReply odd;
  EXPECT_TRUE(
      wrenfeedback::parse_server_reply(R"({"ok":"yes","id":7,"code":1e300,"error":null})", &odd));
  EXPECT_FALSE(odd.ok);
  EXPECT_EQ(odd.id, "");
  EXPECT_EQ(odd.code, 0);  // outside the 64-bit range
  EXPECT_EQ(odd.error, "");

  wrenfeedback::ServerReply negative;
  EXPECT_TRUE(wrenfeedback::parse_server_reply(R"({"code":-9.5})", &negative));
  // The fraction is cut toward zero, so -9.5 gives -9 and not -10.
  EXPECT_EQ(negative.code, -9);
  // Only an object at the top level is a reply; an array is refused although it is valid JSON.
  EXPECT_FALSE(wrenfeedback::parse_server_reply("[]", &negative));
  EXPECT_FALSE(wrenfeedback::parse_server_reply("", &negative));
}

}  // namespace
