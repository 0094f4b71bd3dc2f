// Sections: 1 addresses and switches, 2 one request, 3 downloads, 4 the service's answers.
#include "feedback/http_transport.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/json.hpp"
#include "foundation/loaded_library.hpp"
#include "foundation/localisation.hpp"
#include "foundation/text.hpp"
#include "foundation/version.hpp"

#ifndef WREN_FEEDBACK_BASE_URL
#define WREN_FEEDBACK_BASE_URL "https://reports.wrenfolio.example"
#endif
#ifndef WREN_FEEDBACK_INGEST_KEY
#define WREN_FEEDBACK_INGEST_KEY ""
#endif

namespace wrenfeedback {
namespace {

// ---- 1 Addresses and switches --------------------------------------------------------------

struct KeyStore {
  std::mutex lock;
  std::string key = WREN_FEEDBACK_INGEST_KEY;
};

KeyStore& key_store() {
  static KeyStore* store = new KeyStore;  // never destroyed: the sender may post during exit
  return *store;
}

std::u16string without_trailing_slashes(std::u16string text) {
  while (!text.empty() && text.back() == u'/') text.pop_back();
  return text;
}

}  // namespace

std::u16string endpoint() {
  if (const char* value = std::getenv("WREN_FEEDBACK_ENDPOINT")) {
    std::u16string text = wren::to_utf16(value);
    if (!text.empty() && text.size() <= 1023) return text;
  }
  return wren::to_utf16(WREN_FEEDBACK_BASE_URL);
}

std::u16string report_url() { return without_trailing_slashes(endpoint()) + u"/report"; }

std::u16string health_url() { return without_trailing_slashes(endpoint()) + u"/health"; }

bool feedback_off() {
  const char* value = std::getenv("WREN_FEEDBACK_OFF");
  return value && std::string_view(value) == "1";
}

std::string ingest_key() {
  std::lock_guard<std::mutex> guard(key_store().lock);
  return key_store().key;
}

bool transport_enabled(std::string* reason) {
  std::string why;
  if (ingest_key().empty())
    why = "no ingest key in this build";
  else if (feedback_off())
    why = "WREN_FEEDBACK_OFF=1";
  if (reason) *reason = why;
  return why.empty();
}

namespace detail {
void set_ingest_key(std::string key) {
  std::lock_guard<std::mutex> guard(key_store().lock);
  key_store().key = std::move(key);
}
}  // namespace detail

// ---- 2 One request -------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxHostBytes = 255;
constexpr std::size_t kMaxPathBytes = 2047;
constexpr long kMaxRedirects = 10;

// libcurl's calls, looked up at the first request: linked, libcurl and the twenty-odd libraries
// it needs (TLS, Kerberos, LDAP, SSH, HTTP/2) would load with every start of the program.
struct CurlCalls {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_free) free = nullptr;
};

// Null when libcurl or one of its calls is missing.
const CurlCalls* curl() {
  static const CurlCalls* calls = []() -> const CurlCalls* {
    static const wren::LoadedLibrary library("libcurl.so.4");
    CurlCalls c;
    if (library && library.find(c.global_init, "curl_global_init") &&
        library.find(c.easy_init, "curl_easy_init") &&
        library.find(c.easy_cleanup, "curl_easy_cleanup") &&
        library.find(c.easy_setopt, "curl_easy_setopt") &&
        library.find(c.easy_getinfo, "curl_easy_getinfo") &&
        library.find(c.easy_perform, "curl_easy_perform") &&
        library.find(c.easy_strerror, "curl_easy_strerror") &&
        library.find(c.url, "curl_url") &&
        library.find(c.url_cleanup, "curl_url_cleanup") &&
        library.find(c.url_get, "curl_url_get") &&
        library.find(c.url_set, "curl_url_set") &&
        library.find(c.slist_append, "curl_slist_append") &&
        library.find(c.slist_free_all, "curl_slist_free_all") &&
        library.find(c.free, "curl_free"))
      return new CurlCalls(c);
    return nullptr;
  }();
  return calls;
}

constexpr const char* kNoCurl = "the HTTP library (libcurl.so.4) could not be loaded";

// libcurl's global set-up, once. A peer closing the connection must not kill the process with
// SIGPIPE: ignore it unless someone else already chose what it does.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl()->global_init(CURL_GLOBAL_DEFAULT);
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
      signal(SIGPIPE, SIG_IGN);
  });
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl()->easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl()->url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl()->slist_free_all(l); }
};
struct CurlTextDeleter {
  void operator()(char* p) const { curl()->free(p); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

CurlText url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl()->url_get(url, part, &text, 0) != CURLUE_OK) return CurlText();
  return CurlText(text);
}

