// The program's one HTTP client, over libcurl: the report sender's POST, the keepalive's GET of
// the health address, the updater's feed and its downloads. Each request runs to completion on
// the calling thread with a handle of its own; nothing is shared between requests, so any
// thread may call at any time. This file also owns the report service's addresses, the
// switches that turn the feedback transport off, and what the service's answers mean.
//
// Every failure ends up in the result; nothing throws to the caller.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wrenfeedback {

// The result of one request.
struct HttpResponse {
  bool failed = false;  // no HTTP status: switched off, a bad address, or the transfer failed
  std::string error;    // why, when failed or stopped early (UTF-8)
  std::int32_t status = 0;
  std::string body;  // the response body, when no sink took it
  // The status arrived but the body did not come whole: the connection broke, a limit or a
  // stop ended it. The body holds what was read.
  bool stopped_early = false;
};

// The largest answer kept in memory: the feed and the service's answers are far smaller.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{8} << 20;
// The largest body a sink or a download takes when the caller names no size.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{1} << 30;

// What bounds one request besides its time-out, so that no server can hold a call, or fill
// memory, for ever. The defaults suit every caller; tests shorten the floor.
struct RequestLimits {
  // Bytes the body may hold: more ends the call with "the answer is too large". 0 stands for
  // kMaxAnswerBytes in memory and kMaxDownloadBytes through a sink.
  std::uint64_t max_body = 0;
  // The whole call, in milliseconds: 0 stands for the call's time-out, below 0 for none.
  int deadline_ms = 0;
  // Once the answer has begun, at least `floor_bytes` must arrive in every `floor_ms`.
  std::uint64_t floor_bytes = 15 * 1024;
  int floor_ms = 15000;
  // Set from another thread to end the call within about a second.
  const std::atomic<bool>* abort = nullptr;
};

// The result of a download to a file.
struct DownloadResult {
  bool ok = false;         // the whole body is in the file
  bool cancelled = false;  // the progress callback stopped it
  bool failed = false;     // the transport failed
  std::int32_t status = 0;
  std::uint64_t bytes = 0;  // bytes written to the file
  std::string error;        // why, when not ok
};

// The service's JSON answer to a posted report; missing or mistyped members keep these values.
struct ServerReply {
  bool ok = false;
  std::string id;
  std::int64_t code = 0;
  std::string error;
};

enum class ResponseClass { sent, retry, failed };

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// Takes one chunk of the body; false stops the reading.
using BodySink = std::function<bool(const char* bytes, std::size_t count)>;
// (bytes written so far, Content-Length or 0 when unknown); false cancels the download.
using DownloadProgress = std::function<bool(std::uint64_t written, std::uint64_t total)>;

// The service's base address: WREN_FEEDBACK_ENDPOINT when it is 1 to 1023 UTF-16 units long,
// else the one this build was given.
std::u16string endpoint();
// The base address without trailing "/" plus "/report" or "/health".
std::u16string report_url();
std::u16string health_url();

// True exactly when WREN_FEEDBACK_OFF is "1".
bool feedback_off();

// Whether reports may be sent: not without an ingest key in this build, nor with
// WREN_FEEDBACK_OFF=1. `reason`, when given, says which (empty when enabled).
bool transport_enabled(std::string* reason = nullptr);

// The key sent with every posted report ("X-Api-Key"); empty when this build has none.
std::string ingest_key();

// One request. Headers go in order after the JSON content type (sent for a non-empty body);
// pairs with an empty name are skipped. `timeout_ms` bounds connecting and the wait for the
// first byte of the answer, and by default the whole call (see RequestLimits, which also caps
// the body and sets a floor on its speed). With a sink the body goes there instead of into the
// response. The outs are cleared on entry; `content_length` is 0 when the answer has none.
// A transfer that ends badly after the status arrived is `stopped_early`, with what was read;
// one the sink stopped sets `cancelled` instead.
HttpResponse http_request(std::u16string_view url, std::u16string_view method,
                          std::string_view body, const HttpHeaders& headers, int timeout_ms,
                          const BodySink& sink = nullptr, std::uint64_t* content_length = nullptr,
                          bool* cancelled = nullptr, std::int32_t* status = nullptr,
                          const RequestLimits& limits = {});

// A GET without body, headers or sink.
HttpResponse http_get(std::u16string_view url, int timeout_ms);

// Downloads the body of a GET into `file` (created private, replacing an older one; a link or
// a FIFO at the name is refused). `limits.max_body` is the size the caller expects
// (the enclosure length); a download has no deadline unless `limits` gives one, since the
// floor, the size and `limits.abort` bound it. A download that stopped early or grew too
// large is removed; any other file stays, and removing an unusable one is the caller's
// business. `limits.abort` ends it as cancelled.
DownloadResult http_download(std::u16string_view url, const std::filesystem::path& file,
                             int timeout_ms, const DownloadProgress& progress,
                             const RequestLimits& limits = {});

// The text for a libcurl failure: the error buffer's text when there is one, else libcurl's
// text for the code.
std::string transport_error_text(CURLcode code, const char* error_buffer = nullptr);

// What the service's answer to a posted report means, with the user-facing reason in `message`
// (translated; empty when sent).
ResponseClass classify_response(const HttpResponse& response, std::string* message);

// Whether `body` is a JSON object; its members fill `reply`.
bool parse_server_reply(std::string_view body, ServerReply* reply);

namespace detail {
// Test seam: the ingest key in place of the one this build was given.
void set_ingest_key(std::string key);
}  // namespace detail

}  // namespace wrenfeedback
