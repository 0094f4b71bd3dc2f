// The program's one HTTP client, over libcurl: the report sender's POST, the keepalive's GET of
// the health address, the updater's feed and its downloads. Each request runs to completion on
// the calling thread with a handle of its own; nothing is shared between requests, so any
// thread may call at any time. This file also owns the report service's addresses, the
// switches that turn the feedback transport off, and what the service's answers mean.
//
// Every failure ends up in the result; nothing throws to the caller.
#pragma once

#include <curl/curl.h>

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
  std::string error;    // why, when failed (UTF-8)
  std::int32_t status = 0;
  std::string body;  // the response body, when no sink took it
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
// pairs with an empty name are skipped. `timeout_ms` bounds each wait (connecting, and any
// stretch without a byte moving), never the whole transfer. With a sink the body goes there
// instead of into the response. The outs are cleared on entry; `content_length` is 0 when the
// answer has none. A transfer that breaks after the status arrived is no failure: the response
// carries what was read.
HttpResponse http_request(std::u16string_view url, std::u16string_view method,
                          std::string_view body, const HttpHeaders& headers, int timeout_ms,
                          const BodySink& sink = nullptr, std::uint64_t* content_length = nullptr,
                          bool* cancelled = nullptr, std::int32_t* status = nullptr);

// A GET without body, headers or sink.
HttpResponse http_get(std::u16string_view url, int timeout_ms);

// Downloads the body of a GET into `file` (created private, replacing an older one). The file
// stays on disk whatever happens; removing an unusable one is the caller's business.
DownloadResult http_download(std::u16string_view url, const std::filesystem::path& file,
                             int timeout_ms, const DownloadProgress& progress);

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