// The parsed address, or none when it cannot be one of ours: not http(s), a host or a path
// longer than the service's limits.
std::unique_ptr<CURLU, UrlDeleter> parse_url(const std::string& text, bool* https) {
  if (!curl()) return {};
  std::unique_ptr<CURLU, UrlDeleter> url(curl()->url());
  if (!url || curl()->url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  CurlText scheme = url_part(url.get(), CURLUPART_SCHEME);
  CurlText host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return {};
  std::string_view s(scheme.get());
  if (s != "http" && s != "https") return {};
  *https = s == "https";
  if (std::string_view(host.get()).size() > kMaxHostBytes) return {};
  std::size_t path_bytes = 0;
  if (CurlText path = url_part(url.get(), CURLUPART_PATH)) path_bytes += std::strlen(path.get());
  if (CurlText query = url_part(url.get(), CURLUPART_QUERY))
    path_bytes += 1 + std::strlen(query.get());
  if (path_bytes > kMaxPathBytes) return {};
  return url;
}

using Clock = std::chrono::steady_clock;

// Why the transfer was ended from our side; empty while it runs.
constexpr std::string_view kTooLarge = "the answer is too large";
constexpr std::string_view kNoAnswer = "the server did not answer in time";
constexpr std::string_view kTooSlow = "the server sends too slowly";
constexpr std::string_view kStopped = "the request was stopped";

// What the callbacks need: the outs, the limits and the progress of the answer.
struct Transfer {
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  std::string* body = nullptr;
  bool stopped_by_sink = false;
  bool headers_read = false;
  std::uint64_t* content_length = nullptr;
  std::int32_t* status = nullptr;

  std::uint64_t max_body = 0;
  std::uint64_t body_bytes = 0;
  Clock::time_point started;
  Clock::duration first_byte_wait{};  // from the start to the first line of the answer
  std::uint64_t floor_bytes = 0;
  Clock::duration floor_window{};
  const std::atomic<bool>* abort = nullptr;

  bool answer_started = false;
  std::uint64_t received = 0;  // header and body bytes of the answer
  Clock::time_point window_start;
  std::uint64_t window_received = 0;
  std::string_view stop_reason;
};

// Status and length, once the headers are in; read before the first chunk goes to the sink,
// which may need the total.
void read_headers(Transfer& t) {
  if (t.headers_read) return;
  t.headers_read = true;
  long code = 0;
  curl()->easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &code);
  if (t.status) *t.status = static_cast<std::int32_t>(code);
  curl_off_t length = -1;
  curl()->easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (t.content_length) *t.content_length = length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

void note_received(Transfer& t, std::size_t bytes) {
  if (!t.answer_started) {
    t.answer_started = true;
    t.window_start = Clock::now();
  }
  t.received += bytes;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  note_received(*static_cast<Transfer*>(user), size * count);
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  note_received(t, bytes);
  const bool first = !t.headers_read;
  read_headers(t);
  // An announced length above the cap is refused before a byte of it is kept.
  curl_off_t announced = -1;
  if (first) curl()->easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if ((announced > 0 && static_cast<std::uint64_t>(announced) > t.max_body) ||
      bytes > t.max_body - t.body_bytes) {
    t.stop_reason = kTooLarge;
    return 0;
  }
  if (bytes == 0) return 0;
  t.body_bytes += bytes;
  if (t.sink && *t.sink) {
    if (!(*t.sink)(data, bytes)) {
      t.stopped_by_sink = true;
      return 0;  // libcurl ends the transfer with a write error
    }
  } else {
    t.body->append(data, bytes);
  }
  return bytes;
}

// Called by libcurl at least about once a second, also while nothing moves: ends the transfer
// when asked to stop, when the answer is late, or when it comes in slower than the floor.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Transfer& t = *static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (t.abort && t.abort->load())
    t.stop_reason = kStopped;
  else if (!t.answer_started && now - t.started >= t.first_byte_wait)
    t.stop_reason = kNoAnswer;
  else if (t.answer_started && now - t.window_start >= t.floor_window) {
    if (t.received - t.window_received < t.floor_bytes) t.stop_reason = kTooSlow;
    t.window_start = now;
    t.window_received = t.received;
  }
  return t.stop_reason.empty() ? 0 : 1;
}

