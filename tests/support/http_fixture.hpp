// A loopback HTTP server for one test: a thread on 127.0.0.1 that records every request (line,
// headers, body) and answers from a script. It serves one connection at a time, closes each
// after its answer, never leaves the machine, and stops by itself after a minute. Hostile
// answers (dripped, endless, cut, stalled) end as soon as the client leaves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace wren::testing {

// One scripted answer: HttpReply(404, "missing").header("X", "y").after_ms(100).
struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool send_length = true;            // a Content-Length header (of `declared_length` when set)
  std::int64_t declared_length = -1;  // a length other than the body's: the body is then cut
  std::uint64_t generated_bytes = 0;  // when set, this many pattern bytes in place of `body`
  int delay_ms = 0;                   // waited before answering
  int drip_ms = 0;                    // when set, one byte every drip_ms: the head or the body
  bool drip_head = false;
  bool chunked_cut = false;           // the body as one chunk, the last chunk never sent
  std::int64_t stall_after = -1;      // body bytes sent before nothing more comes
  const std::atomic<bool>* hold = nullptr;  // when set, nothing is sent until it turns true

  explicit HttpReply(int status_code = 200, std::string body_text = {})
      : status(status_code), body(std::move(body_text)) {}
  HttpReply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  HttpReply& without_length() {
    send_length = false;
    return *this;
  }
  HttpReply& declaring(std::int64_t length) {
    declared_length = length;
    return *this;
  }
  HttpReply& generating(std::uint64_t bytes) {
    generated_bytes = bytes;
    return *this;
  }
  HttpReply& after_ms(int ms) {
    delay_ms = ms;
    return *this;
  }
  // The status line and headers (`head`) or the body, one byte every `every_ms`.
  HttpReply& dripping(bool head, int every_ms) {
    drip_head = head;
    drip_ms = every_ms;
    return *this;
  }
  HttpReply& chunked_and_cut() {
    chunked_cut = true;
    send_length = false;
    return *this;
  }
  // Answers only once `gate` turns true, so that a test sees what waits for the answer.
  HttpReply& held_until(const std::atomic<bool>* gate) {
    hold = gate;
    return *this;
  }
  HttpReply& stalling_after(std::int64_t bytes) {
    stall_after = bytes;
    return *this;
  }
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  // The value of the header `name` (lower case), or "<none>" when it was not sent.
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "<none>";
  }
};

class HttpFixture {
 public:
  // Answers in script order; once the script is used up, its last answer repeats.
  explicit HttpFixture(std::vector<HttpReply> script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpFixture() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }
  // Waits until `count` requests have arrived, or `limit` has passed; whether they did.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, limit, [&] { return requests_.size() >= count; });
  }
  // Drops what was recorded so far (benchmarks send large bodies again and again).
  void forget_requests() {
    std::lock_guard<std::mutex> guard(lock_);
    requests_.clear();
  }

  // A loopback port that nobody listens on.
  static int refused_port() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    return ntohs(address.sin_port);
  }

 private:
  using Clock = std::chrono::steady_clock;

  bool expired() const { return stop_ || Clock::now() - started_ > std::chrono::seconds(60); }

  // Waits up to 100 ms for `fd` to be readable.
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }

  void serve() {
    while (!expired()) {
      if (!readable(listener_)) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  bool read_request(int client, RecordedRequest* request) {
    std::string data;
    char buffer[65536];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (expired()) return false;
      if (!readable(client)) continue;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    request->method = line.substr(0, line.find(' '));
    request->target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    std::size_t length = 0;
    for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string field = head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
      at = next;
      std::size_t colon = field.find(':');
      if (colon == std::string::npos) continue;
      std::string name = field.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = field.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (name == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
      request->headers.emplace_back(name, value);
    }
    request->body = data.substr(head_end + 4);
    while (request->body.size() < length) {
      if (expired()) return false;
      if (!readable(client)) continue;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      request->body.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits `ms` or until the client leaves; false when it left or the server stops.
  bool pause(int client, int ms) const {
    for (auto until = Clock::now() + std::chrono::milliseconds(ms); Clock::now() < until;) {
      if (expired()) return false;
      pollfd p{client, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (::poll(&p, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 100))) > 0) {
        char byte;
        if (::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
      }
    }
    return !expired();
  }

  // Sends one byte at a time, `ms` apart.
  bool drip(int client, const char* data, std::size_t size, int ms) const {
    for (std::size_t i = 0; i < size; ++i)
      if (!send_all(client, data + i, 1) || !pause(client, ms)) return false;
    return true;
  }

  // Whether the client has closed its side (a cancelled download).
  static bool client_left(int client) {
    pollfd p{client, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) > 0 && ::recv(client, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

  static bool send_all(int client, const char* data, std::size_t size) {
    while (size > 0) {
      ssize_t n = ::send(client, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void handle(int client) {
    RecordedRequest request;
    if (!read_request(client, &request)) return;
    HttpReply reply(500);
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(request);
      reply = script_.empty() ? HttpReply() : script_[std::min(next_, script_.size() - 1)];
      ++next_;
    }
    arrived_.notify_all();
    for (auto until = Clock::now() + std::chrono::milliseconds(reply.delay_ms);
         Clock::now() < until && !expired();)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (reply.hold && !reply.hold->load() && !expired() && !client_left(client))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::uint64_t size = reply.generated_bytes ? reply.generated_bytes : reply.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.chunked_cut) head += "Transfer-Encoding: chunked\r\n";
    if (reply.send_length)
      head += "Content-Length: " +
              std::to_string(reply.declared_length >= 0
                                 ? static_cast<std::uint64_t>(reply.declared_length)
                                 : size) +
              "\r\n";
    head += "Connection: close\r\n\r\n";
    if (reply.drip_ms > 0 && reply.drip_head) {
      drip(client, head.data(), head.size(), reply.drip_ms);
      return;
    }
    if (!send_all(client, head.data(), head.size())) return;
    if (reply.chunked_cut) {
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", reply.body.size());
      const std::string chunk = size_line + reply.body + "\r\n";  // and no "0" chunk after it
      send_all(client, chunk.data(), chunk.size());
      return;
    }
    if (reply.stall_after >= 0) {
      const std::size_t sent =
          std::min(reply.body.size(), static_cast<std::size_t>(reply.stall_after));
      if (send_all(client, reply.body.data(), sent))
        while (pause(client, 100)) {
        }
      return;
    }
    if (reply.drip_ms > 0) {
      drip(client, reply.body.data(), reply.body.size(), reply.drip_ms);
      return;
    }
    if (!reply.generated_bytes) {
      send_all(client, reply.body.data(), reply.body.size());
      return;
    }
    std::string chunk(1 << 16, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    for (std::uint64_t sent = 0; sent < size && !expired();) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - sent));
      if (!send_all(client, chunk.data(), n)) return;
      sent += n;
    }
  }

  std::vector<HttpReply> script_;
  int listener_ = -1;
  int port_ = 0;
  const Clock::time_point started_ = Clock::now();
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;  // guards requests_ and next_
  mutable std::condition_variable arrived_;
  std::vector<RecordedRequest> requests_;
  std::size_t next_ = 0;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace wren::testing