bool append_header(std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& line) {
  curl_slist* grown = curl()->slist_append(list.get(), line.c_str());
  if (!grown) return false;
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace

std::string transport_error_text(CURLcode code, const char* error_buffer) {
  if (error_buffer && error_buffer[0]) {
    std::string text(error_buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    if (!text.empty()) return text;
  }
  return curl() ? curl()->easy_strerror(code) : kNoCurl;
}

HttpResponse http_request(std::u16string_view url, std::u16string_view method,
                          std::string_view body, const HttpHeaders& headers, int timeout_ms,
                          const BodySink& sink, std::uint64_t* content_length, bool* cancelled,
                          std::int32_t* status, const RequestLimits& limits) {
  if (content_length) *content_length = 0;
  if (cancelled) *cancelled = false;
  if (status) *status = 0;
  HttpResponse response;
  auto fail = [&response](std::string error) {
    response.failed = true;
    response.error = std::move(error);
    return response;
  };
  if (feedback_off()) return fail("feedback transport is off (WREN_FEEDBACK_OFF=1)");
  if (!curl()) return fail(kNoCurl);

  bool https = false;
  std::unique_ptr<CURLU, UrlDeleter> address =
      parse_url(wren::to_utf8(std::u16string(url)), &https);
  if (!address) return fail("the endpoint is misconfigured");

  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl()->easy_init());
  if (!easy) return fail(transport_error_text(CURLE_FAILED_INIT));
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::string verb = wren::to_utf8(std::u16string(method));
  bool is_get = verb == "GET";
  bool is_post = verb == "POST";
  long timeout = timeout_ms > 0 ? timeout_ms : 1;

  curl()->easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl()->easy_setopt(h, CURLOPT_CURLU, address.get());
  curl()->easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl()->easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // GET follows redirects, never from https down to http; POST follows none, since the key
  // header would travel to the new address.
  if (is_get) {
    curl()->easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl()->easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl()->easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  }
  std::string agent = std::string("Wrenfolio/") + wren::kVersionText;
  curl()->easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  // Connecting and the first byte of the answer each get the time-out, the whole call its
  // deadline; after the first byte the floor keeps a dripping server from holding it.
  curl()->easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout);
  const long deadline = limits.deadline_ms == 0 ? timeout : limits.deadline_ms;
  if (deadline > 0) curl()->easy_setopt(h, CURLOPT_TIMEOUT_MS, deadline);
  curl()->easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl()->easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);

  if (is_get) {
    curl()->easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (is_post)
      curl()->easy_setopt(h, CURLOPT_POST, 1L);
    else
      curl()->easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
    if (is_post || !body.empty()) {
      curl()->easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl()->easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
  }

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  // An empty POST would otherwise get the form type; "Expect:" avoids the 100-continue wait on
  // large bodies; "Accept:" drops libcurl's "*/*". No Accept-Encoding: downloads are the bytes
  // that were signed.
  bool listed = append_header(header_list,
                              body.empty() ? "Content-Type:" : "Content-Type: application/json") &&
                append_header(header_list, "Expect:") && append_header(header_list, "Accept:");
  for (const auto& [name, value] : headers) {
    if (name.empty()) continue;
    // "Name;" is libcurl's way to send a header with an empty value.
    listed = listed && append_header(header_list, value.empty() ? name + ";" : name + ": " + value);
  }
  if (!listed) return fail(transport_error_text(CURLE_OUT_OF_MEMORY));
  curl()->easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  Transfer transfer;
  transfer.handle = h;
  transfer.sink = &sink;
  transfer.body = &response.body;
  transfer.content_length = content_length;
  transfer.status = status;
  const bool to_sink = sink != nullptr;
  transfer.max_body = limits.max_body != 0 ? limits.max_body
                      : to_sink            ? kMaxDownloadBytes
                                           : kMaxAnswerBytes;
  transfer.started = Clock::now();
  transfer.first_byte_wait = std::chrono::milliseconds(timeout);
  transfer.floor_bytes = limits.floor_bytes;
  transfer.floor_window = std::chrono::milliseconds(std::max(limits.floor_ms, 1));
  transfer.abort = limits.abort;
  curl()->easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl()->easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl()->easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl()->easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl()->easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl()->easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl()->easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode result = curl()->easy_perform(h);
  const std::string why = transfer.stop_reason.empty()
                              ? transport_error_text(result, error_buffer)
                              : std::string(transfer.stop_reason);
  long code = 0;
  curl()->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (result != CURLE_OK && code == 0) return fail(why);
  // A status arrived: the response carries what was read, and says whether that is all.
  transfer.headers_read = false;
  read_headers(transfer);
  response.status = static_cast<std::int32_t>(code);
  if (transfer.stopped_by_sink) {
    if (cancelled) *cancelled = true;
  } else if (result != CURLE_OK) {
    response.stopped_early = true;
    response.error = why;
  }
  return response;
}

HttpResponse http_get(std::u16string_view url, int timeout_ms) {
  return http_request(url, u"GET", {}, {}, timeout_ms);
}

// ---- 3 Downloads ---------------------------------------------------------------------------

namespace {

struct FileCloser {
  int fd = -1;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

bool write_fully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

DownloadResult http_download(std::u16string_view url, const std::filesystem::path& file,
                             int timeout_ms, const DownloadProgress& progress,
                             const RequestLimits& limits) {
  DownloadResult result;
  FileCloser out;
  // A FIFO at the name would hold the worker in open() or write(), past any cancel.
  out.fd = open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat st {};
  if (out.fd >= 0 && (fstat(out.fd, &st) != 0 || S_ISFIFO(st.st_mode) ||
                      (S_ISREG(st.st_mode) && ftruncate(out.fd, 0) != 0))) {
    close(out.fd);
    out.fd = -1;
  }
  if (out.fd < 0) {
    result.error = "the download file could not be created";
    return result;
  }
  RequestLimits bounds = limits;
  if (bounds.deadline_ms == 0) bounds.deadline_ms = -1;
  std::uint64_t content_length = 0;
  bool cancelled = false;
  bool write_failed = false;
  BodySink sink = [&](const char* bytes, std::size_t count) {
    if (!write_fully(out.fd, bytes, count)) {
      write_failed = true;
      return false;
    }
    result.bytes += count;
    return progress ? progress(result.bytes, content_length) : true;
  };
  HttpResponse response = http_request(url, u"GET", {}, {}, timeout_ms, sink, &content_length,
                                       &cancelled, nullptr, bounds);
  if (close(out.fd) != 0 && !response.failed) write_failed = true;
  out.fd = -1;
  result.status = response.status;

  if (response.failed) {
    result.failed = true;
    result.error = response.error;
  } else if (response.status != 200) {
    result.error = "HTTP " + std::to_string(response.status);
  } else if (write_failed) {
    result.error = "the download could not be written to disk";
  } else if (cancelled || (limits.abort && limits.abort->load())) {
    result.cancelled = true;
    result.error = "cancelled";
  } else if (!response.stopped_early &&
             (content_length == 0 || content_length == result.bytes)) {
    result.ok = true;
  } else {
    // A partial package is of no use to anyone, and must never pass for the whole.
    result.error = response.error == kTooLarge ? std::string(kTooLarge)
                                               : std::string("the download stopped early");
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  return result;
}

// ---- 4 The service's answers ---------------------------------------------------------------

bool parse_server_reply(std::string_view body, ServerReply* reply) {
  wrenwin::JsonValue json;
  if (!wrenwin::JsonValue::parse(body, &json) || json.type != wrenwin::JsonValue::object_type)
    return false;
  if (!reply) return true;
  using wrenwin::JsonValue;
  if (const JsonValue* ok = json.find("ok"); ok && ok->type == JsonValue::bool_type)
    reply->ok = ok->boolean;
  if (const JsonValue* id = json.find("id"); id && id->type == JsonValue::string_type)
    reply->id = id->text;
  if (const JsonValue* error = json.find("error"); error && error->type == JsonValue::string_type)
    reply->error = error->text;
  // A code that is no finite number inside the 64-bit range keeps 0: converting it would be
  // undefined.
  if (const JsonValue* code = json.find("code"); code && code->type == JsonValue::number_type) {
    double n = code->number;
    if (std::isfinite(n) && n >= -9223372036854775808.0 && n < 9223372036854775808.0)
      reply->code = static_cast<std::int64_t>(n);
  }
  return true;
}

ResponseClass classify_response(const HttpResponse& response, std::string* message) {
  std::string text;
  ResponseClass verdict = ResponseClass::failed;
  int status = response.status;
  if (response.failed) {
    verdict = ResponseClass::retry;
    text = wren::tr_format("network error — %s", response.error.c_str());
  } else if (status <= 0) {
    verdict = ResponseClass::retry;
    text = wren::tr("no response from the server");
  } else if (status >= 200 && status <= 299) {
    verdict = ResponseClass::sent;
  } else if (status == 408 || (status >= 500 && status <= 599)) {
    verdict = ResponseClass::retry;
    text = wren::tr_format("the server is busy (HTTP %d) — will retry", status);
  } else if (status == 429) {
    verdict = ResponseClass::retry;
    text = wren::tr("too many reports in a short time — will retry (HTTP 429)");
  } else {
    ServerReply reply;
    std::string detail;
    if (parse_server_reply(response.body, &reply) && !reply.error.empty())
      detail = " — " + reply.error;
    if (status == 401 || status == 403)
      text =
          wren::tr_format("the server refused this app’s key (HTTP %d)%s", status, detail.c_str());
    else if (status == 413)
      text = wren::tr("the attachments are too large for the server (HTTP 413)");
    else
      text = wren::tr_format("the server rejected the report (HTTP %d)%s", status, detail.c_str());
  }
  if (message) *message = text;
  return verdict;
}

}  // namespace wrenfeedback
